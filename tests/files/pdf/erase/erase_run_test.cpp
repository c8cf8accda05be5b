// Erase runs on hand-written pages, where each case of the rewriting can be
// set up exactly: the operations written back, the streams kept or replaced,
// the refusals with their reasons, the pages restored after PDFium reads them
// back differently, the replanning of refused units, the checks of the
// entry, and hostile content refused in bounded time.
#include <gtest/gtest.h>

#include "erase/erase_checks.hpp"
#include "folivar/filters.hpp"
#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"

namespace {

using namespace erase_checks;
using files::pdf::erase::ProbeCache;

// A Helvetica whose every code from 0 to 126 is 500 units wide.
std::string font_object() {
  std::string widths;
  for (int c = 0; c <= 126; ++c) widths += "500 ";
  return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 126 /Widths [" + widths +
         "] /Encoding /WinAnsiEncoding >>";
}

std::string stream(std::string_view body, std::string_view dict = "") {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, body.size(), body);
}

// Pages of 300 × 300 points, each with its content streams; object 3 is the
// font, the pages and streams follow; `extra` objects come last.
struct Pages {
  explicit Pages(std::vector<std::vector<std::string>> streams = {}) : contents(std::move(streams)) {}

  std::vector<std::vector<std::string>> contents;
  std::string resources_extra;
  std::vector<std::string> extra;
  std::string_view trailer_extra;
  std::optional<std::size_t> size;
  std::string font = font_object();

  std::string build() const {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", font};
    std::string kids;
    std::size_t next = 4;
    std::vector<std::string> pages;
    for (const auto& streams : contents) {
      const std::size_t page = next++;
      kids += fmt::format("{} 0 R ", page);
      std::string refs;
      std::vector<std::string> bodies;
      for (const auto& s : streams) {
        refs += fmt::format("{} 0 R ", next++);
        bodies.push_back(stream(s));
      }
      pages.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> {} >> /Contents [{}] >>",
                                  resources_extra, refs));
      for (auto& b : bodies) pages.push_back(std::move(b));
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size());
    for (auto& p : pages) objects.push_back(std::move(p));
    for (const auto& e : extra) objects.push_back(e);
    return pdf_tools::build_pdf(objects, trailer_extra, size);
  }
};

// Every character PDFium reads on the page, as one unit per maximal run of
// letters (spaces go with the letters before them).
std::vector<EraseChar> unit_chars(const std::string& pdf, std::size_t page, const std::vector<std::size_t>& chosen) {
  return units_of(page_words(pdf, {page}), chosen);
}

// The decoded content of the page's streams in the erased file.
std::vector<std::string> contents_of(const std::string& pdf, std::uint32_t page = 1) {
  auto doc = folivar::reader::load_mem(pdf);
  EXPECT_TRUE(doc.has_value());
  std::vector<std::string> out;
  if (!doc) return out;
  for (const auto id : folivar::document::get_page_contents(*doc, folivar::document::get_pages(*doc).at(page))) {
    auto object = folivar::document::get_object(*doc, id);
    out.push_back(folivar::object::decompressed_content(*(*object)->if_stream(), std::nullopt).value_or("?"));
  }
  return out;
}

class EraseRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { use_built_pdfium(); }
  std::expected<EraseOutcome, files::EraseError> run(const std::string& pdf, const std::vector<EraseChar>& chars) {
    return erase(pdf, chars, cache_);
  }
  ProbeCache cache_;
};

TEST_F(EraseRun, RewrittenOperationsKeepThePen) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 100 200 Td (AB) Tj ET"}}}.build();
  const auto words = page_words(pdf, {0});
  ASSERT_EQ(words.size(), 1u);
  // Only A, as a unit of its own.
  std::vector<EraseChar> chars = {words[0].chars[0]};
  chars[0].unit_text = "A";
  auto out = run(pdf, chars);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->erased_units, std::vector<std::string>{"A"});
  EXPECT_EQ(out->matched_count, 1u);
  EXPECT_TRUE(out->pdf.starts_with(pdf));
  EXPECT_TRUE(out->checked);  // the very bytes read back after erasure, with their checks
  ASSERT_EQ(out->page_boxes.size(), 1u);  // and the box of each of their pages, as that reading loaded it
  EXPECT_EQ(out->page_boxes[0].view_width, 300);
  EXPECT_EQ(out->page_boxes[0].view_height, 300);
  EXPECT_EQ(contents_of(out->pdf), std::vector<std::string>{"BT /F1 10 Tf 100 200 Td [-500<42>] TJ ET"});
  // B stays where it was.
  const auto after = files::pdf::erase::read_page_characters(out->pdf, {0});
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->at(0).code_point, 'B');
  EXPECT_EQ(after->at(0).x, words[0].chars[1].x);
}

