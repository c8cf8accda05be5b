// PDFium's reading of the pages before an erase run, shared with real forked
// page helpers: the reading and the eraser's outcome are those of one process,
// and a helper that declines, dies, answers garbage or forges its pages leaves
// them unchanged, its pages read by the worker itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "erase/erase_checks.hpp"
#include "files/pdf/erase/char_jobs.hpp"
#include "inplace/job_helpers.hpp"

namespace {

using namespace erase_checks;
using files::pdf::erase::CharacterReaders;
using Checks = files::pdf::erase::DocumentChecks;
using files::pdf::erase::HelperCharacterReaders;
using files::pdf::erase::ProbeCache;
namespace erase = files::pdf::erase;
namespace page_split = files::pdf::page_split;

constexpr std::size_t kPages = 16;

// Sixteen pages of a Helvetica with widths, each with two lines, the second
// of which is erased; `widget` gives a page a form field.
std::string document(std::optional<std::size_t> widget = std::nullopt) {
  std::string widths;
  for (int c = 0; c <= 126; ++c) widths += "500 ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 126 "
                                      "/Widths [" + widths + "] /Encoding /WinAnsiEncoding >>"};
  std::string kids;
  for (std::size_t page = 0; page < kPages; ++page) {
    const std::size_t id = objects.size() + 1;
    kids += fmt::format("{} 0 R ", id);
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] {}{}/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        page % 5 == 3 ? "/Rotate 90 " : "",
        widget == page ? "/Annots [<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [10 10 60 30] >>] " : "", id + 1));
    const std::string body = fmt::format("BT /F1 10 Tf 20 200 Td (Kept line {}) Tj 0 -20 Td (Gone line {}) Tj ET", page, page);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", body.size(), body));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages);
  return pdf_tools::build_pdf(objects);
}

std::set<std::size_t> all_pages() {
  std::set<std::size_t> pages;
  for (std::size_t p = 0; p < kPages; ++p) pages.insert(p);
  return pages;
}

// The characters of each page's second line, from its "G" on, as one unit per page.
std::vector<EraseChar> wanted_of(const std::string& pdf) {
  auto chars = erase::read_page_characters(pdf, all_pages());
  EXPECT_TRUE(chars);
  std::vector<EraseChar> wanted;
  for (std::size_t i = 0; chars && i < chars->size(); ++i) {
    const PageChar& c = (*chars)[i];
    const bool starts = c.code_point == 'G' && i + 1 < chars->size() && (*chars)[i + 1].code_point == 'o';
    if (!starts && (wanted.empty() || wanted.back().page != c.page)) continue;
    wanted.push_back(c);
    wanted.back().unit_text = fmt::format("gone{}", c.page);
  }
  return wanted;
}

class CharJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { use_built_pdfium(); }
  static page_split::PageHelpers helpers(unsigned count, page_split::HelperJob job) {
    page_split::HelperJobs jobs;
    jobs[erase::kReadCharactersJob] = std::move(job);
    return inplace_fixtures::job_helpers(count, std::move(jobs));
  }
  static std::expected<EraseOutcome, files::EraseError> erase_with(const std::string& pdf,
                                                                   const std::vector<EraseChar>& chars,
                                                                   CharacterReaders* readers,
                                                                   Checks checks = Checks::Here) {
    ProbeCache cache;
    return files::pdf::parser::run_parser_thread<EraseOutcome, files::EraseError>(
        pdf, [&](const folivar::StreamBudget& budget, std::string_view bytes) {
          return erase::erase_original_text({budget, bytes, bytes, chars, cache, readers, checks});
        });
  }
};

