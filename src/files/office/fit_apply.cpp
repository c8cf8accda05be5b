/*
 * Turns the results of the fit checks into byte edits and review entries. For slides,
 * fit_slide_part returns the frame fits with the edits for tables and wrapping, fit_for_paragraph
 * finds the fit that changes a given paragraph, apply_paragraph_fit writes its scale into that
 * paragraph's XML, and collect_slide_review reports the same fits. Word parts go through
 * fit_word_part alone. The fits point into the part's slide_frames, so the part must outlive them
 * and that vector must not change.
 */
#include "files/office/fit_apply.hpp"

#include <algorithm>
#include <cmath>

#include "files/office/core/anchors.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/layout/word_fit.hpp"
#include "files/office/slide_tables.hpp"

namespace files::office {

std::uint64_t FitReport::word_overflow() const { return word_fit::count_fit_items(word_items); }

// Notes pages are left out even when they have frames, so fit_slide_part returns no fits and no
// edits for them.
bool fits_slide_frames(const OfficePart& part) {
  return !part.slide_frames.empty() && !part.name.starts_with("ppt/notesSlides/");
}

SlideFitting fit_slide_part(const OfficePart& part, const PreparedTexts& translations,
                            const ParagraphRenderer& render) {
  SlideFitting out;
  if (!fits_slide_frames(part)) return out;
  const FrameFitInput input{.part = &part, .translations = &translations, .render = render};
  out.fits = fit_slide_frames(input);
  // Tables come second because they take the frame fits as input. Without a result the edits
  // simply stay empty.
  if (auto table_edits = slide_tables::fit_tables(part, translations, out.fits))
    out.edits = std::move(*table_edits);
  for (const FrameFit& f : out.fits) {
    if (!f.wrap || !f.frame->body_properties) continue;
    const auto [start, end] = *f.frame->body_properties;
    // A range that does not lie in the XML skips this frame's wrap edit and leaves the other edits
    // in place.
    if (end > part.xml.size() || start >= end) continue;
    const std::string_view body = std::string_view(part.xml).substr(start, end - start);
    const std::size_t tag_end = body.find('>');
    if (tag_end == std::string_view::npos) continue;
    auto tag = layout::rewrite_start_tag(body.substr(0, tag_end + 1), {{"wrap", "square"}});
    if (!tag) continue;
    // Only the start tag is replaced, so child elements of the body properties survive. With start
    // at 500 and ">" at offset 30, the edit covers bytes 500 to 531, the end excluded.
    push_text_edit(out.edits,
                   TextEdit{.start = start, .end = start + tag_end + 1, .replacement = std::move(*tag)});
  }
  return out;
}

// Returns the first fit that covers the paragraph, end_paragraph excluded. A fit that only turns
// on wrapping is passed over, as it changes nothing inside the paragraph. The pointer is valid
// only as long as `fits` is unchanged.
const FrameFit* fit_for_paragraph(const std::vector<FrameFit>& fits, std::size_t index) {
  for (const FrameFit& f : fits)
    if (index >= f.first_paragraph && index < f.end_paragraph && (f.scale < 1.0 || f.line_factor < 1.0))
      return &f;
  return nullptr;
}

namespace {

// The "sz" attribute counts hundredths of a point, so 17.5 points become "1750".
std::string hundredths_text(double points) { return std::to_string(std::lround(points * 100)); }

}  // namespace

// Collects edits in one pass over the paragraph and splices them in at the end. With both factors
// at 1.0 well-formed input comes back unchanged. Without a default size, runs that state no size
// of their own keep their inherited one.
std::expected<std::string, OfficeError> apply_paragraph_fit(std::string_view paragraph_xml, double scale,
                                                            double line_factor,
                                                            std::optional<double> default_size) {
  xml::Reader reader(paragraph_xml, {.check_end_names = false, .fragment = true});
  std::vector<TextEdit> edits;
  std::vector<std::string_view> stack;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t run_open = kNone;  // end of an a:r start tag still waiting for its properties
  const auto scaled_size = [&](double points) { return effective_font_size(points, scale); };
  while (true) {
    auto e = reader.next();
    if (!e) return std::unexpected(OfficeError::Xml);
    if (e->kind == xml::EventKind::End) break;
    const std::string_view local = e->local_name();
    if (e->is_tag()) {
      // The run's first child is not its properties, so the size is inherited and has to be
      // written out. The new element goes right after the run's start tag, since DrawingML wants
      // the properties first, and takes its prefix from the child at hand.
      if (run_open != kNone && local != "rPr" && default_size && scale < 1.0) {
        const std::string prefix(e->prefix());
        const std::string name = prefix.empty() ? "rPr" : prefix + ":rPr";
        push_text_edit(edits, TextEdit{.start = run_open,
                                       .end = run_open,
                                       .replacement = "<" + name + " sz=\"" +
                                                      hundredths_text(scaled_size(*default_size)) + "\"/>"});
      }
      // Cleared at each tag, so only the first child of a run can trigger the insertion.
      run_open = kNone;
      if ((local == "rPr" || local == "endParaRPr" || local == "defRPr") && scale < 1.0) {
        const auto sz = xml::attribute_integer(e->raw, "sz");
        // The element's own size wins over the default: 1800 is read as 18 points. With neither,
        // the tag is left as it is.
        const std::optional<double> base =
            sz ? std::optional<double>(static_cast<double>(*sz) / 100) : default_size;
        if (base) {
          auto tag = layout::rewrite_start_tag(e->raw, {{"sz", hundredths_text(scaled_size(*base))}});
          if (!tag) return std::unexpected(tag.error());
          push_text_edit(edits, TextEdit{.start = e->start, .end = e->end, .replacement = std::move(*tag)});
        }
      } else if ((local == "spcPct" || local == "spcPts") && line_factor < 1.0 && !stack.empty() &&
                 stack.back() == "lnSpc") {
        // The current tag is not pushed yet, so the stack's top is its parent; spacing before and
        // after paragraphs is therefore untouched. A value of 100000 with a factor of 0.9 becomes
        // 90000.
        if (const auto val = xml::attribute_integer(e->raw, "val")) {
          const auto value = std::lround(static_cast<double>(*val) * line_factor);
          auto tag = layout::rewrite_start_tag(e->raw, {{"val", std::to_string(value)}});
          if (!tag) return std::unexpected(tag.error());
          push_text_edit(edits, TextEdit{.start = e->start, .end = e->end, .replacement = std::move(*tag)});
        }
      }
      if (e->kind == xml::EventKind::StartTag) {
        stack.push_back(local);
        if (local == "r") run_open = e->end;
      }
    } else if (e->kind == xml::EventKind::EndTag) {
      // A run that closes without a child still needs its size, so the properties go between its
      // two tags.
      if (run_open != kNone && local == "r" && default_size && scale < 1.0) {
        const std::string prefix(e->prefix());
        push_text_edit(edits, TextEdit{.start = run_open,
                                       .end = run_open,
                                       .replacement = "<" + (prefix.empty() ? std::string() : prefix + ":") +
                                                      "rPr sz=\"" +
                                                      hundredths_text(scaled_size(*default_size)) + "\"/>"});
      }
      run_open = kNone;
      if (!stack.empty()) stack.pop_back();
    }
  }
  // The splice copies the bytes between one edit's end and the next one's start, so the edits must
  // be in order and must not overlap; otherwise the unsigned length would wrap around.
  sort_text_edits(edits);
  std::string out;
  std::size_t at = 0;
  for (const TextEdit& edit : edits) {
    out.append(paragraph_xml.substr(at, edit.start - at));
    out += edit.replacement;
    at = edit.end;
  }
  out.append(paragraph_xml.substr(at));
  return out;
}

void collect_slide_review(const OfficePart& part, const std::vector<FrameFit>& fits,
                          const PreparedTexts& translations, std::vector<SlideFitReview>& out) {
  for (const FrameFit& f : fits) {
    // Wrapping counts as a change, so a frame can be reported at 100 percent. Frames that fit
    // untouched are left out.
    const bool shrunk = f.scale < 1.0 || f.line_factor < 1.0 || f.wrap;
    if (!f.review && !shrunk) continue;
    SlideFitReview r;
    r.part = part.name;
    // The frame's position in slide_frames, counted from 1: the third frame gives 3.
    r.frame = static_cast<std::uint64_t>(f.frame - part.slide_frames.data()) + 1;
    r.overflow = f.review;
    r.percent = static_cast<std::uint32_t>(std::lround(f.scale * 100));
    for (std::size_t i = f.first_paragraph; i < f.end_paragraph && i < part.paragraphs.size(); ++i) {
      const OfficeParagraph& p = part.paragraphs[i];
      const std::string source = joined_piece_text(p.pieces);
      // The source text stands in when there is no translation or its plain text cannot be formed.
      std::string target = source;
      if (i < translations.size() && translations[i])
        if (auto plain = plain_text_of_segment(p, *translations[i])) target = std::move(*plain);
      const auto join = [](std::string& into, const std::string& s) {
        if (!into.empty()) into += '\n';
        into += s;
      };
      join(r.source, source);
      join(r.translation, target);
    }
    out.push_back(std::move(r));
  }
}

// Appends to `items` one entry for each box that check_fit reports, even if it brings no edits.
// Rows that grow add an edit but no item.
std::vector<TextEdit> fit_word_part(const OfficePart& part, const PreparedTexts& translations,
                                    std::vector<word_fit::FitItem>& items) {
  std::vector<TextEdit> edits;
  for (const WordFitBox& box : part.word_fit_boxes) {
    auto fit = word_fit::check_fit(box, part.paragraphs, translations);
    if (!fit) continue;
    items.push_back(word_fit::FitItem{.part_name = part.name, .key = fit->key});
    for (TextEdit& e : fit->edits) push_text_edit(edits, std::move(e));
  }
  // A row that must grow gets one edit, and only where no other edit touches its height.
  for (const WordBox& box : part.word_boxes) {
    if (!layout::row_needs_growth(box, part.paragraphs, translations)) continue;
    // The ranges are half open: an edit at 100 to 120 leaves a row height at 120 to 140 free, one
    // at 110 to 125 takes it. Growth edits already added count too, so rows that share a range get
    // one edit.
    const bool taken =
        std::ranges::any_of(edits, [&](const TextEdit& e) { return e.start < box.end && box.start < e.end; });
    if (!taken)
      push_text_edit(edits, TextEdit{.start = box.start, .end = box.end, .replacement = box.replacement});
  }
  return edits;
}

}  // namespace files::office
