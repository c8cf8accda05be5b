/*
 * Merges paragraphs that are really wrapped lines of one sentence into the first of them.
 * join_lines takes the following paragraphs in order and stops at the first that fails a test,
 * going from the markup between them through tags and properties to the text itself. Each merge is
 * built on a copy and segmented again, and only then replaces the tree and paragraph, so a failed
 * attempt leaves the last good state. Later rounds compare against the already grown paragraph.
 */
#include "files/office/core/line_join.hpp"

#include <string>

#include "files/joining.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/core/segment.hpp"
#include "files/office/core/xml.hpp"

namespace files::office {

namespace {

using K = ElementKind;

std::string_view slice(std::string_view part, ByteRange r) {
  return part.substr(r.first, r.second - r.first);
}

std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = xml::next_char(text, pos);
    out.push_back(c.value_or(0xFFFD));
  }
  return out;
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

const ElementNode* first_properties(const ElementNode& tree) {
  for (const auto& c : tree.children) {
    if (c.kind == K::ParagraphProperties) return &c;
  }
  return nullptr;
}

// Compares source bytes, so the same attributes in another order count as different. Both lacking
// properties is a match; one lacking them is not.
bool same_properties(std::string_view part, const ElementNode& p, const ElementNode& q) {
  const ElementNode* a = first_properties(p);
  const ElementNode* b = first_properties(q);
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  auto start_tag = [&](const ElementNode& n) {
    return slice(part, {n.outer.first, n.inner.first == n.outer.second ? n.outer.second : n.inner.first});
  };
  if (start_tag(*a) != start_tag(*b)) return false;
  auto members = [&](const ElementNode& n) {
    std::vector<std::string_view> out;
    for (const auto& c : n.children) {
      // These two spacings may differ between lines, since the joined paragraph takes over the
      // later line's properties.
      if (c.kind != K::SpacingAfter && c.kind != K::LineSpacing) out.push_back(slice(part, c.outer));
    }
    return out;
  };
  return members(*a) == members(*b);
}

// Items and fields are looked for among direct children, bullets one level deeper.
bool has_blocking_child(const ElementNode& tree) {
  for (const auto& c : tree.children) {
    if (c.kind == K::InlineItem || c.kind == K::Field) return true;
    for (const auto& g : c.children) {
      if (g.kind == K::Bullet) return true;
    }
  }
  return false;
}

bool is_space(char32_t c) { return is_white_space(c); }

// The text test of two lines, and whether a space must go between them.
bool continues(std::string_view a_text, std::string_view b_text, const OfficeParagraph& p,
               const OfficeParagraph& q, bool& space) {
  auto a = chars_of(a_text);
  auto b = chars_of(b_text);
  // Closing quotes and brackets are stripped with trailing space so that the character before them
  // decides: a line ending in .” is judged by its full stop.
  const std::u32string_view closing = U"」』）】”’\"'";
  while (!a.empty() && (is_space(a.back()) || one_of(a.back(), closing))) a.pop_back();
  std::size_t lead = 0;
  while (lead < b.size() && is_space(b[lead])) ++lead;
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(lead));
  if (a.empty() || b.empty()) return false;
  const char32_t c1 = a.back();
  const char32_t c2 = b.front();
  // Sentence ends, colons and semicolons close the first line; a list mark or opening bracket
  // starts a new one.
  if (one_of(c1, U"。！？.!?：:；;")) return false;
  if (one_of(c2, U"・•●○■□◆◇※（(［[")) return false;
  // Measured in bytes of the untrimmed texts, so Japanese reaches the limit with about a third as
  // many characters as ASCII.
  if (a_text.size() + b_text.size() > 3600) return false;
  auto has_kana = [](const std::vector<char32_t>& t) {
    for (const char32_t c : t) {
      if (c >= 0x3041 && c <= 0x30FF) return true;
    }
    return false;
  };
  auto ends_with = [&](std::u32string_view s) {
    return a.size() >= s.size() && std::u32string_view(a.data() + a.size() - s.size(), s.size()) == s;
  };
  // Needs kana in the first line, kana or a leading ideograph in the second, and either an ending
  // that calls for more or a trimmed first line of at least 16 characters.
  const bool japanese = has_kana(a) && (has_kana(b) || (c2 >= 0x4E00 && c2 <= 0x9FAF)) &&
                        (one_of(c1, U"、をにでとがのはてたもへや") || ends_with(U"たり") ||
                         ends_with(U"だから") || a.size() > 15);
  const bool latin = c1 < 0x80 && c2 >= 'a' && c2 <= 'z' && p.base_run.properties == q.base_run.properties;
  if (!japanese && !latin) return false;
  // Decoded again because the trimmed copies no longer show the edges: "the quick" and "brown"
  // need a space, "the quick " and "brown" do not.
  const auto a_all = chars_of(a_text);
  const auto b_all = chars_of(b_text);
  space = c1 < 0x80 && c2 >= 'a' && c2 <= 'z' && !(a_all.empty() || is_space(a_all.back())) &&
          !(b_all.empty() || is_space(b_all.front()));
  return true;
}

