// Translated PDFs that readers which are not ours open whole: manuals made by
// LibreOffice and pdfTeX, saved through the real worker in both modes, keep
// every link and bookmark leading to the page that shows its target (MuPDF's
// link dump and qpdf's JSON), carry each source font once, and a damaged file
// is refused at its Open instead of being saved as a file no reader opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files/pdf/document/notes.hpp"
#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;
using nlohmann::json;
using pdf_tools::capture;

const std::string kTolvane = TOLVANE_EXECUTABLE;

std::string quoted(const fs::path& p) { return "'" + p.native() + "'"; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ------------------------------------------------------------ the sources

constexpr const char* kParagraph =
    "The survey team walked the shore at dawn, counted the birds on the water and on the banks, wrote the "
    "numbers in the book and went back before the tide came in again.";

// A manual of four pages in three fonts: contents with links to the three
// chapters, a web link, headings that become bookmarks, and a link on each
// chapter page to another chapter.
std::string manual_fodt() {
  std::string body;
  const auto p = [&body](const std::string& text, const char* style = nullptr) {
    body += style ? fmt::format("<text:p text:style-name=\"{}\">{}</text:p>\n", style, text)
                  : "<text:p>" + text + "</text:p>\n";
  };
  const auto link = [](const char* to, const char* text) {
    return fmt::format("<text:a xlink:type=\"simple\" xlink:href=\"#{}\">{}</text:a>", to, text);
  };
  body += "<text:h text:outline-level=\"1\">Contents</text:h>\n";
  p(link("harbour", "The harbour"));
  p(link("mill", "The mill"));
  p(link("valley", "The valley"));
  p("More at <text:a xlink:type=\"simple\" xlink:href=\"https://example.org/\">the survey's site</text:a>.");
  p("survey --count birds", "Code");
  const char* chapters[][3] = {{"harbour", "The harbour", "mill"}, {"mill", "The mill", "harbour"},
                               {"valley", "The valley", "harbour"}};
  for (const auto& c : chapters) {
    body += fmt::format("<text:h text:style-name=\"Break\" text:outline-level=\"1\"><text:bookmark text:name=\"{}\"/>"
                        "{}</text:h>\n",
                        c[0], c[1]);
    for (int i = 0; i < 5; ++i) p(kParagraph);
    p(fmt::format("<text:span text:style-name=\"Sans\">Note.</text:span> See {}.", link(c[2], "that chapter")));
    p(fmt::format("survey --{}", c[0]), "Code");
  }
  return pdf_tools::flat_odt(R"( <style:style style:name="Break" style:family="paragraph" style:parent-style-name="Heading_20_1">
  <style:paragraph-properties fo:break-before="page"/></style:style>
 <style:style style:name="Code" style:family="paragraph">
  <style:text-properties fo:font-family="'Liberation Mono'" fo:font-size="10pt"/></style:style>
 <style:style style:name="Sans" style:family="text">
  <style:text-properties fo:font-family="'Liberation Sans'" fo:font-weight="bold"/></style:style>
)",
                             body);
}

// The same manual by pdfTeX: hyperref's bookmarks, named destinations and
// links (GoTo actions naming them), in four Computer Modern fonts.
std::string manual_tex() {
  std::string body;
  for (int i = 0; i < 4; ++i) body += std::string(kParagraph) + " " + kParagraph + "\n\n";
  return std::string(R"(\documentclass{article}
\usepackage[colorlinks]{hyperref}
\begin{document}
\tableofcontents
\bigskip
More at \href{https://example.org/}{the survey's site}.
\newpage
\section{The harbour}\label{harbour}
)") + body + R"(The mill is described in Section~\ref{mill}.
\newpage
\section{The mill}\label{mill}
)" + body + R"(Back to Section~\ref{harbour}.
\newpage
\section{The valley}
)" + body + R"(\texttt{survey --valley} and Section~\ref{harbour}.
\end{document}
)";
}

// ------------------------------------------------------------ the readers

// MuPDF's reading of the links and bookmarks: the 0-based page each leads
// to (-1 for a web link), and what MuPDF said while reading.
struct LinkDump {
  int pages = 0;
  std::multiset<std::pair<int, int>> links;  // (page, target page)
  std::vector<std::pair<std::string, int>> outline;
  std::string said;
};

constexpr const char* kLinkScript = R"(var doc = new Document(scriptArgs[0]);
var out = {pages: doc.countPages(), links: [], outline: []};
function target(uri) { if (!uri || /^[a-z]+:/i.test(uri)) return -1; var t = doc.resolveLink(uri); return typeof t == "object" ? t.page : t; }
for (var i = 0; i < out.pages; ++i) {
  var links = doc.loadPage(i).getLinks();
  for (var k = 0; k < links.length; ++k) out.links.push([i, target(links[k].uri)]);
}
function walk(items) { if (!items) return; for (var i = 0; i < items.length; ++i) { out.outline.push([items[i].title, target(items[i].uri)]); walk(items[i].down); } }
walk(doc.loadOutline());
print(JSON.stringify(out));
)";

