#include "html/entities.h"

#include <cstddef>
#include <cstring>

#include "runtime/padded.h"

namespace html::entities {
namespace {

struct EntitySlot {
  uint16_t name;
  uint8_t nameLength;
  uint16_t value;
  uint8_t valueLength;
};

#include "html/entities_table.inc"

/// The code points first (at the offsets codePointOffset() gives), then the
/// values, then the indentations.
constexpr size_t kValuesAt = kCodePointsSize;
constexpr size_t kIndentSpaces = kValuesAt + sizeof kEntityValues - 1;
constexpr size_t kMaxSpaces = 127, kMaxTabs = 63;
constexpr size_t kIndentTabs = kIndentSpaces + 1 + kMaxSpaces;
constexpr size_t kStaticSize = kIndentTabs + 1 + kMaxTabs;

/// The UTF-8 bytes of every code point below 0x10000 in order (surrogates
/// too, as plain three-byte sequences), so a numeric reference is a place in
/// the table rather than bytes to keep; the value bytes; an LF and spaces,
/// an LF and tabs, for indentation whose line ended in CR LF; then the
/// padding every text of a document has.
struct PaddedValues {
  char bytes[kStaticSize + runtime::kPadding];
};
constexpr PaddedValues padValues() {
  PaddedValues v{};
  for (uint32_t c = 0; c < 0x10000; ++c) {
    char* to = v.bytes + codePointOffset(c);
    if (c < 0x80) {
      to[0] = static_cast<char>(c);
    } else if (c < 0x800) {
      to[0] = static_cast<char>(0xC0 | (c >> 6));
      to[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      to[0] = static_cast<char>(0xE0 | (c >> 12));
      to[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      to[2] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  for (size_t i = 0; i + 1 < sizeof kEntityValues; ++i) v.bytes[kValuesAt + i] = kEntityValues[i];
  v.bytes[kIndentSpaces] = '\n';
  for (size_t i = 1; i <= kMaxSpaces; ++i) v.bytes[kIndentSpaces + i] = ' ';
  v.bytes[kIndentTabs] = '\n';
  for (size_t i = 1; i <= kMaxTabs; ++i) v.bytes[kIndentTabs + i] = '\t';
  return v;
}
constexpr PaddedValues kValues = padValues();

// Must match name_hash(), mix() and slot_of() in tools/gen_entities.py.
constexpr uint32_t mix(uint32_t h) noexcept {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

constexpr uint32_t nameHash(std::string_view name) noexcept {
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return mix(h);
}

constexpr uint32_t slotOf(uint32_t hash, uint32_t seed) noexcept {
  return mix(hash ^ (seed * 0x9E3779B9u)) & (kEntitySlots - 1);
}

}  // namespace

std::string_view lookup(std::string_view name) noexcept {
  if (name.empty() || name.size() > kEntityMaxName) return {};
  const uint32_t hash = nameHash(name);
  const EntitySlot& slot = kEntityTable[slotOf(hash, kEntitySeeds[hash & (kEntityBuckets - 1)])];
  if (slot.nameLength != name.size() || std::memcmp(kEntityNames + slot.name, name.data(), name.size()) != 0) {
    return {};
  }
  return {kValues.bytes + kValuesAt + slot.value, slot.valueLength};
}

const char* staticBytes() noexcept { return kValues.bytes; }
size_t staticSize() noexcept { return kStaticSize; }

std::string_view codePoint(uint32_t code) noexcept {
  if (code >= 0x10000) return {};
  return {kValues.bytes + codePointOffset(code), codePointLength(code)};
}

std::string_view lineAndIndent(char fill, size_t n) noexcept {
  if (fill == ' ' && n <= kMaxSpaces) return {kValues.bytes + kIndentSpaces, n + 1};
  if (fill == '\t' && n <= kMaxTabs) return {kValues.bytes + kIndentTabs, n + 1};
  return {};
}

size_t count() noexcept { return kEntityCount; }

}  // namespace html::entities
