/*
 * Answers questions about a document's source text with one visitor per question, each having an
 * overload for every format. A format whose data is absent counts as having no text. The views
 * handed out point into the document's own strings, so they hold only while the document lives and
 * is unchanged.
 */
#include "files/adapters/document_texts.hpp"

#include <variant>

#include "appdata/utf8.hpp"
#include "files/joining.hpp"
#include "files/markdown/markdown.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/text.hpp"

namespace files::adapters {

namespace {

// Whether a text document's text (valid UTF-8, as loading leaves it) holds a character that
// is not white space.
bool has_visible_character(std::string_view s) {
  // Steps by whole characters, not bytes: for an ideographic space (3 bytes) followed by "a", i
  // goes from 0 to 3 and the "a" ends the search. An empty text gives false.
  std::size_t i = 0;
  while (i < s.size()) {
    const appdata::utf8::Decoded d = appdata::utf8::decode(s, i);
    if (!is_white_space(d.value)) return true;
    i += d.length;
  }
  return false;
}

struct HasText {
  bool operator()(const SourceDocument::Text& t) const { return t && has_visible_character(t->text); }
  bool operator()(const SourceDocument::Markdown& m) const { return m && !m->segments.empty(); }
  bool operator()(const SourceDocument::Pdf& p) const { return p && !p->units.empty(); }
  bool operator()(const SourceDocument::Office& o) const { return o.unit_count > 0; }
};

struct Texts {
  std::vector<std::string_view> operator()(const SourceDocument::Text& t) const {
    // Absent data gives an empty list, whereas an empty text gives a list of one empty view.
    if (!t) return {};
    return {t->text};
  }
  std::vector<std::string_view> operator()(const SourceDocument::Markdown& m) const {
    std::vector<std::string_view> out;
    if (m)
      for (const auto& seg : m->segments) out.push_back(seg.text);
    return out;
  }
  std::vector<std::string_view> operator()(const SourceDocument::Pdf& p) const {
    std::vector<std::string_view> out;
    if (p)
      for (const auto& u : p->units) out.push_back(u.text);
    return out;
  }
  // The empty list does not mean an empty package: HasText goes by unit_count instead.
  std::vector<std::string_view> operator()(const SourceDocument::Office&) const { return {}; }
};

}  // namespace

bool has_translatable_text(const SourceDocument& document) { return std::visit(HasText{}, document.value); }

std::vector<std::string_view> source_texts(const SourceDocument& document) {
  return std::visit(Texts{}, document.value);
}

}  // namespace files::adapters
