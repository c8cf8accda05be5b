#include "files/office/core/list_walk.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "files/office/core/line_join.hpp"
#include "files/parallel.hpp"

namespace files::office::extraction {

namespace {

// The walk of a part's paragraph list, entry by entry, into its units.
class ListWalk {
 public:
  ListWalk(std::string_view part, bool body_text, OfficeKind kind, const EntryWalk& steps)
      : part_(part), body_text_(body_text), kind_(kind), steps_(steps) {}

  // The units of the list, in its order, and the notes, into `result`.
  void make_units(std::deque<ParagraphEntry>& list, ExtractedPart& result) const {
    if (kind_ != OfficeKind::Docx || list.size() < 2 * kPiece) {
      walk(list, 0, list.size(), result.kept, [&](std::size_t, OfficeParagraph& paragraph) {
        result.paragraphs.push_back(std::move(paragraph));
      });
      return;
    }
    struct PieceUnits {
      std::vector<OfficeParagraph*> order;
      std::vector<OfficeParagraph> walked;  // the units this walk made, never grown past its reserve
      std::vector<KeptParagraph> kept;
    };
    std::vector<PieceUnits> pieces((list.size() + kPiece - 1) / kPiece);
    for_each_parallel(pieces.size(), 4, [&](std::size_t i) {
      PieceUnits& piece = pieces[i];
      const std::size_t from = i * kPiece, to = std::min(list.size(), (i + 1) * kPiece);
      piece.order.reserve(to - from);
      // Each entry not walked early gives at most one unit.
      std::size_t waiting = 0;
      for (std::size_t p = from; p < to; ++p) waiting += list[p].done ? 0 : 1;
      piece.walked.reserve(waiting);
      walk(list, from, to, piece.kept, [&](std::size_t p, OfficeParagraph& paragraph) {
        piece.order.push_back(list[p].done ? &paragraph : &piece.walked.emplace_back(std::move(paragraph)));
      });
    });
    std::size_t units = 0;
    for (const auto& piece : pieces) units += piece.order.size();
    result.paragraphs.reserve(units);
    for (auto& piece : pieces) {
      for (OfficeParagraph* unit : piece.order) result.paragraphs.push_back(std::move(*unit));
      std::move(piece.kept.begin(), piece.kept.end(), std::back_inserter(result.kept));
    }
  }

 private:
  // A Word part's paragraphs from this many on are walked in pieces of this many.
  static constexpr std::size_t kPiece = 512;

  // The walk that makes the units, over the paragraphs [from, to) of `list`.
  // The trees of paragraphs already handled are released as the walk goes on.
  // `emit(p, paragraph)` takes (moves from) the unit made of list entry p.
  template <typename Emit>
  void walk(std::deque<ParagraphEntry>& list, std::size_t from, std::size_t to,
            std::vector<KeptParagraph>& kept_notes, Emit&& emit) const {
    std::size_t released = from;
    for (std::size_t p = from; p < to; ++p) {
      for (; released < p; ++released) list[released].tree = ElementNode{};
      ParagraphEntry& entry = list[p];
      if (entry.done) {
        std::move(entry.notes.begin(), entry.notes.end(), std::back_inserter(kept_notes));
        if (entry.unit != nullptr) emit(p, *entry.unit);
        continue;
      }
      auto outcome = steps_.settle(entry, kept_notes, true);
      if (!outcome) continue;
      if (outcome->kind == SegmentOutcome::Kind::Segmented && kind_ == OfficeKind::Pptx && body_text_) {
        std::vector<ElementNode*> following;
        for (std::size_t q = p + 1; q < list.size(); ++q) following.push_back(&list[q].tree);
        std::vector<bool> marks;
        for (std::size_t q = p + 1; q < list.size(); ++q) marks.push_back(list[q].marked);
        const std::size_t consumed = join_lines(part_, entry.tree, outcome->paragraph, following, marks);
        p += consumed;
      }
      if (auto unit = steps_.finish(entry, *outcome, kept_notes)) emit(p, *unit);
    }
    for (; released < to; ++released) list[released].tree = ElementNode{};
  }

  const std::string_view part_;
  const bool body_text_;
  const OfficeKind kind_;
  const EntryWalk& steps_;
};

}  // namespace

void make_units(std::string_view part, bool body_text, OfficeKind kind, const EntryWalk& steps,
                std::deque<ParagraphEntry>& list, ExtractedPart& result) {
  ListWalk(part, body_text, kind, steps).make_units(list, result);
}

}  // namespace files::office::extraction
