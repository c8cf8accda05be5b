// Rebuilding a translated Markdown document: every accepted segment translation replaces its
// source range, and translations that would change the document's structure are dropped.

#include <algorithm>
#include <limits>

#include "appdata/utf8.hpp"
#include "files/markdown/markdown.hpp"
#include "files/markdown/structure.hpp"

namespace files::markdown {

namespace {

// Both ends are cut by the same white space set that document.cpp trims segment text with, so an
// unchanged reply compares equal to its segment. The result is a view into the argument and lives
// no longer than it.
std::string_view trim_white(std::string_view t) {
  // Unicode white space at both ends (the common ASCII cases and the wider set).
  auto is_ws_at = [&](std::size_t i, std::size_t& n) {
    auto b = static_cast<unsigned char>(t[i]);
    n = 1;
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return true;
    if (b == 0xC2 && i + 1 < t.size() &&
        (static_cast<unsigned char>(t[i + 1]) == 0x85 || static_cast<unsigned char>(t[i + 1]) == 0xA0)) {
      n = 2;
      return true;
    }
    if (b == 0xE1 && t.substr(i, 3) == "\xE1\x9A\x80") {
      n = 3;
      return true;
    }
    if (b == 0xE2 && i + 2 < t.size()) {
      auto b1 = static_cast<unsigned char>(t[i + 1]), b2 = static_cast<unsigned char>(t[i + 2]);
      // The bytes E2 80 80 to E2 80 8A are U+2000 to U+200A. The next one, U+200B (zero width
      // space), is not white space and stays in the text.
      if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        n = 3;
        return true;
      }
      if (b1 == 0x81 && b2 == 0x9F) {
        n = 3;
        return true;
      }
    }
    if (b == 0xE3 && t.substr(i, 3) == "\xE3\x80\x80") {
      n = 3;
      return true;
    }
    return false;
  };
  std::size_t a = 0;
  std::size_t n = 1;
  while (a < t.size() && is_ws_at(a, n)) a += n;
  std::size_t b = t.size();
  while (b > a) {
    // Walking backwards lands on a character's last byte, so step to its lead byte first. For "hi"
    // plus C2 A0, b is 4, k goes from 3 to 2, n becomes 2, and b drops to 2.
    std::size_t k = b - 1;
    while (k > a && appdata::utf8::is_continuation(t[k])) --k;
    // The decoded character must end exactly at b. In "x", space, stray byte 80, k lands on the
    // space but 1 + 1 is not 3, so trimming stops and the stray byte is kept.
    if (!is_ws_at(k, n) || k + n != b) break;
    b = k;
  }
  return t.substr(a, b - a);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first detects the overflow without causing it; a of zero is let through to the plain
  // product because it can't be a divisor.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

// The budget counts source bytes, each trial costing one source length. A 1 MiB source gets 64
// trials; above 8 MiB the factor takes over and leaves 8.
std::uint64_t assembly_budget(std::size_t source_length) {
  return std::max<std::uint64_t>(saturating_mul(8, source_length), 64ull * 1024 * 1024);
}

FileError assembly_error(AssemblyFailure failure) {
  return failure == AssemblyFailure::MismatchedResults ? FileError(FileError::MismatchedResults)
                                                       : FileError(FileError::NoTranslation);
}

std::string splice_replacements(std::string_view source, const std::vector<SegmentReplacement>& replacements,
                                const std::vector<bool>& flags) {
  std::string out;
  out.reserve(source.size() + source.size() / 4);
  std::size_t pos = 0;
  std::size_t n = std::min(replacements.size(), flags.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!flags[i]) continue;
    const MarkdownSegment& seg = *replacements[i].segment;
    // This check also keeps the subtraction below from wrapping, and it means replacements must
    // come in ascending source order: one that starts before pos is skipped.
    if (seg.start < pos || seg.end > source.size()) continue;  // never produced by assembly
    // A replacement whose flag is off leaves pos alone, so its source text is copied here as part
    // of the next gap, or by the final append.
    out.append(source.substr(pos, seg.start - pos));
    out.append(replacements[i].restored);
    pos = seg.end;
  }
  out.append(source.substr(pos));
  return out;
}

bool same_structure(std::string_view source, std::string_view translated) {
  return same_structure(structure_of(source), translated);
}

namespace {

// accept_by_halves against the source's structure, taken once.
void accept_halves(std::string_view source, const SourceStructure& structure,
                   const std::vector<SegmentReplacement>& replacements, std::vector<bool>& flags,
                   std::size_t from, std::size_t to, std::uint64_t& budget) {
  const std::uint64_t cost = source.size();
  // Both vectors are indexed up to `to`, so it is cut to the shorter one.
  to = std::min(to, std::min(replacements.size(), flags.size()));
  if (budget < cost || from >= to) return;
  for (;;) {
    // Budget is at least cost here, by the check on entry or the one before each further pass, so
    // the unsigned subtraction can't wrap.
    budget -= cost;
    for (std::size_t i = from; i < to; ++i) flags[i] = true;
    // The trial splices the whole document, with flags outside the range as they stand, so a range
    // is accepted only if it works together with everything accepted before it.
    if (same_structure(structure, splice_replacements(source, replacements, flags))) return;
    for (std::size_t i = from; i < to; ++i) flags[i] = false;
    if (to - from <= 1) return;
    // With four replacements of which only number 2 breaks the structure, the trials are [0,4),
    // [0,2), [2,4), [2,3) and [3,4), and 0, 1 and 3 stay accepted. The range holds at least two
    // here, so neither half is empty.
    std::size_t middle = from + (to - from) / 2;
    accept_halves(source, structure, replacements, flags, from, middle, budget);
    // Stopping here leaves the second half off, since its flags were cleared after the failed
    // trial.
    if (budget < cost) return;
    from = middle;
  }
}

}  // namespace

void accept_by_halves(std::string_view source, const std::vector<SegmentReplacement>& replacements,
                      std::vector<bool>& flags, std::size_t from, std::size_t to, std::uint64_t& budget) {
  accept_halves(source, structure_of(source), replacements, flags, from, to, budget);
}

std::expected<MarkdownTranslation, AssemblyFailure> assemble_translation(
    std::shared_ptr<const MarkdownDocument> document, std::vector<std::optional<std::string>> texts) {
  const MarkdownDocument& doc = *document;
  // Texts belong to segments by position, so a differing count makes the whole set unusable.
  if (texts.size() != doc.segments.size()) return std::unexpected(AssemblyFailure::MismatchedResults);
  const std::string_view source = doc.source.text;
  // A document made by parse_document carries its source's structure; another one has it taken here.
  std::optional<SourceStructure> taken;
  if (!doc.structure) taken = structure_of(source);
  const SourceStructure& structure = doc.structure ? *doc.structure : *taken;
  std::vector<std::size_t> lines = doc.untranslated_lines;
  std::vector<SegmentReplacement> replacements;
  for (std::size_t i = 0; i < doc.segments.size(); ++i) {
    const MarkdownSegment& seg = doc.segments[i];
    if (!texts[i]) {
      lines.push_back(seg.line);
      continue;
    }
    std::string_view trimmed = trim_white(*texts[i]);
    if (trimmed == seg.text) {
      lines.push_back(seg.line);
      continue;
    }
    auto restored = restore_markup(seg.anchors, trimmed, false);
    if (!restored) {
      lines.push_back(seg.line);
      continue;
    }
    // Writing back identical bytes is not a translation; counting it would hide the NoChanges
    // result.
    if (*restored == source.substr(seg.start, seg.end - seg.start)) {
      lines.push_back(seg.line);
      continue;
    }
    // The segment pointer stays valid because `document` is held for the whole call. The trimmed
    // text is copied since it views into texts, which is cleared below.
    replacements.push_back(SegmentReplacement{std::move(*restored), &seg, std::string(trimmed)});
  }
  texts.clear();

  std::vector<bool> flags(replacements.size(), true);
  std::string output = splice_replacements(source, replacements, flags);
  if (!same_structure(structure, output)) {
    std::fill(flags.begin(), flags.end(), false);
    const std::uint64_t cost = source.size();
    std::uint64_t budget = assembly_budget(source.size());
    accept_halves(source, structure, replacements, flags, 0, replacements.size(), budget);
    // Second chance for refused segments with underscore emphasis, one trial each from whatever
    // budget is left. Underscores next to letters may not count as emphasis in Markdown, so a
    // translation can lose it where the source had it.
    for (std::size_t i = 0; i < replacements.size(); ++i) {
      if (budget < cost) break;
      if (flags[i]) continue;
      SegmentReplacement& r = replacements[i];
      const MarkdownSegment& seg = *r.segment;
      const Wrapper* under = nullptr;
      for (const auto& a : seg.anchors) {
        const auto* w = std::get_if<Wrapper>(&a);
        // Links have different opening and closing markup, so they never match here.
        if (w && w->opening == w->closing && (w->opening == "_" || w->opening == "__")) {
          under = w;
          break;
        }
      }
      if (!under) continue;
      std::string_view range = source.substr(seg.start, seg.end - seg.start);
      auto shortcode = [](std::string_view t) {
        return t.find("{{<") != std::string_view::npos || t.find("{{%") != std::string_view::npos;
      };
      if (shortcode(range) || shortcode(r.model_text)) continue;
      // Same anchors and text as the first attempt; only the last argument differs.
      auto again = restore_markup(seg.anchors, r.model_text, true);
      if (!again) continue;
      std::string previous = std::move(r.restored);
      r.restored = std::move(*again);
      flags[i] = true;
      budget -= cost;
      // The other accepted segments stay spliced in, so a failure can only come from this one, and
      // undoing its flag returns to the last accepted set.
      if (!same_structure(structure, splice_replacements(source, replacements, flags))) {
        flags[i] = false;
        r.restored = std::move(previous);
      }
    }
    // Output still holds the refused splice of all replacements, so it is rebuilt from the final
    // flags.
    output = splice_replacements(source, replacements, flags);
  }

  std::size_t applied = 0;
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    if (flags[i]) ++applied;
    else lines.push_back(replacements[i].segment->line);
  }
  if (applied == 0) return std::unexpected(AssemblyFailure::NoChanges);
  // Sorting comes first because unique drops only neighbouring duplicates. Cells of one table row
  // can be separate segments with the same line number.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());

  MarkdownTranslation result;
  if (doc.source.utf8_bom) result.text = "\xEF\xBB\xBF";
  result.text += output;
  result.untranslated_lines = std::move(lines);
  result.applied_segments = applied;
  // Taken from the document, not from `lines`, which by now also holds refused segments and has
  // lost its duplicates.
  result.unit_count = doc.segments.size() + doc.untranslated_lines.size();
  return result;
}

}  // namespace files::markdown
