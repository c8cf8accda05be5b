// The hostile PDF corpus through the real worker: every file gives an error
// reply or its units, never a hung client, and the worker's memory stays under its cap.
#include <sys/resource.h>

#include <future>

#include <gtest/gtest.h>

#include "files/pdf/sandbox/sandbox.hpp"
#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;

// Collects the PDF fixtures, a set of malformed files built here and one overfull page, and opens
// each in a worker of its own in text-only mode. Every result becomes a short string, either
// "units N" or the error's debug form, kept under the file name. Some names are then checked for a
// fixed outcome. The memory check comes last because it reads the peak over the children that have
// already ended.
const std::string kTolvane = TOLVANE_EXECUTABLE;

using pdf_tools::build_pdf;

// Writes a correct /Length for the body; files that need a wrong one spell out their stream by
// hand. Callers begin dict_extra with a space to part it from the number.
std::string stream(std::string_view dict_extra, std::string_view body) {
  return fmt::format("<< /Length {}{} >>\nstream\n{}\nendstream", body.size(), dict_extra, body);
}

// References rely on the order given to build_pdf: 1 catalog, 2 page tree, 3 page, 4 content, 5
// font, and 6 for an extra object.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// The extra text lands inside the page dictionary, so " /Deep 6 0 R" makes object 6 reachable from
// the page.
std::string page(std::string_view extra = "") {
  return fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R{} >>",
      extra);
}

