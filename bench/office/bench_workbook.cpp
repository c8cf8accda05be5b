// Times the whole road of a translated workbook as the user waits for it
// (file read, package checks, the workbook scan with its formula, feature and
// cell passes, every unit rewritten, the package written and saved:
// office_rewrite_file, a child process) against LibreOffice's own
// xlsx-to-xlsx conversion of the same file. Two workbooks of 200,000 text
// cells: one written by openpyxl (inline strings) and the same one saved
// again by LibreOffice (shared strings). Pairs run in alternating order; the
// ratio of each pair is given against LibreOffice's whole time and against
// that time less its fixed cost (its conversion of a one-cell workbook).
// Both outputs of every pair are checked: unzip -t, and the texts of the
// workbook (ours in capitals, LibreOffice's as they were). Each side's own
// peak memory comes from one more run under bench-peak.
// Goal: ours at least 5 times faster than LibreOffice (ratio at most 0.2).
// Usage:
//   office_bench_workbook [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 0.2;
constexpr int kRows = 50'000;
constexpr int kTextColumns = 4;  // 200,000 text cells

// openpyxl: four text columns (a third of the texts distinct), a number column
// and a formula column that doubles it, and a second sheet that sums it.
constexpr const char* kOrders = R"PY(
import sys, random, openpyxl
random.seed(20261227)
words = ("delivery invoice customer region north south product order pending shipped "
         "returned total").split()
texts = [" ".join(random.choice(words) for _ in range(4)) + " %d" % i for i in range(%ROWS% * %COLUMNS% // 3)]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Orders"
for r in range(1, %ROWS% + 1):
    for c in range(1, %COLUMNS% + 1):
        ws.cell(row=r, column=c, value=random.choice(texts))
    ws.cell(row=r, column=%COLUMNS% + 1, value=r % 97)
    ws.cell(row=r, column=%COLUMNS% + 2, value="=E%d*2" % r)
wb.create_sheet("Summary")["A1"] = "=SUM(Orders!E1:E%ROWS%)"
wb.save(sys.argv[1])
)PY";

constexpr const char* kTiny = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
wb.active["A1"] = "One"
wb.save(sys.argv[1])
)PY";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The texts of the "t" elements of a part.
std::vector<std::string> texts_of(const std::string& xml) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = xml.find("<t", at)) != std::string::npos) {
    const char next = at + 2 < xml.size() ? xml[at + 2] : '\0';
    const std::size_t gt = xml.find('>', at);
    if ((next != '>' && next != ' ') || gt == std::string::npos || xml[gt - 1] == '/') {
      at += 2;
      continue;
    }
    const std::size_t end = xml.find("</t>", gt);
    if (end == std::string::npos) break;
    out.push_back(xml.substr(gt + 1, end - gt - 1));
    at = end;
  }
  return out;
}

