// Write-back of the generated Word and PowerPoint documents with a
// letter-shifting translator: the new package passes the package checks,
// LibreOffice opens it with the same page count and shows the shifted text,
// and every entry that write-back did not rewrite is byte for byte the same.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "appdata/utf8.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/zip.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/loader.hpp"
#include "files/office/package/package.hpp"
#include "files/office/render/direction.hpp"
#include "files/office/writeback.hpp"
#include "load_support.hpp"
#include "office_test_support.hpp"

namespace {

namespace fo = files::office;
using office_load_test::fixture;

std::string shifted(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c == 'z' ? 'a' : c + 1);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c == 'Z' ? 'A' : c + 1);
  }
  return out;
}

// Every ASCII letter as a Hebrew letter (U+05D0 onwards), lower and upper case alike.
std::string hebrew(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      out += c;
      continue;
    }
    const char32_t h = 0x05D0 + static_cast<char32_t>(lower ? c - 'a' : c - 'A');
    out += static_cast<char>(0xC0 | (h >> 6));
    out += static_cast<char>(0x80 | (h & 0x3F));
  }
  return out;
}

using Translator = std::string (*)(std::string_view);

// The unit text with every letter of its text changed; the anchors stay.
std::string changed_unit(const fo::OfficeParagraph& p, Translator change) {
  std::vector<fo::TextPiece> pieces = p.pieces;
  for (auto& piece : pieces) piece.text = change(piece.text);
  return fo::render_source_pieces(pieces);
}

std::map<std::string, std::string> entries_of(const std::string& bytes) {
  auto archive = files::office::zip::Archive::open(bytes);
  EXPECT_TRUE(archive.has_value());
  std::map<std::string, std::string> out;
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto data = files::office::zip::read_entry(*archive, i, 64u << 20);
    EXPECT_TRUE(data.has_value());
    out[archive->entry(i).name] = data ? *data : std::string();
  }
  return out;
}

struct Translated {
  std::string bytes;
  std::vector<std::string> samples;  // shifted texts that must show
  std::set<std::string> rewritten;   // part names that may differ
};

Translated translate(const fo::OfficeDocument& doc, std::string_view target, Translator change = shifted) {
  Translated t;
  std::vector<std::vector<fo::ResolveOutcome>> outcomes;
  for (const auto& part : doc.parts) {
    auto& list = outcomes.emplace_back();
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i) {
      const auto accepted = fo::inline_::accept_translation(part.paragraphs, i,
                                                            changed_unit(part.paragraphs[i], change), target);
      EXPECT_TRUE(accepted.has_value())
          << part.name << " " << fo::render_source_pieces(part.paragraphs[i].pieces);
      if (!accepted) {
        list.push_back(fo::ResolveOutcome::rejected());
        continue;
      }
      list.push_back(fo::ResolveOutcome::marked(*accepted));
      for (const auto& piece : part.paragraphs[i].pieces) {
        const std::string s = change(piece.text);
        const bool shown_in_pdf = part.name.starts_with("word/") || part.name.starts_with("ppt/slides/");
        if (shown_in_pdf && piece.kind == files::office::PieceKind::Base && s.size() >= 8 && s.find_first_of("\t\n") == std::string::npos)
          t.samples.push_back(s);
      }
    }
    t.rewritten.insert(part.name);
    if (part.drawing) t.rewritten.insert(part.drawing->name);
  }
  auto written = fo::write_back_part(doc, target, outcomes);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
  if (written) t.bytes = std::move(*written);
  return t;
}

std::string pdf_of(const files_test::TempDir& dir, const std::filesystem::path& file) {
  const auto profile = dir / "profile";
  const auto out = dir / "pdf";
  const auto converted = office_test::run(
      "soffice --headless --norestore -env:UserInstallation=file://" + profile.string() +
      " --convert-to pdf --outdir " + office_test::shell_quoted(out) + " " + office_test::shell_quoted(file));
  EXPECT_EQ(converted.status, 0) << converted.output;
  return (out / (file.stem().string() + ".pdf")).string();
}

int pages_of(const std::string& pdf) {
  const auto info = office_test::run("pdfinfo " + office_test::shell_quoted(std::string_view(pdf)));
  const std::size_t at = info.output.find("Pages:");
  if (at == std::string::npos) return -1;
  return std::atoi(info.output.c_str() + at + 6);
}

// Spaces and line breaks folded, so that LibreOffice's line breaking does not matter.
std::string folded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

class WriteBack : public testing::TestWithParam<const char*> {};

