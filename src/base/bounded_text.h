// A NUL-terminated 8-bit text in a fixed-width field.
//
// The width N includes the terminator, so a BoundedText<80> holds at most 79
// characters.  Every operation that adds characters stops at the field's end
// and says whether everything fitted: no text can run past its field, by
// construction.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace morvaxel {

template <std::size_t N>
struct BoundedText {
  static_assert(N >= 1, "a text field needs room for its terminator");
  static constexpr std::size_t kCapacity = N - 1;

  char bytes[N] = {};
  std::size_t length = 0;

  const char* c_str() const { return bytes; }
  std::string_view view() const { return std::string_view(bytes, length); }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  char operator[](std::size_t index) const {
    return index < length ? bytes[index] : '\0';
  }

  void clear() { truncate(0); }

  // Ends the text after `new_length` characters (no effect when shorter).
  void truncate(std::size_t new_length) {
    if (new_length < length) {
      length = new_length;
      bytes[length] = '\0';
    }
  }

  // Appends as much of `text` as fits; false when anything was cut off.
  bool append(std::string_view text) {
    std::size_t room = kCapacity - length;
    std::size_t count = text.size() < room ? text.size() : room;
    std::memmove(bytes + length, text.data(), count);
    length += count;
    bytes[length] = '\0';
    return count == text.size();
  }

  bool append(char c) { return append(std::string_view(&c, 1)); }

  // Replaces the text; false when it was cut to fit.  `text` may be a view
  // of this very field.
  bool assign(std::string_view text) {
    std::size_t count = text.size() < kCapacity ? text.size() : kCapacity;
    std::memmove(bytes, text.data(), count);
    length = count;
    bytes[length] = '\0';
    return count == text.size();
  }

  // Position of the last occurrence of any of `set`, or npos.
  std::size_t find_last_of(std::string_view set) const {
    return view().find_last_of(set);
  }

  // Upper-cases the ASCII letters a to z; every other byte stays.
  void upper_case() {
    for (std::size_t i = 0; i < length; ++i) {
      if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] -= 'a' - 'A';
    }
  }
};

// Upper-cases the ASCII letters of a NUL-terminated byte string in place.
inline void upper_case_ascii(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text -= 'a' - 'A';
  }
}

}  // namespace morvaxel
