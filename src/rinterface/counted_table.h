// The object store's index: for each object it holds, the slot of R's list
// that keeps it and how many handles refer to it. Open addressing with
// linear probing over one array, so that a handle made and let go costs a
// few probes and no allocation while the table has room (a node-based map
// allocated and freed a node for each). Needs no R header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace veltadex::r {

class CountedTable {
 public:
  struct Entry {
    const void* key = nullptr;  // nullptr: an empty place
    std::ptrdiff_t slot = 0;
    std::size_t count = 0;
  };

  // The entry of `key`, or nullptr. Valid until the next insert or erase.
  Entry* find(const void* key) {
    if (entries_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      if (entries_[i].key == key) return &entries_[i];
      if (entries_[i].key == nullptr) return nullptr;
    }
  }

  // Room for one more entry: the only step that allocates, and the only one
  // that can fail (std::bad_alloc), leaving the table as it was.
  void reserve_one() {
    if ((size_ + 1) * 2 <= entries_.size()) return;
    std::vector<Entry> old(entries_.empty() ? 64 : entries_.size() * 2);
    old.swap(entries_);
    for (const Entry& e : old)
      if (e.key != nullptr) place(e);
  }

  // Adds `key`, which the table does not hold, with one count; reserve_one()
  // must have been called since the last insert.
  void insert(const void* key, std::ptrdiff_t slot) noexcept {
    place(Entry{key, slot, 1});
    ++size_;
  }

  // Removes an entry that find() gave. Later entries of its run move up, so
  // that no probe sequence has a hole.
  void erase(Entry* entry) noexcept {
    std::size_t hole = static_cast<std::size_t>(entry - entries_.data());
    entries_[hole] = Entry{};
    --size_;
    for (std::size_t i = next(hole); entries_[i].key != nullptr; i = next(i)) {
      const std::size_t want = home(entries_[i].key);
      // Move the entry into the hole unless its home lies cyclically in
      // (hole, i], where it would no longer be found.
      const bool stays = hole < i ? (hole < want && want <= i) : (hole < want || want <= i);
      if (stays) continue;
      entries_[hole] = entries_[i];
      entries_[i] = Entry{};
      hole = i;
    }
  }

  std::size_t size() const { return size_; }

 private:
  std::size_t home(const void* key) const {
    // Fibonacci hashing of the address without its alignment bits.
    const std::uint64_t h =
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) >> 4) *
        0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (entries_.size() - 1);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (entries_.size() - 1); }

  void place(const Entry& e) {
    std::size_t i = home(e.key);
    while (entries_[i].key != nullptr) i = next(i);
    entries_[i] = e;
  }

  std::vector<Entry> entries_;  // a power of two in size, at most half full
  std::size_t size_ = 0;
};

}  // namespace veltadex::r
