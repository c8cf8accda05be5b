// Page verification of the layout export: the character checks at their
// thresholds, the cross-check test, which translations are placed and which
// appended, the reading order, and running headings shown once.

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "files/pdf/export/page_records.hpp"

namespace files::pdf::export_ {
namespace {

using inplace::Box;
using inplace::UnitFate;
using inplace::PageCheck;

// The page is counted from zero, and the box is left, right, top, bottom with y running down. The
// text is moved into source_text first and line_texts is filled from there, because the parameter
// is empty or unspecified after the move.
LayoutUnit unit(std::string id, std::uint64_t page, std::string text, Box box = {72, 540, 100, 112}) {
  LayoutUnit u;
  u.id = std::move(id);
  u.page_index = page;
  u.source_text = std::move(text);
  u.line_texts = {u.source_text};
  u.box = box;
  u.line_count = 1;
  return u;
}

std::string chars(std::size_t n, char c = 'a') { return std::string(n, c); }

// One page's worth of inputs: units, their targets (nullopt = untranslated)
// and the in-place outcomes (kind 0 = placed), with a clean cross-check report.
struct Fixture {
  // units, targets and outcomes run in parallel: add() appends one entry to each, and entry i of
  // each belongs to the same unit. A test that changes one by hand has to keep the others in step,
  // or clear outcomes and run without a report.
  std::vector<LayoutUnit> units;
  std::vector<std::optional<std::string>> targets;
  std::vector<LayoutPage> pages;
  std::vector<UnitOutcome> outcomes;
  TranslationMap translations;
  InplaceCheckReport report;
  // Every unit's page_index must be below this, since run() uses it as an index into pages without
  // a check.
  std::uint64_t page_count = 1;

  // The order matters because of the moves: the translation is stored before the target is moved
  // away, and the outcome copies the unit before the unit itself is moved. An untranslated unit
  // gets no entry in translations.
  void add(LayoutUnit u, std::optional<std::string> target, bool placed) {
    if (target) translations[u.id] = *target;
    targets.push_back(std::move(target));
    UnitOutcome o;
    o.unit = u;
    o.fate = placed ? UnitFate::Placed : UnitFate::NotPlaced;
    outcomes.push_back(std::move(o));
    units.push_back(std::move(u));
  }

  std::vector<ExportPage> run(bool with_report = true) {
    pages.resize(page_count);
    for (LayoutPage& p : pages) {
      // resize keeps the pages of an earlier run, so their blocks are emptied first; otherwise a
      // second run would list each unit twice.
      p.blocks.clear();
      p.view_height = 792;
    }
    for (const LayoutUnit& u : units) pages[u.page_index].blocks.push_back(u);
    // The counts are made to agree with each other, as the cross-check requires: with three units
    // of which two are placed, 2 placed + 1 not placed + 0 of other kinds = 3 keys. Any fate other
    // than Placed, Restored included, falls into kind_one_units.
    report.layout_key_count = units.size();
    report.placed_units = static_cast<std::uint64_t>(std::ranges::count(outcomes, UnitFate::Placed, &UnitOutcome::fate));
    report.kind_one_units = outcomes.size() - report.placed_units;
    report.other_kind_units = 0;
    report.source_page_count = report.output_page_count = page_count;
    report.pages.clear();
    for (std::uint64_t p = 0; p < page_count; ++p) report.pages.push_back(PageCheck{p, 0, 0, 0});
    VerificationInputs in;
    in.units = units;
    in.pages = pages;
    in.targets = targets;
    in.translations = &translations;
    in.page_count = page_count;
    in.outcomes = &outcomes;
    // Without a report the pointer is null, which stands for a cross-check that did not take
    // place.
    in.report = with_report ? &report : nullptr;
    return verify_pages(in);
  }
};

// Marks the unit as body text, so its n characters count for the body coverage as well as for the
// page's shares. The box is 12 points high, and callers set units 30 points apart so that they do
// not overlap.
LayoutUnit body(std::string id, std::size_t n, double y = 100) {
  LayoutUnit u = unit(std::move(id), 0, chars(n), {72, 540, y, y + 12});
  u.body_size = true;
  return u;
}

TEST(PageRecords, CharacterChecksAtTheirThresholds) {
  struct Case {
    const char* name;
    std::size_t placed, unplaced, untranslated;
    std::vector<std::string> codes;
  };
  // Each case adds up to 100 characters, so the numbers are percentages, and the limits themselves
  // still pass: 20% untranslated, 80% of the body placed, 50% of the page placed. With 21
  // untranslated only 79 are placed, which is why that case breaks the coverage rule too.
  for (const Case& c : std::vector<Case>{
           {"all placed", 100, 0, 0, {}},
           {"20% untranslated", 80, 0, 20, {}},
           {"21% untranslated", 79, 0, 21, {"untranslated-page", "coverage"}},
           {"80% body placed", 80, 20, 0, {}},
           {"79% body placed", 79, 21, 0, {"coverage"}},
           {"50% placed", 50, 50, 0, {"coverage"}},
           {"49% placed", 49, 51, 0, {"page-coverage", "coverage"}},
       }) {
    Fixture f;
    f.add(body("p1-0", c.placed, 100), "x", true);
    if (c.unplaced) f.add(body("p1-1", c.unplaced, 130), "y", false);
    if (c.untranslated) f.add(body("p1-2", c.untranslated, 160), std::nullopt, false);
    const auto pages = f.run();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].codes, c.codes) << c.name;
    // Any code makes the page Bilingual. Without codes, a translation that was not placed makes it
    // a Supplement; text that is merely untranslated leaves it Layout, since there is nothing to
    // append.
    EXPECT_EQ(pages[0].kind, c.codes.empty() ? (c.unplaced ? PageKind::Supplement : PageKind::Layout)
                                             : PageKind::Bilingual)
        << c.name;
  }
}

