// The job a document run sends to the inference worker, built from real documents: which of
// the engine's switches each kind of document turns on.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/files/document_job.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/source/document.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ew = engine::worker;

struct Case {
  const char* name;
  bool stream_guard;  // a Hy-MT2 model's prompt echo is stopped while it streams
  bool reuse;         // units with identical text are translated once
};

::files::SourceDocument document_for(const std::string& name, const tolvane_test::TempDir& dir) {
  if (name == "pdf") {
    auto pdf = std::make_shared<::files::pdf::worker::OpenedPdf>();
    pdf->units = {{}, {}};
    pdf->units[0].text = "The first paragraph of the page.";
    pdf->units[1].text = "The first paragraph of the page.";
    return {::files::SourceDocument::Pdf(pdf)};
  }
  fs::path path;
  if (name == "markdown") path = dir.write("notes.md", "# Title\n\nSome *marked* text.\n");
  else path = fs::path(VIEW_OFFICE_DOCUMENTS) / name;
  auto loaded = ::files::load_document(path, ::files::PdfOutputMode::Bilingual, std::nullopt);
  EXPECT_TRUE(loaded.has_value()) << name;
  return loaded ? std::move(*loaded) : ::files::SourceDocument{};
}

TEST(DocumentJob, EachKindSetsTheEngineSwitchesOfItsUnits) {
  const Case cases[] = {
      {"pdf", true, true},
      {"writer.docx", true, true},
      {"impress.pptx", true, true},
      {"markdown", false, false},
  };
  tolvane_test::TempDir dir("tolvane-document-job");
  tolvane::typed::TextRequest request;
  request.target = "ja";
  for (const Case& c : cases) {
    const ::files::SourceDocument document = document_for(c.name, dir);
    const tolvane::files::FileJob built = tolvane::files::file_job(document, request, "[cut]");
    const auto* job = std::get_if<ew::TranslateDocument>(&built.job);
    ASSERT_NE(job, nullptr) << c.name;
    EXPECT_FALSE(job->document.units.empty()) << c.name;
    EXPECT_EQ(job->document.hy_stream_guard, c.stream_guard) << c.name;
    EXPECT_EQ(job->document.reuse, c.reuse) << c.name;
  }
}

}  // namespace
