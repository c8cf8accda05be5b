/*
 * Runs three containers beside simpler references and compares the answers as it goes. The flat
 * map is checked against std::map under random edits on integer keys, then against fixed
 * expectations on pair keys; the cell position set is checked against std::set, and the inline
 * cell table against the list of offsets that filled it. The random engines have fixed seeds, so a
 * failing step comes back on the next run. Both sides must get the same edit before a comparison,
 * or later steps compare unrelated states.
 */
#include "files/office/spreadsheet/flat_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "files/office/spreadsheet/cells.hpp"

namespace {

namespace sheet = files::office::spreadsheet;

// The map against std::map under a long random mix of inserts, lookups,
// removals and values handed out, with keys drawn from a small range so that
// runs of occupied slots form and removals must close them up.
TEST(SpreadsheetFlatMap, AgreesWithAnOrderedMapUnderRandomEdits) {
  std::mt19937_64 rng(7);
  // With a range of 8, the 40,000 steps give about 5,000 to a key, so the same keys come and go
  // repeatedly; ~0 stands for the full 64 bits, where a repeated key is very unlikely.
  for (const std::uint64_t range : {8ull, 300ull, 5000ull, ~0ull}) {
    sheet::FlatMap<std::uint64_t, std::string> flat;
    std::map<std::uint64_t, std::string> model;
    for (int step = 0; step < 40'000; ++step) {
      const std::uint64_t key = range == ~0ull ? rng() : rng() % range;
      // Three of the five outcomes can add a key and two can remove one.
      switch (rng() % 5) {
        case 0:
        case 1: {
          const std::string value = std::to_string(step);
          // The step number as value lets an insert that wrongly overwrote an entry show up later,
          // when the value is taken or compared.
          const bool inserted = flat.try_emplace(key, value).second;
          EXPECT_EQ(inserted, model.try_emplace(key, value).second);
          break;
        }
        case 2: {
          const auto taken = flat.take(key);
          const auto found = model.find(key);
          // This must end the test on a mismatch, because found->second below is invalid when
          // found is the end iterator.
          ASSERT_EQ(taken.has_value(), found != model.end()) << key;
          if (taken) {
            EXPECT_EQ(*taken, found->second);
            model.erase(found);
          }
          break;
        }
        case 3: EXPECT_EQ(flat.erase(key), model.erase(key)); break;
        default: {
          // A missing key starts from an empty string: a new key ends up as "+", one inserted at
          // step 12 as "12+".
          flat[key] += "+";
          model[key] += "+";
        }
      }
      ASSERT_EQ(flat.size(), model.size());
    }
    // No iteration order is assumed; a failed emplace means the walk gave the same key twice.
    std::map<std::uint64_t, std::string> seen;
    for (const auto& [key, value] : flat) EXPECT_TRUE(seen.emplace(key, value).second) << key;
    EXPECT_EQ(seen, model) << range;
    for (const auto& [key, value] : model) {
      ASSERT_TRUE(flat.contains(key));
      EXPECT_EQ(flat.at(key), value);
    }
  }
}

TEST(SpreadsheetFlatMap, CellKeysEmptyMapsAndClearing) {
  sheet::FlatMap<std::pair<std::uint32_t, std::uint32_t>, int> cells;
  EXPECT_TRUE(cells.empty());
  EXPECT_EQ(cells.find({1, 1}), cells.end());
  EXPECT_EQ(cells.erase({1, 1}), 0u);
  EXPECT_FALSE(cells.take({1, 1}).has_value());
  EXPECT_THROW(cells.at({1, 1}), std::out_of_range);
  cells.reserve(100'000);
  for (std::uint32_t row = 1; row <= 1000; ++row) {
    for (std::uint32_t column = 1; column <= 100; ++column)
      cells.try_emplace({row, column}, int(row * column));
  }
  EXPECT_EQ(cells.size(), 100'000u);
  EXPECT_EQ(cells.count({1000, 100}), 1u);
  // Columns stop at 100, so this swapped pair was not inserted and must not be confused with
  // (1000, 100).
  EXPECT_EQ(cells.count({100, 1000}), 0u);
  EXPECT_EQ(cells.at({7, 3}), 21);
  // A second insert keeps the first value; insert_or_assign replaces it.
  EXPECT_FALSE(cells.try_emplace({7, 3}, 0).second);
  EXPECT_EQ(cells.at({7, 3}), 21);
  EXPECT_FALSE(cells.insert_or_assign({7, 3}, 5).second);
  EXPECT_EQ(cells.at({7, 3}), 5);
  cells.clear();
  EXPECT_TRUE(cells.empty());
  EXPECT_EQ(cells.begin(), cells.end());
  EXPECT_TRUE(cells.try_emplace({7, 3}, 1).second);
  EXPECT_EQ(cells.size(), 1u);
}

// Cells in order, then out of order (a repeated or earlier cell), against a set.
TEST(SpreadsheetFlatMap, CellPositionsAgreeWithASet) {
  using Position = sheet::CellPositions::Position;
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    sheet::CellPositions positions;
    std::set<Position> set;
    const int ordered = static_cast<int>(rng() % 400);
    Position at{1, 1};
    for (int i = 0; i < ordered; ++i) {
      // One draw in three goes to column 1 of the next row, the others one column right, so the
      // cells strictly ascend.
      at = rng() % 3 == 0 ? Position{at.first + 1, 1} : Position{at.first, at.second + 1};
      ASSERT_EQ(positions.insert(at), set.insert(at).second);
    }
    for (int i = 0; i < 300; ++i) {
      // Rows run from 1 to two past the last ordered row, so the draws hit stored cells as well as
      // gaps.
      const Position p{1 + rng() % (at.first + 2), 1 + rng() % 40};
      ASSERT_EQ(positions.insert(p), set.insert(p).second) << p.first << "," << p.second;
    }
  }
  sheet::CellPositions same;
  EXPECT_TRUE(same.insert({3, 3}));
  EXPECT_FALSE(same.insert({3, 3}));
  EXPECT_TRUE(same.insert({3, 4}));
  EXPECT_FALSE(same.insert({3, 3}));
}

// The text cells of a sheet found by offset whatever the order of the
// questions, added in order or not, the last cell added at an offset winning.
TEST(SpreadsheetFlatMap, InlineCellsAreFoundInAnyOrder) {
  for (const bool in_order : {true, false}) {
    SCOPED_TRACE(in_order);
    sheet::InlineCellTable table;
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t k = 0; k < 500; ++k) offsets.push_back(10 * k + 3);
    std::mt19937 random(7);
    if (!in_order) std::shuffle(offsets.begin(), offsets.end(), random);
    for (const auto offset : offsets) table.add({offset, offset % 20 == 3, false, false});
    if (!in_order) table.add({offsets.front(), false, true, false});  // replaces the first one
    std::vector<std::uint64_t> asked = offsets;
    std::sort(asked.begin(), asked.end());
    for (int round = 0; round < 2; ++round) {
      for (const auto offset : asked) {
        const sheet::InlineCell* cell = table.find(offset);
        ASSERT_NE(cell, nullptr) << offset;
        EXPECT_EQ(cell->offset, offset);
        const bool replaced = !in_order && offset == offsets.front();
        EXPECT_EQ(cell->kept, !replaced && offset % 20 == 3) << offset;
        EXPECT_EQ(cell->unit_column, replaced) << offset;
        // Offsets are ten apart (3, 13, 23), so offset + 1 falls in a gap; the miss must not
        // disturb the next lookup.
        EXPECT_EQ(table.find(offset + 1), nullptr);
      }
      std::shuffle(asked.begin(), asked.end(), random);
    }
    // The replaced offset counts once, so 501 additions still leave 500 cells.
    EXPECT_EQ(std::distance(table.begin(), table.end()), 500);
  }
}

}  // namespace
