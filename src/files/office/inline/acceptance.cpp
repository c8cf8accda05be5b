/*
 * Judges whether a translated paragraph can be put back into its Office XML with runs, amounts and
 * script intact, and handles a second attempt when it cannot. accept_translation repairs the run
 * anchors and checks a trial rendering; translation_fits adds tests for stray markup and runs left
 * untranslated. For a rejected text, salvage_translation yields a narrower text: one span, a data
 * label in parentheses, the source with its run text in brackets, or the bare source.
 * resolve_translation reads the retry by the same cases in the same order, so a change to the
 * cases or their order in one needs the matching change in the other.
 */
#include "files/office/inline/acceptance.hpp"

#include <unicode/uchar.h>

#include "appdata/utf8.hpp"
#include "files/direction/direction.hpp"
#include "files/joining.hpp"
#include "files/office/core/amounts.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/inline/repair.hpp"

namespace files::office {

namespace {

constexpr std::string_view kOpenBracket = "\xE2\x9F\xA6";   // U+27E6
constexpr std::string_view kCloseBracket = "\xE2\x9F\xA7";  // U+27E7

// Splits at white space and returns views into the text, which must outlive them. A character that
// cannot be decoded counts as part of a word.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = xml::next_char(text, pos);
    const bool space = c && is_white_space(*c);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// An ASCII letter or an alphabetic character above U+00A9.
bool letter_above_a9(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c > 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
}

bool holds_letter(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = xml::next_char(s, pos);
    if (c && letter_above_a9(*c)) return true;
  }
  return false;
}

const regex::Pattern& emphasis_pattern() {
  // Built once and left allocated, so it stays usable while other static objects are destroyed. It
  // matches "*a*" and "_word_", but not "2 * 3 * 4", where a space follows the mark.
  static const regex::Pattern* const p = new regex::Pattern(R"([*_][^\s*_][^\r\n*_]*[*_])");
  return *p;
}

// Turns a failed strip into an empty result, which the callers below treat as a failed check.
std::optional<std::string> stripped(const OfficeParagraph& p, std::string_view text) {
  auto s = strip_inline_tags(p.runs, text);
  if (!s) return std::nullopt;
  return std::move(*s);
}

// One half of a label such as "Team 1, Q4": at most 35 bytes after trimming, an ASCII digit at the
// end and a letter somewhere. "2023" fails for want of a letter, "Sales" for want of a digit.
bool is_data_label_part(std::string_view part) {
  const std::string_view t = trim_white_space(part);
  if (t.empty() || t.size() > 35 || !(t.back() >= '0' && t.back() <= '9')) return false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const auto c = xml::next_char(t, pos);
    if (c && files::direction::is_letter(*c)) return true;
  }
  return false;
}

// Only when the source has no such brackets can those in a retry be taken as marks around run text
// and removed.
bool source_bracket_free(const OfficeParagraph& p) {
  const std::string source = joined_piece_text(p.pieces);
  return source.find(kOpenBracket) == std::string::npos && source.find(kCloseBracket) == std::string::npos;
}

bool single_anchored_text_run(const OfficeParagraph& p) {
  if (p.runs.size() != 1 || p.runs[0].kind == RunKind::Item || p.runs[0].link != 0) return false;
  for (const auto& piece : p.pieces)
    if (piece.kind == PieceKind::RunText) return true;
  return false;
}

}  // namespace

// An empty result counts as unchanged, and so does one that differs from the source only in outer
// white space.
bool translation_changed(const OfficeParagraph& p, std::string_view text, std::string_view) {
  const auto s = stripped(p, text);
  if (!s) return false;
  const std::string_view t = trim_white_space(*s);
  return !t.empty() && t != trim_white_space(joined_piece_text(p.pieces));
}

bool amounts_preserved(const OfficeParagraph& p, std::string_view text, std::string_view target) {
  const auto s = stripped(p, text);
  if (!s) return false;
  const std::string source = joined_piece_text(p.pieces);
  if (!amounts::amounts_consistent(source, *s, target)) return false;
  // In a workbook, when source and translation each consist of one plain number, the two must be
  // equal. If either side is not such a number, the general check above decides alone.
  if (p.base_run.workbook != 0) {
    const auto a = amounts::sole_plain_number(source);
    const auto b = amounts::sole_plain_number(*s);
    if (a && b && *a != *b) return false;
  }
  return true;
}

