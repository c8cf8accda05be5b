/*
 * Flattens the nested structures among a paragraph's children into one list: stretches of markup
 * kept as fixed ranges with linked runs between them, or a single node spanning the whole
 * structure. The entry point asks is_structure whether there is any work, then resolve_into walks
 * the siblings, and split recurses into the content of a structure it opens. Results gather in a
 * separate list that replaces the children only after the whole walk succeeds. All ranges are byte
 * offsets into the same part text.
 */
#include "files/office/core/inline.hpp"

#include <algorithm>

#include "files/office/core/lookups.hpp"
#include "files/office/core/tree.hpp"

namespace files::office {

namespace {

using K = ElementKind;
using Nodes = std::vector<ElementNode>;

std::optional<std::string_view> attribute(std::string_view part, const ElementNode& node,
                                          std::string_view local) {
  return tree::element_attribute(part, node.outer.first, node.outer.second, local);
}

// The "fldCharType" of the node's first FieldChar child.
std::optional<std::string_view> field_char_type(std::string_view part, const ElementNode& run) {
  for (const auto& c : run.children) {
    if (c.kind == K::FieldChar) return attribute(part, c, "fldCharType");
  }
  return std::nullopt;
}

// Copies everything but the children, which the caller adds if the new node needs them. The inner
// range stays that of the source node, so when several siblings are merged it does not describe
// the wider outer range.
ElementNode new_node(const ElementNode& from, K kind, ByteRange outer) {
  ElementNode n;
  n.kind = kind;
  n.outer = outer;
  n.inner = from.inner;
  n.in_table = from.in_table;
  n.word_paragraph = from.word_paragraph;
  n.text = from.text;
  return n;
}

// Inner equals outer because the slice need not be a balanced element: it is often just a start
// tag or just an end tag.
ElementNode fixed_markup(const ElementNode& from, std::uint64_t start, std::uint64_t end) {
  ElementNode n;
  n.kind = K::FixedMarkup;
  n.outer = {start, end};
  n.inner = {start, end};
  n.in_table = from.in_table;
  n.word_paragraph = from.word_paragraph;
  return n;
}

// Declared ahead because split and resolve_into call each other, which is how a link inside a
// content control gets opened too.
bool resolve_into(std::string_view part, const Nodes& children, Nodes& out);

// Fixed markup before the content, the content's runs as linked runs, fixed markup after.
bool split(std::string_view part, const ElementNode& container, std::uint64_t outer_start,
           std::uint64_t outer_end, std::uint64_t cs, std::uint64_t ce, const Nodes& content, Nodes& out) {
  // With an outer range of 100 to 200 and content from 123 to 185, this yields fixed markup
  // 100-123, the resolved content, then fixed markup 185-200. If the content is refused, the first
  // piece is already in the output, so every caller must pass the failure on until the list is
  // dropped.
  out.push_back(fixed_markup(container, outer_start, cs));
  Nodes resolved;
  if (!resolve_into(part, content, resolved)) return false;
  for (auto& n : resolved) {
    // Plain runs alone change kind; marked runs, fields and markup from deeper structures pass
    // through as they are.
    if (n.kind == K::Run) n.kind = K::LinkedRun;
    out.push_back(std::move(n));
  }
  out.push_back(fixed_markup(container, ce, outer_end));
  return true;
}

// Guards the runs that split turns into fixed markup: text sharing a run with a field character
// would be hidden there. A run without children passes.
bool only_field_chars(const ElementNode& run) {
  for (const auto& c : run.children) {
    if (c.kind != K::FieldChar && c.kind != K::RunProperties) return false;
  }
  return true;
}

// Whether resolve_into writes the node as anything but itself (or refuses it).
bool is_structure(std::string_view part, const ElementNode& node) {
  // Has to agree with resolve_into: a kind that is rewritten there but reported false here would
  // stay untouched whenever no other child is a structure.
  switch (node.kind) {
    case K::Field: {
      const auto instr = attribute(part, node, "instr");
      return instr && first_word_lower(*instr) == "hyperlink";
    }
    case K::Hyperlink: return node.children.size() != 1 || node.children[0].kind != K::Run;
    case K::RangeStart:
    case K::StructuredTag: return true;
    case K::Run:
    case K::LinkedRun: return field_char_type(part, node) == "begin";
    default: return false;
  }
}

bool resolve_into(std::string_view part, const Nodes& children, Nodes& out) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    const ElementNode& node = children[i];
    switch (node.kind) {
      case K::Field: {
        const auto instr = attribute(part, node, "instr");
        if (instr && first_word_lower(*instr) == "hyperlink") {
          if (!split(part, node, node.outer.first, node.outer.second, node.inner.first, node.inner.second,
                     node.children, out))
            return false;
        } else {
          out.push_back(node);
        }
        break;
      }
      case K::Hyperlink: {
        // A link around exactly one plain run is kept as one item. An empty link, or one with
        // other or more children, is opened.
        if (node.children.size() == 1 && node.children[0].kind == K::Run) {
          out.push_back(node);
        } else if (!split(part, node, node.outer.first, node.outer.second, node.inner.first,
                          node.inner.second, node.children, out)) {
          return false;
        }
        break;
      }
      case K::RangeStart: {
        // Empty runs in the range (LibreOffice writes one after the text of every comment range)
        // are no runs: they stay in the markup around the run.
        const ElementNode* run = nullptr;
        // For start, run "Hi", empty run, end at indexes 0 to 3, partner stops at 1, takes the
        // run, skips 2 and finds the end at 3. A second non-empty run, or any other node before
        // the end, makes the range unrepresentable.
        std::size_t partner = i + 1;
        auto skip_empty_runs = [&] {
          while (partner < children.size() && children[partner].kind == K::Run && is_empty_run(children[partner]))
            ++partner;
        };
        skip_empty_runs();
        if (partner < children.size() && children[partner].kind == K::Run) {
          run = &children[partner];
          ++partner;
          skip_empty_runs();
        }
        if (partner >= children.size() || children[partner].kind != K::RangeEnd) return false;
        const ElementNode& end = children[partner];
        const bool start_bookmark = element_name_at(part, node.outer.first).ends_with("bookmarkStart");
        const bool end_bookmark = element_name_at(part, end.outer.first).ends_with("bookmarkEnd");
        // Bookmarks and comments number their ids separately, so equal ids alone do not prove a
        // pair. Testing the name's suffix works with any namespace prefix.
        if (start_bookmark != end_bookmark) return false;
        const auto a = attribute(part, node, "id");
        const auto b = attribute(part, end, "id");
        if (!a || !b || *a != *b) return false;
        if (run == nullptr) {
          // With no run inside, both tags become one childless item covering the pair.
          out.push_back(new_node(node, K::Field, {node.outer.first, end.outer.second}));
        } else {
          ElementNode marked = new_node(node, K::MarkedRun, {node.outer.first, end.outer.second});
          marked.children = node.children;
          marked.children.push_back(*run);
          out.push_back(std::move(marked));
        }
        // Leaves the index on the range's end; the loop's increment then moves past it, so the end
        // is not written a second time.
        i = partner;
        break;
      }
      case K::StructuredTag: {
        if (is_plain_content_control(part.substr(node.outer.first))) {
          const ElementNode* content = nullptr;
          for (const auto& c : node.children) {
            if (c.kind != K::StructuredTagContent) continue;
            // Only one content range can be opened between the fixed markup, so a second content
            // element is refused, as is a control with none.
            if (content != nullptr) return false;
            content = &c;
          }
          if (content == nullptr) return false;
          if (!split(part, node, node.outer.first, node.outer.second, content->inner.first,
                     content->inner.second, content->children, out))
            return false;
        } else {
          // Kept whole, with its children copied unresolved.
          ElementNode revision = new_node(node, K::Revision, node.outer);
          revision.children = node.children;
          out.push_back(std::move(revision));
        }
        break;
      }
      case K::Run:
      case K::LinkedRun: {
        if (field_char_type(part, node) != "begin") {
          out.push_back(node);
          break;
        }
        // Counts open fields so that an inner field's end does not close the outer one: begin,
        // begin, end, separate, end gives levels 1, 2, 1, 1, 0, and the separator is taken because
        // it sits at level 1.
        std::size_t level = 1;
        bool nested = false;
        std::optional<std::size_t> separator;
        std::optional<std::size_t> end;
        for (std::size_t j = i + 1; j < children.size() && !end; ++j) {
          const auto& sibling = children[j];
          if (sibling.kind != K::Run && sibling.kind != K::LinkedRun) continue;
          const auto type = field_char_type(part, sibling);
          if (type == "begin") {
            ++level;
            nested = true;
          } else if (type == "separate" && level == 1) {
            // A second separator at the field's own level leaves no single result range.
            if (separator) return false;
            separator = j;
          } else if (type == "end") {
            if (--level == 0) end = j;
          }
        }
        if (!end) return false;
        std::string instruction;
        // Without a separator the instruction reaches up to the end run. Its text may be spread
        // over several runs, so "HYPER" and "LINK" are put together before the first word is read.
        const std::size_t last = separator.value_or(*end);
        for (std::size_t j = i + 1; j <= last; ++j) {
          for (const auto& c : children[j].children) {
            if (c.kind == K::InstructionText) instruction += c.text;
          }
        }
        if (!nested && separator && first_word_lower(instruction) == "hyperlink" && only_field_chars(node) &&
            only_field_chars(children[*separator]) && only_field_chars(children[*end])) {
          // The result runs strictly between separator and end: with those at 2 and 5, siblings 3
          // and 4. Everything up to the end of the separator's run, and the whole end run, becomes
          // fixed markup.
          const Nodes content(children.begin() + static_cast<std::ptrdiff_t>(*separator + 1),
                              children.begin() + static_cast<std::ptrdiff_t>(*end));
          if (!split(part, node, node.outer.first, children[*end].outer.second,
                     children[*separator].outer.second, children[*end].outer.first, content, out))
            return false;
        } else {
          // Any other field stays one item that holds all siblings from begin to end.
          ElementNode field = new_node(node, K::Field, {node.outer.first, children[*end].outer.second});
          for (std::size_t j = i; j <= *end; ++j) field.children.push_back(children[j]);
          out.push_back(std::move(field));
        }
        i = *end;
        break;
      }
      default: out.push_back(node); break;
    }
  }
  return true;
}

}  // namespace

// Empty when the offset is past the text or not at "<", and also for an end tag, since "/" stops
// the scan at once. The result is a view into the part.
std::string_view element_name_at(std::string_view part, std::uint64_t offset) {
  if (offset >= part.size() || part[offset] != '<') return {};
  std::size_t end = offset + 1;
  while (end < part.size() && part[end] != ' ' && part[end] != '>' && part[end] != '/' && part[end] != '\t' &&
         part[end] != '\n' && part[end] != '\r')
    ++end;
  return part.substr(offset + 1, end - offset - 1);
}

// Blank text gives an empty word; leading space is skipped, so " HYPERLINK x" gives "hyperlink".
std::string first_word_lower(std::string_view text) {
  constexpr std::string_view kSpace = "\t\n\f\r ";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t end = text.find_first_of(kSpace, first);
  std::string word(text.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

// The early return spares copying the nodes of an ordinary paragraph.
bool resolve_inline_structures(std::string_view part, std::vector<ElementNode>& children) {
  if (std::none_of(children.begin(), children.end(),
                   [&](const ElementNode& node) { return is_structure(part, node); }))
    return true;
  Nodes out;
  if (!resolve_into(part, children, out)) return false;
  children = std::move(out);
  return true;
}

}  // namespace files::office
