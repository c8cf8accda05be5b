/*
 * Measures the translated paragraphs of each slide frame that has a size and, where they may
 * overflow, records a smaller scale, tighter lines, word wrap or a review mark. fit_slide_frames
 * pulls the records through next_frame_fit; for each frame, decide turns the paragraphs into
 * measure lines and tries the remedies in a fixed order, ending with the review mark. A second
 * pass groups the shrunk frames by frame_fit_group and gives each group its smallest scale, so it
 * can only run once all records exist. The records point into the part's slide_frames, which must
 * stay in place while they are used.
 */
#include "files/office/frame_fit.hpp"

#include <bit>
#include <unordered_map>

#include "files/office/core/anchors.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/layout/inheritance.hpp"

namespace files::office {

namespace {

// The text the paragraph shows after writing, and whether it is translated.
struct ParagraphTexts {
  std::string source;
  std::string target;
  // True when the translation slot is filled, even if its text equals the source.
  bool translated = false;
};

// The target stays equal to the source when the slot is empty or cannot be read as plain text, so
// decide treats such a paragraph as unchanged.
ParagraphTexts texts_of(const OfficeParagraph& p, const PreparedText& slot) {
  ParagraphTexts t{.source = joined_piece_text(p.pieces), .target = {}, .translated = slot.has_value()};
  t.target = t.source;
  if (slot) {
    auto plain = plain_text_of_segment(p, *slot);
    if (plain) t.target = std::move(*plain);
  }
  return t;
}

// Cuts the range to the paragraphs that have a translation slot, so indexing the translations
// stays in bounds. With first 4, end 9 and 6 slots, 2 are available and the result is 6; with 4
// slots or fewer the range is empty.
std::size_t measured_end(const FrameFitInput& input, std::size_t first, std::size_t end) {
  const std::size_t slots = input.translations->size();
  const std::size_t available = slots > first ? slots - first : 0;
  return first + std::min(end - first, available);
}

std::string_view paragraph_xml(const OfficePart& part, const OfficeParagraph& p) {
  // A range that starts past the XML or runs backwards gives an empty view; substr itself cuts an
  // end that lies too far out.
  if (p.range.first > part.xml.size() || p.range.second < p.range.first) return {};
  return std::string_view(part.xml).substr(p.range.first, p.range.second - p.range.first);
}

MeasureLine spacing_unit(const ParagraphSpacing& s) {
  MeasureLine u;
  u.exact_line = s.line_points;
  u.indent = s.margins;
  u.spacing = s.extra_spacing;
  u.line_multiple = s.line_factor;
  u.explicit_line_spacing = s.has_line_spacing;
  return u;
}

// The largest run size on each line of the rendered paragraph; nothing when it cannot be read.
std::optional<std::vector<double>> line_sizes(std::string_view rendered, double default_size) {
  xml::Reader reader(rendered, {.check_end_names = false, .fragment = true});
  // The first line exists before any break is seen. A line left at 0.0 holds no run text, and
  // push_units then uses the paragraph's size.
  std::vector<double> sizes{0.0};
  double current = default_size;
  bool in_run = false;
  while (true) {
    auto e = reader.next();
    if (!e) return std::nullopt;
    if (e->kind == xml::EventKind::End) return sizes;
    const std::string_view local = e->local_name();
    if (e->is_tag()) {
      if (local == "r") {
        in_run = true;
        current = default_size;
      } else if (local == "rPr" && in_run) {
        // The size is in hundredths of a point, so 1800 gives 18. Only properties inside a run
        // count, which leaves out those of a break.
        const auto sz = xml::attribute_integer(e->raw, "sz");
        current = sz ? static_cast<double>(*sz) / 100 : default_size;
      } else if (local == "br") {
        sizes.push_back(0.0);
      } else if (local == "t" && in_run) {
        sizes.back() = std::max(sizes.back(), current);
      }
    } else if (e->kind == xml::EventKind::EndTag && local == "r") {
      in_run = false;
    }
  }
}

// Adds one unit for the paragraph, or one per line when its text has line breaks and the rendered
// lines match. The paragraph must have a font size, as it is dereferenced unchecked; decide tests
// that before both calls.
void push_units(const FrameFitInput& input, std::size_t index, const ParagraphTexts& texts,
                std::vector<MeasureLine>& units) {
  const OfficeParagraph& p = input.part->paragraphs[index];
  const double font_size = *paragraph_font_size(p);
  const MeasureLine base = spacing_unit(layout::read_paragraph_margins(paragraph_xml(*input.part, p)));
  const auto single = [&] {
    MeasureLine u = base;
    u.text = texts.target;
    u.font_size = font_size;
    u.translated = texts.translated;
    units.push_back(std::move(u));
  };
  if (texts.target.find('\n') == std::string::npos || !input.render) return single();
  auto rendered = input.render(index, (*input.translations)[index]);
  if (!rendered) return single();
  auto sizes = line_sizes(*rendered, p.inherited_size.value_or(font_size));
  std::vector<std::string_view> lines;
  // A trailing line feed yields an empty last line, just as line_sizes opens a new entry at each
  // break, so the two counts can be compared.
  for (std::size_t start = 0;;) {
    const std::size_t lf = texts.target.find('\n', start);
    lines.push_back(std::string_view(texts.target).substr(start, lf == std::string::npos ? lf : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  if (!sizes || sizes->size() != lines.size()) return single();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    MeasureLine u = base;
    u.text = std::string(lines[k]);
    u.font_size = (*sizes)[k] == 0.0 ? font_size : (*sizes)[k];
    u.translated = texts.translated;
    // Extra spacing belongs to the whole paragraph, so only its last line carries it; otherwise
    // three lines would count it three times.
    if (k + 1 < lines.size()) u.spacing = 0;
    units.push_back(std::move(u));
  }
}

// Keeps the frame's address, not a copy, so the frame must outlive the record.
FrameFit record(const SlideFrame& frame, std::size_t first, std::size_t end) {
  FrameFit f;
  f.frame = &frame;
  f.first_paragraph = first;
  f.end_paragraph = end;
  return f;
}

FrameFit given_up(const SlideFrame& frame, std::size_t first, std::size_t end) {
  FrameFit f = record(frame, first, end);
  f.review = true;
  return f;
}

// The first scale from 100 % down to 80 % at which `fits` holds, first with
// 12 % of each line left free, then with the whole line.
template <typename Fits>
std::optional<double> first_scale(const Fits& fits) {
  // All scales are tried with the reserve before any without it. Text that fits at 85 % with the
  // reserve and at 97 % without it gets 0.85.
  for (const double width_factor : {0.88, 1.0})
    for (int k = 100; k >= 80; --k)
      if (fits(k / 100.0, width_factor)) return k / 100.0;
  return std::nullopt;
}

// The frame's decision; nothing when it needs no record.
std::optional<FrameFit> decide(const FrameFitInput& input, const SlideFrame& frame, std::size_t first,
                               std::size_t end) {
  const OfficePart& part = *input.part;
  const std::size_t last = measured_end(input, first, end);
  bool changed = false, all_sized = true, untrusted = false, one_line_overflow = false;
  const double available_width = frame.width - frame.horizontal_insets;
  std::vector<MeasureLine> units;
  for (std::size_t i = first; i < last; ++i) {
    const OfficeParagraph& p = part.paragraphs[i];
    const PreparedText& slot = (*input.translations)[i];
    const auto size = paragraph_font_size(p);
    // A paragraph of unknown size cannot be measured, so the frame may still pass as fitting or go
    // to review but is not scaled.
    if (!size) all_sized = false;
    const ParagraphTexts texts = texts_of(p, slot);
    if (!slot || texts.target == texts.source) {
      // Unchanged paragraphs are measured too, because they take up height in the same frame.
      if (size) push_units(input, i, texts, units);
      continue;
    }
    changed = true;
    if (!size) continue;
    // Tabs and enclosed frames make the estimate unreliable; the remedy is still worked out, but
    // the record is marked for review.
    if (texts.target.find('\t') != std::string::npos || frame.encloses_frame != 0) untrusted = true;
    // Catches a title that stood on one line in the source and no longer does in translation.
    if (frame.is_title != 0 && texts.source.find('\n') == std::string::npos &&
        *size * word_fit::estimate_width_em(texts.source) <= available_width &&
        *size * word_fit::estimate_width_em(texts.target) > available_width)
      one_line_overflow = true;
    push_units(input, i, texts, units);
  }
  if (!changed) return std::nullopt;
  const double available_height = frame.height - frame.vertical_insets - frame.empty_paragraph_height;
  if (available_height <= 0 || available_width <= 0 || units.empty()) return given_up(frame, first, end);
  // A title of one plain line may use the full width without the 12 % reserve, and needs only its
  // font size as height.
  if (frame.is_title != 0 && units.size() == 1 && !one_line_overflow && !untrusted) {
    const MeasureLine& u = units.front();
    if (available_height >= u.font_size &&
        u.font_size * word_fit::estimate_width_em(u.text) <= available_width - u.indent &&
        u.text.find('\n') == std::string::npos && !u.explicit_line_spacing && u.spacing == 0)
      return std::nullopt;
  }
  const MeasureContext context{.lines = &units, .available_width = available_width, .frame = &frame};
  const auto fits = [&](double s, bool wrap, double width_factor, double line_factor) {
    return !overflows_at_scale(context, s, wrap, available_height, width_factor, line_factor);
  };
  // A title that has outgrown its single line is measured unwrapped first, so that shrinking may
  // keep it on one line.
  const bool wrap_mode = frame.wraps != 0 && !one_line_overflow;
  if (fits(1.0, wrap_mode, 0.88, 1.0)) {
    if (!untrusted) return std::nullopt;
    return given_up(frame, first, end);
  }
  // Text that PowerPoint's autofit already shrinks is not scaled a second time, and without body
  // or cell properties no remedy is recorded.
  const bool autofit_shrunk = frame.autofit == "normAutofit" && frame.font_scale && *frame.font_scale < 1.0;
  if (!all_sized || autofit_shrunk || (!frame.body_properties && !frame.cell_properties))
    return given_up(frame, first, end);
  const auto scaled = [&](double s, bool wrap, double line_factor) {
    FrameFit f = record(frame, first, end);
    f.scale = s;
    f.line_factor = line_factor;
    f.review = untrusted;
    f.wrap = wrap;
    return f;
  };
  if (const auto s = first_scale([&](double s, double wf) { return fits(s, wrap_mode, wf, 1.0); }))
    return scaled(*s, false, 1.0);
  // If shrinking alone did not keep the title on one line, it may wrap. The frame wraps already,
  // so the record does not ask for wrapping.
  if (one_line_overflow && frame.wraps != 0) {
    if (const auto s = first_scale([&](double s, double wf) { return fits(s, true, wf, 1.0); }))
      return scaled(*s, false, 1.0);
  } else if (frame.body_properties && frame.wraps == 0) {
    if (const auto s = first_scale([&](double s, double wf) { return fits(s, true, wf, 1.0); }))
      return scaled(*s, true, 1.0);
  }
  // Tightening multiplies explicit line spacing, so a translated line without any would not get
  // the height gained here.
  for (const MeasureLine& u : units)
    if (u.translated && !u.explicit_line_spacing) return given_up(frame, first, end);
  if (const auto s = first_scale([&](double s, double wf) { return fits(s, wrap_mode, wf, 0.9); }))
    return scaled(*s, false, 0.9);
  return given_up(frame, first, end);
}

struct KeyHash {
  std::size_t operator()(const FitGroupKey& k) const {
    // The level is shifted by two bits to leave room for the title and cell flags: level 1 in a
    // title outside a cell gives 6.
    return std::hash<std::uint64_t>()(k.level * 4 + (k.title ? 2 : 0) + (k.cell ? 1 : 0)) ^
           (std::hash<std::uint64_t>()(std::bit_cast<std::uint64_t>(k.font_size)) << 1);
  }
};
// Compares the font size by its bits, as the hash does. The default comparison would call 0.0 and
// -0.0 equal although they hash differently.
struct KeyEqual {
  bool operator()(const FitGroupKey& a, const FitGroupKey& b) const {
    return a.level == b.level && a.title == b.title && a.cell == b.cell &&
           std::bit_cast<std::uint64_t>(a.font_size) == std::bit_cast<std::uint64_t>(b.font_size);
  }
};

}  // namespace

std::optional<FrameFit> next_frame_fit(FrameCursor& cursor) {
  const FrameFitInput& input = *cursor.input;
  const auto& frames = input.part->slide_frames;
  while (cursor.next < frames.size()) {
    // The cursor moves on before the frame is judged, so a frame without a record is not visited
    // again.
    const SlideFrame& frame = frames[cursor.next++];
    if (frame.has_size == 0) continue;
    const auto [first, end] = paragraphs_in_range(input.part->paragraphs, frame.start, frame.end);
    if (auto fit = decide(input, frame, first, end)) return fit;
  }
  return std::nullopt;
}

std::optional<FitGroupKey> frame_fit_group(const FrameFitInput& input, const SlideFrame& frame,
                                           std::size_t first, std::size_t end) {
  if (frame.in_group != 0) return std::nullopt;
  const auto& paragraphs = input.part->paragraphs;
  if (end > paragraphs.size() || first >= end) return std::nullopt;
  bool changed = false;
  for (std::size_t i = first; i < measured_end(input, first, end); ++i) {
    const PreparedText& slot = (*input.translations)[i];
    if (!slot) continue;
    auto plain = plain_text_of_segment(paragraphs[i], *slot);
    if (plain && *plain != joined_piece_text(paragraphs[i].pieces)) changed = true;
  }
  if (!changed) return std::nullopt;
  const auto size = paragraph_font_size(paragraphs[first]);
  const std::uint64_t level = inheritance::paragraph_level(paragraphs[first].leading_xml);
  for (std::size_t i = first; i < end; ++i) {
    const auto s = paragraph_font_size(paragraphs[i]);
    // One size and one level must hold for the whole range, beyond the measured end too; mixed
    // frames keep their own scale.
    if (!s || !size || std::bit_cast<std::uint64_t>(*s) != std::bit_cast<std::uint64_t>(*size))
      return std::nullopt;
    if (inheritance::paragraph_level(paragraphs[i].leading_xml) != level) return std::nullopt;
  }
  return FitGroupKey{.level = level,
                     .title = frame.is_title != 0,
                     .cell = frame.cell_properties.has_value(),
                     .font_size = *size};
}

std::vector<FrameFit> fit_slide_frames(const FrameFitInput& input) {
  std::vector<FrameFit> fits;
  FrameCursor cursor{.input = &input, .next = 0};
  while (auto fit = next_frame_fit(cursor)) fits.push_back(std::move(*fit));
  std::unordered_map<FitGroupKey, double, KeyHash, KeyEqual> smallest;
  std::vector<std::optional<FitGroupKey>> keys;
  for (const FrameFit& f : fits) {
    // Keys stay in step with the records by index. A frame at full scale gets no key, so it is
    // neither shrunk with a group nor counted in it.
    keys.push_back(f.scale < 1.0 ? frame_fit_group(input, *f.frame, f.first_paragraph, f.end_paragraph)
                                 : std::nullopt);
    if (!keys.back()) continue;
    auto [it, inserted] = smallest.try_emplace(*keys.back(), f.scale);
    // Two frames of one group at 0.95 and 0.86 both end at 0.86.
    if (!inserted) it->second = std::min(it->second, f.scale);
  }
  for (std::size_t i = 0; i < fits.size(); ++i)
    if (keys[i]) fits[i].scale = smallest.at(*keys[i]);
  return fits;
}

}  // namespace files::office