// Splits at the first comma only, so "A1, B2, C3" is tested as "A1" and "B2, C3" and passes. Outer
// white space, tabs and line breaks rule a label out.
bool paragraph_has_data_label(const OfficeParagraph& p) {
  if (!p.runs.empty()) return false;
  const std::string source = joined_piece_text(p.pieces);
  if (trim_white_space(source) != source || source.find_first_of("\t\n\r") != std::string::npos) return false;
  const std::size_t comma = source.find(',');
  if (comma == std::string::npos) return false;
  return is_data_label_part(std::string_view(source).substr(0, comma)) &&
         is_data_label_part(std::string_view(source).substr(comma + 1));
}

// The last route, for text without anchors. The checks run on the prepared text, but the outcome
// carries the translation as given, so whoever writes it has to prepare it again.
ResolveOutcome commit_paragraph_text(const OfficeParagraph& p, std::string_view translation,
                                     std::string_view target) {
  const ResolveOutcome plain = ResolveOutcome::plain(std::string(translation));
  auto prepared = prepare_paragraph_text(p, plain);
  if (!prepared) return ResolveOutcome::rejected();
  if (!render_paragraph(p, *prepared, target, {}, true)) return ResolveOutcome::rejected();
  if (!amounts_preserved(p, *prepared, target) || !translation_changed(p, *prepared, target))
    return ResolveOutcome::rejected();
  return plain;
}

std::string protected_piece_text(std::string_view span, const TextPiece& piece) {
  if (piece.kind == PieceKind::Base) return piece.text;
  // Items contribute no text, so they vanish from the bracketed source.
  if (piece.kind == PieceKind::Item) return {};
  const std::string_view t = trim_white_space(span);
  // An empty search text would match at once without moving forward, and the loop below would not
  // end.
  if (t.empty()) return piece.text;
  const std::string wrapped = std::string(kOpenBracket) + std::string(t) + std::string(kCloseBracket);
  std::string out;
  std::string_view rest = piece.text;
  // The search goes on in the remainder only, so brackets just added are not scanned again. With
  // the span "Apple", the piece "Apple pie" becomes "⟦Apple⟧ pie".
  for (std::size_t at = rest.find(t); at != std::string_view::npos; at = rest.find(t)) {
    out += rest.substr(0, at);
    out += wrapped;
    rest.remove_prefix(at + t.size());
  }
  out += rest;
  return out;
}

}  // namespace files::office

