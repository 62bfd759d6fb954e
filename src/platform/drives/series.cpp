// The image series: which numbered image a series drive holds, moving on
// to the next one, and the checks that keep the series' images on the
// medium.

#include "platform/drives/series.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/backend_place.h"
#include "platform/kernel/error_codes.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

// Whether the folder of `image` is still the folder that held the images of
// the series so far: one swapped for a link, or for another folder, between
// two diskettes would put the next image off the medium.  A folder not seen
// before (or gone, to be made again) counts as the same.
bool series_folder_stays(const Drive& d, const std::string& image) {
  struct stat st;
  if (d.series_folder != host_names().folder_of(image) ||
      stat(d.series_folder.c_str(), &st) != 0) {
    return true;
  }
  return static_cast<std::uint64_t>(st.st_dev) == d.series_folder_device &&
         static_cast<std::uint64_t>(st.st_ino) == d.series_folder_inode;
}

// Whether the open folders `a` and `b` lie in one mount (a bind mount of
// another folder of the same file system counts as a mount of its own).
bool in_one_mount(int a, int b) {
  struct statx x;
  struct statx y;
  if (statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) != 0 ||
      statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &y) != 0 ||
      x.stx_dev_major != y.stx_dev_major ||
      x.stx_dev_minor != y.stx_dev_minor) {
    return false;
  }
  return (x.stx_mask & y.stx_mask & STATX_MNT_ID) == 0 ||
         x.stx_mnt_id == y.stx_mnt_id;
}

void let_go_folder(Drive& d) {
  if (d.series_folder_fd >= 0) ::close(d.series_folder_fd);
  d.series_folder_fd = -1;
}

// Makes every folder of `folder` that is not there; the first that could
// not be made goes to `*failed`, with its errno in `*error`.
void make_folders(const std::string& folder, std::string* failed, int* error) {
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string step = folder.substr(0, i);
      if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST && *error == 0) {
        *failed = step;
        *error = errno;
      }
    }
  }
}

constexpr const char* kFolderReplaced =
    "no longer the folder that held the series' images (replaced by a link "
    "or another folder)";

// What the walk to the folder of an image found on the way.
struct Walk {
  bool make = false;   // folders that are not there are made
  std::string failed;  // the first folder that could not be made
  int make_error = 0;  // and why
  int open_error = 0;  // why no folder is held (it is not there)
};

// Holds `base`, the folder above those that the series' number names, open
// in the drive from the first image on, so that every numbered folder is
// found from the same folder: one that takes its name meanwhile (a link, or
// another folder) stops the run.  A folder gone is looked for again by its
// name (and made, with `walk->make`); one not there leaves none held (kOk).
int hold_base(Drive& d, const std::string& base, Walk* walk) {
  struct stat held;
  struct stat named;
  if (d.series_base_fd >= 0 && d.series_base == base &&
      fstat(d.series_base_fd, &held) == 0 && held.st_nlink > 0) {
    if (stat(base.c_str(), &named) != 0 ||
        (named.st_dev == held.st_dev && named.st_ino == held.st_ino)) {
      return kOk;
    }
    note_failure_reason(base, "use diskette image", kFolderReplaced);
    return kAccessDenied;
  }
  if (d.series_base_fd >= 0) ::close(d.series_base_fd);
  d.series_base_fd = -1;
  if (walk->make) make_folders(base, &walk->failed, &walk->make_error);
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    walk->open_error = errno;
    return kOk;
  }
  d.series_base_fd = fd;
  d.series_base = base;
  return kOk;
}

