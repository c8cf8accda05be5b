// Times loading a 300-page Word document and a 200-slide deck into
// translation units (files::load_document: package checks, every part read,
// paragraphs extracted, frames and styles read) and reports the peak memory
// of each load against the package's size and the size of its XML text.
// The documents are made at bench time: the Word document by python-docx,
// the deck by LibreOffice from a flat ODF presentation (slides with title and
// body placeholders, bullets, a table on every tenth slide, speaker notes).
// Each load runs in a child process of its own (office_load_file).
// Usage:
//   office_bench_load [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/office/package/package.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

// The fixed seed makes the script pick the same words on every run, so timings of different runs
// compare the same text. Bold and italic follow the paragraph index: k = 0 gets both, 1 neither, 2
// bold only, 3 italic only. In python-docx, d.paragraphs leaves out table cells, so the page break
// goes into the ninth paragraph even when a table follows it. The output path is the script's
// first argument.
constexpr const char* kWordScript = R"PY(
import sys, random, docx
from docx.enum.text import WD_BREAK
random.seed(20261226)
words = ("translation document paragraph model package table slide review output language sentence "
         "format layout chapter section figure result method").split()
def sentence(n):
    s = " ".join(random.choice(words) for _ in range(n))
    return s[0].upper() + s[1:] + "."
d = docx.Document()
for page in range(300):
    d.add_heading("Chapter %d %s" % (page + 1, sentence(3)), level=2)
    for k in range(9):
        p = d.add_paragraph(sentence(14) + " ")
        r = p.add_run(sentence(3))
        r.bold = k % 2 == 0
        r.italic = k % 3 == 0
        p.add_run(" " + sentence(12))
    if page % 5 == 0:
        t = d.add_table(rows=4, cols=3)
        for row in t.rows:
            for cell in row.cells:
                cell.text = sentence(4)
    d.paragraphs[-1].runs[-1].add_break(WD_BREAK.PAGE)
d.sections[0].header.paragraphs[0].text = "Running header"
d.save(sys.argv[1])
)PY";

// Builds the whole deck as one string with no random part, so every call returns the same bytes.
// The inserted texts are fixed words and numbers, which is why nothing is escaped for XML; new
// text holding & or < would have to be.
std::string flat_deck() {
  std::string pages;
  for (int s = 1; s <= 200; ++s) {
    std::string body;
    for (int b = 1; b <= 5; ++b)
      body += fmt::format("<text:p>Point {} of slide {} with a few more words</text:p>", b, s);
    std::string table;
    // Stays empty on the other slides, so the {2} below adds nothing there. Slides 10, 20, up to
    // 200 match, which makes 20 tables in the deck.
    if (s % 10 == 0) {
      table =
          "<draw:frame svg:x=\"2cm\" svg:y=\"15cm\" svg:width=\"12cm\" svg:height=\"3cm\"><table:table>"
          "<table:table-column/><table:table-column/>";
      // Each row fills the two columns declared above, so a change to the number of cells needs
      // the same change there. Rows count from 0: "Row 0 left" to "Row 2 right".
      for (int r = 0; r < 3; ++r)
        table += fmt::format(
            "<table:table-row><table:table-cell><text:p>Row {} left</text:p></table:table-cell>"
            "<table:table-cell><text:p>Row {} right</text:p></table:table-cell></table:table-row>",
            r, r);
      table += "</table:table></draw:frame>";
    }
    // The arguments are numbered because the slide number {0} is used three times: in the page
    // name, the title and the notes. The style names and the master page name must match those
    // defined in the document text returned below.
    pages += fmt::format(
        "<draw:page draw:name=\"s{0}\" draw:master-page-name=\"Default\">"
        "<draw:frame presentation:style-name=\"Default-title\" presentation:class=\"title\" svg:x=\"2cm\" "
        "svg:y=\"1cm\" svg:width=\"24cm\" svg:height=\"3cm\"><draw:text-box><text:p>Slide {0} title</text:p>"
        "</draw:text-box></draw:frame><draw:frame presentation:style-name=\"Default-outline1\" "
        "presentation:class=\"outline\" svg:x=\"2cm\" svg:y=\"5cm\" svg:width=\"24cm\" svg:height=\"9cm\">"
        "<draw:text-box>{1}</draw:text-box></draw:frame>{2}<presentation:notes><draw:frame "
        "presentation:class=\"notes\" "
        "svg:x=\"2cm\" svg:y=\"14cm\" svg:width=\"17cm\" svg:height=\"10cm\"><draw:text-box><text:p>Notes of "
        "slide {0} "
        "for the speaker</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>",
        s, body, table);
  }
  // This raw string is also a format string: its single {} takes the slides, and a literal brace
  // added to the XML would have to be doubled.
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles><style:style style:name="Default-title" style:family="presentation"/><style:style style:name="Default-outline1" style:family="presentation"/></office:styles>
<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="21cm"/></style:page-layout></office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">
<draw:frame presentation:style-name="Default-title" presentation:class="title" presentation:placeholder="true" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box/></draw:frame>
<draw:frame presentation:style-name="Default-outline1" presentation:class="outline" presentation:placeholder="true" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="9cm"><draw:text-box/></draw:frame>
</style:master-page></office:master-styles>
<office:body><office:presentation>{}</office:presentation></office:body></office:document>
)",
      pages);
}