namespace files::office::inline_ {

// Leftover tags and the non-text mark fail at once; other marks fail only when they outnumber
// those in the source. A source with one backtick allows one in the translation, wherever it
// stands.
bool no_added_markup(const std::vector<TextPiece>& pieces, std::string_view plain) {
  if (tag_debris_pattern().find(plain)) return false;
  if (plain.find(kNonTextMark) != std::string_view::npos) return false;
  const std::string source = joined_piece_text(pieces);
  if (emphasis_pattern().find_all(plain).size() > emphasis_pattern().find_all(source).size()) return false;
  for (const std::string_view mark : {std::string_view("**"), std::string_view("__"), std::string_view("~~"),
                                      std::string_view("`"), kOpenBracket, kCloseBracket}) {
    if (count_occurrences(plain, mark) > count_occurrences(source, mark)) return false;
  }
  return true;
}

// Finds a text given twice in a row: "New York New York" has four words and equal halves. The
// source is not consulted, so a genuine repetition such as "bye bye" counts as well.
bool is_doubled_text(std::string_view text) {
  const auto words = words_of(text);
  if (words.size() < 2 || words.size() % 2 != 0) return false;
  const std::size_t half = words.size() / 2;
  for (std::size_t i = 0; i < half; ++i)
    if (words[i] != words[half + i]) return false;
  return true;
}

// For Chinese and Japanese only Hangul is foreign, and for Korean kana and ideographs are. Any
// other target treats all three as foreign.
bool is_foreign_script_char(char32_t c, std::string_view target) {
  const bool hangul = c >= 0xAC00 && c <= 0xD7A3;
  const bool kana = (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA);
  const bool cjk = (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
  if (target == "zh-hans" || target == "zh-hant" || target == "ja") return hangul;
  if (target == "ko") return kana || cjk;
  return hangul || kana || cjk;
}

// Needs foreign characters in the text and in the source, since only then can they have been
// carried over. For the target "en", a Korean word kept from a Korean source counts; one that
// appears from nowhere does not.
bool copies_foreign_script(const std::vector<TextPiece>& pieces, std::string_view text,
                           std::string_view target) {
  auto has_foreign = [&](std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      const auto c = xml::next_char(s, pos);
      if (c && is_foreign_script_char(*c, target)) return true;
    }
    return false;
  };
  if (!has_foreign(text)) return false;
  return has_foreign(joined_piece_text(pieces));
}

// Returns the byte ranges of anchor contents that still equal the text of their own run and look
// untranslated. They are in text order, leave out the tags and index into the text passed in.
std::vector<std::pair<std::size_t, std::size_t>> untranslated_anchor_spans(std::string_view text,
                                                                           const OfficeParagraph& p,
                                                                           std::string_view target) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  auto lower_only = [](std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      const auto c = xml::next_char(s, pos);
      if (!c) return false;
      const bool lower = (*c >= 'a' && *c <= 'z') ||
                         (*c > 0x7F && u_hasBinaryProperty(static_cast<UChar32>(*c), UCHAR_LOWERCASE));
      if (!lower) return false;
    }
    return true;
  };
  auto whole_word_in_plain = [&](std::string_view word) {
    for (const auto& piece : p.pieces) {
      if (piece.kind != PieceKind::Base) continue;
      const std::string_view s = piece.text;
      std::size_t pos = 0, start = std::string_view::npos;
      // Takes one step past the end of the piece, where no character is read, so that a word
      // ending the piece is still compared. Words do not join across pieces.
      while (true) {
        const std::size_t at = pos;
        bool word_char = false;
        if (pos < s.size()) {
          const auto c = xml::next_char(s, pos);
          word_char = c && ((*c < 0x80 && (std::isalnum(static_cast<unsigned char>(*c)) != 0)) ||
                            (*c >= 0x80 && (u_hasBinaryProperty(static_cast<UChar32>(*c), UCHAR_ALPHABETIC) ||
                                            u_isdigit(static_cast<UChar32>(*c)) ||
                                            u_charType(static_cast<UChar32>(*c)) == U_LETTER_NUMBER ||
                                            u_charType(static_cast<UChar32>(*c)) == U_OTHER_NUMBER)));
        }
        if (word_char && start == std::string_view::npos) start = at;
        if (!word_char && start != std::string_view::npos) {
          if (s.substr(start, at - start) == word) return true;
          start = std::string_view::npos;
        }
        if (at >= s.size()) break;
      }
    }
    return false;
  };
  std::size_t at = 0;
  while (true) {
    // The anchor's offsets count from the part of the text handed over, so `at` is added to make
    // them absolute. Scanning stops at the first anchor that is missing or unreadable.
    auto anchor = next_run_anchor(text.substr(at));
    if (!anchor || !*anchor) break;
    const RunAnchor a = **anchor;
    const std::string_view content = text.substr(at + a.content_start, a.content_end - a.content_start);
    const std::string_view t = trim_white_space(content);
    bool untranslated = false;
    for (const auto& piece : p.pieces) {
      if (piece.kind != PieceKind::RunText || piece.run != a.run || trim_white_space(piece.text) != t) continue;
      if (!holds_letter(t)) continue;
      // Unchanged run text is often right, as with a name: "Oslo" passes because of its capital. A
      // lowercase word of three bytes or more is reported only if it also stands as a whole word
      // in the source's plain text.
      if (copies_foreign_script(p.pieces, t, target) ||
          (t.size() >= 3 && lower_only(t) && whole_word_in_plain(t))) {
        untranslated = true;
        break;
      }
    }
    if (untranslated) out.emplace_back(at + a.content_start, at + a.content_end);
    at += a.end;
  }
  return out;
}

// The rendering is a trial; its result is dropped and only success counts.
bool renders_with_amounts(const OfficeParagraph& p, std::string_view text, std::string_view target) {
  return render_paragraph(p, text, "", {}, false).has_value() && amounts_preserved(p, text, target);
}

// Returns the repaired text, which can differ from the one passed in, so callers have to go on
// with the result.
std::optional<std::string> accept_translation(const std::vector<OfficeParagraph>& paragraphs,
                                              std::size_t index, std::string_view translation,
                                              std::string_view target) {
  if (index >= paragraphs.size()) return std::nullopt;
  const OfficeParagraph& p = paragraphs[index];
  auto repaired = repair_anchors(p, translation, false);
  if (!repaired) return std::nullopt;
  if (!renders_with_amounts(p, *repaired, target)) return std::nullopt;
  return repaired;
}

