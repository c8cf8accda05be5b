// The corpus made by tools/pdf-corpus against qpdf and poppler.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "build_info.hpp"
#include "folivar/filters.hpp"
#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"
#include "folivar/writer.hpp"

using namespace folivar;
namespace fs = std::filesystem;

namespace {

// Built from the source directory recorded at build time, so the tests do not depend on the
// directory they are started from.
fs::path corpus_dir() { return fs::path(tolvane::build::source_dir) / "tests" / "fixtures" / "pdf"; }

// The files that load (all but the refused ones), or those with a prefix.
std::vector<fs::path> corpus(std::string_view prefix = "") {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(corpus_dir())) {
    std::string name = e.path().filename().string();
    if (e.path().extension() != ".pdf" || !name.starts_with(prefix)) continue;
    // Refused files are left out only of the full list; corpus("refused-") still returns them.
    if (prefix.empty() && name.starts_with("refused-")) continue;
    out.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting makes each run visit the files in the same
  // sequence.
  std::sort(out.begin(), out.end());
  return out;
}

// Binary mode keeps every byte, as the offsets in a PDF count them. A file that cannot be opened
// gives an empty string, which then fails in the parser.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The status stays -1 when the command could not be started or did not exit by itself, for example
// when a signal ended it. It therefore never looks like a real exit code, which is 0 or more.
struct Command {
  int status = -1;
  std::string out;
};

// Runs a command with its stderr folded into the output.
Command run(const std::string& cmd) {
  Command r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output is read to its end before this call. Waiting first could hang, because a command
  // with much to say blocks once the pipe is full.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Makes the shell take the path as one word, blanks included. The path must not hold a single
// quote itself.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Owns a file on disk for as long as the object lives, so that outside tools can open it by path.
// The destructor deletes the file, so a copy of this object must not be made: the first one
// destroyed would take the file away from the other.
struct TempFile {
  fs::path path;
  explicit TempFile(std::string_view data) {
    char tmpl[] = "/tmp/folivar-corpus-XXXXXX";
    // mkstemp creates the file and writes the chosen name back into tmpl, so path can be set only
    // after it.
    int fd = mkstemp(tmpl);
    path = tmpl;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // data is complete before any tool opens the file.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    close(fd);
  }
  ~TempFile() { fs::remove(path); }
};

// The file whose qpdf and poppler results a corpus file is checked against:
// itself, except where we recover more than the tools do.
fs::path oracle(const fs::path& p) {
  static const std::map<std::string, std::string> kOracles = {
      {"rebuilt-xref-stream-only.pdf", "ok-qpdf-objstm.pdf"},
      // qpdf rebuilds a looping chain itself, but not a cut one, nor a file whose objects live in
      // object streams: the same file with its chain intact stands in.
      {"rebuilt-prev-removed.pdf", "ok-prev-chain.pdf"},
      {"rebuilt-gs-update-no-prev.pdf", "ok-gs-update.pdf"},
      {"rebuilt-qpdf-stream-update-prev-self.pdf", "ok-qpdf-stream-update.pdf"},
  };
  auto it = kOracles.find(p.filename().string());
  return it == kOracles.end() ? p : p.parent_path() / it->second;
}

// Goes by the file name alone, so a new corpus file that uses this filter needs "brotli" in its
// name to be kept away from the qpdf comparisons.
bool qpdf_reads(const fs::path& p) { return p.filename().string().find("brotli") == std::string::npos; }

// The lenient way in: it also returns a document for rebuilt and protected files, which
// reader::load_mem refuses. Callers pass temporaries such as slurp(p), so the document must not
// need the bytes after the call.
std::expected<Document, Error> read(std::string_view bytes) {
  Reader r(bytes);
  return reader::read_document(r);
}

// The count stays text because it is only compared with another one; "?" means pdfinfo printed no
// page line.
std::string pages(const fs::path& p) {
  Command r = run("pdfinfo " + quote(p));
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("Pages:\\s+(\\d+)"))) return m[1];
  return "?";
}

// The final dash sends the text to standard output. Since run() folds stderr in, -q is needed to
// keep messages out of the compared text.
std::string text(const fs::path& p) { return run("pdftotext -q " + quote(p) + " -").out; }

}  // namespace

// Most tests here loop over the corpus and would pass on an empty directory; this one would not.
TEST(FolivarCorpus, CorpusIsPresent) { EXPECT_GE(corpus().size(), 20u); }

