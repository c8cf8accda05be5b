#include "files/office/layout/alternate_content.hpp"

#include <deque>
#include <map>

#include "files/office/core/anchors.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::layout {

std::expected<std::vector<MirrorParagraph>, OfficeError> resolve_alternate_content(
    std::string_view part, std::vector<OfficeParagraph>& paragraphs) {
  std::vector<MirrorParagraph> mirrors;
  if (part.find("AlternateContent") == std::string_view::npos) return mirrors;
  struct Entry {
    std::uint8_t kind;  // 0 alternate content, 1 choice, 2 fallback, 3 neutral
    std::uint8_t choice_taken;
    std::uint64_t origin;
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
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (e->kind != xml::EventKind::StartTag) continue;
    const auto ns = reader.element_namespace(e->name);
    const bool mc = ns.state == xml::Namespace::State::Bound && ns.uri == ns::kMarkupCompatibility;
    const std::string_view local = e->local_name();
    Entry* parent = stack.empty() ? nullptr : &stack.back();
    Entry entry{3, 0, 0};
    if (mc && local == "AlternateContent") {
      entry = {0, 0, e->start};
    } else if (mc && local == "Choice" && parent != nullptr && parent->kind == 0 &&
               parent->choice_taken == 0) {
      parent->choice_taken = 1;
      entry = {1, 0, parent->origin};
    } else if (mc && local == "Fallback" && parent != nullptr && parent->kind == 0) {
      entry = {2, 0, parent->origin};
    } else if (parent != nullptr && (parent->kind == 1 || parent->kind == 2)) {
      entry = *parent;
    }
    stack.push_back(entry);
    if (current >= paragraphs.size() || e->end != paragraphs[current].range.first) continue;
    OfficeParagraph& p = paragraphs[current++];
    if (!p.runs.empty() || entry.kind == 0 || entry.kind == 3) {
      kept.push_back(std::move(p));
      continue;
    }
    std::pair<std::uint64_t, std::string> key{entry.origin, joined_piece_text(p.pieces)};
    if (entry.kind == 1) {
      choices[std::move(key)].push_back(kept.size());
      kept.push_back(std::move(p));
      continue;
    }
    auto it = choices.find(key);
    if (it != choices.end() && !it->second.empty()) {
      mirrors.push_back({it->second.front(), std::move(p)});
      it->second.pop_front();
    } else {
      kept.push_back(std::move(p));
    }
  }
  if (current != paragraphs.size()) return std::unexpected(OfficeError(OfficeError::Xml));
  paragraphs = std::move(kept);
  return mirrors;
}

}  // namespace files::office::layout
