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

bool is_listable_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return false;
  }
  return true;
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
    append_line(text, std::string_view(list.piece_hash[n - 1], 64), name);
  }
  for (int i = 0; i < list.source_count; ++i) {
    append_line(text, std::string_view(list.sources[i].hash, 64),
                list.sources[i].name.view());
  }
  return text;
}

}  // namespace morvaxel
