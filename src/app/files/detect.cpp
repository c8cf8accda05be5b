/*
 * Decides which language a loaded document is written in and whether it looks Japanese. The
 * document is turned into text units, the units are grouped into chunks, and each chunk votes for
 * one detected language with the number of its letters; a language wins with more than half of all
 * letters. The settings supply the language pairs that guide this: a primary pair steers the first
 * vote, a secondary pair is tried only when that vote finds nothing, and its answer needs a second
 * confirmation.
 */
#include "app/files/detect.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

#include "app/lang/detect.hpp"
#include "appdata/languages.hpp"
#include "appdata/utf8.hpp"
#include "files/adapters/document_texts.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/markdown/markdown.hpp"
#include "files/office/core/anchors.hpp"

namespace tolvane::files {

namespace {

// Limits in UTF-8 bytes: how much of a document one vote reads, and the largest piece handed to
// the detector at once.
constexpr std::size_t kBudget = 32768;
constexpr std::size_t kChunk = 8192;
// A unit with fewer letters than this is pooled with its neighbours instead of voting alone.
constexpr std::uint64_t kLetterThreshold = 24;
constexpr std::size_t kPoolFlush = 510;
constexpr std::size_t kCollectCap = 16384;

using appdata::utf8::prefix;

// Counts code points, not bytes, so an ideograph weighs as much as a Latin letter. Ill-formed
// bytes give a negative code point and are skipped; digits and punctuation do not count.
std::uint64_t letters(std::string_view s) {
  std::uint64_t n = 0;
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, len, c);
    if (c < 0) continue;
    // Setting bit 0x20 folds ASCII case: 'A' (0x41) becomes 'a' (0x61). The property lookup starts
    // at U+00AA, the first alphabetic character beyond ASCII.
    if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ||
        (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)))
      ++n;
  }
  return n;
}

// Relies on the anchors coming in text order without overlap, since each gap is measured from the
// end of the previous match.
std::string strip_anchors(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (const auto& m : ::files::markdown::find_anchors(text)) {
    out += text.substr(at, m.start() - at);
    at = m.end();
  }
  out += text.substr(at);
  return out;
}

// A presentation's sample cut at its recorded paragraph ends; every other Office package's
// paragraphs, parts in package order, each the text of its pieces (a non-text piece a space).
// Units stop once they pass twice the sample budget: no vote reads further.
std::vector<std::string> office_units(const ::files::office::OfficeSource& o) {
  std::vector<std::string> units;
  if (const auto& sample = o.presentation_sample) {
    std::size_t from = 0;
    for (const std::uint16_t end : sample->line_ends) {
      // The end is clamped to the text, and an end at or before the start gives an empty unit, so
      // substr never starts out of range. With "ab\ncd" and ends 2 and 5 the units are "ab" and
      // "cd": the next start skips the break.
      const std::size_t to = std::min<std::size_t>(end, sample->text.size());
      units.push_back(to > from ? sample->text.substr(from, to - from) : std::string());
      from = to + 1;
    }
    return units;
  }
  if (!o.document) return units;
  std::size_t taken = 0;
  for (const auto& part : o.document->parts)
    for (const auto& paragraph : part.paragraphs) {
      if (taken > 2 * kBudget) return units;
      units.push_back(::files::office::joined_piece_text(paragraph.pieces));
      taken += units.back().size() + 1;
    }
  return units;
}

// The document's units for the vote: a plain text's paragraphs, a Markdown document's segments
// without their inline anchors, a PDF's units, an Office package's paragraphs.
struct VoteUnits {
  std::vector<std::string> operator()(const ::files::SourceDocument::Text& t) const {
    std::vector<std::string> units;
    if (!t) return units;
    std::string s(prefix(t->text, kBudget));
    std::string n;
    n.reserve(s.size());
    // Drops the CR of each CRLF so that blank lines in either style match the "\n\n" search below;
    // a lone CR stays. "a\r\n\r\nb" gives the units "a" and "b".
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
      n += s[i];
    }
    std::size_t start = 0;
    while (true) {
      const std::size_t at = n.find("\n\n", start);
      if (at == std::string::npos) {
        units.push_back(n.substr(start));
        break;
      }
      units.push_back(n.substr(start, at - start));
      start = at + 2;
    }
    return units;
  }
  std::vector<std::string> operator()(const ::files::SourceDocument::Markdown& m) const {
    std::vector<std::string> units;
    if (m)
      for (const auto& seg : m->segments)
        units.push_back(seg.anchors.empty() ? seg.text : strip_anchors(seg.text));
    return units;
  }
  std::vector<std::string> operator()(const ::files::SourceDocument::Pdf& p) const {
    std::vector<std::string> units;
    if (p)
      for (const auto& u : p->units) units.push_back(u.text);
    return units;
  }
  std::vector<std::string> operator()(const ::files::SourceDocument::Office& o) const { return office_units(o); }
};