LinkDump mupdf_links(const fs::path& dir, const fs::path& pdf) {
  const fs::path script = dir / "links.js";
  if (!fs::exists(script)) pdf_tools::write_file(script, kLinkScript);
  const fs::path said = dir / "mutool-said.txt";
  // (What MuPDF says goes to its own file; only the dump is read as JSON.)
  const auto out = capture(fmt::format("(mutool run {} {} 2>{})", quoted(script), quoted(pdf), quoted(said)));
  LinkDump dump;
  dump.said = read_all(said);
  const json j = json::parse(out.text, nullptr, false);
  if (j.is_discarded()) {
    dump.said += out.text;
    return dump;
  }
  dump.pages = j["pages"];
  for (const auto& l : j["links"]) dump.links.emplace(l[0].get<int>(), l[1].get<int>());
  for (const auto& o : j["outline"]) dump.outline.emplace_back(o[0].get<std::string>(), o[1].get<int>());
  return dump;
}

// qpdf's reading of every destination (bookmarks, link Dest and GoTo
// actions, the names of the Dests tree and dictionary): how many there are
// and how many lead to anything but a page of the file.
struct DestinationCount {
  int total = 0;
  int dangling = 0;
};

DestinationCount qpdf_destinations(const fs::path& pdf) {
  const json j = json::parse(capture("qpdf --json " + quoted(pdf)).text, nullptr, false);
  DestinationCount count;
  if (j.is_discarded()) return {1, 1};
  const json& objects = j["qpdf"][1];
  const auto deref = [&](json v) {
    for (int hops = 0; v.is_string() && v.get<std::string>().ends_with(" R") && hops < 32; ++hops) {
      const auto it = objects.find("obj:" + v.get<std::string>());
      if (it == objects.end()) return json();
      v = it->contains("value") ? (*it)["value"] : (*it)["stream"]["dict"];
    }
    return v;
  };
  std::set<std::string> pages;
  for (const auto& p : j["pages"]) pages.insert(p["object"].get<std::string>());
  const json root = deref(deref(objects["trailer"]["value"])["/Root"]);
  std::map<std::string, json> names;
  std::vector<json> nodes;
  if (root.contains("/Names") && deref(root["/Names"]).contains("/Dests")) nodes.push_back(deref(root["/Names"])["/Dests"]);
  for (std::size_t i = 0; i < nodes.size() && i < 10000; ++i) {
    const json node = deref(nodes[i]);
    if (node.contains("/Names"))
      for (std::size_t k = 0; k + 1 < node["/Names"].size(); k += 2) names[node["/Names"][k].get<std::string>()] = node["/Names"][k + 1];
    if (node.contains("/Kids"))
      for (const auto& kid : node["/Kids"]) nodes.push_back(kid);
  }
  if (root.contains("/Dests")) {
    const json dests = deref(root["/Dests"]);
    if (dests.is_object())
      for (const auto& [key, value] : dests.items()) names[key] = value;
  }
  const auto leads_to_page = [&](json d) {
    d = deref(d);
    if (d.is_string() && !d.get<std::string>().ends_with(" R")) {
      const auto it = names.find(d.get<std::string>());
      if (it == names.end()) return false;
      d = deref(it->second);
      if (d.is_object()) d = deref(d["/D"]);
    }
    return d.is_array() && !d.empty() && d[0].is_string() && pages.contains(d[0].get<std::string>());
  };
  const auto destination_of = [&](const json& item) -> std::optional<json> {
    if (item.contains("/Dest")) return item["/Dest"];
    const json action = deref(item.contains("/A") ? item["/A"] : json());
    if (action.is_object() && action.value("/S", "") == "/GoTo") return action["/D"];
    return std::nullopt;
  };
  const auto tally = [&](const json& d) {
    ++count.total;
    if (!leads_to_page(d)) ++count.dangling;
  };
  for (const auto& [name, value] : names) tally(json(name));
  std::vector<json> items;
  if (root.contains("/Outlines") && deref(root["/Outlines"]).contains("/First")) items.push_back(deref(root["/Outlines"])["/First"]);
  std::set<std::string> seen;
  while (!items.empty() && seen.size() < 10000) {
    const json ref = items.back();
    items.pop_back();
    if (!ref.is_string() || !seen.insert(ref.get<std::string>()).second) continue;
    const json item = deref(ref);
    if (const auto d = destination_of(item)) tally(*d);
    if (item.contains("/First")) items.push_back(item["/First"]);
    if (item.contains("/Next")) items.push_back(item["/Next"]);
  }
  for (const auto& page : pages) {
    const json annots = deref(deref(json(page)).value("/Annots", json::array()));
    for (const auto& a : annots) {
      const json annot = deref(a);
      if (annot.value("/Subtype", "") != "/Link") continue;
      if (const auto d = destination_of(annot)) tally(*d);
    }
  }
  return count;
}

