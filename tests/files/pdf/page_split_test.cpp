// Reading a document's pages in helper processes: the plan of parts, the
// coding of a part and its checks (a helper is as untrusted as the document),
// and real forked helpers that answer, fail in every way a process can, are
// told to stop, or lose their worker.
#include "files/pdf/reading/page_split.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "files/pages.hpp"
#include "files/pdf/output/checks.hpp"
#include "pdf_tools.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace files::pdf::page_split {
namespace {

namespace fs = std::filesystem;
using Kind = PageOutcome::Kind;

PageOutcome read(std::vector<PageChar> chars, float width = 612, float height = 792) {
  PageOutcome o;
  o.kind = Kind::Read;
  o.page.chars = std::move(chars);
  o.page.width = width;
  o.page.height = height;
  return o;
}
PageOutcome of_kind(Kind kind, std::optional<PdfError> error = std::nullopt) {
  PageOutcome o;
  o.kind = kind;
  o.error = std::move(error);
  return o;
}
PageOutcome with_extra(PageOutcome o, std::string extra) {
  o.extra = std::move(extra);
  return o;
}
PageChar ch(std::uint32_t code, float x = 72, float right = 78, float y = 700, float size = 10,
            bool bold = false) {
  return PageChar{code, x, right, y, size, bold};
}

// A page of `n` characters, each different from its neighbours, so that the
// runs they travel in are told apart.
PageOutcome long_page(std::size_t n) {
  std::vector<PageChar> chars;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = 36.0f + static_cast<float>(i % 97) * 5.5f;
    chars.push_back(ch(static_cast<std::uint32_t>(0x41 + i % 26 + (i % 3 == 0 ? 0x3000 : 0)), x, x + 5.25f,
                       700.0f - static_cast<float>(i / 97) * 12.0f, 9.5f + static_cast<float>(i % 5), i % 7 == 0));
  }
  return read(std::move(chars));
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal outcomes, floats bit for bit (a NaN travels as itself).
void expect_same(const std::vector<PageOutcome>& a, const std::vector<PageOutcome>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].kind, b[i].kind) << i;
    EXPECT_TRUE(same_bits(a[i].page.width, b[i].page.width)) << i;
    EXPECT_TRUE(same_bits(a[i].page.height, b[i].page.height)) << i;
    EXPECT_EQ(a[i].page.irregular, b[i].page.irregular) << i;
    EXPECT_EQ(a[i].page.upright, b[i].page.upright) << i;
    EXPECT_EQ(a[i].page.sideways, b[i].page.sideways) << i;
    ASSERT_EQ(a[i].page.chars.size(), b[i].page.chars.size()) << i;
    for (std::size_t k = 0; k < a[i].page.chars.size(); ++k) {
      const PageChar &x = a[i].page.chars[k], &y = b[i].page.chars[k];
      EXPECT_EQ(x.code, y.code);
      EXPECT_TRUE(same_bits(x.x, y.x) && same_bits(x.right, y.right) && same_bits(x.y, y.y) &&
                  same_bits(x.size, y.size));
      EXPECT_EQ(x.bold, y.bold);
    }
    EXPECT_EQ(a[i].extra, b[i].extra) << i;
    ASSERT_EQ(a[i].error.has_value(), b[i].error.has_value()) << i;
    if (a[i].error) {
      EXPECT_EQ(a[i].error->kind(), b[i].error->kind()) << i;
      EXPECT_EQ(a[i].error->message(), b[i].error->message()) << i;
      const PdfiumError* p = a[i].error->pdfium_error();
      const PdfiumError* q = b[i].error->pdfium_error();
      ASSERT_EQ(p != nullptr, q != nullptr) << i;
      if (p != nullptr) {
        EXPECT_EQ(p->code, q->code) << i;
      }
    }
  }
}