TEST_F(CharJobs, AJobAndAnAnswerTravelUnchangedAndAreRefusedWhenBroken) {
  const std::vector<std::size_t> pages = {1, 4, 9};
  const std::string job = erase::encode_read_job("%PDF-bytes", pages);
  const auto decoded = erase::decode_read_job(job);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pdf, "%PDF-bytes");
  EXPECT_EQ(decoded->pages, pages);
  EXPECT_FALSE(erase::decode_read_job(job.substr(0, job.size() - 1)));
  EXPECT_FALSE(erase::decode_read_job(job + "x"));
  EXPECT_FALSE(erase::decode_read_job(erase::encode_read_job("%PDF", std::vector<std::size_t>{4, 1})));

  const std::string pdf = document();
  auto chars = erase::read_page_characters(pdf, {1, 4, 9});
  ASSERT_TRUE(chars && !chars->empty());
  const std::string answer = erase::encode_characters(*chars);
  EXPECT_EQ(erase::decode_characters(answer, pages, {}), *chars);
  EXPECT_FALSE(erase::decode_characters(answer.substr(0, answer.size() - 1), pages, {}));
  EXPECT_FALSE(erase::decode_characters(answer + "x", pages, {}));
  EXPECT_FALSE(erase::decode_characters(answer, std::vector<std::size_t>{1, 4}, {}));
  // Appended to a list, a refused answer leaves it as it was.
  std::vector<PageChar> list = {PageChar{}};
  EXPECT_FALSE(erase::append_characters(answer.substr(1), pages, {}, list));
  EXPECT_EQ(list, std::vector<PageChar>{PageChar{}});
  EXPECT_TRUE(erase::append_characters(answer, pages, {}, list));
  EXPECT_EQ(list.size(), chars->size() + 1);
}

// Three real helpers read the later pages: the reading is the one of this
// process, and so is the eraser's outcome with them.
TEST_F(CharJobs, HelpersReadTheLaterPagesAsThisProcessReadsThem) {
  const std::string pdf = document();
  const auto alone = erase::read_page_characters(pdf, all_pages());
  ASSERT_TRUE(alone);
  const std::vector<EraseChar> wanted = wanted_of(pdf);
  ASSERT_FALSE(wanted.empty());
  page_split::PageHelpers three = helpers(3, erase::read_characters_job());
  HelperCharacterReaders readers(three);
  const auto shared = readers.read(pdf, all_pages(), wanted, Checks::Here);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(shared->joined(), *alone);
  // One part a process, in page order.
  ASSERT_EQ(shared->parts.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_FALSE(shared->parts[k].empty()) << k;
    for (const PageChar& c : shared->parts[k]) EXPECT_EQ(c.page / (kPages / 4), k) << k;
  }
  EXPECT_EQ(readers.pages_taken(), kPages - kPages / 4);
  for (std::size_t k = 0; k < three.size(); ++k) EXPECT_TRUE(three.idle(k));

  // Too few pages for a second part: this process reads them all.
  HelperCharacterReaders few(three);
  const auto short_read = few.read(pdf, {2, 3, 5, 7, 8, 11, 12}, wanted, Checks::Here);
  ASSERT_TRUE(short_read);
  EXPECT_EQ(short_read->joined(), *erase::read_page_characters(pdf, {2, 3, 5, 7, 8, 11, 12}));
  EXPECT_EQ(few.pages_taken(), 0u);

  const auto one = erase_with(pdf, wanted, nullptr);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->erased_units.size(), kPages);
  const auto split = erase_with(pdf, wanted, &readers);
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->pdf, one->pdf);
  EXPECT_EQ(split->erased_units, one->erased_units);
  EXPECT_EQ(split->refusals, one->refusals);
  EXPECT_EQ(split->notes, one->notes);
  EXPECT_EQ(split->matched_count, one->matched_count);
}

