// Drive letters on Linux: which host folder, image or device each letter
// stands for, and how a drive path becomes a host path.

#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/host/host_files.h"
#include "platform/kernel/loop_device.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

struct DriveTable {
  bool loaded = false;
  std::string working_folder;  // the folder the program was started in
  Drive drives[26];
  // C:'s current directory, read once: neither the working folder nor C:'s
  // folder changes during a run, and every piece on C: asks for it.
  bool current_read = false;
  bool current_inside = false;  // the working folder lies inside C:'s folder
  std::vector<std::string> current;
  // The spelling of the working folder that the last piece walk on C:
  // started from, and whether it still names the working folder: every
  // piece of a run asks with the same one.
  std::string walk_folder;
  bool walk_folder_is_working = false;
};

DriveKind kind_of_setting(const std::string& value) {
  if (value.find('#') != std::string::npos) return DriveKind::kSeries;
  struct stat st;
  if (stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return DriveKind::kFolder;
  }
  return DriveKind::kImage;
}

// The diskette size in KiB that a MORVAXEL_FORMAT_X value names, in any
// case; 0 for a value that names none.
unsigned format_from_setting(const std::string& value) {
  static const struct {
    const char* text;
    unsigned kib;
  } kFormats[] = {{"360K", 360},
                  {"720K", 720},
                  {"1.2M", 1200},
                  {"1.44M", 1440},
                  {"2.88M", 2880}};
  for (const auto& f : kFormats) {
    if (strcasecmp(value.c_str(), f.text) == 0) return f.kib;
  }
  return 0;
}

DriveTable& table() {
  static DriveTable t;
  if (t.loaded) return t;
  t.loaded = true;
  char cwd[PATH_MAX];
  t.working_folder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  for (int i = 0; i < 26; ++i) {
    Drive& d = t.drives[i];
    d.letter = static_cast<char>('A' + i);
    std::string name = std::string("MORVAXEL_DRIVE_") + d.letter;
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && value[0] != '\0') {
      d.host = value;
      d.set = true;
      d.kind = kind_of_setting(d.host);
    } else if (d.letter == 'A' || d.letter == 'B') {
      d.host = d.letter == 'A' ? "/dev/fd0" : "/dev/fd1";
      d.kind = DriveKind::kImage;
    } else if (d.letter == 'C') {
      d.host = t.working_folder;
      d.kind = DriveKind::kFolder;
    }
    const char* format =
        std::getenv((std::string("MORVAXEL_FORMAT_") + d.letter).c_str());
    if (format != nullptr && format[0] != '\0') {
      d.format_setting = format;
      d.format_kib = format_from_setting(d.format_setting);
    }
  }
  return t;
}

// The folder of C:, as an absolute path without symbolic links.
bool real_path(const std::string& path, std::string* out) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  *out = resolved;
  return true;
}

// Splits at "\" and "/"; empty components and "." are dropped.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty() && current != ".") parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty() && current != ".") parts.push_back(current);
  return parts;
}

// ".." steps back a component but never above the drive's root.
std::vector<std::string> normalized(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const std::string& p : parts) {
    if (p == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// C:'s current directory as components (none at its root) into `parts`;
// false when the working folder lies outside the folder of C:.
bool read_current_parts(std::vector<std::string>* parts);

bool current_parts(std::vector<std::string>* parts) {
  DriveTable& t = table();
  if (!t.current_read) {
    t.current_inside = read_current_parts(&t.current);
    t.current_read = true;
  }
  *parts = t.current;
  return t.current_inside;
}

bool read_current_parts(std::vector<std::string>* parts) {
  parts->clear();
  DriveTable& t = table();
  std::string root, here;
  if (!real_path(t.drives[2].host, &root) ||
      !real_path(t.working_folder, &here)) {
    return false;
  }
  if (here == root) return true;
  std::string prefix = root == "/" ? root : root + "/";
  if (here.compare(0, prefix.size(), prefix) != 0) return false;
  *parts = components(here.substr(prefix.size()));
  return true;
}

// Where the folders of the path `parts` of C: are found from.  Pieces go
// into the folder the user stands in, and the steps from C:'s folder down to
// it are the user's own (a cd across a mount inside C:'s folder, as /home on
// a disk of its own under C: set to /): a path that leads beneath the working
// folder is found from the working folder, spelled as the path spells it, and
// only the components below it are checked one by one.  Any other path is
// found from C:'s folder.
std::string walk_root(const Drive& c, const std::vector<std::string>& parts) {
  std::vector<std::string> here;
  if (!current_parts(&here) || here.size() >= parts.size()) return c.host;
  std::vector<std::string> above(parts.begin(),
                                 parts.begin() + std::ssize(here));
  std::string folder = host::spelled_path(c.host, above);
  DriveTable& t = table();
  if (folder != t.walk_folder) {
    struct stat spelled, working;
    t.walk_folder_is_working = stat(folder.c_str(), &spelled) == 0 &&
                               stat(t.working_folder.c_str(), &working) == 0 &&
                               spelled.st_dev == working.st_dev &&
                               spelled.st_ino == working.st_ino;
    t.walk_folder = folder;
  }
  return t.walk_folder_is_working ? folder : c.host;
}

// The components joined with backslashes, as drive paths are written.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) {
    if (!text.empty()) text += '\\';
    text += p;
  }
  return text;
}

