// Glyph matching: the text state replayed over hand-written content, each
// glyph's origin and text compared with the characters to erase, the edits
// that remove them, and every refusal with its fixed message.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "files/pdf/erase/tokenize.hpp"

namespace {

using files::pdf::erase::EraseChar;
using files::pdf::erase::FontDecoding;
using files::pdf::erase::PageChar;
using files::pdf::erase::TokenizedContent;

EraseChar character(std::string unit, double x, double y, std::uint32_t key, char32_t code_point, bool hyphen = false) {
  EraseChar c;
  c.unit_text = std::move(unit);
  c.x = x;
  c.y = y;
  c.key = key;
  c.code_point = static_cast<std::uint32_t>(code_point);
  c.hyphen = hyphen;
  return c;
}

// F1: one-byte codes, every printable ASCII code 500 units wide and reading
// as itself, "fi" at code 1. F2: two-byte codes 0x0041... reading as letters.
std::map<std::string, FontDecoding> fonts() {
  FontDecoding simple;
  for (std::uint32_t c = 32; c < 127; ++c) {
    simple.widths[c] = 500;
    simple.texts[c] = std::u32string(1, static_cast<char32_t>(c));
  }
  simple.widths[1] = 556;
  simple.texts[1] = U"fi";
  simple.widths[2] = 300;
  simple.widths[10] = 0;
  simple.texts[2] = U"-";
  FontDecoding wide;
  wide.code_length = 2;
  wide.default_width = 1000;
  for (std::uint32_t c = 'A'; c <= 'Z'; ++c) wide.texts[c] = std::u32string(1, static_cast<char32_t>(c));
  FontDecoding gaps;  // no width for code 66 and no default
  gaps.widths[65] = 500;
  gaps.texts[65] = U"A";
  gaps.texts[66] = U"B";
  return {{"F1", simple}, {"F2", wide}, {"F3", gaps}};
}

struct Matcher {
  std::vector<EraseChar> erase;
  std::vector<PageChar> page;  // PDFium's characters; the erase characters when empty
  std::vector<std::size_t> seams;
  std::set<std::string> safe = {"GS0"};
  bool blank = true;
  std::vector<std::string> probed;