TEST_F(EraseRun, QuoteOperatorsKeepTheLineMoveAndSpacing) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 12 TL 100 200 Td (A) ' 2 0.5 (B) \" (C) Tj ET"}}}.build();
  auto chars = files::pdf::erase::read_page_characters(pdf, {0});
  ASSERT_TRUE(chars.has_value());
  ASSERT_EQ(chars->size(), 3u);
  std::vector<EraseChar> erase = {chars->at(0), chars->at(1)};
  erase[0].unit_text = "A";
  erase[1].unit_text = "B";
  auto out = run(pdf, erase);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->refusals.empty());
  EXPECT_EQ(contents_of(out->pdf),
            std::vector<std::string>{"BT /F1 10 Tf 12 TL 100 200 Td T* [-500] TJ 2 Tw 0.5 Tc T* [-550] TJ (C) Tj ET"});
  const auto after = files::pdf::erase::read_page_characters(out->pdf, {0});
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->at(0).x, chars->at(2).x);
  EXPECT_EQ(after->at(0).y, chars->at(2).y);
}

TEST_F(EraseRun, OnlyTouchedStreamsAreReplaced) {
  // The second stream is long enough to be worth compressing.
  std::string padding;
  for (int i = 0; i < 20; ++i) padding += " q 1 0 0 1 0 0 cm Q";
  const std::string pdf =
      Pages{{{"BT /F1 10 Tf 100 200 Td (Keep) Tj ET", "BT /F1 10 Tf 100 100 Td (Gone) Tj ET" + padding}}}.build();
  auto out = run(pdf, unit_chars(pdf, 0, {1}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->erased_units, std::vector<std::string>{"1:Gone"});
  auto doc = folivar::reader::load_mem(out->pdf);
  ASSERT_TRUE(doc.has_value());
  const auto ids = folivar::document::get_page_contents(*doc, {4, 0});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], (folivar::ObjectId{5, 0}));
  EXPECT_GT(ids[1].number, 6u);
  const folivar::Object* filter = (*folivar::document::get_object(*doc, ids[1]))->if_stream()->dict.find("Filter");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(*filter, folivar::Object::name("FlateDecode"));
  EXPECT_EQ(contents_of(out->pdf)[1], "BT /F1 10 Tf 100 100 Td [-500 -500 -500 -500] TJ ET" + padding);
}

// A run over many pages compresses its new streams together; each comes out
// as the level-9 compression of its own bytes, as when compressed alone, and
// one too short to gain stays as it is.
TEST_F(EraseRun, NewStreamsOfManyPagesAreEachCompressedFromTheirOwnBytes) {
  std::vector<std::vector<std::string>> streams;
  for (int page = 0; page < 12; ++page) {
    std::string padding;
    for (int i = 0; i < (page == 5 ? 0 : 10 + page); ++i) padding += fmt::format(" q 1 0 0 1 {} 0 cm Q", i);
    streams.push_back({fmt::format("BT /F1 10 Tf 100 200 Td (Keep{}) Tj ET", page),
                       fmt::format("BT /F1 10 Tf 100 100 Td (Gone{}) Tj ET", page) + padding});
  }
  const std::string pdf = Pages{streams}.build();
  std::vector<EraseChar> chars;
  for (std::size_t page = 0; page < streams.size(); ++page) {
    auto more = unit_chars(pdf, page, {1});
    chars.insert(chars.end(), more.begin(), more.end());
  }
  auto out = run(pdf, chars);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_EQ(out->erased_units.size(), streams.size());
  EXPECT_TRUE(out->refusals.empty());
  auto doc = folivar::reader::load_mem(out->pdf);
  ASSERT_TRUE(doc.has_value());
  const auto pages = folivar::document::get_pages(*doc);
  for (std::uint32_t page = 1; page <= streams.size(); ++page) {
    const auto ids = folivar::document::get_page_contents(*doc, pages.at(page));
    ASSERT_EQ(ids.size(), 2u) << page;
    const folivar::Stream& written = *(*folivar::document::get_object(*doc, ids[1]))->if_stream();
    const std::string plain = contents_of(out->pdf, page)[1];
    EXPECT_EQ(plain, fmt::format("BT /F1 10 Tf 100 100 Td [-500 -500 -500 -500 -500{}] TJ ET", page >= 11 ? " -500" : "") +
                         streams[page - 1][1].substr(streams[page - 1][1].find(" ET") + 3))
        << page;
    if (page == 6) {
      EXPECT_EQ(written.dict.find("Filter"), nullptr);
      EXPECT_EQ(written.content, plain);
    } else {
      ASSERT_NE(written.dict.find("Filter"), nullptr) << page;
      EXPECT_EQ(written.content, folivar::object::flate_encode(plain)) << page;
    }
  }
}

