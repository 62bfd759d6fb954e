/*
 * Checks a checksum list and fills a ChecksumList in one forward pass: head line, number of
 * pieces, source lines, piece hashes, source hashes, then the end of the text. The sections must
 * be read in this order because each is checked against what earlier ones gave: the base and the
 * count fix the piece names, and the source lines fix the names of the last hashes. The first
 * mismatch ends the pass with its line number and a reason, leaving the list partly filled.
 */
#include <cstring>

#include "base/paths.h"
#include "set/checksum_list_format.h"
#include "set/set_names.h"

namespace morvaxel {
namespace {

// A piece holds at most what a 32-bit piece size allows.
constexpr std::uint64_t kMaxPieceBytes = 0xFFFFFFFFull;

// Takes the next line of `text` from `*at` on, without its line end.
// False at the end of the text, and for a last line without a line end
// (`*cut` is then set): a list cut short is not taken.
bool next_line(std::string_view text, std::size_t* at, std::string_view* line,
               bool* cut) {
  *cut = false;
  if (*at >= text.size()) return false;
  std::size_t end = text.find('\n', *at);
  // Both ends of the text return false, so callers need `cut` to tell a clean end from an
  // unterminated last line.
  if (end == std::string_view::npos) {
    *cut = true;
    return false;
  }
  *line = text.substr(*at, end - *at);
  // Only one CR is dropped; a second one stays in the line and is refused with the name or number
  // it follows.
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  *at = end + 1;
  return true;
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number without sign or blanks, at most 19 digits so that it
// cannot overflow, and without leading zeros (but "0").
bool read_decimal(std::string_view text, std::uint64_t* value) {
  // Nineteen nines still fit in 64 bits, so the loop below needs no overflow check.
  if (!is_digits(text) || text.size() > 19) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : text) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  *value = v;
  return true;
}

// 64 hexadecimal digits (either case, as sha256sum takes them), two blanks
// (or a blank and the "*" of binary mode), then the name; the digits are
// kept in lower case.
bool read_hash_line(std::string_view line, char* hash, std::string_view* name) {
  // The 64 digits and two separators must be there before the fixed indexes below; a line of
  // exactly 66 bytes gives an empty name, which the callers' name comparison refuses.
  if (line.size() < 66) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    hash[i] = c;
  }
  hash[64] = '\0';
  if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return false;
  *name = line.substr(66);
  return true;
}

// Always returns false, so that a caller can record the error and leave in one statement. `reason`
// is kept as a pointer and must outlive the call, as the literals passed here do.
bool fail(ChecksumListError& error, int line, const char* reason) {
  error.line = line;
  error.reason = reason;
  return false;
}

}  // namespace

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() >= kListNameWidth) return false;
  if (name == "." || name == "..") return false;
  if (!is_control_free_utf8(name)) return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