TEST(PageRecords, APageWithCodesPlacesNothing) {
  Fixture f;
  LayoutUnit cell = body("p1-0", 30);
  // 30 of the page's 100 characters stand in a table cell, enough for the "table" code.
  cell.tabular = true;
  f.add(cell, "x", true);
  f.add(body("p1-1", 70, 130), "y", true);
  const auto pages = f.run();
  EXPECT_EQ(pages[0].codes, std::vector<std::string>{"table"});
  // Both units were placed in the PDF, but a page with codes gets its source back, so the record
  // moves them all to appended.
  EXPECT_TRUE(pages[0].placed.empty());
  EXPECT_EQ(pages[0].appended, (std::vector<std::string>{"p1-0", "p1-1"}));
  EXPECT_EQ(pages[0].kind, PageKind::Bilingual);
}

TEST(PageRecords, NumericTables) {
  const auto run = [](std::vector<std::string> cells, std::uint64_t lines) {
    Fixture f;
    // The long body text keeps the table's share small: the first case has 14 cell characters
    // beside 400, about 3%, so "table" stays away and only the numeric rule can add a code.
    f.add(body("p1-0", 400), "x", true);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      LayoutUnit c = unit(fmt::format("p1-{}", i + 1), 0, cells[i], {72, 100, 200.0 + 20 * i, 212.0 + 20 * i});
      c.tabular = true;
      c.line_count = lines;
      f.add(c, "x", true);
    }
    return f.run()[0].codes;
  };
  EXPECT_EQ(run({"1,234.5", "6,789.0"}, 1), std::vector<std::string>{"numeric-table"});
  // One cell with a word is enough to make the table not numeric.
  EXPECT_TRUE(run({"1,234.5", "Total"}, 1).empty());
  // A single numeric cell is also reported when it spans two lines.
  EXPECT_EQ(run({"12345678 9"}, 2), std::vector<std::string>{"numeric-table"});
}

TEST(PageRecords, LabelsThatDoNotCount) {
  struct Case {
    const char* text;
    bool counts;
  };
  for (const Case& c : std::vector<Case>{{"Room 12", true},
                                         {" 2024 ", false},
                                         {"mail@example.org", false},
                                         {"https://example.org", false},
                                         {"Contents", true}}) {
    LayoutUnit u = unit("p1-0", 0, c.text);
    u.short_label = true;
    const std::vector<std::string> untranslated{"p1-0"};
    EXPECT_EQ(counts_for_checks(untranslated, u), c.counts) << c.text;
    // The same label counts as soon as it is not in the untranslated list, so a bare number or an
    // address is left out only where it has no translation.
    EXPECT_TRUE(counts_for_checks({}, u)) << c.text;
  }
  // A page whose only text is an uncounted label: only the cross-check can fail it.
  Fixture f;
  // With its only label uncounted the page has 0 counted characters, and the share checks must
  // cope with that total. The unit is still listed as untranslated.
  LayoutUnit u = unit("p1-0", 0, "12345");
  u.short_label = true;
  f.add(u, std::nullopt, false);
  const auto pages = f.run();
  EXPECT_EQ(pages[0].metrics.counted_chars, 0u);
  EXPECT_TRUE(pages[0].codes.empty());
  EXPECT_EQ(pages[0].untranslated, std::vector<std::string>{"p1-0"});
}

