#pragma once

// One erase run over a PDF: page by page it decides which translation units
// can be removed safely, rewrites the text-showing operations that draw them
// so that their glyphs vanish while the pen moves exactly as before, and
// stores the new content streams in an incremental update. It then saves the
// update, reads the new file back with the object library and with PDFium,
// and undoes every page whose remaining text is not exactly what should stay.
// Per page a unit is erased whole or not at all.

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/erase/blank_probe.hpp"
#include "files/pdf/erase/page_chars.hpp"
#include "files/pdf_error.hpp"
#include "folivar/document.hpp"
#include "folivar/incremental.hpp"
#include "folivar/reader.hpp"

namespace files::pdf::erase {

// Reasons of a refused unit, beside the content messages of the tokenizer.
inline constexpr std::string_view kUnmatched = "unmatched-or-ambiguous-character";
inline constexpr std::string_view kCrossesBoundary = "string-crosses-content-stream-boundary";
inline constexpr std::string_view kCharacterMismatch = "post-erasure-character-or-origin-mismatch";
inline constexpr std::string_view kStructureMismatch = "post-erasure-structure-mismatch";

struct EraseOutcome {
  // The saved update appended to the original bytes, or a copy of them.
  std::string pdf;
  std::vector<std::string> erased_units;  // each once, in the order first accepted
  std::vector<std::string> notes;
  std::map<std::string, std::string> refusals;  // unit text → reason
  std::size_t requested = 0;                    // characters in the request
  // Characters that matched exactly one glyph and had a PDFium twin, less
  // those of pages restored after verification.
  std::size_t matched_count = 0;
  // Whether `pdf` is the very bytes that the reading after erasure opened with
  // open_document's checks, so that another opening of them in the same job need not make them again.
  bool checked = false;
  // When checked: each page's box (inplace::page_box) as that reading loaded
  // it, every page of `pdf` in page order, so that the same job need not load
  // the pages again for their geometry.
  std::vector<inplace::PageBox> page_boxes{};
};

// One rewritten page: the ids it wrote into the update (the page object's
// first, then each new content stream) and what it added to matched_count.
struct PageChange {
  std::vector<folivar::ObjectId> changed_ids;
  std::size_t matched_count = 0;
};

// One rewritten operation: its byte range in the joined content and the bytes
// that take its place.
struct Replacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// Work that may start on a run's saved output while the run still checks it:
// told of the bytes once, as soon as they are saved. They are the run's output
// only when the outcome's `pdf` is these very bytes; else the work is left.
class SavedOutputListener {
 public:
  virtual ~SavedOutputListener() = default;
  virtual void saved(std::string_view pdf) = 0;
};

struct EraseRunInput {
  std::string_view original;
  const folivar::Document& document;      // the original, read only
  const PageCharacters& page_chars;       // PDFium's reading of the original
  std::span<const EraseChar> erase_chars;
  folivar::IncrementalDocument& update;   // receives the new objects
  const FontIds& font_ids;
  ProbeCache& cache;
  SavedOutputListener* on_saved = nullptr;
};

// Threads that read the pages of a run, and then compress its new content
// streams, the run's own among them: one a processor it may run on, from the
// four a run has always had up to sixteen. The page helpers wait for the run
// meanwhile, so the processors they leave idle take pages too.
std::size_t run_threads();

std::expected<EraseOutcome, EraseError> apply_erase_plan(const EraseRunInput& input);

// The closing step for an output that failed the structure re-check: nothing
// erased, every unit without a reason refused, the original bytes.
EraseOutcome restore_original(std::string_view original, std::span<const EraseChar> erase_chars,
                              EraseOutcome outcome, const EraseError& error);

// The eraser's errors for the object library's load and save failures.
EraseError erase_error(const folivar::writer::IncrementalSaveError& error);

}  // namespace files::pdf::erase
