// A rewrite run's pages decided in real forked page helpers, each with its own
// PDFium, on a ghostscript document whose later pages are in a font the file
// does not hold (so that the eraser refuses them and they are measured again):
// the export and the page pass give what one process gives, and a helper that
// fails, dies, answers garbage or forges a page leaves the result unchanged.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>

#include "files/pdf/erase/char_jobs.hpp"
#include "files/pdf/erase/page_chars.hpp"
#include "files/pdf/export/export.hpp"
#include "files/pdf/inplace/page_decisions.hpp"
#include "files/pdf/page_pass/pass.hpp"
#include "files/pdf/page_pass/source_hash.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "job_helpers.hpp"
#include "newsletter_pdf.hpp"
#include "pdf_tools.hpp"
#include "pseudo_translation.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::inplace {
namespace {

namespace fs = std::filesystem;
using tolvane_test::read_file;

// A page in the standard Helvetica, which ghostscript leaves out of the file.
constexpr const char* kHelveticaPage = R"(/Helvetica findfont 11 scalefont setfont
72 720 moveto (The bridge closes for repairs in the first week of June.) show
72 700 moveto (Buses run from the station to the harbour every twenty minutes.) show
showpage
)";

std::string box_text(const std::optional<Box>& b) {
  return b ? fmt::format("[{} {} {} {}]", b->x0, b->y0, b->x1, b->y1) : "-";
}

// What a pass or an export says of each unit.
std::string described(const std::vector<UnitOutcome>& outcomes) {
  std::string out;
  for (const UnitOutcome& o : outcomes) {
    out += fmt::format("{} {} {} {} {} {}", o.unit.id, fate_bytes(o.fate, o.unit.decision).kind, fate_bytes(o.fate, o.unit.decision).reason, o.fit_scale.value_or(-1),
                       box_text(o.placed_box), o.translation.value_or("-"));
    for (const Box& b : o.line_boxes) out += " " + box_text(b);
    out += "\n";
  }
  return out;
}

class PageDecisions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
    dir_ = new tolvane_test::TempDir("tolvane-page-decisions");
    const std::string ps = inplace_fixtures::newsletter();
    const std::string pages = ps.substr(std::string(inplace_fixtures::kPageSetup).size());
    std::string helvetica;
    for (int i = 0; i < 4; ++i) helvetica += kHelveticaPage;
    path_ = new fs::path(pdf_tools::ghostscript_pdf(
        dir_->path(), "mixed", std::string(inplace_fixtures::kPageSetup) + pages + pages + helvetica));
    auto opened = open_layout_document(*path_);
    ASSERT_TRUE(opened) << opened.error().message();
    doc_ = new InplaceDocument(std::move(*opened));
    targets_ = new Targets;
    for (const LayoutUnit& u : doc_->sent_blocks)
      targets_->push_back("Zebra " + pseudo_translation::lengthened(u.source_text));
  }
  static void TearDownTestSuite() {
    delete targets_;
    delete doc_;
    delete path_;
    delete dir_;
  }
  void SetUp() override { previous_ = ::signal(SIGCHLD, SIG_IGN); }
  void TearDown() override { ::signal(SIGCHLD, previous_); }

  // Helpers without a sandbox, serving `jobs`, that read no pages.
  static page_split::PageHelpers helpers(unsigned count, page_split::HelperJobs jobs) {
    return inplace_fixtures::job_helpers(count, std::move(jobs));
  }

  // One page pass over the document's translations, its memo started as the export starts it.
  static parser::PagePassResult pass(PageDeciders* deciders) {
    parser::EraseCache cache;
    cache.source_hash = parser::source_hash(doc_->text.bytes);
    cache.rewrites.metrics = DocumentMetrics{doc_->layout.body_size, doc_->layout.pitch_ratio};
    cache.rewrites.page_count = doc_->layout.page_count;
    cache.rewrites.deciders = deciders;
    const TranslationMap map = export_::translation_map(doc_->sent_blocks, *targets_);
    auto result =
        parser::collect_page_text(doc_->text.bytes, std::nullopt, map, export_::export_pass_options("de"), cache);
    EXPECT_TRUE(result) << result.error().message();
    return result ? std::move(*result) : parser::PagePassResult{};
  }

  static tolvane_test::TempDir* dir_;
  static fs::path* path_;
  static InplaceDocument* doc_;
  static Targets* targets_;

 private:
  sighandler_t previous_ = SIG_DFL;
};
tolvane_test::TempDir* PageDecisions::dir_ = nullptr;
fs::path* PageDecisions::path_ = nullptr;
InplaceDocument* PageDecisions::doc_ = nullptr;
Targets* PageDecisions::targets_ = nullptr;