TEST(PageSplitPlan, PartsByLengthAndHelpers) {
  using R = std::vector<PageRange>;
  struct Case {
    int pages;
    std::size_t helpers;
    int min_part;
    R parts;
  };
  const Case cases[] = {
      {0, 3, kMinPartPages, R{{0, 0}}},
      {-4, 3, kMinPartPages, R{{0, 0}}},
      {15, 7, kMinPartPages, R{{0, 15}}},  // short documents are read by the worker alone
      {100, 0, kMinPartPages, R{{0, 100}}},
      {16, 3, kMinPartPages, R{{0, 8}, {8, 16}}},  // no part below eight pages
      {30, 7, kMinPartPages, R{{0, 10}, {10, 20}, {20, 30}}},
      {100, 3, kMinPartPages, R{{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
      {100, 7, kMinPartPages, R{{0, 12}, {12, 25}, {25, 37}, {37, 50}, {50, 62}, {62, 75}, {75, 87}, {87, 100}}},
      // Helpers started for further jobs read parts as short as two pages.
      {3, 3, kMinStartedPartPages, R{{0, 3}}},
      {4, 3, kMinStartedPartPages, R{{0, 2}, {2, 4}}},
      {10, 3, kMinStartedPartPages, R{{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {25, 3, kMinStartedPartPages, R{{0, 6}, {6, 12}, {12, 18}, {18, 25}}},
      {10, 0, kMinStartedPartPages, R{{0, 10}}},
      {10, 3, 0, R{{0, 2}, {2, 5}, {5, 7}, {7, 10}}},  // a part has a page at least
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_parts(c.pages, c.helpers, c.min_part), c.parts) << c.pages << " " << c.helpers << " " << c.min_part;
}

TEST(PageSplitPlan, HelpersAreStartedForTheDocumentsSizeAndTheSpareProcessors) {
  struct Case {
    std::uint64_t bytes;
    unsigned spare;
    unsigned helpers;
  };
  const Case cases[] = {
      {0, 14, 0},
      {kBytesPerHelper - 1, 14, 0},  // a few pages: reading them costs less than starting a helper
      {kBytesPerHelper, 14, 1},
      {3 * kBytesPerHelper - 1, 14, 2},
      {3 * kBytesPerHelper, 14, 3},
      {std::uint64_t{32} << 20, 14, kMaxHelpers},
      {std::uint64_t{32} << 20, 2, 2},
      {std::uint64_t{32} << 20, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers_for(c.bytes, c.spare), c.helpers) << c.bytes << " " << c.spare;
}

// What write_part() writes, read back from a file.
std::optional<std::string> written_part(const std::vector<PageOutcome>& outcomes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return std::nullopt;
  const bool ok = write_part(::fileno(file), outcomes);
  std::string bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(file);
  if (!ok) {
    EXPECT_EQ(bytes, "");  // nothing is written of a part that cannot travel
    return std::nullopt;
  }
  return bytes;
}

TEST(PageSplitCoding, EveryOutcomeTravelsUnchanged) {
  struct Case {
    std::vector<PageOutcome> outcomes;
    std::size_t pages;
  };
  const Case cases[] = {
      {{read({ch('A'), ch(0x3042, -5.5f, 1e30f, -1e-7f, 0.25f, true), ch(0x10FFFF)}),
        of_kind(Kind::Failed, PdfError::binding("the page text could not be read")), of_kind(Kind::Checked),
        of_kind(Kind::Refused, PdfError::Interactive)},
       4},
      {{read({}, std::numeric_limits<float>::quiet_NaN(), -3), of_kind(Kind::Failed, PdfError::Limit),
        of_kind(Kind::Checked)},
       3},
      {{read({ch('x')}), of_kind(Kind::Refused, pdfium_failure(3))}, 5},  // a refusal ends the part
      // The bytes of an extra reading (a layout-mode page scan) travel as they are, NUL bytes too.
      {{with_extra(read({ch('x')}), std::string("scan\0\xFF", 6)), with_extra(read({}), ""),
        with_extra(read({ch('y')}), std::string(70000, 's'))},
       3},
      {{of_kind(Kind::Refused, PdfError::Encrypted)}, 2},
      {{}, 0},
      // Pages whose characters travel in several runs, the last one short.
      {{long_page(1000), long_page(192), long_page(193)}, 3},
  };
  for (const Case& c : cases) {
    auto bytes = encode_outcomes(c.outcomes);
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), max_part_bytes(c.pages));
    auto back = decode_outcomes(*bytes, c.pages);
    ASSERT_TRUE(back) << c.outcomes.size();
    expect_same(*back, c.outcomes);
    // A helper writes the part's exact size, then the same bytes.
    const auto written = written_part(c.outcomes);
    ASSERT_TRUE(written);
    std::string size(8, '\0');
    const std::uint64_t n = bytes->size();
    std::memcpy(size.data(), &n, 8);
    EXPECT_EQ(*written, size + *bytes);
  }
  // Irregular and rotated pages keep their flags, and one whose text runs sideways.
  PageOutcome page = read({ch('b')});
  page.page.irregular = true;
  page.page.upright = false;
  page.page.sideways = true;
  auto back = decode_outcomes(*encode_outcomes({page}), 1);
  ASSERT_TRUE(back);
  expect_same(*back, {page});
}

TEST(PageSplitCoding, OutcomesThatCannotTravelStopThePart) {
  EXPECT_FALSE(encode_outcomes({of_kind(Kind::Failed)}));  // a failure without its error
  EXPECT_FALSE(
      encode_outcomes({of_kind(Kind::Refused, PdfError::binding(std::string(kMaxErrorText + 1, 'e')))}));
  EXPECT_FALSE(written_part({read({ch('x')}), of_kind(Kind::Failed)}));
  EXPECT_FALSE(written_part({of_kind(Kind::Refused, PdfError::binding(std::string(kMaxErrorText + 1, 'e')))}));
  EXPECT_TRUE(encode_outcomes({of_kind(Kind::Refused, PdfError::binding(std::string(kMaxErrorText, 'e')))}));
}

TEST(PageSplitCoding, PartsTheReadingCannotGiveAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<PageOutcome> outcomes;
    std::size_t pages;
  };
  const PageOutcome ok = read({ch('a')});
  const PageOutcome failed = of_kind(Kind::Failed, PdfError::Limit);
  const PageOutcome checked = of_kind(Kind::Checked);
  const PageOutcome refused = of_kind(Kind::Refused, PdfError::Interactive);
  const Case cases[] = {
      {"more outcomes than pages", {ok, ok, ok}, 2},
      {"more outcomes than pages, the last a refusal", {ok, ok, refused}, 2},
      {"fewer outcomes without a refusal", {ok}, 2},
      {"a refusal before the last", {refused, ok}, 2},
      {"only checked while the reading goes on", {ok, checked}, 2},
      {"read after a failure", {failed, ok}, 2},
      {"failed twice", {failed, failed}, 2},
      {"a control character", {read({ch(0x1F)})}, 1},
      {"a C1 control", {read({ch(0x85)})}, 1},
      {"a surrogate", {read({ch(0xD800)})}, 1},
      {"past the last code point", {read({ch(0x110000)})}, 1},
      {"the replacement character", {read({ch(0xFFFD)})}, 1},
      {"a private-use code", {read({ch(0xE000)})}, 1},
      {"a NaN origin", {read({ch('a', nan)})}, 1},
      {"an infinite baseline", {read({ch('a', 1, 2, inf)})}, 1},
      {"a zero size", {read({ch('a', 1, 2, 3, 0)})}, 1},
      {"a negative size", {read({ch('a', 1, 2, 3, -10)})}, 1},
      {"a right edge left of the origin", {read({ch('a', 10, 9)})}, 1},
  };
  for (const Case& c : cases) {
    auto bytes = encode_outcomes(c.outcomes);
    ASSERT_TRUE(bytes) << c.what;
    EXPECT_FALSE(decode_outcomes(*bytes, c.pages)) << c.what;
  }
  // The same outcomes in their sound order are taken.
  for (const auto& sound :
       {std::vector<PageOutcome>{ok, failed, checked}, std::vector<PageOutcome>{ok, refused},
        std::vector<PageOutcome>{failed, checked, refused}}) {
    auto bytes = encode_outcomes(sound);
    EXPECT_TRUE(decode_outcomes(*bytes, 3)) << sound.size();
  }
}

TEST(PageSplitCoding, ReadingStopsAtTheDocumentsCharacterLimit) {
  // Thirteen full pages pass the document's limit: the next page may only be checked.
  std::vector<PageChar> full(kMaxPageChars, ch('m'));
  std::vector<PageOutcome> outcomes(13, read(full));
  outcomes.push_back(read({ch('a')}));
  EXPECT_FALSE(decode_outcomes(*encode_outcomes(outcomes), 14));
  outcomes.back() = of_kind(Kind::Checked);
  auto bytes = encode_outcomes(outcomes);
  EXPECT_LE(bytes->size(), max_part_bytes(14));
  EXPECT_TRUE(decode_outcomes(*bytes, 14));
  // Twelve are within it, so a page only checked after them is refused.
  outcomes.erase(outcomes.begin());
  EXPECT_FALSE(decode_outcomes(*encode_outcomes(outcomes), 13));
}

TEST(PageSplitCoding, CutOrPatchedBytesAreRefused) {
  const std::vector<PageOutcome> outcomes = {read({ch('a'), ch('b', 80, 86)}),
                                             of_kind(Kind::Failed, PdfError::binding("no text")),
                                             of_kind(Kind::Refused, pdfium_failure(5))};
  const std::string bytes = *encode_outcomes(outcomes);
  ASSERT_TRUE(decode_outcomes(bytes, 3));
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decode_outcomes(bytes.substr(0, n), 3)) << n;
  EXPECT_FALSE(decode_outcomes(bytes + '\0', 3));
  EXPECT_FALSE(decode_outcomes(std::string(max_part_bytes(3) + 1, '\0'), 3));

  // Offsets: count 4, kind 1, width 4, height 4, irregular 1, upright 1, sideways 1, chars 4, then 21 per character
  // and the extra reading's length 4.
  struct Patch {
    const char* what;
    std::size_t at;
    std::string bytes;
  };
  const std::size_t first_char = 4 + 1 + 4 + 4 + 1 + 1 + 1 + 4;
  const std::size_t extra_at = first_char + 2 * 21;
  const std::size_t failed_at = extra_at + 4;
  const Patch patches[] = {
      {"an unknown outcome kind", 4, std::string(1, '\x04')},
      {"an irregular flag of 2", 13, std::string(1, '\x02')},
      {"an upright flag of 255", 14, std::string(1, '\xFF')},
      {"a sideways flag of 3", 15, std::string(1, '\x03')},
      {"more characters than a page holds", 16, std::string("\x01\x7D\x00\x00", 4)},
      {"more characters than the bytes hold", 16, std::string("\x03\x00\x00\x00", 4)},
      {"a bold flag of 7", first_char + 20, std::string(1, '\x07')},
      {"an extra reading longer than the bytes", extra_at, std::string("\x40\x00\x00\x00", 4)},
      {"extra readings over their limit", extra_at, std::string("\x01\x00\x00\x10", 4)},
      {"an unknown error kind", failed_at + 1, std::string(1, '\x0B')},
      {"a code flag of 2", failed_at + 2, std::string(1, '\x02')},
      {"a code without its flag", failed_at + 3, std::string(1, '\x01')},
      {"an error text over its limit", failed_at + 11, std::string("\x01\x10\x00\x00", 4)},
      {"a wrong end mark", bytes.size() - 4, std::string("TRAP", 4)},
  };
  for (const Patch& p : patches) {
    std::string patched = bytes;
    patched.replace(p.at, p.bytes.size(), p.bytes);
    EXPECT_FALSE(decode_outcomes(patched, 3)) << p.what;
  }
  // A character that is not one the reading keeps is refused in any run of a long page.
  const std::string long_bytes = *encode_outcomes({long_page(1000)});
  const std::size_t chars_at = 4 + 1 + 4 + 4 + 1 + 1 + 1 + 4;
  for (const std::size_t k : {std::size_t{0}, std::size_t{191}, std::size_t{192}, std::size_t{999}}) {
    std::string patched = long_bytes;
    patched[chars_at + k * 21 + 20] = '\x02';  // a bold flag of 2
    EXPECT_FALSE(decode_outcomes(patched, 1)) << k;
    patched = long_bytes;
    patched.replace(chars_at + k * 21, 4, std::string("\x07\x00\x00\x00", 4));  // a control
    EXPECT_FALSE(decode_outcomes(patched, 1)) << k;
  }
  ASSERT_TRUE(decode_outcomes(long_bytes, 1));
}

// ---------------------------------------------------------------- processes

using pdf_tools::process_gone;

bool all_gone(const std::vector<pid_t>& pids) {
  return pdf_tools::all_gone_within(pids, std::chrono::seconds(5));
}

// The worker's setting for its helpers: ended children are reaped without a wait.
class PageHelperProcesses : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = ::signal(SIGCHLD, SIG_IGN); }
  void TearDown() override { ::signal(SIGCHLD, previous_); }
  // No sandbox in these tests; a helper that aborts leaves no core file.
  static bool no_confinement() {
    const struct rlimit none { 0, 0 };
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
  }

  // One Read outcome per page; its character's code tells the page and the first byte.
  static std::optional<std::vector<PageOutcome>> echo(std::string_view bytes, PageRange range) {
    std::vector<PageOutcome> out;
    for (int i = range.first; i < range.last; ++i)
      out.push_back(
          read({ch(static_cast<std::uint32_t>(0x4E00 + i * 256 + static_cast<unsigned char>(bytes[0])))}));
    return out;
  }

 private:
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(PageHelperProcesses, HelpersReadTheirRangesAndEnd) {
  PageHelpers helpers = PageHelpers::start(3, no_confinement, echo);
  ASSERT_EQ(helpers.size(), 3u);
  const std::vector<pid_t> pids = helpers.pids();
  const std::string bytes = "%PDF-1.7 and more";
  helpers.begin(0, PageRange{8, 12}, bytes);
  helpers.begin(2, PageRange{20, 21}, bytes);
  for (auto [k, first, last] : {std::tuple{0, 8, 12}, std::tuple{2, 20, 21}}) {
    auto part = helpers.collect(static_cast<std::size_t>(k));
    ASSERT_TRUE(part) << k;
    ASSERT_EQ(part->size(), static_cast<std::size_t>(last - first));
    for (int i = first; i < last; ++i)
      EXPECT_EQ((*part)[static_cast<std::size_t>(i - first)].page.chars.at(0).code,
                static_cast<std::uint32_t>(0x4E00 + i * 256 + '%'));
  }
  EXPECT_FALSE(helpers.collect(1));  // never begun
  EXPECT_FALSE(helpers.collect(7));  // no such helper
  helpers.stop();
  EXPECT_TRUE(all_gone(pids));
}

TEST_F(PageHelperProcesses, AFailingHelperGivesNoPartAndLeavesNoProcess) {
  struct Case {
    const char* what;
    ReadRange read_range;
  };
  const Case cases[] = {
      {"aborts",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> { std::abort(); }},
      {"is killed",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
         ::raise(SIGKILL);
         return std::nullopt;
       }},
      {"exits", [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> { ::_exit(0); }},
      {"cannot read",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> { return {}; }},
      {"throws",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
         throw std::runtime_error("reading failed");
       }},
      {"sends garbage",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
         const char junk[] = "\x02\x00\x00\x00\x00garbage";
         (void)!::write(1, junk, sizeof junk);
         ::_exit(0);
       }},
      {"sends a part of the wrong length",
       [](std::string_view bytes, PageRange range) {
         return echo(bytes, PageRange{range.first, range.last + 1});
       }},
      {"sends more than any part holds",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
         const std::string flood(1 << 20, 'x');
         for (int i = 0; i < 16; ++i) (void)!::write(1, flood.data(), flood.size());
         ::_exit(0);
       }},
      // A part travels as its size and its bytes.
      {"claims a size over any part's",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
         const std::uint64_t size = std::uint64_t{1} << 40;
         (void)!::write(1, &size, sizeof size);
         ::_exit(0);
       }},
      {"sends fewer bytes than its size",
       [](std::string_view bytes, PageRange range) -> std::optional<std::vector<PageOutcome>> {
         const std::string part = encode_outcomes(*echo(bytes, range)).value();
         const std::uint64_t size = part.size() + 1;
         (void)!::write(1, &size, sizeof size);
         (void)!::write(1, part.data(), part.size());
         ::_exit(0);
       }},
      {"announces a long extra reading and ends",
       [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
         std::string part = encode_outcomes({read({}), read({})}).value();
         const std::uint32_t extra = 200u << 20;  // the last page's extra reading, then the end mark
         part.replace(part.size() - 8, 8, reinterpret_cast<const char*>(&extra), sizeof extra);
         const std::uint64_t size = part.size() + extra + 4;
         (void)!::write(1, &size, sizeof size);
         (void)!::write(1, part.data(), part.size());
         ::_exit(0);
       }},
      {"sends bytes after its part",
       [](std::string_view bytes, PageRange range) -> std::optional<std::vector<PageOutcome>> {
         const std::string part = encode_outcomes(*echo(bytes, range)).value() + "more";
         const std::uint64_t size = part.size() - 4;
         (void)!::write(1, &size, sizeof size);
         (void)!::write(1, part.data(), part.size());
         ::_exit(0);
       }},
  };
  for (const Case& c : cases) {
    PageHelpers helpers = PageHelpers::start(1, no_confinement, c.read_range);
    ASSERT_EQ(helpers.size(), 1u);
    const auto pids = helpers.pids();
    helpers.begin(0, PageRange{0, 2}, "%PDF");
    EXPECT_FALSE(helpers.collect(0)) << c.what;
    helpers.stop();
    EXPECT_TRUE(all_gone(pids)) << c.what;
  }
}

