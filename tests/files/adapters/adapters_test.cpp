// The translated bytes of real loaded documents: each format's adapter writes its own content,
// and a content of another format is refused instead of written.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "files/adapters/document_bytes.hpp"
#include "files/source/document.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files::FileError;
using files::SourceDocument;
using files::TranslatedContent;
using files::adapters::document_bytes;
namespace content = files::content;

// A failed load is recorded with EXPECT, because a fatal ASSERT cannot be used in a function that
// returns a value. The caller then goes on with a default document, so later failures in the same
// test may only follow from this one.
SourceDocument loaded(const fs::path& path) {
  auto document = files::load_document(path, files::PdfOutputMode::Bilingual, std::nullopt);
  EXPECT_TRUE(document.has_value()) << path << ": " << (document ? "" : document.error().message());
  return document ? std::move(*document) : SourceDocument{};
}

// A plain text is written with the source's line endings and byte-order mark, whatever line
// endings the translation has.
TEST(FilesAdapters, PlainTextKeepsTheSourcesLineEndingsAndByteOrderMark) {
  tolvane_test::TempDir dir;
  struct Case {
    const char* name;
    std::string source;
    std::string translation;
    std::string written;
  };
  // In "crlf-bom" the translation mixes \n, \r and \r\n, and each comes out as one \r\n.
  // "one-line" has no ending in its source to follow, so the translation's \r\n stays. The literal
  // is split after \xBF because the E of "Eins" is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {"crlf-bom", "\xEF\xBB\xBFOne\r\nTwo\r\n", "Eins\nZwei\rDrei\r\n", "\xEF\xBB\xBF" "Eins\r\nZwei\r\nDrei\r\n"},
      {"lf", "One\nTwo\n", "Eins\r\nZwei\n", "Eins\nZwei\n"},
      {"cr", "One\rTwo", "Eins\nZwei", "Eins\rZwei"},
      {"one-line", "One", "Eins\r\n", "Eins\r\n"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / (std::string(c.name) + ".txt");
    tolvane_test::write_file(path, c.source);
    auto bytes = document_bytes(loaded(path), content::Text{c.translation}, "de");
    ASSERT_TRUE(bytes.has_value()) << c.name << ": " << bytes.error().message();
    EXPECT_EQ(bytes->bytes, c.written) << c.name;
    EXPECT_FALSE(bytes->as_text);
  }
}

TEST(FilesAdapters, MarkdownIsWrittenAsAssembled) {
  tolvane_test::TempDir dir;
  const fs::path path = dir.path() / "notes.md";
  tolvane_test::write_file(path, "# Title\n\nSome *text*.\n");
  const SourceDocument document = loaded(path);
  // The assembled string must come out byte for byte. The source has only \n endings and no
  // byte-order mark, so this case says nothing of a source with others.
  auto bytes = document_bytes(document, content::Markdown{std::make_shared<const std::string>("# Titel\n\nEin *Text*.\n")}, "de");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_EQ(bytes->bytes, "# Titel\n\nEin *Text*.\n");
  // A run that assembled nothing has nothing to write.
  auto none = document_bytes(document, content::Markdown{}, "de");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), FileError::MismatchedResults);
}

// A result of another format is never written into a document: the save fails instead.
TEST(FilesAdapters, AContentOfAnotherFormatIsRefused) {
  tolvane_test::TempDir dir;
  const fs::path txt = dir.path() / "a.txt";
  const fs::path md = dir.path() / "b.md";
  tolvane_test::write_file(txt, "Plain.\n");
  tolvane_test::write_file(md, "Marked *down*.\n");
  const SourceDocument text = loaded(txt);
  const SourceDocument markdown = loaded(md);
  // Built by hand instead of loaded, so it is an Office document that holds no package. With it
  // even the matching content::Office has to be refused, which the last case checks.
  const SourceDocument office_without_package{files::office::OfficeSource{}};
  const auto text_of = [](const char* t) { return std::make_shared<const std::string>(t); };
  struct Case {
    const char* name;
    // Points at one of the documents above, which must therefore outlive the table.
    const SourceDocument* document;
    TranslatedContent content;
  };
  const Case cases[] = {
      {"markdown into text", &text, content::Markdown{text_of("x")}},
      {"pdf text into text", &text, content::PdfText{"x"}},
      {"external pdf into text", &text, content::ExternalText{text_of("%PDF")}},
      {"text into markdown", &markdown, content::Text{"x"}},
      {"office into markdown", &markdown, content::Office{}},
      {"text into office", &office_without_package, content::Text{"x"}},
      {"office without its package", &office_without_package, content::Office{}},
  };
  for (const auto& c : cases) {
    auto bytes = document_bytes(*c.document, c.content, "de");
    // This has to be the fatal form: error() may only be read when there is no value, so the test
    // stops at the first content that is accepted.
    ASSERT_FALSE(bytes.has_value()) << c.name;
    EXPECT_EQ(bytes.error(), FileError::MismatchedResults) << c.name;
  }
}

}  // namespace
