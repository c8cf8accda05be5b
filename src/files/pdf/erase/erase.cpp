/*
 * Runs one erase request from the loaded bytes to the outcome. erase_original_text sets the stream
 * budget for the thread around erase_loaded, which checks the object numbering, reads the
 * characters of the affected pages and has apply_erase_plan write into an incremental update. If
 * units were refused, replan tries some of them again on copies of that update. The loaded
 * document stays unchanged throughout, as the font ids are keyed by addresses inside it.
 */
#include "files/pdf/erase/erase.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "folivar/incremental.hpp"
#include "folivar/reader.hpp"
#include "folivar/writer.hpp"

namespace files::pdf::erase {

namespace {

using folivar::Document;

bool holds(const std::vector<std::string>& list, const std::string& unit) {
  return std::find(list.begin(), list.end(), unit) != list.end();
}

std::expected<std::uint32_t, EraseError> checked_size(const Document& doc) {
  auto size = folivar::writer::read_trailer_size(doc);
  if (!size) return std::unexpected(erase_error(size.error()));
  return *size;
}

// The keys are addresses of dictionaries held by this document, so the map is of use only while
// the document lives, and a clone's fonts would not be found in it. A font left out here, such as
// one without a Type, is cached by page and resource name instead.
FontIds font_ids_of(const Document& doc) {
  FontIds ids;
  for (const auto& [id, object] : doc.objects) {
    const folivar::Dictionary* dict = object.if_dictionary();
    if (!dict) continue;
    const folivar::Object* type = dict->find("Type");
    if (type && type->if_name() && type->if_name()->bytes == "Font") ids.emplace(dict, id);
  }
  return ids;
}

// Tries each unit refused after verification alone with the units of its page
// already erased; an attempt that erases them all replaces the result.
std::expected<void, EraseError> replan(const EraseRequest& request, const Document& doc,
                                       const PageCharacters& page_chars, const FontIds& font_ids,
                                       folivar::IncrementalDocument& update, EraseOutcome& result) {
  // A copy, because accepted units are removed from result.refusals inside the loop.
  const std::map<std::string, std::string> refused = result.refusals;
  for (const auto& [unit, reason] : refused) {
    if (reason != kCharacterMismatch) continue;
    const auto first = std::find_if(request.characters.begin(), request.characters.end(),
                                    [&](const EraseChar& c) { return c.unit_text == unit; });
    if (first == request.characters.end()) continue;
    const std::size_t page = first->page;
    std::vector<EraseChar> subset;
    // Units accepted earlier in this loop are already in erased_units, so a later unit of the same
    // page is tried together with them.
    for (const EraseChar& c : request.characters)
      if (c.page == page && (c.unit_text == unit || holds(result.erased_units, c.unit_text))) subset.push_back(c);
    // The attempt writes into a clone, so one that is not accepted leaves the update as it was.
    folivar::IncrementalDocument copy = folivar::incremental::clone_incremental_document(update);
    auto attempt = apply_erase_plan({request.object_bytes, doc, page_chars, subset, copy, font_ids, request.probe_cache});
    // An error ends the whole run, whereas a unit that is merely refused again keeps its refusal
    // and the loop goes on.
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    bool accepted = holds(attempt->erased_units, unit);
    std::size_t kept = 0;
    // Accepting needs the new unit and also each unit erased before on this page, so no earlier
    // erasure is lost. `kept` counts the characters of those earlier units.
    for (const EraseChar& c : subset) {
      if (!holds(result.erased_units, c.unit_text)) continue;
      ++kept;
      accepted = accepted && holds(attempt->erased_units, c.unit_text);
    }
    if (!accepted) continue;
    // The attempt matched the kept characters again, so they are taken out first: with 10 matched,
    // 4 of them kept, and 6 matched by the attempt, the total is 12.
    result.matched_count = result.matched_count - kept + attempt->matched_count;
    for (const std::string& u : attempt->erased_units)
      if (!holds(result.erased_units, u)) result.erased_units.push_back(u);
    result.refusals.erase(unit);
    result.notes.push_back(fmt::format("page {}: replanned isolated erasure", page + 1));
    // The update and the PDF made from it are replaced together, so the next attempt clones the
    // state that the result describes.
    update = std::move(copy);
    result.pdf = std::move(attempt->pdf);
    result.checked = attempt->checked;
    result.page_boxes = std::move(attempt->page_boxes);
  }
  return {};
}

// PDFium's reading of the pages before erasure, shared with the readers when there are any.
std::expected<PageCharacters, PdfError> read_before(const EraseRequest& request, const std::set<std::size_t>& pages) {
  return read_pages_with(request.readers, request.pdfium_bytes, pages, request.characters, request.checks);
}

std::expected<EraseOutcome, EraseError> erase_loaded(const EraseRequest& request) {
  auto loaded = folivar::reader::load_mem(request.object_bytes);
  if (!loaded) return std::unexpected(EraseError::load(loaded.error()));
  if (auto ok = folivar::stream_budget::check(request.budget); !ok) return std::unexpected(EraseError::pdf(ok.error()));
  const Document& doc = *loaded;
  auto size = checked_size(doc);
  if (!size) return std::unexpected(std::move(size.error()));
  const std::uint32_t highest = doc.objects.empty() ? 0 : doc.objects.rbegin()->first.number;
  // Objects are ordered by number, so the last one is the highest: if it is 12, Size must be at
  // least 13. Passing also means that Size is at least 1, so taking 1 from it further down cannot
  // wrap.
  if (*size <= highest)
    return std::unexpected(EraseError::incomplete_objects("trailer Size is below maximum object number + 1"));
  const FontIds font_ids = font_ids_of(doc);

  std::set<std::size_t> pages;
  for (const EraseChar& c : request.characters) pages.insert(c.page);
  auto page_chars = read_before(request, pages);
  if (!page_chars) return std::unexpected(EraseError::verification(std::move(page_chars.error())));

  // The update gets its own copy of the bytes and a clone of the document, which keeps `doc` as
  // the state before erasure.
  folivar::IncrementalDocument update =
      folivar::incremental::create_from(std::string(request.object_bytes), folivar::document::clone_document(doc));
  update.update.version = doc.version;
  auto size_again = checked_size(doc);
  if (!size_again) return std::unexpected(std::move(size_again.error()));
  // Every object the eraser adds is numbered above both the Size and the
  // largest number in use, even when the two disagree.
  update.update.max_id = std::max(*size_again - 1, doc.max_id);

  auto result =
      apply_erase_plan({request.object_bytes, doc, *page_chars, request.characters, update, font_ids, request.probe_cache,
                        request.on_saved});
  if (!result) return std::unexpected(std::move(result.error()));
  if (!result->refusals.empty()) {
    if (auto ok = replan(request, doc, *page_chars, font_ids, update, *result); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  return result;
}

}  // namespace

std::expected<EraseOutcome, EraseError> erase_original_text(const EraseRequest& request) {
  if (auto ok = folivar::stream_budget::check(request.budget); !ok) return std::unexpected(EraseError::pdf(ok.error()));
  folivar::stream_budget::ScopedThreadBudget slot(request.budget);
  auto result = erase_loaded(request);
  // Checked again after the work and before the result is looked at: a failed budget check
  // replaces a finished outcome as well as any other error.
  if (auto ok = folivar::stream_budget::check(request.budget); !ok) return std::unexpected(EraseError::pdf(ok.error()));
  return result;
}

}  // namespace files::pdf::erase