  std::expected<TokenizedContent, files::pdf::erase::ContentError> operator()(std::string_view content) {
    const auto decodings = fonts();
    const std::vector<PageChar> chars = page.empty() ? std::vector<PageChar>(erase.begin(), erase.end()) : page;
    return files::pdf::erase::tokenize_content({content, decodings, erase, safe, chars, seams,
                                                [this](std::string_view font, std::string_view codes) {
                                                  probed.push_back(std::string(font) + ":" + std::string(codes));
                                                  return blank;
                                                }});
  }
};

std::vector<std::optional<std::size_t>> matches(const TokenizedContent& t, std::size_t edit = 0) {
  std::vector<std::optional<std::size_t>> out;
  for (const auto& p : t.edits.at(edit).pieces) out.push_back(p.matched);
  return out;
}

TEST(Tokenize, ContentWithoutTextHasNoEdits) {
  Matcher run;
  run.erase = {character("u", 100, 700, 0, 'A')};
  auto t = run("q 1 0 0 1 5 5 cm 0 0 10 10 re f Q");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_TRUE(t->edits.empty());
  EXPECT_EQ(t->match_counts, std::vector<std::size_t>{0});
  EXPECT_TRUE(t->boundary_units.empty());
}

TEST(Tokenize, GlyphOriginsThroughTheTextState) {
  Matcher run;
  // A at (100, 700) under a cm that doubles and moves; B after A's advance
  // of 500/1000 × 12 × 2 (the cm) plus the character spacing.
  run.erase = {character("u", 100, 700, 0, 'A'), character("u", 113, 700, 1, 'B')};
  auto t = run("2 0 0 2 10 20 cm BT /F1 12 Tf 0.5 Tc 45 340 Td (AB) Tj ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  ASSERT_EQ(t->edits.size(), 1u);
  EXPECT_EQ(t->match_counts, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(matches(*t), (std::vector<std::optional<std::size_t>>{0, 1}));
  const auto& edit = t->edits[0];
  EXPECT_EQ(edit.prefix, "");
  EXPECT_EQ(std::string_view("2 0 0 2 10 20 cm BT /F1 12 Tf 0.5 Tc 45 340 Td (AB) Tj ET").substr(edit.start, edit.end - edit.start),
            "(AB) Tj");
  // The number that stands in for A: −(6 + 0.5) × 1000 / 12.
  EXPECT_DOUBLE_EQ(edit.pieces[0].adjustment, -6.5 * 1000 / 12);
  EXPECT_EQ(edit.pieces[1].element, folivar::Object::string("B", folivar::StringFormat::Hexadecimal));
}

TEST(Tokenize, CandidatesLieStrictlyWithinTheTolerance) {
  for (const auto& [dx, matched] : std::vector<std::pair<double, bool>>{{0.149, true}, {0.15, false}, {-0.151, false}}) {
    Matcher run;
    run.erase = {character("u", 100 + dx, 700, 0, 'A')};
    run.page = {character("", 100 + dx, 700, 0, 'A')};
    auto t = run("BT /F1 10 Tf 100 700 Td (A) Tj ET");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->match_counts[0], matched ? 1u : 0u) << dx;
    EXPECT_EQ(t->edits.size(), matched ? 1u : 0u) << dx;
  }
}

TEST(Tokenize, CandidatesAboveAndBelowLieWithinTheToleranceWhereverTheLineStands) {
  // Glyphs on and beside multiples of 0.6 points, and below zero: a character
  // just within the tolerance above or below is found, one just past it is not.
  for (const double y : {700.0, 700.19, 700.2, 700.21, 0.0, -0.01, -299.99}) {
    for (const auto& [dy, matched] : std::vector<std::pair<double, bool>>{
             {0.1499, true}, {-0.1499, true}, {0.1501, false}, {-0.1501, false}, {0.0, true}}) {
      Matcher run;
      run.erase = {character("u", 100, y + dy, 0, 'A')};
      run.page = {character("", 100, y + dy, 0, 'A')};
      auto t = run(fmt::format("BT /F1 10 Tf 100 {} Td (A) Tj ET", y));
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->match_counts[0], matched ? 1u : 0u) << y << " " << dy;
    }
  }
}

TEST(Tokenize, CandidatesKeepTheirListOrderWhereverTheyStand) {
  // The ligature's letters are read in list order, though the i stands a
  // little left of the f and a later glyph's character comes first in the
  // list; a character without a finite place is near no glyph.
  Matcher run;
  run.erase = {character("u", 105.56, 700, 5, 'B'), character("u", 100.05, 700, 3, 'f'), character("u", 99.98, 700, 4, 'i'),
               character("u", std::numeric_limits<double>::quiet_NaN(), 700, 6, 'B')};
  auto t = run("BT /F1 10 Tf 100 700 Td (\\001B) Tj ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->match_counts, (std::vector<std::size_t>{1, 1, 1, 0}));
  ASSERT_EQ(t->edits.size(), 1u);
  EXPECT_EQ(matches(*t), (std::vector<std::optional<std::size_t>>{1, 0}));
}

TEST(Tokenize, TextTestsOfAGlyph) {
  struct Case {
    const char* what;
    std::vector<EraseChar> erase;
    std::string shown;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"ligature: f then i of one unit", {character("u", 100, 700, 0, 'f'), character("u", 100, 700, 1, 'i')}, "\\001", true},
      {"ligature: the letters the other way round", {character("u", 100, 700, 0, 'i'), character("u", 100, 700, 1, 'f')}, "\\001", false},
      {"ligature: only one letter", {character("u", 100, 700, 0, 'f')}, "\\001", false},
      {"ligature: two units", {character("u", 100, 700, 0, 'f'), character("v", 100, 700, 1, 'i')}, "\\001", false},
      {"two units at one origin", {character("u", 100, 700, 0, 'A'), character("v", 100, 700, 1, 'A')}, "A", false},
      {"another letter", {character("u", 100, 700, 0, 'B')}, "A", false},
      {"code point 2 with the hyphen flag", {character("u", 100, 700, 0, 2, true)}, "\\002", true},
      {"code point 2 without the flag", {character("u", 100, 700, 0, 2, false)}, "\\002", false},
  };
  for (const Case& c : cases) {
    Matcher run;
    run.erase = c.erase;
    auto t = run("BT /F1 10 Tf 100 700 Td (" + c.shown + ") Tj ET");
    ASSERT_TRUE(t.has_value()) << c.what << ": " << t.error().text();
    EXPECT_EQ(t->edits.size(), c.matched ? 1u : 0u) << c.what;
    for (const std::size_t n : t->match_counts) EXPECT_EQ(n, c.matched ? 1u : 0u) << c.what;
  }
}

TEST(Tokenize, PageCharactersNearTheGlyphMustBeCandidates) {
  Matcher run;
  run.erase = {character("u", 100, 700, 4, 'A')};
  run.page = {character("", 100, 700, 4, 'A'), character("", 100.1, 700, 9, 'A')};  // drawn twice
  auto t = run("BT /F1 10 Tf 100 700 Td (A) Tj ET");
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->edits.empty());
  EXPECT_EQ(t->match_counts[0], 0u);
}