// The embedded font programs: how many, and how many different ones.
struct FontPrograms {
  std::size_t written = 0;
  std::set<std::string> distinct;
};

FontPrograms font_programs(const fs::path& pdf) {
  const json j = json::parse(capture("qpdf --json --json-stream-data=inline --decode-level=none " + quoted(pdf)).text,
                             nullptr, false);
  FontPrograms fonts;
  if (j.is_discarded()) return fonts;
  const json& objects = j["qpdf"][1];
  for (const auto& [key, object] : objects.items()) {
    if (!object.contains("value") || !object["value"].is_object()) continue;
    const json& d = object["value"];
    if (d.value("/Type", "") != "/FontDescriptor") continue;
    for (const char* file : {"/FontFile", "/FontFile2", "/FontFile3"}) {
      if (!d.contains(file)) continue;
      ++fonts.written;
      fonts.distinct.insert(objects["obj:" + d[file].get<std::string>()]["stream"]["data"].get<std::string>());
    }
  }
  return fonts;
}

// What qpdf, poppler, MuPDF and ghostscript say about the file beyond
// their greeting; empty for a file every one reads without a word.
std::string readers_say(const fs::path& pdf) {
  std::string said;
  const auto qpdf = capture("qpdf --check " + quoted(pdf));
  if (!qpdf.ok || qpdf.text.find("WARNING") != std::string::npos) said += "qpdf: " + qpdf.text;
  const auto poppler = capture("pdftotext " + quoted(pdf) + " /dev/null");
  if (!poppler.ok || !poppler.text.empty()) said += "poppler: " + poppler.text;
  auto mupdf = capture("mutool info " + quoted(pdf) + " >/dev/null");
  // This MuPDF build has no colour management and says so on every run.
  for (auto at = mupdf.text.find("warning: ICC support is not available\n"); at != std::string::npos;
       at = mupdf.text.find("warning: ICC support is not available\n"))
    mupdf.text.erase(at, 38);
  if (!mupdf.ok || !mupdf.text.empty()) said += "mutool: " + mupdf.text;
  const auto gs = capture("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + quoted(pdf));
  if (!gs.ok || !gs.text.empty()) said += "gs: " + gs.text;
  return said;
}

// ------------------------------------------------------------ the suite

class SavedOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-saved"));
    pdf_tools::write_file(*dir_ / "manual.fodt", manual_fodt());
    capture(fmt::format("soffice --headless --norestore -env:UserInstallation=file://{} --convert-to pdf --outdir {} {}",
                        (*dir_ / "lo-profile").native(), quoted(*dir_), quoted(*dir_ / "manual.fodt")));
    fs::create_directories(*dir_ / "tex");
    pdf_tools::write_file(*dir_ / "tex" / "manual.tex", manual_tex());
    // Twice, for the contents and their links.
    for (int run = 0; run < 2; ++run)
      capture(fmt::format("cd {} && pdflatex -interaction=batchmode manual.tex", quoted(*dir_ / "tex")));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path libreoffice() { return *dir_ / "manual.pdf"; }
  static fs::path pdftex() { return *dir_ / "tex" / "manual.pdf"; }

  struct Saved {
    fs::path pdf;
    std::optional<w::LayoutSummary> summary;
  };

  // Opens the source in a real worker and saves it in German: each unit's
  // words in reverse order, none for the units of `untranslated_page`.
  static std::expected<Saved, FileError> save(const fs::path& source, PdfOutputMode mode, const std::string& name,
                                              std::uint64_t untranslated_page = 0) {
    auto opened = w::spawn(kTolvane, source, mode);
    if (!opened) return std::unexpected(opened.error());
    w::Targets t;
    t.language = "de";
    for (const w::Unit& u : (*opened)->units) {
      std::istringstream in(u.text);
      std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
      std::reverse(words.begin(), words.end());
      t.text.push_back(u.page == untranslated_page ? std::nullopt
                                                    : std::optional<std::string>(fmt::format("{}", fmt::join(words, " "))));
    }
    auto saved = w::request(**opened, w::SaveRequest{t}, w::kSaveSeconds);
    if (!saved) return std::unexpected(saved.error());
    const fs::path out = *dir_ / (name + ".pdf");
    pdf_tools::write_output(out, saved->pdf.value_or(""));
    const auto* s = std::get_if<w::Saved>(&saved->response);
    return Saved{out, s != nullptr ? s->summary : std::nullopt};
  }

  // The output page that shows each source page: the pages that are not
  // translation pages (those open with the heading of a translation page), in order.
  static std::vector<int> showing(const fs::path& pdf, int pages) {
    const NoteTexts& notes = note_texts("de");
    std::vector<int> out;
    for (int p = 1; p <= pages; ++p) {
      const auto text = capture(fmt::format("pdftotext -f {0} -l {0} {1} -", p, quoted(pdf))).text;
      const auto first = text.find_first_not_of(" \n\f");
      const std::string_view head = first == std::string::npos ? std::string_view() : std::string_view(text).substr(first);
      if (!head.starts_with(notes.machine_translation) && !head.starts_with(notes.supplementary_translation))
        out.push_back(p - 1);
    }
    return out;
  }

  static fs::path* dir_;
};
fs::path* SavedOutputs::dir_ = nullptr;

