// How failures name drives and paths, and the notes of a drive that is
// missing or whose medium cannot be locked or mounted.

#include "platform/drives/drive_notes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/backend_place.h"
#include "platform/drives/series.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

// The number at the start of a small text file (a sysfs attribute); 0 when
// it cannot be read.  Plain reads: the program carries no stream library.
std::uint64_t number_in_file(const std::string& path) {
  // One byte less than the buffer is read, so up to 31 characters of the attribute count.
  char text[32] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::uint64_t value = 0;
  // Stops at the first byte that is no digit, so the newline ending an attribute is left out:
  // "2880\n" gives 2880. A failed read gives n = -1, the loop is never entered and the result is
  // 0.
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

constexpr const char* kLockHeld = "in use by another program (it holds a lock)";

}  // namespace

std::string drive_subject(const Drive& drive) {
  std::string setting = std::string("MORVAXEL_DRIVE_") + drive.letter;
  // A series is named by the image its number now stands for, with the pattern behind it, since
  // the pattern alone would not tell which diskette failed.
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
  // An unset A: or B: stands for /dev/fd0 or /dev/fd1. Only when that node cannot be found are the
  // block devices searched.
  if (!drive.set && stat(drive.host.c_str(), &st) != 0) {
    std::vector<std::string> found = diskette_candidates("/sys/block");
    for (std::size_t i = 0; i < found.size(); ++i) {
      // The first device opens the bracket and the later ones follow a comma, so /dev/sdb and
      // /dev/sdc end the hint with "here: /dev/sdb, /dev/sdc)". With none found, no bracket is
      // opened or closed.
      hint += i == 0 ? " (removable diskette-sized devices here: " : ", ";
      hint += found[i];
    }
    if (!found.empty()) hint += ")";
  }
  return hint;
}

std::string location_subject(const Location& where) {
  // This test must come first: a host path may have no drive, and the line below dereferences it.
  if (!where.on_volume) return where.path;
  return std::string(1, where.drive->letter) + ":\\" + where.path + " on " +
         drive_subject(*where.drive);
}

void note_missing_drive(const char* dos_path, const Drive* drive) {
  // An empty path gives an empty letter, so its end mark is not taken into the subject.
  std::string subject = "drive " + std::string(dos_path, dos_path[0] ? 1 : 0);
  if (drive == nullptr) {
    note_failure_reason(subject, "find the drive", "not a drive letter",
                        "drives are A: to Z:");
    return;
  }
  std::string setting = std::string("MORVAXEL_DRIVE_") + drive->letter;
  note_failure_reason(subject, "find the drive", setting + " not set",
                      drive_hint(*drive));
}

int note_loop_lock_failure(const Drive& drive, LoopLock lock,
                           const LoopBacking& behind, int error) {
  // Handled before `behind` is used, because no file was found at the end of the chain; the drive
  // itself is the subject.
  if (lock == LoopLock::kTooDeep) {
    note_failure_reason(drive_subject(drive), "lock",
                        "a chain of more than " +
                            std::to_string(kLoopChainDepth) +
                            " loop devices; the file at its end is not found");
    return kNotReady;
  }
  std::string subject = behind.path + " (behind " + drive_subject(drive) + ")";
  // Only a lock held elsewhere is a sharing violation; other failures carry the system's error and
  // leave the drive not ready. volume_for returns this code unchanged to its caller.
  if (lock == LoopLock::kInUse) {
    note_failure_reason(subject, "lock", kLockHeld);
    return kSharingViolation;
  }
  note_failure(subject, "lock", error);
  return kNotReady;
}

void note_mount_failure(const Drive& drive, const Failure& why, int code) {
  std::string hint = drive_hint(drive);
  // A medium another program holds needs no other setting.
  const bool held =
      why.operation != nullptr && std::string_view(why.operation) == "lock";
  note_backend_failure(drive_subject(drive), why, code,
                       held ? std::string() : hint);
}

// volume_for calls this when format_kib is 0. An unset format keeps the default of 1440, so
// format_setting is not empty here.
void note_series_format(const Drive& drive) {
  note_failure_reason(std::string("MORVAXEL_FORMAT_") + drive.letter + "=" +
                          drive.format_setting,
                      "format new diskette images", "not a diskette format",
                      "set it to " + volumes().format_names());
}

std::vector<std::string> diskette_candidates(const std::string& sys_block) {
  std::vector<std::string> found;
  DIR* dir = opendir(sys_block.c_str());
  // Without the folder the list is empty, and drive_hint then names no candidates.
  if (dir == nullptr) return found;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string base = sys_block + "/" + e->d_name;
    std::uint64_t removable = number_in_file(base + "/removable");
    // In sectors of 512 bytes, whatever the device uses.
    std::uint64_t sectors = number_in_file(base + "/size");
    // An attribute that could not be read counts as 0, so a device whose removable flag is
    // unreadable is passed over. A medium of 1440 KiB has 1440 * 1024 / 512 = 2880 sectors.
    if (removable == 1 && sectors >= volumes().fewest_format_sectors() &&
        sectors <= volumes().most_format_sectors()) {
      found.push_back(std::string("/dev/") + e->d_name);
    }
  }
  closedir(dir);
  // readdir promises no order, so sorting keeps the note the same from run to run. The order is by
  // text: /dev/sdaa comes before /dev/sdb.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace morvaxel::platform