TEST_F(PageDecisions, HelpersDecideTheLaterPagesAndTheExportIsTheOneOfOneProcess) {
  ASSERT_EQ(doc_->layout.page_count, 8u);
  auto alone = export_::export_document(*doc_, *targets_, "de");
  ASSERT_TRUE(alone) << alone.error().message();
  ASSERT_FALSE(alone->fallback) << alone->fallback_message;
  // The Helvetica pages come out bilingual, the others in place.
  EXPECT_EQ(alone->pages.front().kind, export_::PageKind::Layout);
  EXPECT_EQ(alone->pages.back().kind, export_::PageKind::Bilingual);

  // Each helper notes the pages it decided.
  const fs::path marks = dir_->path() / "marks";
  fs::create_directories(marks);
  page_split::HelperJobs served = layout_save_jobs();
  served[kDecidePagesJob] = [job = served[kDecidePagesJob], marks](std::string payload) {
    if (auto decoded = decode_decide_job(payload)) {
      std::ofstream note(marks / std::to_string(::getpid()), std::ios::app);
      for (const std::uint64_t p : decoded->pages) note << p << " ";
      note << "\n";
    }
    return job(std::move(payload));
  };
  page_split::PageHelpers three = helpers(3, served);
  for (int save = 0; save < 2; ++save) {
    auto split = export_::export_document(*doc_, *targets_, "de", &three);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(pdf_tools::without_file_identifier(split->pdf), pdf_tools::without_file_identifier(alone->pdf));
    EXPECT_EQ(layout_summary(*split), layout_summary(*alone));
    EXPECT_EQ(split->fallback, alone->fallback);
    for (std::size_t k = 0; k < three.size(); ++k) EXPECT_TRUE(three.idle(k));  // ready for the next Save
  }
  // In each Save the first measuring run hands out pages 3 to 8 in three
  // parts; the Helvetica pages (5 to 8), measured again without their
  // translations, are known from their first decisions and go out to no helper.
  std::vector<std::string> decided;
  for (const pid_t pid : three.pids()) decided.push_back(read_file(marks / std::to_string(pid)));
  EXPECT_EQ(decided, (std::vector<std::string>{"2 3 \n2 3 \n", "4 5 \n4 5 \n", "6 7 \n6 7 \n"}));
}

// The answers are taken and decoded beside the run; once the run has
// finished, even without taking them, every helper is free for the next job
// and nothing handed out is left to take.
TEST_F(PageDecisions, AFinishedRunLeavesEveryHelperFree) {
  page_split::PageHelpers three = helpers(3, layout_save_jobs());
  HelperDeciders deciders(three, doc_->layout.pages);
  const TranslationMap map = export_::translation_map(doc_->sent_blocks, *targets_);
  RunRequest request{doc_->text.bytes, &map, export_::export_pass_options("de"),
                     DocumentMetrics{doc_->layout.body_size, doc_->layout.pitch_ratio}, {}, nullptr};
  for (std::uint64_t p = 0; p < doc_->layout.page_count; ++p) request.pages.push_back(p);
  deciders.begin(request);
  deciders.finish();
  for (std::size_t k = 0; k < three.size(); ++k) EXPECT_TRUE(three.idle(k)) << k;
  for (const std::uint64_t p : request.pages) EXPECT_TRUE(deciders.take(p).empty()) << p;
  EXPECT_EQ(deciders.pages_taken(), 0u);
}