// Holds the folder of `image` open in the drive, walked once: the folder
// that the setting names above the number, as it names it (made when not
// there; held from the first image on, see hold_base, where the number
// names folders), then every folder that the number names, and those
// beneath it,
// each opened relative to the one above, never through a link and never in
// another mount, so that no later swap of a name on the way is ever seen.
// The folder already held stays held while it is still there.  A folder on
// the way that is a link, no folder or another mount's gives kAccessDenied
// (noted); one that is not there leaves no folder held (kOk).
int hold_folder(Drive& d, const std::string& image, Walk* walk) {
  const std::string folder = host_names().folder_of(image);
  struct stat st;
  if (d.series_folder_fd >= 0 && d.series_folder == folder &&
      fstat(d.series_folder_fd, &st) == 0 && st.st_nlink > 0) {
    return kOk;
  }
  let_go_folder(d);
  // The number starts where the run of '#' starts in the setting.
  std::size_t start = d.host.find('#');
  std::size_t above = image.rfind('/', start);
  std::string base = above == std::string::npos ? std::string(".")
                     : above == 0               ? std::string("/")
                                                : image.substr(0, above);
  std::size_t last = image.find_last_of('/');
  std::string below = above != std::string::npos && last > above
                          ? image.substr(above + 1, last - above - 1)
                          : std::string();
  int fd = -1;
  if (below.empty()) {
    if (walk->make) make_folders(base, &walk->failed, &walk->make_error);
    fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const int code = hold_base(d, base, walk);
    if (code != kOk || d.series_base_fd < 0) return code;
    fd = fcntl(d.series_base_fd, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) {
    if (walk->open_error == 0) walk->open_error = errno;
    return kOk;
  }
  std::string at = base;
  for (std::size_t from = 0; from < below.size();) {
    std::size_t cut = below.find('/', from);
    if (cut == std::string::npos) cut = below.size();
    const std::string part = below.substr(from, cut - from);
    from = cut + 1;
    if (part.empty()) continue;
    if (at.back() != '/') at += '/';
    at += part;
    if (walk->make && mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST &&
        walk->make_error == 0) {
      walk->failed = at;
      walk->make_error = errno;
    }
    int next = openat(fd, part.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const char* refusal = nullptr;
    if (next < 0) {
      walk->open_error = errno;
      if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        refusal = S_ISLNK(st.st_mode)
                      ? "a symbolic link; a folder of the series is never "
                        "entered through a link"
                      : "not a folder";
      }
    } else if (!in_one_mount(fd, next)) {
      refusal =
          "another file system mounted inside the series' folder; it "
          "is left alone";
      ::close(next);
      next = -1;
    }
    ::close(fd);
    if (refusal != nullptr) {
      note_failure_reason(at, "use diskette image", refusal);
      return kAccessDenied;
    }
    if (next < 0) return kOk;
    fd = next;
  }
  if (fstat(fd, &st) != 0) {
    walk->open_error = errno;
    ::close(fd);
    return kOk;
  }
  d.series_folder_fd = fd;
  d.series_folder = folder;
  d.series_folder_device = static_cast<std::uint64_t>(st.st_dev);
  d.series_folder_inode = static_cast<std::uint64_t>(st.st_ino);
  return kOk;
}

// The name of `image` in its folder.
std::string name_in_folder(const std::string& image) {
  return image.substr(image.find_last_of('/') + 1);
}

// How many digits the series' pattern gives the number: its run of '#'.
std::size_t number_width(const Drive& drive) {
  const std::size_t start = drive.host.find('#');
  if (start == std::string::npos) return 0;
  const std::size_t end = drive.host.find_first_not_of('#', start);
  return (end == std::string::npos ? drive.host.size() : end) - start;
}

}  // namespace

std::string series_image(const Drive& drive) {
  return series_image_numbered(drive, drive.series_number);
}

std::string series_image_numbered(const Drive& drive, int image) {
  std::size_t start = drive.host.find('#');
  std::size_t end = drive.host.find_first_not_of('#', start);
  if (end == std::string::npos) end = drive.host.size();
  std::size_t width = end - start;
  std::string number = std::to_string(image > 0 ? image : 1);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return drive.host.substr(0, start) + number + drive.host.substr(end);
}

