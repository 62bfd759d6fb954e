/*
 * Writes and reads the end of a recovery piece: a geometry block, then a trailer that finds and
 * vouches for it. The encoder puts the fields in a fixed order and hashes the finished block. The
 * decoder works back from the end of the file: trailer, block length, block hash, and only then
 * the fields, which Reader takes in the encoder's order. Last, the fields are held against one
 * another and against the file's size. A field changed in order or width on one side must change
 * on the other, and in kRecoveryTailMax.
 */
#include "set/recovery_format.h"

#include <array>
#include <cstring>

namespace morvaxel {
namespace {

constexpr char kMagic[8] = {'M', 'V', 'X', 'R', 'C', 'V', '0', '1'};
// Version 1 ends with the piece records; version 2, written now, adds a
// label record for each piece after them.  Version 3
// (kEarlyGeometryVersion) is version 2 without the set's own fields.
constexpr int kVersion = 2;

// Lowest byte first, whatever the machine: 300 in two bytes is 2C 01. Bytes of the value above
// `bytes` are dropped, so the caller must keep it within the width.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

void put_digest(std::string& out, const Sha256Hex& hex) {
  unsigned char raw[32];
  digest_bytes(hex, raw);
  out.append(reinterpret_cast<const char*>(raw), 32);
}

void put_name(std::string& out, std::string_view name) {
  put(out, name.size(), 2);
  out.append(name);
}

// Reads the geometry block front to back; every read is bounded by the
// block's end.
struct Reader {
  const unsigned char* at;
  const unsigned char* end;
  // Once false it stays false and take gives 0, so a run of fields can be read and tested once at
  // its end.
  bool ok = true;

  std::uint64_t take(int bytes) {
    if (!ok || end - at < bytes) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      // Widened before the shift: a plain byte would be promoted to int, too narrow for the shifts
      // of an 8-byte field.
      value |= std::uint64_t{at[i]} << (8 * i);
    }
    at += bytes;
    return value;
  }
  void digest(Sha256Hex& out) {
    if (!ok || end - at < 32) {
      ok = false;
      return;
    }
    digest_hex(at, out);
    at += 32;
  }
  // A name of 1 to 255 bytes without a control byte or a separator.
  template <std::size_t W>
  void name(BoundedText<W>& out) {
    // The two length bytes are already passed here, so what is left up to `end` is the room for
    // the text alone.
    std::uint64_t length = take(2);
    if (!ok || length == 0 || length > 255 ||
        static_cast<std::uint64_t>(end - at) < length) {
      ok = false;
      return;
    }
    std::string_view text(reinterpret_cast<const char*>(at), length);
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
        ok = false;
        return;
      }
    }
    // Both pass the byte test above but mean folders, not files.
    if (text == "." || text == "..") {
      ok = false;
      return;
    }
    out.assign(text);
    at += length;
  }
  // A label of 0 to 11 bytes without a control byte.
  void label(BoundedText<kGeometryLabelWidth>& out) {
    std::uint64_t length = take(1);
    // The width counts a terminator, so 11 is the longest. Zero is let through, unlike in a name,
    // as it stands for no label.
    if (!ok || length > kGeometryLabelWidth - 1 ||
        static_cast<std::uint64_t>(end - at) < length) {
      ok = false;
      return;
    }
    std::string_view text(reinterpret_cast<const char*>(at), length);
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        ok = false;
        return;
      }
    }
    out.assign(text);
    at += length;
  }
};

// Has no bound of its own: the caller must know that 8 bytes are there.
std::uint64_t read_u64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{at[i]} << (8 * i);
  return value;
}

// A block written before its set was finished: a full group, with more
// pieces after it, and none of the set's own fields.
bool early_agrees(const RecoveryGeometry& g, const char*& reason) {
  const int width = group_width(g.n);
  Sha256Hex none{};
  digest_hex(std::array<unsigned char, 32>{}.data(), none);
  if (g.group_count != 0 || g.piece_count != 0 ||
      std::strcmp(g.list_digest.digits, none.digits) != 0) {
    reason = "set fields in a geometry written before the set's end";
  } else if (g.group < 0 || (g.group + 1) * width >= MAX_PIECES_PER_SET) {
    // More pieces follow an early group, so its last one must come before the set's highest
    // number. With n 2 the width is 253: group 2 ends at 759 and may stand, group 3 would end at
    // 1012.
    reason = "a group out of the set";
  } else if (g.first_piece != g.group * width + 1) {
    reason = "a group's first piece out of its place";
  } else if (g.k != width) {
    reason = "a group's count of pieces that the set does not make";
  } else {
    return true;
  }
  return false;
}