// Adds up the sizes that the package's entries give for their uncompressed data; this is the
// divisor for the "x its XML text" figure in measure.
std::uint64_t xml_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  auto bytes =
      std::make_shared<std::string>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  auto package = files::office::package::open_archive(bytes);
  // Throws instead of returning 0, since measure divides by the result.
  if (!package) throw bench::Failure("cannot open " + path.string());
  std::uint64_t total = 0;
  for (const auto& e : (*package)->entries()) {
    // Counts by the end of the name, so relationship parts are included while pictures and other
    // binary parts are not.
    if (e.name.ends_with(".xml") || e.name.ends_with(".rels")) total += e.uncompressed_size;
  }
  return total;
}

// Runs the loader twice per round, once for the times and once for the peak memory, and returns
// only whether the load time met its goal. The memory figures are printed but decide nothing.
// floor_bytes must be in bytes, like the peaks.
bool measure(const std::string& label, const fs::path& path, int rounds, double floor_bytes) {
  std::vector<double> load_seconds, wall_seconds, peaks;
  std::string units;
  for (int i = 0; i < rounds; ++i) {
    const auto run = bench::run({LOAD_FILE, path.string()}, bench::captured());
    // The child's output is read as the unit count, a space, then its own load time: "5400 0.82"
    // gives units "5400" and 0.82 seconds. std::stod throws when no number stands there.
    const auto space = run.out.find(' ');
    units = run.out.substr(0, space);
    load_seconds.push_back(std::stod(run.out.substr(space + 1)));
    // Taken from outside the child, so it also holds process start and exit, which the child's own
    // figure above leaves out.
    wall_seconds.push_back(run.seconds);
    // The load's own peak, from a run of its own under bench-peak.
    peaks.push_back(static_cast<double>(bench::peak_kib({LOAD_FILE, path.string()}, bench::captured())) *
                    1024.0);
  }
  const double package = static_cast<double>(fs::file_size(path));
  const double xml = static_cast<double>(xml_bytes(path));
  const auto load = bench::spread(load_seconds);
  const auto peak = bench::spread(peaks);
  fmt::print("{}: {} units, package {:.2f} MB, XML text {:.2f} MB\n", label, units, package / 1e6, xml / 1e6);
  // Only this figure carries a goal, 2.0 seconds; the wall time below is reported without one.
  const bool in_time = bench::report("  load seconds (in process)", load, 2.0, true);
  bench::report("  wall seconds (process start to exit)", bench::spread(wall_seconds));
  // Takes off what the program needs for almost any document. With a median peak of 90 MB, a floor
  // of 30 MB and a package of 2 MB, the load itself took 60 MB, or 30 x the package.
  const double load_bytes = peak.median - floor_bytes;
  fmt::print(
      "  peak resident {:.1f} MB, {:.1f} MB above the program's floor: {:.1f} x the package, {:.1f} x its "
      "XML text\n",
      peak.median / 1e6, load_bytes / 1e6, load_bytes / package, load_bytes / xml);
  return in_time;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_argument(argc, argv, 5, "  office_bench_load [rounds]\n");
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, and
  // dir can be built only after the call.
  char pattern[] = "/tmp/tolvane-office-load-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  try {
    const fs::path script = dir / "make_docx.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it. The other files written here rely on the same.
    std::ofstream(script) << kWordScript;
    bench::run({"/usr/bin/python3", script.string(), (dir / "long.docx").string()});
    std::ofstream(dir / "deck.fodp") << flat_deck();
    // A profile inside the temporary directory keeps this run apart from the user's own
    // LibreOffice settings and is deleted with the rest. The converter keeps the base name, so
    // deck.fodp becomes the deck.pptx measured below.
    bench::run({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                "--convert-to", "pptx:Impress MS PowerPoint 2007 XML", "--outdir", dir.string(),
                (dir / "deck.fodp").string()},
               bench::captured());
    // The program's own memory (libraries, ICU data): the peak of loading a one-paragraph document.
    std::ofstream(dir / "tiny.py")
        << "import sys, docx\nd = docx.Document()\nd.add_paragraph('One.')\nd.save(sys.argv[1])\n";
    bench::run({"/usr/bin/python3", (dir / "tiny.py").string(), (dir / "tiny.docx").string()});
    std::vector<double> floors;
    for (int i = 0; i < 3; ++i)
      floors.push_back(
          static_cast<double>(bench::peak_kib({LOAD_FILE, (dir / "tiny.docx").string()}, bench::captured())) *
          1024.0);
    // The median of three runs, used as the floor for both the Word document and the deck.
    const double floor_bytes = bench::spread(floors).median;
    fmt::print("program floor (one-paragraph document): {:.1f} MB\n", floor_bytes / 1e6);
    // Both results are stored before they are combined, so the deck is still measured when the
    // Word document misses its goal.
    const bool word = measure("300-page Word document", dir / "long.docx", rounds, floor_bytes);
    const bool deck = measure("200-slide deck", dir / "deck.pptx", rounds, floor_bytes);
    fs::remove_all(dir);
    return word && deck ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "office_bench_load: {}\n", e.what());
    // The return above has its own removal, so either way out of the try block deletes the
    // generated documents.
    fs::remove_all(dir);
    return 1;
  }
}
