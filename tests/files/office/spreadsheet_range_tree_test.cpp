/*
 * Builds trees from rectangles that each carry a reference kind, then asks for the lowest kind
 * covering a cell. Small hand-made sets check edges, overlaps and both sides of the centre row,
 * and a larger random set is compared with a plain scan over the same entries. A query has no
 * failure value: an empty tree and an uncovered cell both give kNoKind.
 */
#include "files/office/spreadsheet/range_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

namespace sheet = files::office::spreadsheet;
using Kind = sheet::ReferenceKind;

// Queries return the kind as a plain number, in which a lower value takes precedence.
std::uint8_t k(Kind kind) { return static_cast<std::uint8_t>(kind); }

TEST(SpreadsheetRangeTree, Cases) {
  EXPECT_EQ(sheet::build_range_tree({}), nullptr);
  EXPECT_EQ(sheet::lowest_kind_at(nullptr, 1, 1), sheet::kNoKind);

  // A range is first row, first column, last row, last column, with both ends included: cells 1,1
  // and 3,3 are hits, while row 4 or column 4 is a miss.
  const auto single = sheet::build_range_tree({{{1, 1, 3, 3}, Kind::Validation}});
  struct Case {
    std::uint32_t row, column;
    std::uint8_t kind;
  } cases[] = {{2, 2, k(Kind::Validation)},
               {2, 4, sheet::kNoKind},
               {4, 2, sheet::kNoKind},
               {1, 1, k(Kind::Validation)},
               {3, 3, k(Kind::Validation)}};
  for (const auto& c : cases) EXPECT_EQ(sheet::lowest_kind_at(single.get(), c.row, c.column), c.kind);

  // Cell 5,2 lies in both ranges. Formula has to win in either order, so the answer rests on the
  // kind and not on which entry came first.
  for (const bool reversed : {false, true}) {
    std::vector<sheet::RangeEntry> entries{{{5, 2, 5, 2}, Kind::Hidden}, {{1, 1, 9, 9}, Kind::Formula}};
    if (reversed) std::reverse(entries.begin(), entries.end());
    const auto tree = sheet::build_range_tree(entries);
    EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 5, 2), k(Kind::Formula));
  }
}

TEST(SpreadsheetRangeTree, ReachesRangesThroughBothSidesAndSubtrees) {
  // Centre row is 10: one range wholly above, one below, one spanning it.
  const auto tree = sheet::build_range_tree({{{1, 1, 2, 1}, Kind::Chart},
                                             {{10, 1, 10, 1}, Kind::Other},
                                             {{20, 1, 30, 1}, Kind::TableHeader},
                                             {{5, 2, 15, 2}, Kind::DefinedName},
                                             {{12, 1, 12, 1}, Kind::Hidden}});
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->centre, 10u);
  EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 1, 1), k(Kind::Chart));
  EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 25, 1), k(Kind::TableHeader));
  // Rows 6 and 14 lie on either side of the centre, yet both belong to the range from 5 to 15 that
  // spans it. Row 16 is one past its end and finds nothing.
  EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 6, 2), k(Kind::DefinedName));
  EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 14, 2), k(Kind::DefinedName));
  EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 12, 1), k(Kind::Hidden));
  EXPECT_EQ(sheet::lowest_kind_at(tree.get(), 16, 2), sheet::kNoKind);
}

TEST(SpreadsheetRangeTree, AgreesWithAWalkOverEveryRange) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> coordinate(1, 60);
  std::uniform_int_distribution<int> kind(0, 12);
  std::vector<sheet::RangeEntry> entries;
  for (int i = 0; i < 300; ++i) {
    // The list form: it returns values, where the two-argument form would return references
    // to the temporaries.
    auto [r1, r2] = std::minmax({coordinate(random), coordinate(random)});
    // Dividing 1 to 60 by 4 and adding 1 gives columns 1 to 16, so ranges overlap often. The query
    // loops run to row 62 and column 18, two past the largest coordinate, to include cells that
    // nothing covers.
    auto [c1, c2] = std::minmax({coordinate(random) / 4 + 1, coordinate(random) / 4 + 1});
    entries.push_back({{r1, c1, r2, c2}, static_cast<Kind>(kind(random))});
  }
  const auto tree = sheet::build_range_tree(entries);
  for (std::uint32_t row = 1; row <= 62; ++row) {
    for (std::uint32_t column = 1; column <= 18; ++column) {
      // kNoKind is larger than the kinds drawn here, so it can start the minimum and remains when
      // no range covers the cell.
      std::uint8_t expected = sheet::kNoKind;
      for (const auto& e : entries) {
        if (e.range.first_row <= row && row <= e.range.last_row && e.range.first_column <= column &&
            column <= e.range.last_column) {
          expected = std::min(expected, k(e.kind));
        }
      }
      ASSERT_EQ(sheet::lowest_kind_at(tree.get(), row, column), expected) << row << "," << column;
    }
  }
}

}  // namespace
