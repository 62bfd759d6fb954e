// The writer's side of the checksum list; the reader's is
// checksum_list_reader.cpp, the form checksum_list_format.h.
#include <string>
#include <string_view>

#include "base/digits.h"
#include "set/checksum_list_format.h"
#include "set/set_names.h"

namespace morvaxel {
namespace {

void append_number(std::string& text, std::uint64_t value) {
  // Twenty characters hold the largest 64-bit value, 18446744073709551615. No terminator is
  // needed, as the append takes the count that unsigned_digits returns.
  char digits[20];
  text.append(digits, unsigned_digits(value, digits));
}

void append_line(std::string& text, std::string_view hash,
                 std::string_view name) {
  text.append(hash);
  text.append("  ");
  text.append(name);
  text.append("\r\n");
}

}  // namespace

// Steps over one whole sequence at a time, so a continuation byte (0x80 to 0xBF) met where a lead
// byte must stand is refused. Empty text passes; is_listable_name refuses it by itself.
bool is_control_free_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) return false;
      ++at;
      continue;
    }
    // The length of the sequence, and the range its second byte must lie
    // in so that the form is the shortest and no surrogate.
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are no leads: they could only spell ASCII in two bytes.
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      // E0 9F BF would be U+07FF, which two bytes hold; ED A0 80 would be U+D800, the first
      // surrogate.
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      // F0 8F BF BF would be U+FFFF, which three bytes hold; F4 90 80 80 would be U+110000, past
      // the last code point.
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // `at` is below the size here, so the subtraction cannot wrap, and a sequence cut short by the
    // end fails before its bytes are read.
    if (text.size() - at < static_cast<std::size_t>(length)) return false;
    auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return false;
    for (int i = 2; i < length; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    if (byte == 0xC2 && second <= 0x9F) return false;  // C1
    at += static_cast<std::size_t>(length);
  }
  return true;
}

bool is_listable_name(std::string_view name) {
  if (name.empty() || !is_control_free_utf8(name)) return false;
  // A colon would read as a drive where the join takes the name.
  return name.find_first_of("\\:") == std::string_view::npos;
}

std::string checksum_list_text(const ChecksumList& list) {
  std::string text;
  text.append(kListHeadLead);
  text.append(list.base.view());
  text.append(kListHeadVersion);
  text.append(MORVAXEL_VERSION "\r\n");
  text.append(kListPiecesLead);
  append_number(text, static_cast<std::uint64_t>(list.piece_count));
  text.append("\r\n");
  for (int i = 0; i < list.source_count; ++i) {
    text.append(kListSourceLead);
    append_number(text, list.sources[i].size);
    text.append(" ");
    text.append(list.sources[i].name.view());
    text.append("\r\n");
  }
  for (int n = 1; n <= list.piece_count; ++n) {
    SetExtension extension;
    piece_extension(n, extension);
    std::string name(list.base.view());
    name.append(extension.view());
    // Piece n has its hash at n - 1. The length 64 is given, so no terminator is looked for.
    append_line(text, std::string_view(list.piece_hash[n - 1], 64), name);
  }
  for (int i = 0; i < list.source_count; ++i) {
    append_line(text, std::string_view(list.sources[i].hash, 64),
                list.sources[i].name.view());
  }
  return text;
}

}  // namespace morvaxel
