// parse_document, in a small process that reads and decodes one file as the product does, against
// the cmark-gfm command (table, strikethrough and task-list extensions, HTML to /dev/null) on the
// same file. The input is real Markdown of many kinds found on this machine (package documentation,
// change logs, READMEs, API references), deduplicated, shuffled and joined up to each size.
//
// For each size the two sides run in pairs, the first side alternating, and the median, minimum and
// maximum of the per-pair time and peak-memory ratios are printed. A failed run or an output that
// differs between runs stops the benchmark. The linearity series prints the time per MiB at each
// size against the time per MiB at the smallest.
//
//   markdown_bench [--rounds N] [--sizes 4,40] [--linear 1,4,16,64] [--cmark PATH] [DIR...]
//   markdown_bench --sizes 40 --write FILE   (only writes the 40 MiB input, for profiling)

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "files/text.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::size_t> parse_sizes(const std::string& list) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 10));
    at = comma + 1;
  }
  return out;
}

// Every distinct .md or .markdown file under the folders that decodes as UTF-8 the way the
// product reads it, in path order.
std::vector<std::string> collect(const std::vector<fs::path>& roots) {
  std::vector<fs::path> paths;
  for (const fs::path& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto& e = *it;
      if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
      const std::string ext = e.path().extension().string();
      if (ext != ".md" && ext != ".markdown") continue;
      if (e.file_size(ec) < 256) continue;
      paths.push_back(e.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::unordered_set<std::string> seen;
  std::vector<std::string> texts;
  for (const fs::path& p : paths) {
    std::string bytes = slurp(p);
    auto doc = files::text::decode_text(bytes, false, std::nullopt);
    if (!doc || doc->encoding) continue;
    if (!seen.insert(doc->text).second) continue;
    texts.push_back(std::move(doc->text));
  }
  return texts;
}

// The files in a new shuffled order on each pass, joined by blank lines up to `size` bytes and
// cut after the last line break before it.
std::string corpus(const std::vector<std::string>& texts, std::size_t size) {
  std::vector<std::size_t> order(texts.size());
  std::mt19937 rng(20240611);
  std::string out;
  out.reserve(size + kMiB);
  while (out.size() < size) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order) {
      out += texts[i];
      if (out.back() != '\n') out += '\n';
      out += '\n';
      if (out.size() >= size) break;
    }
  }
  const std::size_t cut = out.rfind('\n', size - 1);
  out.resize(cut == std::string::npos ? size : cut + 1);
  return out;
}

struct Side {
  std::vector<std::string> argv;
  bench::Io io;
  std::string expected;  // stdout every run must print; set by the first run
  std::vector<long> peaks;

  double operator()() {
    bench::Run r = bench::run(argv, io);
    if (io.capture) {
      if (expected.empty()) expected = r.out;
      if (r.out != expected)
        throw bench::Failure(
            fmt::format("`{}` printed {:?}, earlier {:?}", bench::describe(argv), r.out, expected));
    }
    peaks.push_back(r.peak_kib);
    return r.seconds;
  }
};

struct Measured {
  std::vector<bench::Pair> time;
  std::vector<bench::Pair> memory;
  std::string summary;
};