// Answers are decoded into their places side by side: one helper's unsound
// answer between two sound ones gives its place, and only its, to this
// process's reading of its pages.
TEST_F(CharJobs, AnUnsoundAnswerAmongSoundOnesGivesUpOnlyItsOwnPlace) {
  const std::string pdf = document();
  const auto alone = erase::read_page_characters(pdf, all_pages());
  ASSERT_TRUE(alone);
  const std::vector<EraseChar> wanted = wanted_of(pdf);
  using Edit = std::function<void(std::string&)>;
  // Reads its pages for real; the part starting at page 8 (the second helper's) has its answer edited.
  const auto second_edited = [](Edit edit) -> page_split::HelperJob {
    return [edit](std::string_view payload) -> std::optional<std::string> {
      auto job = erase::decode_read_job(payload);
      if (!job) return std::nullopt;
      auto chars = erase::read_page_characters(job->pdf, {job->pages.begin(), job->pages.end()}, Checks::Elsewhere);
      if (!chars) return std::nullopt;
      std::string answer = '\0' + erase::encode_characters(*chars);
      if (job->pages.front() == 8) edit(answer);
      return answer;
    };
  };
  const auto count_plus = [](std::uint64_t more) {
    return [more](std::string& answer) {
      std::uint64_t n = 0;
      std::memcpy(&n, answer.data() + 1, sizeof n);
      n += more;
      std::memcpy(answer.data() + 1, &n, sizeof n);
    };
  };
  struct Case {
    const char* what;
    Edit edit;
    std::size_t taken;
  };
  const Case cases[] = {
      {"none", [](std::string&) {}, 12},
      {"declined", [](std::string& a) { a = std::string(1, '\1'); }, 8},
      {"one character more than it holds", count_plus(1), 8},
      {"one character fewer than it holds", count_plus(std::uint64_t(0) - 1), 8},
      {"a character's page changed", [](std::string& a) { a[1 + 8] = 9; }, 8},
      {"cut short", [](std::string& a) { a.resize(a.size() - 1); }, 8},
  };
  for (const Case& c : cases) {
    page_split::PageHelpers three = helpers(3, second_edited(c.edit));
    HelperCharacterReaders readers(three);
    const auto shared = readers.read(pdf, all_pages(), wanted, Checks::Here);
    ASSERT_TRUE(shared) << c.what;
    EXPECT_EQ(shared->joined(), *alone) << c.what;
    EXPECT_EQ(readers.pages_taken(), c.taken) << c.what;
  }
}

// The checks of the bytes come with this process's part of a reading, and
// helpers only read: a page with a form field among a helper's pages
// refuses the reading as open_document does, and the eraser's. A reading
// whose checks another one has made reads such bytes all the same, and the
// eraser's reading after erasure, which always checks, still refuses them.
TEST_F(CharJobs, TheChecksAreMadeByThisProcessAlone) {
  const std::string clean = document();
  const std::vector<EraseChar> wanted = wanted_of(clean);
  page_split::PageHelpers three = helpers(3, erase::read_characters_job());
  HelperCharacterReaders readers(three);
  const auto checked = readers.read(clean, all_pages(), wanted, Checks::Here);
  const auto unchecked = readers.read(clean, all_pages(), wanted, Checks::Elsewhere);
  ASSERT_TRUE(checked && unchecked);
  EXPECT_EQ(unchecked->joined(), checked->joined());
  EXPECT_EQ(readers.pages_taken(), 2 * (kPages - kPages / 4));
  const auto one = erase_with(clean, wanted, &readers, Checks::Here);
  const auto passed = erase_with(clean, wanted, &readers, Checks::Elsewhere);
  ASSERT_TRUE(one && passed);
  EXPECT_EQ(passed->pdf, one->pdf);
  EXPECT_EQ(passed->erased_units, one->erased_units);

  const std::string form = document(kPages - 2);
  const auto refused = readers.read(form, all_pages(), wanted, Checks::Here);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), files::PdfError::Interactive);
  const auto alone = erase::read_page_characters(form, all_pages(), Checks::Elsewhere);
  const auto read = readers.read(form, all_pages(), wanted, Checks::Elsewhere);
  ASSERT_TRUE(alone && read);
  EXPECT_EQ(read->joined(), *alone);
  for (const Checks checks : {Checks::Here, Checks::Elsewhere}) {
    const auto erased = erase_with(form, wanted, &readers, checks);
    ASSERT_FALSE(erased);
    EXPECT_EQ(erased.error().kind(), files::EraseError::Verification);
  }
}

