/*
 * Turns the translated text of a paragraph back into Word, workbook or DrawingML XML; the base
 * run's `word` and `workbook` fields pick the format, and DrawingML is what remains. The text
 * carries anchors whose number is a run's index plus one: text inside is written with that run,
 * text outside with the base run. A plain translation first gets the source's outer items back,
 * then anchors are mended, then English spacing is added. After the paragraph properties, runs are
 * written in text order, followed by the trailing XML. Text that does not fit the runs is refused
 * with `Translation`.
 */
#include "files/office/render/render.hpp"

#include <algorithm>

#include "appdata/utf8.hpp"
#include "files/direction/direction.hpp"
#include "files/joining.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/layout/list_styles.hpp"
#include "files/office/render/direction.hpp"
#include "files/office/render/run_language.hpp"

namespace files::office {

namespace {

constexpr std::string_view kOpenPrefix = "<a i=\"";
constexpr std::string_view kClose = "</a>";

std::unexpected<OfficeError> refused() { return std::unexpected(OfficeError(OfficeError::Translation)); }

std::string anchor_tag(std::size_t run) { return std::string(kOpenPrefix) + std::to_string(run + 1) + "\">"; }

bool all_text_runs_without_links(const OfficeParagraph& p) {
  return std::all_of(p.runs.begin(), p.runs.end(),
                     [](const OfficeRun& r) { return r.kind != RunKind::Item && r.link == 0; });
}

std::optional<char32_t> first_char(std::string_view s) {
  std::size_t p = 0;
  if (s.empty()) return std::nullopt;
  return xml::next_char(s, p);
}

std::optional<char32_t> last_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Steps back over continuation bytes to the byte that starts the last character: for an "a" and
  // a two-byte letter, `q` goes from 2 to 1.
  std::size_t q = s.size() - 1;
  while (q > 0 && appdata::utf8::is_continuation(s[q])) --q;
  return xml::next_char(s, q);
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Word paragraph properties with the direction element for the target.
// Whether the paragraph's source text is mostly right to left; text that is
// all ASCII holds no right-to-left letter.
bool source_mostly_rtl(const OfficeParagraph& p) {
  const bool ascii =
      std::all_of(p.pieces.begin(), p.pieces.end(), [](const TextPiece& piece) { return is_ascii_text(piece.text); });
  return !ascii && files::direction::is_mostly_rtl_text(joined_piece_text(p.pieces));
}

std::expected<std::string, OfficeError> word_properties(const OfficeParagraph& p, std::string_view target) {
  std::string element;
  if (files::direction::is_rtl_target(target)) {
    element = "<w:bidi/>";
  } else if (source_mostly_rtl(p)) {
    // Written out as off rather than left out, so that it also overrides a direction coming from
    // the paragraph style.
    element = "<w:bidi w:val=\"0\"/>";
  } else {
    return p.leading_xml;
  }
  const std::string_view leading = p.leading_xml;
  auto range = find_element_range(leading, "w:pPr");
  if (!range) return std::unexpected(OfficeError(OfficeError::Xml));
  switch (range->kind) {
    case ElementRange::Kind::NotFound: return "<w:pPr>" + element + "</w:pPr>" + std::string(leading);
    case ElementRange::Kind::Empty:
      return std::string(leading.substr(0, range->start)) + "<w:pPr>" + element + "</w:pPr>" +
             std::string(leading.substr(range->end));
    case ElementRange::Kind::Element: break;
  }
  const std::string_view content =
      leading.substr(range->content_start, range->content_end - range->content_start);
  // w:bidi ends the order list, so a new one lands before the first child that the list does not
  // name: between w:pStyle and w:jc, for example.
  auto inserted = direction::insert_property_in_order(content, "w:bidi", element, direction::PPR_ORDER);
  if (!inserted) return std::unexpected(OfficeError(OfficeError::Xml));
  return std::string(leading.substr(0, range->content_start)) + *inserted +
         std::string(leading.substr(range->content_end));
}

// DrawingML paragraph properties with "algn" and "rtl" for the target.
std::expected<std::string, OfficeError> drawing_properties(const OfficeParagraph& p,
                                                           std::string_view target) {
  const bool rtl_target = files::direction::is_rtl_target(target);
  const std::string_view leading = p.leading_xml;
  bool own = false;
  ParagraphAlignment alignment;
  {
    xml::Reader reader(leading, {.check_end_names = false, .fragment = true});
    auto e = reader.next();
    if (e && e->is_tag() && e->local_name() == "pPr") {
      own = true;
      alignment = direction::read_paragraph_alignment(e->raw);
    }
  }
  // The paragraph's own rtl value wins over the inherited one; an `inherited_rtl` other than 1
  // counts as left to right.
  const bool current = alignment.rtl ? *alignment.rtl : p.inherited_rtl == 1;
  if (current == rtl_target) return p.leading_xml;
  // For a left-to-right target, a right-to-left setting stays when the source text was not itself
  // mostly right to left.
  if (!source_mostly_rtl(p) && !rtl_target) return p.leading_xml;
  std::optional<ParagraphAlignment::Align> algn = alignment.algn;
  if (!algn && p.inherited_alignment <= 2)
    algn = static_cast<ParagraphAlignment::Align>(p.inherited_alignment);
  std::vector<AttributePair> pairs;
  // The alignment is mirrored along with the direction: left or unknown becomes right, right
  // becomes left, and other values are not written, so they stay as they are. A right-aligned
  // Arabic paragraph turned into English gets algn l and rtl 0.
  if (!algn || *algn == ParagraphAlignment::Align::Left) pairs.emplace_back("algn", "r");
  else if (*algn == ParagraphAlignment::Align::Right) pairs.emplace_back("algn", "l");
  pairs.emplace_back("rtl", rtl_target ? "1" : "0");
  if (!own) {
    std::string tag = "<a:pPr";
    for (const auto& pair : pairs) push_attribute(tag, pair);
    tag += "/>";
    return tag + std::string(leading);
  }
  auto rewritten = layout::rewrite_start_tag(leading, pairs);
  if (!rewritten) return std::unexpected(rewritten.error());
  return std::move(*rewritten);
}

// The run XML of a non-text item, with the edits inside its embedded object applied.
std::string item_xml(const OfficeParagraph& p, std::size_t run, const std::vector<TextEdit>& edits) {
  std::string out = p.runs[run].open + p.runs[run].close;
  for (const auto& object : p.objects) {
    if (object.run != run) continue;
    std::vector<const TextEdit*> inside;
    for (const auto& e : edits)
      if (e.start >= object.start && e.end <= object.end && e.start <= e.end) inside.push_back(&e);
    // Later edits go first, so a replacement of another length does not shift the places still to
    // be edited.
    std::stable_sort(inside.begin(), inside.end(),
                     [](const TextEdit* a, const TextEdit* b) { return a->start > b->start; });
    for (const TextEdit* e : inside) {
      // Turns a source offset into one in `out`: with the object at 500 in the source and at 40 in
      // the run's XML, an edit at 520 lands at 60.
      const std::size_t at = e->start - object.start + object.position;
      if (at + (e->end - e->start) > out.size()) continue;
      out.replace(at, e->end - e->start, e->replacement);
    }
  }
  return out;
}

// Two runs cut from one run inside a hyperlink, written one right after the
// other (the run just written starts at `start`), go into one hyperlink: the
// end tag of the first copy and the start tag of the second are dropped.
void join_link_copies(std::string& out, const OfficeRun* last, std::size_t last_end, const OfficeRun& run,
                      std::size_t start) {
  // Both runs must carry the same nonzero `link_copy` and touch: text written between them would
  // make `last_end` smaller than `start`.
  if (last == nullptr || run.link_copy == 0 || last->link_copy != run.link_copy || last_end != start) return;
  if (last->link_tail > start || run.link_head > out.size() - start) return;
  const std::string_view head(out.data() + start, run.link_head);
  const std::string_view tail(out.data() + start - last->link_tail, last->link_tail);
  if (!head.starts_with("<") || !tail.ends_with(">")) return;
  // The head lies behind the tail, so it is erased first and `start` still holds for the second
  // erase.
  out.erase(start, run.link_head);
  out.erase(start - last->link_tail, last->link_tail);
}

}  // namespace

// Mends two slips in the anchors of a Word paragraph and returns the text unchanged in other
// cases. When the runs are all text without links, one missing end tag is put in; otherwise one
// surplus end tag in front of an item's anchor is taken out.
std::string close_missing_anchor(const OfficeParagraph& p, std::string_view text) {
  if (p.base_run.word == 0) return std::string(text);
  if (all_text_runs_without_links(p)) {
    if (!p.runs.empty() && count_occurrences(text, kOpenPrefix) == p.runs.size() &&
        count_occurrences(text, kClose) + 1 == p.runs.size()) {
      std::vector<std::size_t> opens;
      for (std::size_t at = text.find(kOpenPrefix); at != std::string_view::npos;
           at = text.find(kOpenPrefix, at + kOpenPrefix.size()))
        opens.push_back(at);
      std::optional<std::size_t> gap;
      std::size_t gaps = 0;
      for (std::size_t i = 0; i + 1 < opens.size(); ++i) {
        // A start tag followed by the next with no end tag between them marks the gap. For open 1,
        // open 2, close, open 3, close, the end tag goes in before open 2.
        if (text.substr(opens[i], opens[i + 1] - opens[i]).find(kClose) == std::string_view::npos) {
          ++gaps;
          gap = opens[i + 1];
        }
      }
      // With no gap, the last anchor is the open one, and with several the place is unclear, so
      // the text is left alone.
      if (gaps == 1) {
        std::string out(text);
        out.insert(*gap, kClose);
        return out;
      }
    }
    return std::string(text);
  }
  std::size_t at = 0;
  while (true) {
    auto anchor = next_run_anchor(text.substr(at));
    if (!anchor || !*anchor) return std::string(text);
    const std::size_t run = (*anchor)->run;
    const std::size_t after = at + (*anchor)->end;
    auto following = next_run_anchor(text.substr(after));
    // The anchor at `at` can be read but what comes after it cannot, so the slip is looked for
    // right behind this anchor.
    if (!following && run < p.runs.size() && p.runs[run].kind != RunKind::Item && p.runs[run].link == 0) {
      const std::size_t close = text.find(kClose, after);
      if (close == std::string_view::npos) return std::string(text);
      const std::string_view between = text.substr(after, close - after);
      if (between.find_first_of("<>") != std::string_view::npos) return std::string(text);
      std::string_view rest = text.substr(close + kClose.size());
      std::size_t skip = 0;
      while (skip < rest.size()) {
        std::size_t q = skip;
        const auto c = xml::next_char(rest, q);
        if (!c || !is_white_space(*c)) break;
        skip = q;
      }
      rest.remove_prefix(skip);
      const std::size_t next = run + 1;
      // The end tag goes only when the next run is an item and its whole anchor follows, white
      // space aside. So run 1, some text, a stray end tag and the anchor of item 2 loses the stray
      // tag, and the text falls to the base run.
      if (next < p.runs.size() && p.runs[next].kind == RunKind::Item &&
          rest.starts_with(anchor_tag(next) + std::string(kNonTextMark) + std::string(kClose))) {
        std::string out(text);
        out.erase(close, kClose.size());
        return out;
      }
      return std::string(text);
    }
    if (!following) return std::string(text);
    at = after;
  }
}

// Puts a space between English words at run edges where the source's characters join without one.
// The source decides per run and side; the translation then needs ASCII letters on both sides of
// the edge.
std::expected<std::string, OfficeError> space_english_runs(const OfficeParagraph& p, std::string_view text,
                                                           std::string_view target) {
  if (target != "en" || p.base_run.word == 0) return std::string(text);
  // "before" and "after" of each anchored run, from the source.
  std::vector<std::uint8_t> before(p.runs.size()), after(p.runs.size());
  for (std::size_t i = 0; i < p.pieces.size(); ++i) {
    const TextPiece& piece = p.pieces[i];
    if (piece.kind != PieceKind::RunText || piece.run >= p.runs.size()) continue;
    std::optional<char32_t> prev, next;
    if (i > 0 && p.pieces[i - 1].kind != PieceKind::Item) prev = last_char(p.pieces[i - 1].text);
    if (i + 1 < p.pieces.size() && p.pieces[i + 1].kind != PieceKind::Item) next = first_char(p.pieces[i + 1].text);
    before[piece.run] = chars_join_without_space(prev, first_char(piece.text)) ? 1 : 0;
    after[piece.run] = chars_join_without_space(last_char(piece.text), next) ? 1 : 0;
  }
  std::vector<std::size_t> inserts;
  std::size_t at = 0;
  // The run of the anchor that ends exactly at `at`, when one does.
  std::optional<std::size_t> adjacent;
  while (true) {
    auto anchor = next_run_anchor(text.substr(at));
    if (!anchor) return std::unexpected(anchor.error());
    if (!*anchor) break;
    const RunAnchor a = **anchor;
    const std::size_t start = at + a.start, content = at + a.content_start, content_end = at + a.content_end;
    const bool follows = a.start == 0 && adjacent;
    // A letter right before the start tag would run into the first letter of the content. The
    // space goes inside the anchor, so it is written with the anchored run.
    if (a.run < p.runs.size() && content < content_end && ascii_letter(text[content]) && start > 0 &&
        ascii_letter(text[start - 1]) && (before[a.run] != 0 || (follows && after[*adjacent] != 0)))
      inserts.push_back(content);
    at += a.end;
    // Looked up to learn where the plain text ends; a read error counts as no anchor here and is
    // returned at the start of the next round.
    auto next = next_run_anchor(text.substr(at));
    const std::size_t plain_end = next && *next ? at + (*next)->start : text.size();
    // The same for the other edge, with the space outside the anchor. `plain_end > at` makes sure
    // that the letter belongs to plain text and not to the next anchor.
    if (a.run < p.runs.size() && plain_end > at && ascii_letter(text[at]) && p.runs[a.run].kind != RunKind::Item &&
        after[a.run] != 0 && content_end > content && ascii_letter(text[content_end - 1]))
      inserts.push_back(at);
    adjacent = a.run < p.runs.size() ? std::optional(a.run) : std::nullopt;
  }
  if (inserts.empty()) return std::string(text);
  std::sort(inserts.begin(), inserts.end());
  std::string out;
  std::size_t from = 0;
  for (const std::size_t i : inserts) {
    out.append(text.substr(from, i - from));
    out += ' ';
    from = i;
  }
  out.append(text.substr(from));
  return out;
}

std::expected<std::string, OfficeError> render_paragraph(const OfficeParagraph& p, std::string_view input,
                                                         std::string_view target,
                                                         const std::vector<TextEdit>& edits, bool commit) {
  for (const auto& e : edits) {
    if (e.start < p.range.first || e.end > p.range.second) continue;
    std::size_t holders = 0;
    // An edit in this paragraph must fall into exactly one object: with none, `item_xml` would
    // drop it, and with two it could be applied twice.
    for (const auto& o : p.objects)
      if (e.start >= o.start && e.end <= o.end) ++holders;
    if (holders != 1) return refused();
  }
  if (trim_white_space(input).empty()) return refused();
  // Mending comes before spacing, which fails on anchors it cannot read.
  std::string fixed = close_missing_anchor(p, input);
  if (target == "en" && p.base_run.word != 0) {
    auto spaced = space_english_runs(p, fixed, target);
    if (!spaced) return std::unexpected(spaced.error());
    fixed = std::move(*spaced);
  }
  const std::string_view text = fixed;

  std::string out;
  if (p.base_run.workbook != 0) {
    auto stripped = strip_inline_tags(p.runs, text);
    if (!stripped) return std::unexpected(stripped.error());
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < stripped->size()) {
      const auto c = xml::next_char(*stripped, pos);
      // Counts UTF-16 units, where characters from U+10000 up take two: 32766 letters and one
      // emoji make 32768 and are refused below.
      units += c && *c >= 0x10000 ? 2 : 1;
    }
    if (units > 32767 || has_hex_char_escape(*stripped) || contains_invalid_xml_char(*stripped))
      return refused();
    out = p.leading_xml;
  } else if (p.base_run.word != 0) {
    auto props = word_properties(p, target);
    if (!props) return std::unexpected(props.error());
    out = std::move(*props);
    // Room for the runs' own markup around the text, as most paragraphs need.
    std::size_t markup = p.base_run.open.size() + p.base_run.close.size() + p.trailing_xml.size();
    for (const auto& run : p.runs) markup += run.open.size() + run.close.size() + 32;
    out.reserve(out.size() + markup + text.size() + 64);
  } else {
    auto props = drawing_properties(p, target);
    if (!props) return std::unexpected(props.error());
    out = std::move(*props);
  }

