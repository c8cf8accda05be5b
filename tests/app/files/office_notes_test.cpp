// The notes the Files tab shows about an Office result: which element kept which
// paragraph, translated parts that Tolvane could not read again, and why a workbook's
// cells were kept. Fixtures are made by openpyxl, python-docx or as hand-written XML.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "app/files/file_view.hpp"
#include "app/files/office_result.hpp"
#include "app/files/texts.hpp"
#include "files/adapters/document_results.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/source/document.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tf = tolvane::files;

// Runs a Python program with `out` as its argument.
void python(const fs::path& folder, const std::string& program, const fs::path& out) {
  const auto script = folder / "make.py";
  std::ofstream(script) << program;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The document a Python program writes as `name` in the folder, loaded as the Files tab loads it.
std::optional<files::SourceDocument> made_by_python(const fs::path& folder, const std::string& name,
                                                    const std::string& program) {
  python(folder, program, folder / name);
  auto loaded = files::load_document(folder / name, files::PdfOutputMode::Bilingual, std::nullopt);
  if (!loaded) {
    ADD_FAILURE() << name << ": " << loaded.error().message();
    return std::nullopt;
  }
  return std::move(*loaded);
}

// The workbook of openpyxl with a sheet that OFFSET reads, and more after `rest`.
std::optional<files::SourceDocument> offset_workbook(const fs::path& folder, const std::string& name,
                                                     const std::string& rest = {}) {
  return made_by_python(folder, name,
                        "import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws['A1'] = 'Hello there'\n"
                        "ws['A2'] = 'Another text'\nws['B1'] = '=SUM(OFFSET(C1,0,0,2,1))'\nws['C1'] = 3\n" +
                            rest + "wb.save(sys.argv[1])\n");
}

// The Word document of python-docx with these paragraphs; each paragraph listed in
// `tagged` has its run wrapped in a w:smartTag, which keeps it in the source language.
std::optional<files::SourceDocument> word_document(const fs::path& folder, const std::vector<std::string>& paragraphs,
                                                   const std::vector<int>& tagged) {
  std::string list, tags;
  for (const auto& p : paragraphs) list += "'" + p + "',";
  for (int i : tagged) tags += std::to_string(i) + ",";
  return made_by_python(folder, "tagged.docx",
         "import sys, zipfile, docx\n"
         "d = docx.Document()\n"
         "for t in [" + list + "]:\n  d.add_paragraph(t)\n"
         "d.save(sys.argv[1] + '.plain')\n"
         "tagged = [" + tags + "]\n"
         "zin = zipfile.ZipFile(sys.argv[1] + '.plain')\n"
         "zout = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
         "for item in zin.infolist():\n"
         "  data = zin.read(item.filename)\n"
         "  if item.filename == 'word/document.xml':\n"
         "    xml = data.decode('utf-8')\n"
         "    parts = xml.split('<w:p>')\n"
         "    for i in tagged:\n"
         "      p = parts[i + 1]\n"
         "      start = p.index('<w:r>'); end = p.index('</w:r>') + 6\n"
         "      parts[i + 1] = p[:start] + '<w:smartTag w:uri=\"urn:schemas-microsoft-com:office:smarttags\" "
         "w:element=\"City\">' + p[start:end] + '</w:smartTag>' + p[end:]\n"
         "    data = '<w:p>'.join(parts).encode('utf-8')\n"
         "  zout.writestr(item, data)\n"
         "zout.close()\n");
}

// Every unit of the document answered with the same text.
std::optional<tf::TranslationResult> translate_all(const files::SourceDocument& document, const std::string& text) {
  const auto& office = *document.office()->document;
  std::vector<tf::UnitResult> results;
  for (const auto& part : office.parts)
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i) results.emplace_back(tf::unit_result::Text{text, 1});
  const auto filled = results.size();
  return tf::apply_office_translation(office, std::move(results), filled, "de");
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(OfficeNotes, AParagraphKeptByAnElementIsNamedWithItsElement) {
  tolvane_test::TempDir dir("tolvane-office-notes");
  auto loaded = word_document(dir.path(), {"The first paragraph.", "We met in Paris last year.", "The end."}, {1});
  ASSERT_TRUE(loaded);
  auto result = translate_all(*loaded, "Übersetzt.");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->summary.kept_elements.size(), 1u);
  EXPECT_EQ(result->summary.kept_elements[0],
            (tf::KeptElement{"word/document.xml", 2, "w:smartTag", "We met in Paris last year."}));
  const auto notes = tf::review_notes(result->summary);
  EXPECT_TRUE(has_line(notes, "Paragraph 2 was kept in the original language because it contains w:smartTag: "
                              "“We met in Paris last year.”"))
      << notes.size();
  EXPECT_EQ(notes.front(), "Some text could not be translated. Compare the translation with the original.");
}

