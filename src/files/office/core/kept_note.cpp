/*
 * Builds the note in three steps: gather the text below the node, collapse its white space, and
 * cut it to a short preview. The reason passed in is overridden when the node or anything below it
 * holds a table of contents field.
 */
#include "files/office/core/kept_note.hpp"

#include <string>

#include "files/joining.hpp"
#include "files/office/core/inline.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"

namespace files::office {

namespace {

using K = ElementKind;

void collect_preview(const ElementNode& node, const ElementNode& root, std::string& out) {
  // A nested node with its own paragraph number is skipped with its whole subtree; the root is
  // exempt.
  if (&node != &root && node.word_paragraph != 0) return;
  if (node.kind == K::Text || node.kind == K::DeletedText) out += node.text;
  for (const auto& c : node.children) collect_preview(c, root, out);
}

bool holds_toc(std::string_view part, const ElementNode& node) {
  if (node.kind == K::Field) {
    const auto instr = tree::element_attribute(part, node.outer.first, node.outer.second, "instr");
    if (instr && first_word_lower(*instr) == "toc") return true;
  }
  if (node.kind == K::InstructionText && first_word_lower(node.text) == "toc") return true;
  for (const auto& c : node.children) {
    if (holds_toc(part, c)) return true;
  }
  return false;
}

}  // namespace

KeptParagraph kept_note(std::string_view part, const ElementNode& node, KeptReason reason) {
  std::string raw;
  collect_preview(node, node, raw);
  std::string collapsed;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < raw.size()) {
    const std::size_t at = pos;
    const auto c = xml::next_char(raw, pos);
    if (c && is_white_space(*c)) {
      // Leading space is dropped because nothing precedes it, and trailing space is never written:
      // " a \n b " becomes "a b".
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed.append(raw, at, pos - at);
  }
  // Cut after 72 characters.
  std::size_t chars = 0, cut = 0;
  for (pos = 0; pos < collapsed.size();) {
    xml::next_char(collapsed, pos);
    // Counts characters, not bytes, so the cut never splits one. Text of exactly 72 stays whole;
    // 73 or more gets the ellipsis.
    if (++chars == 72) cut = pos;
  }
  if (chars > 72) {
    collapsed.resize(cut);
    collapsed += "\xE2\x80\xA6";
  }
  KeptParagraph note;
  note.preview = std::move(collapsed);
  note.in_table = node.in_table;
  note.reason = holds_toc(part, node) ? KeptReason::TableOfContents : reason;
  return note;
}

}  // namespace files::office