// Pages are read on several threads, and the run takes their work in page
// order: its notes, refusals, erased units and new objects come out as from
// one page after another, each page's new content is what that page alone
// gives, and the objects are numbered in page order.
TEST_F(EraseRun, PagesReadTogetherGiveTheAccountOfOnePageAfterAnother) {
  std::vector<std::vector<std::string>> streams;
  for (int page = 1; page <= 12; ++page) {
    std::string gone = fmt::format("BT /F1 10 Tf 100 100 Td (Gone{}) Tj ET", page);
    if (page == 3) gone = "q " + gone + " Q Q";
    if (page == 7) gone += " BT /F1 10 Tf 100 100 Td (Gone7) Tj ET";
    streams.push_back({fmt::format("BT /F1 10 Tf 100 200 Td (Keep{}) Tj ET", page), gone});
  }
  const std::string pdf = Pages{streams}.build();
  std::vector<EraseChar> chars;
  for (std::size_t page = 0; page < streams.size(); ++page)
    for (EraseChar c : unit_chars(pdf, page, {1})) {
      c.unit_text = fmt::format("gone{}", page + 1);
      chars.push_back(c);
    }
  auto out = run(pdf, chars);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  std::vector<std::string> erased;
  for (int page = 1; page <= 12; ++page)
    if (page != 3 && page != 7) erased.push_back(fmt::format("gone{}", page));
  EXPECT_EQ(out->erased_units, erased);
  EXPECT_EQ(out->refusals, (std::map<std::string, std::string>{{"gone3", "unbalanced Q"},
                                                               {"gone7", "unmatched-or-ambiguous-character"}}));
  EXPECT_EQ(out->notes, std::vector<std::string>{"page 3: unbalanced Q"});
  auto doc = folivar::reader::load_mem(out->pdf);
  ASSERT_TRUE(doc.has_value());
  const auto pages = folivar::document::get_pages(*doc);
  std::uint32_t last = 0;
  for (std::uint32_t page = 1; page <= 12; ++page) {
    const auto ids = folivar::document::get_page_contents(*doc, pages.at(page));
    ASSERT_EQ(ids.size(), 2u);
    if (page == 3 || page == 7) {
      EXPECT_EQ(contents_of(out->pdf, page), streams[page - 1]) << page;
      continue;
    }
    EXPECT_GT(ids[1].number, last) << page;
    last = ids[1].number;
    // What this page alone gives.
    std::vector<EraseChar> alone;
    std::copy_if(chars.begin(), chars.end(), std::back_inserter(alone), [&](const EraseChar& c) { return c.page == page - 1; });
    ProbeCache cache;
    auto single = erase(pdf, alone, cache);
    ASSERT_TRUE(single.has_value()) << page;
    EXPECT_EQ(contents_of(out->pdf, page), contents_of(single->pdf, page)) << page;
  }
}