TEST(FolivarCorpus, RefusedFilesFailWithTheChainError) {
  auto files = corpus("refused-");
  ASSERT_FALSE(files.empty());
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.filename().string());
    auto r = reader::load_mem(slurp(p));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), reader::PdfLoadError::Kind::Pdf);
    EXPECT_EQ(r.error().message(), "failed parsing cross reference table");
    EXPECT_EQ(r.error().library_error()->cause_message(), "invalid start value");
  }
}

// The file name prefix states the expected outcome, and each file is read both ways. For ok- and
// bomb- both succeed without recovery, for relocated- both succeed and the document says so, while
// for rebuilt- and protected- only the lenient read gives a document. A file with a new prefix
// fails until a branch is added for it.
TEST(FolivarCorpus, CheckedLoadOutcomes) {
  for (const fs::path& p : corpus()) {
    std::string name = p.filename().string();
    SCOPED_TRACE(name);
    std::string bytes = slurp(p);
    auto doc = read(bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_FALSE(doc->objects.empty());
    auto checked = reader::load_mem(bytes);
    if (name.starts_with("ok-") || name.starts_with("bomb-")) {
      EXPECT_TRUE(checked) << checked.error().message();
      EXPECT_FALSE(doc->xref_recovered);
    } else if (name.starts_with("relocated-")) {
      EXPECT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(doc->xref_recovered, XrefRecovered::Relocated);
    } else if (name.starts_with("rebuilt-")) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), "xref/object mismatch: recovered cross-reference table");
      EXPECT_EQ(doc->xref_recovered, XrefRecovered::Rebuilt);
      EXPECT_EQ(doc->xref_start, 0u);
    } else if (name.starts_with("protected-")) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), "protected PDF");
    } else {
      ADD_FAILURE() << "unknown corpus prefix";
    }
  }
}

// The table agrees with qpdf's, which for damaged files is qpdf's own
// reconstruction.
TEST(FolivarCorpus, CrossReferenceTableMatchesQpdf) {
  // Groups 1 and 2 are the object number and generation, 4 the offset, 5 and 6 the object stream
  // and index. "12/0: uncompressed; offset = 345" becomes XrefNormal{345, 0} for object 12, and
  // "7/0: compressed; stream = 3, index = 2" becomes XrefCompressed{3, 2} for object 7.
  const std::regex line(
      R"((\d+)/(\d+): (uncompressed; offset = (\d+)|compressed; stream = (\d+), index = (\d+)))");
  for (const fs::path& p : corpus()) {
    std::string name = p.filename().string();
    SCOPED_TRACE(name);
    auto doc = read(slurp(p));
    ASSERT_TRUE(doc);
    Command q = run("qpdf --show-xref " + quote(oracle(p)));
    std::map<std::uint32_t, XrefEntry> theirs;
    for (std::sregex_iterator it(q.out.begin(), q.out.end(), line), end; it != end; ++it) {
      auto& m = *it;
      std::uint32_t n = static_cast<std::uint32_t>(std::stoul(m[1]));
      // Just one of the two alternatives can match, so a filled offset group settles the kind of
      // entry.
      if (m[4].matched)
        theirs[n] = XrefNormal{static_cast<std::uint32_t>(std::stoul(m[4])),
                               static_cast<std::uint16_t>(std::stoul(m[2]))};
      else
        theirs[n] = XrefCompressed{static_cast<std::uint32_t>(std::stoul(m[5])),
                                   static_cast<std::uint16_t>(std::stoul(m[6]))};
    }
    // Without this, a qpdf that is not installed would show up as a confusing table difference;
    // here its output is printed instead.
    ASSERT_FALSE(theirs.empty()) << q.out;
    // The pattern picks up only entries that are in use, so ours are cut down to the same kind
    // before the maps are compared.
    std::map<std::uint32_t, XrefEntry> ours;
    for (auto& [n, e] : doc->reference_table.entries)
      if (in_use(e)) ours[n] = e;
    EXPECT_EQ(ours, theirs);
  }
}