  std::vector<std::uint8_t> used(p.runs.size());
  std::optional<std::size_t> previous;
  std::size_t at = 0;
  const bool base_allowed = p.base_run.link == 0;
  // The last run written, when it carried a copy of a hyperlink, and where it ended.
  const OfficeRun* last_copy = nullptr;
  std::size_t last_end = 0;
  while (true) {
    auto anchor = next_run_anchor(text.substr(at));
    if (!anchor) return std::unexpected(anchor.error());
    if (!*anchor) break;
    const RunAnchor a = **anchor;
    if (auto w = apply_run_language(p.base_run, out, text.substr(at, a.start), base_allowed, target); !w)
      return std::unexpected(w.error());
    // An anchor for a run that does not exist is refused, and so is a second one for the same run,
    // which would write its content twice.
    if (a.run >= p.runs.size() || used[a.run] != 0) return refused();
    // With inline items, the anchors must keep the source order; without them, a translation may
    // move runs around.
    if (p.has_inline_items != 0 && previous && a.run <= *previous) return refused();
    used[a.run] = 1;
    previous = a.run;
    const std::string_view content = text.substr(at + a.content_start, a.content_end - a.content_start);
    const OfficeRun& run = p.runs[a.run];
    // Taken after the plain text, so that `join_link_copies` can tell whether something was
    // written between two runs.
    const std::size_t start = out.size();
    if (run.kind == RunKind::Item) {
      if (content != kNonTextMark) return refused();
      out += item_xml(p, a.run, edits);
    } else {
      if (trim_white_space(content).empty() || content == kNonTextMark) return refused();
      if (auto w = apply_run_language(run, out, content, true, target); !w) return std::unexpected(w.error());
    }
    // Comes before `last_end` is set, because joining shortens `out` and still needs the values of
    // the previous run.
    join_link_copies(out, last_copy, last_end, run, start);
    last_copy = run.link_copy != 0 ? &run : nullptr;
    last_end = out.size();
    at += a.end;
  }
  if (auto w = apply_run_language(p.base_run, out, text.substr(at), base_allowed, target); !w)
    return std::unexpected(w.error());
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    if (used[i] != 0) continue;
    // A run missing from the text is accepted only with `commit`, and even then not when it is an
    // item or in a link.
    if (!commit || p.runs[i].kind == RunKind::Item || p.runs[i].link != 0) return refused();
  }
  if (!p.trailing_xml.empty()) {
    const bool drawing = p.base_run.word == 0 && p.base_run.workbook == 0;
    if (p.trailing_xml.front() == '<') {
      auto trailing = set_drawingml_lang(p.trailing_xml, target, drawing);
      if (!trailing) return std::unexpected(trailing.error());
      out += *trailing;
    } else {
      out += p.trailing_xml;
    }
  }
  return out;
}