// The first failure in page order is the run's, whichever page's reading ends first.
TEST_F(EraseRun, TheFirstFailingPageInOrderFailsTheRun) {
  const std::string bomb = folivar::object::flate_encode(std::string(20 * 1024 * 1024, ' '));
  const auto build = [&](std::size_t bomb_page, std::size_t not_stream_page) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", font_object()};
    std::string kids;
    for (std::size_t page = 0; page < 10; ++page) {
      const std::size_t id = objects.size() + 1;
      kids += fmt::format("{} 0 R ", id);
      const std::string contents = page == bomb_page ? fmt::format("{} 0 R {} 0 R", id + 1, id + 2) : fmt::format("{} 0 R", id + 1);
      objects.push_back(fmt::format(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> /Contents [{}] >>", contents));
      // The content of one page is a dictionary, not a stream.
      objects.push_back(page == not_stream_page ? std::string("<< /Length 0 >>")
                                                : stream(fmt::format("BT /F1 10 Tf 100 200 Td (Word{}) Tj ET", page)));
      if (page == bomb_page)
        objects.push_back(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", bomb.size(), bomb));
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count 10 >>", kids);
    return pdf_tools::build_pdf(objects);
  };
  for (const auto& [bomb_page, not_stream_page] : {std::pair<std::size_t, std::size_t>{3, 8}, {8, 3}}) {
    const std::string pdf = build(bomb_page, not_stream_page);
    std::vector<EraseChar> chars;
    for (std::size_t page = 0; page < 10; ++page) {
      // The page without a content stream has no characters of its own to read: it gets the first page's.
      for (EraseChar c : unit_chars(pdf, page == not_stream_page ? 0 : page, {0})) {
        c.page = page;
        chars.push_back(c);
      }
    }
    auto out = run(pdf, chars);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), files::EraseError::Pdf);
    ASSERT_NE(out.error().library_error(), nullptr);
    EXPECT_EQ(out.error().library_error()->is_memory_limit(), bomb_page < not_stream_page) << out.error().message();
    if (not_stream_page < bomb_page) {
      EXPECT_EQ(out.error().message(), "cannot edit PDF: object has wrong type; expected type Stream but found type Dictionary");
    }
  }
}

TEST_F(EraseRun, OperationsAcrossAStreamSeam) {
  // The operator of the first text lies in the second stream: the whole
  // operation is written into the first and its end removed from the second.
  const std::string pdf = Pages{{{"BT /F1 10 Tf 100 200 Td (AB)", "Tj ET"}}}.build();
  std::vector<EraseChar> chars = {page_words(pdf, {0}).at(0).chars.at(0)};
  chars[0].unit_text = "A";
  auto out = run(pdf, chars);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->erased_units, std::vector<std::string>{"A"});
  EXPECT_EQ(contents_of(out->pdf), (std::vector<std::string>{"BT /F1 10 Tf 100 200 Td [-500<42>] TJ", " ET"}));

  // A string that runs across the seam is never erased.
  const std::string split = Pages{{{"BT /F1 10 Tf 100 200 Td (A", "B) Tj ET"}}}.build();
  auto refused = run(split, unit_chars(split, 0, {0}));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->pdf, split);
  EXPECT_EQ(refused->refusals.begin()->second, "string-crosses-content-stream-boundary");
}

TEST_F(EraseRun, RefusalsOfUnitsAndPages) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 100 200 Td (One) Tj ET"},
                                 {"BT /F1 10 Tf 100 200 Td (Two) Tj 1 0 0 1 100 200 Tm (Two) Tj ET"},
                                 {"q BT /F1 10 Tf 100 200 Td (Three) Tj ET Q Q"},
                                 {"BT /F1 10 Tf 100 200 Td (Four) Tj ET BI /W 1 /H 1 /BPC 8 /CS /G ID x EI"}}}
                              .build();
  std::vector<EraseChar> chars;
  for (std::size_t p = 0; p < 4; ++p)
    for (EraseChar c : unit_chars(pdf, p, {0})) {
      c.unit_text = fmt::format("page{}", p + 1);
      chars.push_back(c);
    }
  auto out = run(pdf, chars);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->erased_units, std::vector<std::string>{"page1"});
  EXPECT_EQ(out->refusals, (std::map<std::string, std::string>{{"page2", "unmatched-or-ambiguous-character"},
                                                               {"page3", "unbalanced Q"},
                                                               {"page4", "inline-image"}}));
  EXPECT_EQ(out->notes, (std::vector<std::string>{"page 3: unbalanced Q", "page 4: inline-image"}));
  EXPECT_EQ(out->requested, chars.size());
  EXPECT_EQ(contents_of(out->pdf, 3), std::vector<std::string>{"q BT /F1 10 Tf 100 200 Td (Three) Tj ET Q Q"});
}

TEST_F(EraseRun, CharactersOnPagesThatDoNotExist) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 100 200 Td (One) Tj ET"}}}.build();
  auto chars = unit_chars(pdf, 0, {0});
  for (auto& c : chars) c.page = 7;
  auto out = run(pdf, chars);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->pdf, pdf);
  EXPECT_TRUE(out->erased_units.empty());
  EXPECT_TRUE(out->notes.empty());
  EXPECT_TRUE(out->refusals.empty());
}