// A loop device is written through the file behind it (at the end of the
// chain, when that file is another loop device), which another run may have
// open as an image (and lock), or as another loop device: the file is
// locked as an image file is, for as long as the device is open.  A file
// that cannot be found under the name the kernel gives is not locked.
int lock_loop_backing(Drive& drive, const std::string& device) {
  struct stat st;
  LoopBacking behind;
  if (stat(device.c_str(), &st) != 0 ||
      !loop_backing(st, device.c_str(), -1, &behind)) {
    return kOk;
  }
  if (!behind.whole) {
    note_failure_reason(drive_subject(drive), "lock",
                        "a chain of more than " +
                            std::to_string(kLoopChainDepth) +
                            " loop devices; the file at its end is not found");
    return kNotReady;
  }
  int fd = open_loop_backing(behind);
  if (fd < 0) return kOk;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    std::string subject =
        behind.path + " (behind " + drive_subject(drive) + ")";
    if (error == EWOULDBLOCK) {
      note_failure_reason(subject, "lock",
                          "in use by another program (it holds a lock)");
      return kSharingViolation;
    }
    note_failure(subject, "lock", error);
    return kNotReady;
  }
  drive.backing_lock = fd;
  return kOk;
}

void release_loop_backing(Drive& drive) {
  if (drive.backing_lock >= 0) ::close(drive.backing_lock);
  drive.backing_lock = -1;
}

}  // namespace

Drive* drive_for(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return nullptr;
  return &table().drives[letter - 'A'];
}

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

int volume_for(Drive& drive, fat::Volume** out) {
  if (drive.kind == DriveKind::kSeries && drive.format_kib == 0) {
    // Every diskette of the series waits for a format that is not there.
    note_failure_reason(std::string("MORVAXEL_FORMAT_") + drive.letter + "=" +
                            drive.format_setting,
                        "format new diskette images", "not a diskette format",
                        "set it to 360K, 720K, 1.2M, 1.44M or 2.88M");
    return kNotReady;
  }
  if (drive.volume == nullptr) {
    std::string image =
        drive.kind == DriveKind::kSeries ? series_image(drive) : drive.host;
    int code = lock_loop_backing(drive, image);
    if (code != kOk) return code;
    int system_error = 0;
    // The images of a series are the run's own files in the series folder:
    // a link there is never followed.  A single image or device is the
    // user's own setting, and may well be a link (/dev/disk/by-id/...).
    code = fat::mount(image.c_str(), &drive.volume, &system_error,
                      drive.kind != DriveKind::kSeries);
    if (code != kOk) {
      drive.volume = nullptr;
      release_loop_backing(drive);
      std::string hint = drive_hint(drive);
      if (system_error == EWOULDBLOCK) {
        note_failure_reason(drive_subject(drive), "lock",
                            "in use by another program (it holds a lock)");
      } else if (system_error != 0) {
        note_failure(drive_subject(drive), "open", system_error, hint);
      } else if (code == kNotReady) {
        note_failure_reason(drive_subject(drive), "open",
                            "not a diskette image, a device or a folder", hint);
      } else {
        note_failure_reason(drive_subject(drive), "mount", code_reason(code),
                            hint);
      }
      return code;
    }
  }
  *out = drive.volume;
  return kOk;
}

int unmount(Drive& drive) {
  int code = kOk;
  if (drive.volume != nullptr) {
    code = fat::unmount(drive.volume);
    drive.volume = nullptr;
  }
  release_loop_backing(drive);
  return code;
}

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

int change_diskette(Drive& d) {
  unmount(d);
  if (d.kind != DriveKind::kSeries) return kOk;
  ++d.series_number;
  if (d.format_kib == 0) return kOk;  // no image: volume_for says why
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
                            ? "a symbolic link; images are never written "
                              "through a link"
                            : "not a regular file");
    return kAccessDenied;
  }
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
  int system_error = 0;
  int code = fat::format_floppy(image.c_str(), d.format_kib, &system_error);
  if (code != kOk && folder_error != 0) {
    note_failure(folder_failed, "create folder", folder_error);
  } else if (code != kOk && system_error != 0) {
    note_failure(image, "create diskette image", system_error);
  } else if (code != kOk) {
    note_failure_reason(image, "create diskette image", code_reason(code));
  }
  note_series_folder(d, image);
  // A link put there meanwhile is refused like one found before.
  return system_error == ELOOP ? kAccessDenied : kOk;
}

