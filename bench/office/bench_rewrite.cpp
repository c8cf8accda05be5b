// Times the whole road of a translated Word document as the user waits for it
// (file read, load into units, every unit rewritten, the package written and
// saved: office_rewrite_file, a child process) against unzip plus zip -r of
// the same package (a peer that reads every entry and deflates it again; the
// documents hold XML entries only, so both sides deflate the same entries).
// The documents are Word reports of 125 to 1,000 pages made by LibreOffice
// from flat ODF text (headings, paragraphs with bold and italic spans, a table
// on every fifth section), a 200,000-paragraph document made by python-docx
// and a 50,000-paragraph one made by LibreOffice (LibreOffice writes each
// paragraph's properties in full: its 200,000 paragraphs make a document part
// of 29 MB, past the loader's per-part read limit, which refuses the package).
// Our side's time is the whole child process: start, file read, load, the
// stand-in translation (every unit's text in capitals, made on up to eight
// threads; at 200,000 paragraphs about 25 ms of one processor), write-back,
// save and exit.
// Pairs run in alternating order; both outputs of every pair are
// checked: unzip -t, and the words of the document part read by unzip -p (ours
// in capitals, the peer's as they were). Each side's own peak memory comes
// from one more run under bench-peak.
// Goal: ours at most 2 times the peer at every size, and linear: the time per
// MB of document XML at 1,000 pages at most 1.3 times that at 125 pages.
// Usage:
//   office_bench_rewrite [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kRatioGoal = 2.0;
constexpr double kLinearGoal = 1.3;

// python-docx's own paragraph, copied 200,000 times into the body (its
// add_paragraph looks for the section properties at every call).
constexpr const char* kManyParagraphs = R"PY(
import copy, sys, random, docx
random.seed(20261227)
words = "ja nein gut tag weg see rot".split()
d = docx.Document()
body = d.element.body
sect = body[-1]
body.remove(sect)
model = d.add_paragraph("ja")._p
body.remove(model)
for i in range(200000):
    p = copy.deepcopy(model)
    p.xpath("./w:r/w:t")[0].text = random.choice(words)
    body.append(p)
body.append(sect)
d.save(sys.argv[1])
)PY";

// A flat ODF text document of `count` paragraphs of one word each.
std::string flat_paragraphs(int count) {
  std::mt19937_64 rng(20261227);
  static const char* const kWords[] = {"ja", "nein", "gut", "tag", "weg", "see", "rot"};
  std::string body;
  for (int i = 0; i < count; ++i) body += std::string("<text:p>") + kWords[rng() % 7] + "</text:p>";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>)" +
         body + "</office:text></office:body></office:document>\n";
}

// A flat ODF text document: `sections` sections, each a heading and four
// paragraphs of about 70 words with a bold and an italic span; every fifth a
// table of four rows and three columns. At 14 points LibreOffice lays out
// about 1.3 sections on a page.
std::string flat_report(int sections) {
  std::mt19937_64 rng(20261227);
  static const char* const kWords[] = {
      "translation", "document", "paragraph", "model",  "package", "table",   "slide",  "review", "output",
      "language",    "sentence", "format",    "layout", "chapter", "section", "figure", "result", "method"};
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[rng() % 18];
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s + ".";
  };
  std::string body;
  for (int k = 0; k < sections; ++k) {
    body += fmt::format("<text:h text:outline-level=\"2\">Chapter {} {}</text:h>", k + 1, sentence(3));
    for (int p = 0; p < 4; ++p)
      body += fmt::format(
          "<text:p text:style-name=\"Body\">{} <text:span text:style-name=\"B\">{}</text:span> {} "
          "<text:span text:style-name=\"I\">{}</text:span> {}</text:p>",
          sentence(24), sentence(3), sentence(22), sentence(3), sentence(20));
    if (k % 5 == 0) {
      body += fmt::format(
          "<table:table table:name=\"T{}\"><table:table-column table:number-columns-repeated=\"3\"/>", k);
      for (int r = 0; r < 4; ++r) {
        body += "<table:table-row>";
        for (int c = 0; c < 3; ++c)
          body += "<table:table-cell><text:p>" + sentence(3) + "</text:p></table:table-cell>";
        body += "</table:table-row>";
      }
      body += "</table:table>";
    }
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles><style:style style:name="Body" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.3cm"/><style:text-properties fo:font-size="14pt"/></style:style></office:styles>
<office:automatic-styles><style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style><style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style></office:automatic-styles>
<office:body><office:text>)" +
         body + "</office:text></office:body></office:document>\n";
}

// The words of the text elements of a Word document part.
std::vector<std::string> words_of(const std::string& xml) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = xml.find("<w:t", at)) != std::string::npos) {
    const char next = at + 4 < xml.size() ? xml[at + 4] : '\0';
    const std::size_t gt = xml.find('>', at);
    if ((next != '>' && next != ' ') || gt == std::string::npos || xml[gt - 1] == '/') {
      at += 4;
      continue;
    }
    const std::size_t end = xml.find("</w:t>", gt);
    if (end == std::string::npos) break;
    std::string word;
    for (std::size_t i = gt + 1; i <= end; ++i) {
      const char c = i < end ? xml[i] : ' ';
      if (c == ' ') {
        if (!word.empty()) out.push_back(std::move(word));
        word.clear();
      } else {
        word += c;
      }
    }
    at = end;
  }
  return out;
}

