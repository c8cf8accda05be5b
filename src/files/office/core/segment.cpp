/*
 * Cuts the markup of one paragraph into text, fixed items and objects, and fills an
 * OfficeParagraph with pieces, the runs they refer to and one base run. A Segmenter walks the
 * paragraph's children and builds a list of segments in document order, throwing Refused on
 * content it has no place for. segment_markup_into catches that, decides whether there is anything
 * to translate, mends amounts cut by formatting, picks the dominant formatting and turns the
 * segments into pieces. Byte ranges in the element tree are offsets into the part text, so the
 * tree and the part passed in must belong together.
 */
#include "files/office/core/segment.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "appdata/utf8.hpp"
#include "files/joining.hpp"
#include "files/office/core/amounts.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/inline.hpp"
#include "files/office/core/lookups.hpp"
#include "files/office/core/xml.hpp"

namespace files::office {

namespace {

using K = ElementKind;

// One stretch of the paragraph. For text, open and close are the markup on either side of it and
// the text itself is held unescaped. An item or object has its whole markup in open and leaves
// text and close empty.
struct Segment {
  enum class Type : std::uint8_t { Text, Item, Object };
  Type type = Type::Text;
  std::string open;
  std::string text;
  std::string close;
  // The key by which formatting is compared. It may differ from the bytes in open, because
  // language attributes are dropped from it unless the kind is 2.
  std::string properties;
  bool has_properties = false;
  // Offsets within open, not within the part, of the run properties as they are written there.
  ByteRange properties_range{};
  bool link = false;
  bool word = false;
  bool workbook = false;
  ByteRange object_range{};  // objects: the element in the part
  // Offset within open at which the object's element starts; it is above zero when a run's start
  // tag and properties stand in front of it.
  std::uint64_t object_position = 0;
  // Items of a run cut inside a hyperlink: see OfficeRun::link_copy.
  std::uint64_t link_copy = 0;
  // How many bytes at the start of open and at the end of the markup belong to the hyperlink copy
  // rather than to the run.
  std::uint32_t link_head = 0;
  std::uint32_t link_tail = 0;

  // A run without properties has an empty string here, so it matches other runs without
  // properties.
  bool same_format(const Segment& other) const { return properties == other.properties; }
};

// Segmentation gives up; `element` is where the element starts that has no
// place in a unit, when one element is to blame.
struct Refused {
  // Offset in the part; left empty when the refusal has no single element to point at.
  std::optional<std::size_t> element;
};

// The range is half open: second is the offset just past the last byte.
std::string_view slice(std::string_view part, ByteRange r) {
  return part.substr(r.first, r.second - r.first);
}

// Accepts a decimal number with optional blanks around it, sign, fraction and exponent, plus the
// words inf, infinity and nan in either case. " -1.5E3 " passes: it is trimmed and lowered, the
// sign is removed, two digits are counted and the exponent has one. "1,5", "." and "1e" fail.
bool is_number_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
  std::string lower;
  for (const char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  std::string_view body = lower;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body == "inf" || body == "infinity" || body == "nan") return true;
  // Digits before and after the point share one count, so "5." and ".5" both pass while a lone
  // point does not.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() && body[i] == 'e') {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == body.size();
}

// Nothing inside the drawing (text boxes not looked into) is a paragraph, a
// text element or text that is not a number. The keyword of a positioning
// "align" element ("center", "top") is layout, not text of the drawing.
bool is_embedded_object(std::string_view part, const ElementNode& node, bool root = true) {
  // The root is exempt from the kind tests because the question is what lies inside it; its own
  // text is still checked below.
  if (!root && (node.kind == K::Paragraph || node.kind == K::Text)) return false;
  if (!root && node.kind == K::TextBoxContent) return true;
  // Text of blanks alone does not count. A number such as "120" is let through, while a word makes
  // the drawing more than an embedded object.
  const std::size_t first = node.text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && !is_number_text(node.text) &&
      xml::local_name_of(element_name_at(part, node.outer.first)) != "align")
    return false;
  for (const auto& child : node.children) {
    if (!is_embedded_object(part, child, false)) return false;
  }
  return true;
}

// Whether the text holds "<g", "</g", "<x", "</x", "<a i=" or "</a>": one
// pass over its "<".
bool has_forbidden_markup(std::string_view text) {
  // The index passed in is at most the text's size, since a "<" stands just before it; substr
  // would throw on anything larger. The comparison is by prefix, so "<great" is caught by "<g" as
  // well.
  const auto at = [&](std::size_t i, std::string_view s) { return text.substr(i).starts_with(s); };
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (at(i + 1, "g") || at(i + 1, "/g") || at(i + 1, "x") || at(i + 1, "/x") || at(i + 1, "a i=") ||
        at(i + 1, "/a>"))
      return true;
  }
  return false;
}

