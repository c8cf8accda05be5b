// Prints the units of a PDF as the worker's opening reads them, one line per
// unit ("page<TAB>text"), for looking at a document's reading by hand.

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "files/pdf/document/text_document.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pdf_dump_units FILE.pdf\n", stderr);
    return 2;
  }
  if (std::getenv("TOLVANE_PDFIUM_LIBRARY") == nullptr) ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto doc = files::pdf::open_for_translation(argv[1]);
  if (!doc) {
    fmt::print(stderr, "{}\n", doc.error().message());
    return 1;
  }
  for (const auto& u : doc->units) fmt::print("{}\t{}\n", u.page, u.text);
  return 0;
}
