// The translated text writer's first stage: faces, glyphs and CIDs, and the subset fonts.
#include "files/pdf/writer/glyph_assignment.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <vector>

#include "files/parallel.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::unicode {

namespace {

constexpr std::pair<char32_t, char32_t> kSubstitutes[] = {
    {0x2022, 0x30FB}, {0x2217, 0x002A}, {0x25AA, 0x25A0}, {0x25FC, 0x25A0},
    {0x25E6, 0x25CB}, {0x27A2, 0x25B6}, {0x26AB, 0x25CF},
};

std::optional<char32_t> substitute(char32_t c) {
  for (const auto& [from, to] : kSubstitutes)
    if (from == c) return to;
  return std::nullopt;
}

// The entry of the chain and its glyph that draw c.
std::optional<std::pair<std::size_t, std::uint16_t>> resolve(const fonts::FontFallbackChain& chain, char32_t c,
                                                             bool allow_placeholders) {
  const auto& faces = chain.faces;
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (auto g = faces[i].glyph(c)) return std::pair{i, *g};
  if (allow_placeholders && c == 0x00B5) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (auto g = faces[i].glyph(0x00B5)) return std::pair{i, *g};
      // The micro sign may be drawn as the Greek letter mu, U+03BC.
      if (auto g = faces[i].glyph(0x03BC)) return std::pair{i, *g};
    }
  } else if (const auto sub = substitute(c)) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (auto g = faces[i].glyph(c)) return std::pair{i, *g};
      if (auto g = faces[i].glyph(*sub)) return std::pair{i, *g};
    }
  }
  if (!allow_placeholders) return std::nullopt;
  // Last resorts are a white square and then glyph 0 of the first face, so with placeholders
  // allowed there is always a result. The returned index counts within this chain and still has to
  // be mapped through chain_faces.
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (auto g = faces[i].glyph(0x25A1)) return std::pair{i, *g};
  return std::pair{std::size_t{0}, std::uint16_t{0}};
}

// The distinct (chain, character) pairs of the lines' texts. Each chain keeps
// a flag for every character of the Basic Multilingual Plane it has met, so
// that a pair is looked up in the set only when it first comes.
std::set<std::pair<std::size_t, char32_t>> line_pairs(const std::vector<TranslatedLine>& lines) {
  std::set<std::pair<std::size_t, char32_t>> pairs;
  std::map<std::size_t, std::vector<bool>> met;
  for (const TranslatedLine& line : lines) {
    std::vector<bool>& seen = met[line.chain];
    if (seen.empty()) seen.resize(0x10000, false);
    for (std::size_t pos = 0; pos < line.text.size();) {
      const char32_t c = layout::next_char(line.text, pos);
      // The flags reach only to U+FFFF; characters above it go to the set each time, which drops
      // repeats.
      if (c > 0xFFFF) {
        pairs.emplace(line.chain, c);
      } else if (!seen[c]) {
        seen[c] = true;
        pairs.emplace(line.chain, c);
      }
    }
  }
  return pairs;
}

}  // namespace

std::pair<std::uint16_t, std::string> glyph_actual_text(const ShapedRun& run, std::size_t i) {
  const std::uint16_t glyph = run.glyphs[i].glyph_id;
  const char32_t first = layout::first_char(run.text);
  // A run that begins with a Thai character and has no more characters than glyphs is split: two
  // characters on three glyphs give one each to the first two and none to the third. In other runs
  // the first glyph carries the whole text and the rest carry none, so that the text is not
  // repeated.
  if (!run.text.empty() && first >= 0x0E01 && first <= 0x0E5B &&
      layout::count_chars(run.text) <= run.glyphs.size()) {
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < run.text.size(); ++k) {
      const std::size_t start = pos;
      layout::next_char(run.text, pos);
      if (k == i) return {glyph, run.text.substr(start, pos - start)};
    }
    return {glyph, {}};
  }
  return {glyph, i == 0 ? run.text : std::string{}};
}