std::vector<std::string> vote_units(const ::files::SourceDocument& d) {
  return std::visit(VoteUnits{}, d.value);
}

// A presentation whose sample is made of windows of a longer deck.
bool windowed_presentation(const ::files::SourceDocument& d) {
  const auto* o = d.office();
  return o && o->presentation_sample && o->presentation_sample->sampled;
}

// True for fullwidth and halfwidth forms and also for enclosed CJK letters (U+3200 to U+32FF).
bool needs_nfkc(std::string_view s) {
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, len, c);
    if ((c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3200 && c <= 0x32FF)) return true;
  }
  return false;
}

// The units each followed by a line break while the sample is shorter than a chunk (a plain
// text as one unit), cut at a chunk and brought to NFKC when it holds fullwidth forms.
std::string confirmation_sample(const ::files::SourceDocument& d) {
  std::string sample;
  const auto* t = d.text();
  // The extra byte keeps the text's own next byte behind the chunk limit, so the cut below is
  // judged against it and not against the added line break.
  const std::vector<std::string> units = t ? std::vector<std::string>{t->text.substr(0, kChunk + 1)} : vote_units(d);
  for (const auto& u : units) {
    if (sample.size() >= kChunk) break;
    sample += u;
    sample += '\n';
  }
  sample = std::string(prefix(sample, kChunk));
  if (needs_nfkc(sample)) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_SUCCESS(status)) {
      const auto out = nfkc->normalize(icu::UnicodeString::fromUTF8(sample), status);
      if (U_SUCCESS(status)) {
        // toUTF8String appends, so the old text has to go first. If ICU fails, the sample stays as
        // it was.
        sample.clear();
        out.toUTF8String(sample);
      }
    }
  }
  return sample;
}

}  // namespace

// Adds one chunk to the tally. Letters of a chunk without a detected language still raise the
// total, which makes a majority harder to reach.
void tally_chunk(LanguageTally& tally, std::string_view text) {
  const std::uint64_t n = letters(text);
  tally.total += n;
  std::optional<lang::LanguagePairCodes> hint;
  if (tally.hint) hint = lang::LanguagePairCodes{tally.hint->first, tally.hint->second};
  const auto found = lang::detect_language(text, hint);
  if (found) {
    auto it = tally.votes.find(*found);
    if (it == tally.votes.end()) it = tally.votes.emplace(std::string(*found), 0).first;
    it->second += n;
  }
  // The collected texts serve only the tie check of a vote without a hint. The cap is tested
  // before appending, so a sink may pass it by one chunk.
  if (!tally.hint && n > 0) {
    std::string& sink = found ? tally.detected_text : tally.undetected_text;
    if (sink.size() <= kCollectCap) {
      sink += text;
      sink += '\n';
    }
  }
}

