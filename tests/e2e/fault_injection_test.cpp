// Fault injection: each representative run is repeated once for every
// platform operation it makes, with that one operation failing
// (MORVAXEL_FAULT_AT=N), until a run completes without reaching N.  After
// every run:
//   * the program ended by itself (no signal, no time-out, nothing on
//     standard error, where the sanitizers report) with status 255 and the
//     stop message that the failing operation calls for, or with status 0
//     where the program does not look at that result;
//   * what it showed before the stop is what the run without a fault showed
//     up to there;
//   * every source is unchanged;
//   * every piece but the last one made holds exactly the bytes of the same
//     piece of the run without a fault, and the last one a beginning of
//     them; joined, the pieces of each set begin the sources of that set;
//   * a run that completed holds all of each set's sources in its pieces (a
//     failed move back after a line-end cut loses the bytes it would have
//     given back, and nothing else);
//   * fsck.fat finds every diskette image consistent.
//
// Needs the program built with MORVAXEL_FAULT_INJECTION; skipped otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/expected_text.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace {

namespace ts = morvaxel::test_support;
namespace ex = morvaxel::test_support::expected;
namespace fs = std::filesystem;

// Not among the shared expected texts: the stop of a failed measure or
// erase of a diskette.
const std::string kErrClear = "\r\nCan't clear target media";

struct SourceSpec {
  std::string name;  // host file name, in the sources folder
  std::size_t size = 0;
  std::size_t line_length = 0;  // 0: random bytes; else text with line ends
  bool missing = false;         // named on the command line, not there
};

struct Scenario {
  std::string name;
  std::vector<SourceSpec> sources;
  std::vector<std::string> switches;
  bool floppy = false;  // onto the image series disks/disk###.img
  bool new_sets = false;
  std::string keys;          // standard input
  int prefilled_images = 0;  // floppy: disk001.img ... filled beforehand
  // The sources lie on a diskette image mapped to S:, so that no kernel
  // copy can take them and every byte goes through the buffer.
  bool sources_on_image = false;
};

// Bytes of every piece, by name ("BIG.001"), and the names in the order
// the pieces were made.
struct Pieces {
  std::map<std::string, std::string> bytes;
  std::vector<std::string> order;
};

struct Outcome {
  int exit_status = -1;
  std::string out;
  std::string err;
  bool hit = false;
  std::string kind;
  long operations = 0;
};

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string base_of(const std::string& file_name) {
  return upper(file_name.substr(0, file_name.find('.')));
}

