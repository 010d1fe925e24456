#include "rinterface/counted_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace veltadex::r {
namespace {

// Addresses as R's objects have them: aligned, often close together.
const void* key(std::size_t i) { return reinterpret_cast<const void*>(0x10000 + 16 * i); }

TEST(CountedTable, FindsWhatWasInsertedAndNothingElse) {
  CountedTable table;
  EXPECT_EQ(table.find(key(1)), nullptr);
  for (std::size_t i = 0; i < 1000; ++i) {
    table.reserve_one();
    table.insert(key(i), static_cast<std::ptrdiff_t>(i));
  }
  EXPECT_EQ(table.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    CountedTable::Entry* e = table.find(key(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->slot, static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(e->count, 1u);
  }
  EXPECT_EQ(table.find(key(1000)), nullptr);
}

// Erasing in any order keeps every other entry findable: a table against a
// std::map under random inserts and erases. Scattered addresses, so that
// runs of neighbours form (consecutive ones hash apart).
TEST(CountedTable, EraseKeepsEveryProbeSequenceWhole) {
  std::mt19937_64 random(7);
  std::vector<const void*> keys(600);
  for (const void*& k : keys)
    k = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(random()) & ~std::uintptr_t{15});
  CountedTable table;
  std::map<const void*, std::ptrdiff_t> model;
  for (int step = 0; step < 200000; ++step) {
    const void* k = keys[random() % keys.size()];
    CountedTable::Entry* e = table.find(k);
    ASSERT_EQ(e != nullptr, model.count(k) == 1);
    if (e) {
      EXPECT_EQ(e->slot, model[k]);
      table.erase(e);
      model.erase(k);
    } else {
      table.reserve_one();
      table.insert(k, step);
      model[k] = step;
    }
    ASSERT_EQ(table.size(), model.size());
  }
  for (const auto& [k, slot] : model) {
    CountedTable::Entry* e = table.find(k);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->slot, slot);
  }
}

}  // namespace
}  // namespace veltadex::r