// Returns none when no language holds a majority, which includes a document without letters.
std::optional<std::string> vote_document_language(const ::files::SourceDocument& document,
                                                  const std::optional<CodePair>& hint) {
  LanguageTally tally;
  tally.hint = hint;
  std::size_t budget = kBudget;
  std::string pending, whole;
  std::uint64_t joined = 0;
  bool incomplete = false;
  const auto units = vote_units(document);
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::string_view u = units[i];
    joined = joined + u.size() + (i > 0 ? 1 : 0);
    if (!hint && whole.size() <= kChunk) {
      if (!whole.empty()) whole += "\n\n";
      // One byte more than a chunk is kept so that an overlong unit pushes `whole` past the limit
      // and rules out the tie check.
      whole += prefix(u, kChunk + 1);
    }
    bool was_cut = false;
    std::string_view part = u;
    if (part.size() > budget) {
      part = prefix(u, budget);
      was_cut = true;
    }
    // Each unit costs its size plus one for a separator; the comparison keeps the unsigned budget
    // from wrapping.
    budget = part.size() + 1 >= budget ? 0 : budget - part.size() - 1;
    if (part.size() > kChunk) {
      // The pool votes before a long unit is sliced, so the two are not mixed. A 20000-byte ASCII
      // unit gives two slices of 8192 bytes, and the remaining 3616 go on below like a unit of
      // their own.
      tally_chunk(tally, pending);
      pending.clear();
      while (part.size() > kChunk) {
        const auto slice = prefix(part, kChunk);
        tally_chunk(tally, slice);
        part.remove_prefix(slice.size());
        // An empty slice would leave `part` unchanged and the loop endless.
        if (slice.empty()) break;
      }
    }
    if (pending.size() + part.size() < kChunk && letters(part) < kLetterThreshold) {
      // Measured before the part is added: after a pooled 300-byte unit (301 with its break),
      // another of 300 makes 601, so both vote together.
      const bool flush = pending.size() + part.size() > kPoolFlush;
      pending += part;
      pending += '\n';
      if (flush) {
        tally_chunk(tally, pending);
        pending.clear();
      }
    } else {
      tally_chunk(tally, pending);
      pending.clear();
      tally_chunk(tally, part);
    }
    // Fewer than four bytes may not hold one UTF-8 character. The vote counts as incomplete even
    // if this was the last unit.
    if (budget < 4) {
      incomplete = true;
      break;
    }
    if (was_cut) incomplete = true;
  }
  tally_chunk(tally, pending);
  const bool windowed = windowed_presentation(document);
  // The comparison is strict, so at most one language can pass: of 100 letters it needs 51. A
  // windowed deck with two or more voted languages needs more than 55 percent.
  const std::uint64_t threshold = windowed && tally.votes.size() >= 2 ? tally.total * 55 / 100 : tally.total / 2;
  for (const auto& [code, n] : tally.votes)
    if (n > threshold) return code;
  // The tie case: one language holds exactly half of the letters and the rest went undetected, say
  // 50 of 100. It is accepted only for a short document read to its end, and only if the collected
  // samples confirm it.
  if (!hint && !windowed && tally.votes.size() == 1 && !incomplete && joined <= kChunk && whole.size() <= kChunk) {
    const auto& [code, n] = *tally.votes.begin();
    // Without the zero test a document with no letters would count as a tie.
    if (n != 0 && n * 2 == tally.total &&
        lang::samples_confirm_language(code, whole, tally.detected_text, tally.undetected_text))
      return code;
  }
  return std::nullopt;
}

DocumentLanguage detect_document_language(const ::files::SourceDocument& document,
                                          const DetectionHints& hints) {
  DocumentLanguage out;
  out.language = vote_document_language(document, hints.primary);
  if (!out.language && hints.secondary) {
    const auto second = vote_document_language(document, hints.secondary);
    const std::string& other = hints.secondary->second;
    // The secondary pair can only yield its second language, never the fixed target in first
    // place, and only if the identifier finds the same language in a separate sample.
    if (second && *second == other && other.size() == 2) {
      const auto sample = confirmation_sample(document);
      const auto answer = lang::default_identifier().detect(sample, {});
      if (answer) {
        const auto code = lang::code_of_detected_language(answer->language);
        if (code && *code == other) out.language = other;
      }
    }
  }
  if (const auto* t = document.text()) {
    out.looks_japanese = appdata::languages::looks_japanese(t->text);
  } else if (const auto* o = document.office()) {
    out.looks_japanese = o->looks_japanese;  // the package reader's flag
  } else {
    std::string sample;
    const auto units = ::files::adapters::source_texts(document);
    // At most 100 texts of up to 512 bytes each are enough for this test, which bounds the work on
    // long documents.
    for (std::size_t i = 0; i < units.size() && i < 100; ++i) {
      if (i > 0) sample += '\n';
      sample += prefix(units[i], 512);
    }
    out.looks_japanese = appdata::languages::looks_japanese(sample);
  }
  return out;
}

// Sets at most one of the two hints: a target pair becomes the primary one, a fixed target can
// only give a secondary one.
DetectionHints detection_hints(const appdata::settings::TargetLanguage& target,
                               const appdata::settings::Settings& settings) {
  DetectionHints h;
  if (const auto* pair = std::get_if<appdata::settings::TargetPair>(&target)) {
    h.primary = CodePair{pair->first, pair->second};
    return h;
  }
  const auto& t = std::get<appdata::settings::FixedTarget>(target).code;
  // A fixed target gets a hint only if it belongs to the automatic pair, and is put first. With
  // user "en" and other "de", the target "de" gives {"de", "en"}, while "fr" gives none.
  if (settings.auto_pair && settings.auto_pair->other) {
    if (settings.auto_pair->user == t) h.secondary = CodePair{t, *settings.auto_pair->other};
    else if (*settings.auto_pair->other == t) h.secondary = CodePair{t, settings.auto_pair->user};
  }
  return h;
}

}  // namespace tolvane::files
