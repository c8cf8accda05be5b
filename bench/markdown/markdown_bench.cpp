// The product's whole Markdown road, as the user waits for it, against the cmark-gfm command on
// the same file: a small process (markdown_road_file) loads the file through the product's loader
// (the size limit, decoding, parsing into units), gives every unit a stand-in translation, runs the
// assembly with its structure check and saves the result atomically; the peer parses the file and
// writes it again as CommonMark (`-t commonmark`, the goal's measure) and, as a second line, as
// HTML. Both sides write their output into the same folder, by default a memory file system
// (/dev/shm), so that neither side's figure is the disk's flush time.
//
// The input is real Markdown of many kinds found on this machine (package documentation, change
// logs, READMEs, API references), deduplicated, shuffled and joined up to each size; the largest
// size is the product's own limit. The output is checked before timing: the road must apply
// translations, and the HTML element sequence cmark-gfm makes of the output must be the one it
// makes of the source.
//
// For each size the two sides run in pairs, the first side alternating, and the median, minimum
// and maximum of the per-pair time ratios are printed, with the peak memory of one more run of
// each side: the ratio of the whole processes, which the goal reads (each side's start is part of
// what a user of it waits for), and, without a goal, the ratio with each side's process start (its
// median on a one-line file) subtracted from its times; a process of ours starts with ICU's
// libraries, which alone cost about 2 ms, more than cmark-gfm's whole start. A failed
// run or an output that changes between runs stops the benchmark (exit 2); a missed goal exits 1.
//
//   markdown_bench [--rounds N] [--sizes 64,256,1024,4096 (KiB)] [--cmark PATH] [--out-dir DIR] [DIR...]
//   markdown_bench --sizes 4096 --write FILE   (only writes the input of the first size, for profiling)

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// The names of the HTML elements in order, opening and closing ones apart.
std::vector<std::string> element_sequence(std::string_view html) {
  std::vector<std::string> names;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::size_t i = at + 1;
    std::string name;
    if (i < html.size() && html[i] == '/') name.push_back(html[i++]);
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) name.push_back(html[i++]);
    if (name.empty() || name == "/") continue;
    names.push_back(std::move(name));
  }
  return names;
}

struct Side {
  std::vector<std::string> argv;
  bench::Io io;
  std::string expected;  // stdout every run must print; set by the first run
  std::string remove;    // a file each run writes and the next run must not find

  double operator()() {
    if (!remove.empty()) fs::remove(remove);
    bench::Run r = bench::run(argv, io);
    if (io.capture) {
      if (expected.empty()) expected = r.out;
      if (r.out != expected)
        throw bench::Failure(
            fmt::format("`{}` printed {:?}, earlier {:?}", bench::describe(argv), r.out, expected));
    }
    return r.seconds;
  }
};

std::vector<std::string> cmark_command(const std::string& cmark, const char* format, const fs::path& file) {
  return {cmark,      "-e", "table",     "-e", "strikethrough", "-e",
          "tasklist", "-e", "footnotes", "-t", format,          file.string()};
}

// The road once, checked: translations applied, and the output's HTML elements the source's.
std::string check_road(const std::string& road, const std::string& cmark, const fs::path& file,
                       const fs::path& out) {
  fs::remove(out);
  bench::Run r = bench::run({road, file.string(), out.string()}, bench::captured());
  unsigned long units = 0, applied = 0, kept = 0;
  if (std::sscanf(r.out.c_str(), "units %lu applied %lu kept-lines %lu", &units, &applied, &kept) != 3)
    throw bench::Failure(fmt::format("the road printed {:?}", r.out));
  if (applied == 0 || applied * 10 < units * 9)
    throw bench::Failure(fmt::format("the road applied {} of {} units", applied, units));
  std::vector<std::string> html = {cmark,           "--unsafe", "-e",       "table", "-e",
                                   "strikethrough", "-e",       "tasklist", "-e",    "footnotes"};
  html.push_back(file.string());
  const std::vector<std::string> source = element_sequence(bench::run(html, bench::captured()).out);
  html.back() = out.string();
  const std::vector<std::string> output = element_sequence(bench::run(html, bench::captured()).out);
  if (source != output) {
    std::size_t at = 0;
    while (at < source.size() && at < output.size() && source[at] == output[at]) ++at;
    throw bench::Failure(fmt::format(
        "the output's HTML elements differ from the source's at element {} of {}", at, source.size()));
  }
  if (slurp(out) == slurp(file)) throw bench::Failure("the output is the source");
  std::string summary = r.out;
  if (!summary.empty() && summary.back() == '\n') summary.pop_back();
  return fmt::format("{}; {} HTML elements as in the source", summary, source.size());
}

