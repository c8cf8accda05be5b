/*
 * Sets direction properties in Word and PowerPoint XML by splicing text, without building a tree.
 * The table work runs in two passes: the loaded part is scanned for table property tags and gives
 * one flag per tag, then the new text is scanned by the same function and its tag number i takes
 * flag number i. This index is the sole link between the two texts, so both scans must keep the
 * same filter and order. Changes are gathered with offsets into the unedited text and applied in
 * one forward copy.
 */
#include "files/office/render/direction.hpp"

#include <algorithm>

#include "files/direction/direction.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/layout/list_styles.hpp"
#include "files/office/layout/offsets.hpp"

namespace files::office::direction {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// The occurrences of one needle in a text, walked forward: `last` is the last
// one that ends at or before the limit given to `advance` (npos before the
// first); each byte of the text is searched once however many limits are asked.
class Occurrences {
 public:
  Occurrences(std::string_view text, std::string_view needle)
      : text_(text), needle_(needle), next_(xml::find_bytes(text, needle)) {}

  // Moves `last` up to the limit; the limits must not decrease.
  template <typename Accept>
  void advance(std::size_t limit, Accept accept) {
    // An occurrence counts when its end is within the limit: a needle of 6 bytes found at 10 is
    // left waiting by a limit of 15 and taken by 16.
    while (next_ != std::string_view::npos && next_ + needle_.size() <= limit) {
      if (accept(next_)) last = next_;
      next_ = xml::find_bytes(text_, needle_, next_ + 1);
    }
  }
  void advance(std::size_t limit) {
    advance(limit, [](std::size_t) { return true; });
  }

  std::size_t last = std::string_view::npos;

 private:
  std::string_view text_, needle_;
  std::size_t next_;
};

// The starts of the tables whose properties begin at the given positions (in
// text order): for each, the later of the last "<w:tbl>" and the last
// "<w:tbl " before it; nothing without one.
std::vector<std::optional<std::size_t>> table_starts(std::string_view text, const std::vector<std::size_t>& positions,
                                                     std::string_view open) {
  std::vector<std::optional<std::size_t>> out;
  out.reserve(positions.size());
  Occurrences opens(text, open);
  for (const std::size_t position : positions) {
    // The byte after the name must lie before the position too.
    if (position > 0)
      opens.advance(position - 1, [&](std::size_t at) {
        // The needle is also the start of longer names such as w:tblPr and w:tblGrid, so the byte
        // after it decides. The limit of `position - 1` keeps that byte in front of the properties
        // and inside the text.
        const char next = text[at + open.size()];
        return next == '>' || next == ' ';
      });
    // One entry goes out for each position, also without a table start, so that indexes stay in
    // step with `positions`.
    out.push_back(opens.last == std::string_view::npos ? std::nullopt : std::optional(opens.last));
  }
  return out;
}

// Gives the offset just past the end tag that closes the table at `start`, or the text's length
// when there is none. Nested tables are counted: outer start 1, inner start 2, inner end 1, outer
// end 0, and there the scan stops.
std::size_t table_end(std::string_view text, std::size_t start, std::string_view open) {
  const std::string close = std::string("</") + std::string(open.substr(1)) + ">";
  std::size_t level = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(open) && rest.size() > open.size() &&
        (rest[open.size()] == ' ' || rest[open.size()] == '>')) {
      ++level;
    } else if (rest.starts_with(close)) {
      if (level > 0 && --level == 0) return i + close.size();
    }
  }
  return text.size();
}

// Gathers the text of the t elements, nested tables included, for judging its direction. A read
// error ends the loop and what was gathered so far is returned.
std::string table_text(std::string_view slice) {
  std::string out;
  xml::Reader reader(slice, {.check_end_names = false, .fragment = true, .merge_references = true});
  std::size_t in_t = 0;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) break;
    const std::string_view local = e->local_name();
    if (e->kind == xml::EventKind::StartTag && local == "t") {
      ++in_t;
    } else if (e->kind == xml::EventKind::EndTag) {
      if (local == "t" && in_t > 0) --in_t;
      // The space keeps the last word of a paragraph or cell apart from the first word of the
      // next.
      if (local == "p" || local == "tc") out += ' ';
    } else if (e->kind == xml::EventKind::EmptyTag && (local == "tab" || local == "br")) {
      out += ' ';
    } else if (in_t > 0 && e->kind == xml::EventKind::Text) {
      if (auto text = xml::unescape(e->body)) out += *text;
    } else if (in_t > 0 && e->kind == xml::EventKind::CData) {
      out += e->body;
    }
  }
  return out;
}

