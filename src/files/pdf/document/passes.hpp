#pragma once

// Passes of the object library over a whole PDF, each on the parser thread:
// moving web links along with their text in a translated file, checking that
// a file's trailer Size lies above every object number, and finding what
// stays untranslated (document properties, bookmarks, attachments,
// annotations). And the save step of a translated file for the file panel.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/retained_parts.hpp"
#include "folivar/document.hpp"
#include "folivar/error.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf {

// One link to move: where its rectangle lies in the produced file and where
// its text lies now (x_min, y_min, x_max, y_max in PDF user space), on a
// zero-based page.
struct LinkMove {
  std::array<double, 4> from_rect{};
  std::array<double, 4> to_rect{};
  std::uint64_t page = 0;
  friend bool operator==(const LinkMove&, const LinkMove&) = default;
};

struct CarriedLinks {
  std::string bytes;
  std::vector<std::uint64_t> moved;  // page of each moved link, in input order
};

std::expected<CarriedLinks, EraseError> carry_link_annotations(const folivar::StreamBudget& budget,
                                                               std::string_view pdf,
                                                               const std::vector<LinkMove>& moves);

// IncompleteObjects "trailer Size is below maximum object number + 1" when the Size is too small.
std::expected<void, EraseError> validate_object_numbers(const folivar::StreamBudget& budget,
                                                        std::string_view pdf);

std::expected<RetainedParts, folivar::Error> retained_parts(const folivar::StreamBudget& budget,
                                                            std::string_view pdf);

// The ids of the indirect references in a page's Annots; empty on any failure.
std::vector<folivar::ObjectId> annotation_refs(const folivar::Document& doc, folivar::ObjectId page);
// The numbers of an array (Integers through 32-bit floats), none when any element is not a number.
std::optional<std::vector<double>> number_array(const folivar::Document& doc, const folivar::Object& object);

namespace parser {

enum class OutputKind : std::uint8_t { TranslatedPdf, PdfText, Other };

struct TranslationOutput {
  OutputKind kind = OutputKind::Other;
  std::string bytes;
};

// An explicit path, or the source's folder with a default name.
struct Destination {
  std::optional<std::filesystem::path> path;
  std::string language;
  bool layout = false;
};

struct SavedFile {
  std::filesystem::path path;
  RetainedParts retained;
};

// Saves a translated file. `retained` is what the source's reader found: an
// Office package's own record, or for a translated PDF what its worker found
// (worker::retained_parts_of); the bytes of a PDF are never parsed in this
// process. Other outputs retain nothing.
// Only tests call this: they save a translated file without the panel that saves it.
std::expected<SavedFile, FileError> export_text_on_parser_thread(const std::filesystem::path& source,
                                                                 const TranslationOutput& output,
                                                                 const Destination& destination,
                                                                 std::optional<RetainedParts> retained);

}  // namespace parser

}  // namespace files::pdf