// A helper that fails, ends, or answers what its pages cannot give leaves
// them to this process: the pass stays the same.
TEST_F(PageDecisions, PagesOfAHelperWithoutASoundAnswerAreDecidedHere) {
  const parser::PagePassResult alone = pass(nullptr);
  ASSERT_FALSE(alone.pdf.empty());
  {
    page_split::PageHelpers two = helpers(2, layout_save_jobs());
    HelperDeciders deciders(two, doc_->layout.pages);
    const parser::PagePassResult split = pass(&deciders);
    EXPECT_EQ(pdf_tools::without_file_identifier(split.pdf), pdf_tools::without_file_identifier(alone.pdf));
    EXPECT_EQ(described(split.outcomes), described(alone.outcomes));
    EXPECT_GT(deciders.pages_taken(), 0u);
  }
  // An edit of a helper's decisions; false when the answer has nothing it can forge.
  using Edit = std::function<bool(std::vector<std::uint64_t>&, std::vector<RewriteMemo::Page>&)>;
  // A helper deciding its pages for real, its answer forged; with nothing to
  // forge it declines, so that none of its pages is taken.
  const auto forged = [](Edit edit) -> page_split::HelperJob {
    return [edit](std::string_view payload) -> std::optional<std::string> {
      auto job = decode_decide_job(payload);
      if (!job) return std::nullopt;
      auto decided = decide_pages(job->source, job->translations, job->options, job->metrics, job->pages);
      if (!decided || !edit(job->pages, *decided)) return std::string(1, '\1');
      return '\0' + encode_decisions(job->pages, *decided);
    };
  };
  using Pages = std::vector<RewriteMemo::Page>;
  // The first run of a page's decisions, if any.
  const auto first_run = [](Pages& d) -> TextRun* {
    for (RewriteMemo::Page& page : d)
      if (!page.runs.empty()) return &page.runs.front();
    return nullptr;
  };
  const auto first_glyph = [](Pages& d) -> GlyphBox* {
    for (RewriteMemo::Page& page : d)
      if (!page.glyphs->empty()) return &page.glyphs->front();
    return nullptr;
  };
  struct Case {
    const char* what;
    page_split::HelperJob job;
  };
  const Case cases[] = {
      {"no answer", [](std::string_view) { return std::optional<std::string>(); }},
      {"could not decide", [](std::string_view) { return std::optional<std::string>(std::string(1, '\1')); }},
      {"garbage", [](std::string_view) { return std::optional<std::string>(std::string("\0garbage", 8)); }},
      {"a helper's death", [](std::string_view) -> std::optional<std::string> { ::_exit(9); }},
      {"a page missing", forged([](auto&, Pages& d) {
         d.pop_back();
         return true;
       })},
      {"pages out of order", forged([](auto& p, Pages& d) {
         std::swap(p[0], p[1]);
         std::swap(d[0], d[1]);
         return true;
       })},
      {"a unit of another page", forged([](auto&, Pages& d) {
         d[0].outcomes.at(0).unit.id = "p1-0";
         return true;
       })},
      {"a moved unit", forged([](auto&, Pages& d) {
         d[0].outcomes.at(0).unit.box.x0 += 1;
         return true;
       })},
      {"another translation", forged([](auto&, Pages& d) {
         d[0].translations.at(0).second = "forged";
         return true;
       })},
      {"a glyph of another page", forged([&](auto&, Pages& d) {
         GlyphBox* g = first_glyph(d);
         return g != nullptr && (g->page = 0, true);
       })},
      {"a glyph of a stranger", forged([&](auto&, Pages& d) {
         GlyphBox* g = first_glyph(d);
         return g != nullptr && (g->key = "p1-0", true);
       })},
      {"a run on another page", forged([&](auto&, Pages& d) {
         TextRun* t = first_run(d);
         return t != nullptr && (t->page_index = 0, true);
       })},
      {"a run in a font the run lacks", forged([&](auto&, Pages& d) {
         TextRun* t = first_run(d);
         return t != nullptr && (t->chain = 99, true);
       })},
      {"a run that draws nowhere", forged([&](auto&, Pages& d) {
         TextRun* t = first_run(d);
         return t != nullptr && (t->matrix[4] = NAN, true);
       })},
      {"a placed box at infinity", forged([](auto&, Pages& d) {
         for (RewriteMemo::Page& page : d)
           for (UnitOutcome& o : page.outcomes)
             if (o.placed_box) return (o.placed_box->x1 = INFINITY, true);
         return false;
       })},
  };
  for (const Case& c : cases) {
    page_split::PageHelpers two = helpers(2, {{kDecidePagesJob, c.job}});
    HelperDeciders deciders(two, doc_->layout.pages);
    const parser::PagePassResult split = pass(&deciders);
    EXPECT_EQ(pdf_tools::without_file_identifier(split.pdf), pdf_tools::without_file_identifier(alone.pdf)) << c.what;
    EXPECT_EQ(described(split.outcomes), described(alone.outcomes)) << c.what;
    EXPECT_EQ(deciders.pages_taken(), 0u) << c.what;
  }
}

