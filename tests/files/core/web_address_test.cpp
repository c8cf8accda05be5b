/*
 * Checks what web_address_pattern() finds in running text. A helper turns the matches into the
 * substrings they cover, so the table can compare plain strings. The later tests look at byte
 * offsets, and at the pattern's address to show that concurrent callers get the same object.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/direction/web_address.hpp"

namespace {

using files::direction::web_address_pattern;

std::vector<std::string> matches(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : web_address_pattern().find_all(text)) out.emplace_back(m.str(text));
  return out;
}

TEST(FilesCoreWebAddressPattern, IsTheFixedPattern) {
  EXPECT_EQ(files::direction::kWebAddressPattern.size(), 89u);
  EXPECT_TRUE(web_address_pattern().valid());
}

TEST(FilesCoreWebAddressPattern, Table) {
  using V = std::vector<std::string>;
  const std::pair<std::string, V> cases[] = {
      {"See https://example.com/a.", V{"https://example.com/a."}},
      {"(\"https://example.com/x\")", V{"https://example.com/x\")"}},
      {"visit http://ex.com/مرحبا now", V{"http://ex.com/مرحبا"}},
      {"http://ex.com/a\u00A0next", V{"http://ex.com/a"}},
      {"http://ex.com/a\u3000next", V{"http://ex.com/a"}},
      {"http://ex.com/a\u200Bb c", V{"http://ex.com/a\u200Bb"}},
      {"http://ex.com/a\u180Eb c", V{"http://ex.com/a\u180Eb"}},  // not White_Space
      {"go to www.example.org today", V{"www.example.org"}},
      {"www. alone", V{}},
      {"ends with www.", V{}},
      {"WWW.EXAMPLE.ORG", V{}},
      {"HTTPS://EXAMPLE.ORG/X", V{"HTTPS://EXAMPLE.ORG/X"}},
      {"mailto:someone@example.com", V{"someone@example.com"}},
      {"http:/ex.com and ftp:ex.com", V{}},
      {"a@b.c", V{}},
      {"user@localhost", V{}},
      {"Write to a.b@example.co.jp.", V{"a.b@example.co.jp"}},
      {"info@müller.de", V{}},
      {"jürgen@example.de", V{"rgen@example.de"}},
      {"https://ex.com/?to=a@b.org x", V{"https://ex.com/?to=a@b.org"}},
      {"no addresses at all: a.b, c/d", V{}},
      {"two: http://a.io b@c.io", V{"http://a.io", "b@c.io"}},
      {"x@y.com1 z", V{"x@y.com"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(matches(text), expected) << text;
}

TEST(FilesCoreWebAddressPattern, OffsetsAreBytes) {
  const std::string text = "日本 https://例え.jp/ パス";
  const auto found = web_address_pattern().find_all(text);
  ASSERT_EQ(found.size(), 1u);
  // Each of the two characters takes three bytes in UTF-8 and the space one, so the match starts
  // at 7, not 3.
  EXPECT_EQ(found[0].start(), std::string("日本 ").size());
  EXPECT_EQ(found[0].str(text), "https://例え.jp/");
}

TEST(FilesCoreWebAddressPattern, SharedAcrossThreads) {
  std::vector<const files::regex::Pattern*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element of a vector that already has its full size, so no
    // lock is needed; the joins come before the elements are compared.
    threads.emplace_back([&seen, i] {
      seen[i] = &web_address_pattern();
      EXPECT_EQ(seen[i]->find_all("a http://x.y b").size(), 1u);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
