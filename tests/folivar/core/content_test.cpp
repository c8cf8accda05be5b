#include <gtest/gtest.h>

#include "folivar/parser.hpp"

using namespace folivar;

namespace {

std::vector<parser::Operation> ops(std::string_view s) {
  auto c = parser::content(s);
  EXPECT_TRUE(c) << s;
  return c ? c->operations : std::vector<parser::Operation>{};
}

bool fails(std::string_view s) {
  auto c = parser::content(s);
  if (c) return false;
  return c.error().kind == error::Kind::Parse &&
         c.error().parse_kind == error::ParseKind::InvalidContentStream;
}

}  // namespace

TEST(FolivarContent, Operations) {
  EXPECT_TRUE(ops("").empty());
  EXPECT_TRUE(ops("  % only a comment\n").empty());
  auto cm = ops("1 0 0 1 72 720 cm");
  ASSERT_EQ(cm.size(), 1u);
  EXPECT_EQ(cm[0].operator_, "cm");
  EXPECT_EQ(cm[0].operands.size(), 6u);
  auto tf = ops("/F1 12 Tf");
  EXPECT_EQ(tf[0].operands, (std::vector<Object>{Object::name("F1"), Object::integer(12)}));
  auto tj = ops("[(A) -20 (B)] TJ");
  ASSERT_EQ(tj.size(), 1u);
  EXPECT_EQ(tj[0].operands[0].if_array()->size(), 3u);
  EXPECT_EQ(ops("0 g % comment\n1 g").size(), 2u);
  auto r = ops("12 0 R");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].operator_, "R");
  EXPECT_EQ(r[0].operands.size(), 2u);
  EXPECT_EQ(ops("q 1 0 0 RG T* ' \" Q").size(), 6u);
}

TEST(FolivarContent, Failures) {
  EXPECT_TRUE(fails("0 % comment\ng"));
  EXPECT_TRUE(fails("0 g %"));
  EXPECT_TRUE(fails("1 2"));
  EXPECT_TRUE(fails(") Tj"));
}

TEST(FolivarContent, InlineImages) {
  std::string img =
      std::string("BI /W 2 /H 2 /BPC 8 /CS /G ID ") + std::string("\x00\x01\x02\x03", 4) + " EI Q";
  auto o = ops(img);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].operator_, "BI");
  ASSERT_EQ(o[0].operands.size(), 1u);
  const Stream* s = o[0].operands[0].if_stream();
  EXPECT_EQ(s->content.size(), 4u);
  EXPECT_EQ(*s->dict.find("Length"), Object::integer(4));
  EXPECT_EQ(o[1].operator_, "Q");

  // Unknown size: skipped up to " EI ".
  for (std::string dict : {"/W 2 /H 2 /BPC 8 /CS /G /F /AHx", "/W 2 /H 2 /BPC 8 /CS [/ICCBased 5 0 R]",
                           "/W 2 /H 2 /BPC 8 /CS /Pattern", "/W -1 /H 2 /BPC 8 /CS /G"}) {
    SCOPED_TRACE(dict);
    auto skipped = ops("BI " + dict + " ID 0102> EI Q");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_TRUE(skipped[0].operands.empty());
  }
  EXPECT_TRUE(fails(std::string("BI /W 2 /H 2 /BPC 8 /CS /G ID ") + "abcdX EI"));
  EXPECT_TRUE(fails("BI /W 2 /H 2 /BPC 8 /CS /G ID ab"));
  EXPECT_TRUE(fails("BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 0102>EI"));

  Dictionary d;
  d.set("Width", Object::integer(3));
  EXPECT_EQ(*parser::image_dimension(d, "W", "Width"), 3u);
  EXPECT_EQ(parser::image_dimension(d, "H", "Height").error().message(),
            "missing required dictionary key \"Height\"");
}