// A job goes into the helper's pipe from the calling thread when the pipe can
// be made to hold it, and from the gathering thread otherwise.
TEST_F(PageHelperProcesses, JobsOfEverySizeReachTheirHelpers) {
  for (const std::size_t size : {std::size_t{16}, std::size_t{200} << 10, std::size_t{3} << 20}) {
    PageHelpers helpers = PageHelpers::start(1, no_confinement, echo);
    ASSERT_EQ(helpers.size(), 1u);
    const auto pids = helpers.pids();
    std::string bytes(size, 'x');
    bytes[0] = '%';
    helpers.begin(0, PageRange{3, 5}, bytes);
    auto part = helpers.collect(0);
    ASSERT_TRUE(part) << size;
    ASSERT_EQ(part->size(), 2u) << size;
    for (int i = 3; i < 5; ++i)
      EXPECT_EQ((*part)[static_cast<std::size_t>(i - 3)].page.chars.at(0).code,
                static_cast<std::uint32_t>(0x4E00 + i * 256 + '%'))
          << size;
    helpers.stop();
    EXPECT_TRUE(all_gone(pids)) << size;
  }
}

// A helper that has already ended has no reader on its pipe: its job is
// refused (the worker then reads those pages itself), and no SIGPIPE ends
// the process that begins it.
TEST_F(PageHelperProcesses, AJobForAHelperThatHasEndedIsRefusedWithoutASignal) {
  PageHelpers helpers = PageHelpers::start(1, [] { return no_confinement() && false; }, echo);
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_TRUE(all_gone(helpers.pids()));
  helpers.begin(0, PageRange{0, 1}, "%PDF");
  EXPECT_FALSE(helpers.collect(0));
}