// The peak memory of one run of each side, in MiB.
std::pair<double, double> peaks(Side& ours, Side& theirs) {
  if (!ours.remove.empty()) fs::remove(ours.remove);
  return {double(bench::peak_kib(ours.argv, ours.io)) / 1024,
          double(bench::peak_kib(theirs.argv, theirs.io)) / 1024};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  std::vector<std::size_t> sizes = {64, 256, 1024, 4096};
  std::string cmark = "/usr/bin/cmark-gfm";
  fs::path out_dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::vector<fs::path> roots;
  std::string write_to;  // only write the corpus of the first size there, for profiling by hand
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes = parse_sizes(argv[++i]);
    } else if (a == "--write" && i + 1 < argc) {
      write_to = argv[++i];
    } else if (a == "--cmark" && i + 1 < argc) {
      cmark = argv[++i];
    } else if (a == "--out-dir" && i + 1 < argc) {
      out_dir = argv[++i];
    } else {
      roots.emplace_back(a);
    }
  }
  if (roots.empty()) {
    roots = {"/usr/share", "/usr/lib", "/usr/src", "/usr/local"};
    if (const char* home = std::getenv("HOME")) roots.emplace_back(home);
  }
  constexpr double kGoal = 1.0;
  fmt::print(
      "goal: the whole Markdown road at most {:.1f} x the time of `cmark-gfm -t commonmark` on the same "
      "file as whole processes, starts included, at every size up to the {} MiB limit\n",
      kGoal, files::text::kMaxTextBytes / kMiB);

  try {
    const std::vector<std::string> texts = collect(roots);
    std::size_t total = 0;
    for (const std::string& t : texts) total += t.size();
    fmt::print("corpus: {} distinct Markdown files, {:.1f} MiB; outputs in {}\n", texts.size(),
               double(total) / kMiB, out_dir.string());
    if (texts.size() < 100 || total < 4 * kMiB)
      throw bench::Failure("too little Markdown found to build a varied corpus");

    // Every size within the product's limit.
    auto bytes_of = [](std::size_t kib) { return std::min(kib * 1024, files::text::kMaxTextBytes); };
    if (!write_to.empty()) {
      std::ofstream(write_to, std::ios::binary) << corpus(texts, bytes_of(sizes.front()));
      return 0;
    }
    const std::string tag = std::to_string(::getpid());
    const fs::path file = out_dir / fmt::format("markdown-bench-{}.md", tag);
    const fs::path ours_out = out_dir / fmt::format("markdown-bench-{}-road.md", tag);
    const fs::path theirs_out = out_dir / fmt::format("markdown-bench-{}-cmark.out", tag);
    // Each side's process start, on a one-line file, shown beside the goal's figures.
    const fs::path tiny = out_dir / fmt::format("markdown-bench-{}-tiny.md", tag);
    { std::ofstream(tiny, std::ios::binary) << "A line of *prose*.\n"; }
    Side ours_start{{ROAD_FILE, tiny.string(), ours_out.string()}, bench::captured(), {}, ours_out.string()};
    Side theirs_start{
        cmark_command(cmark, "commonmark", tiny), bench::output_to(theirs_out.string()), {}, {}};
    const std::vector<bench::Pair> starts = bench::paired(
        std::max(rounds, 21), [&] { return ours_start(); }, [&] { return theirs_start(); });
    const double ours_fixed = bench::spread_of_ours(starts).median,
                 theirs_fixed = bench::spread_of_theirs(starts).median;
    fs::remove(tiny);
    fmt::print("process start (a one-line file): road median {:.1f} ms, cmark-gfm median {:.1f} ms\n",
               ours_fixed * 1e3, theirs_fixed * 1e3);
    bool met = true;
    for (std::size_t kib : sizes) {
      const std::string input = corpus(texts, bytes_of(kib));
      { std::ofstream(file, std::ios::binary) << input; }
      const std::string summary = check_road(ROAD_FILE, cmark, file, ours_out);
      fmt::print("\n{:.0f} KiB ({} pairs; {}):\n", double(input.size()) / 1024, rounds, summary);

      Side ours{{ROAD_FILE, file.string(), ours_out.string()}, bench::captured(), {}, ours_out.string()};
      for (const char* format : {"commonmark", "html"}) {
        Side theirs{cmark_command(cmark, format, file), bench::output_to(theirs_out.string()), {}, {}};
        const std::vector<bench::Pair> time = bench::paired(
            rounds, [&] { return ours(); }, [&] { return theirs(); });
        const bench::Spread o = bench::spread_of_ours(time), t = bench::spread_of_theirs(time);
        const auto [ours_peak, theirs_peak] = peaks(ours, theirs);
        fmt::print(
            "  road median {:7.1f} ms, {:6.1f} MiB peak   cmark-gfm -t {:<10} median {:7.1f} ms, {:6.1f} "
            "MiB\n",
            o.median * 1e3, ours_peak, format, t.median * 1e3, theirs_peak);
        const std::string label = fmt::format("  whole processes, road / -t {}", format);
        if (std::string_view(format) == "commonmark")
          met = bench::report(label, bench::spread(bench::ratios(time)), kGoal) && met;
        else bench::report(label, bench::spread(bench::ratios(time)));
        std::vector<double> without_start;
        for (const bench::Pair& p : time)
          without_start.push_back((p.ours - ours_fixed) / std::max(p.theirs - theirs_fixed, 1e-6));
        bench::report(fmt::format("  starts subtracted, road / -t {}", format), bench::spread(without_start));
      }
    }
    fs::remove(file);
    fs::remove(ours_out);
    fs::remove(theirs_out);
    fmt::print("\n{}\n", met ? "PASS" : "FAIL");
    return met ? 0 : 1;
  } catch (const bench::Failure& f) {
    fmt::print(stderr, "markdown_bench: {}\n", f.what());
    return 2;
  }
}