TEST_F(SavedOutputs, LinksAndBookmarksLeadToTheOutputPageThatShowsTheirTarget) {
  ASSERT_TRUE(fs::exists(libreoffice())) << "LibreOffice made no PDF";
  ASSERT_TRUE(fs::exists(pdftex())) << "pdfTeX made no PDF";
  struct Case {
    const char* name;
    fs::path source;
    PdfOutputMode mode;
  } cases[] = {
      {"libreoffice-bilingual", libreoffice(), PdfOutputMode::Bilingual},
      {"libreoffice-layout", libreoffice(), PdfOutputMode::Layout},
      {"pdftex-bilingual", pdftex(), PdfOutputMode::Bilingual},
      {"pdftex-layout", pdftex(), PdfOutputMode::Layout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LinkDump source = mupdf_links(*dir_, c.source);
    ASSERT_EQ(source.pages, 4) << source.said;
    ASSERT_GE(source.links.size(), 5u);
    ASSERT_GE(source.outline.size(), 3u);
    // The second page gets no translation, so that in the Layout mode it
    // shows its source page again while others show their rewritten ones.
    auto saved = save(c.source, c.mode, c.name, 2);
    ASSERT_TRUE(saved) << saved.error().message();
    if (saved->summary) {
      const auto& pages = saved->summary->pages;
      EXPECT_TRUE(std::ranges::any_of(pages, [](const auto& p) { return p.kind == w::PageKind::Bilingual; }));
      if (c.source == libreoffice()) {
        EXPECT_TRUE(std::ranges::any_of(pages, [](const auto& p) { return p.kind != w::PageKind::Bilingual; }));
      }
    }
    const LinkDump output = mupdf_links(*dir_, saved->pdf);
    EXPECT_EQ(output.said, "");
    const std::vector<int> shown = showing(saved->pdf, output.pages);
    ASSERT_EQ(shown.size(), 4u);
    const auto at = [&shown](int page) { return page < 0 ? page : shown[static_cast<std::size_t>(page)]; };
    std::multiset<std::pair<int, int>> want;
    for (const auto& [page, target] : source.links) want.emplace(at(page), at(target));
    EXPECT_EQ(output.links, want);
    // A bilingual output carries no bookmarks of its source; a layout one keeps them all.
    if (c.mode == PdfOutputMode::Layout) {
      std::vector<std::pair<std::string, int>> outline;
      for (const auto& [title, target] : source.outline) outline.emplace_back(title, at(target));
      EXPECT_EQ(output.outline, outline);
    } else {
      EXPECT_TRUE(output.outline.empty());
    }
    const DestinationCount destinations = qpdf_destinations(saved->pdf);
    EXPECT_GE(destinations.total, 5);
    EXPECT_EQ(destinations.dangling, 0);
    EXPECT_EQ(readers_say(saved->pdf), "");
  }
}

TEST_F(SavedOutputs, EachSourceFontIsWrittenOnce) {
  ASSERT_TRUE(fs::exists(libreoffice()) && fs::exists(pdftex()));
  for (const auto& [maker, source] : {std::pair{"libreoffice", libreoffice()}, std::pair{"pdftex", pdftex()}}) {
    const FontPrograms in = font_programs(source);
    ASSERT_GE(in.distinct.size(), 3u);
    for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
      const std::string name =
          fmt::format("fonts-{}-{}", maker, mode == PdfOutputMode::Layout ? "layout" : "bilingual");
      SCOPED_TRACE(name);
      auto saved = save(source, mode, name);
      ASSERT_TRUE(saved) << saved.error().message();
      const FontPrograms out = font_programs(saved->pdf);
      // Every source page was copied with its fonts; each program stands once.
      EXPECT_EQ(out.written, out.distinct.size());
      for (const std::string& program : in.distinct) EXPECT_TRUE(out.distinct.contains(program));
      EXPECT_EQ(readers_say(saved->pdf), "");
    }
  }
}