TEST_P(WriteBack, ShiftedLettersGiveAValidPackageThatLibreOfficeShows) {
  const auto path = fixture(GetParam());
  const auto kind = path.extension() == ".pptx" ? fo::OfficeKind::Pptx : fo::OfficeKind::Docx;
  auto source = fo::load_office_file(path, kind);
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const auto& doc = *source->document;
  const Translated t = translate(doc, "de");
  ASSERT_FALSE(t.bytes.empty());
  ASSERT_NE(t.bytes, *doc.bytes);

  // The package checks, and the rewritten parts read back as units.
  auto reread = fo::load_office_package(std::make_shared<const std::string>(t.bytes), kind);
  ASSERT_TRUE(reread.has_value()) << reread.error().message();
  ASSERT_EQ(reread->parts.size(), doc.parts.size());
  for (std::size_t k = 0; k < doc.parts.size(); ++k) {
    const auto& was = doc.parts[k].paragraphs;
    const auto& now = reread->parts[k].paragraphs;
    ASSERT_EQ(now.size(), was.size()) << doc.parts[k].name;
    for (std::size_t i = 0; i < was.size(); ++i)
      EXPECT_EQ(fo::joined_piece_text(now[i].pieces), shifted(fo::joined_piece_text(was[i].pieces)))
          << doc.parts[k].name;
  }

  // Untouched entries are byte-identical; metadata entries may change.
  const auto before = entries_of(*doc.bytes);
  const auto after = entries_of(t.bytes);
  for (const auto& [name, data] : after) {
    if (t.rewritten.contains(name) || name == "[Content_Types].xml" || name == "_rels/.rels" ||
        name == "docProps/app.xml")
      continue;
    ASSERT_TRUE(before.contains(name)) << name;
    EXPECT_EQ(data, before.at(name)) << name;
  }
  for (const auto& [name, data] : before) {
    if (!name.starts_with("docProps/thumbnail.")) {
      EXPECT_TRUE(after.contains(name)) << name;
    }
  }

  // LibreOffice opens both with the same page count, and shows the shifted text.
  files_test::TempDir dir;
  const auto out = dir / ("translated" + path.extension().string());
  office_test::write_file(out, t.bytes);
  const auto copy = dir / ("source" + path.extension().string());
  office_test::write_file(copy, *doc.bytes);
  const std::string pdf_source = pdf_of(dir, copy), pdf_translated = pdf_of(dir, out);
  EXPECT_GT(pages_of(pdf_source), 0);
  EXPECT_EQ(pages_of(pdf_translated), pages_of(pdf_source));
  const auto text = office_test::run("pdftotext -layout " +
                                     office_test::shell_quoted(std::string_view(pdf_translated)) + " -");
  ASSERT_EQ(text.status, 0);
  ASSERT_FALSE(t.samples.empty());
  const std::string shown = folded(text.output);
  std::size_t found = 0;
  for (const auto& s : t.samples) {
    const bool shows = shown.find(folded(s)) != std::string::npos;
    found += shows ? 1 : 0;
    EXPECT_TRUE(shows) << s << "\n" << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WriteBack,
                         testing::Values("styled.docx", "writer.docx", "changes.docx", "chart.docx",
                                         "impress.pptx", "pptxgenjs.pptx", "smartart.pptx",
                                         "smartart-extra.pptx"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (c == '.' || c == '-') c = '_';
                           return n;
                         });

// ---- Right-to-left targets ---------------------------------------------------------------------

struct Word {
  std::string text;
  double x_min = 0;
};

// The words of a PDF with their left edges, as pdftotext -bbox reads them.
std::vector<Word> pdf_words(const std::string& pdf) {
  const auto out =
      office_test::run("pdftotext -bbox " + office_test::shell_quoted(std::string_view(pdf)) + " -");
  EXPECT_EQ(out.status, 0);
  std::vector<Word> words;
  std::size_t at = 0;
  while ((at = out.output.find("<word xMin=\"", at)) != std::string::npos) {
    const double x = std::atof(out.output.c_str() + at + 12);
    const std::size_t open = out.output.find('>', at) + 1;
    const std::size_t close = out.output.find("</word>", open);
    words.push_back({out.output.substr(open, close - open), x});
    at = close;
  }
  return words;
}

// The text's characters in the opposite order.
std::string reversed_chars(const std::string& s) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    while (i + n < s.size() && appdata::utf8::is_continuation(s[i + n])) ++n;
    chars.push_back(s.substr(i, n));
    i += n;
  }
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return out;
}

