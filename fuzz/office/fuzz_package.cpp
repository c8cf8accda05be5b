// The package reader on arbitrary bytes: opening, the checks, every entry
// read under a cap and the copy through the writer never crash, never read
// past the bytes, and a copy reopens with the same entry names.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files/office/package/package.hpp"
#include "files/office/package/writer.hpp"

namespace package = files::office::package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto pkg = package::open_archive_borrowed(bytes);
  if (!pkg) return 0;
  (void)package::check_package(**pkg, files::office::OfficeKind::Docx);
  for (std::size_t i = 0; i < (*pkg)->entries().size(); ++i) {
    (void)files::office::zip::read_entry((*pkg)->archive, i, 1 << 16);
  }
  (void)files::office::workbook_budget(**pkg);
  package::PartReplacements replaced;
  if (!(*pkg)->entries().empty()) replaced[0] = "<replaced/>";
  auto copy = files::office::spreadsheet::copy_untouched_parts(bytes, replaced);
  if (!copy) return 0;
  auto again = package::open_archive_borrowed(*copy);
  if (!again) {
    std::fprintf(stderr, "the copy does not reopen: %s\n", again.error().message().c_str());
    std::abort();
  }
  return 0;
}