// True for an empty text, and false as soon as a character cannot be decoded.
bool is_space_only(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = xml::next_char(text, pos);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

// Throws Refused when the tag cannot be rewritten, so it has to run inside the try block of
// segment_markup_into.
std::string preserve_space_tag(std::string_view tag) {
  static const std::vector<AttributePair> kPreserve{{"xml:space", "preserve"}};
  auto rewritten = layout::rewrite_start_tag(tag, kPreserve);
  if (!rewritten) throw Refused{};
  return std::move(*rewritten);
}

// The leading blank separates the attribute from the tag name it is written after.
constexpr std::string_view kPreserveSpace = " xml:space=\"preserve\"";

// Appends what preserve_space_tag gives; a tag without attributes, as most
// text elements' are, is written straight into `out`.
void append_preserve_space_tag(std::string& out, std::string_view tag) {
  // For a bare start tag named a:t the length is 3, so index 4 holds either the closing bracket or
  // the slash of an empty tag. The first 4 bytes are copied, the attribute follows, then the
  // matching tag end, and the rest is taken from index 5 or, for an empty tag, 6.
  const std::size_t n = xml::bare_tag_name_length(tag);
  if (n == 0) {
    out += preserve_space_tag(tag);
    return;
  }
  const bool empty = tag[n + 1] == '/';
  out.append(tag.substr(0, n + 1));
  out.append(kPreserveSpace);
  out.append(empty ? "/>" : ">");
  out.append(tag.substr(n + (empty ? 3 : 2)));
}

// The children of a run other than its properties and the ignored marks.
std::size_t run_items(const ElementNode& run) {
  // walk_child uses this count to decide whether a hyperlink's run has to be split.
  return static_cast<std::size_t>(std::count_if(run.children.begin(), run.children.end(), [](const ElementNode& c) {
    return c.kind != K::RunProperties && c.kind != K::Ignored;
  }));
}

// Collects segments for one paragraph. The methods append to segments as they go and may throw
// halfway, so the list is usable only when the whole walk has finished.
class Segmenter {
 public:
  Segmenter(std::string_view part, std::uint8_t kind) : part_(part), kind_(kind) {}

  std::vector<Segment> segments;
  // Set when a split run held an inline item; the caller passes it on as has_inline_items.
  bool inline_items = false;

  // A run with a single text element whose outer element is `outer`.
  void simple_run(const ElementNode& outer, const ElementNode& run) {
    const ElementNode* properties = nullptr;
    const ElementNode* text = nullptr;
    // The text element may itself be the run, with no run markup around it and so no properties.
    if (&outer == &run && run.kind == K::Text) {
      text = &run;
    } else {
      for (std::size_t i = 0; i < run.children.size(); ++i) {
        const auto& child = run.children[i];
        // Properties count only as the first child. Anywhere later they fall through to the
        // refusal below.
        if (child.kind == K::RunProperties && i == 0 && text == nullptr) {
          properties = &child;
        } else if (child.kind == K::Ignored) {
          // A rendering mark such as a last page break: kept in the run's XML.
        } else if (child.kind == K::Text && text == nullptr) {
          text = &child;
        } else {
          // A second text element is refused without naming an element; any other child is
          // reported by its offset.
          throw Refused{child.kind == K::Text ? std::nullopt : std::optional(child.outer.first)};
        }
      }
    }
    // When the content starts where the element ends, there is no end tag and so no place between
    // two tags for text.
    if (text == nullptr || !text->children.empty() || text->inner.first == text->outer.second)
      throw Refused{};
    if (has_forbidden_markup(text->text)) throw Refused{};
    // In the other kinds an empty text still makes a segment, which yields no piece later but can
    // supply formatting.
    if (kind_ == 2 && text->text.empty()) return;
    // Made in its place; joined to the one before it at the end when it can be.
    Segment& s = segments.emplace_back();
    const bool text_is_outer = text == &outer;
    const std::string_view start_tag = slice(part_, {text->outer.first, text->inner.first});
    // The element's tags stay outside the segment here, so open and close remain empty. The
    // rewrite below is called just for its refusal; its result is dropped.
    if (text_is_outer && outer_is_item_) {
      // The element handed to segmentation is itself the text element; its
      // start tag must still take the attribute.
      if (kind_ != 0) preserve_space_tag(start_tag);
    } else {
      // Everything from the start of the outer element to the text element: enclosing tags, run
      // properties and any marks in between. Together with the escaped text and close it gives
      // back the outer element, apart from the added attribute.
      const std::string_view before = slice(part_, {outer.outer.first, text->outer.first});
      s.open.reserve(before.size() + start_tag.size() + kPreserveSpace.size());
      s.open.append(before);
      if (kind_ != 0) {
        append_preserve_space_tag(s.open, start_tag);
      } else {
        s.open.append(start_tag);
      }
      s.close.assign(slice(part_, {text->inner.second, outer.outer.second}));
    }
    s.text = text->text;
    if (properties != nullptr) {
      const std::string_view raw = slice(part_, properties->outer);
      // Without the language attributes, neighbouring runs that differ in nothing else compare
      // equal and can be joined. Open still holds the properties as they were.
      s.properties = kind_ == 2 ? std::string(raw) : drop_language_attributes(raw);
      s.has_properties = true;
      // Counted from the outer element, which is where open begins. The tag rewritten above comes
      // after the properties, so these offsets still hold.
      s.properties_range = {properties->outer.first - outer.outer.first,
                            properties->outer.second - outer.outer.first};
      for (const auto& c : properties->children) s.link = s.link || c.kind == K::HyperlinkAction;
    }
    // A segment marked as a link is never joined with a neighbour and never counts towards the
    // dominant formatting.
    s.link = s.link || outer.kind == K::Hyperlink || outer.kind == K::MarkedRun || outer.kind == K::LinkedRun;
    s.word = kind_ == 1;
    s.workbook = kind_ == 2;
    join_last_text();
  }

  // A Word run of several items, each written as a run of its own; inside a
  // hyperlink (`link`) each of them is wrapped in a copy of the hyperlink.
  void split_run(const ElementNode& run, const ElementNode* link = nullptr) {
    // Each segment must stand alone, so the run's start tag, properties and end tag are repeated
    // around every item. With a hyperlink, its markup before and after the run is added to these
    // two strings.
    std::string start_tag(slice(part_, {run.outer.first, run.inner.first}));
    std::string end_tag(slice(part_, {run.inner.second, run.outer.second}));
    std::uint64_t link_copy = 0;
    std::uint32_t link_head = 0, link_tail = 0;
    if (link != nullptr) {
      start_tag = std::string(slice(part_, {link->outer.first, run.outer.first})) + start_tag;
      end_tag += slice(part_, {run.outer.second, link->outer.second});
      // One is added so that a hyperlink at offset 0 still differs from 0, which means no copy.
      // For a link at 100 to 314 around a run at 140 to 300, the copy is 101, the head 40 and the
      // tail 14.
      link_copy = link->outer.first + 1;
      link_head = static_cast<std::uint32_t>(run.outer.first - link->outer.first);
      link_tail = static_cast<std::uint32_t>(link->outer.second - run.outer.second);
    }
    const auto mark_copy = [&](Segment& s) {
      s.link_copy = link_copy;
      s.link_head = link_head;
      s.link_tail = link_tail;
    };
    // Text items that follow each other in the run are one text: they share
    // the run's formatting (and its link).
    bool after_text = false;
    // The raw properties go into the markup, the stripped ones are for comparing.
    std::string_view properties_xml;
    std::string properties;
    std::size_t first = 0;
    bool link_action = false;
    if (!run.children.empty() && run.children[0].kind == K::RunProperties) {
      properties_xml = slice(part_, run.children[0].outer);
      properties = drop_language_attributes(properties_xml);
      for (const auto& c : run.children[0].children)
        link_action = link_action || c.kind == K::HyperlinkAction;
      first = 1;
    }
    for (std::size_t i = first; i < run.children.size(); ++i) {
      const auto& child = run.children[i];
      std::string head = std::string(start_tag) + std::string(properties_xml);
      switch (child.kind) {
        case K::Text: {
          if (!child.children.empty() || child.inner.first == child.outer.second) throw Refused{};
          if (has_forbidden_markup(child.text)) throw Refused{};
          // The last segment is the right target even if join_last_text has merged this run's text
          // into an earlier one, since the merged segment is then the last. The start tag of this
          // further text element is not kept.
          if (after_text) {
            segments.back().text += child.text;
            break;
          }
          after_text = true;
          Segment& s = segments.emplace_back();
          mark_copy(s);
          s.open = std::move(head);
          append_preserve_space_tag(s.open, slice(part_, {child.outer.first, child.inner.first}));
          s.text = child.text;
          s.close =
              std::string(slice(part_, {child.inner.second, child.outer.second})) + std::string(end_tag);
          s.properties = properties;
          s.has_properties = !properties_xml.empty();
          // Head is the start tag followed by the properties, so their offsets in open follow from
          // the two sizes.
          s.properties_range = {start_tag.size(), start_tag.size() + properties_xml.size()};
          s.link = run.kind == K::LinkedRun || link != nullptr || link_action;
          s.word = true;
          join_last_text();
          break;
        }
        case K::InlineItem: {
          Segment s;
          s.type = Segment::Type::Item;
          s.open = head + std::string(slice(part_, child.outer)) + std::string(end_tag);
          mark_copy(s);
          segments.push_back(std::move(s));
          inline_items = true;
          // Text after the item must start a new segment, or it would move in front of the item.
          after_text = false;
          break;
        }
        case K::Drawing: {
          if (!is_embedded_object(part_, child)) throw Refused{};
          Segment s;
          s.type = Segment::Type::Object;
          s.open = head + std::string(slice(part_, child.outer)) + std::string(end_tag);
          s.object_range = child.outer;
          // The object starts right after the repeated run start and properties, so a reader of
          // open can find it again.
          s.object_position = head.size();
          mark_copy(s);
          segments.push_back(std::move(s));
          after_text = false;
          break;
        }
        // The mark is not written into any segment and does not end a text: the text before and
        // after it becomes one segment.
        case K::Ignored: break;
        default: throw Refused{child.outer.first};
      }
    }
  }

  // Keeps the element's markup whole, with nothing in it offered as text.
  void item(const ElementNode& node) {
    Segment s;
    s.type = Segment::Type::Item;
    s.open = std::string(slice(part_, node.outer));
    segments.push_back(std::move(s));
  }

  // Here open starts with the object itself, so object_position keeps its zero.
  void object(const ElementNode& node) {
    Segment s;
    s.type = Segment::Type::Object;
    s.open = std::string(slice(part_, node.outer));
    s.object_range = node.outer;
    segments.push_back(std::move(s));
  }

  // Sends one child of the paragraph to the method that fits its kind. Edge markup goes to the two
  // lists as views into the part, which must outlive them. A kind with no case is refused with its
  // offset.
  void walk_child(const ElementNode& child, std::vector<std::string_view>* leading,
                  std::vector<std::string_view>* trailing) {
    switch (child.kind) {
      case K::ParagraphProperties:
      case K::LeadingEdge: leading->emplace_back(slice(part_, child.outer)); return;
      case K::EndParagraphProperties:
      case K::TrailingEdge: trailing->emplace_back(slice(part_, child.outer)); return;
      case K::Run:
      case K::LinkedRun: {
        // A run without text carries nothing a translation could lose.
        if (kind_ != 2 && is_empty_run(child)) return;
        if (kind_ == 1) {
          // Ignored marks are counted here, unlike in run_items, so a run of one text and one mark
          // is split too.
          std::size_t others = 0;
          const ElementNode* only = nullptr;
          for (const auto& c : child.children) {
            if (c.kind != K::RunProperties) {
              ++others;
              only = &c;
            }
          }
          if (others >= 2) {
            split_run(child);
            return;
          }
          if (others == 1 && (only->kind == K::InlineItem ||
                              (only->kind == K::Drawing && is_embedded_object(part_, *only)))) {
            // The whole run is kept, so object_range covers the run and not just the drawing
            // inside it.
            object(child);
            return;
          }
        }
        simple_run(child, child);
        return;
      }
      case K::Text:
        if (kind_ != 2) throw Refused{};
        simple_run(child, child);
        return;
      case K::Hyperlink:
      case K::MarkedRun:
        // A link or marked run with anything but exactly one run inside is refused as a whole,
        // naming no element.
        if (child.children.size() != 1 || child.children[0].kind != K::Run) throw Refused{};
        if (kind_ == 1 && child.kind == K::Hyperlink && run_items(child.children[0]) >= 2) {
          split_run(child.children[0], &child);
          return;
        }
        // The link is passed as the outer element, so its tags end up in open and close around the
        // text.
        simple_run(child, child.children[0]);
        return;
      case K::InlineItem:
      case K::Field:
      case K::Revision:
      case K::FixedMarkup: item(child); return;
      case K::Drawing:
        if (!is_embedded_object(part_, child)) throw Refused{};
        object(child);
        return;
      case K::Ignored: return;
      default: throw Refused{child.outer.first};
    }
  }

  // Set by the caller before simple_run when the paragraph node is itself the text element, whose
  // tags then stay out of the segment.
  bool outer_is_item_ = false;

 private:
  // The text segment just made goes into the one before it when both are
  // text of one formatting outside links.
  void join_last_text() {
    if (segments.size() < 2) return;
    const Segment& s = segments.back();
    Segment& previous = segments[segments.size() - 2];
    // The earlier segment keeps its markup and that of the later one is dropped, which loses
    // nothing but the attributes the comparison leaves out. The text has to be appended before the
    // pop, which destroys the segment s refers to.
    if (previous.type == Segment::Type::Text && !previous.link && !s.link && previous.same_format(s)) {
      previous.text += s.text;
      segments.pop_back();
    }
  }

  std::string_view part_;
  std::uint8_t kind_;
};

// Moves every amount that spans several segments of a group into the segment
// that holds its first digit.
std::vector<Segment> join_amounts(std::vector<Segment> group) {
  // Expects neighbouring text segments outside links, as the caller groups them. If "$" and "12"
  // are two segments and the pattern matches "$12", the first digit lies in the second one, so the
  // sign moves there and the first disappears.
  if (group.size() < 2) return group;
  std::string joined;
  std::vector<std::size_t> ends;
  for (const auto& s : group) {
    joined += s.text;
    ends.push_back(joined.size());
  }
  // An offset on a boundary belongs to the segment that starts there, and empty segments are
  // passed over: with ends 3, 3 and 7, offset 3 gives index 2.
  auto segment_at = [&](std::size_t offset) {
    std::size_t i = 0;
    while (i + 1 < ends.size() && ends[i] <= offset) ++i;
    return i;
  };
  struct Crossing {
    std::size_t start, end, owner;
  };
  std::vector<Crossing> crossings;
  for (const auto& m : amounts::amount_pattern().find_all(joined)) {
    const std::size_t first = segment_at(m.start());
    if (m.end() <= ends[first]) continue;
    // Stays the first segment touched if the loop finds no digit.
    std::size_t owner = first;
    for (std::size_t p = m.start(); p < m.end(); ++p) {
      const unsigned char c = static_cast<unsigned char>(joined[p]);
      const bool ascii_digit = c >= '0' && c <= '9';
      // Full-width digits: EF BC 90 to EF BC 99.
      const bool wide_digit = c == 0xEF && p + 2 < joined.size() &&
                              static_cast<unsigned char>(joined[p + 1]) == 0xBC &&
                              static_cast<unsigned char>(joined[p + 2]) >= 0x90 &&
                              static_cast<unsigned char>(joined[p + 2]) <= 0x99;
      if (ascii_digit || wide_digit) {
        owner = segment_at(p);
        break;
      }
    }
    crossings.push_back({m.start(), m.end(), owner});
  }
  // Without a crossing the group goes back untouched, empty segments included.
  if (crossings.empty()) return group;
  std::vector<Segment> out;
  // Takes the markup from data and the text from the joined string. Text that follows a segment of
  // the same formatting is added to it, so moving an amount does not leave two equal neighbours.
  auto append = [&](const Segment& data, std::string_view text) {
    if (text.empty()) return;
    if (!out.empty() && out.back().type == Segment::Type::Text && !out.back().link &&
        out.back().properties == data.properties) {
      out.back().text += text;
      return;
    }
    // A copy, because one segment may be used several times when an amount is taken out of its
    // middle.
    Segment s = data;
    s.text = std::string(text);
    out.push_back(std::move(s));
  };
  // Gives the stretch back to the segments it came from. segment_at returns a segment that ends
  // beyond from, so every turn moves forward.
  auto cut = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      const std::size_t i = segment_at(from);
      const std::size_t stop = std::min(to, ends[i]);
      append(group[i], std::string_view(joined).substr(from, stop - from));
      from = stop;
    }
  };
  // End of the last amount handled; this relies on the matches coming in order and without
  // overlap.
  std::size_t at = 0;
  for (const auto& c : crossings) {
    cut(at, c.start);
    append(group[c.owner], std::string_view(joined).substr(c.start, c.end - c.start));
    at = c.end;
  }
  cut(at, joined.size());
  return out;
}