bool has_off_value(std::string_view element) {
  return element.find("w:val=\"0\"") != std::string_view::npos ||
         element.find("w:val=\"false\"") != std::string_view::npos ||
         element.find("w:val=\"off\"") != std::string_view::npos;
}

// A change to the new text: the bytes from `start` up to, not including, `end` give way to `text`.
// Both are offsets into the text before the changes.
struct Replacement {
  std::size_t start, end;
  std::string text;
};

}  // namespace

std::optional<std::string_view> raw_attribute(std::string_view tag, std::string_view name) {
  xml::Reader reader(tag, {.check_end_names = false, .fragment = true});
  auto e = reader.next();
  if (!e || !e->is_tag()) return std::nullopt;
  auto cursor = e->attributes();
  while (auto a = cursor.next()) {
    if (*a && (*a)->name == name) return (*a)->value;
  }
  return std::nullopt;
}

std::expected<std::string, OfficeError> insert_property_in_order(std::string_view properties,
                                                                 std::string_view name,
                                                                 std::string_view element,
                                                                 std::span<const std::string_view> order) {
  auto children = xml::list_child_elements(properties);
  if (!children) return std::unexpected(children.error());
  auto index_of = [&](std::string_view n) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), n) - order.begin());
  };
  std::string out;
  for (const auto& c : *children) {
    // An existing child is replaced where it stands, whatever its place in the order, and nothing
    // is added.
    if (c.name == name) {
      out.append(properties.substr(0, c.start));
      out.append(element);
      out.append(properties.substr(c.end));
      return out;
    }
  }
  const std::size_t j = index_of(name);
  // Without a later child the element goes at the end, which also covers empty properties.
  std::size_t at = properties.size();
  for (const auto& c : *children) {
    const std::size_t k = index_of(c.name);
    // Unlisted children count as coming after, which is why a list may end at the element it
    // serves. With w:tblStyle and w:tblW present, w:bidiVisual (index 3) passes w:tblStyle (0) and
    // goes in before the unlisted w:tblW.
    if (k == order.size() || k > j) {
      at = c.start;
      break;
    }
  }
  out.append(properties.substr(0, at));
  out.append(element);
  out.append(properties.substr(at));
  return out;
}

std::vector<std::size_t> find_table_properties(std::string_view text, bool word) {
  const std::string_view needle = word ? "<w:tblPr" : "<a:tblPr";
  constexpr std::string_view kChange = "<w:tblPrChange";
  constexpr std::string_view kChangeEnd = "</w:tblPrChange>";
  std::vector<std::size_t> out;
  // The last tracked-change record opened and closed before the match.
  Occurrences change(text, kChange), closed(text, kChangeEnd);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = xml::find_bytes(text, needle, from);
    if (at == std::string_view::npos) break;
    from = at + needle.size();
    if (from >= text.size()) break;
    const char next = text[from];
    // Longer names such as w:tblPrChange and w:tblPrEx begin with the needle too and are dropped
    // here.
    if (next != ' ' && next != '/' && next != '>') continue;
    change.advance(at);
    if (change.last != std::string_view::npos) {
      closed.advance(at);
      // The last record opened before this match has not been closed before it, so the match lies
      // inside that record and holds old properties.
      if (closed.last == std::string_view::npos || closed.last < change.last) continue;
    }
    out.push_back(at);
  }
  return out;
}

TableDirections table_directions(std::string_view loaded, OfficeKind kind, std::string_view target) {
  TableDirections out;
  out.rtl = files::direction::is_rtl_target(target);
  if (out.rtl) return out;
  const bool word = kind == OfficeKind::Docx;
  const std::string_view open = word ? "<w:tbl" : "<a:tbl";
  const auto positions = find_table_properties(loaded, word);
  for (const auto& start : table_starts(loaded, positions, open)) {
    if (!start) {
      out.flags.push_back(false);
      continue;
    }
    // The slice runs to the table's own end tag, so an outer table is judged with the text of the
    // tables nested in it.
    const std::size_t end = table_end(loaded, *start, open);
    out.flags.push_back(files::direction::is_mostly_rtl_text(table_text(loaded.substr(*start, end - *start))));
  }
  return out;
}