bool translation_fits(const std::vector<OfficeParagraph>& paragraphs, std::size_t index,
                      std::string_view translation, std::string_view target) {
  const auto accepted = accept_translation(paragraphs, index, translation, target);
  if (!accepted) return false;
  const OfficeParagraph& p = paragraphs[index];
  // A paragraph without runs has no anchors to check, and text equal to the source is accepted
  // unless the paragraph is a data label.
  if (p.runs.empty()) return !paragraph_has_data_label(p) || translation_changed(p, *accepted, target);
  const auto plain = strip_inline_tags(p.runs, *accepted);
  if (!plain || !no_added_markup(p.pieces, *plain)) return false;
  return untranslated_anchor_spans(*accepted, p, target).empty();
}

// Succeeds when one untranslated span is the sole fault left. The offsets refer to the repaired
// text in the same pair, not to the translation passed in.
std::optional<std::pair<std::string, std::pair<std::size_t, std::size_t>>> single_untranslated_span(
    const OfficeParagraph& p, std::string_view translation, std::string_view target) {
  auto r = repair_anchors(p, translation, false);
  if (!r) return std::nullopt;
  if (!render_paragraph(p, *r, "", {}, false)) return std::nullopt;
  const auto plain = strip_inline_tags(p.runs, *r);
  if (!plain || !no_added_markup(p.pieces, *plain) || is_doubled_text(*plain)) return std::nullopt;
  if (!translation_changed(p, *r, target) || !amounts_preserved(p, *r, target)) return std::nullopt;
  const auto spans = untranslated_anchor_spans(*r, p, target);
  // No span means there is nothing to mend here, and with two or more a single retry could not
  // tell which one it answers.
  if (spans.size() != 1) return std::nullopt;
  return std::make_pair(std::move(*r), spans.front());
}

std::optional<std::string> salvage_translation(const OfficePart& part, std::size_t index,
                                               std::string_view rejected, std::string_view target) {
  if (part.drawing || index >= part.paragraphs.size()) return std::nullopt;
  const OfficeParagraph& p = part.paragraphs[index];
  if (const auto single = single_untranslated_span(p, rejected, target)) {
    const auto [start, end] = single->second;
    return single->first.substr(start, end - start);
  }
  const std::string source = joined_piece_text(p.pieces);
  // A label returned unchanged is offered again in parentheses, as in "(Team 1, Q4)";
  // resolve_translation takes them off.
  if (paragraph_has_data_label(p) && trim_white_space(rejected) == trim_white_space(source))
    return "(" + std::string(trim_white_space(source)) + ")";
  if (single_anchored_text_run(p) && plain_text_piece_range(p, p.base_run.workbook != 0) &&
      source_bracket_free(p)) {
    // single_anchored_text_run has made sure that such a piece exists. The first one supplies the
    // text that is bracketed in all pieces.
    std::string_view span;
    for (const auto& piece : p.pieces) {
      if (piece.kind == PieceKind::RunText) {
        span = piece.text;
        break;
      }
    }
    std::string out;
    for (const auto& piece : p.pieces) out += protected_piece_text(span, piece);
    return std::string(trim_white_space(out));
  }
  if (plain_text_piece_range(p, false)) return std::string(trim_white_space(source));
  return std::nullopt;
}

