// The volume label: in the root directory's label entry and in the boot
// sector's label field, written, read and put back as it was.
#include <cstring>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

constexpr std::uint64_t kBootLabel = 0x2B;

// A label holds what a short name may hold, and besides blanks (leading
// ones too) and the brackets and backslash that labels have always been
// allowed to carry.
bool is_label_char(unsigned char c) {
  return is_short_name_char(c) || c == ' ' || c == '[' || c == ']' || c == '\\';
}

// The root's label entry, or -1.
long label_entry(Directory& root) {
  for (std::size_t i = 0; i < entry_count(root); ++i) {
    const std::uint8_t* e = entry_at(root, i);
    if (e[0] == kEntryEnd) break;
    if (e[0] != kEntryFree && (e[kDirAttr] & 0x3F) != kAttrLongName &&
        (e[kDirAttr] & kAttrVolumeLabel)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// The label stands twice, in the root entry `index` (-1: none changes) and
// in the boot sector's field `boot` (where the boot sector has one).  Both
// go in one write that takes the bytes between them as they are on the
// medium, so that no stop leaves the two different; only where that write
// would be large are they two, the root's first, since it is the one read.
int write_label(Volume* v, const Directory& root, long index,
                const void* boot) {
  constexpr std::uint64_t kMostInOneWrite = 1 << 20;
  const bool boot_field = v->geo.extended_boot;
  if (index < 0) return boot_field ? write_at(v, kBootLabel, boot, 11) : kOk;
  const auto at = static_cast<std::size_t>(index);
  const std::uint64_t offset = entry_offset(v, root, at);
  const std::uint8_t* e = root.bytes.data() + at * kEntrySize;
  if (!boot_field) return write_at(v, offset, e, kEntrySize);
  const std::uint64_t end = offset + kEntrySize;
  if (end - kBootLabel > kMostInOneWrite) {
    const int rc = write_at(v, offset, e, kEntrySize);
    return rc != kOk ? rc : write_at(v, kBootLabel, boot, 11);
  }
  std::vector<std::uint8_t> span(static_cast<std::size_t>(end - kBootLabel));
  const int rc = read_at(v, kBootLabel, span.data(), span.size());
  if (rc != kOk) return rc;
  std::memcpy(span.data(), boot, 11);
  std::memcpy(span.data() + span.size() - kEntrySize, e, kEntrySize);
  return write_at(v, kBootLabel, span.data(), span.size());
}

// Puts the label entry `entry` (null: none) into the root, where the label
// entry stands or else into a free slot, and `boot` into the boot sector.
int place_label(Volume* v, const std::uint8_t* entry, const void* boot) {
  if (v->read_only) return kWriteProtect;
  Directory root;
  int rc = load_directory(v, 0, &root);
  if (rc != kOk) return rc;
  const long found = label_entry(root);
  long changed = -1;  // the root entry that changes, if one does
  if (entry == nullptr) {
    if (found >= 0) {
      changed = found;
      entry_at(root, static_cast<std::size_t>(found))[0] = kEntryFree;
    }
  } else {
    std::size_t index = 0;
    if (found >= 0) {
      index = static_cast<std::size_t>(found);
    } else {
      rc = free_slot(v, &root, &index);
    }
    if (rc == kOk) {
      changed = static_cast<long>(index);
      std::memcpy(entry_at(root, index), entry, kEntrySize);
    }
  }
  if (rc == kOk) rc = write_label(v, root, changed, boot);
  const int flushed = flush_fat(v);
  return rc != kOk ? rc : flushed;
}

int new_label(Volume* v, const char* label, std::size_t length) {
  if (v == nullptr || (label == nullptr && length != 0)) {
    return kInvalidParameter;
  }
  std::uint8_t text[11];
  std::memset(text, ' ', sizeof text);
  if (length > sizeof text) return kInvalidName;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(label[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (!is_label_char(c)) return kInvalidName;
    text[i] = c;
  }
  if (length == 0) return place_label(v, nullptr, "NO NAME    ");
  std::uint8_t e[kEntrySize] = {};
  std::memcpy(e, text, sizeof text);
  e[kDirAttr] = kAttrVolumeLabel;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  dos_now(&date, &time);
  put16(e + kDirWriteTime, time);
  put16(e + kDirWriteDate, date);
  return place_label(v, e, text);
}

int take_label(Volume* v, platform::SavedLabel* out) {
  if (v == nullptr || out == nullptr) return kInvalidParameter;
  *out = platform::SavedLabel{};
  Directory root;
  int rc = load_directory(v, 0, &root);
  if (rc != kOk) return rc;
  const long found = label_entry(root);
  if (found >= 0) {
    out->in_root = true;
    std::memcpy(out->entry, entry_at(root, static_cast<std::size_t>(found)),
                kEntrySize);
  }
  if (v->geo.extended_boot) {
    rc = read_at(v, kBootLabel, out->boot, sizeof out->boot);
    if (rc != kOk) return rc;
  }
  out->saved = true;
  return kOk;
}

}  // namespace

int set_label(Volume* v, const char* label, std::size_t length, Failure* why) {
  return hand_on(v, new_label(v, label, length), "set the volume label", why);
}

int save_label(Volume* v, platform::SavedLabel* out, Failure* why) {
  return hand_on(v, take_label(v, out), "read the volume label", why);
}

int put_back_label(Volume* v, const platform::SavedLabel& saved, Failure* why) {
  int rc = kInvalidParameter;
  if (v != nullptr && saved.saved) {
    rc = place_label(v, saved.in_root ? saved.entry : nullptr, saved.boot);
  }
  return hand_on(v, rc, "put the volume label back", why);
}

}  // namespace morvaxel::fat
