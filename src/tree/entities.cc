/*
 * Maps an entity name to its value bytes through constant tables, with a single probe. The name's
 * hash picks a bucket, that bucket's seed remixes the hash into a slot, and the slot holds offsets
 * into the shared name and value bytes. Returned views point into static storage, so they stay
 * valid.
 */
#include "tree/entities.h"

#include <cstddef>
#include <cstring>

#include "runtime/padded.h"

namespace tree::entities {
namespace {

struct EntitySlot {
  uint16_t name;
  uint8_t nameLength;
  uint16_t value;
  uint8_t valueLength;
};

#include "tree/entities_table.inc"

/// The value bytes followed by the padding every text of a document has.
struct PaddedValues {
  char bytes[sizeof kEntityValues + runtime::kPadding];
};
constexpr PaddedValues padValues() {
  // Value-initialising zeroes the padding behind the copied bytes.
  PaddedValues v{};
  for (size_t i = 0; i < sizeof kEntityValues; ++i) v.bytes[i] = kEntityValues[i];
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
    // Without the cast, bytes from 0x80 up could sign-extend and alter the upper hash bits.
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return mix(h);
}

constexpr uint32_t slotOf(uint32_t hash, uint32_t seed) noexcept {
  // The mask reaches every slot only when kEntitySlots is a power of two.
  return mix(hash ^ (seed * 0x9E3779B9u)) & (kEntitySlots - 1);
}

}  // namespace

std::string_view lookup(std::string_view name) noexcept {
  if (name.empty() || name.size() > kEntityMaxName) return {};
  const uint32_t hash = nameHash(name);
  const EntitySlot& slot = kEntityTable[slotOf(hash, kEntitySeeds[hash & (kEntityBuckets - 1)])];
  // Unknown names land on some slot too, so length and bytes must both match.
  if (slot.nameLength != name.size() || std::memcmp(kEntityNames + slot.name, name.data(), name.size()) != 0) {
    return {};
  }
  return {kValues.bytes + slot.value, slot.valueLength};
}

const char* staticBytes() noexcept { return kValues.bytes; }
size_t staticSize() noexcept { return sizeof kEntityValues - 1; }

// Higher bits are dropped: 0xC1 reads offset 0x41.
std::string_view ascii(uint32_t value) noexcept { return {kValues.bytes + (value & 0x7F), 1}; }

size_t count() noexcept { return kEntityCount; }

}  // namespace tree::entities