// Finds the pieces that a plain translation may replace as one block, as a range whose end is not
// included. Items may stand just at the two ends: item, text, text, item gives 1 to 3, while text,
// item, text gives nothing.
std::optional<std::pair<std::size_t, std::size_t>> plain_text_piece_range(const OfficeParagraph& p,
                                                                          bool permitted) {
  if (p.runs.empty() || (p.has_run_effects != 0 && !permitted) || p.base_run.link != 0) return std::nullopt;
  for (const auto& r : p.runs)
    if (r.kind != RunKind::Item && r.link != 0) return std::nullopt;
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < p.pieces.size(); ++i) {
    if (p.pieces[i].kind == PieceKind::Item) continue;
    if (!first) first = i;
    last = i;
  }
  if (!first) return std::nullopt;
  for (std::size_t i = *first; i <= *last; ++i) {
    const TextPiece& piece = p.pieces[i];
    if (piece.kind == PieceKind::Item) return std::nullopt;
    std::size_t pos = 0;
    while (pos < piece.text.size()) {
      const auto c = xml::next_char(piece.text, pos);
      if (!c) return std::nullopt;
      // The whole block gives way to the translation, so these characters would be lost; a
      // paragraph holding one there is turned down.
      if (*c == '\t' || *c == '\n' || *c == '\r' || *c == 0x25C7 || (*c >= 0xE000 && *c <= 0xF8FF) ||
          (*c >= 0xF0000 && *c <= 0xFFFFD) || (*c >= 0x100000 && *c <= 0x10FFFD))
        return std::nullopt;
    }
  }
  return std::make_pair(*first, *last + 1);
}