std::expected<GlyphAssignment, PdfError> assign_glyphs(folivar::Document& doc, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders) {
  GlyphAssignment a;
  for (const fonts::FontFallbackChain* chain : chains) {
    auto& numbers = a.chain_faces.emplace_back();
    for (const fonts::FontFace& face : chain->faces) {
      // Faces count as the same when they share the same bytes in memory; contents are not
      // compared. A face used by several chains thus gets one number, one set of CIDs and one
      // subset.
      const auto same = std::find_if(a.faces.begin(), a.faces.end(), [&](const fonts::FontFace* f) {
        return f->bytes().data() == face.bytes().data() && f->bytes().size() == face.bytes().size();
      });
      if (same != a.faces.end()) {
        numbers.push_back(static_cast<std::size_t>(same - a.faces.begin()));
        continue;
      }
      numbers.push_back(a.faces.size());
      // Pointers into the chains are kept, so the chains must outlive the returned assignment.
      a.faces.push_back(&face);
      auto parsed = subset::SfntFace::parse(face.bytes());
      // An unreadable face is no failure yet; it becomes one below only if some text needs it.
      a.tables.push_back(parsed ? std::optional(std::move(*parsed)) : std::nullopt);
    }
  }
  a.char_glyphs.resize(a.faces.size());
  a.char_cids.resize(a.faces.size());
  a.run_cids.resize(a.faces.size());

  const std::set<std::pair<std::size_t, char32_t>> pairs = line_pairs(lines);
  std::map<std::pair<std::size_t, char32_t>, std::size_t> pair_faces;
  for (const auto& [chain, c] : pairs) {
    const auto hit = resolve(*chains[chain], c, allow_placeholders);
    if (!hit) return std::unexpected(PdfError::binding("missing translation glyph"));
    const std::size_t face = a.chain_faces[chain][hit->first];
    a.char_glyphs[face].emplace(c, hit->second);
    pair_faces.emplace(std::pair{chain, c}, face);
  }
  for (std::size_t face = 0; face < a.faces.size(); ++face) {
    if (a.char_glyphs[face].size() > 65535) return std::unexpected(PdfError::binding(kTooLargeText));
    // CIDs start at 1 and follow character order, leaving 0 unassigned. The size check above keeps
    // the last one at 65535 or less, within 16 bits.
    std::uint16_t next = 1;
    for (const auto& [c, glyph] : a.char_glyphs[face]) a.char_cids[face].emplace(c, next++);
  }
  for (const auto& [key, face] : pair_faces) {
    const char32_t c = key.second;
    const bool actual_text = c == 0x00A0 || !a.faces[face]->glyph(c).has_value();
    a.char_slots.emplace(key, CharSlot{face, a.char_cids[face].at(c), actual_text});
  }

  for (const TranslatedLine& line : lines) {
    for (const ShapedRun& run : line.runs) {
      const std::size_t face = a.chain_faces[line.chain][run.face];
      for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
        // Run CIDs continue after those of the characters: with three characters the first is 4.
        // The key is glyph and text together, so a repeated pair keeps its CID, while one glyph
        // standing for two texts gets two.
        const std::size_t next = a.char_cids[face].size() + a.run_cids[face].size() + 1;
        if (next > 65535) return std::unexpected(PdfError::binding(kTooLargeText));
        a.run_cids[face].try_emplace(glyph_actual_text(run, i), static_cast<std::uint16_t>(next));
      }
    }
  }

  // The faces' subsets (their font files compressed) are made side by side,
  // then added to the document in face order: the first failure in that
  // order, or exception, is the call's, as when each is made in turn. A face
  // that an earlier write embedded here gets one font file for both.
  const auto used = [&a](std::size_t face) { return !a.char_cids[face].empty() || !a.run_cids[face].empty(); };
  std::vector<subset::DocumentSubset> earlier;
  if (std::ranges::any_of(std::views::iota(std::size_t{0}, a.faces.size()), used))
    earlier = subset::document_subsets(doc);
  std::vector<std::optional<std::expected<subset::PreparedSubset, PdfError>>> prepared(a.faces.size());
  std::vector<std::exception_ptr> thrown(a.faces.size());
  // Each call writes only the slots of its own face and leaves doc alone, so no locking is needed
  // here. An exception is stored to be thrown again on the calling thread.
  files::for_each_parallel(a.faces.size(), static_cast<unsigned>(a.faces.size()), [&](std::size_t face) {
    if (!used(face) || !a.tables[face]) return;
    try {
      prepared[face] = subset::prepare_subset_font(*a.tables[face], a.char_cids[face], a.char_glyphs[face],
                                                   a.run_cids[face], subset::earlier_subsets(earlier, *a.tables[face]));
    } catch (...) {
      thrown[face] = std::current_exception();
    }
  });
  for (std::size_t face = 0; face < a.faces.size(); ++face) {
    if (!used(face)) continue;
    // An unreadable table or a stored exception leaves prepared empty, so both are checked before
    // it is dereferenced.
    if (!a.tables[face]) return std::unexpected(PdfError(PdfError::Font));
    if (thrown[face]) std::rethrow_exception(thrown[face]);
    if (!*prepared[face]) return std::unexpected(std::move(prepared[face]->error()));
    // Changes the document, and therefore runs one face at a time.
    auto id = subset::add_subset_font(doc, *a.tables[face], std::move(**prepared[face]));
    if (!id) return std::unexpected(id.error());
    a.font_ids.emplace(face, *id);
  }
  return a;
}

}  // namespace files::pdf::unicode