// Whether two text segments outside links follow one another: only such a
// group of segments can hold an amount that spans segments.
bool has_text_pair(const std::vector<Segment>& segments) {
  // Lets the caller skip the regrouping when there is nothing an amount could cross.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto joinable = [](const Segment& s) { return s.type == Segment::Type::Text && !s.link; };
    if (joinable(segments[i - 1]) && joinable(segments[i])) return true;
  }
  return false;
}

// Searches the tree below the node but does not enter nested paragraphs, whose effects are not
// this paragraph's own.
bool run_effects(std::string_view part, const ElementNode& node, std::uint8_t kind) {
  for (const auto& child : node.children) {
    if (child.kind == K::Paragraph || child.word_paragraph != 0) continue;
    if (child.kind == K::RunProperties) {
      for (const auto& c : child.children) {
        if (c.kind == K::RunEffect) return true;
      }
      if (kind == 0) {
        // A baseline of zero, with or without the percent sign, shifts nothing and is no effect.
        const auto baseline = xml::find_attribute(slice(part, child.outer), "baseline");
        if (baseline && *baseline != "0" && *baseline != "0%") return true;
      }
    }
    if (run_effects(part, child, kind)) return true;
  }
  return false;
}

// Falls back to the unchanged text when ICU reports an error, so callers always get something to
// test.
std::string nfkd(std::string_view text) {
  if (is_ascii_text(text)) return std::string(text);  // its own decomposition
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result;
  out.toUTF8String(result);
  return result;
}

