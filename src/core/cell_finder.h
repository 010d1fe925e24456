// Finding a row's cell for every column by member name. Needs no R.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"

namespace veltadex {

// Maps a row's member names to the columns that read them. Rows nearly always
// repeat the previous row's members in the same order, so each member's name
// is first guessed from the name that followed the previous member's name
// last time and verified by one comparison; only a failed guess costs a hash
// lookup. The caller keeps one cell per slot and lets later members overwrite
// earlier ones, so the last of a duplicated name wins.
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
    if (guess >= 0 && names_[static_cast<std::size_t>(guess)] == name) {
      id = guess;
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

  // Distinct column names first, then member names met in rows that name no
  // column (they take part in the guessing but hold no cell). Names met in
  // rows are copied: a row's bytes go before the next rows are read.
  std::vector<std::string_view> names_;
  std::vector<std::unique_ptr<std::string>> kept_;
  std::size_t column_names_ = 0;
  std::vector<int> slot_of_column_;
  std::unordered_map<std::string_view, int> index_;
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