// The kept and simplified paragraph counts are an Office document's review line, shown when the
// run reports its counts.
TEST(OfficeNotes, AWordResultShowsItsParagraphCountsWhenTheRunReportsThem) {
  tolvane_test::TempDir dir("tolvane-office-notes");
  auto loaded = word_document(dir.path(), {"The first paragraph.", "The second paragraph."}, {});
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->office()->unit_count, 2u);
  const std::string counts =
      "Paragraphs kept in the original language: 1 · Translated without inline formatting: 0";
  for (const bool report : {true, false}) {
    files::adapters::RunOutputs outputs;
    outputs.units = std::vector<tf::UnitResult>{tf::unit_result::Text{"Der erste Absatz.", 1},
                                                tf::unit_result::NotTranslated{}};
    outputs.units_filled = 2;
    outputs.target = "de";
    outputs.report_counts = report;
    auto application = files::adapters::document_results(*loaded, std::move(outputs));
    auto* applied = std::get_if<files::adapters::Applied>(&application);
    ASSERT_NE(applied, nullptr);
    ASSERT_TRUE(applied->has_value());
    EXPECT_EQ((*applied)->summary.kept_paragraphs, 1u);
    EXPECT_EQ((*applied)->summary.show_document_counts, report);
    EXPECT_EQ(has_line(tf::review_notes((*applied)->summary), counts), report) << report;
  }
}

TEST(OfficeNotes, ManyKeptParagraphsAreNamedUpToFiveAndCounted) {
  tolvane_test::TempDir dir("tolvane-office-notes");
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 8; ++i) paragraphs.push_back("Paragraph number " + std::to_string(i + 1) + " of the text.");
  auto loaded = word_document(dir.path(), paragraphs, {0, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(loaded);
  auto result = translate_all(*loaded, "Übersetzt.");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->summary.kept_elements.size(), 5u);
  EXPECT_EQ(result->summary.more_kept_elements, 2u);
  const auto notes = tf::review_notes(result->summary);
  EXPECT_TRUE(has_line(notes, "2 more paragraphs were kept in the original language for elements like these."));
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.starts_with("Paragraph "); }),
            5);
}

// OFFSET can read any cell of its sheet: the sheet's text cells are kept, and the user
// reads that reason instead of "no text cells eligible".
TEST(OfficeNotes, CellsKeptForADynamicReferenceSayWhy) {
  tolvane_test::TempDir dir("tolvane-office-notes");
  auto loaded = offset_workbook(dir.path(), "offset.xlsx");
  ASSERT_TRUE(loaded);
  const tf::FileNotice notice = tf::error_cause_key(*loaded);
  const auto* kept = std::get_if<tf::notice::WorkbookKept>(&notice);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->cause_key, "files.workbook_cause_dynamic");
  EXPECT_EQ(tf::model_requirement_text(notice),
            "This workbook will be skipped to preserve calculations. A dynamic reference, external link, or data "
            "source could affect its calculations.");

  // A second sheet without one is translated; the note names the kept cells' reason.
  auto both = offset_workbook(dir.path(), "two.xlsx",
                              "other = wb.create_sheet('Plain')\nother['A1'] = 'A sentence to translate'\n");
  ASSERT_TRUE(both);
  EXPECT_TRUE(tf::is_none(tf::error_cause_key(*both)));
  auto result = translate_all(*both, "Ein Satz");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->summary.dynamic_kept_cells, 2u);
  EXPECT_TRUE(has_line(tf::review_notes(result->summary),
                       "2 text cells were kept in the original language because a dynamic reference such as "
                       "OFFSET could read them."));
}