// A form XObject draws the word again a fifth of a point further on. PDFium
// keeps one of the two drawings; the eraser, which does not look into forms,
// removes the page's own: PDFium then reads the form's word, where nothing
// should stand, and the page comes back as it was.
TEST_F(EraseRun, APageReadBackDifferentlyIsRestored) {
  Pages pages{{{"BT /F1 10 Tf 100 200 Td (Ink) Tj ET /Fm1 Do BT /F1 10 Tf 100 100 Td (Other) Tj ET"}}};
  pages.resources_extra = "/XObject << /Fm1 6 0 R >>";
  pages.extra = {stream("BT /F1 10 Tf 100.2 200 Td (Ink) Tj ET",
                        "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>")};
  const std::string pdf = pages.build();
  const auto words = page_words(pdf, {0});
  ASSERT_EQ(words.size(), 2u);
  ASSERT_EQ(words[0].text, "Ink");

  auto out = run(pdf, units_of(words, {0}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->pdf, pdf);
  EXPECT_FALSE(out->checked);  // the original, not the bytes read back
  EXPECT_TRUE(out->page_boxes.empty());
  EXPECT_TRUE(out->erased_units.empty());
  EXPECT_EQ(out->matched_count, 0u);
  EXPECT_EQ(out->refusals, (std::map<std::string, std::string>{{"0:Ink", "post-erasure-character-or-origin-mismatch"}}));
  EXPECT_EQ(out->notes, std::vector<std::string>{"page 1: post-erasure validation failed; page restored"});

  // With a second unit on the page, the first run restores the page and
  // refuses both; replanning then erases the other unit alone.
  auto both = run(pdf, units_of(words, {0, 1}));
  ASSERT_TRUE(both.has_value()) << both.error().message();
  EXPECT_EQ(both->erased_units, std::vector<std::string>{"1:Other"});
  EXPECT_TRUE(both->checked);  // the replanned attempt's bytes, read back with their checks
  EXPECT_EQ(both->page_boxes.size(), 1u);
  EXPECT_EQ(both->refusals, (std::map<std::string, std::string>{{"0:Ink", "post-erasure-character-or-origin-mismatch"}}));
  EXPECT_EQ(both->notes, (std::vector<std::string>{"page 1: post-erasure validation failed; page restored",
                                                   "page 1: replanned isolated erasure"}));
  EXPECT_EQ(both->matched_count, 5u);
  ASSERT_TRUE(both->pdf.starts_with(pdf));
  const auto after = files::pdf::erase::read_page_characters(both->pdf, {0});
  ASSERT_TRUE(after.has_value());
  std::string left;
  for (const auto& c : *after) left += utf8(c.code_point);
  EXPECT_EQ(left, "Ink");
}

// The saved output is told once, before its checks, by the first run only:
// it is the outcome's bytes when the checks restore nothing, and not when a
// page is restored (the replanned attempt saves bytes of its own); a run that
// changes nothing saves nothing.
TEST_F(EraseRun, TheSavedOutputIsToldOnceBeforeItsChecks) {
  struct Saved final : files::pdf::erase::SavedOutputListener {
    void saved(std::string_view pdf) override { told.emplace_back(pdf); }
    std::vector<std::string> told;
  };
  Pages odd{{{"BT /F1 10 Tf 100 200 Td (Ink) Tj ET /Fm1 Do BT /F1 10 Tf 100 100 Td (Other) Tj ET"}}};
  odd.resources_extra = "/XObject << /Fm1 6 0 R >>";
  odd.extra = {stream("BT /F1 10 Tf 100.2 200 Td (Ink) Tj ET",
                      "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>")};
  const std::string restored = odd.build();
  const std::string clean = Pages{{{"BT /F1 10 Tf 100 200 Td (Ink) Tj ET BT /F1 10 Tf 100 100 Td (Other) Tj ET"}}}.build();
  std::vector<EraseChar> elsewhere = unit_chars(clean, 0, {0});
  for (EraseChar& c : elsewhere) c.page = 3;
  const struct {
    const char* name;
    const std::string& pdf;
    std::vector<EraseChar> chars;
    std::size_t told;
    bool output;  // the told bytes are the outcome's
  } cases[] = {{"clean", clean, unit_chars(clean, 0, {0}), 1, true},
               {"restored", restored, unit_chars(restored, 0, {0}), 1, false},
               {"replanned", restored, unit_chars(restored, 0, {0, 1}), 1, false},
               {"nothing changed", clean, elsewhere, 0, false}};
  for (const auto& c : cases) {
    Saved saved;
    ProbeCache cache;
    const auto out = erase(c.pdf, c.chars, cache, &saved);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message();
    ASSERT_EQ(saved.told.size(), c.told) << c.name;
    if (c.told == 0) continue;
    EXPECT_TRUE(saved.told.front().starts_with(c.pdf)) << c.name;
    EXPECT_EQ(saved.told.front() == out->pdf, c.output) << c.name;
    // Told or not, the outcome is the one of a run that tells nobody.
    ProbeCache alone_cache;
    const auto alone = erase(c.pdf, c.chars, alone_cache);
    ASSERT_TRUE(alone.has_value()) << c.name;
    EXPECT_EQ(alone->pdf, out->pdf) << c.name;
    EXPECT_EQ(alone->erased_units, out->erased_units) << c.name;
    EXPECT_EQ(alone->refusals, out->refusals) << c.name;
  }
}

// Pages read back differently among pages erased cleanly are restored each
// alone, in page order, and the list of characters to erase may hold a
// page's characters apart: the account is that of the list taken page by page.
TEST_F(EraseRun, PagesRestoredAmongCleanOnesAndCharactersOfAPageApart) {
  Pages pages;
  const std::size_t count = 7;
  const std::string form = stream("BT /F1 10 Tf 100.2 200 Td (Ink) Tj ET",
                                  "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>");
  for (std::size_t page = 0; page < count; ++page) {
    const bool odd = page == 2 || page == 5;  // the form's copy of the word stays after erasure
    pages.contents.push_back({fmt::format("BT /F1 10 Tf 100 200 Td (Ink) Tj ET {}BT /F1 10 Tf 100 100 Td (Other{}) Tj ET "
                                          "BT /F1 10 Tf 100 50 Td (Kept) Tj ET",
                                          odd ? "/Fm1 Do " : "", page)});
  }
  pages.resources_extra = fmt::format("/XObject << /Fm1 {} 0 R >>", 4 + 2 * count);
  pages.extra = {form};
  const std::string pdf = pages.build();
  std::vector<EraseChar> by_page;
  for (std::size_t page = 0; page < count; ++page) {
    const auto words = page_words(pdf, {page});
    ASSERT_EQ(words.size(), 3u) << page;
    for (EraseChar c : units_of(words, {0, 1})) {
      c.unit_text = fmt::format("{}/{}", page, c.unit_text);
      by_page.push_back(std::move(c));
    }
  }
  // The same characters with the first unit of page 1 moved behind page 4's.
  std::vector<EraseChar> apart;
  std::vector<EraseChar> moved;
  for (const EraseChar& c : by_page) {
    if (c.unit_text.starts_with("1/0:")) moved.push_back(c);
    else apart.push_back(c);
    if (c.page == 4 && &c != &by_page.back() && (&c + 1)->page != 4) apart.insert(apart.end(), moved.begin(), moved.end());
  }
  ASSERT_EQ(apart.size(), by_page.size());

  auto out = run(pdf, by_page);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->notes, (std::vector<std::string>{"page 3: post-erasure validation failed; page restored",
                                                  "page 6: post-erasure validation failed; page restored",
                                                  "page 3: replanned isolated erasure",
                                                  "page 6: replanned isolated erasure"}));
  EXPECT_EQ(out->refusals, (std::map<std::string, std::string>{{"2/0:Ink", std::string(files::pdf::erase::kCharacterMismatch)},
                                                               {"5/0:Ink", std::string(files::pdf::erase::kCharacterMismatch)}}));
  std::vector<std::string> erased;
  for (std::size_t page = 0; page < count; ++page) {
    if (page != 2 && page != 5) erased.push_back(fmt::format("{}/0:Ink", page));
    if (page != 2 && page != 5) erased.push_back(fmt::format("{}/1:Other{}", page, page));
  }
  erased.push_back("2/1:Other2");
  erased.push_back("5/1:Other5");
  EXPECT_EQ(out->erased_units, erased);
  for (std::size_t page = 0; page < count; ++page) {
    const auto after = files::pdf::erase::read_page_characters(out->pdf, {page});
    ASSERT_TRUE(after.has_value());
    std::string left;
    for (const auto& c : *after) left += utf8(c.code_point);
    EXPECT_EQ(left, page == 2 || page == 5 ? "InkKept" : "Kept") << page;
  }

  std::vector<EraseChar> sorted = apart;
  std::ranges::stable_sort(sorted, {}, &EraseChar::page);
  ProbeCache cache;
  auto in_order = erase(pdf, sorted, cache);
  auto again = erase(pdf, apart, cache);
  ASSERT_TRUE(in_order.has_value()) << in_order.error().message();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(in_order->refusals, out->refusals);
  EXPECT_EQ(again->pdf, in_order->pdf);
  EXPECT_EQ(again->erased_units, in_order->erased_units);
  EXPECT_EQ(again->refusals, in_order->refusals);
  EXPECT_EQ(again->notes, in_order->notes);
  EXPECT_EQ(again->matched_count, in_order->matched_count);
}

