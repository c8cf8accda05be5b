/*
 * Reads the XML of single parts event by event and reports what stays in the source language and
 * which byte ranges hold translatable text. The ranges and the drawing id that scan_text_bodies
 * returns have the form that keep_paragraphs_in_ranges and mirror_diagram_drawing take. The latter
 * pairs the data part's paragraphs with those of the cached drawing by their text and refuses when
 * the pairing is not one to one. Offsets count bytes of the part's text, so they hold only while
 * that text is unchanged.
 */
#include "files/office/document/scan.hpp"

#include <unordered_map>

#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/office/core/lookups.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/package/relationships.hpp"
#include "files/office/package/slide_parts.hpp"

namespace files::office {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

constexpr std::string_view kPresentationMain = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kPresentationMainStrict = "http://purl.oclc.org/ooxml/presentationml/main";
constexpr std::string_view kModernComments = "http://schemas.microsoft.com/office/powerpoint/2018/8/main";
constexpr std::string_view kChart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kChartStrict = "http://purl.oclc.org/ooxml/drawingml/chart";
constexpr std::string_view kDiagram = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
constexpr std::string_view kDiagramStrict = "http://purl.oclc.org/ooxml/drawingml/diagram";
constexpr std::string_view kDiagram2008 = "http://schemas.microsoft.com/office/drawing/2008/diagram";

// An unbound prefix gives an empty URI, which equals none of the namespace constants above, so
// such an element counts as foreign instead of failing the scan.
std::string_view uri_of(const xml::Reader& reader, std::string_view name) {
  const auto ns = reader.element_namespace(name);
  return ns.state == xml::Namespace::State::Bound ? ns.uri : std::string_view{};
}

// Names added here must also be covered by a stem in may_hold_revision, or its quick search would
// answer false for a part that holds them.
bool is_revision_name(std::string_view local) {
  static constexpr std::string_view kNames[] = {
      "del",     "ins",       "moveTo",          "moveFrom",         "cellDel",
      "cellIns", "cellMerge", "numberingChange", "moveToRangeStart", "moveFromRangeStart"};
  for (const auto n : kNames) {
    if (n == local) return true;
  }
  return local.size() >= 8 && local.ends_with("PrChange");
}

std::string_view trim(std::string_view text) { return trim_white_space(text); }

// The characters that can follow a complete tag name; they tell "del" from "delText".
constexpr bool ends_tag_name(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/'; }

}  // namespace

bool may_hold_revision(std::string_view part) {
  // Every revision name ends with one of these, or is one of these followed
  // by more name characters ("moveToRangeStart"); a tag name stands after
  // "<" or a prefix's ":".
  static constexpr std::string_view kStems[] = {"del",     "ins",       "moveTo",          "moveFrom", "cellDel",
                                                "cellIns", "cellMerge", "numberingChange", "PrChange"};
  for (const std::string_view stem : kStems) {
    // "PrChange" is the end of longer names such as "rPrChange", so the byte before it is not
    // checked. "moveTo" and "moveFrom" also begin longer names, so the byte after them is not
    // checked; this lets "moveToRangeEnd" answer true as well, which is allowed for a search that
    // may only err towards true.
    const bool any_start = stem == "PrChange";
    const bool longer = stem == "moveTo" || stem == "moveFrom";
    for (std::size_t at = xml::find_bytes(part, stem); at != std::string_view::npos;
         at = xml::find_bytes(part, stem, at + 1)) {
      const char before = at > 0 ? part[at - 1] : '\0';
      if (!any_start && before != '<' && before != ':') continue;
      const std::size_t after = at + stem.size();
      // For "w:del" followed by ">" the answer is true. For "w:delText" the next byte is "T", so
      // the search goes on one byte further. A stem at the very end of the text also answers true.
      if (after >= part.size() || longer || ends_tag_name(part[after])) return true;
    }
  }
  return false;
}

// Adds to `retained` without resetting it, so one record can gather several parts. Comments are
// counted, while revisions and properties are flags set to 1. After an error the record keeps what
// was added before the failure.
std::expected<void, OfficeError> scan_part_text(std::string_view part, bool is_comments_part,
                                                bool is_core_properties, bool check_revisions,
                                                RetainedParts& retained) {
  xml::Reader reader(part, {.namespaces = true});
  std::optional<std::string> capture;
  std::string_view capture_name;
  while (true) {
    // Taken before the reader moves on, so for a start tag it is the number of elements around it:
    // 1 means a direct child of the root.
    const std::size_t depth_before = reader.depth();
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    switch (e->kind) {
      case xml::EventKind::End: return {};
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        const std::string_view local = e->local_name();
        const std::string_view uri = uri_of(reader, e->name);
        // Replies count like comments of their own: a modern thread of one "cm" and two "reply"
        // elements adds 3.
        if (is_comments_part) {
          const bool word = ns::is_word_main(uri) && local == "comment";
          const bool ppt = (uri == kPresentationMain || uri == kPresentationMainStrict) && local == "cm";
          const bool modern = uri == kModernComments && (local == "cm" || local == "reply");
          if (word || ppt || modern) ++retained.comments;
        }
        if (check_revisions && ns::is_word_main(uri) && is_revision_name(local)) retained.revisions = 1;
        // Only a start tag opens a capture, since an empty tag has no text to collect.
        if (is_core_properties && e->kind == xml::EventKind::StartTag && depth_before == 1 &&
            (local == "title" || local == "subject" || local == "category" || local == "keywords" ||
             local == "description")) {
          capture.emplace();
          capture_name = local;
        }
        break;
      }
      case xml::EventKind::EndTag:
        // The depth is back at 1 only when the root's child itself closes. An element nested in
        // the property closes deeper, so its text stays part of the same capture.
        if (capture && reader.depth() == 1) {
          const std::string_view text = trim(*capture);
          // White space alone does not count as a property. The python-pptx phrase is ignored only
          // as a description; the same words as a title set the flag.
          if (!text.empty() && !(capture_name == "description" && text == "generated using python-pptx"))
            retained.properties = 1;
          capture.reset();
        }
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (capture) capture->append(e->body);
        break;
      case xml::EventKind::Reference:
        if (capture) {
          // References arrive as events apart from the text around them, so they are appended in
          // place to keep the captured text whole. One that cannot be resolved fails the scan, but
          // only inside a capture.
          const auto c = xml::reference_char(e->name);
          if (!c) return xml_error();
          if (!xml::append_unescaped(*capture, e->raw)) return xml_error();
        }
        break;
      default: break;
    }
  }
}

