// The image series: which numbered image a series drive holds, moving on
// to the next one, and the checks that keep the series' images on the
// medium.

#include "platform/series.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/host/host_files.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

// Whether the folder of `image` is still the folder that held the images of
// the series so far: one swapped for a link, or for another folder, between
// two diskettes would put the next image off the medium.  A folder not seen
// before (or gone, to be made again) counts as the same.
bool series_folder_stays(const Drive& d, const std::string& image) {
  struct stat st;
  if (d.series_folder != host::folder_of(image) ||
      stat(d.series_folder.c_str(), &st) != 0) {
    return true;
  }
  return static_cast<std::uint64_t>(st.st_dev) == d.series_folder_device &&
         static_cast<std::uint64_t>(st.st_ino) == d.series_folder_inode;
}

// Notes which folder holds the image of the series now in the drive.
void note_series_folder(Drive& d, const std::string& image) {
  std::string folder = host::folder_of(image);
  struct stat st;
  if (folder == d.series_folder || stat(folder.c_str(), &st) != 0) return;
  d.series_folder = folder;
  d.series_folder_device = static_cast<std::uint64_t>(st.st_dev);
  d.series_folder_inode = static_cast<std::uint64_t>(st.st_ino);
}

// Whether the folders that the series' numbering names (the one whose name
// holds the number, and those beneath it down to the image) are real folders
// where they stand: one of them found as a link, or as something else than a
// folder, would take the image off the medium.  A folder not there yet
// counts as real (it is made); otherwise the note says which is not.
bool numbered_folders_real(const Drive& d, const std::string& image) {
  std::size_t start = d.host.find('#');
  std::size_t cut = image.find('/', start);
  std::size_t last = image.find_last_of('/');
  for (; cut != std::string::npos && cut <= last;
       cut = image.find('/', cut + 1)) {
    std::string step = image.substr(0, cut);
    struct stat st;
    if (lstat(step.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) {
      note_failure_reason(step, "use diskette image",
                          S_ISLNK(st.st_mode)
                              ? "a symbolic link; a folder of the series is "
                                "never entered through a link"
                              : "not a folder");
      return false;
    }
  }
  return true;
}

}  // namespace

std::string series_image(const Drive& drive) {
  std::size_t start = drive.host.find('#');
  std::size_t end = drive.host.find_first_not_of('#', start);
  if (end == std::string::npos) end = drive.host.size();
  std::size_t width = end - start;
  std::string number =
      std::to_string(drive.series_number > 0 ? drive.series_number : 1);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return drive.host.substr(0, start) + number + drive.host.substr(end);
}

std::string medium_of(const Drive& drive) {
  return drive.kind == DriveKind::kSeries ? series_image(drive) : drive.host;
}

int next_series_image(Drive& d, bool make_blank) {
  if (!make_blank && d.series_number == 0) d.series_number = 1;
  ++d.series_number;
  d.series_image_failed = kOk;
  if (d.format_kib == 0 && make_blank) return kOk;  // volume_for says why
  std::string image = series_image(d);
  if (!series_folder_stays(d, image)) {
    note_failure_reason(d.series_folder, "use diskette image",
                        "no longer the folder that held the series' images "
                        "(replaced by a link or another folder)");
    return kAccessDenied;
  }
  if (!numbered_folders_real(d, image)) return kAccessDenied;
  note_series_folder(d, image);
  // Only a regular file is an image of the series: a link of that name
  // (dangling or not) is not followed, and a FIFO or device is not opened.
  struct stat st;
  if (lstat(image.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return kOk;
    note_failure_reason(image, "use diskette image",
                        S_ISLNK(st.st_mode)
                            ? "a symbolic link; images are never used "
                              "through a link"
                            : "not a regular file");
    return kAccessDenied;
  }
  // A diskette that is only read is not made: the drive stays empty.
  if (!make_blank) return kOk;
  // A new, blank diskette for the next number; its folder is made first.
  std::size_t cut = image.find_last_of('/');
  std::string folder_failed;  // the first folder that could not be made
  int folder_error = 0;
  if (cut != std::string::npos && cut > 0) {
    std::string folder = image.substr(0, cut);
    for (std::size_t i = 1; i <= folder.size(); ++i) {
      if (i == folder.size() || folder[i] == '/') {
        std::string step = folder.substr(0, i);
        if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST &&
            folder_error == 0) {
          folder_failed = step;
          folder_error = errno;
        }
      }
    }
  }
  // A folder of the number found there already (or put there meanwhile) is
  // looked at again before the image is made in it.
  if (!numbered_folders_real(d, image)) return kAccessDenied;
  // A failure shows when the new image is looked at; the note says why.
  // A folder that could not be made matters only when the image could not
  // be made either.
  Failure why;
  int code = fat::format_floppy(image.c_str(), d.format_kib, &why);
  note_series_folder(d, image);
  if (code == kOk) return kOk;
  // Nothing the run made stays at the image's name: what stands there now
  // came from elsewhere and is never mounted.
  d.series_image_failed = code;
  if (why.error == EEXIST && lstat(image.c_str(), &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    // A link put there meanwhile is refused like one found before.
    note_failure_reason(image, "use diskette image",
                        "a symbolic link; images are never written "
                        "through a link");
    return kAccessDenied;
  }
  if (folder_error != 0) {
    note_failure(folder_failed, "create folder", folder_error);
  } else if (why.error == EEXIST) {
    note_failure_reason(image, "create diskette image",
                        "a file came to this name while the new image was "
                        "made; it is left as it is");
  } else {
    note_backend_failure(image, why, code);
  }
  return kOk;
}

std::vector<std::string> series_images_present(const Drive& drive) {
  std::size_t start = drive.host.find('#');
  std::size_t end = drive.host.find_first_not_of('#', start);
  if (end == std::string::npos) end = drive.host.size();
  std::size_t cut = drive.host.find_last_of('/', start);
  std::string folder = cut == std::string::npos
                           ? std::string(".")
                           : drive.host.substr(0, cut == 0 ? 1 : cut);
  std::size_t name_start = cut == std::string::npos ? 0 : cut + 1;
  std::string prefix = drive.host.substr(name_start, start - name_start);
  std::string suffix = drive.host.substr(end);
  std::vector<std::string> images;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return images;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    images.push_back(folder + "/" + name);
  }
  closedir(dir);
  return images;
}

}  // namespace morvaxel::platform