std::string medium_of(const Drive& drive) {
  return drive.kind == DriveKind::kSeries ? series_image(drive) : drive.host;
}

int series_image_in(Drive& drive, int* folder, std::string* name, int* error) {
  const std::string image = series_image(drive);
  Walk walk;
  const int code = hold_folder(drive, image, &walk);
  *folder = drive.series_folder_fd;
  *name = name_in_folder(image);
  *error = walk.open_error;
  return code;
}

int next_series_image(Drive& d, bool make_blank) {
  if (!make_blank && d.series_number == 0) d.series_number = 1;
  ++d.series_number;
  d.series_image_failed = kOk;
  d.series_image_made = false;
  // The number never grows past the pattern's digits (d### ends at d999):
  // a wider one would name a file outside the series.
  if (make_blank && std::to_string(d.series_number).size() > number_width(d)) {
    d.series_image_failed = kAccessDenied;
    note_failure_reason(d.host, "use diskette image",
                        "the pattern numbers no image past " +
                            std::string(number_width(d), '9') +
                            " and the run needs another",
                        "give the pattern more #");
    return kAccessDenied;
  }
  if (d.format_kib == 0 && make_blank) return kOk;  // volume_for says why
  std::string image = series_image(d);
  if (!series_folder_stays(d, image)) {
    note_failure_reason(d.series_folder, "use diskette image", kFolderReplaced);
    return kAccessDenied;
  }
  // A diskette that is only read is not made: the drive stays empty.  A new,
  // blank diskette for the next number is made with its folders.
  Walk walk;
  walk.make = make_blank;
  int code = hold_folder(d, image, &walk);
  if (code != kOk) return code;
  const int folder = d.series_folder_fd;
  const std::string name = name_in_folder(image);
  // Only a regular file is an image of the series: a link of that name
  // (dangling or not) is not followed, and a FIFO or device is not opened.
  struct stat st;
  if (folder >= 0 &&
      fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) return kOk;
    note_failure_reason(image, "use diskette image",
                        S_ISLNK(st.st_mode)
                            ? "a symbolic link; images are never used "
                              "through a link"
                            : "not a regular file");
    return kAccessDenied;
  }
  if (!make_blank) return kOk;
  // A failure shows when the new image is looked at; the note says why.
  // A folder that could not be made matters only when the image could not
  // be made either.
  Failure why;
  if (folder >= 0) {
    code = volumes().format_in(folder, name.c_str(), d.format_kib, &why);
    d.series_image_made = code == kOk;
  } else {
    why.operation = "create diskette image";
    why.error = walk.open_error;
    code = code_from_errno(walk.open_error);
  }
  if (code == kOk) return kOk;
  // Nothing the run made stays at the image's name: what stands there now
  // came from elsewhere and is never mounted.
  d.series_image_failed = code;
  if (why.error == EEXIST &&
      fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    // A link put there meanwhile is refused like one found before.
    note_failure_reason(image, "use diskette image",
                        "a symbolic link; images are never written "
                        "through a link");
    return kAccessDenied;
  }
  if (walk.make_error != 0) {
    note_failure(walk.failed, "create folder", walk.make_error);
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

int mount_series_image(Drive& drive, SeriesMount how, fat::Volume** out,
                       Failure* why, bool* noted) {
  int folder = -1;
  std::string name;
  int error = 0;
  int code = series_image_in(drive, &folder, &name, &error);
  *noted = code != kOk;
  if (code != kOk) return code;
  if (folder >= 0) {
    return how == SeriesMount::kFromMedium
               ? volumes().mount_from_medium_in(folder, name.c_str(), out, why)
               : volumes().mount_in(folder, name.c_str(), out, why,
                                    how == SeriesMount::kToRead);
  }
  why->operation =
      how == SeriesMount::kFromMedium ? "mount to read back" : "open";
  why->error = error;
  return error == EACCES ? kAccessDenied : kNotReady;
}

}  // namespace morvaxel::platform