TEST_F(PageHelperProcesses, AHelperThatCannotConfineItselfReadsNothing) {
  const fs::path marker = fs::temp_directory_path() / ("tolvane-split-" + std::to_string(::getpid()));
  PageHelpers helpers = PageHelpers::start(
      1, [] { return no_confinement() && false; },
      [&](std::string_view bytes, PageRange range) {
        std::ofstream(marker) << "read";
        return echo(bytes, range);
      });
  const auto pids = helpers.pids();
  helpers.begin(0, PageRange{0, 1}, "%PDF");
  EXPECT_FALSE(helpers.collect(0));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(all_gone(pids));
}

// Every helper confines itself as soon as it is forked, before it reads
// anything of its worker: one begun reads its range confined, and those never
// begun are confined too while they wait, and end when stopped.
TEST_F(PageHelperProcesses, EveryHelperConfinesItselfBeforeItReadsAnything) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-split-confine");
  const auto confined_here = [&] { return fs::exists(dir / std::to_string(::getpid())); };
  PageHelpers helpers = PageHelpers::start(
      3,
      [&] {
        std::ofstream(dir / std::to_string(::getpid())) << "confined";
        return no_confinement();
      },
      [&](std::string_view bytes, PageRange range) -> std::optional<std::vector<PageOutcome>> {
        if (!confined_here()) return std::nullopt;
        return echo(bytes, range);
      });
  ASSERT_EQ(helpers.size(), 3u);
  const auto pids = helpers.pids();
  for (const pid_t pid : pids)
    EXPECT_TRUE(tolvane_test::wait_until([&] { return fs::exists(dir / std::to_string(pid)); })) << pid;
  helpers.begin(1, PageRange{0, 2}, "%PDF");
  EXPECT_TRUE(helpers.collect(1));
  helpers.stop();
  EXPECT_TRUE(all_gone(pids));
  for (const pid_t pid : pids) EXPECT_EQ(tolvane_test::read_file(dir / std::to_string(pid)), "confined") << pid;
  fs::remove_all(dir);
}