// A copy of the manual whose catalog lost 64 bytes to noise right after the
// number of its page tree, as a damaged download does.
fs::path damaged_manual(const fs::path& source, const fs::path& out) {
  std::string bytes = read_all(source);
  const auto catalog = bytes.find("/Type/Catalog");
  const auto pages = catalog == std::string::npos ? catalog : bytes.find("/Pages ", catalog);
  if (pages == std::string::npos) return {};
  std::size_t at = bytes.find_first_not_of("0123456789", pages + 7);
  std::uint32_t x = 55;
  for (std::size_t i = 0; i < 64 && at + i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[at + i] = static_cast<char>((x >> 16) & 0xFF);
  }
  pdf_tools::write_file(out, bytes);
  return out;
}

TEST_F(SavedOutputs, AFileNoReaderOpensIsRefusedAtItsOpen) {
  ASSERT_TRUE(fs::exists(libreoffice()));
  const fs::path damaged = damaged_manual(libreoffice(), *dir_ / "damaged.pdf");
  ASSERT_FALSE(damaged.empty());
  // Not one of the others reads it.
  EXPECT_FALSE(capture("qpdf --check " + quoted(damaged)).ok);
  EXPECT_FALSE(capture("pdfinfo " + quoted(damaged)).ok);
  EXPECT_FALSE(capture("mutool info " + quoted(damaged)).ok);
  for (const PdfOutputMode mode : {PdfOutputMode::Layout, PdfOutputMode::Bilingual}) {
    SCOPED_TRACE(mode == PdfOutputMode::Layout ? "layout" : "bilingual");
    // (It used to open with no unit: a Layout Save then wrote a file of a few
    // hundred bytes with no page tree, and a Bilingual Save refused it as
    // "translation returned inconsistent output ranges".)
    auto opened = w::spawn(kTolvane, damaged, mode);
    ASSERT_FALSE(opened) << (*opened)->units.size() << " units";
    std::string text;
    fmt_file_error_debug(opened.error(), text);
    EXPECT_EQ(text, "PdfWorkerDetail(Processing)");
  }
}

}  // namespace
}  // namespace files::pdf