Measured measure(const std::string& parse_file, const std::string& cmark, const fs::path& file, int rounds) {
  // One checked run of cmark-gfm: it must succeed and write HTML.
  const std::vector<std::string> cmark_argv = {cmark,           "-e", "table",    "-e",
                                               "strikethrough", "-e", "tasklist", file.string()};
  bench::Run check = bench::run(cmark_argv, bench::captured());
  if (check.out.find("<p>") == std::string::npos) throw bench::Failure("cmark-gfm wrote no paragraphs");

  Side ours{{parse_file, file.string()}, bench::captured(), {}, {}};
  Side theirs{cmark_argv, bench::output_to("/dev/null"), {}, {}};
  Measured m;
  m.time = bench::paired(
      rounds, [&] { return ours(); }, [&] { return theirs(); });
  for (std::size_t i = 0; i < m.time.size(); ++i)
    m.memory.push_back(bench::Pair{static_cast<double>(ours.peaks[i]), static_cast<double>(theirs.peaks[i])});
  if (ours.expected.rfind("segments 0 ", 0) == 0) throw bench::Failure("parse_document found no segments");
  m.summary = ours.expected;
  if (!m.summary.empty() && m.summary.back() == '\n') m.summary.pop_back();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  std::vector<std::size_t> sizes = {4, 40};
  std::vector<std::size_t> linear = {1, 2, 4, 8, 16, 32, 64};
  std::string cmark = "/usr/bin/cmark-gfm";
  std::vector<fs::path> roots;
  std::string write_to;  // only write the corpus of the first size there, for profiling by hand
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes = parse_sizes(argv[++i]);
    } else if (a == "--linear" && i + 1 < argc) {
      linear = parse_sizes(argv[++i]);
    } else if (a == "--write" && i + 1 < argc) {
      write_to = argv[++i];
    } else if (a == "--cmark" && i + 1 < argc) {
      cmark = argv[++i];
    } else {
      roots.emplace_back(a);
    }
  }
  if (roots.empty()) {
    roots = {"/usr/share", "/usr/lib", "/usr/src", "/usr/local"};
    if (const char* home = std::getenv("HOME")) roots.emplace_back(home);
  }

  try {
    const std::vector<std::string> texts = collect(roots);
    std::size_t total = 0;
    for (const std::string& t : texts) total += t.size();
    fmt::print("corpus: {} distinct Markdown files, {:.1f} MiB\n", texts.size(), double(total) / kMiB);
    if (texts.size() < 100 || total < 4 * kMiB)
      throw bench::Failure("too little Markdown found to build a varied corpus");

    if (!write_to.empty()) {
      std::ofstream(write_to, std::ios::binary) << corpus(texts, sizes.front() * kMiB);
      return 0;
    }
    const fs::path file = fs::temp_directory_path() / fmt::format("markdown-bench-{}.md", ::getpid());
    bool met = true;
    for (std::size_t mib : sizes) {
      { std::ofstream(file, std::ios::binary) << corpus(texts, mib * kMiB); }
      Measured m = measure(PARSE_FILE, cmark, file, rounds);
      fmt::print("\n{} MiB ({} pairs; {}):\n", mib, rounds, m.summary);
      bench::Spread ours = bench::spread_of_ours(m.time), theirs = bench::spread_of_theirs(m.time);
      fmt::print("  parse_document  median {:8.1f} ms   cmark-gfm median {:8.1f} ms\n", ours.median * 1e3,
                 theirs.median * 1e3);
      met = bench::report("  time, parse_document / cmark-gfm", bench::spread(bench::ratios(m.time)), 0.7) &&
            met;
      bench::Spread om = bench::spread_of_ours(m.memory), tm = bench::spread_of_theirs(m.memory);
      fmt::print("  peak memory     median {:8.1f} MiB  cmark-gfm median {:8.1f} MiB\n", om.median / 1024,
                 tm.median / 1024);
      met = bench::report("  peak memory, ours / cmark-gfm", bench::spread(bench::ratios(m.memory)), 1.0) &&
            met;
    }

    if (!linear.empty()) {
      fmt::print("\nlinearity (time per MiB against {} MiB):\n", linear.front());
      double base = 0;
      for (std::size_t mib : linear) {
        { std::ofstream(file, std::ios::binary) << corpus(texts, mib * kMiB); }
        Measured m = measure(PARSE_FILE, cmark, file, std::max(3, rounds / 2));
        const double per_mib = bench::spread_of_ours(m.time).median / double(mib);
        const double cmark_per_mib = bench::spread_of_theirs(m.time).median / double(mib);
        if (base == 0) base = per_mib;
        fmt::print(
            "  {:>3} MiB  {:7.2f} ms/MiB  x{:.2f}   (cmark-gfm {:7.2f} ms/MiB; time ratio median {:.3f})\n",
            mib, per_mib * 1e3, per_mib / base, cmark_per_mib * 1e3,
            bench::spread(bench::ratios(m.time)).median);
      }
    }
    fs::remove(file);
    fmt::print("\n{}\n", met ? "PASS" : "FAIL");
    return met ? 0 : 1;
  } catch (const bench::Failure& f) {
    fmt::print(stderr, "markdown_bench: {}\n", f.what());
    return 2;
  }
}