// Reads the pages it is asked for as the eraser reads them alone, and counts the readings.
class CountingReaders final : public erase::CharacterReaders {
 public:
  std::expected<erase::PageCharacters, PdfError> read(std::string_view pdf, const std::set<std::size_t>& pages,
                                                      std::span<const erase::EraseChar>,
                                                      erase::DocumentChecks checks) override {
    asked.push_back(pages);
    auto read = erase::read_page_characters(pdf, pages, checks);
    if (!read) return std::unexpected(read.error());
    erase::PageCharacters out;
    out.parts.push_back(std::move(*read));
    return out;
  }
  std::vector<std::set<std::size_t>> asked;
};

// The measuring runs, here and in the helpers, read PDFium's characters of
// every page with glyphs as the eraser reads them before erasure, and the
// eraser takes them instead of reading those pages again: only its reading
// after the refusals, of pages whose characters it has taken, is read. A
// helper whose reading is not what PDFium gives leaves the pages to be read
// again, the pass unchanged.
TEST_F(PageDecisions, TheEraserTakesThePagesTheMeasuringRunsRead) {
  const TranslationMap map = export_::translation_map(doc_->sent_blocks, *targets_);
  {
    page_split::PageHelpers two = helpers(2, layout_save_jobs());
    HelperDeciders deciders(two, doc_->layout.pages);
    RewriteMemo memo;
    memo.metrics = DocumentMetrics{doc_->layout.body_size, doc_->layout.pitch_ratio};
    memo.page_count = doc_->layout.page_count;
    memo.deciders = &deciders;
    memo.reading = parser::eraser_page_reading();
    auto measured = rewrite_pages(doc_->text.bytes, std::nullopt, map, export_::export_pass_options("de"),
                                  RewriteMeasure{.glyphs_in_memo = true}, std::nullopt, &memo);
    ASSERT_TRUE(measured) << measured.error().message();
    EXPECT_GT(deciders.pages_taken(), 0u);
    ASSERT_EQ(memo.pages.size(), 8u);
    for (const auto& [p, page] : memo.pages) {
      ASSERT_TRUE(page.glyphs) << p;
      ASSERT_EQ(page.reading.has_value(), !page.glyphs->empty()) << p;
      if (!page.reading) continue;
      const std::size_t pages[] = {static_cast<std::size_t>(p)};
      auto read = erase::read_page_characters(doc_->text.bytes, {pages[0]}, erase::DocumentChecks::Elsewhere);
      ASSERT_TRUE(read) << p;
      EXPECT_EQ(erase::decode_characters(*page.reading, pages, {}), *read) << p;
    }
  }

  const parser::PagePassResult alone = pass(nullptr);
  // An edit of a helper's page characters; false when there is nothing to edit.
  using Edit = std::function<bool(std::vector<erase::PageChar>&)>;
  // A helper deciding and reading its pages for real, the characters of its first page with some edited.
  const auto edited = [](Edit edit) -> page_split::HelperJob {
    return [edit](std::string_view payload) -> std::optional<std::string> {
      auto job = decode_decide_job(payload);
      if (!job) return std::nullopt;
      auto decided = decide_pages(job->source, job->translations, job->options, job->metrics, job->pages,
                                  parser::eraser_page_reading());
      if (!decided) return std::string(1, '\1');
      for (std::size_t i = 0; i < decided->size(); ++i) {
        std::optional<std::string>& reading = (*decided)[i].reading;
        if (!reading) continue;
        const std::size_t page[] = {static_cast<std::size_t>(job->pages[i])};
        auto chars = erase::decode_characters(*reading, page, {});
        if (!chars || !edit(*chars)) return std::string(1, '\1');
        reading = erase::encode_characters(*chars);
        break;
      }
      return '\0' + encode_decisions(job->pages, *decided);
    };
  };
  struct Case {
    const char* what;
    Edit edit;
    std::size_t readings;  // how many times the eraser's reading is read
  };
  const Case cases[] = {
      {"as read", [](auto&) { return true; }, 1},
      {"a character missing", [](auto& c) { return !c.empty() && (c.erase(c.begin()), true); }, 2},
      {"a character moved", [](auto& c) { return !c.empty() && (c.front().x += 3, true); }, 2},
      {"a character of another page", [](auto& c) { return !c.empty() && (c.back().page += 1, true); }, 2},
      {"characters out of order", [](auto& c) { return c.size() > 1 && (std::swap(c[0], c[1]), true); }, 2},
  };
  for (const Case& c : cases) {
    page_split::PageHelpers two = helpers(2, {{kDecidePagesJob, edited(c.edit)}});
    HelperDeciders deciders(two, doc_->layout.pages);
    CountingReaders readers;
    parser::EraseCache cache;
    cache.source_hash = parser::source_hash(doc_->text.bytes);
    cache.rewrites.metrics = DocumentMetrics{doc_->layout.body_size, doc_->layout.pitch_ratio};
    cache.rewrites.page_count = doc_->layout.page_count;
    cache.rewrites.deciders = &deciders;
    cache.readers = &readers;
    auto result = parser::collect_page_text(doc_->text.bytes, std::nullopt, map, export_::export_pass_options("de"),
                                            cache);
    ASSERT_TRUE(result) << c.what << ": " << result.error().message();
    EXPECT_EQ(pdf_tools::without_file_identifier(result->pdf), pdf_tools::without_file_identifier(alone.pdf)) << c.what;
    EXPECT_EQ(described(result->outcomes), described(alone.outcomes)) << c.what;
    EXPECT_GT(deciders.pages_taken(), 0u) << c.what;
    // The Helvetica pages are refused and measured again without
    // translations: the second erase run reads the four pages in place,
    // whose characters the first one took.
    ASSERT_EQ(readers.asked.size(), c.readings) << c.what;
    EXPECT_EQ(readers.asked.back(), (std::set<std::size_t>{0, 1, 2, 3})) << c.what;
    if (c.readings > 1) {
      EXPECT_EQ(readers.asked.front().size(), 8u) << c.what;
    }
  }
}