bool is_piece_of(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 4 || name.compare(0, base.size(), base) ||
      name[base.size()] != '.') {
    return false;
  }
  return std::all_of(name.end() - 3, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The end of a long output, for failure messages.
std::string tail(const std::string& text) {
  return text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class FaultRuns {
 public:
  explicit FaultRuns(const Scenario& s) : s_(s) {}

  // Sources, the diskette image to pre-fill and the run without a fault.
  void prepare() {
    sources_dir_ = scratch_.make_dir("sources");
    std::uint64_t seed = 11;
    for (const SourceSpec& src : s_.sources) {
      std::string bytes =
          src.line_length == 0
              ? ts::random_bytes(src.size, seed)
              : ts::random_text(src.size, seed, src.line_length);
      ++seed;
      if (!src.missing) {
        ASSERT_TRUE(ts::write_file(sources_dir_ + "/" + src.name, bytes));
        source_bytes_[src.name] = bytes;
      }
    }
    // The sets: one for all sources, or one for each under /n.
    for (const SourceSpec& src : s_.sources) {
      if (src.missing) continue;
      if (s_.new_sets || sets_.empty()) {
        sets_.push_back({base_of(src.name), {}});
      }
      sets_.back().second += source_bytes_[src.name];
    }
    if (s_.floppy && s_.prefilled_images > 0) make_filled_image();
    if (s_.sources_on_image) make_source_image();
    run_ = scratch_.path + "/run";

    clean_ = run(0);
    ASSERT_EQ(clean_.exit_status, 0) << ts::escaped(clean_.out);
    ASSERT_FALSE(clean_.hit);
    clean_pieces_ = collect_pieces();
    ASSERT_FALSE(clean_pieces_.order.empty());
    check_complete(clean_, clean_pieces_, false);
  }

  // One run for every operation; returns the number of runs with a fault.
  int run_all() {
    std::vector<Outcome> outcomes;
    for (long n = 1;; ++n) {
      if (n > clean_.operations + 100) {
        ADD_FAILURE() << "runs do not end: " << n;
        break;
      }
      Outcome o = run(n);
      if (!o.hit) {
        // Past the last operation: the run without a fault again.
        EXPECT_EQ(o.exit_status, 0);
        EXPECT_TRUE(ts::same_bytes(clean_.out, o.out));
        break;
      }
      SCOPED_TRACE("fault at operation " + std::to_string(n) + " (" + o.kind +
                   ")");
      check_after_run(o);
      outcomes.push_back(o);
      if (::testing::Test::HasFailure()) break;  // one report is enough
    }
    check_stop_messages(outcomes);
    for (const Outcome& o : outcomes) {
      ++kinds_seen_[o.kind];
      if (o.exit_status == 0) ++completed_;
    }
    return static_cast<int>(outcomes.size());
  }

  long clean_operations() const { return clean_.operations; }
  int completed() const { return completed_; }

  // "kind count, ..." of the operations that were made to fail.
  std::string kinds_seen() const {
    std::string list;
    for (const auto& [kind, count] : kinds_seen_) {
      list += (list.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    }
    return list;
  }

 private:
  // How the command line names a source.
  std::string source_arg(const SourceSpec& src) const {
    return (s_.sources_on_image ? "S:\\" : "../sources/") + src.name;
  }

  std::vector<std::string> args() const {
    std::vector<std::string> a;
    for (const SourceSpec& src : s_.sources) a.push_back(source_arg(src));
    a.insert(a.end(), s_.switches.begin(), s_.switches.end());
    return a;
  }

  // A 1.44 MB image holding files, folders, long names, hidden and system
  // files: all of it must go when the diskette is erased.
  void make_filled_image() {
    image_ = scratch_.file("filled.img");
    std::string q = ts::shell_quote(image_);
    ASSERT_TRUE(
        ts::write_file(scratch_.file("a.bin"), ts::random_bytes(30000, 5)));
    ASSERT_TRUE(
        ts::write_file(scratch_.file("b.txt"), ts::random_text(9000, 6, 60)));
    ASSERT_TRUE(ts::make_image(image_, "OLDDISK"));
    std::string cmd = "mcopy -i " + q + " a.bin ::OLD.BIN && " + "mcopy -i " +
                      q + " b.txt '::A long file name.txt' && " + "mmd -i " +
                      q + " ::SUB ::SUB/DEEPER '::Long Folder' && " +
                      "mcopy -i " + q + " a.bin ::SUB/X.BIN && " + "mcopy -i " +
                      q + " b.txt ::SUB/DEEPER/Y.TXT && " + "mcopy -i " + q +
                      " b.txt '::Long Folder/inner.txt' && " + "mcopy -i " + q +
                      " b.txt ::HIDDEN.TXT && mattrib -i " + q +
                      " +h ::HIDDEN.TXT && " + "mcopy -i " + q +
                      " b.txt ::SYS.TXT && " + "mattrib -i " + q +
                      " +s ::SYS.TXT";
    ts::ShellResult r = ts::run_shell(cmd, scratch_.path);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The sources copied onto a fresh image, which then stands for S:.
  void make_source_image() {
    source_image_ = scratch_.file("sources.img");
    std::string q = ts::shell_quote(source_image_);
    ASSERT_TRUE(ts::make_image(source_image_));
    std::string cmd = "true";
    for (const auto& [name, bytes] : source_bytes_) {
      cmd += " && mcopy -i " + q + " " +
             ts::shell_quote(sources_dir_ + "/" + name) + " ::" + name;
    }
    ts::ShellResult r = ts::run_shell(cmd, scratch_.path);
    ASSERT_EQ(r.status, 0) << r.err;
    source_image_bytes_ = ts::read_file(source_image_).value_or("");
    ASSERT_FALSE(source_image_bytes_.empty());
  }

  // A run with the fault at operation `n` (0: none) in a fresh folder.
  Outcome run(long n) {
    std::error_code ec;
    fs::remove_all(run_, ec);
    fs::create_directories(run_ + "/disks");
    for (int i = 1; i <= s_.prefilled_images; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/disks/disk%03d.img", i);
      fs::copy_file(image_, run_ + name, ec);
    }
    std::string log = scratch_.file("fault.log");
    fs::remove(log, ec);
    ts::RunRequest request;
    request.args = args();
    request.working_dir = run_;
    request.stdin_kind =
        s_.keys.empty() ? ts::StdinKind::kDevNull : ts::StdinKind::kBytes;
    request.stdin_bytes = s_.keys;
    request.timeout_seconds = 60;
    request.env = {{"MORVAXEL_FAULT_LOG", log}};
    if (n > 0) request.env.push_back({"MORVAXEL_FAULT_AT", std::to_string(n)});
    if (s_.floppy)
      request.env.push_back({"MORVAXEL_DRIVE_A", "disks/disk###.img"});
    if (s_.sources_on_image)
      request.env.push_back({"MORVAXEL_DRIVE_S", source_image_});
    ts::RunResult r = ts::run_morvaxel(request);

    Outcome o;
    o.exit_status = r.exit_status;
    o.out = r.out;
    o.err = r.err;
    EXPECT_TRUE(r.started && !r.timed_out && r.term_signal == 0)
        << "signal " << r.term_signal << "\n"
        << r.err;
    if (n == 0) {
      EXPECT_EQ(r.err, "") << "standard error must stay empty";
    }
    std::optional<std::string> text = ts::read_file(log);
    EXPECT_TRUE(text.has_value()) << "no fault log";
    if (text) {
      std::istringstream in(*text);
      std::string word;
      int hit = 0;
      in >> word >> o.operations >> word >> hit >> word >> o.kind;
      o.hit = hit == 1;
    }
    return o;
  }

  Pieces collect_pieces() {
    Pieces p;
    auto take = [&](const std::string& name, std::string bytes) {
      for (const auto& set : sets_) {
        if (is_piece_of(name, set.first)) {
          p.bytes[name] = std::move(bytes);
          p.order.push_back(name);
          return;
        }
      }
    };
    if (!s_.floppy) {
      for (const std::string& name : ts::list_folder(run_)) {
        if (auto bytes = ts::read_file(run_ + "/" + name)) take(name, *bytes);
      }
      // Made set by set, in number order.
      std::stable_sort(p.order.begin(), p.order.end(),
                       [&](const std::string& a, const std::string& b) {
                         return set_index(a) < set_index(b);
                       });
      return p;
    }
    // One diskette after the other; each holds its own pieces.  A single
    // shell checks every image and copies its pieces out, since starting
    // processes from a sanitizer build is slow.
    ts::ShellResult r = ts::run_shell(
        "for image in disks/*.img; do\n"
        "  [ -e \"$image\" ] || continue\n"
        "  fsck.fat -n \"$image\" >fsck.txt 2>&1 ||"
        " { echo \"fsck $image\"; cat fsck.txt; }\n"
        "  out=pieces/$(basename \"$image\" .img); mkdir -p \"$out\"\n"
        "  for name in $(mdir -b -i \"$image\" ::/); do\n"
        "    case $name in */) ;; *.[0-9][0-9][0-9])"
        " mcopy -n -i \"$image\" \"$name\" \"$out/\" || echo \"mcopy $name\";;"
        " esac\n"
        "  done\n"
        "done",
        run_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "images not consistent or not readable";
    for (const std::string& image : ts::list_folder(run_ + "/pieces")) {
      std::string folder = run_ + "/pieces/" + image;
      for (const std::string& name : ts::list_folder(folder)) {
        if (auto bytes = ts::read_file(folder + "/" + name)) take(name, *bytes);
      }
    }
    return p;
  }

  std::size_t set_index(const std::string& piece) const {
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      if (is_piece_of(piece, sets_[i].first)) return i;
    }
    return sets_.size();
  }

  std::string joined(const Pieces& p, std::size_t set) const {
    std::string all;
    for (const std::string& name : p.order) {
      if (set_index(name) == set) all += p.bytes.at(name);
    }
    return all;
  }

  void check_sources() {
    for (const auto& [name, bytes] : source_bytes_) {
      std::optional<std::string> now = ts::read_file(sources_dir_ + "/" + name);
      EXPECT_TRUE(now && *now == bytes) << "source " << name << " changed";
    }
    if (s_.sources_on_image) {
      EXPECT_TRUE(ts::read_file(source_image_) == source_image_bytes_)
          << "the image of the sources changed";
    }
  }

  // A complete run holds each set's sources; with `gap_allowed` one stretch
  // of at most one chunk may be missing from a set.
  void check_complete(const Outcome& o, const Pieces& p, bool gap_allowed) {
    EXPECT_TRUE(ends_with(o.out, ex::kCompleted));
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      const std::string& want = sets_[i].second;
      std::string got = joined(p, i);
      if (got == want) continue;
      ASSERT_TRUE(gap_allowed)
          << "set " << sets_[i].first << " holds " << got.size() << " of "
          << want.size() << " bytes, not the sources";
      std::size_t lost = want.size() - got.size();
      ASSERT_TRUE(got.size() < want.size() && lost <= 32768)
          << "set " << sets_[i].first;
      std::size_t at =
          std::mismatch(got.begin(), got.end(), want.begin()).first -
          got.begin();
      EXPECT_EQ(got.compare(at, std::string::npos, want, at + lost,
                            std::string::npos),
                0)
          << "set " << sets_[i].first << ": more lost than one cut's bytes";
    }
  }

  void check_after_run(const Outcome& o) {
    check_sources();
    Pieces p = collect_pieces();
    EXPECT_TRUE(o.exit_status == 0 || o.exit_status == 255) << o.exit_status;
    if (o.exit_status == 0) {
      check_complete(o, p, o.kind == "seek");
      // Results the program ignores change nothing a user sees, apart from
      // the figures of a failed second measure and the pieces of a failed
      // move back.
      if (o.kind != "seek" && o.kind != "capacity") {
        EXPECT_TRUE(ts::same_bytes(clean_.out, o.out));
      }
      return;
    }
    for (std::size_t i = 0; i < p.order.size(); ++i) {
      const std::string& name = p.order[i];
      auto clean = clean_pieces_.bytes.find(name);
      ASSERT_NE(clean, clean_pieces_.bytes.end())
          << "unexpected piece " << name;
      const std::string& got = p.bytes[name];
      if (i + 1 < p.order.size()) {
        EXPECT_TRUE(got == clean->second)
            << "closed piece " << name << " holds " << got.size() << " bytes, "
            << clean->second.size() << " expected";
      } else {
        EXPECT_TRUE(starts_with(clean->second, got))
            << "last piece " << name << " is not a beginning of its bytes";
      }
    }
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      EXPECT_TRUE(starts_with(sets_[i].second, joined(p, i)))
          << "set " << sets_[i].first << " does not begin its sources";
    }
  }

  // What each failed operation must lead to: the stop message, or "" for a
  // result the program does not look at.  The kind of every operation is
  // known from the runs (they are the same up to the fault), which tells
  // apart operations of one kind that the program treats differently.
  void check_stop_messages(const std::vector<Outcome>& outcomes) {
    std::vector<std::string> kinds;
    for (const Outcome& o : outcomes) kinds.push_back(o.kind);
    auto kind_at = [&](std::size_t i) {
      return i < kinds.size() ? kinds[i] : std::string();
    };
    std::size_t named = s_.sources.size();
    std::size_t opens = 0;
    int sources_open = 0;
    bool piece_open = false;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const std::string& kind = kinds[i];
      std::string want;
      std::string asked_about;
      std::size_t asked_index = 0;
      if (kind == "open") {
        // Only the inventory opens sources: each named source once, kept
        // open for the split.  A source that will not open there is asked
        // about (no scenario has a spare "Y" for that question) unless it
        // is the only one.
        if (opens < named && !s_.sources[opens].missing) {  // else: fails
          want = named == 1 ? ex::kErrNoSources : ex::kErrUserAbort;
          if (named > 1) {
            asked_about = upper(source_arg(s_.sources[opens]));
            asked_index = opens;
          }
          ++sources_open;
        }
        ++opens;
      } else if (kind == "create") {
        want = ex::kErrWrite;
        piece_open = true;
      } else if (kind == "read") {
        want = ex::kErrRead;
      } else if (kind == "write") {
        // A write of nothing cannot come up short.
        want = outcomes[i].exit_status == 0 ? "" : ex::kErrWrite;
      } else if (kind == "seek") {
        want = "";
      } else if (kind == "close") {
        // A piece that is closed while a source is still open is followed
        // by the next piece (its creation, or on a diskette the prompt
        // before it); a source closed at its end is followed by the next
        // source's reads or by the close of the piece.
        // On a hard disk the searches after a set's last piece come
        // between its close and the next set's first piece.
        std::size_t next = i + 1;
        while (!s_.floppy && kind_at(next) == "search") ++next;
        bool next_piece =
            kind_at(next) == "create" || kind_at(next) == "keyboard";
        bool source = sources_open > 0 && (!piece_open || !next_piece);
        want = source ? "" : ex::kErrWrite;
        if (source) {
          --sources_open;
        } else {
          piece_open = false;
        }
      } else if (kind == "capacity") {
        // The first measure of a diskette follows its prompt.
        want = kind_at(i - 1) == "keyboard" ? kErrClear : "";
      } else if (kind == "search") {
        // On a hard disk a search is the look, once a set is whole, for
        // what an earlier set of its name left beside it, and on a
        // diskette the searches just before a piece is created are the
        // look for an earlier list of its name: a failure only cuts them
        // short.  Else, on a diskette, a subfolder whose last search fails
        // is still empty, so that its removal, which comes next, succeeds.
        std::size_t next = i + 1;
        while (kind_at(next) == "search") ++next;
        if (!s_.floppy || kind_at(next) == "create") {
          want = "";
        } else {
          want = kind_at(i + 1) == "remove-dir" ? "" : kErrClear;
        }
      } else if (kind == "delete" || kind == "remove-dir") {
        want = kErrClear;
      } else if (kind == "label") {
        want = ex::kErrWrite;
      } else if (kind == "keyboard") {
        want = ex::kErrUserAbort;
      } else {
        ADD_FAILURE() << "unknown kind " << kind;
        continue;
      }
      const Outcome& o = outcomes[i];
      // A stop the fault caused names it on standard error; a stop that
      // the user's answer to a question caused, and a run that goes on,
      // write nothing there, but a question that finds standard input at
      // its end (no keys) says so.
      std::string line =
          "morvaxel: MORVAXEL_FAULT_AT=" + std::to_string(i + 1) + ": " + kind +
          ": injected failure\n";
      const std::string input_ended =
          "morvaxel: standard input ended at a prompt; the run stops as after "
          "Esc\n";
      std::string err = line;
      if (want.empty()) err = "";
      if (!want.empty() && !asked_about.empty()) {
        // The questions come in source order, one key each: a missing
        // source and the one that would not open.
        err = "";
        std::size_t key = 0;
        for (std::size_t k = 0; k < named; ++k) {
          if (!s_.sources[k].missing && k != asked_index) continue;
          if (key == s_.keys.size()) {
            err = input_ended;
            break;
          }
          const char answer = s_.keys[key++];
          if (answer != 'y' && answer != 'Y') break;
        }
      }
      // A failed write or close of a piece adds which piece it leaves
      // incomplete and what that holds.
      const bool piece_stop =
          !want.empty() && (kind == "write" || kind == "close");
      if (piece_stop) {
        line.pop_back();
        EXPECT_TRUE(o.err.starts_with(line + "; ") &&
                    o.err.find(" holds ") != std::string::npos &&
                    o.err.ends_with(" bytes and is incomplete\n"))
            << "fault at " << i + 1 << " (" << kind << "): " << o.err;
      } else {
        EXPECT_EQ(o.err, err) << "fault at " << i + 1 << " (" << kind << ")";
      }
      if (want.empty()) {
        EXPECT_EQ(o.exit_status, 0)
            << "fault at " << i + 1 << " (" << kind << ") must be ignored:\n"
            << ts::escaped(tail(o.out));
      } else {
        EXPECT_EQ(o.exit_status, 255)
            << "fault at " << i + 1 << " (" << kind << ")";
        std::string stop = ex::stopped(want);
        if (!ends_with(o.out, stop)) {
          ADD_FAILURE() << "fault at " << i + 1 << " (" << kind
                        << ") ends with\n"
                        << ts::escaped(tail(o.out)) << "\ninstead of\n"
                        << ts::escaped(stop);
          continue;
        }
        // Up to the stop, the output is that of the run without a fault; a
        // source that the inventory could not open has been asked about.
        std::string before = o.out.substr(0, o.out.size() - stop.size());
        if (!asked_about.empty()) {
          std::size_t at = before.find(ex::source_missing(asked_about));
          EXPECT_NE(at, std::string::npos)
              << "fault at " << i + 1 << ": no question about " << asked_about;
          before = before.substr(0, at);
        }
        EXPECT_TRUE(starts_with(clean_.out, before))
            << "fault at " << i + 1 << " (" << kind
            << "): the output before the stop differs:\n"
            << ts::escaped(tail(before));
      }
    }
  }

  const Scenario& s_;
  ts::ScratchDir scratch_;
  std::string sources_dir_;
  std::string run_;
  std::string image_;
  std::string source_image_;
  std::string source_image_bytes_;
  std::map<std::string, std::string> source_bytes_;
  std::vector<std::pair<std::string, std::string>> sets_;  // base, bytes
  Outcome clean_;
  Pieces clean_pieces_;
  std::map<std::string, int> kinds_seen_;
  int completed_ = 0;  // runs whose fault the program rightly ignored
};

// The program reports its operations only when built with the hook.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjection, EveryOperationFailsOnce) {
  if (!ts::fault_hook_compiled())
    GTEST_SKIP() << "built without the fault hook";
  const Scenario& s = GetParam();
  if ((s.floppy || s.sources_on_image) &&
      (!ts::tool_available("mkfs.fat") || !ts::tool_available("fsck.fat") ||
       !ts::tool_available("mtype"))) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  FaultRuns runs(s);
  runs.prepare();
  if (HasFatalFailure()) return;
  int faults = runs.run_all();
  EXPECT_GE(faults, runs.clean_operations());
  std::printf(
      "[ %s ] %d runs with a fault over %ld operations (%d completed): %s\n",
      s.name.c_str(), faults, runs.clean_operations(), runs.completed(),
      runs.kinds_seen().c_str());
}

