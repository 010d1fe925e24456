// Finding a row's cell for every column by member name. Needs no R.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace veltadex {

// Whether two names are equal. Member names are mostly a few bytes: up to 16
// are compared as two overlapping words, without a library call.
inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char *x = a.data(), *y = b.data();
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(x, y, n) == 0;
    return ((word(x, std::uint64_t{}) ^ word(y, std::uint64_t{})) |
            (word(x + n - 8, std::uint64_t{}) ^ word(y + n - 8, std::uint64_t{}))) == 0;
  }
  if (n >= 4)
    return ((word(x, std::uint32_t{}) ^ word(y, std::uint32_t{})) |
            (word(x + n - 4, std::uint32_t{}) ^ word(y + n - 4, std::uint32_t{}))) == 0;
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// A cheap test that a member name is none of the columns' names: a set of
// 64 bits over the names' lengths and end bytes. Where few columns are read
// most members fail it, and pass by without the finder; a name that passes
// may still be no column's, and the finder decides.
class NameFilter {
 public:
  explicit NameFilter(std::span<const std::string> column_names) {
    for (const std::string& name : column_names) bits_ |= std::uint64_t{1} << bit(name);
  }
  bool may_be_column(std::string_view name) const { return (bits_ >> bit(name)) & 1; }

 private:
  static unsigned bit(std::string_view name) {
    const std::size_t n = name.size();
    if (n == 0) return 0;
    const auto first = static_cast<unsigned char>(name.front());
    const auto last = static_cast<unsigned char>(name.back());
    return static_cast<unsigned>(n * 7 + first * 3 + last) & 63;
  }
  std::uint64_t bits_ = 0;
};

// Maps a row's member names to the columns that read them. Rows nearly always
// repeat the previous row's members in the same order, so each member's name
// is first guessed from the name that followed the previous member's name
// last time and verified by one comparison. A row that lacks a member is met
// by a second guess, the name that follows the guessed one; only when both
// fail does the name cost a lookup in a hash table. The caller keeps one cell
// per slot and lets later members overwrite earlier ones, so the last of a
// duplicated name wins.
class CellFinder {
 public:
  // The names must outlive the finder.
  explicit CellFinder(std::span<const std::string> column_names);

  // Distinct column names: slots run from 0 to slots() - 1.
  std::size_t slots() const { return column_names_; }
  // The slot whose cell column `column` reads.
  std::size_t slot_of_column(std::size_t column) const {
    return static_cast<std::size_t>(slot_of_column_[column]);
  }

  void begin_row() { previous_ = -1; }
  // The slot of the row's next member, or -1 when no column reads it.
  int member(std::string_view name) {
    const std::size_t from = static_cast<std::size_t>(previous_ + 1);
    const int guess = next_[from];
    int id;
    if (guess >= 0 && same_name(names_[static_cast<std::size_t>(guess)], name)) {
      id = guess;
    } else if (const int after = guess >= 0 ? next_[static_cast<std::size_t>(guess) + 1] : -1;
               after >= 0 && same_name(names_[static_cast<std::size_t>(after)], name)) {
      // The guessed member is missing from this row: the usual order is kept
      // for the rows that have it.
      id = after;
    } else {
      id = name_index(name);
      if (id >= 0) next_[from] = id;
    }
    // A name not remembered (-1) makes the next guess the row start's.
    previous_ = id;
    return id >= 0 && static_cast<std::size_t>(id) < column_names_ ? id : -1;
  }

 private:
  // The name's id; -1 for a name that is not remembered.
  int name_index(std::string_view name);
  // The table entry that holds the name's id, or the empty one where it
  // would go.
  std::size_t probe(std::string_view name) const;
  void insert(std::string_view name, int id);

  // Distinct column names first, then member names met in rows that name no
  // column (they take part in the guessing but hold no cell). Names met in
  // rows are copied: a row's bytes go before the next rows are read.
  std::vector<std::string_view> names_;
  std::vector<std::unique_ptr<std::string>> kept_;
  std::size_t column_names_ = 0;
  std::vector<int> slot_of_column_;
  // Open addressing over the ids in names_, -1 for empty; at most half full.
  std::vector<int> table_;
  // The name met after the row start (slot 0) or after name n (slot n + 1).
  std::vector<int> next_ = {-1};
  int previous_ = -1;
};

// The cells of a row of the value model, by slot (nullptr for absent): the
// finder's answer for every member, later members overwriting earlier ones.
// `by_slot` holds finder.slots() entries.
void find_cells(CellFinder& finder, const json::Value& row, std::span<const json::Value*> by_slot);

// A row and a column name to the cell: the row's last member of that name.
const json::Value* lookup_cell(const json::Value& row, std::string_view name);

}  // namespace veltadex