// The first non-empty text of P's runs, from the last run backwards.
ElementNode* space_target(ElementNode& tree) {
  for (auto it = tree.children.rbegin(); it != tree.children.rend(); ++it) {
    if (it->kind != K::Run) continue;
    for (auto& c : it->children) {
      if (c.kind == K::Text && !c.text.empty()) return &c;
    }
  }
  return nullptr;
}

}  // namespace

// Returns how many of the following paragraphs were merged, always a leading stretch of the list.
// The marks must be at least as long as that list; a set mark ends the joining.
std::size_t join_lines(std::string_view part, ElementNode& tree, OfficeParagraph& paragraph,
                       const std::vector<ElementNode*>& following, const std::vector<bool>& marks) {
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < following.size(); ++i) {
    const ElementNode& q = *following[i];
    if (marks[i]) break;
    // Only white space may lie between the two, because the joined range will cover whatever is
    // there.
    const std::string_view between = slice(part, {tree.outer.second, q.outer.first});
    if (tree.outer.second > q.outer.first || between.find_first_not_of(" \t\r\n") != std::string_view::npos)
      break;
    if (slice(part, {tree.outer.first, tree.inner.first}) != slice(part, {q.outer.first, q.inner.first}))
      break;
    if (!same_properties(part, tree, q)) break;
    if (has_blocking_child(tree) || has_blocking_child(q)) break;
    // The next line is segmented alone first, to obtain its text and base run properties for the
    // text test.
    auto q_outcome = segment_markup(part, q, true, 0);
    if (q_outcome.kind != SegmentOutcome::Kind::Segmented) break;
    bool space = false;
    if (!continues(joined_piece_text(paragraph.pieces), joined_piece_text(q_outcome.paragraph.pieces),
                   paragraph, q_outcome.paragraph, space))
      break;
    ElementNode joined = tree;
    if (space) {
      ElementNode* target = space_target(joined);
      // A needed space with no text to hold it ends the joining rather than gluing two words
      // together.
      if (target == nullptr) break;
      target->text += ' ';
    }
    // The later line's properties win, so the spacing after the joined paragraph is that of its
    // last line. same_properties has ensured that either both have properties or neither does.
    const ElementNode* q_properties = first_properties(q);
    if (q_properties != nullptr) {
      for (auto& c : joined.children) {
        if (c.kind == K::ParagraphProperties) {
          c = *q_properties;
          break;
        }
      }
    }
    // New content goes before the end properties, or last when there are none: properties, run 1,
    // end joined with properties, run 2, end gives properties, run 1, run 2, end.
    std::size_t insert_at = joined.children.size();
    for (std::size_t k = 0; k < joined.children.size(); ++k) {
      if (joined.children[k].kind == K::EndParagraphProperties) {
        insert_at = k;
        break;
      }
    }
    std::vector<ElementNode> moved;
    for (const auto& c : q.children) {
      if (c.kind != K::ParagraphProperties && c.kind != K::EndParagraphProperties) moved.push_back(c);
    }
    joined.children.insert(joined.children.begin() + static_cast<std::ptrdiff_t>(insert_at), moved.begin(),
                           moved.end());
    // Lines at 100-180 and 182-260 become one range 100-260, from which the next round measures
    // its gap.
    joined.outer.second = q.outer.second;
    joined.inner.second = q.inner.second;
    // The merged nodes must still segment as a whole; otherwise the copy is discarded and the
    // count stays.
    auto outcome = segment_markup(part, joined, true, 0);
    if (outcome.kind != SegmentOutcome::Kind::Segmented) break;
    tree = std::move(joined);
    paragraph = std::move(outcome.paragraph);
    ++consumed;
  }
  return consumed;
}

}  // namespace files::office
