#pragma once

// Whether a font draws nothing for given codes. The eraser removes a space
// glyph beside erased glyphs only when it puts no ink on the page; some fonts
// map the space code to a dot or a box, which their tables alone do not tell.
// The probe copies the font into a one-page PDF built in memory, shows the
// codes with it, has PDFium render the page and checks that it stayed white.
// Each answer is cached for the whole run of the eraser.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "files/pdf_error.hpp"
#include "folivar/document.hpp"
#include "folivar/page_tree.hpp"

namespace files::pdf::erase {

// A font by its object id, or, for a font written directly in a resources
// dictionary, by its resource name on one page.
using ProbeFontKey = std::variant<folivar::ObjectId, std::pair<std::string, folivar::ObjectId>>;

struct ProbeKey {
  ProbeFontKey font;
  std::string codes;
  friend auto operator<=>(const ProbeKey&, const ProbeKey&) = default;
  friend bool operator==(const ProbeKey&, const ProbeKey&) = default;
};

// The answers gained, kept by the eraser's caller across runs; it only grows.
using ProbeCache = std::map<ProbeKey, bool>;

// Font dictionaries of the loaded document, by identity, to their object ids.
using FontIds = std::map<const folivar::Dictionary*, folivar::ObjectId>;

// What the test needs of the page being erased. Everything is borrowed.
struct BlankGlyphProbe {
  const folivar::document::FontMap& fonts;  // resource name to font dictionary
  const FontIds& font_ids;
  ProbeCache& cache;
  folivar::ObjectId page_id;
  const folivar::Document& document;
};

// True when the codes, shown with the page's font of that resource name, put
// no ink on the page. Every problem on the way answers false.
bool is_blank_glyph(BlankGlyphProbe& probe, std::string_view font_name, std::string_view codes);

// Source object id to target object id, for one copy.
using CopiedIds = std::map<folivar::ObjectId, folivar::ObjectId>;

// Copies the object into `target` with every object it references, each
// indirect object at most once; `budget` counts the indirect objects still
// allowed. None when a referenced object is missing or the budget runs out.
std::optional<folivar::Object> copy_object(const folivar::Document& source, const folivar::Object& object,
                                           folivar::Document& target, CopiedIds& ids, std::size_t& budget);

// True when the first page holds exactly one text object, drawn with an
// embedded font, and renders all white.
std::expected<bool, PdfError> render_is_blank(std::string_view pdf);

bool has_font_file(const folivar::Document& document, const folivar::Dictionary& font);
folivar::Document new_probe_document();
// Two upper-case hexadecimal digits per byte.
std::string hex_codes(std::string_view bytes);
void set_reference(folivar::Dictionary& dictionary, std::string_view key, folivar::ObjectId id);

}  // namespace files::pdf::erase
