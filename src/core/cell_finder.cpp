#include "core/cell_finder.h"

#include <algorithm>
#include <cstring>

namespace veltadex {

namespace {
// Member names no column reads are remembered only up to this many, so rows
// with ever new names (ids as member names) cannot grow the finder without
// bound; past it such names always cost a hash lookup.
constexpr std::size_t kMaxExtraNames = 4096;

// A cheap hash of a name: its length and its first and last eight bytes.
// Names that share them only probe further.
std::uint64_t hash_name(std::string_view name) {
  const std::size_t n = name.size(), k = std::min<std::size_t>(n, 8);
  std::uint64_t h = n, head = 0, tail = 0;
  if (n != 0) {
    std::memcpy(&head, name.data(), k);
    std::memcpy(&tail, name.data() + n - k, k);
  }
  h = (h ^ head) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29) ^ tail) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}
}  // namespace

CellFinder::CellFinder(std::span<const std::string> column_names) {
  table_.assign(16, -1);
  names_.reserve(column_names.size());
  next_.reserve(column_names.size() + 1);
  slot_of_column_.reserve(column_names.size());
  for (const std::string& name : column_names) {
    const int found = table_[probe(name)];
    if (found >= 0) {
      slot_of_column_.push_back(found);
      continue;
    }
    const int id = static_cast<int>(names_.size());
    names_.push_back(name);
    next_.push_back(-1);
    insert(name, id);
    slot_of_column_.push_back(id);
  }
  column_names_ = names_.size();
}

std::size_t CellFinder::probe(std::string_view name) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash_name(name) & mask;; i = (i + 1) & mask) {
    const int id = table_[i];
    if (id < 0 || same_name(names_[static_cast<std::size_t>(id)], name)) return i;
  }
}

void CellFinder::insert(std::string_view name, int id) {
  if (2 * (names_.size() + 1) > table_.size()) {
    // Twice the room, every name placed again.
    table_.assign(table_.size() * 2, -1);
    for (std::size_t k = 0; k < names_.size(); ++k)
      if (static_cast<int>(k) != id) table_[probe(names_[k])] = static_cast<int>(k);
  }
  table_[probe(name)] = id;
}

int CellFinder::name_index(std::string_view name) {
  const int found = table_[probe(name)];
  if (found >= 0) return found;
  if (names_.size() - column_names_ >= kMaxExtraNames) return -1;
  kept_.push_back(std::make_unique<std::string>(name));
  const std::string_view copy = *kept_.back();
  const int id = static_cast<int>(names_.size());
  names_.push_back(copy);
  next_.push_back(-1);
  insert(copy, id);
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
