// Parses a 4 MiB Markdown file built from the test fixtures and compares the time with the
// cmark-gfm command (with the table, strikethrough and task-list extensions) on the same file.
// Prints both times, their ratio, and PASS when this parser is not slower.
//
//   markdown_bench [fixture folder] [cmark-gfm path]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "files/markdown/markdown.hpp"
#include "files/markdown/syntax.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string build_input(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += read(f) + "\n\n";
  constexpr std::size_t target = 4 * 1024 * 1024;
  std::string out;
  while (out.size() < target) out += all;
  std::size_t cut = out.rfind('\n', target);
  out.resize(cut == std::string::npos ? target : cut + 1);
  return out;
}

double run_cmark(const std::string& cmark, const std::string& file) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    execl(cmark.c_str(), cmark.c_str(), "-e", "table", "-e", "strikethrough", "-e", "tasklist", file.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::path(tolvane::build::source_dir) / "tests/fixtures/markdown";
  std::string cmark = argc > 2 ? argv[2] : "/usr/bin/cmark-gfm";
  std::string input = build_input(dir);
  auto file = std::filesystem::temp_directory_path() / "markdown_bench_input.md";
  std::ofstream(file, std::ios::binary) << input;

  constexpr int rounds = 7;
  double ours = 1e9, segments = 1e9, theirs = 1e9;
  std::size_t events = 0, units = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    // Read the file as the command does, then parse it.
    std::string text = read(file);
    auto parsed = files::markdown::syntax::parse(text);
    events = parsed.events.size();
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - t0).count());

    auto t1 = Clock::now();
    files::TextDocument doc;
    doc.text = read(file);
    auto md = files::markdown::parse_document(std::move(doc));
    units = md.segments.size();
    segments = std::min(segments, std::chrono::duration<double>(Clock::now() - t1).count());

    double c = run_cmark(cmark, file.string());
    if (c < 0) {
      std::printf("cannot run %s\n", cmark.c_str());
      return 2;
    }
    theirs = std::min(theirs, c);
  }
  std::filesystem::remove(file);
  std::printf("input: %zu bytes\n", input.size());
  std::printf("parser:          %8.2f ms (%zu events)\n", ours * 1e3, events);
  std::printf("parse_document:  %8.2f ms (%zu segments)\n", segments * 1e3, units);
  std::printf("cmark-gfm:       %8.2f ms\n", theirs * 1e3);
  std::printf("ratio parser / cmark-gfm: %.3f\n", ours / theirs);
  bool pass = ours <= theirs;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
