/*
 * Shares the deciding of a rewrite run's pages with page helpers and carries jobs and answers as
 * bytes. HelperDeciders::begin sends each helper a job, decide_pages_job is the helper's side that
 * decodes it, decides and answers, and answer_of decodes the answer and checks it against the
 * run's own request and layout. take hands a part's decisions to the run, or nothing, and then the
 * run decides those pages itself. Each put function has a get function that must read the same
 * fields in the same order.
 */
#include "files/pdf/inplace/page_decisions.hpp"

#include <fmt/format.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include "appdata/applog.hpp"
#include "files/pdf/inplace/record_coding.hpp"

namespace files::pdf::inplace {

namespace {

using record_coding::Reader;
using record_coding::Writer;

constexpr std::uint32_t kJobMark = 0x45444344;        // "DCDE"
constexpr std::uint32_t kDecisionsMark = 0x4E534344;  // "DCSN"
// A helper answers its pages' decisions after a 0, or a lone 1 when it could
// not decide them (the run then decides them, and meets the error itself).
constexpr char kDecided = '\0';
constexpr char kNotDecided = '\1';
// The most answer bytes a page's decisions take, and the most of a whole answer.
constexpr std::size_t kAnswerBytesPerPage = std::size_t{8} << 20;
constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;

bool finite(double v) { return std::isfinite(v); }
bool finite_box(const Box& b) { return finite(b.x0) && finite(b.x1) && finite(b.y0) && finite(b.y1); }

// Writes a presence flag and then the value only if there is one, so an absent value costs just
// the flag.
template <class T>
void put_optional(Writer& w, const std::optional<T>& v) {
  w.flag(v.has_value());
  if (!v) return;
  if constexpr (std::is_same_v<T, std::string>) w.text(*v);
  else if constexpr (std::is_same_v<T, Box>) w.box(*v);
  else w.put(*v);
}

// The value is created first and read in place. After a failed read the optional can hold a
// half-read value, so callers give up the whole record.
template <class T>
bool get_optional(Reader& r, std::optional<T>& v) {
  bool present = false;
  if (!r.flag(present)) return false;
  if (!present) {
    v.reset();
    return true;
  }
  if constexpr (std::is_same_v<T, std::string>) return r.text(v.emplace());
  else if constexpr (std::is_same_v<T, Box>) return r.box(v.emplace());
  else return r.get(v.emplace());
}

void put_unit(Writer& w, const TextBlock& u) {
  w.text(u.id);
  w.text(u.source_text);
  w.texts(u.line_texts);
  w.boxes(u.formula_boxes);
  w.boxes(u.line_boxes);
  w.put(u.page_index);
  w.box(u.box);
  w.put(u.size);
  w.put(u.line_spacing);
  w.put(u.line_count);
  w.put(static_cast<std::uint8_t>(u.decision.disposition()));
  w.put(u.decision.reason_byte());
  w.flag(u.body_size);
  w.flag(u.tabular);
  w.flag(u.sentence_end);
  w.flag(u.short_label);
  w.put(u.alignment);
}

// The calls joined by || run left to right and stop at the first failure, so their order is the
// byte layout that put_unit writes. A field added to one must be added at the same place in the
// other.
bool get_unit(Reader& r, TextBlock& u) {
  std::uint8_t disposition = 0, reason = 0;
  if (!r.text(u.id) || !r.text(u.source_text) || !r.texts(u.line_texts) || !r.boxes(u.formula_boxes) ||
      !r.boxes(u.line_boxes) || !r.get(u.page_index) || !r.box(u.box) || !r.get(u.size) || !r.get(u.line_spacing) ||
      !r.get(u.line_count) || !r.get(disposition) || !r.get(reason) || !r.flag(u.body_size) || !r.flag(u.tabular) ||
      !r.flag(u.sentence_end) || !r.flag(u.short_label) || !r.get(u.alignment))
    return false;
  // The two bytes are turned back into a decision only as a pair; a pair that stands for no
  // decision makes the unit unreadable.
  const std::optional<BlockDecision> decision = BlockDecision::from_bytes(disposition, reason);
  if (!decision) return false;
  u.decision = *decision;
  return true;
}

// The unit is the one the Open found on its page.
bool same_unit(const TextBlock& a, const TextBlock& b) {
  // Coordinates are compared exactly, without a tolerance, because the helper is expected to
  // return the very unit the run knows. A NaN coordinate equals nothing, so such a unit never
  // matches.
  return a.id == b.id && a.source_text == b.source_text && a.line_texts == b.line_texts &&
         a.page_index == b.page_index && a.box.x0 == b.box.x0 && a.box.x1 == b.box.x1 && a.box.y0 == b.box.y0 &&
         a.box.y1 == b.box.y1 && a.size == b.size && a.line_count == b.line_count &&
         a.decision == b.decision;
}

void put_outcome(Writer& w, const UnitOutcome& o) {
  put_optional(w, o.fit_scale);
  put_optional(w, o.line_pitch);
  put_optional(w, o.placed_box);
  put_unit(w, o.unit);
  w.text(o.style.size);
  w.put(o.style.bold);
  w.text(o.style.font);
  w.put(o.style.weight);
  w.count(o.attempts.size());
  for (const FitAttempt& a : o.attempts) {
    w.flag(a.has_layout);
    w.box(a.bounds);
    w.put(a.scale);
    w.put(a.line_pitch);
    put_optional(w, a.reason);
    w.flag(a.accepted);
    w.put(a.tag);
  }
  w.boxes(o.line_boxes);
  put_optional(w, o.translation);
  w.put(o.placed_line_count);
  w.flag(o.bold);
  w.flag(o.italic);
  // The fate is encoded together with the unit's decision, so the reader needs the unit before it
  // can decode these bytes; put_unit above comes first for that reason.
  const FateBytes fate = fate_bytes(o.fate, o.unit.decision);
  w.put(fate.kind);
  w.put(fate.reason);
  w.flag(o.rewrapped);
  w.put(o.tag);
}

bool get_outcome(Reader& r, UnitOutcome& o) {
  if (!get_optional(r, o.fit_scale) || !get_optional(r, o.line_pitch) || !get_optional(r, o.placed_box) ||
      !get_unit(r, o.unit) || !r.text(o.style.size) || !r.get(o.style.bold) || !r.text(o.style.font) ||
      !r.get(o.style.weight))
    return false;
  std::size_t attempts = 0;
  // The sum is the least an attempt takes in the encoding, 52 bytes, with an absent reason counted
  // as its flag alone. It has to follow any change to the fields written for an attempt.
  if (!r.count(attempts, 1 + 32 + 8 + 8 + 1 + 1 + 1)) return false;
  o.attempts.resize(attempts);
  for (FitAttempt& a : o.attempts)
    if (!r.flag(a.has_layout) || !r.box(a.bounds) || !r.get(a.scale) || !r.get(a.line_pitch) ||
        !get_optional(r, a.reason) || !r.flag(a.accepted) || !r.get(a.tag))
      return false;
  FateBytes fate;
  if (!r.boxes(o.line_boxes) || !get_optional(r, o.translation) || !r.get(o.placed_line_count) || !r.flag(o.bold) ||
      !r.flag(o.italic) || !r.get(fate.kind) || !r.get(fate.reason) || !r.flag(o.rewrapped) || !r.get(o.tag))
    return false;
  const std::optional<UnitFate> read = fate_of_bytes(fate, o.unit.decision);
  if (!read) return false;
  o.fate = *read;
  return true;
}

// The numbers the eraser, the writer and the checks compute with are finite.
bool sound_outcome(const UnitOutcome& o) {
  // An absent value passes; a NaN or an infinity in a value that is present fails the outcome.
  return (!o.fit_scale || finite(*o.fit_scale)) && (!o.line_pitch || finite(*o.line_pitch)) &&
         (!o.placed_box || finite_box(*o.placed_box)) && std::ranges::all_of(o.line_boxes, finite_box);
}

void put_glyph(Writer& w, const GlyphBox& g) {
  w.text(g.key);
  w.put(g.page);
  for (const double v : {g.origin_x, g.origin_y, g.x0, g.x1, g.y0, g.y1}) w.put(v);
  w.put(g.char_index);
  w.put(g.code_point);
  w.flag(g.hyphen);
}

// Besides reading the fields in put_glyph's order, this refuses a glyph whose origin or box is not
// finite.
bool get_glyph(Reader& r, GlyphBox& g) {
  return r.text(g.key) && r.get(g.page) && r.get(g.origin_x) && r.get(g.origin_y) && r.get(g.x0) && r.get(g.x1) &&
         r.get(g.y0) && r.get(g.y1) && r.get(g.char_index) && r.get(g.code_point) && r.flag(g.hyphen) &&
         finite(g.origin_x) && finite(g.origin_y) && finite(g.x0) && finite(g.x1) && finite(g.y0) && finite(g.y1);
}

void put_run(Writer& w, const TextRun& t) {
  w.text(t.text);
  w.count(t.runs.size());
  for (const ShapedRun& run : t.runs) {
    w.text(run.text);
    w.count(run.glyphs.size());
    for (const ShapedGlyph& g : run.glyphs) {
      w.put(g.x_advance);
      w.put(g.x_offset);
      w.put(g.y_offset);
      w.put(g.glyph_id);
    }
    // The face index is written as 64 bits, so the layout does not depend on the width of size_t;
    // the chain index below is treated alike.
    w.put<std::uint64_t>(run.face);
  }
  put_optional(w, t.actual_text);
  w.put(t.page_index);
  w.put(t.font_size);
  for (const double v : t.matrix) w.put(v);
  for (const std::uint32_t v : t.color) w.put(v);
  w.put(t.alpha);
  w.put<std::uint64_t>(t.chain);
}

// The number of glyphs of each face of each variant's chain.
std::vector<std::vector<unsigned>> glyph_counts(const std::vector<FontVariant>& variants) {
  // Indexed by variant and then by face, in the order of the variant list and its chains, which is
  // how get_run looks up a chain and a face. The HarfBuzz face belongs to its font and is not
  // released here.
  std::vector<std::vector<unsigned>> counts;
  for (const FontVariant& v : variants) {
    auto& faces = counts.emplace_back();
    for (const fonts::FontFace& f : v.chain.faces)
      faces.push_back(hb_face_get_glyph_count(hb_font_get_face(static_cast<hb_font_t*>(f.hb_font()))));
  }
  return counts;
}

// A text run of the page, drawn with the run's fonts: a chain, faces and glyphs they have, finite numbers.
bool get_run(Reader& r, TextRun& t, const std::vector<std::vector<unsigned>>& faces) {
  std::size_t runs = 0;
  if (!r.text(t.text) || !r.count(runs, 8 + 8 + 8)) return false;
  t.runs.resize(runs);
  // The chain comes last in the bytes, after the runs, so the face indexes are kept aside until
  // the chain is known and they can be checked against its faces.
  std::vector<std::uint64_t> run_faces(runs);
  for (std::size_t i = 0; i < runs; ++i) {
    ShapedRun& run = t.runs[i];
    std::size_t glyphs = 0;
    // A glyph takes three floats and a 16-bit id, 14 bytes.
    if (!r.text(run.text) || !r.count(glyphs, 3 * sizeof(float) + sizeof(std::uint16_t))) return false;
    run.glyphs.resize(glyphs);
    for (ShapedGlyph& g : run.glyphs)
      if (!r.get(g.x_advance) || !r.get(g.x_offset) || !r.get(g.y_offset) || !r.get(g.glyph_id) ||
          !std::isfinite(g.x_advance) || !std::isfinite(g.x_offset) || !std::isfinite(g.y_offset))
        return false;
    if (!r.get(run_faces[i])) return false;
  }
  std::uint64_t chain = 0;
  if (!get_optional(r, t.actual_text) || !r.get(t.page_index) || !r.get(t.font_size) || !finite(t.font_size))
    return false;
  for (double& v : t.matrix)
    if (!r.get(v) || !finite(v)) return false;
  for (std::uint32_t& v : t.color)
    if (!r.get(v)) return false;
  // The chain index must name one of the run's variants before it is used to pick the list of
  // faces.
  if (!r.get(t.alpha) || !r.get(chain) || chain >= faces.size()) return false;
  t.chain = static_cast<std::size_t>(chain);
  const std::vector<unsigned>& chain_faces = faces[t.chain];
  for (std::size_t i = 0; i < runs; ++i) {
    if (run_faces[i] >= chain_faces.size()) return false;
    t.runs[i].face = static_cast<std::size_t>(run_faces[i]);
    // Glyph ids count from 0: in a face of 100 glyphs, 99 is the last one accepted.
    const unsigned count = chain_faces[t.runs[i].face];
    if (!std::ranges::all_of(t.runs[i].glyphs, [&](const ShapedGlyph& g) { return g.glyph_id < count; }))
      return false;
  }
  return true;
}

}  // namespace

std::string encode_decide_job(const RunRequest& request, std::span<const std::uint64_t> pages,
                              std::span<const std::string> keys) {
  Writer w;
  w.put(kJobMark);
  w.text(request.source);
  w.put(request.options.min_scale);
  w.put(static_cast<std::uint8_t>(request.options.script));
  w.flag(request.options.widen_boxes);
  w.flag(request.options.harmonize_sizes);
  w.put(request.metrics.body_size);
  w.put(request.metrics.pitch_ratio);
  w.count(pages.size());
  for (const std::uint64_t p : pages) w.put(p);
  // The number of entries is written ahead of them, so the keys that have a translation are
  // collected first. The views point into the request's map, which must not change until they are
  // written.
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  // A key without a translation is left out, and the helper then finds none for it either. A
  // translated key given twice would be written twice, and decode_decide_job refuses such a job.
  for (const std::string& key : keys)
    if (const auto it = request.translations->find(key); it != request.translations->end())
      entries.emplace_back(it->first, it->second);
  w.count(entries.size());
  for (const auto& [key, value] : entries) {
    w.text(key);
    w.text(value);
  }
  return w.take();
}

// Gives nothing for a wrong mark, a short or malformed field, or bytes left over at the end; a job
// is taken whole or not at all.
std::optional<DecideJob> decode_decide_job(std::string_view bytes) {
  Reader r(bytes);
  DecideJob job;
  std::uint32_t mark = 0;
  std::uint8_t script = 0;
  std::size_t pages = 0;
  if (!r.get(mark) || mark != kJobMark || !r.bytes(job.source) || !r.get(job.options.min_scale) ||
      !r.get(script) || !r.flag(job.options.widen_boxes) || !r.flag(job.options.harmonize_sizes) ||
      !r.get(job.metrics.body_size) || !r.get(job.metrics.pitch_ratio) || !r.count(pages, 8))
    return std::nullopt;
  job.options.script = static_cast<FontScript>(script);
  job.pages.resize(pages);
  // Page numbers must rise strictly: 3, 5, 9 is accepted, while 3, 3 and 5, 3 are refused.
  for (std::size_t i = 0; i < pages; ++i)
    if (!r.get(job.pages[i]) || (i > 0 && job.pages[i] <= job.pages[i - 1])) return std::nullopt;
  std::size_t entries = 0;
  // An entry takes at least 16 bytes, the two lengths of an empty key and an empty value.
  if (!r.count(entries, 16)) return std::nullopt;
  for (std::size_t i = 0; i < entries; ++i) {
    std::string key, value;
    if (!r.text(key) || !r.text(value) || !job.translations.emplace(std::move(key), std::move(value)).second)
      return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return job;
}

std::string encode_decisions(std::span<const std::uint64_t> pages, std::span<const RewriteMemo::Page> decided) {
  Writer w;
  w.put(kDecisionsMark);
  w.count(decided.size());
  for (std::size_t i = 0; i < decided.size(); ++i) {
    const RewriteMemo::Page& d = decided[i];
    // The fallback keeps the index in range when there are more decisions than pages;
    // decode_decisions refuses such an answer because its count does not match.
    w.put(i < pages.size() ? pages[i] : std::uint64_t{0});
    for (const double v : {d.geometry.left, d.geometry.top, d.geometry.width, d.geometry.height,
                           d.geometry.view_width, d.geometry.view_height})
      w.put(v);
    w.put(d.geometry.quarter_turns);
    w.count(d.translations.size());
    for (const auto& [key, value] : d.translations) {
      w.text(key);
      put_optional(w, value);
    }
    w.count(d.outcomes.size());
    for (const UnitOutcome& o : d.outcomes) put_outcome(w, o);
    // Having no glyph list differs from having an empty one, so the flag is written even when no
    // glyphs follow.
    w.flag(d.glyphs.has_value());
    if (d.glyphs) {
      w.count(d.glyphs->size());
      for (const GlyphBox& g : *d.glyphs) put_glyph(w, g);
    }
    w.count(d.runs.size());
    for (const TextRun& t : d.runs) put_run(w, t);
    w.flag(d.reading.has_value());
    if (d.reading) w.text(*d.reading);
  }
  return w.take();
}

// Accepts an answer only if it fits the run exactly: the same pages in the same order, the
// layout's units, the run's current translations, and fonts and glyphs the run has. One mismatch
// discards the whole part, never a single page of it.
std::optional<std::vector<std::pair<std::uint64_t, RewriteMemo::Page>>> decode_decisions(
    std::string_view bytes, const RunRequest& request, std::span<const std::uint64_t> pages,
    std::span<const PageLayout> layout) {
  if (request.translations == nullptr || request.variants == nullptr) return std::nullopt;
  // Counted once from the run's own variants and used for the text runs of every page in the
  // answer.
  const std::vector<std::vector<unsigned>> faces = glyph_counts(*request.variants);
  Reader r(bytes);
  std::uint32_t mark = 0;
  std::size_t count = 0;
  if (!r.get(mark) || mark != kDecisionsMark || !r.count(count, 8) || count != pages.size()) return std::nullopt;
  std::vector<std::pair<std::uint64_t, RewriteMemo::Page>> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& [p, d] = out[i];
    if (!r.get(p) || p != pages[i] || p >= layout.size()) return std::nullopt;
    const std::vector<TextBlock>& units = layout[p].blocks;
    PageBox& g = d.geometry;
    if (!r.get(g.left) || !r.get(g.top) || !r.get(g.width) || !r.get(g.height) || !r.get(g.view_width) ||
        !r.get(g.view_height) || !r.get(g.quarter_turns) || g.quarter_turns > 3)
      return std::nullopt;
    // The page's units in their order, each with the run's translation of it.
    std::size_t n = 0;
    if (!r.count(n, 9) || n != units.size()) return std::nullopt;
    d.translations.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      auto& [key, value] = d.translations[k];
      if (!r.text(key) || !get_optional(r, value) || key != units[k].id) return std::nullopt;
      const auto now = request.translations->find(key);
      // If the run has no translation for the key, the answer must have none; otherwise it must
      // hold the same text. Decisions made from another translation are refused this way.
      if (now == request.translations->end() ? value.has_value() : (!value || *value != now->second))
        return std::nullopt;
    }
    if (!r.count(n, 64) || n != units.size()) return std::nullopt;
    d.outcomes.resize(n);
    for (std::size_t k = 0; k < n; ++k)
      if (!get_outcome(r, d.outcomes[k]) || !same_unit(d.outcomes[k].unit, units[k]) ||
          !sound_outcome(d.outcomes[k]))
        return std::nullopt;
    // A measuring run's page has its glyphs, each of the page and of one of its units.
    bool has_glyphs = false;
    if (!r.flag(has_glyphs) || !has_glyphs || !r.count(n, 8 + 8 + 6 * 8 + 4 + 4 + 1)) return std::nullopt;
    // The views point to the ids in the layout, which stays unchanged while the answer is decoded.
    std::unordered_set<std::string_view> keys;
    for (const TextBlock& u : units) keys.insert(u.id);
    d.glyphs.emplace(n);
    for (GlyphBox& glyph : *d.glyphs)
      if (!get_glyph(r, glyph) || glyph.page != p || !keys.contains(glyph.key)) return std::nullopt;
    // The sum is the least a text run takes, 105 bytes: text length, run count, the flag of an
    // absent actual_text, page, font size, six matrix values, three colour values, alpha and
    // chain.
    if (!r.count(n, 8 + 8 + 1 + 8 + 8 + 6 * 8 + 3 * 4 + 4 + 8)) return std::nullopt;
    d.runs.resize(n);
    for (TextRun& t : d.runs)
      if (!get_run(r, t, faces) || t.page_index != p) return std::nullopt;
    // The page reading, of a page with glyphs only; its taker checks its bytes.
    bool has_reading = false;
    // A reading that comes with an empty glyph list makes the answer invalid.
    if (!r.flag(has_reading) || (has_reading && (d.glyphs->empty() || !r.bytes(d.reading.emplace()))))
      return std::nullopt;
  }
  // Bytes left after the last page mean the two sides disagree on the layout, so even pages that
  // read well are dropped.
  if (!r.done()) return std::nullopt;
  return out;
}

