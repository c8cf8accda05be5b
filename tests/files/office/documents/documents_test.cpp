// Word and PowerPoint documents made by python-docx and LibreOffice, loaded
// through files::load_document: their units with run anchors, notes,
// retained parts, mirrors and the presentation sample.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "documents/load_support.hpp"
#include "files/core/test_support.hpp"
#include "files/file_kind.hpp"
#include "files/office/core/zip.hpp"
#include "files/office/writeback.hpp"

namespace {

using files::office::OfficeDocument;
using office_load_test::fixture;
using office_load_test::unit_lines;
using testing::ElementsAre;

const files::office::OfficeSource& load(const std::string& name) {
  static std::map<std::string, files::SourceDocument> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    auto doc = files::load_document(fixture(name), files::PdfOutputMode::Bilingual, std::nullopt);
    EXPECT_TRUE(doc.has_value()) << name << ": " << (doc ? "" : doc.error().message());
    if (!doc) std::abort();
    it = cache.emplace(name, std::move(*doc)).first;
  }
  return *it->second.office();
}

TEST(WordDocuments, PythonDocxRunsLinksTabsBreaksAndNestedTables) {
  const auto& source = load("styled.docx");
  EXPECT_EQ(source.file_kind, files::FileKind::Docx);
  EXPECT_EQ(source.presentation_sample, nullptr);
  EXPECT_FALSE(source.looks_japanese);
  EXPECT_THAT(
      unit_lines(*source.document),
      ElementsAre("word/document.xml: A plain paragraph with one formatting only.",
                  "word/document.xml: Plain text, <a i=\"1\">bold</a> and <a i=\"2\">italic</a> and <a "
                  "i=\"3\">red</a> words in a longer regular sentence.",
                  "word/document.xml: Read the <a i=\"1\">manual online</a> before you start the machine.",
                  "word/document.xml: Before the tab<a i=\"1\">◇</a>after the tab and before the break<a "
                  "i=\"2\">◇</a>after the break.",
                  "word/document.xml: Outer cell one", "word/document.xml: Outer cell two",
                  "word/document.xml: Outer cell three", "word/document.xml: Inner cell left",
                  "word/document.xml: Inner cell right", "word/document.xml: After the table.",
                  "word/header1.xml: Header of the document", "word/footer1.xml: Footer of the document"));
  EXPECT_EQ(source.unit_count, 12u);
  const auto& doc = *source.document;
  EXPECT_EQ(doc.kind, files::office::OfficeKind::Docx);
  EXPECT_TRUE(doc.check_layout);
  EXPECT_TRUE(doc.notes.empty());
  EXPECT_EQ(doc.retained.properties, 1);  // the title
  EXPECT_EQ(doc.retained.comments, 0u);
  // The link keeps its own anchor and is flagged as a link.
  const auto& link = doc.parts[0].paragraphs[2];
  ASSERT_EQ(link.runs.size(), 1u);
  EXPECT_EQ(link.runs[0].link, 1);
  EXPECT_EQ(link.runs[0].word, 1);
  // Table cells know they are in a table; ordinals count top-level paragraphs.
  const auto& paragraphs = doc.parts[0].paragraphs;
  EXPECT_EQ(paragraphs[0].in_table, 0);
  EXPECT_EQ(paragraphs[4].in_table, 1);
  EXPECT_EQ(paragraphs[8].in_table, 1);
  EXPECT_EQ(paragraphs[0].ordinal, 1u);
  EXPECT_LT(paragraphs[4].ordinal, paragraphs[9].ordinal);
  // The date and number paragraph has nothing to translate.
  for (const auto& p : paragraphs) EXPECT_NE(files::office::joined_piece_text(p.pieces), "12.5 % 2024-01-01");
  // The bytes are the file's.
  EXPECT_EQ(*doc.bytes, files_test::read_file(fixture("styled.docx")));
}

