/*
 * Checks lookup and listing of embedded assets, which come from a built-in set and a small set of
 * the app's own icons. A load has three outcomes, and the tests tell them apart: an error, success
 * without an asset, and success with the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/assets.hpp"

namespace tolvane::assets {
namespace {

TEST(AppAssets, OwnIconsAreOutlineSvgs) {
  for (std::string_view path : {"icons/arrow-left-right.svg", "icons/circle-arrow-up.svg",
                                "icons/download.svg", "icons/file-input.svg"}) {
    auto loaded = AppAssets::load(path);
    // Both layers are tested before the double dereference below: the outer one for an error, the
    // inner one for a missing asset.
    ASSERT_TRUE(loaded && *loaded) << path;
    std::string_view svg = **loaded;
    EXPECT_TRUE(svg.starts_with("<svg")) << path;
    for (std::string_view part :
         {"viewBox=\"0 0 24 24\"", "fill=\"none\"", "stroke=\"currentColor\"", "stroke-width=\"2\"",
          "stroke-linecap=\"round\"", "stroke-linejoin=\"round\""}) {
      EXPECT_NE(svg.find(part), std::string_view::npos) << path << " " << part;
    }
  }
}

TEST(AppAssets, BackslashesOnlyForTheBuiltInSet) {
  auto built_in = AppAssets::load("icons\\check.svg");
  ASSERT_TRUE(built_in && *built_in);
  EXPECT_EQ(**built_in, **AppAssets::load("icons/check.svg"));
  // The app's own icons match by exact path only, so the backslash form fails and the error
  // repeats the path as it was given.
  auto own = AppAssets::load("icons\\download.svg");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "could not find asset at path \"icons\\download.svg\"");
}

TEST(AppAssets, EmptyPathIsNoAssetUnknownPathIsAnError) {
  auto empty = AppAssets::load("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  auto unknown = AppAssets::load("icons/nothing.svg");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "could not find asset at path \"icons/nothing.svg\"");
}

TEST(AppAssets, ListsBuiltInFirstThenOwn) {
  std::vector<std::string_view> files = AppAssets::list("icons/file");
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.back(), "icons/file-input.svg");
  // An empty prefix matches everything, so the total is the built-in paths plus the four own
  // icons. The count check below shows that no own icon is also in the built-in set, where it
  // would be listed twice.
  std::vector<std::string_view> all = AppAssets::list("");
  EXPECT_EQ(all.size(), AppAssets::built_in_paths().size() + 4);
  std::vector<std::string_view> built_in = AppAssets::built_in_paths();
  EXPECT_TRUE(std::is_sorted(built_in.begin(), built_in.end()));
  for (std::string_view own : {"icons/arrow-left-right.svg", "icons/circle-arrow-up.svg",
                               "icons/download.svg", "icons/file-input.svg"}) {
    EXPECT_EQ(std::count(built_in.begin(), built_in.end(), own), 0) << own;
  }
}

}  // namespace
}  // namespace tolvane::assets
