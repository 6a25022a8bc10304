// Handles of the POSIX seam.
//
// POSIX hands out the lowest free descriptor number again at once, so a bare
// descriptor number would let a stale handle close whatever the host opened
// next. A handle is a table slot plus a generation that changes with every
// open: 31 bits in all, so it fits a 32-bit host's intptr_t and never reads as
// the invalid handle -1. Tables are constant-initialised and trivially
// destructible: the unload hook may call in during static destruction.
//
// Sessions on several threads share a table. Binding and freeing a slot (an
// open or a close) take the table's lock; finding a handle's entry, which
// every transfer does, takes none: the handle names its slot, and only the
// session that holds a handle uses that slot's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pq640::os::posix {

constexpr unsigned BitsFor(std::size_t slots) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < slots) ++bits;
  return bits;
}

// `Entry` has an integer `handle` of at least 32 bits (-1: none) and `int fd`
// (negative: slot free).
template <typename Entry, std::size_t N>
class HandleTable {
  static constexpr unsigned kSlotBits = BitsFor(N);
  static constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1u;
  static constexpr std::uint32_t kLastGeneration = (1u << (31 - kSlotBits)) - 1u;
  static_assert(kSlotBits <= 12, "leave the generation enough bits");

 public:
  // Binds a free slot to `fd` under a fresh handle; null when all are taken.
  Entry* Add(int fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t slot = 0; slot < N; ++slot) {
      Entry& entry = entries_[slot];
      if (entry.fd >= 0) continue;
      if (++generation_ > kLastGeneration) generation_ = 1;
      entry = Entry{};
      entry.fd = fd;
      entry.handle = static_cast<decltype(entry.handle)>((generation_ << kSlotBits) | slot);
      return &entry;
    }
    return nullptr;
  }

  // The live entry of `handle`, or null for a stale, forged or invalid one.
  Entry* Find(std::intptr_t handle) {
    if (handle < 0) return nullptr;
    const std::size_t slot = static_cast<std::uint32_t>(handle) & kSlotMask;
    if (slot >= N) return nullptr;
    Entry& entry = entries_[slot];
    return entry.fd >= 0 && static_cast<std::intptr_t>(entry.handle) == handle ? &entry : nullptr;
  }

  void Remove(Entry* entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    *entry = Entry{};
  }

  // Runs `release(entry)` on every live entry and frees it, under the lock.
  template <typename Release>
  void RemoveAll(Release release) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
      if (entry.fd < 0) continue;
      release(entry);
      entry = Entry{};
    }
  }

 private:
  Entry entries_[N] = {};
  std::uint32_t generation_ = 0;
  std::mutex mutex_;
};

}  // namespace pq640::os::posix