// The returned job keeps the reading and uses it for each payload it is called with. It has three
// results: nothing for a payload it cannot decode, a lone 1 when deciding fails, and a 0 followed
// by the encoded decisions.
page_split::HelperJob decide_pages_job(PageReading reading) {
  return [reading = std::move(reading)](std::string_view payload) -> std::optional<std::string> {
    auto job = decode_decide_job(payload);
    if (!job) return std::nullopt;
    auto decided = decide_pages(job->source, job->translations, job->options, job->metrics, job->pages, reading);
    if (!decided) return std::string(1, kNotDecided);
    return kDecided + encode_decisions(job->pages, *decided);
  };
}

HelperDeciders::HelperDeciders(page_split::PageHelpers& helpers, std::span<const PageLayout> layout)
    : helpers_(helpers), layout_(layout) {}

// The answer threads use this object's helpers, request and layout, so it must not go away before
// they have ended.
HelperDeciders::~HelperDeciders() { drain(); }

void HelperDeciders::drain() {
  for (Part& part : parts_) {
    // A valid future means a thread is already collecting this helper's answer, so waiting is
    // enough. Without one the answer is collected here and thrown away, so that no started job is
    // left uncollected.
    if (part.answer.valid()) part.answer.wait();
    else (void)helpers_.collect_job(part.helper);
  }
  parts_.clear();
}