TEST_F(PageHelperProcesses, StoppingEndsHelpersThatHangOrWereNeverBegun) {
  PageHelpers helpers = PageHelpers::start(
      2, no_confinement, [](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
        for (;;) ::pause();
      });
  ASSERT_EQ(helpers.size(), 2u);
  const auto pids = helpers.pids();
  helpers.begin(0, PageRange{0, 4}, "%PDF");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(process_gone(pids[0]));
  const auto start = std::chrono::steady_clock::now();
  helpers.stop();  // closes the cancel pipes and joins the gathering threads
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(all_gone(pids));
}

// Helpers with further jobs read their part, stay, and answer job after job,
// confined once; a helper that cannot answer ends and takes no further job.
TEST_F(PageHelperProcesses, HelpersWithJobsStayAndServeThemOneAtATime) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-split-jobs");
  HelperJobs jobs;
  jobs[1] = [](std::string_view payload) -> std::optional<std::string> {
    if (payload == "fail") return std::nullopt;
    return "answer to " + std::string(payload) + " from " + std::to_string(::getpid());
  };
  PageHelpers helpers = PageHelpers::start(
      2,
      [&] {
        std::ofstream(dir / std::to_string(::getpid()), std::ios::app) << "confined\n";
        return no_confinement();
      },
      echo, jobs);
  ASSERT_EQ(helpers.size(), 2u);
  const auto pids = helpers.pids();
  helpers.begin(0, PageRange{0, 2}, "%PDF");
  ASSERT_TRUE(helpers.collect(0));
  helpers.end_reading();  // they serve further jobs: nothing ends
  EXPECT_FALSE(process_gone(pids[0]));
  EXPECT_FALSE(process_gone(pids[1]));
  EXPECT_FALSE(helpers.begin_job(0, 0, "a page reading is no further job", 1024));
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_TRUE(helpers.idle(k)) << round << " " << k;
      ASSERT_TRUE(helpers.begin_job(k, 1, "job " + std::to_string(round), 1024));
      EXPECT_FALSE(helpers.idle(k));
      EXPECT_FALSE(helpers.begin_job(k, 1, "busy", 1024));
    }
    for (std::size_t k = 0; k < 2; ++k)
      EXPECT_EQ(helpers.collect_job(k),
                "answer to job " + std::to_string(round) + " from " + std::to_string(pids[k]));
  }
  // A payload sent as a head and a tail that the caller keeps (here larger
  // than a pipe holds, one tail for both helpers) reaches the job as one.
  const std::string tail = " and then " + std::string(300000, 't');
  for (const std::string head : {"head", ""}) {
    for (std::size_t k = 0; k < 2; ++k) ASSERT_TRUE(helpers.begin_job(k, 1, head, tail, 1 << 20)) << k;
    for (std::size_t k = 0; k < 2; ++k)
      EXPECT_EQ(helpers.collect_job(k), "answer to " + head + tail + " from " + std::to_string(pids[k])) << k;
  }
  EXPECT_FALSE(helpers.collect_job(0));  // nothing under way
  // An answer over the limit, a job that fails and a kind without a job each end their helper.
  ASSERT_TRUE(helpers.begin_job(0, 1, "too long an answer", 8));
  EXPECT_FALSE(helpers.collect_job(0));
  EXPECT_FALSE(helpers.idle(0));
  EXPECT_FALSE(helpers.begin_job(0, 1, "job", 1024));
  ASSERT_TRUE(helpers.begin_job(1, 1, "fail", 1024));
  EXPECT_FALSE(helpers.collect_job(1));
  EXPECT_FALSE(helpers.idle(1));
  EXPECT_TRUE(all_gone({pids[1]}));
  helpers.stop();
  EXPECT_TRUE(all_gone(pids));
  for (const pid_t pid : pids) EXPECT_EQ(tolvane_test::read_file(dir / std::to_string(pid)), "confined\n") << pid;
  fs::remove_all(dir);

  PageHelpers unknown = PageHelpers::start(1, no_confinement, echo, jobs);
  ASSERT_TRUE(unknown.begin_job(0, 2, "a kind no job has", 1024));
  EXPECT_FALSE(unknown.collect_job(0));
  EXPECT_TRUE(all_gone(unknown.pids()));
}

