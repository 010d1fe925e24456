// Bump allocator for JSON trees: values, members and string bytes live in
// large blocks that are freed together when the arena goes away.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/huge_pages.h"
#include "base/opt_text.h"
#include "json/warm_pool.h"

namespace veltadex::json {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  // Uninitialised storage for `count` objects of trivially destructible T.
  template <class T>
  T* allocate(std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(allocate_bytes(count * sizeof(T), alignof(T)));
  }

  // A copy of `text` owned by the arena (not NUL-terminated). The empty text
  // still has an address, so a present empty string is never a null pointer.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return std::string_view("", 0);
    char* p = static_cast<char*>(allocate_bytes(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  // The same with its length in front, as column buffers keep texts. A text
  // whose length takes one byte and that fits the current block is copied
  // in place: the same bytes where keep_parts() would put them, without its
  // loop and library call, for the texts of nearly every cell.
  TextRef keep(std::string_view text) {
    const std::size_t n = text.size();
    if (n == 0) return TextRef::empty();
    if (n < 0x80 && !blocks_.empty() && used_ + n + 1 <= capacity_) {
      auto* counted = reinterpret_cast<unsigned char*>(blocks_.back().get()) + used_;
      used_ += n + 1;
      handed_ += n + 1;
      counted[0] = static_cast<unsigned char>(n);
      copy_short(counted + 1, text.data(), n);
      return TextRef::at(counted);
    }
    return keep_parts({text});
  }
  // The parts one after another as one kept text.
  TextRef keep_parts(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view p : parts) size += p.size();
    auto* counted =
        static_cast<unsigned char*>(allocate_bytes(TextRef::length_bytes(size) + size, 1));
    unsigned char* out = TextRef::write_length(counted, size);
    for (std::string_view p : parts) {
      if (!p.empty()) std::memcpy(out, p.data(), p.size());
      out += p.size();
    }
    return TextRef::at(counted);
  }

  void* allocate_bytes(std::size_t bytes, std::size_t align) {
    handed_ += bytes;
    if (bytes > kBlock / 4) {
      // Large pieces get a block of their own so the current block keeps
      // its free tail.
      largest_own_ = std::max(largest_own_, bytes);
      reserved_ += bytes;
      warm::Block own(new char[bytes]);
      char* p = own.get();
      blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
      return p;
    }
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || at + bytes > capacity_) {
      // Blocks grow with the arena: a column of a million texts takes a few
      // large blocks, backed by huge pages where the kernel offers them.
      // They come from the pool and go back to it: a later call's arenas
      // find them mapped.
      const std::size_t next = capacity_ == 0 ? kBlock : std::min(2 * capacity_, kMaxBlock);
      blocks_.push_back(warm::Block(warm::take_block(next), warm::GiveBack{next}));
      capacity_ = next;
      reserved_ += capacity_;
      at = 0;
    }
    used_ = at + bytes;
    return blocks_.back().get() + at;
  }

  // Forgets everything allocated so far, keeping the current block for
  // reuse: for scratch trees that live for one cell or one run of rows.
  void reset() {
    if (capacity_ != 0) {
      warm::Block keep = std::move(blocks_.back());
      blocks_.clear();
      blocks_.push_back(std::move(keep));
      reserved_ = capacity_;
    } else {
      blocks_.clear();
      reserved_ = 0;
    }
    used_ = 0;
    handed_ = 0;
    largest_own_ = 0;
  }

  // Gives the system back the pages of the current block that nothing
  // uses yet: an arena kept with a result then holds only what its texts
  // fill. Only large blocks have such pages (their first touch maps a huge
  // page); in smaller ones the untouched tail holds no memory. The arena
  // stays usable.
  void release_slack() {
    if (capacity_ >= kHugeBlock) release_pages(blocks_.back().get() + used_, capacity_ - used_);
  }

  // Bytes held in blocks, for memory accounting.
  std::size_t bytes_reserved() const { return reserved_; }
  // Bytes handed out, and the largest piece that got a block of its own:
  // what the texts kept here take, and a bound on the longest of them
  // (every piece of more than a quarter block gets its own).
  std::size_t bytes_handed() const { return handed_; }
  std::size_t largest_piece_bound() const { return std::max(largest_own_, kBlock / 4); }

 private:
  // Copies n < 128 bytes with a few fixed-size moves that overlap where n
  // is not their size, reading and writing only the n bytes.
  static void copy_short(unsigned char* to, const char* from, std::size_t n) {
    auto move = [&](std::size_t at, auto word) {
      std::memcpy(&word, from + at, sizeof word);
      std::memcpy(to + at, &word, sizeof word);
    };
    using Word16 = struct { std::uint64_t a, b; };
    if (n >= 16) {
      for (std::size_t at = 0; at + 16 < n; at += 16) move(at, Word16{});
      move(n - 16, Word16{});
    } else if (n >= 8) {
      move(0, std::uint64_t{});
      move(n - 8, std::uint64_t{});
    } else if (n >= 4) {
      move(0, std::uint32_t{});
      move(n - 4, std::uint32_t{});
    } else {
      to[0] = static_cast<unsigned char>(from[0]);
      to[n / 2] = static_cast<unsigned char>(from[n / 2]);
      to[n - 1] = static_cast<unsigned char>(from[n - 1]);
    }
  }

  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kMaxBlock = std::size_t{64} << 20;
  // The smallest block advise_huge_pages() acts on.
  static constexpr std::size_t kHugeBlock = std::size_t{4} << 20;
  std::vector<warm::Block> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::size_t reserved_ = 0;
  std::size_t handed_ = 0;
  std::size_t largest_own_ = 0;
};

}  // namespace veltadex::json