// Objects that two pages share are never changed in place: a content stream
// of both pages is replaced for the page erased only, and text inside a form
// XObject is never matched.
TEST_F(EraseRun, SharedStreamsAndFormsStayAsTheyWere) {
  std::string widths;
  for (int c = 0; c <= 126; ++c) widths += "500 ";
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> /XObject << /Fm1 6 0 R >> >> "
      "/Contents 5 0 R >>";
  const std::string pdf = pdf_tools::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 7 0 R] /Count 2 >>", font_object(), page,
       stream("BT /F1 10 Tf 100 200 Td (Shared) Tj ET /Fm1 Do"),
       stream("BT /F1 10 Tf 100 100 Td (Form) Tj ET",
              "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>"),
       page});
  const auto words = page_words(pdf, {0});
  ASSERT_EQ(words.size(), 2u);
  auto out = run(pdf, units_of(words, {0, 1}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->erased_units, std::vector<std::string>{"0:Shared"});
  EXPECT_EQ(out->refusals, (std::map<std::string, std::string>{{"1:Form", "unmatched-or-ambiguous-character"}}));
  EXPECT_EQ(contents_of(out->pdf, 1), std::vector<std::string>{"BT /F1 10 Tf 100 200 Td [-500 -500 -500 -500 -500 -500] TJ ET /Fm1 Do"});
  EXPECT_EQ(contents_of(out->pdf, 2), std::vector<std::string>{"BT /F1 10 Tf 100 200 Td (Shared) Tj ET /Fm1 Do"});
  const auto second = files::pdf::erase::read_page_characters(out->pdf, {0, 1});
  ASSERT_TRUE(second.has_value());
  std::string text;
  for (const auto& c : *second) text += fmt::format("{}{}", c.page, utf8(c.code_point));
  EXPECT_EQ(text, "0F0o0r0m1S1h1a1r1e1d1F1o1r1m");
}