// Hard disk: two sources running on into each other over small pieces; a
// new set per source with cuts at line ends and a missing source passed
// over; diskettes: a series of three, the first two holding old files to
// erase, a reserve and labels from the piece names; and a series with a new
// set per source, cuts at line ends, the erase asked about and agreed, and
// a label set on the first diskette and removed from the others; and two
// sources on a diskette image, read through the buffer, into pieces of
// several reads each.
const Scenario kScenarios[] = {
    {.name = "HardDisk",
     .sources = {{"big.dat", 150000, 0}, {"notes.txt", 70000, 90}},
     .switches = {"/d:c:", "/s:40000"},
     .floppy = false,
     .new_sets = false,
     .keys = "",
     .prefilled_images = 0},
    {.name = "HardDiskSetsLineEnds",
     .sources = {{"notes.txt", 70000, 70},
                 {"gone.txt", 0, 0, true},
                 {"log.txt", 45000, 50}},
     .switches = {"/d:c:", "/n", "/b", "/s:30000"},
     .floppy = false,
     .new_sets = true,
     .keys = "y",
     .prefilled_images = 0},
    {.name = "DisketteSeries",
     .sources = {{"big.dat", 2000000, 0}, {"notes.txt", 950000, 80}},
     .switches = {"/c", "/x", "/r:1000", "/v:+"},
     .floppy = true,
     .new_sets = false,
     .keys = "xxxxxxxx",
     .prefilled_images = 2},
    {.name = "DisketteSetsLineEnds",
     .sources = {{"report.txt", 1500000, 100}, {"data.bin", 200000, 0}},
     .switches = {"/c", "/b", "/n", "/v:BACKUP"},
     .floppy = true,
     .new_sets = true,
     .keys = "xyxxxxxx",
     .prefilled_images = 1},
    {.name = "HardDiskFromImage",
     .sources = {{"BIG.DAT", 90000, 0}, {"NOTES.TXT", 50000, 60}},
     .switches = {"/d:c:", "/s:40000"},
     .floppy = false,
     .new_sets = false,
     .keys = "",
     .prefilled_images = 0,
     .sources_on_image = true},
};

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.name; });

}  // namespace