// Once a large answer is sent a helper gives back what the job and the
// answer freed, even under the heap thresholds of a Layout helper, which keep
// the page buffers that a job frees: an idle helper does not hold the memory
// of its last answer.
TEST_F(PageHelperProcesses, AHelperGivesBackItsAnswerOnceSent) {
  constexpr std::size_t kAnswerBytes = std::size_t{24} << 20;
  HelperJobs jobs;
  jobs[1] = [](std::string payload) -> std::optional<std::string> {
    if (!files::set_heap_thresholds(std::size_t{32} << 20, std::size_t{64} << 20)) return std::nullopt;
    if (payload == "small") return payload;
    return std::string(kAnswerBytes, 'a');
  };
  PageHelpers helpers = PageHelpers::start(1, no_confinement, echo, jobs);
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_TRUE(helpers.begin_job(0, 1, "large", 2 * kAnswerBytes));
  const auto large = helpers.collect_job(0);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), kAnswerBytes);
  // The helper takes its next job only after it has given back the last one's memory.
  ASSERT_TRUE(helpers.begin_job(0, 1, "small", 1024));
  EXPECT_EQ(helpers.collect_job(0), "small");
  EXPECT_LT(pdf_tools::private_dirty_kib(helpers.pids()[0]), 8u << 10);
}