TEST(WordDocuments, LibreOfficeFootnotesCommentsFieldsBoxesRightToLeftAndSymbols) {
  const auto& source = load("writer.docx");
  EXPECT_THAT(
      unit_lines(*source.document),
      ElementsAre("word/document.xml: A sentence with a <a i=\"1\">bold</a> word in it.",
                  "word/document.xml: A sentence with a note<a i=\"1\">◇</a> at its end.",
                  "word/document.xml: Commented words<a i=\"1\">◇</a> stay here.",
                  "word/document.xml: Page <a i=\"1\">◇</a> of the report.",
                  "word/document.xml: Before the tab<a i=\"1\">◇</a>after the tab<a i=\"2\">◇</a>after the "
                  "break.",
                  "word/document.xml: The paragraph that holds the box.<a i=\"1\">◇</a>",
                  "word/document.xml: Words inside a text box.", "word/document.xml: مرحبا بالعالم الجميل",
                  "word/document.xml: Smile <a i=\"1\">\xEF\x81\x8A</a> please.",
                  "word/header1.xml: Running header text", "word/footer1.xml: Running footer text",
                  "word/footnotes.xml: <a i=\"1\">◇</a><a i=\"2\">◇</a>The text of the footnote."));
  const auto& doc = *source.document;
  // The comment is counted and its part noted; the footnote reference and the
  // comment reference are items of their paragraphs.
  EXPECT_EQ(doc.retained.comments, 1u);
  ASSERT_EQ(doc.notes.size(), 1u);
  EXPECT_EQ(doc.notes[0].part, "word/comments.xml");
  EXPECT_EQ(doc.notes[0].reason, files::office::KeptReason::WholePart);
  // The text box is written twice (drawing and VML fallback): the fallback
  // paragraph mirrors the unit of the drawing's paragraph.
  const auto& body = doc.parts[0];
  ASSERT_EQ(body.mirrors.size(), 1u);
  EXPECT_EQ(body.mirrors[0].unit, 6u);
  EXPECT_EQ(files::office::joined_piece_text(body.mirrors[0].paragraph.pieces), "Words inside a text box.");
  EXPECT_GT(body.mirrors[0].paragraph.range.first, body.paragraphs[6].range.first);
  // The text box paragraph carries the number of the paragraph that holds it.
  EXPECT_EQ(body.paragraphs[6].ordinal, body.paragraphs[5].ordinal);
  // The anchor paragraph keeps the drawing as an embedded object.
  ASSERT_EQ(body.paragraphs[5].objects.size(), 1u);
  EXPECT_EQ(body.paragraphs[5].objects[0].run, 0u);
}

TEST(PowerPointDocuments, LibreOfficeSlidesNotesTablesAndJoinedLines) {
  const auto& source = load("impress.pptx");
  EXPECT_EQ(source.file_kind, files::FileKind::Pptx);
  // Units follow the archive order (LibreOffice writes the notes first).
  EXPECT_THAT(unit_lines(*source.document),
              ElementsAre("ppt/notesSlides/notesSlide1.xml: Speaker notes of the first slide.",
                          "ppt/slides/slide1.xml: The first slide",
                          "ppt/slides/slide1.xml: This is a line that continues here",
                          "ppt/slides/slide1.xml: Part one", "ppt/slides/slide1.xml: Next part",
                          "ppt/slides/slide1.xml: Left cell", "ppt/slides/slide1.xml: Right cell",
                          "ppt/slides/slide1.xml: שלום עולם", "ppt/slides/slide2.xml: The second slide",
                          "ppt/slides/slide2.xml: One point.", "ppt/slides/slide2.xml: Another point."));
  const auto& doc = *source.document;
  // The sample follows the slides: slide 1, then its notes, then slide 2.
  ASSERT_NE(source.presentation_sample, nullptr);
  const auto& sample = *source.presentation_sample;
  EXPECT_FALSE(sample.sampled);
  EXPECT_EQ(
      sample.text,
      "The first slide\nThis is a line that continues here\nPart one\nNext part\nLeft cell\nRight cell\n"
      "שלום עולם\nSpeaker notes of the first slide.\nThe second slide\nOne point.\nAnother point.\n");
  ASSERT_EQ(sample.line_ends.size(), 11u);
  EXPECT_EQ(sample.line_ends[0], 15u);
  EXPECT_THAT(doc.slide_positions.at("ppt/slides/slide2.xml"), ElementsAre(2u));
  EXPECT_THAT(doc.slide_positions.at("ppt/notesSlides/notesSlide1.xml"), ElementsAre(1u));
  // Layouts and masters hold placeholder prompts: reason-0 notes.
  bool master_noted = false;
  for (const auto& n : doc.notes)
    master_noted = master_noted || (n.part.starts_with("ppt/slideMasters/") &&
                                    n.reason == files::office::KeptReason::WholePart);
  EXPECT_TRUE(master_noted);
  // Frames: the title, the body, the table cells and the text box of slide 1.
  const files::office::OfficePart* slide1 = nullptr;
  for (const auto& p : doc.parts) {
    if (p.name == "ppt/slides/slide1.xml") slide1 = &p;
  }
  ASSERT_NE(slide1, nullptr);
  std::size_t cells = 0, titles = 0;
  for (const auto& f : slide1->slide_frames) {
    cells += f.cell_properties ? 1 : 0;
    titles += f.is_title;
  }
  EXPECT_EQ(titles, 1u);
  EXPECT_EQ(cells, 2u);
  // The joined paragraph spans both lines of the part.
  const auto& joined = slide1->paragraphs[1];
  EXPECT_NE(
      slide1->xml.substr(joined.range.first, joined.range.second - joined.range.first).find("continues"),
      std::string::npos);
  // Every paragraph of a placeholder frame has a size, inherited where its runs say none.
  for (const auto& p : slide1->paragraphs)
    EXPECT_EQ(p.has_max_size, 1u) << files::office::joined_piece_text(p.pieces);
}