std::string drive_subject(const Drive& drive) {
  std::string setting = std::string("MORVAXEL_DRIVE_") + drive.letter;
  if (drive.kind == DriveKind::kSeries) {
    return series_image(drive) + " (" + setting + "=" + drive.host + ")";
  }
  if (drive.set) return setting + "=" + drive.host;
  return drive.host + " (drive " + drive.letter + ":, " + setting + " not set)";
}

std::string drive_hint(const Drive& drive) {
  std::string setting = std::string("MORVAXEL_DRIVE_") + drive.letter;
  if (drive.letter != 'A' && drive.letter != 'B') {
    return "set " + setting + " to a folder, a diskette image or a device";
  }
  std::string hint = "set " + setting +
                     " to a diskette image, an image series like "
                     "disks/disk###.img, a device or a folder";
  struct stat st;
  if (!drive.set && stat(drive.host.c_str(), &st) != 0) {
    std::vector<std::string> found = diskette_candidates("/sys/block");
    for (std::size_t i = 0; i < found.size(); ++i) {
      hint += i == 0 ? " (removable diskette-sized devices here: " : ", ";
      hint += found[i];
    }
    if (!found.empty()) hint += ")";
  }
  return hint;
}

std::string location_subject(const Location& where) {
  if (!where.on_volume) return where.path;
  return std::string(1, where.drive->letter) + ":\\" + where.path + " on " +
         drive_subject(*where.drive);
}

void note_missing_drive(const char* dos_path) {
  std::string subject = "drive " + std::string(dos_path, dos_path[0] ? 1 : 0);
  Drive* d = drive_for(dos_path[0]);
  if (d == nullptr) {
    note_failure_reason(subject, "find the drive", "not a drive letter",
                        "drives are A: to Z:");
    return;
  }
  std::string setting = std::string("MORVAXEL_DRIVE_") + d->letter;
  note_failure_reason(subject, "find the drive", setting + " not set",
                      drive_hint(*d));
}