std::expected<std::string, OfficeError> apply_table_direction(std::string_view loaded, std::string new_text,
                                                              OfficeKind kind, std::string_view target,
                                                              std::vector<std::size_t>* offsets) {
  return apply_table_directions(table_directions(loaded, kind, target), std::move(new_text), kind, offsets);
}

bool changes_no_table(const TableDirections& directions) {
  // Only tables written right to left change for a left-to-right target.
  return !directions.rtl && std::find(directions.flags.begin(), directions.flags.end(), true) == directions.flags.end();
}

std::expected<std::string, OfficeError> apply_table_directions(const TableDirections& directions,
                                                               std::string new_text, OfficeKind kind,
                                                               std::vector<std::size_t>* offsets) {
  const bool rtl = directions.rtl;
  const bool word = kind == OfficeKind::Docx;
  const std::vector<bool>& flags = directions.flags;
  if (changes_no_table(directions)) return new_text;
  const auto positions = find_table_properties(new_text, word);
  std::vector<Replacement> changes;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Tables past the last flag are left alone. The flags are empty for a right-to-left target, so
    // `rtl` has to be tested first.
    if (!rtl && (i >= flags.size() || !flags[i])) continue;
    const std::size_t position = positions[i];
    const std::string_view from_here = std::string_view(new_text).substr(position);
    if (word) {
      auto range = find_element_range(from_here, "w:tblPr");
      if (!range) return std::unexpected(range.error());
      if (range->kind == ElementRange::Kind::NotFound) continue;
      const std::string_view content =
          range->kind == ElementRange::Kind::Element
              ? from_here.substr(range->content_start, range->content_end - range->content_start)
              : std::string_view();
      auto children = xml::list_child_elements(content);
      if (!children) return std::unexpected(children.error());
      bool on = false;
      for (const auto& c : *children) {
        if (c.name == "w:bidiVisual") {
          on = !has_off_value(content.substr(c.start, c.end - c.start));
          break;
        }
      }
      // An absent property counts as off, so for a left-to-right target the off value is written
      // just where the table was switched on before.
      if (on == rtl) continue;
      auto inserted = insert_property_in_order(
          content, "w:bidiVisual", rtl ? "<w:bidiVisual/>" : "<w:bidiVisual w:val=\"0\"/>", TBLPR_ORDER);
      if (!inserted) return std::unexpected(inserted.error());
      changes.push_back(
          {position + range->start, position + range->end, "<w:tblPr>" + *inserted + "</w:tblPr>"});
    } else {
      const std::size_t gt = from_here.find('>');
      if (gt == std::string_view::npos) return xml_error();
      const std::string_view tag = from_here.substr(0, gt + 1);
      xml::Reader reader(tag, {.check_end_names = false, .fragment = true});
      auto e = reader.next();
      if (!e || !e->is_tag()) return xml_error();
      const auto answer = read_paragraph_alignment(tag).rtl;
      // An absent rtl attribute needs the change for a right-to-left target but not for the other,
      // where just an explicit true is undone.
      const bool needed = rtl ? answer != true : answer == true;
      if (!needed) continue;
      auto rewritten = layout::rewrite_start_tag(tag, {{"rtl", rtl ? "1" : "0"}});
      if (!rewritten) return std::unexpected(rewritten.error());
      changes.push_back({position, position + tag.size(), std::move(*rewritten)});
    }
  }
  if (changes.empty()) return new_text;
  // The returns above leave the offsets alone, as the text they point into comes back unchanged.
  if (offsets != nullptr) {
    std::vector<layout::Replaced> replaced;
    replaced.reserve(changes.size());
    for (const auto& c : changes) replaced.push_back({c.start, c.end, c.text.size()});
    layout::move_offsets(*offsets, replaced);
  }
  std::string out;
  out.reserve(new_text.size() + 64 * changes.size());
  std::size_t at = 0;
  for (const auto& c : changes) {
    // The changes must be ascending and must not overlap, or this length would wrap around. They
    // follow the order in which the tags were found.
    out.append(new_text, at, c.start - at);
    out += c.text;
    at = c.end;
  }
  out.append(new_text, at, std::string::npos);
  return out;
}

}  // namespace files::office::direction