// The left edge of the first word that reads as `word`, in either character order.
std::optional<double> x_of(const std::vector<Word>& words, const std::string& word) {
  for (const auto& w : words)
    if (w.text == word || w.text == reversed_chars(word)) return w.x_min;
  return std::nullopt;
}

struct RtlCase {
  const char* file;
  const char* paragraph_marker;  // the direction each translated paragraph gets
  const char* table_marker;      // and each table
  std::vector<std::pair<std::string, std::string>> right_then_left;  // words the PDF shows right to left
};

class RightToLeft : public testing::TestWithParam<RtlCase> {};

TEST_P(RightToLeft, HebrewTargetsTurnParagraphsAndTables) {
  const RtlCase& c = GetParam();
  const auto path = fixture(c.file);
  const auto kind = path.extension() == ".pptx" ? fo::OfficeKind::Pptx : fo::OfficeKind::Docx;
  auto source = fo::load_office_file(path, kind);
  ASSERT_TRUE(source.has_value());
  const auto& doc = *source->document;
  const Translated t = translate(doc, "he", hebrew);
  ASSERT_FALSE(t.bytes.empty());
  const auto after = entries_of(t.bytes);
  const std::string& main_part = after.at(doc.parts.front().name);
  for (const std::size_t table :
       fo::direction::find_table_properties(main_part, kind == fo::OfficeKind::Docx)) {
    const std::size_t end = main_part.find('>', table);
    const std::string_view props =
        std::string_view(main_part).substr(table, kind == fo::OfficeKind::Docx ? 200 : end - table);
    EXPECT_NE(props.find(c.table_marker), std::string_view::npos) << props;
  }
  EXPECT_NE(main_part.find(c.paragraph_marker), std::string::npos);

  files_test::TempDir dir;
  const auto out = dir / ("hebrew" + path.extension().string());
  office_test::write_file(out, t.bytes);
  const auto words = pdf_words(pdf_of(dir, out));
  for (const auto& [right, left] : c.right_then_left) {
    const auto r = x_of(words, hebrew(right)), l = x_of(words, hebrew(left));
    ASSERT_TRUE(r && l) << right << " " << left;
    EXPECT_GT(*r, *l) << right << " stands right of " << left;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RightToLeft,
    testing::Values(RtlCase{"styled.docx",
                            "<w:bidi/>",
                            "<w:bidiVisual/>",
                            {{"plain", "paragraph"}, {"one", "two"}, {"left", "right"}}},
                    RtlCase{"impress.pptx",
                            "rtl=\"1\"",
                            "rtl=\"1\"",
                            // LibreOffice draws PowerPoint table columns left to right whatever
                            // the table's "rtl"; the XML check above covers the table.
                            {{"first", "slide"}, {"second", "slide"}}}),
    [](const auto& info) { return std::string(info.param.file).substr(0, 6); });

// ---- Symbol fonts -------------------------------------------------------------------------------

// The package with one entry's text replaced, every other entry copied raw.
std::string with_entry(const std::string& bytes, const std::string& name, const std::string& text) {
  auto archive = files::office::zip::Archive::open(bytes);
  EXPECT_TRUE(archive.has_value());
  files::office::zip::Writer writer;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    if (archive->entry(i).name == name) {
      EXPECT_TRUE(writer.add_deflated(archive->entry(i).raw_name, 0, text));
    } else {
      EXPECT_TRUE(writer.copy_raw(*archive, i));
    }
  }
  return writer.finish().value();
}

