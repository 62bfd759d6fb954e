// Installing the build: `cmake --install` into a scratch prefix, and the
// Debian package that cpack makes from the same install rules, checked from
// the outside with dpkg-deb and, on CI machines, by installing it for real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using morvaxel::test_support::escaped;
using morvaxel::test_support::run_program;
using morvaxel::test_support::RunRequest;
using morvaxel::test_support::RunResult;
using morvaxel::test_support::ScratchDir;

// The build folder: the program is linked into its top.
std::string binary_dir() {
  return fs::path(MORVAXEL_BINARY).parent_path().string();
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A value from the build folder's CMakeCache.txt, such as the cmake and
// cpack that configured it; `fallback` when it is not there.
std::string cache_value(const std::string& key, const std::string& fallback) {
  std::stringstream cache(read_bytes(binary_dir() + "/CMakeCache.txt"));
  std::string line;
  while (std::getline(cache, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) return line.substr(eq + 1);
  }
  return fallback;
}

RunResult run_tool(const std::string& program,
                   const std::vector<std::string>& args,
                   const std::string& working_dir = "",
                   int timeout_seconds = 300) {
  RunRequest request;
  request.program = program;
  request.args = args;
  request.working_dir = working_dir;
  request.timeout_seconds = timeout_seconds;
  return run_program(request);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The version that the top-level CMakeLists.txt gives the project.
std::string project_version() {
  std::string top =
      read_bytes(std::string(MORVAXEL_SOURCE_DIR) + "/CMakeLists.txt");
  std::size_t at = top.find("project(morvaxel");
  if (at == std::string::npos) return "";
  std::size_t close = top.find(')', at);
  std::stringstream words(top.substr(at, close - at));
  std::string word;
  while (words >> word) {
    if (word == "VERSION" && words >> word) return word;
  }
  return "";
}

// Runs `program` (a path, or a name looked up on PATH) without arguments:
// it must show the usage text and end with status 255.
void expect_usage_stop(const std::string& program) {
  ScratchDir scratch;
  RunRequest request;
  request.program = program;
  request.working_dir = scratch.path;
  RunResult r = run_program(request);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.out.find("Syntax: MORVAXEL <source file(s)>"), std::string::npos)
      << escaped(r.out);
}

TEST(Install, PutsProgramAndManualPageUnderThePrefix) {
  ScratchDir scratch;
  const std::string prefix = scratch.path + "/prefix";
  RunResult r = run_tool(cache_value("CMAKE_COMMAND", "cmake"),
                         {"--install", binary_dir(), "--prefix", prefix});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  const std::string program = prefix + "/bin/morvaxel";
  EXPECT_TRUE(is_executable_file(program)) << program;

  // The page is installed compressed where gzip was found, else plain; in
  // both cases it must be the page of the source tree.
  const std::string page = prefix + "/share/man/man1/morvaxel.1";
  const std::string source_page =
      read_bytes(std::string(MORVAXEL_SOURCE_DIR) + "/docs/morvaxel.1");
  if (fs::exists(page + ".gz")) {
    RunResult unzip = run_tool("gzip", {"-dc", page + ".gz"});
    ASSERT_EQ(unzip.exit_status, 0) << unzip.err;
    EXPECT_EQ(unzip.out, source_page);
  } else {
    ASSERT_TRUE(fs::exists(page)) << "no manual page under " << prefix;
    EXPECT_EQ(read_bytes(page), source_page);
  }

  EXPECT_EQ(read_bytes(prefix + "/share/bash-completion/completions/morvaxel"),
            read_bytes(std::string(MORVAXEL_SOURCE_DIR) +
                       "/completion/morvaxel.bash"));
  EXPECT_EQ(read_bytes(prefix + "/share/doc/morvaxel/copyright"),
            read_bytes(std::string(MORVAXEL_SOURCE_DIR) + "/LICENSE"));

  if (is_executable_file(program)) expect_usage_stop(program);
}

// The symbol table of an ELF file, as readelf lists its sections.
bool has_symbol_table(const std::string& path) {
  RunResult r = run_tool("readelf", {"-S", "-W", path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out.find(".symtab") != std::string::npos;
}

TEST(Install, StripLeavesAWorkingProgramWithoutSymbols) {
  ScratchDir scratch;
  const std::string prefix = scratch.path + "/prefix";
  RunResult r =
      run_tool(cache_value("CMAKE_COMMAND", "cmake"),
               {"--install", binary_dir(), "--strip", "--prefix", prefix});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string program = prefix + "/bin/morvaxel";
  ASSERT_TRUE(is_executable_file(program)) << program;
  EXPECT_FALSE(has_symbol_table(program));
  expect_usage_stop(program);
}

// Makes the .deb from the build folder into `out_dir` and returns its path;
// empty (with a test failure) when cpack fails.
// cpack first brings the build folder up to date (its "preinstall" step), so
// two runs at once, from tests that ctest started side by side, would build
// the same files together: a lock in the build folder lets one at a time.
std::string make_deb(const std::string& out_dir) {
  const std::string lock_path = binary_dir() + "/packaging-test.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(lock, 0) << "cannot open " << lock_path;
  if (lock >= 0) ::flock(lock, LOCK_EX);
  RunResult r = run_tool(cache_value("CMAKE_CPACK_COMMAND", "cpack"),
                         {"-G", "DEB", "-B", out_dir}, binary_dir());
  if (lock >= 0) ::close(lock);  // closing releases the lock
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  if (r.exit_status != 0) return "";
  RunResult arch = run_tool("dpkg", {"--print-architecture"});
  EXPECT_EQ(arch.exit_status, 0) << arch.err;
  const std::string path = out_dir + "/morvaxel_" + project_version() + "_" +
                           trimmed(arch.out) + ".deb";
  EXPECT_TRUE(fs::exists(path)) << "cpack made no " << path << "\n" << r.out;
  return fs::exists(path) ? path : "";
}

// The control fields of a package, by name.
std::map<std::string, std::string> control_fields(const std::string& deb) {
  std::map<std::string, std::string> fields;
  RunResult r = run_tool("dpkg-deb", {"-f", deb});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::stringstream in(r.out);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == ' ') {
      fields[last] += "\n" + line;  // a continued field (the description)
      continue;
    }
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    last = line.substr(0, colon);
    fields[last] = line.substr(colon + 2);
  }
  return fields;
}

// Package names of a dependency field: "libc6 (>= 2.34), libstdc++6" gives
// libc6 and libstdc++6.
std::vector<std::string> package_names(const std::string& field) {
  std::vector<std::string> names;
  std::stringstream in(field);
  std::string entry;
  while (std::getline(in, entry, ',')) {
    std::size_t start = entry.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::size_t end = entry.find_first_of(" (", start);
    names.push_back(entry.substr(start, end - start));
  }
  return names;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list) {
    if (s == item) return true;
  }
  return false;
}

