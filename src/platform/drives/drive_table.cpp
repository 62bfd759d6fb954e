// The drive table: which host folder, image or device each drive letter
// stands for (from MORVAXEL_DRIVE_X and MORVAXEL_FORMAT_X, read once), the
// volume mounted from a drive's medium with the lock on the file behind a
// loop device, and how a drive path becomes a host path, C:'s current
// directory included.

#include "platform/drives/drive_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives/backend_place.h"
#include "platform/drives/drive_notes.h"
#include "platform/drives/series.h"
#include "platform/fault/test_hooks.h"
#include "platform/kernel/loop_device.h"
#include "platform/memory/memory_disk.h"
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
  // The one drive the run writes to (set_target_drive); 0 until it is named.
  char target = 0;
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
  return volumes().format_size_named(value);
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
#if defined(MORVAXEL_TEST_HOOKS)
    if (memory::MemoryDrive* m = memory::drive_at(d.letter)) {
      d.kind = DriveKind::kImage;
      d.host = std::string("memory drive ") + d.letter;
      d.set = true;
      d.memory = m;
      m->in_drive = 0;
    }
#endif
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
  std::string folder = host_names().spelled_path(c.host, above);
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

// Locks the file behind the drive's medium `device` when that is a loop
// device, for as long as its volume is mounted (see lock_loop_backing).
int lock_medium(Drive& drive, const std::string& device) {
  LoopBacking behind;
  int fd = -1;
  int error = 0;
  LoopLock lock = lock_loop_backing(device, &behind, &fd, &error);
  if (lock == LoopLock::kLocked) drive.backing_lock = fd;
  if (lock == LoopLock::kNone || lock == LoopLock::kLocked) return kOk;
  return note_loop_lock_failure(drive, lock, behind, error);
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

void set_target_drive(int drive) {
  table().target =
      drive >= 1 && drive <= 26 ? static_cast<char>(64 + drive) : 0;
}

int volume_for(Drive& drive, fat::Volume** out) {
  if (drive.kind == DriveKind::kSeries && drive.format_kib == 0) {
    // Every diskette of the series waits for a format that is not there.
    note_series_format(drive);
    return kNotReady;
  }
  if (drive.volume == nullptr && drive.kind == DriveKind::kSeries &&
      drive.series_image_failed != kOk) {
    return drive.series_image_failed;
  }
  if (drive.volume == nullptr) {
    std::string image = medium_of(drive);
    int code = lock_medium(drive, image);
    if (code != kOk) return code;
    Failure why;
    // The images of a series are the run's own files in the series folder:
    // a link there is never followed.  A single image or device is the
    // user's own setting, and may well be a link (/dev/disk/by-id/...).
    // A drive other than the target only holds sources: it is only read.
    const char target = table().target;
    const bool only_read = target != 0 && drive.letter != target;
    bool noted = false;
    if (drive.kind == DriveKind::kSeries) {
      code = mount_series_image(
          drive, only_read ? SeriesMount::kToRead : SeriesMount::kToWrite,
          &drive.volume, &why, &noted);
    } else {
      code =
          volumes().mount(image.c_str(), &drive.volume, &why, true, only_read);
    }
    if (code != kOk) {
      drive.volume = nullptr;
      release_loop_backing(drive);
      if (!noted) note_mount_failure(drive, why, code);
      return code;
    }
  }
  *out = drive.volume;
  return kOk;
}

int unmount(Drive& drive, Failure* why) {
  int code = kOk;
  if (drive.volume != nullptr) {
    code = volumes().unmount(drive.volume, why);
    drive.volume = nullptr;
  }
  release_loop_backing(drive);
  return code;
}

#if defined(MORVAXEL_TEST_HOOKS)
// A memory drive moves on to its next diskette.
bool next_memory_diskette(Drive& d) {
  if (d.memory == nullptr) return false;
  memory::next_diskette(static_cast<memory::MemoryDrive*>(d.memory));
  return true;
}
#endif

int change_diskette(Drive& d) {
#if defined(MORVAXEL_TEST_HOOKS)
  if (next_memory_diskette(d)) return kOk;
#endif
  unmount(d);
  if (d.kind != DriveKind::kSeries) return kOk;
  return next_series_image(d);
}

int change_diskette_to_read(Drive& d) {
#if defined(MORVAXEL_TEST_HOOKS)
  if (next_memory_diskette(d)) return kOk;
#endif
  unmount(d);
  if (d.kind != DriveKind::kSeries) return kOk;
  return next_series_image(d, false);
}

int locate(const char* dos_path, Location* out) {
  std::string path(dos_path);
  Drive* drive = nullptr;
  bool has_drive = path.size() >= 2 && path[1] == ':';
  if (has_drive) {
    drive = drive_for(path[0]);
    if (drive == nullptr || drive->kind == DriveKind::kMissing) {
      note_missing_drive(dos_path, drive);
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
    out->path = host_names().spelled_path(
        path[0] == '/' ? "" : table().working_folder, parts);
    return kOk;
  }

  std::vector<std::string> parts;
  bool from_root = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (!from_root && drive->letter == 'C') current_parts(&parts);
  for (std::string& p : components(path)) parts.push_back(p);
  parts = normalized(parts);

  if (drive->kind == DriveKind::kFolder) {
    out->path = host_names().spelled_path(drive->host, parts);
    out->medium = drive->letter == 'C' ? walk_root(*drive, parts) : drive->host;
    return kOk;
  }
  out->path = joined(parts);
  out->on_volume = true;
  return kOk;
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

#if defined(MORVAXEL_TEST_HOOKS)
void forget_drives() {
  DriveTable& t = table();
  for (Drive& d : t.drives) {
    unmount(d);
    for (int* fd : {&d.series_folder_fd, &d.series_base_fd}) {
      if (*fd >= 0) ::close(*fd);
    }
  }
  media_may_change();
  t = DriveTable{};
}
#endif

}  // namespace morvaxel::platform
