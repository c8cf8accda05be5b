/*
 * Walks one paragraph entry in two steps. settle_into turns away entries that must stay in the
 * source language, folds fields that cross the paragraph's edges, and segments the rest;
 * complete_into then adds the notes of Word revisions and fields and says whether there is a unit.
 * walk_into runs both on a unit built in place, and walk_alone does so with the entry's own note
 * list.
 */
#include "files/office/core/entry_walk.hpp"

#include <algorithm>
#include <utility>

#include "files/office/core/inline.hpp"
#include "files/office/core/kept_note.hpp"
#include "files/office/core/lookups.hpp"

namespace files::office::extraction {

using K = ElementKind;

// Changes the entry's tree while folding and resolving, so it is meant to run once per entry. Each
// return without an answer leaves a note that says why.
std::optional<SegmentOutcome::Kind> EntryWalk::settle_into(ParagraphEntry& entry,
                                                           std::vector<KeptParagraph>& kept_notes,
                                                           bool fields, OfficeParagraph& p) const {
  ElementNode& tree = entry.tree;
  auto note = [&](const ElementNode& node, KeptReason reason) {
    auto kept = kept_note(part_, node, reason);
    kept.ordinal = entry.number;
    kept_notes.push_back(std::move(kept));
  };
  if (entry.marked) {
    note(tree, KeptReason::CrossedByRange);
    return std::nullopt;
  }
  if (tree.kind != K::Paragraph) {
    note(tree, KeptReason::Nested);
    return std::nullopt;
  }
  if (word_ && fields) {
    // The fields follow one another without overlapping: only those from
    // the first that ends after the paragraph's start can reach into it.
    const auto first = std::partition_point(field_spans_.begin(), field_spans_.end(), [&](const auto& span) {
      return span.second <= tree.inner.first;
    });
    for (auto span = first; span != field_spans_.end() && span->first < tree.inner.second; ++span) {
      const auto [fs, fe] = *span;
      const bool overlaps = fs < tree.inner.second && fe > tree.inner.first;
      // A field wholly inside the paragraph is left alone. With the paragraph at [100, 200), a
      // field at [50, 120) is folded and one at [110, 150) is not.
      if (!overlaps || !(fs < tree.inner.first || fe > tree.inner.second)) continue;
      std::vector<ElementNode> folded;
      std::optional<ElementNode> field;
      for (auto& c : tree.children) {
        // Properties and edges stay direct children of the paragraph and are not drawn into the
        // field.
        const bool fixed = c.kind == K::ParagraphProperties || c.kind == K::EndParagraphProperties ||
                           c.kind == K::LeadingEdge || c.kind == K::TrailingEdge;
        // A child that the field touches only in part goes into it whole.
        if (!fixed && c.outer.first < fe && c.outer.second > fs) {
          if (!field) {
            field.emplace();
            field->kind = K::Field;
            field->outer = c.outer;
            field->inner = c.inner;
            field->in_table = c.in_table;
          }
          // The folded field grows to the end of the last child it takes in.
          field->outer.second = c.outer.second;
          field->children.push_back(std::move(c));
          continue;
        }
        if (field) {
          folded.push_back(std::move(*field));
          field.reset();
        }
        folded.push_back(std::move(c));
      }
      if (field) folded.push_back(std::move(*field));
      tree.children = std::move(folded);
    }
  }
  if (!resolve_inline_structures(part_, tree.children)) {
    note(tree, KeptReason::Unresolved);
    return std::nullopt;
  }
  std::optional<std::uint64_t> unsupported;
  const auto answer = segment_markup_into(part_, tree, body_text_, paragraph_kind_, p, unsupported);
  if (answer == SegmentOutcome::Kind::NotSegmentable) {
    note(tree, KeptReason::Unresolved);
    // kept_note may settle on another reason than the one asked for; the element name belongs only
    // to an unresolved note.
    if (unsupported && kept_notes.back().reason == KeptReason::Unresolved)
      kept_notes.back().element = element_name_at(part_, *unsupported);
    return std::nullopt;
  }
  return answer;
}

bool EntryWalk::complete_into(ParagraphEntry& entry, SegmentOutcome::Kind answer, OfficeParagraph& paragraph,
                              std::vector<KeptParagraph>& kept_notes) const {
  const ElementNode& tree = entry.tree;
  if (word_) {
    for (const auto& c : tree.children) {
      // These notes are made before the answer is looked at, so a paragraph without a unit still
      // reports its fields and revisions.
      if (c.kind != K::Revision && c.kind != K::Field) continue;
      auto kept = kept_note(part_, c, KeptReason::Nested);
      // Contents without a letter are not worth a note, except a table of contents.
      if (kept.reason != KeptReason::TableOfContents && !has_letter(kept.preview)) continue;
      kept.ordinal = entry.number;
      kept_notes.push_back(std::move(kept));
    }
  }
  if (answer != SegmentOutcome::Kind::Segmented) return false;
  if (word_) {
    paragraph.ordinal = entry.number;
    paragraph.in_table = tree.in_table;
  }
  return true;
}

void EntryWalk::walk_into(ParagraphEntry& entry, std::vector<OfficeParagraph>& units,
                          std::vector<KeptParagraph>& kept_notes, bool fields) const {
  OfficeParagraph& unit = units.emplace_back();
  const auto answer = settle_into(entry, kept_notes, fields, unit);
  if (answer && complete_into(entry, *answer, unit, kept_notes)) {
    // The entry keeps a pointer into `units`; growing the vector past its reserve would leave it
    // dangling.
    entry.unit = &unit;
  } else {
    units.pop_back();
  }
}

void EntryWalk::walk_alone(ParagraphEntry& entry, std::vector<OfficeParagraph>& units) const {
  // Notes go to the entry itself, so walks running side by side share no note list.
  walk_into(entry, units, entry.notes, false);
  entry.tree = ElementNode{};
  entry.done = true;
}
}  // namespace files::office::extraction