std::string capitals(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string document_part(const fs::path& package) {
  bench::run({"unzip", "-tq", package.string()}, bench::captured());
  return bench::run({"unzip", "-p", package.string(), "word/document.xml"}, bench::captured()).out;
}

struct Document {
  std::string label;
  fs::path path;
  bool report = false;  // one of the page series, which the linearity goal reads
};

struct Result {
  double ours_mb_seconds = 0;  // seconds per MB of document XML
  bool met = true;
};

Result measure(const Document& d, const fs::path& dir, int rounds) {
  const fs::path ours_out = dir / "ours.docx";
  const fs::path theirs_out = dir / "theirs.docx";
  const fs::path work = dir / "unzipped";
  const std::string source = document_part(d.path);
  const auto source_words = words_of(source);
  std::vector<std::string> expected;
  expected.reserve(source_words.size());
  for (const auto& w : source_words) expected.push_back(capitals(w));
  const std::vector<std::string> ours_command = {REWRITE_FILE, d.path.string(), ours_out.string()};
  const std::vector<std::string> theirs_command = {
      "/bin/sh", "-c",
      fmt::format("unzip -q '{}' -d '{}' && cd '{}' && zip -q -r -X '{}' .", d.path.string(), work.string(),
                  work.string(), theirs_out.string())};
  std::string units;
  const auto ours = [&] {
    fs::remove(ours_out);
    const auto run = bench::run(ours_command, bench::captured());
    units = run.out.substr(0, run.out.find(' '));
    if (words_of(document_part(ours_out)) != expected)
      throw bench::Failure(d.label + ": our output's words differ");
    return run.seconds;
  };
  const auto theirs = [&] {
    fs::remove_all(work);
    fs::remove(theirs_out);
    const auto run = bench::run(theirs_command);
    if (words_of(document_part(theirs_out)) != source_words)
      throw bench::Failure(d.label + ": the peer's output's words differ");
    return run.seconds;
  };
  const auto pairs = bench::paired(rounds, ours, theirs);
  // Each side's own peak memory (the peer's is the largest of its processes), from one more run each.
  fs::remove(ours_out);
  const long ours_peak = bench::peak_kib(ours_command, bench::captured());
  fs::remove_all(work);
  fs::remove(theirs_out);
  const long theirs_peak = bench::peak_kib(theirs_command);
  const double mb = static_cast<double>(source.size()) / 1e6;
  fmt::print("{}: {} units, {} words, package {:.2f} MB, document XML {:.2f} MB\n", d.label, units,
             source_words.size(), static_cast<double>(fs::file_size(d.path)) / 1e6, mb);
  const auto mine = bench::spread_of_ours(pairs);
  bench::report("  ours seconds (load, rewrite, save)", mine);
  bench::report("  unzip + zip -r seconds", bench::spread_of_theirs(pairs));
  Result r;
  r.met =
      bench::report("  ratio ours / unzip + zip -r", bench::spread(bench::ratios(pairs)), kRatioGoal, true);
  r.ours_mb_seconds = mine.median / mb;
  fmt::print("  ours seconds per MB of document XML: {:.3f}\n", r.ours_mb_seconds);
  fmt::print("  peak resident: ours {:.1f} MiB, unzip + zip -r {:.1f} MiB\n", double(ours_peak) / 1024,
             double(theirs_peak) / 1024);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_argument(argc, argv, 5, "  office_bench_rewrite [rounds]\n");
  char pattern[] = "/tmp/tolvane-office-rewrite-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  try {
    fmt::print(
        "goal: the translated write-back of a Word document at most {:.1f} x unzip + zip -r of it at every "
        "size, and linear (time per MB at 1,000 pages at most {:.1f} x that at 125)\n",
        kRatioGoal, kLinearGoal);
    std::vector<Document> documents;
    const fs::path profile = dir / "profile";
    const auto convert = [&](const fs::path& flat) {
      bench::run({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                  "--convert-to", "docx:MS Word 2007 XML", "--outdir", dir.string(), flat.string()},
                 bench::captured());
    };
    for (const int pages : {125, 250, 500, 1000}) {
      const fs::path flat = dir / fmt::format("report{}.fodt", pages);
      std::ofstream(flat) << flat_report(pages * 13 / 10);
      convert(flat);
      documents.push_back({fmt::format("{}-page report (LibreOffice)", pages),
                           dir / fmt::format("report{}.docx", pages), true});
    }
    const fs::path script = dir / "many.py";
    std::ofstream(script) << kManyParagraphs;
    bench::run({"/usr/bin/python3", script.string(), (dir / "many.docx").string()});
    documents.push_back({"200,000 paragraphs (python-docx)", dir / "many.docx", false});
    {
      const fs::path flat = dir / "paragraphs.fodt";
      std::ofstream(flat) << flat_paragraphs(50'000);
      convert(flat);
      documents.push_back({"50,000 paragraphs (LibreOffice)", dir / "paragraphs.docx", false});
    }
    bool met = true;
    std::vector<double> per_mb;
    for (const auto& d : documents) {
      const Result r = measure(d, dir, rounds);
      met = met && r.met;
      if (d.report) per_mb.push_back(r.ours_mb_seconds);
    }
    const double growth = per_mb.back() / per_mb.front();
    const bool linear = growth <= kLinearGoal;
    fmt::print("linearity: time per MB at 1,000 pages / at 125 pages: {:.2f} (goal at most {:.1f}: {})\n",
               growth, kLinearGoal, linear ? "met" : "MISSED");
    fs::remove_all(dir);
    return met && linear ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "office_bench_rewrite: {}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