// Each helper, once confined, takes its share of the worker's data pool as
// its hard data cap when it is first begun; the shares never add up to more
// than the pool, keeping fewer helpers gives each a larger share, and a helper
// that finds the pool empty ends without its job.
TEST_F(PageHelperProcesses, HelpersTakeTheirDataCapsFromOnePool) {
  // The cap a helper holds when its confinement begins (the one it was forked
  // with), and when it runs a job.
  static std::string confined_with;
  const auto cap_now = [] {
    struct rlimit data {};
    ::getrlimit(RLIMIT_DATA, &data);
    return std::to_string(data.rlim_cur) + " " + std::to_string(data.rlim_max);
  };
  const std::string forked_with = cap_now();
  HelperJobs jobs;
  jobs[1] = [&](std::string_view) -> std::optional<std::string> {
    return cap_now() + (confined_with == forked_with ? "" : " confined with " + confined_with);
  };
  const auto confine = [&] {
    confined_with = cap_now();
    return no_confinement();
  };
  const auto caps = [&](PageHelpers& helpers) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < helpers.size(); ++k) {
      if (!helpers.begin_job(k, 1, "cap", 1024)) {
        out.emplace_back("not begun");
        continue;
      }
      out.push_back(helpers.collect_job(k).value_or("ended"));
    }
    return out;
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds set no data cap";
#endif
  constexpr std::uint64_t kUnit = kDataShareUnit;
  const std::string share_of_four = std::to_string(2500 * kUnit);  // 10,000 units among four
  {
    PageHelpers helpers = PageHelpers::start(4, confine, echo, jobs, std::nullopt, 10000 * kUnit + 123);
    ASSERT_EQ(helpers.size(), 4u);
    EXPECT_EQ(helpers.data_share(), 2500 * kUnit);
    EXPECT_EQ(caps(helpers), std::vector<std::string>(4, share_of_four + " " + share_of_four));
    // Only before any helper is begun.
    helpers.keep(1);
    EXPECT_EQ(helpers.size(), 4u);
  }
  {
    PageHelpers helpers = PageHelpers::start(4, confine, echo, jobs, std::nullopt, 10000 * kUnit);
    const auto pids = helpers.pids();
    helpers.keep(3);
    ASSERT_EQ(helpers.size(), 3u);
    EXPECT_TRUE(all_gone({pids[3]}));
    EXPECT_EQ(helpers.data_share(), 3333 * kUnit);
    const std::string third = std::to_string(3333 * kUnit);
    EXPECT_EQ(caps(helpers), std::vector<std::string>(3, third + " " + third));
  }
  {
    PageHelpers helpers = PageHelpers::start(2, confine, echo, jobs, std::nullopt, 3 * kUnit);
    helpers.keep(1);
    // The reading takes the share too, with the first job it is sent.
    helpers.begin(0, PageRange{0, 2}, "%PDF");
    ASSERT_TRUE(helpers.collect(0));
    EXPECT_EQ(caps(helpers), std::vector<std::string>{std::to_string(3 * kUnit) + " " + std::to_string(3 * kUnit)});
  }
  {
    // A pool of one unit among two: each share rounds down to nothing, and a
    // helper that takes nothing ends before its job.
    PageHelpers helpers = PageHelpers::start(2, confine, echo, jobs, std::nullopt, kUnit);
    EXPECT_EQ(helpers.data_share(), 0u);
    const auto pids = helpers.pids();
    EXPECT_EQ(caps(helpers), std::vector<std::string>(2, "ended"));
    EXPECT_TRUE(all_gone(pids));
  }
  // Without a pool a helper keeps the cap it was forked with.
  {
    struct rlimit mine {};
    ::getrlimit(RLIMIT_DATA, &mine);
    PageHelpers helpers = PageHelpers::start(1, confine, echo, jobs);
    EXPECT_EQ(helpers.data_share(), 0u);
    EXPECT_EQ(caps(helpers), std::vector<std::string>{std::to_string(mine.rlim_cur) + " " +
                                                      std::to_string(mine.rlim_max)});
  }
}

