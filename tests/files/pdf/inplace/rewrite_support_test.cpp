// The page rewrite's small decisions: pages, large boxes, trimmed
// translations, size keys, indented followers and the placed/unplaced split.

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "files/pdf/inplace/rewrite_support.hpp"

namespace files::pdf::inplace {
namespace {

TEST(RewriteSupport, PagesInTheSet) {
  EXPECT_TRUE(page_not_in_set(0, {}));
  EXPECT_TRUE(page_not_in_set(1, {2}));
  EXPECT_FALSE(page_not_in_set(2, {2}));
}

TEST(RewriteSupport, LargeBoxesAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Page area 10,000: a fifth is 2,000.
  const std::vector<Box> boxes{{0, 40, 0, 50}, {0, 40, 0, 50.1}, {nan, 1, 0, 1}, {0, 1, 0, 1}};
  EXPECT_EQ(drop_large_boxes(boxes, 10000), (std::vector<Box>{{0, 40, 0, 50}, {0, 1, 0, 1}}));
}

TEST(RewriteSupport, TranslationsAreTrimmed) {
  const TranslationMap map{{"p1-0", " \u3000 Hello world\n"}, {"p1-1", "   "}};
  EXPECT_EQ(translation_for(map, "p1-0"), "Hello world");
  EXPECT_EQ(translation_for(map, "p1-1"), "");
  EXPECT_EQ(translation_for(map, "p9-9"), "");
}

TEST(RewriteSupport, SizeKeys) {
  struct Case {
    double size;
    const char* key;
  };
  for (const Case& c : {Case{10.25, "10.3"}, Case{10.75, "10.8"}, Case{-10.25, "-10.3"}, Case{12, "12.0"},
                        Case{10.125, "10.1"}, Case{10.3, "10.3"}, Case{9.8, "9.8"}, Case{0.25, "0.3"},
                        Case{10.5, "10.5"}}) {
    EXPECT_EQ(size_key(c.size), c.key) << c.size;
  }
}

TEST(RewriteSupport, IndentedFollower) {
  const Box a{72, 272, 100, 112};  // 200 wide, s = 10
  struct Case {
    Box b;
    bool follows;
  };
  for (const Case& c : {Case{{80, 272, 112, 124}, true}, Case{{79.9, 272, 112, 124}, false},
                        Case{{92, 272, 112, 124}, true}, Case{{92.1, 272, 112, 124}, false},
                        Case{{80, 272, 111.5, 124}, true}, Case{{80, 272, 111.4, 124}, false},
                        Case{{80, 272, 118, 130}, true}, Case{{80, 272, 118.1, 130}, false},
                        Case{{80, 302, 112, 124}, true}, Case{{80, 302.1, 112, 124}, false}}) {
    EXPECT_EQ(is_indented_follower(a, c.b, 10), c.follows) << c.b.x0 << " " << c.b.x1 << " " << c.b.y0;
  }
  // A box narrower than ten sizes has no followers.
  EXPECT_FALSE(is_indented_follower(Box{72, 171, 100, 112}, Box{80, 171, 112, 124}, 10));
}

TEST(RewriteSupport, PairsSplitByPlacement) {
  const std::vector<std::optional<int>> layouts{1, std::nullopt, 3, std::nullopt};
  const std::vector<std::pair<std::size_t, char>> pairs{{3, 'a'}, {0, 'b'}, {1, 'c'}, {2, 'd'}, {3, 'e'}};
  EXPECT_EQ(unplaced_pairs(pairs, layouts), (std::vector<std::pair<std::size_t, char>>{{3, 'a'}, {1, 'c'}, {3, 'e'}}));
  EXPECT_EQ(keep_placed_pairs(pairs, layouts), (std::vector<std::pair<std::size_t, char>>{{0, 'b'}, {2, 'd'}}));
}

}  // namespace
}  // namespace files::pdf::inplace