TEST(Tokenize, InvisibleAndClippingText) {
  for (const auto& [state, matched] : std::vector<std::pair<std::string, bool>>{
           {"3 Tr", true}, {"4 Tr", false}, {"7 Tr", false}, {"-1 Tr", true}}) {
    Matcher run;
    run.erase = {character("u", 100, 700, 0, 'A')};
    auto t = run("BT /F1 10 Tf " + state + " 100 700 Td (A) Tj ET");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->match_counts[0], matched ? 1u : 0u) << state;
  }
  Matcher run;
  run.erase = {character("u", 100, 700, 0, 'A')};
  auto t = run("BT /F1 0 Tf 100 700 Td (A) Tj ET");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->match_counts[0], 0u);
}

TEST(Tokenize, TjArrayMovesThePen) {
  Matcher run;
  // A at 100; B after A's 5 units and the -250 of the array: 2.5 × Th 0.8.
  run.erase = {character("u", 100, 700, 0, 'A'), character("v", 100 + (5 + 2.5) * 0.8, 700, 1, 'B')};
  auto t = run("BT /F1 10 Tf 80 Tz 100 700 Td [(A) -250 (B)] TJ ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  ASSERT_EQ(t->edits.size(), 1u);
  EXPECT_EQ(matches(*t), (std::vector<std::optional<std::size_t>>{0, std::nullopt, 1}));
  const auto& pieces = t->edits[0].pieces;
  EXPECT_DOUBLE_EQ(pieces[0].adjustment, -500);
  EXPECT_EQ(pieces[1].element, folivar::Object::integer(-250));
  EXPECT_EQ(pieces[1].adjustment, 0);
}

TEST(Tokenize, QuoteOperatorsKeepTheirSideEffects) {
  Matcher run;
  // ' and " move to the next line (leading 12) before they show.
  run.erase = {character("u", 100, 688, 0, 'A'), character("v", 100, 676, 1, 'B')};
  auto t = run("BT /F1 10 Tf 12 TL 100 700 Td (A) ' 2 0.5 (B) \" ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  ASSERT_EQ(t->edits.size(), 2u);
  EXPECT_EQ(t->edits[0].prefix, "T* ");
  EXPECT_EQ(t->edits[1].prefix, "2 Tw 0.5 Tc T* ");
  // B's advance includes the character spacing the operator set.
  EXPECT_DOUBLE_EQ(t->edits[1].pieces[0].adjustment, -(5 + 0.5) * 100);

  Matcher tenth;
  tenth.erase = {character("u", 100, 688, 0, 'A')};
  auto t2 = tenth("BT /F1 10 Tf 12 TL 100 700 Td 0.1 -2 (A) \" ET");
  ASSERT_TRUE(t2.has_value()) << t2.error().text();
  EXPECT_EQ(t2->edits.at(0).prefix, "0.10000000149011612 Tw -2 Tc T* ");
}

TEST(Tokenize, ShortestDecimals) {
  using files::pdf::erase::decimal;
  EXPECT_EQ(decimal(1), "1");
  EXPECT_EQ(decimal(0.5), "0.5");
  EXPECT_EQ(decimal(-2), "-2");
  EXPECT_EQ(decimal(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(decimal(0.00001), "0.00001");
  EXPECT_EQ(decimal(1e20), "100000000000000000000");
}

TEST(Tokenize, BlankSpacesGoWithTheirUnit) {
  // "A B" of one unit, and a space PDFium does not list: it goes with A when
  // the probe says it draws nothing, and stays when it has ink.
  for (const bool blank : {true, false}) {
    Matcher run;
    run.blank = blank;
    run.erase = {character("u", 100, 700, 0, 'A'), character("u", 110, 700, 2, 'B')};
    auto t = run("BT /F1 10 Tf 100 700 Td (A B) Tj ET");
    ASSERT_TRUE(t.has_value()) << t.error().text();
    ASSERT_EQ(t->edits.size(), 1u);
    EXPECT_EQ(matches(*t), (std::vector<std::optional<std::size_t>>{0, blank ? std::optional<std::size_t>(0) : std::nullopt, 1}))
        << blank;
    // The forward pass asks first; the backward pass asks again only after a no.
    EXPECT_EQ(run.probed, std::vector<std::string>(blank ? 1 : 2, "F1: "));
    EXPECT_EQ(t->match_counts, (std::vector<std::size_t>{1, 1}));
  }
  // Leading spaces attach backwards, space by space; one beyond the unit's
  // box (widened by the font size) does not.
  Matcher run;
  run.erase = {character("u", 120, 700, 0, 'A')};
  auto t = run("BT /F1 10 Tf 100 700 Td (    A) Tj ET");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(matches(*t), (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt, 0, 0, 0}));
}

TEST(Tokenize, StringsAcrossAStreamSeam) {
  Matcher run;
  run.erase = {character("u", 100, 700, 0, 'A'), character("v", 105, 700, 1, 'B'), character("w", 110, 700, 2, 'C')};
  const std::string content = "BT /F1 10 Tf 100 700 Td (A\nB) Tj (C) Tj ET\n";
  run.seams = {content.find('\n')};
  // The seam lies inside the first string: nothing of it matches, its
  // candidates' units are reported, and C stays unmatched until a new position.
  auto t = run(content);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_TRUE(t->edits.empty());
  EXPECT_EQ(t->boundary_units, (std::set<std::string>{"u", "v"}));
  EXPECT_EQ(t->match_counts, (std::vector<std::size_t>{0, 0, 0}));

  Matcher after;
  after.erase = {character("u", 100, 700, 0, 'A')};
  const std::string ends = "BT /F1 10 Tf 100 700 Td (A) Tj\nET";
  after.seams = {ends.find('\n')};
  auto t2 = after(ends);
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(t2->edits.size(), 1u);
  EXPECT_TRUE(t2->boundary_units.empty());
}

TEST(Tokenize, FontsWithoutADecodingAreSkipped) {
  Matcher run;
  run.erase = {character("u", 100, 700, 0, 'A'), character("u", 105, 700, 1, 'B')};
  // Text in an unreadable font, and nothing after it in the same text object
  // until a position is set again.
  auto t = run("BT /X9 10 Tf 100 700 Td (A) Tj Tj /F1 10 Tf (B) Tj ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_TRUE(t->edits.empty());
  auto t2 = run("BT /X9 10 Tf 100 700 Td (A) Tj /F1 10 Tf 1 0 0 1 105 700 Tm (B) Tj ET");
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(t2->match_counts, (std::vector<std::size_t>{0, 1}));
}

TEST(Tokenize, TwoByteCodes) {
  Matcher run;
  run.erase = {character("u", 100, 700, 0, 'H'), character("u", 110, 700, 1, 'I')};
  auto t = run("BT /F2 10 Tf 100 700 Td <00480049> Tj ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->match_counts, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(t->edits.at(0).pieces[1].element, folivar::Object::string(std::string("\0I", 2), folivar::StringFormat::Hexadecimal));
}

TEST(Tokenize, StateStack) {
  Matcher run;
  run.erase = {character("u", 100, 700, 0, 'A')};
  // The cm inside q ... Q is undone; q without Q is accepted.
  auto t = run("q 2 0 0 2 0 0 cm Q q q BT /F1 10 Tf 100 700 Td (A) Tj ET");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->match_counts[0], 1u);
  // Saves that share one entry restore the right states.
  auto t2 = run("q q 5 0 0 5 0 0 cm q Q Q BT /F1 10 Tf 100 700 Td (A) Tj ET Q");
  ASSERT_TRUE(t2.has_value()) << t2.error().text();
  EXPECT_EQ(t2->match_counts[0], 1u);
  auto t3 = run("q 5 0 0 5 0 0 cm q Q q Q Q BT /F1 10 Tf 100 700 Td (A) Tj ET");
  ASSERT_TRUE(t3.has_value()) << t3.error().text();
  EXPECT_EQ(t3->match_counts[0], 1u);
  EXPECT_EQ(run("q Q Q").error().kind(), files::pdf::erase::ContentErrorKind::UnbalancedRestore);
}

TEST(Tokenize, Refusals) {
  using K = files::pdf::erase::ContentErrorKind;
  struct Case {
    std::string content;
    K kind;
    std::string message;
  };
  const Case cases[] = {
      {"1 0 0 1 0 cm", K::Operands, "cm operands"},
      {"1 0 0 1 0 /x cm", K::Operands, "cm operands"},
      {"BT 10 Tf ET", K::FontOperand, "Tf font"},
      {"BT /F1 Tf ET", K::Operands, "Tf operands"},
      {"BT /F1 10 Tf (A) 5 Td ET", K::Operands, "Td operands"},
      {"BT /F1 10 Tf 1 (x) (A) \" ET", K::Operands, "\" operands"},
      {"gs", K::StateName, "gs name"},
      {"3 gs", K::StateName, "gs name"},
      {"/GS1 gs", K::StateFont, "ExtGState font override or missing resource"},
      {"q Q Q", K::UnbalancedRestore, "unbalanced Q"},
      {"BT /F1 10 Tf Tj ET", K::TextOperands, "text operands"},
      {"BT /F1 10 Tf (A) TJ ET", K::TextArray, "TJ array"},
      {"BT /F1 10 Tf [/A] TJ ET", K::TextString, "text string"},
      {"BT /F2 10 Tf <004100> Tj ET", K::IncompleteCode, "incomplete character code"},
      {"BT /F3 10 Tf (AB) Tj ET", K::MissingWidth, "missing width"},
      {"BT /F1 10 Tf (A Tj ET", K::UnterminatedString, "unterminated string"},
      {"BI /W 1 /H 1 ID x EI", K::InlineImage, "inline-image"},
  };
  for (const Case& c : cases) {
    Matcher run;
    run.erase = {character("u", 0, 0, 0, 'A')};
    auto t = run(c.content);
    ASSERT_FALSE(t.has_value()) << c.content;
    EXPECT_EQ(t.error().kind(), c.kind) << c.content;
    EXPECT_EQ(t.error().text(), c.message) << c.content;
  }
  Matcher run;
  EXPECT_TRUE(run("/GS0 gs BT /X9 10 Tf Tj ET").has_value());
}

}  // namespace
