#pragma once

// Test helpers of the erase runs: PDFium's words of a page as erase units,
// the eraser run on a parser thread, and the checks of an erased file with
// readers that are not ours (pdftotext, pdftoppm with ImageMagick, qpdf).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/pdf/erase/erase.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "pdf_tools.hpp"
#include "support/files.hpp"

namespace erase_checks {

namespace fs = std::filesystem;
using files::pdf::erase::EraseChar;
using files::pdf::erase::EraseOutcome;
using files::pdf::erase::PageChar;

inline void use_built_pdfium() { ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1); }

inline std::string utf8(std::uint32_t c) {
  std::string out;
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  else if (c < 0x10000)
    out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  else
    out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
            static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  return out;
}

// One word of PDFium's text: its characters (with the space after it, when
// the page draws one) and its text.
struct Word {
  std::string text;
  std::vector<PageChar> chars;
};

// The words of the chosen pages: runs of characters that are not white
// space, cut also where PDFium generated a character (a gap in the keys).
// A word takes the space glyph drawn after it: PDFium's text layer keeps
// only one of two spaces that come to stand side by side, so erasing a word
// between two kept spaces reads back as a page changed.
inline std::vector<Word> page_words(const std::string& pdf, const std::set<std::size_t>& pages) {
  auto chars = files::pdf::erase::read_page_characters(pdf, pages);
  EXPECT_TRUE(chars.has_value()) << (chars ? "" : chars.error().message());
  std::vector<Word> words;
  const PageChar* last = nullptr;
  for (const PageChar& c : chars.value_or(std::vector<PageChar>{})) {
    const bool white = c.code_point == ' ' || c.code_point == '\r' || c.code_point == '\n' || c.code_point == 0xA0;
    const bool joined = last && last->page == c.page && last->key + 1 == c.key;
    last = &c;
    if (white) {
      if (c.code_point == ' ' && joined && !words.empty() && !words.back().chars.empty() &&
          words.back().chars.back().key + 1 == c.key && words.back().chars.back().code_point != ' ')
        words.back().chars.push_back(c);
      continue;
    }
    if (!joined || words.empty() || words.back().chars.empty() || words.back().chars.back().key + 1 != c.key ||
        words.back().chars.back().code_point == ' ')
      words.push_back({});
    words.back().text += c.code_point == 2 ? std::string("-") : utf8(c.code_point);
    words.back().chars.push_back(c);
  }
  return words;
}

// The characters of the chosen words, each word its own unit named by its
// position and text.
inline std::vector<EraseChar> units_of(const std::vector<Word>& words, const std::vector<std::size_t>& chosen) {
  std::vector<EraseChar> out;
  for (const std::size_t i : chosen) {
    for (EraseChar c : words.at(i).chars) {
      c.unit_text = fmt::format("{}:{}", i, words[i].text);
      out.push_back(std::move(c));
    }
  }
  return out;
}

inline std::expected<EraseOutcome, files::EraseError> erase(const std::string& pdf, const std::vector<EraseChar>& chars,
                                                            files::pdf::erase::ProbeCache& cache,
                                                            files::pdf::erase::SavedOutputListener* on_saved = nullptr) {
  return files::pdf::parser::run_parser_thread<EraseOutcome, files::EraseError>(
      pdf, [&](const folivar::StreamBudget& budget, std::string_view bytes) {
        return files::pdf::erase::erase_original_text(
            {budget, bytes, bytes, chars, cache, nullptr, files::pdf::erase::DocumentChecks::Here, on_saved});
      });
}

inline std::multiset<std::string> text_words(const fs::path& pdf) {
  const auto out = pdf_tools::capture(fmt::format("pdftotext -enc UTF-8 '{}' -", pdf.native()));
  EXPECT_TRUE(out.ok) << out.text;
  // pdftotext keeps a ligature glyph's character where PDFium spells it out.
  std::string text = out.text;
  for (const auto& [ligature, letters] : std::vector<std::pair<std::string, std::string>>{
           {"\uFB00", "ff"}, {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"}, {"\uFB04", "ffl"}})
    for (std::size_t at; (at = text.find(ligature)) != std::string::npos;) text.replace(at, ligature.size(), letters);
  std::multiset<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// The pixels of the page that differ between the two files, outside the
// boxes (grown by two pixels at 72 dpi, where a pixel is a point).
inline std::string raster_difference(const fs::path& dir, const fs::path& a, const fs::path& b, std::size_t page,
                                     const std::vector<PageChar>& boxes) {
  std::string draw;
  for (const PageChar& c : boxes) {
    if (c.page != page) continue;
    draw += fmt::format(" -draw 'rectangle {},{} {},{}'", std::floor(c.left) - 2, std::floor(c.top) - 2,
                        std::ceil(c.right) + 2, std::ceil(c.bottom) + 2);
  }
  for (const auto& [from, to] : {std::pair{a, dir / "a"}, std::pair{b, dir / "b"}}) {
    EXPECT_TRUE(pdf_tools::run(fmt::format("pdftoppm -r 72 -png -singlefile -f {} -l {} '{}' '{}'", page + 1, page + 1,
                                           from.native(), to.native())));
    EXPECT_TRUE(pdf_tools::run(
        fmt::format("/usr/bin/convert '{}.png' -fill black{} '{}-masked.png'", to.native(), draw, to.native())));
  }
  // Unmasked, the pages differ: the erased glyphs are gone.
  const auto whole = pdf_tools::capture(
      fmt::format("/usr/bin/compare -metric AE '{}.png' '{}.png' null:", (dir / "a").native(), (dir / "b").native()));
  EXPECT_NE(whole.text, "0");
  const auto out = pdf_tools::capture(fmt::format("/usr/bin/compare -metric AE '{}-masked.png' '{}-masked.png' null:",
                                                  (dir / "a").native(), (dir / "b").native()));
  return out.text;
}

// The erased file against its source: an incremental update that qpdf
// accepts, in which pdftotext finds every word but the erased ones and the
// pages look the same outside the erased characters.
inline void expect_erased(const fs::path& dir, const std::string& source, const EraseOutcome& outcome,
                          const std::vector<Word>& words, const std::vector<std::size_t>& erased) {
  ASSERT_TRUE(outcome.pdf.starts_with(source));
  EXPECT_GT(outcome.pdf.size(), source.size());
  tolvane_test::write_file(dir / "source.pdf", source);
  tolvane_test::write_file(dir / "erased.pdf", outcome.pdf);
  const auto check = pdf_tools::capture(fmt::format("qpdf --check '{}'", (dir / "erased.pdf").native()));
  EXPECT_TRUE(check.ok) << check.text;
  EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;

  std::multiset<std::string> expected = text_words(dir / "source.pdf");
  std::vector<PageChar> boxes;
  std::set<std::size_t> pages;
  for (const std::size_t i : erased) {
    const auto it = expected.find(words.at(i).text);
    EXPECT_NE(it, expected.end()) << words[i].text;
    if (it != expected.end()) expected.erase(it);
    for (const PageChar& c : words[i].chars) {
      boxes.push_back(c);
      pages.insert(c.page);
    }
  }
  EXPECT_EQ(text_words(dir / "erased.pdf"), expected);
  for (const std::size_t page : pages)
    EXPECT_EQ(raster_difference(dir, dir / "source.pdf", dir / "erased.pdf", page, boxes), "0") << "page " << page + 1;
}

}  // namespace erase_checks