// The distinct texts of a workbook, sorted: its shared strings and its sheets'
// inline strings (LibreOffice turns inline strings into shared ones).
std::vector<std::string> workbook_texts(const fs::path& book) {
  bench::run({"unzip", "-tq", book.string()}, bench::captured());
  const auto list = bench::run({"unzip", "-Z1", book.string()}, bench::captured()).out;
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < list.size()) {
    const std::size_t end = std::min(list.find('\n', from), list.size());
    const std::string name = list.substr(from, end - from);
    from = end + 1;
    if (name != "xl/sharedStrings.xml" && !name.starts_with("xl/worksheets/sheet")) continue;
    for (auto& t : texts_of(bench::run({"unzip", "-p", book.string(), name}, bench::captured()).out))
      out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string capitals(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_argument(argc, argv, 5, "  office_bench_workbook [rounds]\n");
  char pattern[] = "/tmp/tolvane-workbook-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  try {
    fmt::print(
        "goal: the translated write-back of a workbook of {} text cells at least {:.0f} times faster than "
        "LibreOffice's xlsx-to-xlsx conversion of it (ratio at most {:.1f})\n",
        kRows * kTextColumns, 1 / kGoal, kGoal);
    const fs::path profile = dir / "profile";
    const auto soffice_command = [&](const fs::path& in, const fs::path& outdir) {
      return std::vector<std::string>{"soffice",      "-env:UserInstallation=file://" + profile.string(),
                                      "--headless",   "--norestore",
                                      "--convert-to", "xlsx:Calc MS Excel 2007 XML",
                                      "--outdir",     outdir.string(),
                                      in.string()};
    };
    const auto soffice = [&](const fs::path& in, const fs::path& outdir) {
      fs::remove_all(outdir);
      const auto run = bench::run(soffice_command(in, outdir), bench::captured());
      if (!fs::exists(outdir / in.filename())) throw bench::Failure("LibreOffice wrote no workbook");
      return run.seconds;
    };
    const fs::path script = dir / "orders.py";
    std::ofstream(script) << replaced(replaced(kOrders, "%ROWS%", std::to_string(kRows)), "%COLUMNS%",
                                      std::to_string(kTextColumns));
    const fs::path inline_book = dir / "openpyxl" / "orders.xlsx";
    fs::create_directories(inline_book.parent_path());
    bench::run({"/usr/bin/python3", script.string(), inline_book.string()});
    soffice(inline_book, dir / "libreoffice");
    const fs::path shared_book = dir / "libreoffice" / "orders.xlsx";
    std::ofstream(dir / "tiny.py") << kTiny;
    const fs::path tiny = dir / "tiny.xlsx";
    bench::run({"/usr/bin/python3", (dir / "tiny.py").string(), tiny.string()});
    // LibreOffice's fixed cost: its conversion of a one-cell workbook.
    std::vector<double> fixed;
    for (int i = 0; i < 3; ++i) fixed.push_back(soffice(tiny, dir / "tiny-out"));
    const double fixed_cost = bench::spread(fixed).median;
    fmt::print("LibreOffice's fixed cost (a one-cell workbook): {:.3f} s\n", fixed_cost);
    bool met = true;
    for (const auto& [label, book] : {std::pair{"openpyxl (inline strings)", inline_book},
                                      std::pair{"LibreOffice (shared strings)", shared_book}}) {
      const auto source = workbook_texts(book);
      std::vector<std::string> expected;
      for (const auto& t : source) expected.push_back(capitals(t));
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      const fs::path ours_out = dir / "ours.xlsx";
      std::string units;
      const auto ours = [&] {
        fs::remove(ours_out);
        const auto run = bench::run({REWRITE_FILE, book.string(), ours_out.string()}, bench::captured());
        units = run.out.substr(0, run.out.find(' '));
        if (workbook_texts(ours_out) != expected)
          throw bench::Failure(std::string(label) + ": our texts differ");
        return run.seconds;
      };
      const auto theirs = [&] {
        const double seconds = soffice(book, dir / "lo-out");
        if (workbook_texts(dir / "lo-out" / book.filename()) != source)
          throw bench::Failure(std::string(label) + ": LibreOffice's texts differ");
        return seconds;
      };
      const auto pairs = bench::paired(rounds, ours, theirs);
      // Each side's own peak memory (LibreOffice's is the largest of its processes), from one more run each.
      fs::remove(ours_out);
      const long ours_peak =
          bench::peak_kib({REWRITE_FILE, book.string(), ours_out.string()}, bench::captured());
      fs::remove_all(dir / "lo-out");
      const long theirs_peak = bench::peak_kib(soffice_command(book, dir / "lo-out"), bench::captured());
      fmt::print("{}: {} distinct texts, {} units, package {:.2f} MB\n", label, source.size(), units,
                 static_cast<double>(fs::file_size(book)) / 1e6);
      bench::report("  ours seconds (scan, rewrite, save)", bench::spread_of_ours(pairs));
      bench::report("  LibreOffice xlsx-to-xlsx seconds", bench::spread_of_theirs(pairs));
      met = bench::report("  ratio ours / LibreOffice", bench::spread(bench::ratios(pairs)), kGoal, true) &&
            met;
      std::vector<double> net;
      for (const auto& p : pairs) net.push_back(p.ours / std::max(1e-3, p.theirs - fixed_cost));
      bench::report("  ratio ours / (LibreOffice less its fixed cost)", bench::spread(net));
      fmt::print("  peak resident: ours {:.1f} MiB, LibreOffice {:.1f} MiB\n", double(ours_peak) / 1024,
                 double(theirs_peak) / 1024);
    }
    fs::remove_all(dir);
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "office_bench_workbook: {}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