std::map<std::string, std::string> hostile_files() {
  std::map<std::string, std::string> files;
  const std::string text = "BT /F1 12 Tf 72 720 Td (hostile but readable) Tj ET";
  // A parser that calls itself for each bracket would go 100,000 levels deep. The first file puts
  // the nesting in an object, the second in the page's content, which is parsed separately.
  const std::string deep(100000, '[');
  files["deep-array-object.pdf"] = build_pdf(
      {kCatalog, kPages, page(" /Deep 6 0 R"), stream("", text), kFont, deep + std::string(100000, ']')});
  files["deep-array-content.pdf"] =
      build_pdf({kCatalog, kPages, page(), stream("", deep + std::string(100000, ']') + " " + text), kFont});
  files["deep-dictionary.pdf"] =
      build_pdf({kCatalog, kPages, page(" /Deep 6 0 R"), stream("", text), kFont, [] {
                   std::string s;
                   // The innermost /A has no value: two levels would read "<< /A << /A >> >>".
                   for (int i = 0; i < 50000; ++i) s += "<< /A ";
                   for (int i = 0; i < 50000; ++i) s += ">> ";
                   return s;
                 }()});
  // The claimed length is far beyond the end of the file and doesn't fit in 32 bits.
  files["huge-length.pdf"] = build_pdf(
      {kCatalog, kPages, page(), "<< /Length 99999999999 >>\nstream\n" + text + "\nendstream", kFont});
  files["negative-length.pdf"] =
      build_pdf({kCatalog, kPages, page(), "<< /Length -5 >>\nstream\n" + text + "\nendstream", kFont});
  {
    std::string broken = build_pdf({kCatalog, kPages, page(), stream("", text), kFont});
    // The first match is the table itself; the "startxref" line, which also contains this text,
    // comes later.
    const auto at = broken.find("xref\n");
    broken.replace(at, 5, "xref\n garbage garbage\n");
    files["broken-xref.pdf"] = broken;
    std::string no_xref = build_pdf({kCatalog, kPages, page(), stream("", text), kFont});
    // Cuts off the table and all that follows, so the objects can only be found by scanning the
    // file.
    no_xref.resize(no_xref.find("xref\n"));
    files["no-xref.pdf"] = no_xref;
  }
  // Node 2 lists itself as its first child, so a walk that doesn't notice the cycle would never
  // reach the page.
  files["page-tree-cycle.pdf"] = build_pdf(
      {kCatalog, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>", page(), stream("", text), kFont});
  files["page-count-lie.pdf"] = build_pdf(
      {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 100000000 >>", page(), stream("", text), kFont});
  // Decoded, the image would take 200,000 x 200,000 x 3 bytes, about 120 GB, while its data has
  // three.
  files["huge-image.pdf"] =
      build_pdf({kCatalog, kPages, page(" /Group << /S /Transparency >>"),
                 stream("", "q 612 0 0 792 0 0 cm /Im1 Do Q " + text), kFont,
                 stream(" /Type /XObject /Subtype /Image /Width 200000 /Height 200000 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8",
                        "xyz")});
  // Object 4 is just a reference to 6, and 6 one back to 4, so the page's content never resolves
  // to a stream.
  files["reference-loop.pdf"] = build_pdf({kCatalog, kPages, page(), "6 0 R", kFont, "4 0 R"});
  // 1e400 is too large for a double and 1e39 for a float, and "nan" is no PDF number at all.
  files["nan-and-huge-numbers.pdf"] = build_pdf(
      {kCatalog, kPages,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1e400 -1e400] /Rotate 99999999999 /Resources << /Font "
       "<< /F1 5 0 R >> >> /Contents 4 0 R /UserUnit 1e308 >>",
       stream("", "BT /F1 1e39 Tf 1e38 1e38 Td (big) Tj /F1 nan Tf (x) Tj ET"), kFont});
  files["empty.pdf"] = "";
  files["only-header.pdf"] = "%PDF-1.7\n";
  return files;
}

TEST(HostileCorpus, EveryFileGivesAnErrorOrUnitsAndMemoryStaysCapped) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-corpus");
  std::vector<fs::path> inputs;
  for (const auto& e : fs::recursive_directory_iterator(TOLVANE_PDF_FIXTURES)) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") inputs.push_back(e.path());
  }
  for (const auto& [name, bytes] : hostile_files()) {
    pdf_tools::write_file(dir / name, bytes);
    inputs.push_back(dir / name);
  }
  {
    // 36,000 characters on one page, in ten columns.
    std::string ps = "%!PS\n/Helvetica findfont 3 scalefont setfont\n";
    for (int column = 0; column < 10; ++column) {
      for (int line = 0; line < 180; ++line) {
        // The last column starts at x = 550 and the last line at y = 736, so the text begins
        // within a Letter page.
        ps += fmt::format("{} {} moveto (abcdefghijklmnopqrst) show\n", 10 + 60 * column, 20 + 4 * line);
      }
    }
    ps += "showpage\n";
    inputs.push_back(pdf_tools::ghostscript_pdf(dir, "too-many-chars", ps));
  }
  // Guards against a wrong or empty fixture directory: 15 inputs are made here, so at least 26
  // must come from there.
  ASSERT_GT(inputs.size(), 40u);

  std::map<std::string, std::string> outcomes;
  for (const auto& input : inputs) {
    // A hang then shows up as a timeout. It has to be launch::async, as a deferred task wouldn't
    // run during wait_for.
    auto pending = std::async(std::launch::async, [input] {
      auto opened = w::spawn(kTolvane, input, PdfOutputMode::TextOnly);
      if (opened) return fmt::format("units {}", (*opened)->units.size());
      std::string text;
      fmt_file_error_debug(opened.error(), text);
      return text;
    });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(120)), std::future_status::ready) << input;
    const std::string outcome = pending.get();
    outcomes[input.filename().native()] = outcome;
    // A worker failure (a crash or a broken pipe) is not an answer.
    EXPECT_NE(outcome, "PdfWorker") << input;
  }
  EXPECT_EQ(outcomes["too-many-chars.pdf"], "Pdf(Limit)");
  // rfind from position 0 tests for a prefix. If the fixture is missing, the map gives an empty
  // string and the check fails.
  EXPECT_EQ(outcomes["protected-qpdf-aes256.pdf"].rfind("Pdf(", 0), 0u)
      << outcomes["protected-qpdf-aes256.pdf"];
  EXPECT_EQ(outcomes["ok-gs-text.pdf"].rfind("units ", 0), 0u);
  for (const auto& [name, outcome] : outcomes) std::printf("%-45s %s\n", name.c_str(), outcome.c_str());

  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  // ru_maxrss is the peak of the largest single child, not a sum, and Linux reports it in KiB.
  EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, sandbox::kDataLimit);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace files::pdf