// Helpers without further jobs take none, and end with the reading.
TEST_F(PageHelperProcesses, HelpersWithoutJobsEndWithTheReading) {
  PageHelpers helpers = PageHelpers::start(2, no_confinement, echo);
  const auto pids = helpers.pids();
  EXPECT_FALSE(helpers.idle(0));
  EXPECT_FALSE(helpers.begin_job(0, 1, "job", 1024));
  helpers.end_reading();
  EXPECT_TRUE(all_gone(pids));
}

// Parts larger than a pipe's buffer arrive whole and unchanged.
TEST_F(PageHelperProcesses, LongPagesTravelThroughThePipeUnchanged) {
  const std::vector<PageOutcome> pages = {long_page(4000), long_page(3001), long_page(1)};
  PageHelpers helpers = PageHelpers::start(2, no_confinement,
                                           [&](std::string_view, PageRange) -> std::optional<std::vector<PageOutcome>> {
                                             return pages;
                                           });
  const std::string bytes = "%PDF-1.7";
  helpers.begin(0, PageRange{0, 3}, bytes);
  helpers.begin(1, PageRange{3, 6}, bytes);
  for (std::size_t k : {0u, 1u}) {
    auto part = helpers.collect(k);
    ASSERT_TRUE(part) << k;
    expect_same(*part, pages);
  }
}

TEST_F(PageHelperProcesses, HelpersDieWithTheirWorker) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t worker = ::fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    ::signal(SIGCHLD, SIG_IGN);
    PageHelpers helpers = PageHelpers::start(2, no_confinement, echo);
    const auto pids = helpers.pids();
    (void)!::write(report[1], pids.data(), pids.size() * sizeof(pid_t));
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t pids[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof pids) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(pids) + got, sizeof pids - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  ASSERT_EQ(got, sizeof pids);
  EXPECT_FALSE(process_gone(pids[0]));
  ::kill(worker, SIGKILL);
  ::waitpid(worker, nullptr, 0);
  EXPECT_TRUE(all_gone({pids[0], pids[1]}));
}

}  // namespace
}  // namespace files::pdf::page_split
