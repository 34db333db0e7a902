#pragma once
// BundleMap<V>: one value per bundle file, keyed by its BundleId, in a single flat array
// (open addressing with linear probing, at most three quarters full). The verification
// record and the verified files hold one entry per bundle, thousands of them: a node per
// entry cost an allocation each, and a lookup a cache miss more.
//
//   BundleMap<uint64_t> checksums;
//   checksums.insert_or_assign(id, 42);
//   if (const uint64_t* c = checksums.find(id)) ...
//
// Thread safety: none of its own, like the standard containers.

#include <cstddef>
#include <utility>
#include <vector>

#include "assets/names.h"

namespace tn::assets {

template <class V>
class BundleMap {
 public:
  BundleMap() = default;
  BundleMap(const BundleMap&) = default;
  BundleMap& operator=(const BundleMap&) = default;
  // A map moved from is empty (its size goes with its slots).
  BundleMap(BundleMap&& other) noexcept
      : m_Slots(std::move(other.m_Slots)), m_Size(std::exchange(other.m_Size, 0)) {
    other.m_Slots.clear();
  }
  BundleMap& operator=(BundleMap&& other) noexcept {
    m_Slots = std::move(other.m_Slots);
    m_Size = std::exchange(other.m_Size, 0);
    other.m_Slots.clear();
    return *this;
  }
  ~BundleMap() = default;

  size_t size() const { return m_Size; }
  bool empty() const { return m_Size == 0; }
  void clear() {
    m_Slots.clear();
    m_Size = 0;
  }
  // Room for entries without a regrowth.
  void reserve(size_t entries) {
    if (!Fits(entries)) Regrow(CapacityFor(entries));
  }

  const V* find(const BundleId& id) const {
    if (m_Size == 0) return nullptr;
    const Slot& slot = m_Slots[SlotOf(id)];
    return slot.used ? &slot.value : nullptr;
  }
  V* find(const BundleId& id) {
    return const_cast<V*>(static_cast<const BundleMap&>(*this).find(id));
  }
  // Adds id with value unless id is there already; false when it was (left as it was).
  bool try_emplace(const BundleId& id, const V& value) { return Put(id, value, false); }
  void insert_or_assign(const BundleId& id, const V& value) { Put(id, value, true); }
  // False when id was not there.
  bool erase(const BundleId& id) {
    if (m_Size == 0) return false;
    size_t hole = SlotOf(id);
    if (!m_Slots[hole].used) return false;
    // Entries after the hole whose home is not between it and them move back into it, so
    // every entry stays reachable from its home without tombstones.
    const size_t mask = m_Slots.size() - 1;
    for (size_t next = (hole + 1) & mask; m_Slots[next].used; next = (next + 1) & mask) {
      const size_t home = Home(m_Slots[next].id);
      const bool stays =
          hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (stays) continue;
      m_Slots[hole] = std::move(m_Slots[next]);
      hole = next;
    }
    m_Slots[hole] = Slot();
    --m_Size;
    return true;
  }
  // f(id, value) for every entry, in no particular order.
  template <class F>
  void ForEach(F&& f) const {
    for (const Slot& slot : m_Slots) {
      if (slot.used) f(slot.id, slot.value);
    }
  }
  bool operator==(const BundleMap& other) const {
    if (m_Size != other.m_Size) return false;
    for (const Slot& slot : m_Slots) {
      if (!slot.used) continue;
      const V* theirs = other.find(slot.id);
      if (!theirs || !(*theirs == slot.value)) return false;
    }
    return true;
  }

 private:
  struct Slot {
    BundleId id;
    V value{};
    bool used = false;
  };
  static constexpr size_t kMinCapacity = 16;
  static size_t CapacityFor(size_t entries) {
    size_t capacity = kMinCapacity;
    while (capacity / 4 * 3 < entries) capacity *= 2;
    return capacity;
  }
  bool Fits(size_t entries) const { return m_Slots.size() / 4 * 3 >= entries; }
  size_t Home(const BundleId& id) const { return BundleId::Hash{}(id) & (m_Slots.size() - 1); }
  // id's slot, or the free slot where it would go. The array is never full.
  size_t SlotOf(const BundleId& id) const {
    const size_t mask = m_Slots.size() - 1;
    size_t i = Home(id);
    while (m_Slots[i].used && !(m_Slots[i].id == id)) i = (i + 1) & mask;
    return i;
  }
  bool Put(const BundleId& id, const V& value, bool replace) {
    if (!Fits(m_Size + 1)) Regrow(CapacityFor(m_Size + 1));
    Slot& slot = m_Slots[SlotOf(id)];
    if (slot.used) {
      if (replace) slot.value = value;
      return false;
    }
    slot = Slot{id, value, true};
    ++m_Size;
    return true;
  }
  void Regrow(size_t capacity) {
    std::vector<Slot> old = std::exchange(m_Slots, std::vector<Slot>(capacity));
    for (Slot& slot : old) {
      if (slot.used) m_Slots[SlotOf(slot.id)] = std::move(slot);
    }
  }

  std::vector<Slot> m_Slots;  // empty, or a power of two of slots
  size_t m_Size = 0;
};

}  // namespace tn::assets
