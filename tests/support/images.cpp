/*
 * Runs the command-line FAT tools on diskette images and turns their exit status and printed text
 * into test results, figures, names and bytes. Each command is put together as shell text with the
 * image path quoted, so the parsing depends on the tools' exact wording. Steps that must succeed
 * go through shell_ok, which fails the test itself; the others judge the result on their own. The
 * count of long-name entries uses no tool and works on the raw image bytes.
 */
#include "support/images.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "support/files.h"
#include "support/shell.h"

namespace morvaxel::test_support {

bool make_image(const std::string& image, const std::string& label,
                unsigned kib, const std::string& mkfs_options) {
  // The folder comes first because mkfs.fat creates the image file but not the folders above it.
  // The options go in unquoted, so that "-F 16" reaches the tool as two arguments.
  std::string cmd = "mkdir -p \"$(dirname " + shell_quote(image) +
                    ")\" && mkfs.fat -C " + mkfs_options + " ";
  if (!label.empty()) cmd += "-n " + shell_quote(label) + " ";
  return shell_ok(cmd + shell_quote(image) + " " + std::to_string(kib) +
                  " >/dev/null");
}

::testing::AssertionResult fsck_clean(const std::string& image,
                                      const std::string& label) {
  ShellResult r = run_shell("fsck.fat -n " + shell_quote(image));
  const std::string unchanged = "Leaving filesystem unchanged.\n";
  // Exit status 0 alone is not enough: the "unchanged" line also counts as a finding here.
  if (r.status == 0 && r.out.find(unchanged) == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  // The complaint is matched as one block with the label inside it, so the same complaint about
  // another label does not pass.
  const std::string complaint =
      "Volume label '" + label +
      "' stored in root directory is not valid.\n  Auto-removing label.\n\n" +
      unchanged;
  std::size_t at = r.out.find(complaint);
  if (!label.empty() && r.status == 1 && at != std::string::npos) {
    // The complaint is cut from a copy, so the failure message below can still show the full
    // output. A further finding would add lines and break the count of two.
    std::string rest = r.out;
    rest.erase(at, complaint.size());
    // What stays is what a clean check prints: the version and the totals.
    if (std::count(rest.begin(), rest.end(), '\n') == 2 &&
        rest.find(" files, ") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "fsck.fat -n " << image << " exit " << r.status << "\n"
         << r.out << r.err;
}

::testing::AssertionResult fsck_sound_after_kill(const std::string& image) {
  ShellResult r = run_shell("fsck.fat -n " + shell_quote(image));
  // Lines are matched by their beginnings, since the rest varies, as with the counts after
  // "Reclaimed ". A line outside this list makes the whole check fail.
  auto allowed = [](const std::string& line) {
    static const char* const kFindings[] = {
        "fsck.fat ",
        "FATs differ but appear to be intact.",
        "  Using first FAT.",
        "Reclaimed ",
        "Leaving filesystem unchanged.",
    };
    if (line.empty() || line.find(" files, ") != std::string::npos) {
      return true;
    }
    for (const char* f : kFindings) {
      if (line.starts_with(f)) return true;
    }
    return false;
  };
  // Status 1 is what fsck.fat gives for errors it could repair, so it is let through and the text
  // decides; other nonzero codes fail at once.
  bool sound = r.status == 0 || r.status == 1;
  // Both streams are judged, so that a complaint on standard error is not missed.
  const std::string said = r.out + r.err;
  for (std::size_t at = 0; sound && at < said.size();) {
    std::size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    sound = allowed(said.substr(at, end - at));
    at = end + 1;
  }
  if (sound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "fsck.fat -n " << image << " exit " << r.status << "\n"
         << r.out << r.err;
}

bool shell_ok(const std::string& command, const std::string& working_dir) {
  ShellResult r = run_shell(command, working_dir);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
  return r.status == 0;
}

std::string mtools_image(const std::string& image) {
  return " -i " + shell_quote(image) + " ";
}

std::optional<std::uint64_t> free_bytes(const std::string& image) {
  ShellResult r = run_shell("mdir" + mtools_image(image) + "::");
  if (r.status != 0) return std::nullopt;
  std::size_t at = r.out.find(" bytes free");
  if (at == std::string::npos) return std::nullopt;
  // Goes back to the start of the line holding the total. If that is the first line, rfind gives
  // npos, and adding 1 wraps it to 0, the start of the text.
  std::size_t start = r.out.rfind('\n', at);
  std::string digits;
  for (std::size_t i = start + 1; i < at; ++i) {
    // mdir groups the digits with spaces, so only the digits are kept: "1 457 664" becomes
    // 1457664.
    if (std::isdigit(static_cast<unsigned char>(r.out[i]))) digits += r.out[i];
  }
  if (digits.empty()) return std::nullopt;
  return std::stoull(digits);
}

bool fill_image(const std::string& image, std::uint64_t leave) {
  std::optional<std::uint64_t> free = free_bytes(image);
  EXPECT_TRUE(free.has_value());
  // Without this check the unsigned subtraction below would wrap to a huge size when less than
  // `leave` is free.
  if (!free || *free < leave) return false;
  std::string filler = image + ".filler";
  if (!write_file(filler, random_bytes(*free - leave, 77))) return false;
  bool ok = shell_ok("mcopy" + mtools_image(image) + shell_quote(filler) +
                     " ::FILLER.BIN && rm -f " + shell_quote(filler));
  // Measured again because files take whole clusters. With 1457664 bytes free in clusters of 512
  // and `leave` 1000, the filler of 1456664 bytes takes 2846 clusters and leaves 512, which fails
  // here.
  std::optional<std::uint64_t> after = free_bytes(image);
  EXPECT_EQ(after, leave) << "could not fill " << image;
  return ok && after == leave;
}

std::string label_of(const std::string& image) {
  ShellResult r = run_shell("mlabel -s" + mtools_image(image) + "::");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lead = " Volume label is ";
  std::size_t at = r.out.find(lead);
  if (at == std::string::npos) return "";
  std::string label = r.out.substr(at + lead.size());
  while (!label.empty() && (label.back() == ' ' || label.back() == '\n')) {
    label.pop_back();
  }
  return label;
}

std::vector<std::string> image_tree(const std::string& image) {
  ShellResult r = run_shell("mdir -a -b -/" + mtools_image(image) + "::");
  // An empty root makes mdir report that "::" holds nothing.
  bool empty = r.out.empty() && r.err.find("not found") != std::string::npos;
  EXPECT_TRUE(r.status == 0 || empty) << r.err;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    if (!line.empty()) names.push_back(line);
    start = end + 1;
  }
  // mdir lists entries in directory order, which depends on how the diskette was written; sorting
  // lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> image_file(const std::string& image,
                                      const std::string& name) {
  // The bytes pass through a file beside the image, removed after reading. Its name depends on the
  // image alone, so two reads of one image must not overlap; -n lets mcopy replace a leftover
  // without asking.
  std::string out = image + ".read";
  ShellResult r = run_shell("mcopy -n" + mtools_image(image) +
                            shell_quote("::" + name) + " " + shell_quote(out));
  if (r.status != 0) return std::nullopt;
  std::optional<std::string> bytes = read_file(out);
  run_shell("rm -f " + shell_quote(out));
  return bytes;
}

int live_long_name_entries(const std::string& image) {
  std::optional<std::string> bytes = read_file(image);
  if (!bytes || bytes->size() < 512) return -1;
  auto u8 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>((*bytes)[at]));
  };
  // FAT stores its numbers low byte first: the bytes 00 02 give 512.
  auto u16 = [&](std::size_t at) { return u8(at) | (u8(at + 1) << 8); };
  std::size_t sector = u16(11);
  // The root directory follows the reserved sectors and all FAT copies. With 1 reserved sector and
  // 2 copies of 9 sectors, it starts at (1 + 18) * 512 = 9728. This is the FAT12 and FAT16 layout;
  // FAT32 has 0 as its entry count, so the result is then 0.
  std::size_t root = (u16(14) + u8(16) * u16(22)) * sector;
  std::size_t entries = u16(17);
  int live = 0;
  // Every slot is looked at, those after an end mark too: a long-name part
  // left behind there is still a fault of whoever wrote it.
  for (std::size_t i = 0; i < entries; ++i) {
    std::size_t at = root + 32 * i;
    // The figures come from the image itself and may point past its end, so the loop stops at the
    // first slot that does not fit whole.
    if (at + 32 > bytes->size()) break;
    if (u8(at) != 0x00 && u8(at) != 0xE5 && u8(at + 11) == 0x0F) ++live;
  }
  return live;
}

LoopDevice::LoopDevice(const std::string& image) {
  // Without root the path stays empty and no failure is raised, so a caller has to look at `path`
  // before using the device.
  if (geteuid() != 0) return;
  ShellResult r = run_shell("losetup --find --show " + shell_quote(image));
  if (r.status == 0 && !r.out.empty()) {
    path = r.out.substr(0, r.out.find('\n'));
  }
}

LoopDevice::~LoopDevice() {
  // An empty path means nothing was attached, so there is nothing to detach.
  if (!path.empty()) run_shell("losetup -d " + shell_quote(path));
}

}  // namespace morvaxel::test_support
