// The review lines the Files tab shows under a finished translation, for each format only
// those that say something of it. A PDF made by ghostscript is read by the real PDF worker
// and translated by the real inference worker with a generated PLaMo model.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/files/file_view.hpp"
#include "app/files/render.hpp"
#include "app/files/texts.hpp"
#include "app/view/construction.hpp"
#include "app/view/event_pump.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/worker_events.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"
#include "babeldoc/support.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "normal_profile.hpp"

namespace {

using namespace std::chrono_literals;
namespace tf = tolvane::files;
using tolvane::view::TranslatorView;

// A translator view over the real worker with the generated paper model, PDFs read for
// bilingual pages.
struct PdfTab {
  view_test::ManualMainThread main;
  view_test::CountingStore store;
  view_test::TableModelFiles files;
  view_test::MemoryTextInput source, output, context, glossary;
  tolvane::view::WorkerEventPump pump{main};
  tolvane::view::EngineWorker worker{pump.callback()};
  std::unique_ptr<TranslatorView> view;

  PdfTab() {
    auto s = view_test::test_settings();
    s.model_fixed = true;
    s.pdf_babeldoc = false;
    s.pdf_layout = false;
    s.target_language = appdata::settings::FixedTarget{"ja"};
    view = tolvane::view::new_translator_view(
        tolvane::view::Ports{main, worker, store, files, source, output, context, glossary}, std::nullopt,
        std::move(s));
    tolvane::view::connect_pump(pump, *view);
    tolvane::view::select_model(
        *view, tolvane::view::ModelChoice::file(std::string(BABELDOC_TEST_MODELS) + "/plamo-paper.gguf"));
    EXPECT_TRUE(main.pump_until([&] { return view->model_life.loaded(); }));
  }
  ~PdfTab() {
    view.reset();
    worker.handle().stop();
  }
};

class FilesTabReview : public tolvane_test::TempProfile {
 protected:
  static void SetUpTestSuite() { external_pdf_test::use_normal_profile_once(); }
  void SetUp() override {
    TempProfile::SetUp();
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  }
};

// The document counts ("Paragraphs kept in the original language: … · Translated without
// inline formatting: …") are an Office document's: a translated PDF does not show them.
TEST_F(FilesTabReview, APdfsReviewShowsNoOfficeParagraphCounts) {
  const auto pdf =
      babeldoc_test::make_pdf(root_, "paper",
                              {"This paper describes how the translation of scientific documents works.",
                               "The second page explains the method and the results of the study."});
  PdfTab tab;
  TranslatorView& v = *tab.view;
  tf::open_file(v.files_context(), pdf);
  ASSERT_TRUE(tab.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  ASSERT_TRUE(v.files_context().file_view.loaded) << tf::model_requirement_text(v.files_context().file_view.notice);
  ASSERT_EQ(v.files_context().file_view.loaded->pdf_choice, tf::PdfOutputChoice::Bilingual);
  tf::translate_file(v.files_context());
  ASSERT_TRUE(v.files_context().run.document_run()) << tf::model_requirement_text(v.files_context().file_view.requirement);
  ASSERT_TRUE(tab.main.pump_until([&] { return !v.files_context().run.document_run(); }, 90s));
  ASSERT_TRUE(v.files_context().file_view.result) << tf::model_requirement_text(v.files_context().file_view.notice);
  ASSERT_TRUE(std::holds_alternative<tf::content::PdfTargets>(v.files_context().file_view.result->content));
  EXPECT_FALSE(v.files_context().file_view.result->summary.show_document_counts);

  const auto rendered = tf::render_file_view(v.files_context());
  const auto* notes = rendered.find("file-result-notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->label.starts_with("Machine translation.")) << notes->label;
  EXPECT_EQ(notes->label.find("Paragraphs kept in the original language"), std::string::npos) << notes->label;
  EXPECT_EQ(notes->label.find("Translated without inline formatting"), std::string::npos) << notes->label;
}

}  // namespace