TEST(SymbolFonts, ABulletRunKeepsItsSymbolFontAndTheNextRunGetsAnEastAsianFont) {
  const std::string source = office_test::read_file(fixture("impress.pptx"));
  const std::string slide = entries_of(source).at("ppt/slides/slide1.xml");
  const std::string text_run = "<a:r><a:rPr b=\"0\" lang=\"en-US\" sz=\"4400\"";
  const std::size_t at = slide.find(text_run);
  ASSERT_NE(at, std::string::npos);
  // A Wingdings bullet (U+F0A7) in front of the title's text.
  const std::string bullet =
      "<a:r><a:rPr lang=\"en-US\"><a:sym typeface=\"Wingdings\"/></a:rPr><a:t>\xEF\x82\xA7</a:t></a:r>";
  const std::string changed = slide.substr(0, at) + bullet + slide.substr(at);
  auto doc = fo::load_office_package(
      std::make_shared<const std::string>(with_entry(source, "ppt/slides/slide1.xml", changed)),
      fo::OfficeKind::Pptx);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const Translated t = translate(*doc, "ja");
  ASSERT_FALSE(t.bytes.empty());
  const std::string written = entries_of(t.bytes).at("ppt/slides/slide1.xml");
  EXPECT_NE(written.find(
                "<a:rPr lang=\"en-US\"><a:ea typeface=\"Wingdings\"/><a:sym typeface=\"Wingdings\"/></a:rPr>"
                "<a:t>\xEF\x82\xA7</a:t>"),
            std::string::npos)
      << written.substr(0, 2000);
  // The title's own run, now in Japanese, has an East Asian typeface again.
  const std::size_t title = written.find(shifted("The first slide"));
  ASSERT_NE(title, std::string::npos);
  const std::size_t run = written.rfind("<a:r>", title);
  EXPECT_NE(written.substr(run, title - run).find("<a:ea typeface="), std::string::npos)
      << written.substr(run, title - run);
  EXPECT_NE(written.substr(run, title - run).find("lang=\"ja-JP\""), std::string::npos);
}

// ---- Links and re-reading -----------------------------------------------------------------------

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Links, ALinkWhoseRunHoldsTwoTextItemsStaysOneLink) {
  auto source = fo::load_office_file(fixture("links.docx"), fo::OfficeKind::Docx);
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const auto& doc = *source->document;
  const std::string before = entries_of(*doc.bytes).at("word/document.xml");
  ASSERT_EQ(count_of(before, "<w:hyperlink "), 2u);
  const Translated t = translate(doc, "de");
  ASSERT_FALSE(t.bytes.empty());
  const std::string after = entries_of(t.bytes).at("word/document.xml");
  // One link a paragraph, as in the source, each around the whole translated link text.
  EXPECT_EQ(count_of(after, "<w:hyperlink "), 2u) << after;
  EXPECT_EQ(count_of(after, "</w:hyperlink>"), 2u);
  for (std::size_t at = after.find("<w:hyperlink "); at != std::string::npos;
       at = after.find("<w:hyperlink ", at + 1)) {
    const std::string_view link(after.data() + at, after.find("</w:hyperlink>", at) - at);
    EXPECT_NE(link.find(shifted("manual")), std::string_view::npos) << link;
    EXPECT_NE(link.find(shifted("online")), std::string_view::npos) << link;
  }
  EXPECT_NE(after.find("<w:tab/>"), std::string::npos);
  auto reread = fo::load_office_package(std::make_shared<const std::string>(t.bytes), fo::OfficeKind::Docx);
  ASSERT_TRUE(reread.has_value());
  ASSERT_EQ(reread->parts.front().paragraphs.size(), doc.parts.front().paragraphs.size());
  // A link of several runs reads back with its tags and its tab as items, hence the folded spaces.
  for (std::size_t i = 0; i < doc.parts.front().paragraphs.size(); ++i)
    EXPECT_EQ(folded(fo::joined_piece_text(reread->parts.front().paragraphs[i].pieces)),
              folded(shifted(fo::joined_piece_text(doc.parts.front().paragraphs[i].pieces))));
}

// Japanese wording of the two-paragraph frames, a sentence a paragraph.
std::string japanese(std::string_view text) {
  static const std::map<std::string, std::string, std::less<>> kWords = {
      {"Quarterly planning meeting", "四半期ごとの計画についての定例会議のご案内"},
      {"Review of the current schedule", "現在のスケジュールの見直しと確認について"},
      {"Budget for the coming year", "来年度の予算についての話し合いと決定事項"},
      {"Hiring plans and open positions", "採用計画と現在募集中のポジションについて"},
  };
  const auto it = kWords.find(text);
  return it == kWords.end() ? std::string(text) : it->second;
}

// The same, each ending as a Japanese sentence does.
std::string japanese_sentences(std::string_view text) { return japanese(text) + "。"; }

std::vector<std::string> unit_texts(const fo::OfficeDocument& doc) {
  std::vector<std::string> texts;
  for (const auto& part : doc.parts)
    for (const auto& p : part.paragraphs) texts.push_back(fo::joined_piece_text(p.pieces));
  return texts;
}

