#pragma once

// Writing translated text into a run of a paragraph in the target language:
// the run's properties declare the language, East Asian targets get an East
// Asian typeface, right-to-left targets the right-to-left and complex-script
// properties, and mixed-direction text in a Word run becomes one run per
// direction. Symbol-font text keeps its run as it is.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// The locale written into a document for a target code ("ja" "ja-JP", "zh-hans" "zh-CN", ...);
// a code outside the table is written as it is.
std::string_view office_locale(std::string_view target);

// Appends the run with `text` (unescaped) in it. `allowed` false refuses any
// text (a link run takes no plain text). Empty text writes nothing. Errors:
// `Translation` for a refused text or a control character, `Xml`.
std::expected<void, OfficeError> apply_run_language(const OfficeRun& run, std::string& out,
                                                    std::string_view text, bool allowed,
                                                    std::string_view target);

// The first tag of a DrawingML run-properties fragment rewritten: with a
// target, "err" dropped and "lang" set (appended when `add`); with an empty
// target only "err" dropped; without one, the proofing attributes dropped.
std::expected<std::string, OfficeError> set_drawingml_lang(std::string_view fragment,
                                                           std::optional<std::string_view> target, bool add);

// A Word run in the target language, split by direction. Errors: `Xml`.
std::expected<void, OfficeError> write_word_run_for_language(const OfficeRun& run, std::string& out,
                                                             std::string_view text, std::string_view target);

// The position of the last "<w:r>" or "<w:r " of a run's opening XML.
std::optional<std::size_t> find_run_start(std::string_view open);

// The inner XML of a "w:rPr" with the attribute of the child `child` set to
// `value`, or `element` inserted when there is no such child (`after_style`:
// right after "w:rStyle" or at the start; else before the trailing elements).
std::expected<std::string, OfficeError> set_run_property_attribute(
    std::string_view inner, std::string_view child, std::string_view attribute, std::string_view value,
    std::string_view element, bool after_style);

}  // namespace files::office