TEST(FolivarCorpus, DecodedStreamsMatchQpdf) {
  int compared = 0;
  for (const fs::path& p : corpus("ok-")) {
    if (!qpdf_reads(p)) continue;
    std::string name = p.filename().string();
    auto doc = read(slurp(p));
    ASSERT_TRUE(doc);
    for (auto& [id, obj] : doc->objects) {
      const Stream* s = obj.if_stream();
      if (!s) continue;
      SCOPED_TRACE(name + " object " + std::to_string(id.number));
      Command q = run(fmt::format("qpdf --show-object={},{} --filtered-stream-data {}", id.number,
                                  id.generation, quote(p)));
      if (q.status != 0 && q.status != 3) continue;
      // qpdf adds its warnings to the output when it had any.
      if (q.status == 3) continue;
      auto ours = object::decompressed_content(*s, stream_budget::kPerCallCap);
      ASSERT_TRUE(ours) << ours.error().message();
      EXPECT_EQ(*ours, q.out);
      ++compared;
    }
  }
  // Streams that qpdf cannot filter are skipped without failing, so this count keeps the test from
  // passing with next to nothing compared.
  EXPECT_GT(compared, 30);
}

TEST(FolivarCorpus, BrotliStreamDecodes) {
  auto doc = read(slurp(corpus_dir() / "ok-brotli.pdf"));
  ASSERT_TRUE(doc);
  auto c = object::decompressed_content(*doc->objects.at({5, 0}).if_stream(), std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->starts_with("BT /F1 12 Tf 72 600 Td (brotli stream) Tj ET\n"));
}

TEST(FolivarCorpus, EveryObjectSurvivesWriteThenParse) {
  std::size_t count = 0;
  for (const fs::path& p : corpus()) {
    SCOPED_TRACE(p.filename().string());
    auto doc = read(slurp(p));
    ASSERT_TRUE(doc);
    for (auto& [id, obj] : doc->objects) {
      // The bare object gets its header and endobj back, because the parser is asked for an
      // indirect object at offset 0 with this id.
      std::string text =
          fmt::format("{} {} obj\n", id.number, id.generation) + writer::to_bytes(obj) + "\nendobj\n";
      VisitedSet v;
      auto back = parser::indirect_object(text, 0, id, nullptr, v, false, std::nullopt);
      ASSERT_TRUE(back) << text.substr(0, 200);
      Object expected = obj;
      // Such a stream has no content to compare. It still had to parse above, but it does not add
      // to the count.
      if (Stream* s = expected.if_stream(); s && s->start_position) continue;  // a stream left unread
      EXPECT_EQ(back->object, expected) << text.substr(0, 200);
      ++count;
    }
  }
  EXPECT_GT(count, 100u);
}

TEST(FolivarCorpus, FullResavePassesQpdfCheckWithSamePagesAndText) {
  for (const fs::path& p : corpus()) {
    std::string name = p.filename().string();
    if (name.starts_with("protected-") || !qpdf_reads(p)) continue;
    SCOPED_TRACE(name);
    auto doc = read(slurp(p));
    ASSERT_TRUE(doc);
    auto saved = writer::save_document(*doc);
    ASSERT_TRUE(saved) << saved.error().message();
    // Lives until the end of the loop body, so the file is there for qpdf, pdfinfo and pdftotext
    // alike.
    TempFile out(*saved);
    Command check = run("qpdf --check " + quote(out.path));
    // Warnings (exit status 3) are allowed, errors are not.
    EXPECT_TRUE(check.status == 0 || check.status == 3) << check.out;
    EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
    // The saved file is held against the oracle rather than the damaged input, whose pages and
    // text the tools may not recover.
    EXPECT_EQ(pages(out.path), pages(oracle(p)));
    EXPECT_EQ(text(out.path), text(oracle(p)));
    // Our own output loads cleanly.
    auto again = reader::load_mem(*saved);
    EXPECT_TRUE(again) << again.error().message();
  }
}