TEST(PowerPointDocuments, PptxgenjsChartMasterSymbolsAndRightToLeft) {
  const auto& source = load("pptxgenjs.pptx");
  EXPECT_THAT(unit_lines(*source.document),
              ElementsAre("ppt/slides/slide1.xml: Placeholder text from the master",
                          "ppt/slides/slide2.xml: <a i=\"1\">\xEF\x83\xBC</a> Checked item on the list",
                          "ppt/slides/slide2.xml: مرحبا بكم في العرض",
                          "ppt/notesSlides/notesSlide2.xml: Notes of the second slide",
                          "ppt/charts/chart1.xml: Quarterly results"));
  const auto& doc = *source.document;
  // The chart title is a unit; the cached category names stay: a reason-0 note.
  // The master's layout holds its prompt text.
  std::vector<std::string> noted;
  for (const auto& n : doc.notes) {
    EXPECT_EQ(n.reason, files::office::KeptReason::WholePart);
    noted.push_back(n.part);
  }
  EXPECT_THAT(noted, testing::IsSupersetOf({"ppt/charts/chart1.xml", "ppt/slideLayouts/slideLayout2.xml"}));
  // The chart is shown on slide 1: the sample puts it after slide 1, before slide 2 and its notes.
  EXPECT_THAT(doc.slide_positions.at("ppt/charts/chart1.xml"), ElementsAre(1u));
  EXPECT_EQ(source.presentation_sample->text,
            "Placeholder text from the master\nQuarterly results\n\xEF\x83\xBC Checked item on the list\n"
            "مرحبا بكم في العرض\nNotes of the second slide\n");
  // Charts have no frames; slides do.
  for (const auto& part : doc.parts)
    EXPECT_EQ(part.slide_frames.empty(), part.name.starts_with("ppt/charts/"));
}

TEST(PowerPointDocuments, SmartArtDataAndItsDrawing) {
  const auto& source = load("smartart.pptx");
  const auto& doc = *source.document;
  const files::office::OfficePart* data = nullptr;
  for (const auto& p : doc.parts) {
    if (p.name == "ppt/diagrams/data1.xml") data = &p;
  }
  ASSERT_NE(data, nullptr);
  std::vector<std::string> texts;
  for (const auto& p : data->paragraphs) texts.push_back(files::office::render_source_pieces(p.pieces));
  EXPECT_THAT(texts, ElementsAre("Plan the work", "Build the parts", "Ship the product"));
  EXPECT_EQ(source.unit_count, 14u);
  // Every drawing paragraph receives the translation of its data paragraph;
  // the drawing holds no other text, so neither part is noted.
  ASSERT_TRUE(data->drawing.has_value());
  EXPECT_EQ(data->drawing->name, "ppt/diagrams/drawing1.xml");
  ASSERT_EQ(data->drawing->mirrors.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(data->drawing->mirrors[i].unit, i);
    EXPECT_EQ(files::office::joined_piece_text(data->drawing->mirrors[i].paragraph.pieces), texts[i]);
  }
  for (const auto& n : doc.notes) EXPECT_FALSE(n.part.starts_with("ppt/diagrams/")) << n.part;
  EXPECT_THAT(doc.slide_positions.at("ppt/diagrams/data1.xml"), ElementsAre(2u));

  // A drawing with a label the data does not have: the diagram stays untranslated and both parts are noted.
  const auto& extra = *load("smartart-extra.pptx").document;
  for (const auto& p : extra.parts) EXPECT_NE(p.name, "ppt/diagrams/drawing1.xml");
  std::vector<std::string> noted;
  for (const auto& p : extra.parts) {
    if (p.name == "ppt/diagrams/data1.xml") {
      EXPECT_TRUE(p.paragraphs.empty());
      EXPECT_FALSE(p.drawing.has_value());
    }
  }
  for (const auto& n : extra.notes) noted.push_back(n.part);
  EXPECT_THAT(noted, testing::IsSupersetOf({"ppt/diagrams/data1.xml", "ppt/diagrams/drawing1.xml"}));
}

