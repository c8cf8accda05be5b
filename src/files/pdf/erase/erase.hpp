#pragma once

// The eraser's entry: removes the glyphs of chosen characters from a PDF's
// pages and keeps every other mark where it was. The result is an incremental
// update appended to the original bytes, with an account of the units erased
// and of those refused with their reasons.
//
// The caller runs it on a "pdf-parser" thread (parser::run_parser_thread)
// that does not hold the PDFium lock: the eraser takes that lock itself
// whenever it reads characters or probes a glyph.
//
// The characters to erase come from PDFium's reading of the same bytes, one
// EraseChar per character (see page_chars.hpp). Of a layout unit's glyph box
// the eraser needs: the unit's key as `unit_text`, its page (0-based) as
// `page`, the origin (FPDFText_GetCharOrigin) as `x` and `y`, the character
// index as `key`, the Unicode value as `code_point` and the hyphen flag; the
// box itself is not read. A unit is erased on a page with all its characters
// or not at all, and the outcome names units by that `unit_text`.

#include <expected>
#include <span>
#include <string_view>

#include "files/pdf/erase/blank_probe.hpp"
#include "files/pdf/erase/erase_run.hpp"
#include "files/pdf/erase/page_chars.hpp"
#include "files/pdf_error.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf::erase {

struct EraseRequest {
  // The job's decompression budget: every stream decoded during the call
  // counts against it.
  folivar::StreamBudget budget;
  std::string_view object_bytes;  // loaded by the object library; the update is appended to them
  std::string_view pdfium_bytes;  // read by PDFium before erasure: the same bytes
  std::span<const EraseChar> characters;
  // Blank-glyph answers, kept by the caller for its whole export.
  ProbeCache& probe_cache;
  // With readers, PDFium's reading of the pages before erasure is shared
  // with other processes; their answers are taken only when sound.
  CharacterReaders* readers = nullptr;
  // Elsewhere when pdfium_bytes have passed open_document's checks for the
  // same job already: the reading before erasure then only loads its pages.
  DocumentChecks checks = DocumentChecks::Here;
  // Told of the first run's saved output before its checks (the attempts
  // made again for refused units tell nobody).
  SavedOutputListener* on_saved = nullptr;
};

// Units whose page failed the check after erasure are tried once more, each
// alone with the units of its page already erased. Fails only when the file
// cannot be read or written (EraseError); refusals come back in the outcome.
std::expected<EraseOutcome, EraseError> erase_original_text(const EraseRequest& request);

}  // namespace files::pdf::erase