// Refuse ends as NotSegmentable and Nothing as NothingToTranslate in segment_markup_into.
enum class WorkbookVerdict { Translate, Nothing, Refuse };

WorkbookVerdict workbook_text(std::string_view text) {
  if (has_hex_char_escape(text)) return WorkbookVerdict::Refuse;
  const std::string d = nfkd(text);
  // Catches codes rather than words: up to 40 bytes of ASCII letters, digits and - . / _ with at
  // least one digit and one capital, hyphen or underscore. "AB-12" is a code; "v2" and "3.14" lack
  // such a mark and go on to the next tests.
  if (d.size() <= 40) {
    bool only = true, digit = false, mark = false;
    for (const char c : d) {
      const bool upper = c >= 'A' && c <= 'Z';
      const bool lower = c >= 'a' && c <= 'z';
      const bool is_digit = c >= '0' && c <= '9';
      if (!(upper || lower || is_digit || c == '-' || c == '.' || c == '/' || c == '_')) only = false;
      digit = digit || is_digit;
      mark = mark || upper || c == '-' || c == '_';
    }
    if (only && digit && mark) return WorkbookVerdict::Nothing;
  }
  bool ascii = true, space = false;
  for (const char c : d) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') space = true;
  }
  // A text in one piece that looks like a web or mail address is left alone. The "@" must not come
  // first and needs a point somewhere after it.
  if (ascii && !space) {
    std::string lower;
    for (const char c : d) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower.starts_with("www.") || lower.find("://") != std::string::npos) return WorkbookVerdict::Nothing;
    const std::size_t at = lower.find('@');
    if (at != std::string::npos && at != 0 && lower.find('.', at + 1) != std::string::npos)
      return WorkbookVerdict::Nothing;
  }
  // The raw text had no such escape, so one found here came about through the normalization, for
  // instance from full-width characters.
  if (has_hex_char_escape(d)) return WorkbookVerdict::Nothing;
  return WorkbookVerdict::Translate;
}