TEST(WordDocuments, LibreOfficeTrackedChangesAndBookmarks) {
  const auto& source = load("changes.docx");
  EXPECT_THAT(unit_lines(*source.document),
              ElementsAre("word/document.xml: Kept words <a i=\"1\">◇</a> and the end.",
                          "word/document.xml: Before <a i=\"1\">◇</a>after the deletion.",
                          "word/document.xml: A <a i=\"1\">marked</a> word.",
                          "word/document.xml: A range <a i=\"1\">◇</a>starts here",
                          "word/document.xml: and ends<a i=\"1\">◇</a> in the next paragraph.",
                          "word/document.xml: Plain last paragraph."));
  const auto& doc = *source.document;
  EXPECT_EQ(doc.retained.revisions, 1);
  // The inserted and the deleted words are shown in notes of their paragraphs.
  ASSERT_EQ(doc.notes.size(), 2u);
  EXPECT_EQ(doc.notes[0].preview, "inserted words");
  EXPECT_EQ(doc.notes[0].ordinal, std::optional<std::uint64_t>(1));
  EXPECT_EQ(doc.notes[1].preview, "removed words");
  EXPECT_EQ(doc.notes[1].ordinal, std::optional<std::uint64_t>(2));
  for (const auto& n : doc.notes) EXPECT_EQ(n.reason, files::office::KeptReason::Nested);
  // A paragraph with a tracked change keeps its anchors in order when rendered.
  EXPECT_EQ(doc.parts[0].paragraphs[0].has_inline_items, 1);
  EXPECT_EQ(doc.parts[0].paragraphs[5].has_inline_items, 0);
  // The marked run keeps its own anchor as a link would.
  EXPECT_EQ(doc.parts[0].paragraphs[2].runs[0].link, 1);
}

TEST(WordDocuments, ChartsAreRetainedNotTranslated) {
  const auto& source = load("chart.docx");
  EXPECT_EQ(source.document->retained.charts_and_smartart, 1);
  EXPECT_EQ(source.unit_count, load("styled.docx").unit_count);
  EXPECT_TRUE(source.document->notes.empty());
  EXPECT_EQ(load("styled.docx").document->retained.charts_and_smartart, 0);
}

// Every paragraph of every fixture: the unit text tokenizes back into its
// anchored and non-text pieces, and stripping it gives the plain text.
TEST(RunAnchors, RoundTripEveryFixtureParagraph) {
  for (const char* name :
       {"styled.docx", "writer.docx", "changes.docx", "impress.pptx", "pptxgenjs.pptx", "smartart.pptx"}) {
    const auto& doc = *load(name).document;
    for (const auto& part : doc.parts) {
      for (const auto& p : part.paragraphs) {
        const std::string unit = files::office::render_source_pieces(p.pieces);
        std::string_view rest = unit;
        std::string expected_plain;
        for (const auto& piece : p.pieces) {
          if (piece.kind == files::office::PieceKind::Base) {
            expected_plain += piece.text;
            ASSERT_TRUE(rest.starts_with(piece.text));
            rest.remove_prefix(piece.text.size());
            continue;
          }
          auto anchor = files::office::next_run_anchor(rest);
          ASSERT_TRUE(anchor.has_value() && anchor->has_value()) << unit;
          EXPECT_EQ((*anchor)->start, 0u) << unit;
          EXPECT_EQ((*anchor)->run, piece.run);
          const auto content =
              rest.substr((*anchor)->content_start, (*anchor)->content_end - (*anchor)->content_start);
          if (piece.kind == files::office::PieceKind::RunText) {
            EXPECT_EQ(content, piece.text);
            expected_plain += piece.text;
          } else {
            EXPECT_EQ(content, files::office::kNonTextMark);
            expected_plain += p.runs[piece.run].open.find("<a:br") == 0 ? "\n" : " ";
          }
          rest.remove_prefix((*anchor)->end);
        }
        EXPECT_TRUE(rest.empty());
        auto plain = files::office::strip_inline_tags(p.runs, unit);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, expected_plain) << name << " " << unit;
      }
    }
  }
}