// Runs on an answer's own thread, or on the caller's when none could be started. The second member
// of the result is true only for a lone 1, which lets take tell a helper that could not decide
// from an answer that is lost or does not fit.
HelperDeciders::Answer HelperDeciders::answer_of(std::size_t helper, std::span<const std::uint64_t> pages) {
  auto answer = helpers_.collect_job(helper);
  if (answer && !answer->empty() && answer->front() == kDecided) {
    auto decided = decode_decisions(std::string_view(*answer).substr(1), *request_, pages, layout_);
    if (decided) return {std::move(decided), false};
  }
  return {std::nullopt, answer && *answer == std::string(1, kNotDecided)};
}

void HelperDeciders::begin(const RunRequest& request) {
  // Threads of an earlier run may still read request_, so they must end before it is replaced.
  drain();
  request_ = request;
  // The run decides the first part itself; each idle helper takes one of the later ones.
  const std::vector<std::uint64_t>& pages = request_->pages;
  const auto shares = helpers_.share(pages.size(), kMinDecidePartPages);
  // A share is a half-open range of positions in the page list: first 8 and last 16 take pages[8]
  // to pages[15].
  for (std::size_t k = 1; k < shares.size(); ++k) {
    Part part{{pages.begin() + static_cast<std::ptrdiff_t>(shares[k].first),
               pages.begin() + static_cast<std::ptrdiff_t>(shares[k].last)},
              *shares[k].helper,
              {}};
    // Without a layout for one of its pages there are no units to send, so the whole part is left
    // to the run.
    if (std::ranges::any_of(part.pages, [&](std::uint64_t p) { return p >= layout_.size(); })) continue;
    std::vector<std::string> keys;
    for (const std::uint64_t p : part.pages)
      for (const TextBlock& u : layout_[p].blocks) keys.push_back(u.id);
    std::string payload = encode_decide_job(*request_, part.pages, keys);
    // Ten pages allow 80 MiB; forty would allow 320 MiB and are held to 256 MiB.
    const std::size_t limit = std::min(kMaxAnswerBytes, kAnswerBytesPerPage * part.pages.size());
    // A part whose job does not start is not recorded, so take finds nothing for it and the run
    // decides its pages.
    if (!helpers_.begin_job(part.helper, kDecidePagesJob, std::move(payload), limit)) continue;
    parts_.push_back(std::move(part));
  }
  // Each answer is decoded as soon as it comes, beside the run and the other
  // answers: each part's helper, pages and decisions are its own, and the
  // request and the layout are only read until the run has finished.
  for (Part& part : parts_) {
    try {
      // The helper and the pages are captured by value, because take moves parts out and erases
      // them from the list while other threads are still running.
      part.answer = std::async(std::launch::async,
                               [this, helper = part.helper, pages = part.pages] { return answer_of(helper, pages); });
    } catch (const std::system_error&) {
      // No thread for it: take decodes it.
    }
  }
}