void take_link_copy(OfficeRun& r, const Segment& s) {
  r.link_copy = s.link_copy;
  r.link_head = s.link_head;
  r.link_tail = s.link_tail;
}

// The run of a segment, which gives up its markup to it, written into `r`.
void take_run(OfficeRun& r, Segment&& s) {
  // Moves the markup out, so the segment's properties must not be compared afterwards. The text is
  // not taken; callers move it into a piece themselves.
  r.kind = s.has_properties ? RunKind::Formatted : RunKind::Plain;
  r.properties_range = s.has_properties ? s.properties_range : ByteRange{};
  r.open = std::move(s.open);
  r.close = std::move(s.close);
  r.properties = std::move(s.properties);
  r.link = s.link ? 1 : 0;
  r.word = s.word ? 1 : 0;
  r.workbook = s.workbook ? 1 : 0;
  take_link_copy(r, s);
}

}  // namespace

// Works on the first tag alone; everything after it is copied as it is. The fragment comes back
// unchanged if it does not start with a tag, if its attributes cannot be read or if none of the
// listed names occurs.
std::string drop_language_attributes(std::string_view fragment) {
  if (xml::bare_tag_name_length(fragment) > 0) return std::string(fragment);
  xml::Reader reader(fragment, {.check_end_names = false, .fragment = true});
  auto e = reader.next();
  if (!e || !e->is_tag()) return std::string(fragment);
  auto attributes = collect_attributes_of(e->body);
  if (!attributes) return std::string(fragment);
  bool any = false;
  for (const auto& [name, value] : *attributes) {
    any =
        any || name == "err" || name == "lang" || name == "dirty" || name == "altLang" || name == "smtClean";
  }
  if (!any) return std::string(fragment);
  std::string out = "<";
  out += e->name;
  xml::AttributeCursor cursor(e->body);
  for (const auto& pair : *attributes) {
    // The cursor runs in step with the collected attributes to tell which quote each value had, so
    // it must advance before a dropped name is skipped.
    const auto a = cursor.next();
    const auto& name = pair.first;
    if (name == "err" || name == "lang" || name == "dirty" || name == "altLang" || name == "smtClean")
      continue;
    // A value in single quotes may contain bare double quotes. They are written as entities so
    // that the value can also stand between double quotes.
    if (a && *a && (*a)->quote == '\'' && pair.second.find('"') != std::string::npos) {
      std::string fixed;
      for (const char c : pair.second) fixed += c == '"' ? std::string("&quot;") : std::string(1, c);
      push_attribute(out, {name, fixed});
    } else {
      push_attribute(out, pair);
    }
  }
  out += e->kind == xml::EventKind::EmptyTag ? "/>" : ">";
  out += fragment.substr(e->end);
  return out;
}