TEST(PageRecords, UntranslatedMeansAbsentBlankOrTheSameText) {
  Fixture f;
  f.add(body("p1-0", 10), std::nullopt, false);
  f.add(body("p1-1", 10, 130), "  \n", false);
  // The target differs from the source only in case and in a no-break space, so it counts as not
  // translated.
  f.add(unit("p1-2", 0, "Hello World", {72, 540, 160, 172}), "hello\u00A0world", false);
  f.add(body("p1-3", 10, 190), "x", true);
  const auto pages = f.run();
  EXPECT_EQ(pages[0].untranslated, (std::vector<std::string>{"p1-0", "p1-1", "p1-2"}));
  // Texts are lower-cased, not case-folded: "STRASSE" becomes "strasse", while the ß of "Straße"
  // stays.
  EXPECT_TRUE(same_text("Straße", "STRASSE") == false);
  // The sigma ends the result but is expected as σ and not in its word-final form ς.
  EXPECT_EQ(normalize_text(" A B\tΣ "), "abσ");
  EXPECT_EQ(normalize_text("\u0130"), "i\u0307");  // full lower-case mapping: two characters
  // Every ASCII character comes out as ICU's lower-casing in the root locale
  // gives it (white space dropped), alone and beside a character beyond ASCII.
  std::string ascii, lowered;
  for (int c = 1; c < 0x80; ++c) {
    ascii.push_back(static_cast<char>(c));
    icu::UnicodeString one(static_cast<UChar32>(c));
    one.toLower(icu::Locale::getRoot());
    std::string expected;
    // White space leaves the expected text empty: "A" gives "a", while a tab gives nothing.
    if (!u_isUWhiteSpace(c)) one.toUTF8String(expected);
    EXPECT_EQ(normalize_text(std::string(1, static_cast<char>(c))), expected) << c;
    EXPECT_EQ(normalize_text(std::string(1, static_cast<char>(c)) + "\u00c9"), expected + "\u00e9") << c;
    lowered += expected;
  }
  EXPECT_EQ(normalize_text(ascii), lowered);
  EXPECT_EQ(normalize_text(ascii + "\u00c9"), lowered + "\u00e9");
  EXPECT_EQ(normalize_text("Harbour\u00A0Town"), "harbourtown");
}

// Two texts are the same exactly when their normalized forms are, whether they
// differ early, late or only in length, in ASCII or beyond, with mappings of
// several characters, and with bytes that are no UTF-8 (which ICU reads as
// U+FFFD).
TEST(PageRecords, SameTextIsEqualNormalizedText) {
  const std::vector<std::string> texts = {"",
                                          " \t\n",
                                          "Harbour Town",
                                          "harbourtown",
                                          "HARBOUR  TOWN ",
                                          "Harbour Tow",
                                          "Harbour Towns",
                                          "\u00dcbersetzt 3: Harbour Town",
                                          "\u00fcbersetzt3:harbourtown",
                                          "\u0130stanbul",
                                          "i\u0307stanbul",
                                          "istanbul",
                                          "\u03a3\u039f\u03a3",
                                          "\u03c3\u03bf\u03c3",
                                          "Stra\u00dfe",
                                          "STRASSE",
                                          "\u00a0\u3000Harbour\u2003Town\u3000",
                                          "\xC3",
                                          "\xEF\xBF\xBD",
                                          "Harbour\xFFTown",
                                          "harbour\uFFFDtown",
                                          "\xED\xA0\x80",
                                          "\U0001F600 Harbour",
                                          "\U0001F600harbour"};
  // Each text meets each other one in both orders and also itself, 24 × 24 = 576 comparisons, so
  // an answer that depends on the order of the arguments shows up.
  for (const std::string& a : texts)
    for (const std::string& b : texts)
      EXPECT_EQ(same_text(a, b), normalize_text(a) == normalize_text(b)) << a << " | " << b;
  // The loops only hold the two functions against each other, so a mistake they share would pass
  // there; these lines fix the answers themselves.
  EXPECT_TRUE(same_text("Harbour Town", "\u00a0harbour\u2003TOWN"));
  EXPECT_TRUE(same_text("Harbour\xFFTown", "harbour\uFFFDtown"));
  EXPECT_EQ(normalize_text("Harbour\xFFTown \u00c9"), "harbour\uFFFDtown\u00e9");
  EXPECT_FALSE(same_text("Harbour Tow", "Harbour Town"));
}

