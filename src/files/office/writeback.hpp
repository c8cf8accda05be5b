#pragma once

// Writing the translations of a loaded Word or PowerPoint document back into
// its package: every translated paragraph rendered and put in place of its
// byte range, mirror copies and diagram drawings rewritten from the same
// translation, table direction set for the target language, every rewritten
// part read again as a check, and the package written with all untouched
// entries copied raw.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/fit_apply.hpp"
#include "files/office/loader.hpp"
#include "files/office/render/render.hpp"
#include "files/office_error.hpp"

namespace files::office {

// The bytes of the translated package; `translations` holds one list per
// part, one outcome per paragraph. Slide text frames and tables are fitted to
// their translations and Word text boxes made to grow; what needs the user's
// review goes to `report` when one is given. Errors: `Translation` for lists
// that do not match or a translation that cannot be written, `Xml`, and the
// package writer's. The document is not changed.
std::expected<std::string, OfficeError> write_back_part(
    const OfficeDocument& document, std::string_view target,
    const std::vector<std::vector<ResolveOutcome>>& translations, FitReport* report = nullptr);

// The check of a rewritten part: whether extract_part accepts it, with the
// error check_part gives. A Word part of at least two stretches of 1 MiB is
// read a stretch of about 256 KiB at a time on up to eight threads, cut at
// offsets of `cuts` (ascending; the paragraphs that write-back moved there
// from outside tables and text boxes), each stretch within copies of the
// document's and the body's start tags and their end tags. A stretch that
// reads so is content between those tags wherever it was cut, so stretches
// that all read make a part that reads; where one does not, the whole part is
// read for the error.
std::expected<void, OfficeError> check_rewritten_part(std::string_view part, OfficeKind kind,
                                                      const std::vector<std::size_t>& cuts);

// What the fitting of the written-back document leaves for the user's review,
// without writing it: the slide frames shrunk or still overflowing and the
// Word boxes that may overflow. Parts whose lists do not match are passed over.
FitReport fitting_report(const OfficeDocument& document, std::string_view target,
                         const std::vector<std::vector<ResolveOutcome>>& translations);

// The translated parts of a written package that loading would refuse to read
// again: their text is past the loader's limit for a part (8 MiB; 32 MiB for
// worksheets and shared strings). Names in load order; none when the package
// cannot be opened.
std::vector<std::string> parts_past_read_limit(const OfficeDocument& document, std::string_view written);

}  // namespace files::office