TEST(DocumentLoading, OfficeFailures) {
  files_test::TempDir dir;
  // Not a zip archive.
  files_test::write_file(dir / "broken.docx", "not a package");
  auto broken = files::load_document(dir / "broken.docx", files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), files::FileError::Office);
  EXPECT_EQ(*broken.error().office_error(), files::OfficeError::Zip);
  // A Word document opened as a presentation lacks its main part.
  std::filesystem::copy_file(fixture("styled.docx"), dir / "wrong.pptx");
  auto wrong = files::load_document(dir / "wrong.pptx", files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(*wrong.error().office_error(), files::OfficeError::Package);
  // A folder named like a document.
  std::filesystem::create_directory(dir / "folder.pptx");
  EXPECT_EQ(files::load_document(dir / "folder.pptx", files::PdfOutputMode::Bilingual, std::nullopt).error(),
            files::FileError::Folder);
  // One byte over 128 MiB (a sparse file) is refused before it is opened as an archive.
  {
    std::ofstream big(dir / "big.docx", std::ios::binary);
    big.seekp(134'217'728);
    big.put('x');
  }
  auto big = files::load_document(dir / "big.docx", files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_EQ(*big.error().office_error(), files::OfficeError::Limit);
  // A missing file.
  auto missing = files::load_document(dir / "missing.docx", files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().office_error(), files::OfficeError::Io);
  // The extension in capitals goes the same road.
  std::filesystem::copy_file(fixture("styled.docx"), dir / "UPPER.DOCX");
  auto upper = files::load_document(dir / "UPPER.DOCX", files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->office()->unit_count, 12u);
}

std::string package_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  files::office::zip::Writer w;
  for (const auto& [name, data] : entries) EXPECT_TRUE(w.add_deflated(name, 0, data));
  return *w.finish();
}

TEST(DocumentLoading, EmptyAndPartlessPackages) {
  const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  // A Word document whose body has no paragraph: loaded, no units.
  auto empty = files::office::load_office_package(
      std::make_shared<const std::string>(
          package_of({{"[Content_Types].xml", types},
                      {"word/document.xml",
                       "<w:document "
                       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/></"
                       "w:document>"}})),
      files::office::OfficeKind::Docx);
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->parts.size(), 1u);
  EXPECT_TRUE(empty->parts[0].paragraphs.empty());
  // A presentation without slides has no translated part: loaded, nothing to translate.
  auto partless = files::office::load_office_package(
      std::make_shared<const std::string>(package_of(
          {{"[Content_Types].xml", types}, {"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\"/>"}})),
      files::office::OfficeKind::Pptx);
  ASSERT_TRUE(partless.has_value());
  EXPECT_TRUE(partless->parts.empty());
  // A malformed slide ends the loading.
  auto malformed = files::office::load_office_package(
      std::make_shared<const std::string>(
          package_of({{"[Content_Types].xml", types},
                      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\"/>"},
                      {"ppt/slides/slide1.xml", "<p:sld xmlns:p=\"p\"><p:cSld>"}})),
      files::office::OfficeKind::Pptx);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error(), files::OfficeError::Xml);
  // Text before the root element, or a second root element, is a damaged part.
  for (const std::string& body :
       {std::string("stray text<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                    "<w:body><w:p><w:r><w:t>Hello there</w:t></w:r></w:p></w:body></w:document>"),
        std::string("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                    "<w:body><w:p><w:r><w:t>Hello there</w:t></w:r></w:p></w:body></w:document><w:document/>")}) {
    auto doubled = files::office::load_office_package(
        std::make_shared<const std::string>(
            package_of({{"[Content_Types].xml", types}, {"word/document.xml", body}})),
        files::office::OfficeKind::Docx);
    ASSERT_FALSE(doubled.has_value()) << body;
    EXPECT_EQ(doubled.error(), files::OfficeError::Xml) << body;
  }
  // A part that is not UTF-8 is a damaged part.
  auto binary = files::office::load_office_package(
      std::make_shared<const std::string>(
          package_of({{"[Content_Types].xml", types},
                      {"word/document.xml", std::string("<w:document>\xff</w:document>")}})),
      files::office::OfficeKind::Docx);
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), files::OfficeError::Xml);
}