TEST(PageRecords, TheCrossCheckDecidesVerification) {
  const auto codes = [](const std::function<void(InplaceCheckReport&)>& change, bool with_report = true) {
    Fixture f;
    f.add(body("p1-0", 50), "x", true);
    f.add(body("p1-1", 50, 130), "y", true);
    f.run();  // fills the clean report
    // The change is made to a copy of the report that run() filled, and verify_pages is then
    // called directly, because another run() would write the clean values again.
    InplaceCheckReport report = f.report;
    change(report);
    // The values go by position, so they must follow the order in which VerificationInputs
    // declares its fields.
    VerificationInputs in{f.units, f.pages, f.targets, &f.translations, 1, &f.outcomes,
                          with_report ? &report : nullptr};
    return verify_pages(in)[0].codes;
  };
  const std::vector<std::string> failed{"verification"};
  EXPECT_TRUE(codes([](InplaceCheckReport&) {}).empty());
  EXPECT_EQ(codes([](InplaceCheckReport&) {}, false), failed);
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.lines_on_ink = {"p1-1:line2"}; }), failed);
  // The named line belongs to a unit of another page, so this page is not blamed for it.
  EXPECT_TRUE(codes([](InplaceCheckReport& r) { r.lines_on_ink = {"p2-1:line2"}; }).empty());
  // Either side of an overlapping pair is enough; here the page's unit is the second.
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.overlapping_units = {{"p9-9", "p1-0"}}; }), failed);
  // An unmatched key fails the page even though it names no unit of it, since such a report does
  // not fit the document as a whole.
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.unit_keys_unmatched = {"p9-9"}; }), failed);
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.output_page_count = 2; }), failed);
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.pages[0].changed_outside = 0.0011; }), failed);
  // The limit itself passes: 0.001 of the page may change outside the units, 0.0011 may not.
  EXPECT_TRUE(codes([](InplaceCheckReport& r) { r.pages[0].changed_outside = 0.001; }).empty());
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.pages[0].path_changes = 1; }), failed);
  EXPECT_EQ(codes([](InplaceCheckReport& r) { r.pages.clear(); }), failed);
  // Three keys now stand against two counted units, so the report no longer adds up.
  EXPECT_EQ(codes([](InplaceCheckReport& r) { ++r.layout_key_count; }), failed);
  EXPECT_TRUE(report_names_unit("p1-1:line3", "p1-1"));
  // "p1-10" begins with "p1-1" but is another unit, so the name has to end there or go on with a
  // colon.
  EXPECT_FALSE(report_names_unit("p1-10", "p1-1"));
}

TEST(PageRecords, ARestoredPageIsAPlanMismatchAndNoOutcomesAppendEverything) {
  Fixture f;
  f.add(body("p1-0", 50), "x", false);
  f.outcomes[0].fate = UnitFate::Restored;
  auto pages = f.run();
  // None of the 50 characters is placed, which breaks both coverage rules, and the restored unit
  // adds the mismatch. The comparison also fixes the order of the codes.
  EXPECT_EQ(pages[0].codes, (std::vector<std::string>{"page-coverage", "coverage", "plan-mismatch"}));

  Fixture fallback;
  fallback.add(body("p1-0", 50), "x", true);
  // The unit was added as placed, but without outcomes nothing vouches for that, so its
  // translation is appended.
  fallback.outcomes.clear();
  pages = fallback.run(false);
  EXPECT_EQ(pages[0].appended, std::vector<std::string>{"p1-0"});
  EXPECT_EQ(pages[0].kind, PageKind::Bilingual);
}

TEST(PageRecords, PagesWithoutUnitsAreLayout) {
  Fixture f;
  f.page_count = 3;
  LayoutUnit u = body("p2-0", 50);
  // body() puts units on the first page, so the index is set by hand to match the id's "p2".
  u.page_index = 1;
  f.add(u, "x", true);
  const auto pages = f.run();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].page, 1u);
  EXPECT_TRUE(pages[0].codes.empty());
  EXPECT_EQ(pages[0].kind, PageKind::Layout);
  EXPECT_EQ(pages[1].placed, std::vector<std::string>{"p2-0"});
  EXPECT_EQ(pages[1].kind, PageKind::Layout);
}

