/*
 * Writes small files into a temporary folder, loads them with load_document and checks which kind
 * of document, or which error, each one leads to.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "files/source/document.hpp"
#include "test_support.hpp"

namespace {

using files::FileError;
using files::PdfOutputMode;
using files_test::TempDir;
using files_test::write_file;

TEST(FilesCoreLoadDocument, TextAndMarkdownRoads) {
  TempDir dir;
  // The extension is matched whatever its case, and the \r\n endings stay in the loaded text.
  write_file(dir / "notes.TXT", "hello\r\nworld\r\n");
  auto text = files::load_document(dir / "notes.TXT", PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  ASSERT_NE(text->text(), nullptr);
  EXPECT_EQ(text->text()->text, "hello\r\nworld\r\n");
  EXPECT_EQ(text->markdown(), nullptr);

  // The byte-order mark is remembered as a flag on the source.
  write_file(dir / "readme.md", "\xEF\xBB\xBF# Title\n\nSome *text*.\n");
  auto md = files::load_document(dir / "readme.md", PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_TRUE(md.has_value()) << md.error().message();
  ASSERT_NE(md->markdown(), nullptr);
  EXPECT_TRUE(md->markdown()->source.utf8_bom);
  EXPECT_FALSE(md->markdown()->segments.empty());
}

TEST(FilesCoreLoadDocument, Failures) {
  TempDir dir;
  // The folder bears the name of a supported format, so the answer must come from what the path is
  // and not from its extension.
  std::filesystem::create_directory(dir / "folder.docx");
  EXPECT_EQ(files::load_document(dir / "folder.docx", PdfOutputMode::Layout, std::nullopt).error(),
            FileError::Folder);
  write_file(dir / "notes.rtf", "x");
  EXPECT_EQ(files::load_document(dir / "notes.rtf", PdfOutputMode::Bilingual, std::nullopt).error(),
            FileError::Unsupported);
  // A form feed is valid UTF-8, yet as a control character it is refused with the encoding error.
  write_file(dir / "form.md", "a\fb");
  EXPECT_EQ(files::load_document(dir / "form.md", PdfOutputMode::Bilingual, std::nullopt).error(),
            FileError::Encoding);
  EXPECT_EQ(files::load_document(dir / "missing.txt", PdfOutputMode::Bilingual, std::nullopt).error(),
            FileError::Io);
}

}  // namespace
