/*
 * Walks the part's XML beside the paragraph list and pairs each run-less fallback paragraph with a
 * choice paragraph of the same text. A stack records where each open element stands, and a map
 * keyed by the alternate's offset and the text holds the choices still waiting for a twin. The
 * paragraphs must come in document order, because a single cursor moves through them.
 */
#include "files/office/layout/alternate_content.hpp"

#include <deque>
#include <map>

#include "files/office/core/anchors.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::layout {

std::expected<std::vector<MirrorParagraph>, OfficeError> resolve_alternate_content(
    std::string_view part, std::vector<OfficeParagraph>& paragraphs) {
  std::vector<MirrorParagraph> mirrors;
  // A plain substring search spares the XML pass and leaves the paragraphs as they are.
  if (part.find("AlternateContent") == std::string_view::npos) return mirrors;
  // Where an element stands with respect to markup-compatibility alternates.
  enum class Place : std::uint8_t {
    Alternates,  // an mc:AlternateContent element itself
    Choice,      // inside the first mc:Choice of an mc:AlternateContent
    Fallback,    // inside its mc:Fallback
    Outside,     // in no choice or fallback (a later mc:Choice counts as outside)
  };
  struct Entry {
    Place place;
    bool choice_taken;     // Alternates: its first mc:Choice has been met
    std::uint64_t origin;  // the offset of the mc:AlternateContent that holds it
  };
  std::vector<Entry> stack;
  std::map<std::pair<std::uint64_t, std::string>, std::deque<std::uint64_t>> choices;
  std::vector<OfficeParagraph> kept;
  kept.reserve(paragraphs.size());
  std::size_t current = 0;
  xml::Reader reader(part, {.namespaces = true});
  while (true) {
    auto e = reader.next();
    if (!e) return std::unexpected(OfficeError(OfficeError::Xml));
    if (e->kind == xml::EventKind::End) break;
    if (e->kind == xml::EventKind::EndTag) {
      // Start tags alone are pushed, so each end tag removes the entry of its own element.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (e->kind != xml::EventKind::StartTag) continue;
    const auto ns = reader.element_namespace(e->name);
    const bool mc = ns.state == xml::Namespace::State::Bound && ns.uri == ns::kMarkupCompatibility;
    const std::string_view local = e->local_name();
    // This pointer is good only until the push below, which may move the stack's storage.
    Entry* parent = stack.empty() ? nullptr : &stack.back();
    Entry entry{Place::Outside, false, 0};
    if (mc && local == "AlternateContent") {
      entry = {Place::Alternates, false, e->start};
    } else if (mc && local == "Choice" && parent != nullptr && parent->place == Place::Alternates &&
               !parent->choice_taken) {
      parent->choice_taken = true;
      entry = {Place::Choice, false, parent->origin};
    } else if (mc && local == "Fallback" && parent != nullptr && parent->place == Place::Alternates) {
      entry = {Place::Fallback, false, parent->origin};
    } else if (parent != nullptr && (parent->place == Place::Choice || parent->place == Place::Fallback)) {
      // Deeper elements take over place and origin, so a paragraph far inside a choice still knows
      // its alternate.
      entry = *parent;
    }
    stack.push_back(entry);
    // A paragraph is recognised by its content starting exactly where this start tag ends.
    if (current >= paragraphs.size() || e->end != paragraphs[current].range.first) continue;
    OfficeParagraph& p = paragraphs[current++];
    // A paragraph with runs stays a unit even inside a fallback.
    if (!p.runs.empty() || entry.place == Place::Alternates || entry.place == Place::Outside) {
      kept.push_back(std::move(p));
      continue;
    }
    std::pair<std::uint64_t, std::string> key{entry.origin, joined_piece_text(p.pieces)};
    if (entry.place == Place::Choice) {
      // The index points into the kept list, which only grows, so it stays right once that list
      // replaces the paragraphs.
      choices[std::move(key)].push_back(kept.size());
      kept.push_back(std::move(p));
      continue;
    }
    auto it = choices.find(key);
    if (it != choices.end() && !it->second.empty()) {
      // Equal texts pair first to first: choices "Total" at 4 and 7 serve the first and second
      // fallback "Total", and a third stays a unit.
      mirrors.push_back({it->second.front(), std::move(p)});
      it->second.pop_front();
    } else {
      kept.push_back(std::move(p));
    }
  }
  // A paragraph whose start tag was never met blocks the cursor, so the offsets do not belong to
  // this text.
  if (current != paragraphs.size()) return std::unexpected(OfficeError(OfficeError::Xml));
  paragraphs = std::move(kept);
  return mirrors;
}

}  // namespace files::office::layout