// A Word file saved by LibreOffice with a comment on part of a paragraph: LibreOffice writes an
// empty run inside the comment's range after the commented text. The paragraph is a unit like the
// others; written back, the comment's range is around the translation of the text it was on, and
// LibreOffice shows the translation.
TEST(Comments, AParagraphWithARangedCommentFromLibreOfficeIsTranslated) {
  files_test::TempDir dir("tolvane-office-commented");
  office_test::write_file(
      dir / "report.fodt",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">"
      "<office:body><office:text>"
      "<text:p>The first paragraph has no comment at all.</text:p>"
      "<text:p>This sentence carries <office:annotation office:name=\"c1\"><dc:creator>Reviewer</dc:creator>"
      "<text:p>Check this</text:p></office:annotation>an important remark"
      "<office:annotation-end office:name=\"c1\"/> for the reader.</text:p>"
      "</office:text></office:body></office:document>\n");
  const auto converted = office_test::run("cd " + office_test::shell_quoted(dir.path()) +
                                          " && soffice --headless --norestore -env:UserInstallation=file://" +
                                          (dir / "profile").string() + " --convert-to docx report.fodt");
  ASSERT_EQ(converted.status, 0) << converted.output;
  auto source = fo::load_office_file(dir / "report.docx", fo::OfficeKind::Docx);
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const auto& doc = *source->document;
  const std::string before = entries_of(*doc.bytes).at("word/document.xml");
  // LibreOffice's form of the range: the commented run, an empty run, the range's end.
  const std::regex range("<w:commentRangeStart w:id=\"0\"/><w:r>(?:<w:rPr/>|<w:rPr>(?:(?!</w:rPr>).)*</w:rPr>)?"
                         "<w:t[^>]*>([^<]*)</w:t></w:r><w:r>(?:<w:rPr></w:rPr>|<w:rPr/>)?</w:r>"
                         "<w:commentRangeEnd w:id=\"0\"/>");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(before, found, range)) << before;
  ASSERT_EQ(found[1].str(), "an important remark");
  ASSERT_EQ(unit_texts(doc).size(), 2u);
  EXPECT_TRUE(unit_texts(doc)[1].starts_with("This sentence carries an important remark")) << unit_texts(doc)[1];

  const Translated t = translate(doc, "de");
  ASSERT_FALSE(t.bytes.empty());
  const std::string after = entries_of(t.bytes).at("word/document.xml");
  ASSERT_TRUE(std::regex_search(after, found, range)) << after;
  EXPECT_EQ(found[1].str(), shifted("an important remark"));
  office_test::write_file(dir / "translated.docx", t.bytes);
  const auto text = office_test::run("cd " + office_test::shell_quoted(dir.path()) +
                                     " && soffice --headless --norestore -env:UserInstallation=file://" +
                                     (dir / "profile").string() + " --convert-to txt translated.docx");
  ASSERT_EQ(text.status, 0) << text.output;
  const std::string shown = folded(office_test::read_file(dir / "translated.txt"));
  EXPECT_NE(shown.find(shifted("This sentence carries an important remark")), std::string::npos) << shown;
  EXPECT_NE(shown.find(shifted("for the reader.")), std::string::npos) << shown;
}

// A translation keeps every paragraph of a frame a paragraph of its own. Read
// again, Japanese lines that do not end a sentence are continuation lines and
// are joined into the line before them, as in any Japanese deck; lines that
// end a sentence read back one unit each.
TEST(ReadBack, AJapaneseTranslationKeepsTheParagraphsOfAFrame) {
  auto source = fo::load_office_file(fixture("frames.pptx"), fo::OfficeKind::Pptx);
  ASSERT_TRUE(source.has_value()) << source.error().message();
  const auto& doc = *source->document;
  const std::vector<std::string> english = unit_texts(doc);
  ASSERT_EQ(english.size(), 4u);
  for (const Translator change : {japanese, japanese_sentences}) {
    const Translated t = translate(doc, "ja", change);
    ASSERT_FALSE(t.bytes.empty());
    const std::string slide = entries_of(t.bytes).at("ppt/slides/slide1.xml");
    EXPECT_EQ(count_of(slide, "<a:p>"), 4u);
    for (const auto& line : english) EXPECT_EQ(count_of(slide, "<a:t>" + change(line) + "</a:t>"), 1u) << line;
    auto reread =
        fo::load_office_package(std::make_shared<const std::string>(t.bytes), fo::OfficeKind::Pptx);
    ASSERT_TRUE(reread.has_value()) << reread.error().message();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < english.size(); ++i) {
      if (change == japanese && i % 2 == 1) expected.back() += change(english[i]);
      else expected.push_back(change(english[i]));
    }
    EXPECT_EQ(unit_texts(*reread), expected);
  }
}

}  // namespace