std::vector<std::string> ids(const std::vector<const LayoutUnit*>& units) {
  std::vector<std::string> out;
  for (const LayoutUnit* u : units) out.push_back(u->id);
  return out;
}

TEST(PageRecords, ReadingOrderByColumnsBetweenWideUnits) {
  std::vector<LayoutUnit> units{
      unit("footer", 0, "f", {72, 540, 700, 712}),    unit("right-2", 0, "r", {312, 540, 140, 152}),
      unit("left-2", 0, "l", {72, 300, 140, 152}),    unit("title", 0, "t", {72, 540, 72, 90}),
      unit("right-1", 0, "r", {312, 540, 110, 122}),  unit("left-1", 0, "l", {72, 300, 110, 122}),
  };
  std::vector<const LayoutUnit*> refs;
  for (const LayoutUnit& u : units) refs.push_back(&u);
  // The title and the footer span 72 to 540, across both columns, and divide the page into bands.
  // Between them the left column (72 to 300) is read to its end before the right one (312 to 540).
  sort_reading_order(refs);
  EXPECT_EQ(ids(refs), (std::vector<std::string>{"title", "left-1", "left-2", "right-1", "right-2", "footer"}));
  // Without wide units, a 12-point gap cuts the columns.
  std::vector<const LayoutUnit*> columns{&units[1], &units[2], &units[4], &units[5]};
  sort_reading_order(columns);
  EXPECT_EQ(ids(columns), (std::vector<std::string>{"left-1", "left-2", "right-1", "right-2"}));
}

// A one-line heading at the top of `on` pages of 40, translated `translation`
// on each page (the page of `odd` gets "other").
std::vector<ExportPage> headings(std::uint64_t on, std::uint64_t odd = 1000) {
  Fixture f;
  f.page_count = 40;
  for (std::uint64_t p = 0; p < 40; ++p) {
    // The 200 placed characters outweigh the 18 of the unplaced heading, more than 90% of the
    // page, so no coverage code turns the page Bilingual and hides what the headings do.
    LayoutUnit b = body(fmt::format("p{}-1", p + 1), 200, 300);
    b.page_index = p;
    f.add(b, "body", true);
    if (p < on) {
      LayoutUnit h = unit(fmt::format("p{}-0", p + 1), p, "Annual report 2024", {72, 300, 30, 42});
      f.add(h, p == odd ? "other" : "Jahresbericht 2024", false);
    }
  }
  return f.run();
}

TEST(PageRecords, RunningHeadingsAreShownOnce) {
  const auto pages = headings(12);
  for (std::uint64_t p = 0; p < 12; ++p) {
    ASSERT_EQ(pages[p].repeated.size(), 1u) << p;
    // The fields are the page's own heading, the heading shown for it and that one's page, counted
    // from one. The first page's entry points to itself.
    EXPECT_EQ(pages[p].repeated[0], (RepeatedUnit{fmt::format("p{}-0", p + 1), "p1-0", 1}));
    EXPECT_TRUE(pages[p].appended.empty()) << p;
    EXPECT_EQ(pages[p].kind, p == 0 ? PageKind::Supplement : PageKind::Layout) << p;
  }
  EXPECT_EQ(pages[0].consolidated, std::vector<std::string>{"p1-0"});

  // 9 of 40 pages (22.5%) are too few for a running heading, while 12 of 40 (30%) are enough, so
  // here each page appends its own.
  const auto few = headings(9);
  for (std::uint64_t p = 0; p < 9; ++p) {
    EXPECT_TRUE(few[p].repeated.empty()) << p;
    EXPECT_EQ(few[p].appended, std::vector<std::string>{fmt::format("p{}-0", p + 1)}) << p;
  }

  // The page at index 5 has another translation and keeps its heading, p6-0, as its own
  // supplement. The other 11 still agree, and 11 of 40 pages are enough to be shown once.
  const auto differing = headings(12, 5);
  EXPECT_EQ(differing[5].appended, std::vector<std::string>{"p6-0"});
  EXPECT_TRUE(differing[5].repeated.empty());
  EXPECT_EQ(differing[6].repeated.size(), 1u);
}

}  // namespace
}  // namespace files::pdf::export_