// Where ldd's report puts the library `soname`: from a line
// "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)", or from one that
// names the loader by its path, "/lib64/ld-linux-x86-64.so.2 (0x...)".
std::string ldd_path(const std::string& report, const std::string& soname) {
  std::stringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string first, arrow, path;
    words >> first >> arrow >> path;
    if (first == soname && arrow == "=>" && !path.empty() && path[0] == '/') {
      return path;
    }
    const std::string suffix = "/" + soname;
    if (first.size() > suffix.size() && first[0] == '/' &&
        first.compare(first.size() - suffix.size(), suffix.size(), suffix) ==
            0) {
      return first;
    }
  }
  return "";
}

// The packages that own the shared libraries `program` names as NEEDED,
// found through the paths ldd resolves them to and dpkg -S.
std::vector<std::string> library_packages(const std::string& program) {
  std::vector<std::string> packages;
  RunResult dynamic = run_tool("readelf", {"-d", program});
  EXPECT_EQ(dynamic.exit_status, 0) << dynamic.err;
  RunResult resolved = run_tool("ldd", {program});
  EXPECT_EQ(resolved.exit_status, 0) << resolved.err;
  std::stringstream in(dynamic.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    std::size_t open = line.find('[');
    std::size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string soname = line.substr(open + 1, close - open - 1);
    const std::string path = ldd_path(resolved.out, soname);
    if (path.empty()) {
      ADD_FAILURE() << "ldd does not resolve " << soname << ":\n"
                    << resolved.out;
      continue;
    }
    // With /lib merged into /usr/lib, dpkg may know the file under either.
    std::string other =
        path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path;
    RunResult owner = run_tool("dpkg", {"-S", path});
    if (owner.exit_status != 0) owner = run_tool("dpkg", {"-S", other});
    EXPECT_EQ(owner.exit_status, 0) << "no package owns " << path;
    // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6"
    std::string name = owner.out.substr(0, owner.out.find(':'));
    if (!name.empty()) packages.push_back(name);
  }
  return packages;
}