// Waits for answers nobody took. The translations and variants the request points to must stay
// alive until then, since the decoding threads read them.
void HelperDeciders::finish() { drain(); }

// A part is found by its first page only and handed over whole: for a part of pages 8 to 15,
// take(8) returns all eight and take(9) returns nothing. The caller has to keep the pages that
// follow the first.
std::vector<std::pair<std::uint64_t, RewriteMemo::Page>> HelperDeciders::take(std::uint64_t p) {
  const auto part = std::ranges::find_if(parts_, [&](const Part& q) { return q.pages.front() == p; });
  if (part == parts_.end()) return {};
  // The part leaves the list before its answer is awaited, so a later drain does not collect from
  // the same helper again.
  Part taken = std::move(*part);
  parts_.erase(part);
  // Blocks until the thread has decoded the answer; without a thread the collecting and decoding
  // happen here.
  Answer answer = taken.answer.valid() ? taken.answer.get() : answer_of(taken.helper, taken.pages);
  if (answer.decided) {
    taken_ += answer.decided->size();
    return std::move(*answer.decided);
  }
  // A helper that answered that it could not decide is not logged, since the run will meet the
  // same error itself. Only a lost or refused answer is, with one-based page numbers.
  if (!answer.not_decided)
    appdata::applog::write_line(fmt::format("pdf worker: pages {} to {} of a rewrite run decided by the worker itself",
                                            taken.pages.front() + 1, taken.pages.back() + 1));
  return {};
}

}  // namespace files::pdf::inplace