std::expected<std::string, OfficeError> prepare_paragraph_text(const OfficeParagraph& p,
                                                               const ResolveOutcome& translation) {
  if (translation.kind == ResolveOutcome::Kind::Marked) return translation.text;
  if (translation.kind != ResolveOutcome::Kind::Plain) return refused();
  const auto range = plain_text_piece_range(p, false);
  if (!range) return refused();
  const std::string_view t = trim_white_space(translation.text);
  if (t.empty() || t.find_first_of("\t\n\r") != std::string_view::npos ||
      t.find(kNonTextMark) != std::string_view::npos)
    return refused();
  auto anchor = next_run_anchor(t);
  if (!anchor || *anchor) return refused();
  // The items at both ends come back from the source pieces, as `render_paragraph` refuses a text
  // that lacks one. With the range 1 to 3 of four pieces, piece 0 goes before the translation and
  // piece 3 after it.
  std::string out =
      render_source_pieces({p.pieces.begin(), p.pieces.begin() + static_cast<long>(range->first)});
  out += t;
  out += render_source_pieces({p.pieces.begin() + static_cast<long>(range->second), p.pieces.end()});
  return out;
}

// True when the text without its tags is not blank and differs from the source text, both trimmed.
// A translation equal to the source gives false, and so does text whose tags cannot be stripped.
bool translation_matches_pieces(const OfficeParagraph& paragraph, std::string_view text) {
  auto plain = strip_inline_tags(paragraph.runs, text);
  if (!plain) return false;
  const std::string_view written = trim_white_space(*plain);
  return !written.empty() && written != trim_white_space(joined_piece_text(paragraph.pieces));
}

std::expected<std::string, OfficeError> render_paragraph_with(const OfficeParagraph& p,
                                                              const ResolveOutcome& translation,
                                                              std::string_view target,
                                                              const std::vector<TextEdit>& edits) {
  auto text = prepare_paragraph_text(p, translation);
  if (!text) return std::unexpected(text.error());
  // `commit` is set for a plain translation, because the replaced block carries no anchors and its
  // text runs would otherwise be refused as missing.
  return render_paragraph(p, *text, target, edits, translation.kind == ResolveOutcome::Kind::Plain);
}

}  // namespace files::office
