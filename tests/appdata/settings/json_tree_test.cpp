// The settings file's JSON reader: its nesting limit.

#include <gtest/gtest.h>

#include <string>

#include "appdata/json_tree.hpp"

namespace {

std::string nested(unsigned levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonTree, NestingStopsAt128Levels) {
  EXPECT_TRUE(appdata::json_tree::parse(nested(1)));
  EXPECT_TRUE(appdata::json_tree::parse(nested(128)));
  const auto deeper = appdata::json_tree::parse(nested(129));
  ASSERT_FALSE(deeper);
  EXPECT_NE(deeper.error().find("recursion limit exceeded"), std::string::npos) << deeper.error();
  // Objects count the same as arrays.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  objects += "[]";
  for (int i = 0; i < 127; ++i) objects += "}";
  EXPECT_TRUE(appdata::json_tree::parse(objects));
  EXPECT_FALSE(appdata::json_tree::parse("{\"k\":" + objects + "}"));
  // A smaller limit holds as given.
  EXPECT_TRUE(appdata::json_tree::parse(nested(3), 3));
  EXPECT_FALSE(appdata::json_tree::parse(nested(4), 3));
}

}  // namespace