// Appends to p and uses the sizes of its lists as indexes, so p must come in fresh, and it may be
// half filled unless the result is Segmented. The parameter unsupported is written only when the
// walk throws; the other refusals leave it as it was.
SegmentOutcome::Kind segment_markup_into(std::string_view part, const ElementNode& paragraph,
                                         bool join_amount_runs, std::uint8_t kind, OfficeParagraph& p,
                                         std::optional<std::uint64_t>& unsupported) {
  constexpr auto kRefused = SegmentOutcome::Kind::NotSegmentable;
  Segmenter segmenter(part, kind);
  segmenter.segments.reserve(paragraph.children.size());
  std::vector<std::string_view> leading, trailing;  // slices of the part
  try {
    // Three shapes are accepted for kind 2: the node is the text element, it holds one text
    // element and otherwise just ignored marks, or it holds runs.
    if (kind == 2) {
      if (paragraph.kind == K::Text) {
        segmenter.outer_is_item_ = true;
        segmenter.simple_run(paragraph, paragraph);
      } else {
        const ElementNode* text = nullptr;
        for (const auto& c : paragraph.children) {
          if (c.kind == K::Text && text == nullptr) text = &c;
        }
        if (text != nullptr) {
          for (const auto& c : paragraph.children) {
            if (c.kind != K::Ignored && &c != text) return kRefused;
          }
          segmenter.walk_child(*text, &leading, &trailing);
        } else {
          for (const auto& c : paragraph.children) segmenter.walk_child(c, &leading, &trailing);
        }
      }
    } else {
      for (const auto& c : paragraph.children) segmenter.walk_child(c, &leading, &trailing);
    }
  } catch (const Refused& refused) {
    unsupported = refused.element;
    return kRefused;
  }
  if (kind == 1) {
    for (const auto& c : paragraph.children) {
      if (c.kind == K::Field || c.kind == K::MarkedRun || c.kind == K::Revision || c.kind == K::FixedMarkup)
        p.has_inline_items = 1;
    }
    if (segmenter.inline_items) p.has_inline_items = 1;
  }
  std::vector<Segment> segments = std::move(segmenter.segments);

  if (kind == 2) {
    // Judged on the text of all segments together, so a code or address split over several runs is
    // still recognised.
    std::string all;
    for (const auto& s : segments) {
      if (s.type == Segment::Type::Text) all += s.text;
    }
    switch (workbook_text(all)) {
      case WorkbookVerdict::Refuse: return kRefused;
      case WorkbookVerdict::Nothing: return SegmentOutcome::Kind::NothingToTranslate;
      case WorkbookVerdict::Translate: break;
    }
  } else if (join_amount_runs && has_text_pair(segments)) {
    std::vector<Segment> rebuilt;
    std::vector<Segment> group;
    // The list has been moved from, so it is cleared to bring it back to a known empty state
    // before the next group.
    auto flush = [&] {
      auto joined = join_amounts(std::move(group));
      for (auto& s : joined) rebuilt.push_back(std::move(s));
      group.clear();
    };
    for (auto& s : segments) {
      if (s.type == Segment::Type::Text && !s.link) {
        group.push_back(std::move(s));
      } else {
        // The waiting texts must go out before this segment, or the order of the paragraph would
        // change.
        flush();
        rebuilt.push_back(std::move(s));
      }
    }
    flush();
    segments = std::move(rebuilt);
  }

  // Text in links counts too. A paragraph of digits and signs alone ends here.
  bool letters = false;
  for (const auto& s : segments) letters = letters || (s.type == Segment::Type::Text && has_letter(s.text));
  if (!letters) {
    return SegmentOutcome::Kind::NothingToTranslate;
  }

  // Dominant formatting: most characters, the first on equal sums. Where
  // every text outside links has one formatting, as most paragraphs do, it is
  // that one, whatever the counts.
  const std::string* single = nullptr;
  bool several = false;
  for (const auto& s : segments) {
    if (s.type != Segment::Type::Text || s.link) continue;
    if (single == nullptr) single = &s.properties;
    several = several || s.properties != *single;
  }
  // A view of a plain segment's properties, which stay in place below.
  std::optional<std::string_view> dominant;
  // With all text inside links, dominant stays unset and no segment counts as plain.
  if (!several) {
    if (single != nullptr) dominant = *single;
  } else {
    std::vector<std::pair<std::string_view, std::size_t>> sums;
    for (const auto& s : segments) {
      if (s.type != Segment::Type::Text || s.link) continue;
      bool found = false;
      for (auto& [props, n] : sums) {
        if (props == s.properties) {
          n += appdata::utf8::count_chars(s.text);
          found = true;
        }
      }
      if (!found) sums.emplace_back(s.properties, appdata::utf8::count_chars(s.text));
    }
    std::size_t best = 0;
    for (const auto& [props, n] : sums) {
      // Strictly greater keeps the earlier formatting on a tie: 5 characters of one followed by 5
      // of another choose the first. The test for an unset value lets a first sum of 0 in.
      if (!dominant || n > best) {
        dominant = props;
        best = n;
      }
    }
  }
  auto is_plain = [&](const Segment& s) { return !s.link && dominant && s.properties == *dominant; };
  // The first plain text segment gives the base run; the loop below takes
  // only the texts of plain segments, and everything of the others.
  Segment* base = nullptr;
  for (auto& s : segments) {
    if (s.type == Segment::Type::Text && is_plain(s)) {
      base = &s;
      break;
    }
  }

  p.pieces.reserve(segments.size());
  for (auto& s : segments) {
    switch (s.type) {
      case Segment::Type::Text: {
        // An empty text makes no piece, though its segment may be the one whose markup becomes the
        // base run.
        if (s.text.empty()) break;
        if (is_plain(s)) {
          // Just the text is moved. The segment's properties must stay, because dominant may be a
          // view of them and later segments are still compared with it.
          p.pieces.push_back({.kind = PieceKind::Base, .run = 0, .text = std::move(s.text)});
        } else if (is_space_only(s.text)) {
          // Blanks in another formatting hold nothing to translate, so they become a fixed item
          // with their markup. The text is escaped here because it goes straight into XML.
          OfficeRun r;
          r.kind = RunKind::Item;
          r.open = s.open + escape_xml_text(s.text) + s.close;
          take_link_copy(r, s);
          p.pieces.push_back({.kind = PieceKind::Item, .run = p.runs.size(), .text = {}});
          p.runs.push_back(std::move(r));
        } else {
          p.pieces.push_back({.kind = PieceKind::RunText, .run = p.runs.size(), .text = std::move(s.text)});
          take_run(p.runs.emplace_back(), std::move(s));
        }
        break;
      }
      case Segment::Type::Item:
      case Segment::Type::Object: {
        if (s.type == Segment::Type::Object) {
          // The run index is taken before the push below, so it is the index of the run that will
          // hold this object.
          p.objects.push_back(
              {s.object_range.first, s.object_range.second, p.runs.size(), s.object_position});
        }
        OfficeRun r;
        r.kind = RunKind::Item;
        r.open = std::move(s.open);
        take_link_copy(r, s);
        p.pieces.push_back({.kind = PieceKind::Item, .run = p.runs.size(), .text = {}});
        p.runs.push_back(std::move(r));
        break;
      }
    }
  }

  if (base != nullptr) {
    // The loop is over and nothing compares properties any more, so the base segment can now give
    // up its markup.
    take_run(p.base_run, std::move(*base));
  } else {
    // No plain text means the texts are all in links; the first run that is not an item then
    // serves as base. It is copied, since its piece still refers to it in p.runs.
    const OfficeRun* first_text = nullptr;
    for (const auto& r : p.runs) {
      if (r.kind != RunKind::Item) {
        first_text = &r;
        break;
      }
    }
    if (first_text == nullptr) return kRefused;
    p.base_run = *first_text;
  }

  for (const auto& l : leading) p.leading_xml += l;
  for (const auto& t : trailing) p.trailing_xml += t;
  p.range = paragraph.inner;
  // Looks two levels down, which reaches the properties of runs directly in the paragraph and
  // default run properties inside the paragraph's own. The flag tells a size not yet seen from a
  // real value.
  for (const auto& child : paragraph.children) {
    for (const auto& c : child.children) {
      if (c.kind != K::RunProperties && c.kind != K::DefaultRunProperties) continue;
      if (const auto size = xml::font_size_attribute(slice(part, c.outer))) {
        if (p.has_max_size == 0 || *size > p.max_size) p.max_size = *size;
        p.has_max_size = 1;
      }
    }
  }
  // Kind 2 is always flagged, without a search.
  p.has_run_effects = kind == 2 || run_effects(part, paragraph, kind) ? 1 : 0;
  return SegmentOutcome::Kind::Segmented;
}

// Starts from a fresh outcome, as segment_markup_into needs; its paragraph is meaningful only when
// the kind is Segmented.
SegmentOutcome segment_markup(std::string_view part, const ElementNode& paragraph, bool join_amount_runs,
                              std::uint8_t kind) {
  SegmentOutcome outcome;
  outcome.kind = segment_markup_into(part, paragraph, join_amount_runs, kind, outcome.paragraph, outcome.unsupported);
  return outcome;
}

}  // namespace files::office