// Keeps a stack of open elements, each with a class: 0 title, 1 tx, 2 rich, 3 pt, 4 t, 5
// everything else. A range is decided when its element closes, from the classes of the elements
// still open around it.
std::expected<TextBodyRanges, OfficeError> scan_text_bodies(std::string_view part, bool is_diagram_data) {
  TextBodyRanges out;
  xml::Reader reader(part, {.namespaces = true});
  struct Open {
    std::uint8_t cls;
    std::uint64_t start;
  };
  std::vector<Open> stack;
  auto classify = [&](const xml::Event& e) -> std::uint8_t {
    const std::string_view uri = uri_of(reader, e.name);
    const std::string_view local = e.local_name();
    if (!is_diagram_data) {
      if (uri != kChart && uri != kChartStrict) return 5;
      return local == "title" ? 0 : local == "tx" ? 1 : local == "rich" ? 2 : 5;
    }
    if (uri != kDiagram && uri != kDiagramStrict) return 5;
    return local == "pt" ? 3 : local == "t" ? 4 : 5;
  };
  bool seen_rel = false;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    if (e->kind == xml::EventKind::End) break;
    if (e->is_tag()) {
      const std::uint8_t cls = classify(*e);
      // Handled for start and empty tags alike. Elements without an id are passed over, but a
      // second one with an id is an error, as the drawing would no longer be certain.
      if (is_diagram_data && e->local_name() == "dataModelExt" && uri_of(reader, e->name) == kDiagram2008) {
        auto id = read_rel_id(*e);
        if (!id) return std::unexpected(id.error());
        if (*id) {
          if (seen_rel) return xml_error();
          seen_rel = true;
          out.drawing_rel_id = std::move(**id);
        }
      }
      if (e->kind == xml::EventKind::StartTag) stack.push_back({cls, e->start});
    } else if (e->kind == xml::EventKind::EndTag) {
      if (stack.empty()) return xml_error();
      const Open top = stack.back();
      stack.pop_back();
      const std::size_t n = stack.size();
      // The closed element is already popped, so stack[n - 1] is its parent. With classes 5, 5, 0,
      // 1 still open, a closing 2 has parent 1 and grandparent 0 and is kept; an element between
      // them would break the match. What stands above the title is not checked, so axis titles
      // match too.
      const bool chart = top.cls == 2 && n >= 2 && stack[n - 1].cls == 1 && stack[n - 2].cls == 0;
      const bool diagram = top.cls == 4 && n >= 1 && stack[n - 1].cls == 3;
      // The range runs from the first byte of the start tag to the first byte of the end tag, so
      // paragraphs inside the body lie wholly within it.
      if (chart || diagram) out.ranges.emplace_back(top.start, e->start);
    }
  }
  if (!stack.empty()) return xml_error();
  return out;
}

std::expected<bool, OfficeError> has_letter_text(std::string_view part) {
  return has_letter_text_outside(part, {});
}