TEST(PageDecisionCoding, AJobTravelsUnchangedAndIsRefusedWhenBroken) {
  const TranslationMap map{{"p3-0", "Hafen"}, {"p4-1", "Fähre"}, {"p9-0", "elsewhere"}};
  const std::vector<FontVariant> variants;
  RunRequest request{"%PDF source", &map, {}, {9.5, 1.25}, {2, 3}, &variants};
  request.options.min_scale = 0.75;
  request.options.script = fonts::FontScript::Japanese;
  request.options.harmonize_sizes = false;
  const std::vector<std::string> keys{"p3-0", "p3-1", "p4-1"};
  const std::string bytes = encode_decide_job(request, request.pages, keys);
  auto job = decode_decide_job(bytes);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->source, "%PDF source");
  EXPECT_EQ(job->translations, (TranslationMap{{"p3-0", "Hafen"}, {"p4-1", "Fähre"}}));  // the pages' units only
  EXPECT_EQ(job->options.min_scale, 0.75);
  EXPECT_EQ(job->options.script, fonts::FontScript::Japanese);
  EXPECT_TRUE(job->options.widen_boxes);
  EXPECT_FALSE(job->options.harmonize_sizes);
  EXPECT_EQ(job->metrics.body_size, 9.5);
  EXPECT_EQ(job->metrics.pitch_ratio, 1.25);
  EXPECT_EQ(job->pages, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_FALSE(decode_decide_job(bytes + "x"));
  EXPECT_FALSE(decode_decide_job(bytes.substr(0, bytes.size() - 1)));
  const std::vector<std::uint64_t> backwards{3, 2};
  EXPECT_FALSE(decode_decide_job(encode_decide_job(request, backwards, keys)));
}

}  // namespace
}  // namespace files::pdf::inplace
