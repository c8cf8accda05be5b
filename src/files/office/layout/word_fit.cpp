/*
 * Finds the boxes in a Word part that translated text may outgrow and plans the edits that let
 * them grow. plan_text_box_fit walks the XML once and returns text boxes and table rows of exact
 * height with their byte ranges and possible edits. assign_layout_keys uses those ranges to give
 * paragraphs their keys, and check_fit then tests one box against the translations and returns a
 * key with the edits to make, if any. The remaining functions order and count the collected
 * results.
 */
#include "files/office/layout/word_fit.hpp"

#include <algorithm>

#include "files/office/core/anchors.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/layout/text_measure.hpp"

namespace files::office::word_fit {

namespace {

enum class Space : std::uint8_t { None, W, A, WP, V, MC };

// Transitional and strict namespaces map to the same value, so callers need not tell them apart.
// The drawing namespace is recognised by its ending alone, which covers its variants.
Space space_of(std::string_view uri) {
  if (uri == ns::kWordMain || uri == ns::kWordMainStrict) return Space::W;
  if (uri == ns::kDrawingMain || uri == ns::kDrawingMainStrict) return Space::A;
  if (uri == "urn:schemas-microsoft-com:vml") return Space::V;
  if (uri == ns::kMarkupCompatibility) return Space::MC;
  constexpr std::string_view kDrawing = "/wordprocessingDrawing";
  if (uri.size() > 21 && uri.ends_with(kDrawing)) return Space::WP;
  return Space::None;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (!xml::next_char(s, pos)) return false;
  return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The VML text box start tag with "mso-fit-shape-to-text:t" in its style.
std::expected<std::string, OfficeError> rebuild_text_box_tag(const xml::Event& tag) {
  if (!valid_utf8(tag.raw)) return std::unexpected(OfficeError::Xml);
  auto attributes = collect_attributes_of(tag.body);
  if (!attributes) return std::unexpected(OfficeError::Xml);
  std::string out = "<";
  out += tag.name;
  std::string old_style;
  // The attributes are unescaped and written back escaped. The style is held back and added last,
  // after its declarations have been filtered.
  for (const AttributePair& a : *attributes) {
    auto value = xml::unescape(a.second);
    if (!value || !valid_utf8(*value)) return std::unexpected(OfficeError::Xml);
    if (a.first == "style") {
      old_style = std::move(*value);
      continue;
    }
    push_escaped_attribute(out, AttributePair{a.first, std::move(*value)});
  }
  std::string style;
  std::size_t start = 0;
  // The last declaration may lack a semicolon; `semi` then becomes the length, and `start` moves
  // one past it, which ends the loop.
  while (start <= old_style.size()) {
    std::size_t semi = old_style.find(';', start);
    if (semi == std::string::npos) semi = old_style.size();
    const std::string_view declaration = std::string_view(old_style).substr(start, semi - start);
    start = semi + 1;
    if (trim_ascii_space(declaration).empty()) continue;
    // An earlier setting is dropped whatever its case, so the property appears once:
    // "width:9pt;MSO-Fit-Shape-To-Text:f" becomes "width:9pt;mso-fit-shape-to-text:t".
    if (iequals_ascii(trim_ascii_space(declaration.substr(0, declaration.find(':'))),
                      "mso-fit-shape-to-text"))
      continue;
    style += declaration;
    style += ';';
  }
  style += "mso-fit-shape-to-text:t";
  push_escaped_attribute(out, AttributePair{"style", style});
  out += '>';
  return out;
}

// A possible box whose element is still open. `depth` is the number of its ancestors, by which its
// end tag is recognised.
struct Candidate {
  WordFitBox box;
  std::size_t depth = 0;
};

// An open AlternateContent element. The two box counts are positions in the list of finished
// boxes: those from `boxes_at_open` on were closed inside this element, and those from
// `boxes_at_fallback` on inside its fallback.
struct AlternateContent {
  std::size_t depth = 0;
  std::size_t boxes_at_open = 0;
  std::size_t boxes_at_fallback = 0;
  bool fallback = false;
  std::size_t choices = 0;
  std::size_t vml_text_boxes = 0;
  // Set for nesting or an unexpected child; the boxes inside then lose their edits.
  bool irregular = false;
};

// The choice and the fallback show the same content in two forms, so they are changed together or
// not at all. With one text box on each side, the choice box takes over the fallback's rebuilt tag
// and ends up with both edits. In all other cases the edits of the boxes finished inside are
// cleared, though the boxes themselves stay.
void close_alternate_content(const AlternateContent& ac, std::vector<WordFitBox>& boxes) {
  const std::size_t fallback_at = ac.fallback ? ac.boxes_at_fallback : boxes.size();
  WordFitBox* choice = nullptr;
  WordFitBox* fallback = nullptr;
  std::size_t choice_boxes = 0, fallback_boxes = 0;
  for (std::size_t i = ac.boxes_at_open; i < boxes.size(); ++i) {
    if (!boxes[i].has_text_box) continue;
    if (i < fallback_at) {
      ++choice_boxes;
      choice = &boxes[i];
    } else {
      ++fallback_boxes;
      fallback = &boxes[i];
    }
  }
  if (!ac.irregular && ac.choices == 1 && ac.vml_text_boxes == 1 && ac.fallback && choice_boxes == 1 &&
      fallback_boxes == 1 && choice->edits.size() == 1 && fallback->holds_table && fallback->text_box_tag) {
    const auto& [start, end, text] = *fallback->text_box_tag;
    push_text_edit(choice->edits, TextEdit{.start = start, .end = end, .replacement = text});
    return;
  }
  for (std::size_t i = ac.boxes_at_open; i < boxes.size(); ++i) boxes[i].edits.clear();
}

}  // namespace

// A plain byte search made without parsing. A hit proves little, as the word "exactly" in a
// paragraph counts too, but a miss in all three searches rules a box out.
bool may_hold_fit_box(std::string_view part_xml) {
  // A box needs a text box's content or an exact row height, and only a VML
  // text box is rebuilt.
  return xml::find_bytes(part_xml, "txbxContent") != std::string_view::npos ||
         xml::find_bytes(part_xml, "textbox") != std::string_view::npos ||
         xml::find_bytes(part_xml, "exact") != std::string_view::npos;
}

// Boxes are added when their elements close, so an inner box comes before the one around it. Any
// XML error ends the whole plan.
std::expected<std::vector<WordFitBox>, OfficeError> plan_text_box_fit(std::string_view part_xml) {
  xml::Reader reader(part_xml, xml::ReaderOptions{.namespaces = true});
  std::vector<std::string_view> elements;
  std::vector<Candidate> candidates;
  std::vector<AlternateContent> alternates;
  std::vector<WordFitBox> boxes;
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(OfficeError::Xml);
    if (event->kind == xml::EventKind::End) break;
    if (event->is_tag()) {
      const bool start_tag = event->kind == xml::EventKind::StartTag;
      const auto resolved = reader.element_namespace(event->name);
      const Space space =
          resolved.state == xml::Namespace::State::Bound ? space_of(resolved.uri) : Space::None;
      const std::string_view local = event->local_name();
      const auto is = [&](Space s, std::string_view name) { return space == s && local == name; };
      const std::string_view parent = elements.empty() ? std::string_view() : elements.back();
      const std::size_t depth = elements.size();

      if (is(Space::MC, "AlternateContent")) {
        AlternateContent entry{.depth = depth, .boxes_at_open = boxes.size()};
        // Nesting makes both the outer and the inner element irregular, since the finished boxes
        // could no longer be paired one to one.
        if (!alternates.empty()) {
          alternates.back().irregular = true;
          entry.irregular = true;
        }
        alternates.push_back(entry);
      } else if (!alternates.empty() && depth == alternates.back().depth + 1) {
        AlternateContent& ac = alternates.back();
        // A choice after the fallback, a second fallback or any other child falls through to the
        // irregular case.
        if (is(Space::MC, "Choice") && !ac.fallback) {
          ++ac.choices;
        } else if (is(Space::MC, "Fallback") && !ac.fallback) {
          ac.fallback = true;
          ac.boxes_at_fallback = boxes.size();
        } else {
          ac.irregular = true;
        }
      }
      if (!alternates.empty() && is(Space::V, "textbox")) ++alternates.back().vml_text_boxes;
      if (start_tag) {
        if (is(Space::WP, "inline") || is(Space::WP, "anchor")) {
          Candidate c;
          // Only start tags open a candidate; an empty element has no content that could overflow.
          c.box.start = event->start;
          c.depth = depth;
          c.box.behind_text = tag_has_attribute_value(*event, "behindDoc", "1") ||
                              tag_has_attribute_value(*event, "behindDoc", "true");
          candidates.push_back(std::move(c));
        } else if (is(Space::W, "tr") || is(Space::V, "shape")) {
          Candidate c;
          c.box.start = event->start;
          c.depth = depth;
          candidates.push_back(std::move(c));
        }
      }
      // A table counts only for candidates whose text box content has already begun, so a table
      // row does not count its own table.
      if (is(Space::W, "tbl"))
        for (Candidate& c : candidates)
          if (c.box.has_text_box) c.box.holds_table = true;
      if (!candidates.empty()) {
        // What follows is credited to the innermost open candidate, so a shape inside a table row
        // does not mark the row as a text box.
        WordFitBox& top = candidates.back().box;
        if (start_tag && is(Space::V, "textbox") && xml::local_name_of(parent) == "shape" &&
            !alternates.empty()) {
          // Prepared in advance, because whether the tag is used is known only when the enclosing
          // AlternateContent closes.
          auto rebuilt = rebuild_text_box_tag(*event);
          if (!rebuilt) return std::unexpected(rebuilt.error());
          top.text_box_tag.emplace(event->start, event->end, std::move(*rebuilt));
        } else if (is(Space::W, "txbxContent")) {
          top.has_text_box = true;
        } else if ((is(Space::WP, "wrapSquare") || is(Space::WP, "wrapTopAndBottom")) &&
                   xml::local_name_of(parent) == "anchor") {
          top.wraps_text = true;
        } else if (event->kind == xml::EventKind::EmptyTag && is(Space::A, "noAutofit") &&
                   xml::local_name_of(parent) == "bodyPr" && elements.size() >= 2 &&
                   xml::local_name_of(elements[elements.size() - 2]) == "wsp") {
          std::string replacement(event->raw);
          // Both names have nine letters, and the prefix and the rest of the tag stay as they
          // were: "a:noAutofit" becomes "a:spAutoFit".
          replacement.replace(replacement.find("noAutofit"), 9, "spAutoFit");
          push_text_edit(top.edits,
                         TextEdit{.start = event->start, .end = event->end, .replacement = replacement});
        } else if (is(Space::W, "trHeight") && tag_has_attribute_value(*event, "hRule", "exact")) {
          top.exact_height = true;
        }
      }
      if (start_tag) elements.push_back(event->name);
    } else if (event->kind == xml::EventKind::EndTag) {
      if (!elements.empty()) elements.pop_back();
      // Taken after the pop, so it equals the depth recorded when this element was opened.
      const std::size_t depth = elements.size();
      if (!alternates.empty() && alternates.back().depth == depth) {
        close_alternate_content(alternates.back(), boxes);
        alternates.pop_back();
      }
      if (!candidates.empty() && candidates.back().depth == depth) {
        WordFitBox box = std::move(candidates.back().box);
        candidates.pop_back();
        // Candidates with neither a text box nor an exact row height are dropped here. The range
        // of a kept box ends where its end tag begins.
        if (box.has_text_box || box.exact_height) {
          box.end = event->start;
          boxes.push_back(std::move(box));
        }
      }
    }
  }
  return boxes;
}

namespace {

// A final LF does not open another line: "a\nb" has two lines, "a\n" has one and the empty text
// none.
std::size_t line_count(std::string_view text) {
  const auto lf = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return lf + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

// Each paragraph concerned gets its own ordinal as key. Boxes kept only for an exact row height
// add no keys here.
void assign_layout_keys(std::vector<OfficeParagraph>& paragraphs, const std::vector<WordFitBox>& boxes) {
  for (OfficeParagraph& p : paragraphs)
    if (p.in_table == 1) p.layout_key = p.ordinal;
  for (const WordFitBox& box : boxes) {
    if (!box.has_text_box) continue;
    const auto [first, end] = paragraphs_in_range(paragraphs, box.start, box.end);
    for (std::size_t i = first; i < end; ++i) paragraphs[i].layout_key = paragraphs[i].ordinal;
  }
}

// Goes through the box's paragraphs and stops at the first whose changed translation may need more
// room. If that paragraph has no key the result is empty, and later paragraphs are not tried.
std::optional<WordFit> check_fit(const WordFitBox& box, const std::vector<OfficeParagraph>& paragraphs,
                                 const PreparedTexts& translations) {
  const auto [first, end] = paragraphs_in_range(paragraphs, box.start, box.end);
  // Translations are matched to paragraphs by index and the list may be shorter, so the count is
  // cut to what is there.
  const std::size_t available = translations.size() > first ? translations.size() - first : 0;
  const std::size_t count = std::min(end - first, available);
  for (std::size_t i = first; i < first + count; ++i) {
    if (!translations[i]) continue;
    const OfficeParagraph& p = paragraphs[i];
    auto target = plain_text_of_segment(p, *translations[i]);
    if (!target) continue;
    const std::string source = joined_piece_text(p.pieces);
    if (*target == source) continue;
    // In a box that holds a table any changed text counts. Elsewhere it must be wider or have more
    // lines: "Hi" is 0.97 em and "Hallo" 2.37 em, so that pair counts.
    const bool found = box.holds_table || estimate_width_em(*target) > estimate_width_em(source) ||
                       line_count(*target) > line_count(source);
    if (!found) continue;
    const auto key = paragraph_layout_key(p);
    if (!key) return std::nullopt;
    WordFit fit;
    fit.key = *key;
    // The edits go along only for a text box with a table that pushes the surrounding text aside
    // and does not lie behind it. Other boxes yield the key alone.
    if (box.holds_table && box.has_text_box && box.wraps_text && !box.behind_text) fit.edits = box.edits;
    return fit;
  }
  return std::nullopt;
}

namespace {

bool item_before(const FitItem& a, const FitItem& b) {
  if (a.part_name != b.part_name) return a.part_name < b.part_name;
  return a.key < b.key;
}

}  // namespace

void sort_fit_items(std::vector<FitItem>& items) {
  // Both ways are stable and use the same comparison, so the size limit does not affect the
  // resulting order.
  if (items.size() > 20) {
    std::stable_sort(items.begin(), items.end(), item_before);
    return;
  }
  for (std::size_t i = 1; i < items.size(); ++i)
    for (std::size_t j = i; j > 0 && item_before(items[j], items[j - 1]); --j)
      std::swap(items[j], items[j - 1]);
}

// Takes its own copy, so the caller's order is untouched. The sort comes first because std::unique
// only merges neighbours.
std::size_t count_fit_items(std::vector<FitItem> items) {
  sort_fit_items(items);
  return static_cast<std::size_t>(std::unique(items.begin(), items.end()) - items.begin());
}

}  // namespace files::office::word_fit
