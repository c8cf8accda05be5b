// Hostile archives forged by forge_zips.py: each fails with its error, in a
// child process whose address space is limited, and nothing is written.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "files/office/package/package.hpp"
#include "files/office/package/writer.hpp"
#include "office_test_support.hpp"

namespace {

using files::OfficeError;
using files::office::OfficeKind;
namespace package = files::office::package;

// The folder comes from a macro the build has to define. A file missing from it fails the exists
// check before anything is forked.
const std::filesystem::path kForged = TOLVANE_OFFICE_FORGED;

// The child's peak includes the test process it was forked from (about 130 MiB here, more
// with the sanitizer's own bookkeeping), so the cap is that and room for one file's work.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;  // the sanitizer reserves more than any limit allows
// ru_maxrss is counted in KiB on Linux, so 192 * 1024 stands for 192 MiB.
constexpr long kMaxResidentKiB = 192 * 1024;
#else
constexpr bool kLimitAddressSpace = true;
constexpr long kMaxResidentKiB = 160 * 1024;
#endif
// In bytes, as setrlimit takes it: 768 << 20 is 805306368.
constexpr rlim_t kAddressSpace = 768ull << 20;

// These values are also the child's exit status, so they must stay within 0 to 255. Errors run on
// from Zip at 10 (Io is 11, Limit 12), which keeps them apart from a plain exit status of 1.
enum Outcome : int { Saved = 0, Zip = 10, Io, Limit, SpreadsheetLimit, Package, Xml, Translation, Other };

// The switch has no default, so a kind that isn't listed reaches the last return and becomes
// Other, which no case expects.
Outcome outcome_of(const OfficeError& e) {
  switch (e.kind()) {
    case OfficeError::Zip: return Zip;
    case OfficeError::Io: return Io;
    case OfficeError::Limit: return Limit;
    case OfficeError::SpreadsheetLimit: return SpreadsheetLimit;
    case OfficeError::Package: return Package;
    case OfficeError::Xml: return Xml;
    case OfficeError::Translation: return Translation;
  }
  return Other;
}

// What loading and saving do with a package: read it whole, open it, check
// it, (workbooks) inflate it all against the budget, read the main part as
// text, then write the copy with the main part replaced, and save it.
Outcome load_and_save(const std::filesystem::path& path, OfficeKind kind, bool checks_only,
                      const std::filesystem::path& out) {
  std::ifstream in(path, std::ios::binary);
  // One byte more than the limit is asked for, so a file that is too big is noticed without
  // reading the rest of it. A shorter file ends the read early, and gcount gives the true length.
  std::string bytes(package::kMaxPackageBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > package::kMaxPackageBytes) return kind == OfficeKind::Xlsx ? SpreadsheetLimit : Limit;
  auto pkg = package::open_archive_borrowed(bytes);
  if (!pkg) return outcome_of(pkg.error());
  if (auto checked = package::check_package(**pkg, kind); !checked) return outcome_of(checked.error());
  if (checks_only) return Saved;
  if (kind == OfficeKind::Xlsx) {
    if (auto budget = files::office::workbook_budget(**pkg); !budget) return outcome_of(budget.error());
  }
  // The entry is dereferenced without a test because check_package has already refused a package
  // that lacks its required parts.
  const auto main = package::find_entry(**pkg, files::office::main_part_name(kind));
  auto text = files::office::read_entry_text(**pkg, *main);
  if (!text) return outcome_of(text.error());
  // An XML comment may follow the root element, so the main part stays well formed while its bytes
  // do change.
  auto saved = files::office::spreadsheet::copy_untouched_parts(bytes, {{*main, *text + "<!-- saved -->"}});
  if (!saved) return outcome_of(saved.error());
  // Nothing touches the disk before this line, so each error return above leaves no output file.
  office_test::write_file(out, *saved);
  return Saved;
}

struct Case {
  std::string file;
  Outcome expected;
  // Stops after check_package and reports Saved without writing a copy.
  bool checks_only = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the file name instead of the bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class HostileZips : public ::testing::TestWithParam<Case> {};

// The work runs in a forked child so that the address space limit binds only that process and
// wait4 reports its memory use separately.
TEST_P(HostileZips, FailWithTheirErrorInBoundedMemory) {
  const Case& c = GetParam();
  const auto path = kForged / c.file;
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const OfficeKind kind = path.extension() == ".xlsx" ? OfficeKind::Xlsx : OfficeKind::Docx;
  office_test::TempDir dir;
  const auto out = dir / ("saved" + path.extension().string());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs no destructors: the temporary folder stays for the
  // parent to inspect and remove.
  if (child == 0) {
    if (kLimitAddressSpace) {
      const rlimit limit{kAddressSpace, kAddressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::_exit(load_and_save(path, kind, c.checks_only, out));
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), c.expected);
  EXPECT_LT(usage.ru_maxrss, kMaxResidentKiB) << "resident KiB";
  // A copy must exist only after a full successful run: valid.docx leaves one, ratio-at.xlsx is
  // Saved but checks only, and a refused file leaves none.
  EXPECT_EQ(std::filesystem::exists(out), c.expected == Saved && !c.checks_only);
}

// The same excess is Limit for a document and SpreadsheetLimit for a workbook. The ratio cases
// show a rule for workbooks alone: ratio-over.xlsx is refused while ratio-over.docx passes its
// checks.
INSTANTIATE_TEST_SUITE_P(
    Forged, HostileZips,
    ::testing::Values(Case{"valid.docx", Saved}, Case{"bomb-declared.docx", Limit},
                      Case{"bomb-declared.xlsx", SpreadsheetLimit}, Case{"bomb-lying-main.docx", Io},
                      Case{"bomb-lying.xlsx", Io}, Case{"bomb-headers-disagree.docx", Zip},
                      Case{"overlap.docx", Zip}, Case{"overlap-same-header.docx", Zip},
                      Case{"name-dotdot.docx", Package}, Case{"name-inner-dotdot.docx", Package},
                      Case{"name-absolute.docx", Package}, Case{"name-drive.docx", Package},
                      Case{"name-backslash.docx", Package}, Case{"name-nul.docx", Package},
                      Case{"duplicate.docx", Package}, Case{"disagree-name.docx", Zip},
                      Case{"disagree-method.docx", Zip}, Case{"disagree-size.docx", Zip},
                      Case{"truncated-central.docx", Zip}, Case{"overcounted.docx", Zip},
                      Case{"truncated-file.docx", Zip}, Case{"not-a-zip.docx", Zip},
                      Case{"symlink.docx", Package}, Case{"encrypted.docx", Package},
                      Case{"bad-crc.docx", Io}, Case{"short-data.docx", Io}, Case{"bad-deflate.docx", Io},
                      Case{"ratio-under.xlsx", Saved, true}, Case{"ratio-over.xlsx", SpreadsheetLimit, true},
                      Case{"ratio-at.xlsx", Saved, true}, Case{"ratio-over.docx", Saved, true},
                      Case{"total-exact.docx", Saved, true}, Case{"total-over.docx", Limit},
                      Case{"total-overflow.docx", Limit}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so bomb-declared.docx becomes
      // bomb_declared_docx. Keeping the extension keeps it distinct from the .xlsx case.
      std::string name = info.param.file;
      for (char& ch : name) {
        if (ch == '.' || ch == '-') ch = '_';
      }
      return name;
    });

}  // namespace