// `first` has to be the text given to salvage_translation as rejected, because the kind of retry
// is worked out from it again. Marked outcomes hold text that went through repair or a splice or
// stands for a whole label; the plain route comes last.
ResolveOutcome resolve_translation(const std::vector<OfficeParagraph>& paragraphs, std::size_t index,
                                   std::string_view first, std::string_view retry, std::string_view target) {
  if (index >= paragraphs.size()) return ResolveOutcome::rejected();
  const OfficeParagraph& p = paragraphs[index];
  const std::string_view R = trim_white_space(retry);
  if (const auto r = single_untranslated_span(p, first, target)) {
    const auto [start, end] = r->second;
    const std::string_view S = std::string_view(r->first).substr(start, end - start);
    // The same answer twice is taken as meant, for instance a word that is alike in both
    // languages.
    if (R == trim_white_space(S)) return ResolveOutcome::marked(r->first);
    const bool bad_char = R.find_first_of(".!?\n\t\r<>") != std::string_view::npos ||
                          R.find("\xE3\x80\x82") != std::string_view::npos ||  // 。
                          R.find("\xEF\xBC\x81") != std::string_view::npos ||  // ！
                          R.find("\xEF\xBC\x9F") != std::string_view::npos;    // ？
    // The retry replaces a short span, so anything like a sentence or an explanation is refused.
    // For a span of 5 characters the limit is 4 * 5 + 8 = 28 characters, in at most four words.
    if (bad_char || words_of(R).size() > 4 || R.empty() || appdata::utf8::count_chars(R) > 4 * appdata::utf8::count_chars(S) + 8 ||
        !holds_letter(R) || copies_foreign_script(p.pieces, R, target) || !no_added_markup(p.pieces, R) ||
        !same_digit_groups(R, S) || is_doubled_text(R))
      return ResolveOutcome::rejected();
    std::string replaced = r->first.substr(0, start) + std::string(R) + r->first.substr(end);
    // The span passed on its own, but the whole paragraph must still render and keep its amounts
    // with the new text in place.
    if (renders_with_amounts(p, replaced, target)) return ResolveOutcome::marked(std::move(replaced));
    return ResolveOutcome::rejected();
  }
  const std::string source = joined_piece_text(p.pieces);
  if (paragraph_has_data_label(p)) {
    std::string_view t = R;
    // The length test keeps front() and back() off an empty view and the subtraction from wrapping
    // round.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = trim_white_space(t.substr(1, t.size() - 2));
    auto lower = [](std::string_view s) {
      std::string out(s);
      // The cast matters because tolower is undefined for negative values, which UTF-8 bytes can
      // be in a signed char.
      for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    if (t.find_first_of("()\n\r") != std::string_view::npos || lower(t) == lower(trim_white_space(source)) ||
        is_doubled_text(t) || copies_foreign_script(p.pieces, t, target) || !same_digit_groups(t, source) ||
        !renders_with_amounts(p, t, target))
      return ResolveOutcome::rejected();
    return ResolveOutcome::marked(std::string(t));
  }
  const bool bracket_free = source_bracket_free(p);
  if (bracket_free && single_anchored_text_run(p)) {
    // There is one run to fill, so an empty pair or a second bracket of either kind leaves its
    // text unclear.
    if (R.find(std::string(kOpenBracket) + std::string(kCloseBracket)) != std::string_view::npos ||
        count_occurrences(R, kOpenBracket) >= 2 || count_occurrences(R, kCloseBracket) >= 2)
      return ResolveOutcome::rejected();
  }
  if (auto m = repair_anchors(p, R, true)) {
    const bool brackets_left =
        m->find(kOpenBracket) != std::string::npos || m->find(kCloseBracket) != std::string::npos;
    // Brackets that remain although the source had none mean the repair did not use them up. This
    // result is then passed over, not rejected, and the plain route below still gets its chance.
    if (!(bracket_free && brackets_left) && render_paragraph(p, *m, "", {}, false) &&
        amounts_preserved(p, *m, target) && translation_changed(p, *m, target)) {
      const auto plain = strip_inline_tags(p.runs, *m);
      if (plain && !is_doubled_text(*plain)) return ResolveOutcome::marked(std::move(*m));
    }
  }
  std::string text(R);
  if (!R.empty() && copies_foreign_script(p.pieces, R, target)) {
    std::size_t letters = 0, foreign = 0;
    std::size_t pos = 0;
    while (pos < R.size()) {
      const auto c = xml::next_char(R, pos);
      if (!c || !files::direction::is_letter(*c)) continue;
      ++letters;
      if (is_foreign_script_char(*c, target)) ++foreign;
    }
    // Rejects when more than half of the letters are foreign: of 10 letters, 5 foreign ones pass
    // and 6 do not. A text without letters gives 0 < 0 and goes on.
    if (letters < 2 * foreign) return ResolveOutcome::rejected();
  }
  if (bracket_free) {
    // The source had no brackets, so any still here came with the retry and would show up in the
    // document.
    for (const std::string_view b : {kOpenBracket, kCloseBracket}) {
      for (std::size_t at = text.find(b); at != std::string::npos; at = text.find(b))
        text.erase(at, b.size());
    }
  }
  return commit_paragraph_text(p, text, target);
}

}  // namespace files::office::inline_