bool agree(const RecoveryGeometry& g, const char*& reason) {
  const int width = group_width(g.n);
  if (g.n < 1 || g.n > kMaxRecoveryPieces) {
    reason = "a count of recovery pieces out of 1 to 32";
  } else if (g.row < 0 || g.row >= g.n) {
    // Branches off before the tests of the set's counts, which would refuse the zeros that an
    // early block holds.
    reason = "a row out of its group";
  } else if (g.version == kEarlyGeometryVersion) {
    if (!early_agrees(g, reason)) return false;
    std::uint64_t longest = 0;
    for (int j = 0; j < g.k; ++j) {
      if (g.pieces[j].size > longest) longest = g.pieces[j].size;
    }
    if (longest == g.parity_length) return true;
    reason = "a parity length other than the group's longest piece";
  } else if (g.piece_count < 1 || g.piece_count > MAX_PIECES_PER_SET) {
    reason = "a count of pieces out of 1 to 999";
  } else if (g.group_count != group_count_of(g.piece_count, g.n)) {
    reason = "a count of groups that the pieces do not make";
  } else if (g.group < 0 || g.group >= g.group_count) {
    reason = "a group out of the set";
  } else if (g.first_piece != g.group * width + 1) {
    reason = "a group's first piece out of its place";
  } else if (g.k != (g.group + 1 < g.group_count
                         ? width
                         : g.piece_count - g.group * width)) {
    // Only the last group may be short: 300 pieces with n 2 make two groups, the first with k 253,
    // the second starting at piece 254 with k 47.
    reason = "a group's count of pieces that the set does not make";
  } else if (g.source_count < 1 || g.source_count > kMaxSources) {
    reason = "a count of sources out of 1 to 4";
  } else {
    // The match must be exact: with pieces of 700 and 900 bytes only a parity length of 900 will
    // do.
    std::uint64_t longest = 0;
    for (int j = 0; j < g.k; ++j) {
      if (g.pieces[j].size > longest) longest = g.pieces[j].size;
    }
    if (longest != g.parity_length) {
      reason = "a parity length other than the group's longest piece";
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

int group_count_of(int pieces, int n) {
  const int width = group_width(n);
  // Rounds up: with n 2, 253 pieces make (253 + 252) / 253 = 1 group and 254 make 2. An n of 255
  // or more gives 0 instead of a division by zero.
  return width <= 0 ? 0 : (pieces + width - 1) / width;
}

void digest_bytes(const Sha256Hex& hex, unsigned char out[32]) {
  auto nibble = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    // The terminator counts as 0 too, so a digest left empty is written as zero bytes, which is
    // what early_agrees expects of the list digest.
    return 0;
  };
  for (int i = 0; i < 32; ++i) {
    out[i] = static_cast<unsigned char>(nibble(hex.digits[2 * i]) << 4 |
                                        nibble(hex.digits[2 * i + 1]));
  }
}

void digest_hex(const unsigned char bytes[32], Sha256Hex& out) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out.digits[2 * i] = kDigits[bytes[i] >> 4];
    out.digits[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  // The callers here compare digests with strcmp, which needs this terminator and tells upper from
  // lower case.
  out.digits[64] = '\0';
}

std::string encode_recovery_tail(const RecoveryGeometry& g) {
  std::string block;
  const bool early = g.version == kEarlyGeometryVersion;
  // Any version but the early one goes out as 2, so a geometry read as version 1 is written again
  // with empty labels.
  put(block, early ? std::uint64_t{kEarlyGeometryVersion} : kVersion, 2);
  put(block, static_cast<std::uint64_t>(g.n), 1);
  put(block, static_cast<std::uint64_t>(g.row), 1);
  put(block, static_cast<std::uint64_t>(g.group), 2);
  put(block, static_cast<std::uint64_t>(g.group_count), 2);
  put(block, static_cast<std::uint64_t>(g.piece_count), 2);
  put(block, static_cast<std::uint64_t>(g.first_piece), 2);
  put(block, static_cast<std::uint64_t>(g.k), 2);
  put(block, static_cast<std::uint64_t>(group_width(g.n)), 2);
  put(block, g.parity_length, 8);
  put_digest(block, g.list_digest);
  put_digest(block, g.parity_digest);
  put(block, static_cast<std::uint64_t>(g.source_count), 1);
  put_name(block, g.base.view());
  for (int i = 0; i < g.source_count; ++i) {
    put(block, g.sources[i].size, 8);
    put_digest(block, g.sources[i].digest);
    put_name(block, g.sources[i].name.view());
  }
  for (int j = 0; j < g.k; ++j) {
    put(block, g.pieces[j].size, 8);
    put_digest(block, g.pieces[j].digest);
  }
  // Labels have a loop of their own after all the piece records, so that everything before them
  // keeps the layout of version 1.
  for (int j = 0; j < g.k; ++j) {
    const std::string_view label = g.pieces[j].label.view();
    put(block, label.size(), 1);
    block.append(label);
  }
  Sha256 hash;
  sha256_begin(hash);
  sha256_add(hash, block.data(), block.size());
  Sha256Hex digest;
  sha256_end(hash, digest);
  std::string tail = block;
  // Magic at 0, block length at 8, digest at 16: the decoder reads at these offsets, and 8 + 8 +
  // 32 makes kRecoveryTrailerBytes.
  tail.append(kMagic, sizeof kMagic);
  put(tail, block.size(), 8);
  put_digest(tail, digest);
  return tail;
}

bool decode_recovery_tail(const unsigned char* tail, std::size_t tail_size,
                          std::uint64_t file_size, RecoveryGeometry& g,
                          const char*& reason) {
  reason = "no recovery trailer at its end";
  // Comes before the pointer arithmetic, and with the test of the block's length it keeps the
  // subtraction from file_size at the end from wrapping.
  if (tail_size < kRecoveryTrailerBytes || file_size < tail_size) return false;
  const unsigned char* trailer = tail + tail_size - kRecoveryTrailerBytes;
  if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0) return false;
  const std::uint64_t block_size = read_u64(trailer + 8);
  // Written as a subtraction because block_size is any 64-bit value here, and adding the trailer's
  // size to it could wrap.
  if (block_size > tail_size - kRecoveryTrailerBytes) {
    reason = "a geometry longer than the piece's tail";
    return false;
  }
  const unsigned char* block = trailer - block_size;
  Sha256 hash;
  sha256_begin(hash);
  sha256_add(hash, block, block_size);
  Sha256Hex digest;
  Sha256Hex stored;
  sha256_end(hash, digest);
  digest_hex(trailer + 16, stored);
  if (std::strcmp(digest.digits, stored.digits) != 0) {
    reason = "its geometry does not match the trailer's SHA-256";
    return false;
  }

  Reader in{block, trailer};
  // Stands for every failure that Reader reports below; the other tests set a reason of their own.
  reason = "a geometry not in the form";
  g.version = static_cast<int>(in.take(2));
  const bool early = g.version == kEarlyGeometryVersion;
  if (g.version != 1 && g.version != kVersion && !early) {
    reason = "a geometry of another version";
    return false;
  }
  g.n = static_cast<int>(in.take(1));
  g.row = static_cast<int>(in.take(1));
  g.group = static_cast<int>(in.take(2));
  g.group_count = static_cast<int>(in.take(2));
  g.piece_count = static_cast<int>(in.take(2));
  g.first_piece = static_cast<int>(in.take(2));
  g.k = static_cast<int>(in.take(2));
  const int width = static_cast<int>(in.take(2));
  g.parity_length = in.take(8);
  in.digest(g.list_digest);
  in.digest(g.parity_digest);
  g.source_count = static_cast<int>(in.take(1));
  if (!in.ok) return false;
  // The counts that bound the reads below are checked before them.
  if (g.n < 1 || g.n > kMaxRecoveryPieces) {
    reason = "a count of recovery pieces out of 1 to 32";
    return false;
  }
  if (width != group_width(g.n)) {
    reason = "a group width other than 255-N";
    return false;
  }
  // A width is at most 254, the size of g.pieces, so this also keeps the piece loops inside the
  // array.
  if (g.k < 1 || g.k > width) {
    reason = "a group's count of pieces out of 1 to 255-N";
    return false;
  }
  if (early && g.source_count != 0) {
    reason = "set fields in a geometry written before the set's end";
    return false;
  }
  if (!early && (g.source_count < 1 || g.source_count > kMaxSources)) {
    reason = "a count of sources out of 1 to 4";
    return false;
  }
  // Read in an early block too, so even there the base may not be empty.
  in.name(g.base);
  for (int i = 0; i < g.source_count; ++i) {
    g.sources[i].size = in.take(8);
    in.digest(g.sources[i].digest);
    in.name(g.sources[i].name);
  }
  for (int j = 0; j < g.k; ++j) {
    g.pieces[j].size = in.take(8);
    in.digest(g.pieces[j].digest);
    // A version 1 block has no labels to read, and without this a reused `g` would keep those of
    // an earlier read.
    g.pieces[j].label.clear();
  }
  for (int j = 0; j < g.k && g.version >= 2; ++j) in.label(g.pieces[j].label);
  if (!in.ok) return false;
  if (in.at != in.end) {
    reason = "bytes after the geometry's last piece";
    return false;
  }
  if (!agree(g, reason)) return false;
  // The file must be parity, block and trailer with nothing between: 1000 bytes of parity and a
  // block of 500 need a file of 1548.
  if (file_size - kRecoveryTrailerBytes - block_size != g.parity_length) {
    reason = "a piece whose length is not its parity's and its tail's";
    return false;
  }
  return true;
}

bool looks_like_recovery_trailer(const unsigned char* trailer) {
  return std::memcmp(trailer, kMagic, sizeof kMagic) == 0;
}

}  // namespace morvaxel