namespace {

// The number at the start of a small text file (a sysfs attribute); 0 when
// it cannot be read.  Plain reads: the program carries no stream library.
std::uint64_t number_in_file(const std::string& path) {
  char text[32] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::uint64_t value = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

}  // namespace

std::vector<std::string> diskette_candidates(const std::string& sys_block) {
  std::vector<std::string> found;
  DIR* dir = opendir(sys_block.c_str());
  if (dir == nullptr) return found;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string base = sys_block + "/" + e->d_name;
    std::uint64_t removable = number_in_file(base + "/removable");
    // In sectors of 512 bytes, whatever the device uses.
    std::uint64_t sectors = number_in_file(base + "/size");
    if (removable == 1 && sectors >= 720 && sectors <= 5760) {
      found.push_back(std::string("/dev/") + e->d_name);
    }
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

int locate(const char* dos_path, Location* out) {
  std::string path(dos_path);
  Drive* drive = nullptr;
  bool has_drive = path.size() >= 2 && path[1] == ':';
  if (has_drive) {
    drive = drive_for(path[0]);
    if (drive == nullptr || drive->kind == DriveKind::kMissing) {
      note_missing_drive(dos_path);
      return kInvalidDrive;
    }
    path.erase(0, 2);
  } else if (!path.empty() && path[0] == '\\') {
    drive = drive_for('C');  // "\NAME" is the root of the current drive
  }
  out->drive = drive;
  out->on_volume = false;

  if (drive == nullptr) {
    // A plain name, relative to the working folder, or an absolute host
    // path ("/HOME/ME/BIG.DAT"), each component found whatever its case.
    std::vector<std::string> parts = components(path);
    if (parts.empty()) return kFileNotFound;
    out->path =
        host::spelled_path(path[0] == '/' ? "" : table().working_folder, parts);
    return kOk;
  }

  std::vector<std::string> parts;
  bool from_root = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (!from_root && drive->letter == 'C') current_parts(&parts);
  for (std::string& p : components(path)) parts.push_back(p);
  parts = normalized(parts);

  if (drive->kind == DriveKind::kFolder) {
    out->path = host::spelled_path(drive->host, parts);
    out->medium = drive->letter == 'C' ? walk_root(*drive, parts) : drive->host;
    return kOk;
  }
  out->path = joined(parts);
  out->on_volume = true;
  return kOk;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `host` and `other` are one file, or one block device however its nodes
// are named; a loop device is the file behind it.
bool same_host_file(const std::string& host, const std::string& other) {
  struct stat a, b;
  if (stat(host.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0) {
    return false;
  }
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev) {
    return true;
  }
  FileIdentity first, second;
  return host::identity(host, &first) == kOk &&
         host::identity(other, &second) == kOk &&
         first.device == second.device && first.inode == second.inode;
}

// Whether `host` (a file, an image or a device) is the image or device of
// `drive` or an image of its series; with `inside`, also whether it lies
// inside the folder of a folder-backed drive.
bool host_file_on_medium(const std::string& host, const Drive& drive,
                         bool inside) {
  char resolved[PATH_MAX];
  struct stat file;
  if (realpath(host.c_str(), resolved) == nullptr ||
      stat(resolved, &file) != 0) {
    return false;
  }
  std::string path = resolved;
  // A file on a file system mounted from a loop device (mount -o loop)
  // lies where the file behind the device lies.
  LoopBacking holder;
  std::string holding = loop_file_holding(file, &holder);
  if (!holding.empty() && holding != path &&
      host_file_on_medium(holding, drive, inside)) {
    return true;
  }
  switch (drive.kind) {
    case DriveKind::kFolder: {
      if (!inside) return false;
      // A loop device lies where the file behind it lies.
      LoopBacking behind;
      if (loop_backing(file, path.c_str(), -1, &behind) &&
          !behind.path.empty() && behind.path != path) {
        return host_file_on_medium(behind.path, drive, inside);
      }
      // Some folder above the file is the medium's folder.
      struct stat medium;
      if (stat(drive.host.c_str(), &medium) != 0) return false;
      while (path.size() > 1) {
        std::size_t cut = path.find_last_of('/');
        path = cut == 0 ? std::string("/") : path.substr(0, cut);
        struct stat folder;
        if (stat(path.c_str(), &folder) == 0 && same_file(folder, medium)) {
          return true;
        }
      }
      return false;
    }
    case DriveKind::kImage:
      return same_host_file(path, drive.host);
    case DriveKind::kSeries: {
      // Any file of the series folder whose name has the series' form.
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
      DIR* dir = opendir(folder.c_str());
      if (dir == nullptr) return false;
      bool found = false;
      while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) !=
                0) {
          continue;
        }
        std::string digits = name.substr(
            prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) {
          continue;
        }
        if (same_host_file(path, folder + "/" + name)) {
          found = true;
          break;
        }
      }
      closedir(dir);
      return found;
    }
    case DriveKind::kMissing:
      return false;
  }
  return false;
}

// The drive `drive` (1 = A:), with where `path` lies in `*where`; nullptr
// for a drive number out of range or a path that cannot be found.
Drive* target_and_place(const char* path, int drive, Location* where) {
  if (drive < 1 || drive > 26) return nullptr;
  if (locate(path, where) != kOk) {
    forget_failure();
    return nullptr;
  }
  return &table().drives[drive - 1];
}

}  // namespace

bool lies_on_medium(const char* path, int drive) {
  Location where;
  Drive* target = target_and_place(path, drive, &where);
  if (target == nullptr) return false;
  if (where.drive == target) return true;
  // A file inside another drive's image lies where that image lies.
  std::string host = where.on_volume ? medium_of(*where.drive) : where.path;
  if (!host_file_on_medium(host, *target, true)) return false;
  note_failure_reason(host, "split", "a source on the target diskette",
                      "the target is " + drive_subject(*target));
  return true;
}

bool is_medium_of(const char* path, int drive) {
  Location where;
  Drive* target = target_and_place(path, drive, &where);
  // A file on a volume is not the host file that holds it.
  if (target == nullptr || where.on_volume ||
      !host_file_on_medium(where.path, *target, false)) {
    return false;
  }
  note_failure_reason(where.path, "split",
                      "the target drive's image or device is this source or "
                      "holds it; the pieces would be written into it",
                      "the target is " + drive_subject(*target));
  return true;
}

int current_disk() { return 3; }

int current_directory(char* buffer, std::size_t size) {
  if (size == 0) return kInvalidParameter;
  buffer[0] = '\0';
  std::vector<std::string> parts;
  if (!current_parts(&parts)) return kPathNotFound;
  std::string relative = joined(parts);
  if (relative.size() + 1 > size) return kFilenameExceedsRange;
  std::memcpy(buffer, relative.c_str(), relative.size() + 1);
  return kOk;
}

}  // namespace morvaxel::platform