// PDFium reads a line-end hyphen as code point 2 while a word goes on on the
// next line: erasing the hyphenated word matches the glyph "-" to it, and
// erasing the lines after it leaves a hyphen PDFium now reads as itself,
// which still counts as the same character.
TEST_F(EraseRun, LineEndHyphens) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 50 200 Td (exam-) Tj 0 -12 Td (ple) Tj 0 -12 Td (next) Tj ET"}}}.build();
  const auto chars = files::pdf::erase::read_page_characters(pdf, {0});
  ASSERT_TRUE(chars.has_value());
  ASSERT_EQ(chars->size(), 12u);
  ASSERT_EQ(chars->at(4).code_point, 2u);
  const auto unit = [&](std::size_t from, std::size_t to, const char* name) {
    std::vector<EraseChar> out(chars->begin() + static_cast<std::ptrdiff_t>(from), chars->begin() + static_cast<std::ptrdiff_t>(to));
    for (auto& c : out) c.unit_text = name;
    return out;
  };
  auto hyphenated = run(pdf, unit(0, 5, "exam-"));
  ASSERT_TRUE(hyphenated.has_value()) << hyphenated.error().message();
  EXPECT_EQ(hyphenated->erased_units, std::vector<std::string>{"exam-"});
  EXPECT_EQ(hyphenated->matched_count, 5u);

  auto next_lines = run(pdf, unit(5, 12, "ple next"));
  ASSERT_TRUE(next_lines.has_value()) << next_lines.error().message();
  EXPECT_EQ(next_lines->erased_units, std::vector<std::string>{"ple next"});
  EXPECT_TRUE(next_lines->refusals.empty());
  const auto after = files::pdf::erase::read_page_characters(next_lines->pdf, {0});
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 5u);
  EXPECT_EQ(after->at(4).code_point, 0x2Du);
}

TEST_F(EraseRun, AStructureFailureReturnsTheOriginal) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 100 200 Td (One) Tj ET"}}}.build();
  EraseOutcome so_far;
  so_far.erased_units = {"a"};
  so_far.matched_count = 3;
  so_far.requested = 4;
  so_far.refusals = {{"b", "unbalanced Q"}};
  so_far.pdf = "changed";
  std::vector<EraseChar> chars(4);
  chars[0].unit_text = chars[1].unit_text = "a";
  chars[2].unit_text = "b";
  chars[3].unit_text = "c";
  const auto restored = files::pdf::erase::restore_original(
      pdf, chars, so_far, files::EraseError::incomplete_objects("trailer Size is below maximum object number + 1"));
  EXPECT_EQ(restored.pdf, pdf);
  EXPECT_TRUE(restored.erased_units.empty());
  EXPECT_EQ(restored.matched_count, 0u);
  EXPECT_EQ(restored.requested, 4u);
  EXPECT_EQ(restored.refusals, (std::map<std::string, std::string>{{"a", "post-erasure-structure-mismatch"},
                                                                   {"b", "unbalanced Q"},
                                                                   {"c", "post-erasure-structure-mismatch"}}));
  EXPECT_EQ(restored.notes, std::vector<std::string>{"post-erasure structure validation failed; original restored: "
                                                     "xref/object mismatch: trailer Size is below maximum object number + 1"});
}