namespace {

// Decodes every stream of a bomb file in a child process under the default
// pass budget; reports the first error and the child's peak memory.
struct BombResult {
  // Stays empty when the child ended before it could report, which then fails the comparison with
  // the expected message.
  std::string error;
  // Taken from ru_maxrss, which Linux counts in KiB.
  long peak_kib = 0;
};

BombResult decode_in_child(const fs::path& p) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Each side closes the pipe end it does not use.
    close(fds[0]);
    std::string bytes = slurp(p);
    StreamBudget budget =
        StreamBudget::create(stream_budget::kDefaultTotal, stream_budget::kDefaultPerStream);
    // Installed before loading, so that streams decoded during the load draw on the same budget as
    // the loop below.
    stream_budget::ScopedThreadBudget scope(budget);
    std::string msg = "no error";
    auto loaded = reader::load_mem(bytes);
    if (loaded) {
      for (auto& [id, obj] : loaded->objects) {
        if (const Stream* s = obj.if_stream()) {
          auto r = object::decompressed_content(*s, stream_budget::kPerCallCap);
          if (!r) {
            msg = r.error().message() + " / " + r.error().cause_message();
            break;
          }
        }
      }
      // Reported only if no stream failed, so the first error is never overwritten.
      if (auto c = stream_budget::check(budget); !c && msg == "no error") msg = "check failed";
    } else {
      msg = "load failed: " + loaded.error().message();
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Peak first, then the message, split by a newline: "20480\nno error" is read back as 20480
    // and "no error".
    std::string out = std::to_string(u.ru_maxrss) + "\n" + msg;
    (void)!write(fds[1], out.data(), out.size());
    // Ends the child at once. A normal return would carry on with the remaining tests in a second
    // process, and exit() would flush buffers and run handlers copied from the parent.
    _exit(0);
  }
  // Has to come before the read loop: while the parent holds a write end itself, the loop would
  // never see the end of the data.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Reaps the child, so no zombie is left behind. Its exit status is not needed, as a missing
  // report already shows the failure.
  waitpid(pid, nullptr, 0);
  BombResult r;
  auto nl = out.find('\n');
  if (nl == std::string::npos) return r;
  r.peak_kib = std::stol(out.substr(0, nl));
  r.error = out.substr(nl + 1);
  return r;
}

}  // namespace

TEST(FolivarCorpus, BombsHitTheLimitWithSmallPeakMemory) {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  for (const fs::path& p : corpus("bomb-")) {
    SCOPED_TRACE(p.filename().string());
    BombResult r = decode_in_child(p);
    EXPECT_EQ(r.error,
              "couldn't decompress stream / decompressed output exceeded the 8388608-byte limit (possible "
              "decompression bomb)");
    // The child inherits the test's memory; the decoding itself may add
    // about one allowance and a few buffers, never the bomb's full size.
    EXPECT_LT(r.peak_kib, self.ru_maxrss + 48 * 1024) << r.peak_kib;
  }
}

TEST(FolivarCorpus, BudgetIsSharedAcrossStreamsOfAPass) {
  // 64 MiB in total: the flate bomb's 8 MiB refusals exhaust nothing but
  // itself, and the exhaustion is sticky for the whole pass.
  std::string bytes = slurp(corpus_dir() / "bomb-flate.pdf");
  StreamBudget budget = StreamBudget::create(stream_budget::kDefaultTotal, stream_budget::kDefaultPerStream);
  stream_budget::ScopedThreadBudget scope(budget);
  auto doc = reader::load_mem(bytes);
  ASSERT_TRUE(doc);
  // Loading alone must leave the budget intact, so that the refusals below come from the explicit
  // decoding calls.
  ASSERT_TRUE(stream_budget::check(budget));
  auto bomb = object::decompressed_content(*doc->objects.at({6, 0}).if_stream(), stream_budget::kPerCallCap);
  ASSERT_FALSE(bomb);
  auto small = object::decompressed_content(*doc->objects.at({5, 0}).if_stream(), stream_budget::kPerCallCap);
  ASSERT_FALSE(small);
  // The second stream reports the limit that the first one hit, and the check after it repeats the
  // same value.
  EXPECT_EQ(small.error().filter.limit, 8388608u);
  EXPECT_EQ(stream_budget::check(budget).error().filter.limit, 8388608u);
}

TEST(FolivarCorpus, RecoveryTakesCompressedEntriesFromAnXrefStream) {
  auto doc = read(slurp(corpus_dir() / "rebuilt-xref-stream-only.pdf"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->xref_recovered, XrefRecovered::Rebuilt);
  EXPECT_EQ(doc->reference_table.kind, XrefKind::Stream);
  std::size_t compressed = 0;
  // Each test counts as 0 or 1, so the sum is the number of compressed entries.
  for (auto& [n, e] : doc->reference_table.entries) compressed += std::holds_alternative<XrefCompressed>(e);
  EXPECT_GT(compressed, 5u);
  EXPECT_TRUE(doc->trailer.find("Root"));
  EXPECT_FALSE(doc->trailer.find("Prev"));
  EXPECT_TRUE(doc->trailer.find("W"));  // the stream's own keys stay
}