// The workbook's text cells left in the original language: every cell of a
// text the translation left as it was, and no cell of a changed one, a
// shared text counted in each of its cells.
TEST(OfficeNotes, RetainedWorkbookCellsCountTheCellsOfUnchangedTexts) {
  tolvane_test::TempDir dir("tolvane-office-notes");
  auto loaded = made_by_python(dir.path(), "cells.xlsx",
                               "import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                               "for r in (1, 2, 3):\n  ws.cell(row=r, column=1, value='Hello there')\n"
                               "ws['B1'] = 'Keep me'\nws['B2'] = 'Keep me'\nws['C1'] = 'Another text'\nws['D1'] = 42\n"
                               "wb.save(sys.argv[1])\n");
  ASSERT_TRUE(loaded);
  const auto& office = *loaded->office()->document;
  ASSERT_TRUE(office.workbook);
  EXPECT_EQ(office.workbook->counts.text_cells, 6u);
  const auto answered = [&](bool change_all) {
    std::vector<tf::UnitResult> results;
    for (const auto& part : office.parts)
      for (const auto& p : part.paragraphs) {
        const std::string source = files::office::joined_piece_text(p.pieces);
        results.emplace_back(tf::unit_result::Text{change_all || source != "Keep me" ? "Neu: " + source : source, 1});
      }
    const auto filled = results.size();
    return tf::apply_office_translation(office, std::move(results), filled, "de");
  };
  const auto some = answered(false);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->summary.retained_workbook_cells, 2u);
  EXPECT_TRUE(has_line(tf::review_notes(some->summary),
                       "Text cells kept in the original language (2) may include formula references, hidden cells, "
                       "and text the model left unchanged."));
  const auto all = answered(true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->summary.retained_workbook_cells, 0u);
}

// A translated document part that outgrows the loader's 8 MiB limit: the saved copy's
// note says that Tolvane could not open it again.
TEST(OfficeNotes, ASavedCopyPastTheReadLimitSaysSo) {
  tolvane_test::TempDir dir("tolvane-office-notes");
  const auto path = dir.path() / "long.docx";
  auto loaded = made_by_python(
      dir.path(), "long.docx",
      "import sys, docx\nd = docx.Document()\n"
      "for i in range(5000):\n  d.add_paragraph('Paragraph %d of a long report about the harvest. ' % i * 16)\n"
      "d.save(sys.argv[1])\n");
  ASSERT_TRUE(loaded);
  const std::string longer(1800, 'x');
  auto result = translate_all(*loaded, "Ein viel längerer Absatz " + longer);
  ASSERT_TRUE(result);
  auto saved = tf::write_translated_document(path, *loaded, result->content, "de", std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  const auto* note = std::get_if<tf::notice::Saved>(&saved->second);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->past_read_limit, std::vector<std::string>{"word/document.xml"});
  EXPECT_NE(tf::model_requirement_text(saved->second)
                .find("Tolvane cannot open this translated copy again: word/document.xml grew past the size it "
                      "reads."),
            std::string::npos);
  // The loader indeed refuses the copy.
  EXPECT_FALSE(files::load_document(saved->first, files::PdfOutputMode::Bilingual, std::nullopt));

  // A translation of the same size stays readable and says nothing.
  const auto short_doc = dir.path() / "short.docx";
  auto one = made_by_python(dir.path(), "short.docx",
                            "import sys, docx\nd = docx.Document()\nd.add_paragraph('One line.')\nd.save(sys.argv[1])\n");
  ASSERT_TRUE(one);
  auto translated = translate_all(*one, "Eine Zeile.");
  ASSERT_TRUE(translated);
  auto kept = tf::write_translated_document(short_doc, *one, translated->content, "de", std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(std::get<tf::notice::Saved>(kept->second).past_read_limit.empty());
}

}  // namespace
