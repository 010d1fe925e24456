#include "core/cell_finder.h"

#include <algorithm>

namespace veltadex {

namespace {
// Member names no column reads are remembered only up to this many, so rows
// with ever new names (ids as member names) cannot grow the finder without
// bound; past it such names always cost a hash lookup.
constexpr std::size_t kMaxExtraNames = 4096;
}  // namespace

CellFinder::CellFinder(std::span<const std::string> column_names) {
  for (const std::string& name : column_names) {
    auto [it, added] = index_.emplace(name, static_cast<int>(names_.size()));
    if (added) {
      names_.push_back(name);
      next_.push_back(-1);
    }
    slot_of_column_.push_back(it->second);
  }
  column_names_ = names_.size();
}

int CellFinder::name_index(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  if (names_.size() - column_names_ >= kMaxExtraNames) return -1;
  kept_.push_back(std::make_unique<std::string>(name));
  const std::string_view copy = *kept_.back();
  const int id = static_cast<int>(names_.size());
  index_.emplace(copy, id);
  names_.push_back(copy);
  next_.push_back(-1);
  return id;
}

void find_cells(CellFinder& finder, const json::Value& row, std::span<const json::Value*> by_slot) {
  std::fill(by_slot.begin(), by_slot.end(), nullptr);
  finder.begin_row();
  if (!row.is_object()) return;
  for (const json::Member& member : row.object_members()) {
    const int slot = finder.member(member.name());
    if (slot >= 0) by_slot[static_cast<std::size_t>(slot)] = &member.value;
  }
}

const json::Value* lookup_cell(const json::Value& row, std::string_view name) {
  return row.find(name);
}

}  // namespace veltadex
