// What a finished run's results come to, through the adapter that the document's type picks:
// the translation with its review facts, or why there is none.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/adapters/document_results.hpp"
#include "files/adapters/pdf.hpp"
#include "files/source/document.hpp"
#include "files/markdown/markdown.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ad = files::adapters;
using files::FileError;
using files::SourceDocument;
namespace content = files::content;
namespace unit_result = files::unit_result;

SourceDocument loaded(const fs::path& path) {
  auto document = files::load_document(path, files::PdfOutputMode::Bilingual, std::nullopt);
  EXPECT_TRUE(document.has_value()) << path << ": " << (document ? "" : document.error().message());
  return document ? std::move(*document) : SourceDocument{};
}

// The outcome now; a slow one is run here.
ad::Applied outcome(ad::Application application) {
  if (auto* slow = std::get_if<ad::SlowApplication>(&application)) return slow->run();
  return std::get<ad::Applied>(std::move(application));
}

// A plain text's streamed output is its translation; a run that gave up passages the output
// does not mark disagrees with it, and gives none.
TEST(FilesAdapterResults, APlainTextIsItsStreamedOutput) {
  tolvane_test::TempDir dir;
  const fs::path path = dir.path() / "a.txt";
  tolvane_test::write_file(path, "Bonjour.\n");
  const SourceDocument document = loaded(path);
  ad::RunOutputs outputs;
  outputs.output.text = "Hello.\n";
  outputs.report_counts = true;
  auto applied = outcome(ad::document_results(document, outputs));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(std::get<content::Text>(applied->content).text, "Hello.\n");
  EXPECT_TRUE(applied->has_changes);
  EXPECT_FALSE(applied->summary.partial);
  EXPECT_FALSE(applied->summary.show_document_counts);

  outputs.pieces_given_up = 1;
  auto disagreeing = outcome(ad::document_results(document, outputs));
  ASSERT_FALSE(disagreeing.has_value());
  const auto* failed = std::get_if<ad::unapplied::Failed>(&disagreeing.error());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->detail, FileError(FileError::MismatchedResults).message());
}

// A Markdown document is assembled off the interface thread, holding the panel; its kept lines
// are counted when the run reports its counts, and a run that changed nothing says so.
TEST(FilesAdapterResults, MarkdownIsAssembledInTheBackground) {
  tolvane_test::TempDir dir;
  const fs::path path = dir.path() / "notes.md";
  tolvane_test::write_file(path, "# Title\n\nSome text.\n");
  const SourceDocument document = loaded(path);
  const std::size_t segments = document.markdown()->segments.size();
  ASSERT_GT(segments, 0u);
  ad::RunOutputs outputs;
  outputs.report_counts = true;
  outputs.units = std::vector<files::UnitResult>(segments, unit_result::Text{"Translated text", 1});
  outputs.units_filled = segments;
  auto application = ad::document_results(document, outputs);
  const auto* slow = std::get_if<ad::SlowApplication>(&application);
  ASSERT_NE(slow, nullptr);
  EXPECT_TRUE(slow->holds_panel);
  auto applied = slow->run();
  ASSERT_TRUE(applied.has_value());
  ASSERT_TRUE(std::holds_alternative<content::Markdown>(applied->content));
  EXPECT_EQ(applied->summary.markdown_kept_lines, 0u);
  EXPECT_FALSE(applied->summary.show_document_counts);

  outputs.units = std::vector<files::UnitResult>(segments, unit_result::NotTranslated{});
  auto unchanged = outcome(ad::document_results(document, outputs));
  ASSERT_FALSE(unchanged.has_value());
  const auto* notice = std::get_if<ad::unapplied::Notice>(&unchanged.error());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->key, files::markdown::kNoChangesKey);
}

// A PDF's kept paragraphs are its untranslated ones in the review, never the Office counts.
TEST(FilesAdapterResults, APdfsKeptParagraphsAreItsUntranslatedOnes) {
  const std::vector<files::pdf::worker::Unit> units = {{"One.", 1}, {"Two.", 1}, {"Three.", 2}};
  const struct {
    const char* name;
    std::optional<files::TranslationResult> result;
    bool text_output;
  } cases[] = {
      {"joined as text", ad::join_segments(units, {"Eins.", "  ", std::nullopt}, true), true},
      {"reviewed by the worker",
       ad::reviewed_result(
           files::pdf::worker::ReviewResult{{"Eins.", std::nullopt, std::nullopt}, true, true}, true)
           .value(),
       false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.result) << c.name;
    EXPECT_EQ(c.result->summary.kept_paragraphs, 2u) << c.name;
    EXPECT_EQ(c.result->summary.untranslated_pdf_paragraphs, 2u) << c.name;
    EXPECT_FALSE(c.result->summary.show_document_counts) << c.name;
    EXPECT_EQ(c.result->summary.pdf_text_output, c.text_output) << c.name;
  }
  // Without the run's counts, the review says nothing of them.
  auto quiet = ad::join_segments(units, {"Eins.", std::nullopt, std::nullopt}, false);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->summary.untranslated_pdf_paragraphs, 0u);
  EXPECT_FALSE(ad::join_segments(units, {"Eins."}, true).has_value());
  // The worker's failure is shown as the worker's.
  auto failed = ad::reviewed_result(std::unexpected(FileError(FileError::PdfWorker)), true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(std::holds_alternative<ad::unapplied::WorkerProblem>(failed.error()));
}

// Which translation a PDF run gets follows its target and the form it was read for.
TEST(FilesAdapterResults, APdfRunsResultFollowsItsTargetAndForm) {
  ad::RunOutputs outputs;
  outputs.units = std::vector<files::UnitResult>(1, unit_result::Text{"Eins.", 1});
  outputs.units_filled = 1;
  outputs.target = "de";
  // Read for the external engine: only bilingual pages can be written for a PDF target.
  outputs.worker_writes_pdf = false;
  auto sheet_only = outcome(ad::pdf_result(nullptr, outputs));
  ASSERT_FALSE(sheet_only.has_value());
  const auto* notice = std::get_if<ad::unapplied::Notice>(&sheet_only.error());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->key, "files.pdf_sheet_only");
  // Read for the worker's forms: the worker reviews, off the interface thread.
  outputs.worker_writes_pdf = true;
  auto review = ad::pdf_result(nullptr, outputs);
  ASSERT_TRUE(std::holds_alternative<ad::SlowApplication>(review));
  auto mismatched = std::get<ad::SlowApplication>(review).run();
  ASSERT_FALSE(mismatched.has_value());
  const auto* problem = std::get_if<ad::unapplied::WorkerProblem>(&mismatched.error());
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->error, FileError::MismatchedResults);
  // A run without unit results gives nothing.
  outputs.units.reset();
  auto none = outcome(ad::pdf_result(nullptr, outputs));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(std::holds_alternative<ad::unapplied::Failed>(none.error()));
}

}  // namespace