bool read_checksum_list(std::string_view text, ChecksumList& list,
                        ChecksumListError& error) {
  list.piece_count = 0;
  list.source_count = 0;
  list.base.clear();
  if (text.size() > kMaxListBytes) {
    return fail(error, 1, "longer than any checksum list");
  }
  std::size_t at = 0;
  std::string_view line;
  bool cut = false;
  int number = 1;
  // Captures by reference, so it reports the line number and `cut` as they stand at the failure; a
  // cut last line takes precedence over `what`.
  auto missing = [&](const char* what) {
    return fail(error, number, cut ? "the last line has no line end" : what);
  };

  if (!next_line(text, &at, &line, &cut)) return missing("empty");
  // Searching from the end lets a base hold the separator itself: "A, morvaxel B, morvaxel 1.10"
  // gives the base "A, morvaxel B".
  std::size_t version_at = line.rfind(kListHeadVersion);
  if (line.substr(0, kListHeadLead.size()) != kListHeadLead ||
      version_at == std::string_view::npos ||
      version_at < kListHeadLead.size()) {
    return fail(error, number, "not the head line of a checksum list");
  }
  std::string_view base =
      line.substr(kListHeadLead.size(), version_at - kListHeadLead.size());
  std::string_view version = line.substr(version_at + kListHeadVersion.size());
  if (!is_plain_name(base) || base.size() > kPathWidth - 1) {
    return fail(error, number, "the set's name is not a plain file name");
  }
  if (version.empty() ||
      version.find_first_not_of("0123456789.") != std::string_view::npos) {
    return fail(error, number, "the program's version is not a number");
  }
  list.base.assign(base);

  ++number;
  if (!next_line(text, &at, &line, &cut)) return missing("no line of pieces");
  std::uint64_t pieces = 0;
  if (line.substr(0, kListPiecesLead.size()) != kListPiecesLead ||
      !read_decimal(line.substr(kListPiecesLead.size()), &pieces)) {
    return fail(error, number, "not the line with the number of pieces");
  }
  // Checked before the cast to int and before the count bounds the writes into `piece_hash`.
  if (pieces < 1 || pieces > MAX_PIECES_PER_SET) {
    return fail(error, number, "a set holds 1 to 999 pieces");
  }
  list.piece_count = static_cast<int>(pieces);

  // The source lines, then the first hash line.
  std::uint64_t total = 0;
  for (;;) {
    ++number;
    if (!next_line(text, &at, &line, &cut)) return missing("no hash lines");
    // The line that ends this loop is already consumed and stays in `line` for the piece loop.
    if (line.substr(0, kListSourceLead.size()) != kListSourceLead) break;
    std::string_view rest = line.substr(kListSourceLead.size());
    // Only the first blank separates, so a name may hold blanks: "500 my file.dat" gives 500 and
    // "my file.dat".
    std::size_t blank = rest.find(' ');
    std::uint64_t size = 0;
    if (blank == std::string_view::npos ||
        !read_decimal(rest.substr(0, blank), &size)) {
      return fail(error, number, "not a source line: size, a blank, a name");
    }
    std::string_view name = rest.substr(blank + 1);
    if (!is_plain_name(name)) {
      return fail(error, number, "the source's name is not a plain file name");
    }
    if (list.source_count == kMaxSources) {
      return fail(error, number, "a set holds at most 4 sources");
    }
    for (int i = 0; i < list.source_count; ++i) {
      if (same_ignoring_case(list.sources[i].name.view(), name)) {
        return fail(error, number, "a second source of the same name");
      }
    }
    // The sum cannot wrap: the earlier total passed the limit below, and one size has at most 19
    // digits. Three pieces, for example, allow 12884901885 bytes in all.
    total += size;
    if (size > kMaxPieceBytes * pieces || total > kMaxPieceBytes * pieces) {
      return fail(error, number, "more bytes than the pieces can hold");
    }
    ListedSource& source = list.sources[list.source_count++];
    source.name.assign(name);
    source.size = size;
  }
  if (list.source_count == 0) {
    return fail(error, number, "no source line before the hash lines");
  }

  // `line` holds the first piece line now.
  for (int piece = 1; piece <= list.piece_count; ++piece) {
    if (piece > 1) {
      ++number;
      if (!next_line(text, &at, &line, &cut))
        return missing("a piece is left out");
    }
    std::string_view name;
    if (!read_hash_line(line, list.piece_hash[piece - 1], &name)) {
      return fail(error, number,
                  "not a hash line: 64 hex digits, two blanks, "
                  "a name");
    }
    SetExtension extension;
    piece_extension(piece, extension);
    // The lengths are compared first so that both substr calls stay within the name. The match is
    // exact, case included: piece 2 of "BIG" must be "BIG.002".
    if (name.size() != base.size() + extension.size() ||
        name.substr(0, base.size()) != base ||
        name.substr(base.size()) != extension.view()) {
      return fail(error, number, "not the next piece of the set");
    }
  }
  for (int i = 0; i < list.source_count; ++i) {
    ++number;
    if (!next_line(text, &at, &line, &cut))
      return missing("a source is left out");
    std::string_view name;
    ListedSource& source = list.sources[i];
    if (!read_hash_line(line, source.hash, &name)) {
      return fail(error, number,
                  "not a hash line: 64 hex digits, two blanks, "
                  "a name");
    }
    // Hashes must follow the order of the source lines and repeat each name byte for byte, unlike
    // the duplicate check above, which ignores case.
    if (name != source.name.view()) {
      return fail(error, number, "not the next source of the set");
    }
  }
  ++number;
  // Success needs a false return with `cut` unset; even an empty extra line is refused.
  if (next_line(text, &at, &line, &cut) || cut) {
    return fail(error, number, "a line after the last source's hash");
  }
  return true;
}

}  // namespace morvaxel