std::expected<bool, OfficeError> has_untranslated_text(std::string_view part,
                                                       const std::vector<OfficeParagraph>& paragraphs) {
  return has_letter_text_outside_ranges(part, [&] {
    std::vector<ByteRange> ranges;
    ranges.reserve(paragraphs.size());
    for (const auto& p : paragraphs) ranges.push_back(p.range);
    return ranges;
  }());
}

// Both ends must lie in the same range, and touching its bounds counts as inside. With the range
// 100 to 400, a paragraph at 120 to 180 stays and one at 390 to 420 goes. An empty list of ranges
// removes all paragraphs.
void keep_paragraphs_in_ranges(std::vector<OfficeParagraph>& paragraphs,
                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  std::erase_if(paragraphs, [&](const OfficeParagraph& p) {
    for (const auto& [start, end] : ranges) {
      if (start <= p.range.first && p.range.second <= end) return false;
    }
    return true;
  });
}

// Keep means that no drawing is named or that the drawing holds no letter text. Drop means that
// the drawing cannot be found or matched with certainty. Companion carries the drawing with one
// mirror for each data paragraph. Errors are left for parts that cannot be read.
std::expected<DiagramStep, OfficeError> mirror_diagram_drawing(
    const package::OpenPackage& package, std::string_view data_part,
    const std::optional<std::string>& relationship_id, const std::vector<OfficeParagraph>& paragraphs) {
  const DiagramStep keep{DiagramStep::Kind::Keep, std::nullopt};
  const DiagramStep drop{DiagramStep::Kind::Drop, std::nullopt};
  if (!relationship_id) return keep;
  auto direct = inheritance::find_relationship(package, data_part, "diagramDrawing", *relationship_id);
  if (!direct) return std::unexpected(direct.error());
  std::optional<std::string> target = std::move(*direct);
  // The id may belong to the slide instead of the data part. Relationship ids are unique only
  // within their source part, so only slides that point to this data part are asked. Several
  // slides may agree on one drawing; two different drawings give Drop.
  if (!target) {
    auto slides = list_slide_parts(package);
    while (auto slide = slides.next()) {
      auto data = read_relationships(package, *slide, "diagramData");
      if (!data) return std::unexpected(data.error());
      for (const auto& rel : *data) {
        if (rel.target != data_part) continue;
        auto drawing = inheritance::find_relationship(package, *slide, "diagramDrawing", *relationship_id);
        if (!drawing) return std::unexpected(drawing.error());
        if (!*drawing) continue;
        if (target && *target != **drawing) return drop;
        target = std::move(*drawing);
      }
    }
  }
  if (!target || target->size() < 20 || !target->starts_with("ppt/diagrams/drawing") ||
      !target->ends_with(".xml"))
    return drop;
  const auto index = package::name_lookup(package, *target);
  if (!index) return drop;
  auto text = read_package_part(package, *target);
  if (!text) return std::unexpected(text.error());
  if (!*text) return drop;
  auto extracted = extract_part(**text, false, OfficeKind::Pptx);
  if (!extracted) return std::unexpected(extracted.error());
  if (extracted->paragraphs.empty()) {
    auto letters = has_letter_text(**text);
    if (!letters) return std::unexpected(letters.error());
    return *letters ? drop : keep;
  }
  constexpr std::size_t kAmbiguous = static_cast<std::size_t>(-1);
  std::unordered_map<std::string, std::size_t> by_text;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // Paragraphs are matched by rendered text alone. If two data paragraphs both read "Yes",
    // neither can be told from the other, so the text is marked ambiguous and the drawing ends as
    // Drop.
    auto [it, inserted] = by_text.try_emplace(render_source_pieces(paragraphs[i].pieces), i);
    if (!inserted) it->second = kAmbiguous;
  }
  std::vector<bool> matched(paragraphs.size(), false);
  std::vector<MirrorParagraph> mirrors;
  for (auto& p : extracted->paragraphs) {
    const auto it = by_text.find(render_source_pieces(p.pieces));
    if (it == by_text.end() || it->second == kAmbiguous || matched[it->second]) return drop;
    matched[it->second] = true;
    mirrors.push_back({it->second, std::move(p)});
  }
  // No data paragraph is matched twice, so equal counts prove that each one has a mirror. Three
  // data paragraphs with two mirrors give Drop.
  if (mirrors.size() != paragraphs.size()) return drop;
  // Letter text outside the mirrors has no data paragraph to take a translation from. This check
  // must come before the text and the mirrors are moved into the result.
  auto outside = has_letter_text_outside(**text, mirrors);
  if (!outside) return std::unexpected(outside.error());
  if (*outside) return drop;
  DiagramDrawing drawing{*target, std::move(**text), std::move(mirrors), *index};
  return DiagramStep{DiagramStep::Kind::Companion, std::move(drawing)};
}

}  // namespace files::office