// A helper without a sound answer has its pages read here: the reading and
// the eraser's outcome stay those of one process, and none of its pages is taken.
TEST_F(CharJobs, PagesOfAHelperWithoutASoundAnswerAreReadHere) {
  const std::string pdf = document();
  const auto alone = erase::read_page_characters(pdf, all_pages());
  ASSERT_TRUE(alone);
  const std::vector<EraseChar> wanted = wanted_of(pdf);
  const auto one = erase_with(pdf, wanted, nullptr);
  ASSERT_TRUE(one);
  using Edit = std::function<void(std::vector<PageChar>&)>;
  // A helper reading its pages for real, its answer forged.
  const auto forged = [](Edit edit) -> page_split::HelperJob {
    return [edit](std::string_view payload) -> std::optional<std::string> {
      auto job = erase::decode_read_job(payload);
      if (!job) return std::nullopt;
      auto chars = erase::read_page_characters(job->pdf, {job->pages.begin(), job->pages.end()});
      if (!chars) return std::nullopt;
      edit(*chars);
      return '\0' + erase::encode_characters(*chars);
    };
  };
  // The first character of a unit's line on the helper's first page.
  const auto gone = [](std::vector<PageChar>& chars) -> PageChar& {
    for (std::size_t i = 0; i + 1 < chars.size(); ++i)
      if (chars[i].code_point == 'G' && chars[i + 1].code_point == 'o') return chars[i];
    return chars.front();
  };
  struct Case {
    const char* what;
    page_split::HelperJob job;
  };
  const Case cases[] = {
      {"no answer", [](std::string_view) { return std::optional<std::string>(); }},
      {"could not read", [](std::string_view) { return std::optional<std::string>(std::string(1, '\1')); }},
      {"garbage", [](std::string_view) { return std::optional<std::string>(std::string("\0garbage", 8)); }},
      {"a helper's death", [](std::string_view) -> std::optional<std::string> { ::_exit(9); }},
      {"a character to erase left out", forged([&](auto& chars) { std::erase(chars, gone(chars)); })},
      {"a character to erase moved", forged([&](auto& chars) { gone(chars).x += 0.5; })},
      {"a character to erase of another value", forged([&](auto& chars) { gone(chars).code_point = 'X'; })},
      {"a character of a page not asked for", forged([](auto& chars) { chars.back().page += 1; })},
      {"characters out of order", forged([](auto& chars) { std::swap(chars[0], chars[1]); })},
      {"a character twice", forged([](auto& chars) { chars.push_back(chars.back()); })},
      {"an origin that is no number",
       forged([](auto& chars) { chars.back().y = std::numeric_limits<double>::quiet_NaN(); })},
      {"a box at infinity", forged([](auto& chars) { chars.back().right = std::numeric_limits<double>::infinity(); })},
      {"a box turned inside out", forged([](auto& chars) { std::swap(chars.back().top, chars.back().bottom); })},
  };
  for (const Case& c : cases) {
    page_split::PageHelpers three = helpers(3, c.job);
    HelperCharacterReaders readers(three);
    const auto shared = readers.read(pdf, all_pages(), wanted, Checks::Here);
    ASSERT_TRUE(shared) << c.what;
    EXPECT_EQ(shared->joined(), *alone) << c.what;
    EXPECT_EQ(readers.pages_taken(), 0u) << c.what;
    const auto split = erase_with(pdf, wanted, &readers);
    ASSERT_TRUE(split) << c.what;
    EXPECT_EQ(split->pdf, one->pdf) << c.what;
    EXPECT_EQ(split->erased_units, one->erased_units) << c.what;
    EXPECT_EQ(readers.pages_taken(), 0u) << c.what;
  }
}

}  // namespace