// A presentation that pptxgenjs wrote without any slide loads with no units,
// and writing it back gives its own bytes.
TEST(DocumentLoading, APresentationWithoutSlidesHasNothingToTranslate) {
  auto doc = files::load_document(fixture("no-slides.pptx"), files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_NE(doc->office(), nullptr);
  EXPECT_EQ(doc->office()->unit_count, 0u);
  const auto& document = *doc->office()->document;
  auto written = files::office::write_back_part(document, "de", {});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, *document.bytes);
}

// A translation that lengthens a document part past the loader's 8 MiB is
// still written, and the part is named as one the loader would not read again.
TEST(DocumentLoading, APartTranslatedPastTheReadLimitIsNamed) {
  const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  std::string body;
  const std::string words(380, 'a');
  for (int i = 0; i < 16'000; ++i) body += "<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>";
  const std::string xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                          body + "</w:body></w:document>";
  ASSERT_LT(xml.size(), 8'388'608u);
  auto loaded = files::office::load_office_package(
      std::make_shared<const std::string>(package_of({{"[Content_Types].xml", types}, {"word/document.xml", xml}})),
      files::office::OfficeKind::Docx);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->parts.size(), 1u);
  std::vector<std::vector<files::office::ResolveOutcome>> same(1), longer(1);
  for (const auto& p : loaded->parts[0].paragraphs) {
    const auto text = files::office::render_source_pieces(p.pieces);
    same[0].push_back(files::office::ResolveOutcome::marked(text));
    longer[0].push_back(files::office::ResolveOutcome::marked(text + " " + text));
  }
  auto kept = files::office::write_back_part(*loaded, "de", same);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(files::office::parts_past_read_limit(*loaded, *kept).empty());
  auto grown = files::office::write_back_part(*loaded, "de", longer);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(files::office::parts_past_read_limit(*loaded, *grown), std::vector<std::string>{"word/document.xml"});
  // Loading it again is refused by that limit.
  auto again = files::office::load_office_package(std::make_shared<const std::string>(*grown),
                                                  files::office::OfficeKind::Docx);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), files::OfficeError::Limit);
}

// Loads share nothing: documents loaded on several threads at once come out as loaded alone.
TEST(DocumentLoading, ConcurrentLoadsAgree) {
  const std::vector<std::string> names = {"styled.docx", "writer.docx", "impress.pptx", "pptxgenjs.pptx"};
  std::vector<std::vector<std::string>> alone;
  for (const auto& n : names) alone.push_back(unit_lines(*load(n).document));
  std::vector<std::vector<std::string>> seen(names.size() * 3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto doc = files::load_document(fixture(names[i % names.size()]), files::PdfOutputMode::Bilingual,
                                      std::nullopt);
      if (doc) seen[i] = unit_lines(*doc->office()->document);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], alone[i % names.size()]) << names[i % names.size()];
}

TEST(DocumentLoading, UnitsAreNumberedPartByPart) {
  const auto& doc = *load("styled.docx").document;
  EXPECT_EQ(files::office::unit_at(doc, 0), (files::office::UnitRef{0, 0}));
  EXPECT_EQ(files::office::unit_at(doc, 10), (files::office::UnitRef{1, 0}));
  EXPECT_EQ(files::office::unit_at(doc, 11), (files::office::UnitRef{2, 0}));
  EXPECT_EQ(files::office::unit_at(doc, 12), std::nullopt);
  EXPECT_TRUE(
      files::office::document_sample(doc).starts_with("A plain paragraph with one formatting only.\nPlain"));
}

}  // namespace