TEST_F(EraseRun, EntryChecks) {
  const std::string pdf = Pages{{{"BT /F1 10 Tf 100 200 Td (One) Tj ET"}}}.build();
  auto empty = run(pdf, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->pdf, pdf);
  EXPECT_TRUE(empty->notes.empty() && empty->refusals.empty() && empty->erased_units.empty());

  // A Size that does not lie above the largest object number.
  Pages small{{{"BT /F1 10 Tf 100 200 Td (One) Tj ET"}}};
  small.size = 5;
  auto refused = run(small.build(), unit_chars(pdf, 0, {0}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "xref/object mismatch: trailer Size is below maximum object number + 1");

  // A budget that earlier work of the job used up.
  auto budget = folivar::StreamBudget::create(1, 1);
  budget.shared->limit_hit = 1;
  auto exhausted = files::pdf::erase::erase_original_text({budget, pdf, pdf, unit_chars(pdf, 0, {0}), cache_});
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().kind(), files::EraseError::Pdf);

  // New objects are numbered above a Size larger than the objects.
  Pages large{{{"BT /F1 10 Tf 100 200 Td (One) Tj ET"}}};
  large.size = 40;
  const std::string spaced = large.build();
  auto out = run(spaced, unit_chars(spaced, 0, {0}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  auto doc = folivar::reader::load_mem(out->pdf);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(folivar::document::get_page_contents(*doc, {4, 0}).at(0).number, 40u);
}

TEST_F(EraseRun, HostileContentIsRefusedInBoundedTime) {
  std::string many;
  for (int i = 0; i < 500000; ++i) many += "q Q ";
  std::string deep(2000000, 'q');
  for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = ' ';
  struct Case {
    const char* what;
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a million operators", many + "BT /F1 10 Tf 100 200 Td (Word) Tj ET Q", "unbalanced Q"},
      {"a million nested saves", deep + "BT /F1 10 Tf 100 200 Td (Word) Tj ET", ""},
      {"a broken inline image", "BT /F1 10 Tf 100 200 Td (Word) Tj ET BI /W 1 /H ID", "inline-image"},
      {"an unterminated string", "BT /F1 10 Tf 100 200 Td (Word) Tj ET (", "unterminated string"},
  };
  for (const Case& c : cases) {
    const std::string pdf = Pages{{{c.content}}}.build();
    auto chars = unit_chars(pdf, 0, {0});
    ASSERT_FALSE(chars.empty()) << c.what;
    auto out = run(pdf, chars);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message();
    if (c.reason.empty()) {
      EXPECT_EQ(out->erased_units.size(), 1u) << c.what;
    } else {
      EXPECT_EQ(out->pdf, pdf) << c.what;
      EXPECT_EQ(out->refusals.begin()->second, c.reason) << c.what;
    }
  }
}

TEST_F(EraseRun, FontsWhoseWidthsLie) {
  // The Widths end before the last code shown and give no default: the
  // matcher cannot know where the pen goes, and the page is refused.
  Pages pages{{{"BT /F1 10 Tf 100 200 Td (AB) Tj ET"}}};
  pages.font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [500] >>";
  const std::string pdf = pages.build();
  auto out = run(pdf, unit_chars(pdf, 0, {0}));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->pdf, pdf);
  EXPECT_EQ(out->refusals.begin()->second, "missing width");
  EXPECT_EQ(out->notes, std::vector<std::string>{"page 1: missing width"});
}

TEST_F(EraseRun, ADecompressionBombFailsTheRun) {
  const std::string bomb = folivar::object::flate_encode(std::string(20 * 1024 * 1024, ' '));
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", font_object(),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> /Contents [5 0 R 6 0 R] >>",
      stream("BT /F1 10 Tf 100 200 Td (Word) Tj ET"),
      fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", bomb.size(), bomb)};
  const std::string pdf = pdf_tools::build_pdf(objects);
  auto out = run(pdf, unit_chars(pdf, 0, {0}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), files::EraseError::Pdf);
  ASSERT_NE(out.error().library_error(), nullptr);
  EXPECT_TRUE(out.error().library_error()->is_memory_limit());
  EXPECT_EQ(out.error().library_error()->cause_message(),
            "decompressed output exceeded the 8388608-byte limit (possible decompression bomb)");
}

}  // namespace