TEST(DebPackage, ControlFieldsAndContents) {
  const std::string version = project_version();
  ASSERT_FALSE(version.empty()) << "no project version in CMakeLists.txt";
  ScratchDir scratch;
  const std::string deb = make_deb(scratch.path);
  ASSERT_FALSE(deb.empty());

  std::map<std::string, std::string> fields = control_fields(deb);
  RunResult arch = run_tool("dpkg", {"--print-architecture"});
  const std::pair<const char*, std::string> expected[] = {
      {"Package", "morvaxel"},
      {"Version", version},
      {"Architecture", trimmed(arch.out)},
      {"Maintainer", "MORVAXEL team <morvaxel@localhost>"},
      {"Section", "utils"},
      {"Suggests", "dosfstools, mtools"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(fields[name], value) << "field " << name;
  }
  // A one-line summary, then a long text that does not merely repeat it.
  const std::string& description = fields["Description"];
  const std::size_t summary_end = description.find('\n');
  ASSERT_NE(summary_end, std::string::npos) << description;
  const std::string summary = description.substr(0, summary_end);
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(description.find(summary, summary_end), std::string::npos)
      << "the summary is repeated:\n"
      << description;

  // Every shared library that the packaged program loads directly must come
  // from a package that Depends names: with the C++ run-time linked in that
  // is libc6 alone, otherwise libstdc++6 and libgcc-s1 as well.
  const std::string root = scratch.make_dir("root");
  RunResult unpack = run_tool("dpkg-deb", {"-x", deb, root});
  ASSERT_EQ(unpack.exit_status, 0) << unpack.err;
  std::vector<std::string> depends = package_names(fields["Depends"]);
  std::vector<std::string> needed =
      library_packages(root + "/usr/bin/morvaxel");
  EXPECT_TRUE(contains(needed, "libc6"));
  for (const std::string& package : needed) {
    EXPECT_TRUE(contains(depends, package))
        << package << " is missing from Depends: " << fields["Depends"];
  }

  RunResult listing = run_tool("dpkg-deb", {"-c", deb});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  EXPECT_NE(listing.out.find(" ./usr/bin/morvaxel\n"), std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find(" ./usr/share/man/man1/morvaxel.1.gz\n"),
            std::string::npos)
      << listing.out;
  EXPECT_NE(
      listing.out.find(" ./usr/share/bash-completion/completions/morvaxel\n"),
      std::string::npos)
      << listing.out;
  // The copyright file holds the licence of the source tree.
  EXPECT_EQ(read_bytes(root + "/usr/share/doc/morvaxel/copyright"),
            read_bytes(std::string(MORVAXEL_SOURCE_DIR) + "/LICENSE"));
}

// Removes the package again however the test that installed it ends.
struct InstalledPackage {
  bool installed = false;
  ~InstalledPackage() {
    if (!installed) return;
    RunResult r = run_tool("dpkg", {"-r", "morvaxel"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists("/usr/bin/morvaxel"));
  }
};

// Installs the package on this machine, so it runs only where that is
// wanted: as root with MORVAXEL_DEB_INSTALL_TEST=1 (CI sets both).
TEST(DebPackage, InstallsRunsFromPathAndRemoves) {
  const char* wanted = std::getenv("MORVAXEL_DEB_INSTALL_TEST");
  if (wanted == nullptr || std::string(wanted) != "1") {
    GTEST_SKIP() << "installs into the system; set "
                    "MORVAXEL_DEB_INSTALL_TEST=1 to run it";
  }
  if (geteuid() != 0) GTEST_SKIP() << "dpkg -i needs root";
  RunResult status = run_tool("dpkg-query", {"-W", "-f=${Status}", "morvaxel"});
  if (status.out.find("installed") != std::string::npos &&
      status.out.find("not-installed") == std::string::npos) {
    GTEST_SKIP() << "a morvaxel package is installed already; left alone";
  }

  ScratchDir scratch;
  const std::string deb = make_deb(scratch.make_dir("deb"));
  ASSERT_FALSE(deb.empty());
  InstalledPackage package;
  RunResult install = run_tool("dpkg", {"-i", deb});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  package.installed = true;

  RunResult which = run_tool("sh", {"-c", "command -v morvaxel"});
  EXPECT_EQ(trimmed(which.out), "/usr/bin/morvaxel");
  expect_usage_stop("morvaxel");

  // A hard-disk split in the working folder: 120000 bytes give two pieces
  // of 50000 bytes and one of 20000.
  const std::string work = scratch.make_dir("work");
  std::string data;
  for (int i = 0; i < 120000; ++i) {
    data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  }
  write_bytes(work + "/data.bin", data);
  RunResult split = run_tool("morvaxel", {"data.bin", "/d:c:"}, work, 60);
  EXPECT_EQ(split.exit_status, 0) << escaped(split.out);
  const std::pair<const char*, std::size_t> pieces[] = {
      {"DATA.001", 50000}, {"DATA.002", 50000}, {"DATA.003", 20000}};
  std::string joined;
  for (const auto& [name, size] : pieces) {
    std::string piece = read_bytes(work + "/" + name);
    EXPECT_EQ(piece.size(), size) << name;
    joined += piece;
  }
  EXPECT_TRUE(joined == data) << "the pieces do not join to the source";
  EXPECT_FALSE(fs::exists(work + "/DATA.004"));

  RunResult man = run_tool("man", {"-w", "morvaxel"});
  EXPECT_EQ(man.exit_status, 0) << man.err;
  EXPECT_EQ(trimmed(man.out), "/usr/share/man/man1/morvaxel.1.gz");
}

}  // namespace
