#include "files/office/core/extract.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "files/office/core/parallel.hpp"
#include "files/office/core/part_reading.hpp"
#include "files/office/core/unit_list_preparer.hpp"
#include "files/office/core/word_bodies.hpp"
#include "files/office/core/word_body_cut.hpp"
#include "files/pages.hpp"
#include "files/processors.hpp"

namespace files::office {

namespace extraction {

namespace {

void shift_tree(ElementNode& node, std::uint64_t by) {
  node.outer.first += by;
  node.outer.second += by;
  node.inner.first += by;
  node.inner.second += by;
  for (auto& c : node.children) shift_tree(c, by);
}

// Stretch `i` of a Word part, [from, to), read between copies of the
// document's and the body's start tags (every namespace in scope where it
// starts) and their end tags (none after the last stretch); its offsets then
// become offsets in the part. With `walk`, its paragraphs that need nothing of
// the rest of the part are walked there and then, on the thread that read
// them. Nothing where the stretch does not read as a whole.
std::optional<WordBody> read_stretch(std::string_view part, const WordBodyCut& cut, bool body_text,
                                     const EntryWalk& steps, std::size_t i, std::size_t from, std::size_t to,
                                     bool last, bool walk) {
  // The stretch's trees and units take up to about twelve times its text
  // (one-word paragraphs); the room is only address space until used.
  make_heap_room(16 * (to - from));
  std::string text;
  text.reserve(cut.opening.size() + (to - from) + cut.closing.size());
  if (i > 0) text = cut.opening;
  text.append(part.substr(from, to - from));
  if (!last) text.append(cut.closing);
  WordBody body;
  if (!read_paragraphs(text, body_text, OfficeKind::Docx, true, &body)) return std::nullopt;
  if (i > 0) {
    const std::uint64_t shift = from - cut.opening.size();
    for (auto& entry : body.trees) shift_tree(entry.tree, shift);
    for (auto& mark : body.marks) {
      mark.start += shift;
      mark.end += shift;
    }
  }
  if (walk) {
    body.units.reserve(static_cast<std::size_t>(std::count_if(
        body.trees.begin(), body.trees.end(), [](const ParagraphEntry& e) { return e.alone; })));
    prefer_huge_pages(body.units.data(), body.units.capacity() * sizeof(OfficeParagraph));
    for (auto& entry : body.trees) {
      if (entry.alone) steps.walk_alone(entry, body.units);
    }
    body.walked = true;
  }
  return body;
}

}  // namespace

}  // namespace extraction

using extraction::EntryWalk;
using extraction::read_paragraphs;
using extraction::read_stretch;
using extraction::scan_word_body;
using extraction::stretch_count;
using extraction::UnitListPreparer;
using extraction::WordBodies;
using extraction::WordBody;

std::expected<ExtractedPart, OfficeError> extract_word_part(std::string_view part, bool body_text,
                                                            std::size_t stretch_bytes, unsigned stretches,
                                                            unsigned threads) {
  const auto whole = [&] { return read_paragraphs(part, body_text, OfficeKind::Docx, true); };
  const std::size_t count = stretch_count(part, stretch_bytes, stretches);
  if (count < 2) return whole();
  // Each stretch is read as soon as its end is found.
  WordBodyCut cut;
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> no_fields;
  const EntryWalk steps(part, body_text, OfficeKind::Docx, no_fields);
  std::vector<std::optional<WordBody>> read(count);
  UnitListPreparer preparer(part);
  const auto read_into = [&](std::size_t i, std::size_t from, std::size_t to, bool last, bool walk) {
    read[i] = read_stretch(part, cut, body_text, steps, i, from, to, last, walk);
  };
  // The stretches are read in order by the threads as they come free; the
  // calling thread follows the cut, reads the last stretch, then helps.
  BatchWorkers readers(std::max(1u, std::min(threads, usable_processors())) - 1);
  const bool cut_whole = scan_word_body(part, count, cut, [&](std::size_t n) {
    if (n == 1) preparer.first_cut(cut.starts[1], cut.closing);
    readers.add([&, i = n - 1, from = cut.starts[n - 1], to = cut.starts[n]] {
      read_into(i, from, to, false, true);
    });
  });
  if (!cut_whole) preparer.stop();
  if (cut_whole) read_into(cut.starts.size() - 1, cut.starts.back(), part.size(), true, true);
  readers.wait();
  read.resize(cut.starts.size());
  // A stretch that does not read leaves the answer to the reading of the whole.
  if (!cut_whole || std::any_of(read.begin(), read.end(), [](const auto& body) { return !body; })) {
    preparer.discard();
    return whole();
  }
  WordBodies joined;
  joined.stretches.reserve(read.size());
  for (auto& body : read) joined.stretches.push_back(std::move(*body));
  joined.prepared = preparer.take();
  auto out = read_paragraphs(part, body_text, OfficeKind::Docx, true, nullptr, &joined);
  if (!joined.differs && !joined.unclean.empty()) {
    // A range or a field open across a cut: the stretches after it that it
    // reaches are read again, and walked with the whole part.
    const auto again = std::move(joined.unclean);
    joined.unclean.clear();
    for_each_parallel(again.size(), threads, [&](std::size_t k) {
      const std::size_t i = again[k];
      const bool last = i + 1 == cut.starts.size();
      read[i].reset();
      read_into(i, cut.starts[i], last ? part.size() : cut.starts[i + 1], last, false);
    });
    for (const std::size_t i : again) {
      if (!read[i]) return whole();
      joined.stretches[i] = std::move(*read[i]);
    }
    out = read_paragraphs(part, body_text, OfficeKind::Docx, true, nullptr, &joined);
  }
  if (joined.differs || !joined.unclean.empty()) return whole();
  return out;
}

}  // namespace files::office
