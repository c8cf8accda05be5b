// Times scanning and rewriting a workbook of 200,000 text cells (the whole
// road of a workbook: file read, package checks, the workbook scan with its
// formula, feature and cell passes, every unit rewritten, the package
// written and saved) against LibreOffice's own xlsx-to-xlsx conversion of
// the same file. Both sides are child processes, run in alternating order;
// the ratio of each pair (ours / LibreOffice) is summarised by its median,
// minimum and maximum. The goal: ours at least 5 times faster (ratio at most 0.2).
// Usage:
//   office_bench_workbook [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "files/office/zip.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 50'000;
constexpr int kTextColumns = 4;  // 200,000 text cells

// A workbook written the way spreadsheet programs write one: shared strings
// (a third of them distinct), a number column, a formula column summing the
// numbers, styles and a second sheet that names the first.
std::string make_workbook() {
  std::mt19937_64 rng(20261226);
  static const char* const kWords[] = {"delivery", "invoice", "customer", "region",  "north",    "south",
                                       "product",  "order",   "pending",  "shipped", "returned", "total"};
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::vector<std::string> strings;
  for (int i = 0; i < kRows * kTextColumns / 3; ++i) {
    std::string s = kWords[rng() % 12];
    for (int w = 0; w < 3; ++w) s += std::string(" ") + kWords[rng() % 12];
    strings.push_back(s + " " + std::to_string(i));
  }
  std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                      main + "\"><dimension ref=\"A1:F" + std::to_string(kRows) + "\"/><sheetData>";
  const char columns[] = "ABCD";
  for (int r = 1; r <= kRows; ++r) {
    sheet += fmt::format("<row r=\"{}\">", r);
    for (int c = 0; c < kTextColumns; ++c)
      sheet += fmt::format("<c r=\"{}{}\" t=\"s\"><v>{}</v></c>", columns[c], r, rng() % strings.size());
    sheet += fmt::format("<c r=\"E{0}\"><v>{1}</v></c><c r=\"F{0}\"><f>E{0}*2</f><v>{2}</v></c></row>", r,
                         r % 97, (r % 97) * 2);
  }
  sheet += "</sheetData></worksheet>";
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + main +
                    fmt::format("\" count=\"{}\" uniqueCount=\"{}\">", kRows * kTextColumns, strings.size());
  for (const auto& s : strings) sst += "<si><t xml:space=\"preserve\">" + s + "</t></si>";
  sst += "</sst>";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  files::office::zip::Writer writer;
  auto add = [&](const std::string& name, const std::string& data) {
    if (!writer.add_deflated(name, 0, data)) throw bench::Failure("cannot write " + name);
  };
  add("[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
      "PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
      "PartName=\"/xl/worksheets/sheet2.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
      "PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/"
      "><Override "
      "PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>");
  add("_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"" +
          rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  add("xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main +
                             "\" xmlns:r=\"" + rel +
                             "\"><sheets><sheet name=\"Orders\" sheetId=\"1\" r:id=\"rId1\"/><sheet "
                             "name=\"Summary\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>");
  add("xl/_rels/workbook.xml.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"" +
          rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
          "/worksheet\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
          "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId4\" Type=\"" + rel +
          "/styles\" Target=\"styles.xml\"/></Relationships>");
  add("xl/styles.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + main +
          "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
          "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills><borders "
          "count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
          "<cellXfs count=\"1\"><xf/></cellXfs></styleSheet>");
  add("xl/worksheets/sheet1.xml", sheet);
  add("xl/worksheets/sheet2.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + main +
                                      "\"><sheetData><row r=\"1\"><c r=\"A1\"><f>SUM(Orders!E1:E" +
                                      std::to_string(kRows) + ")</f></c></row></sheetData></worksheet>");
  add("xl/sharedStrings.xml", sst);
  auto bytes = writer.finish();
  if (!bytes) throw bench::Failure("cannot finish the workbook");
  return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char pattern[] = "/tmp/tolvane-workbook-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  try {
    const fs::path in = dir / "orders.xlsx";
    std::ofstream(in, std::ios::binary) << make_workbook();
    const fs::path profile = dir / "profile";
    const auto libreoffice = [&] {
      fs::remove_all(dir / "lo");
      const auto run = bench::run(
          {"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
           "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", (dir / "lo").string(), in.string()},
          bench::captured());
      if (!fs::exists(dir / "lo" / "orders.xlsx")) throw bench::Failure("LibreOffice wrote no workbook");
      return run.seconds;
    };
    std::string units;
    const auto ours = [&] {
      const auto run =
          bench::run({REWRITE_FILE, in.string(), (dir / "ours.xlsx").string()}, bench::captured());
      units = run.out.substr(0, run.out.find(' '));
      if (units.empty() || units == "0") throw bench::Failure("no units: " + run.out);
      return run.seconds;
    };
    libreoffice();  // the profile is made on the first start, outside the measurement
    const auto pairs = bench::paired(rounds, ours, libreoffice);
    bench::run({"unzip", "-tq", (dir / "ours.xlsx").string()}, bench::captured());
    fmt::print("workbook: {} text cells, package {:.2f} MB, {} units\n", kRows * kTextColumns,
               static_cast<double>(fs::file_size(in)) / 1e6, units);
    bench::report("ours seconds (scan, rewrite, save)", bench::spread_of_ours(pairs));
    bench::report("LibreOffice xlsx-to-xlsx seconds", bench::spread_of_theirs(pairs));
    const bool met =
        bench::report("ratio ours / LibreOffice", bench::spread(bench::ratios(pairs)), 0.2, true);
    fs::remove_all(dir);
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "office_bench_workbook: {}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
