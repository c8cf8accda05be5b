/*
 * Turns a stream of generated text into Traditional Chinese with Taiwan wording while copying
 * glossary terms as they were written. The converter carries the state of one run: pieces go in
 * one by one, and text that cannot be decided yet waits in its pending buffer in the original,
 * unconverted form. A run has to end with a final drain, or the held text is lost. Character
 * conversion keeps the byte length of the text, so original and converted text share the same
 * offsets. The ICU objects are shared by the whole process behind one mutex.
 */
#include "engine/hant.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "engine/utf8.hpp"

namespace engine::hant {

namespace {

constexpr std::string_view table_text =
#include "engine/taiwan_wording.inc"
    ;

// Checked before the Big5 ranges, which would rule out a character that Big5 encodes in its own
// right.
constexpr std::u32string_view extra_candidates =
    U"种机体与确据气万网复离极构价惊适异触优怀圣厂扰党洁赶庄苹腊吨宁栖怜柜蜡洒痒肮蚕听儿愿筑坏虫挂尸荐扑晒";

// ICU objects are not thread-safe; the engine converts on one thread, but the
// lock keeps any other caller correct.
std::mutex icu_mutex;

// Created on first use; a failure is remembered as null, and convert_char then leaves characters
// as they are. The object is shared, so the caller holds icu_mutex while using it.
icu::Transliterator* transliterator() {
  static std::unique_ptr<icu::Transliterator> t = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return t.get();
}

UConverter* big5() {
  static UConverter* conv = [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open("windows-950", &status);
    if (U_FAILURE(status)) {
      // ICU calls do nothing when the status already holds a failure, so it is cleared before the
      // second name is tried.
      status = U_ZERO_ERROR;
      c = ucnv_open("Big5", &status);
      if (U_FAILURE(status)) return static_cast<UConverter*>(nullptr);
    }
    status = U_ZERO_ERROR;
    // Makes an unmappable character an error instead of a substitute character;
    // is_simplified_candidate reads that error as "not in Big5".
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return c;
  }();
  return conv;
}

// The transform of one character, when it yields one character of the same UTF-8 length.
std::optional<std::string> convert_char(std::string_view ch) {
  icu::Transliterator* t = transliterator();
  if (!t) return std::nullopt;
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(ch.data(), static_cast<int32_t>(ch.size())));
  t->transliterate(u);
  std::string out;
  u.toUTF8String(out);
  // The equal length lets drain use one offset for both the original and the converted text.
  if (out.size() != ch.size() || utf8::count_chars(out) != 1) return std::nullopt;
  return out;
}

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// True when rest is a proper beginning of one of the terms.
bool proper_prefix_of_any(std::string_view rest, const std::vector<std::string>& terms) {
  for (const auto& t : terms)
    if (rest.size() < t.size() && begins_with(t, rest)) return true;
  return false;
}

// Length of s without an incomplete character at its end.
std::size_t complete_len(std::string_view s) {
  if (s.empty()) return 0;
  // With one ASCII byte and the first two bytes of a three-byte character, the size is 3, last is
  // 1 and need is 3; 1 + 3 exceeds 3, so the result is 1.
  const std::size_t last = utf8::prev_start(s, s.size());
  const std::size_t need = utf8::char_len(static_cast<unsigned char>(s[last]));
  return last + need > s.size() ? last : s.size();
}

}  // namespace

std::optional<std::size_t> TaiwanTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const TaiwanEntry& e, std::string_view k) { return e.key < k; });
  if (it != entries.end() && it->key == key) return static_cast<std::size_t>(it - entries.begin());
  return std::nullopt;
}

bool TaiwanTable::has_proper_prefix(std::string_view s) const {
  // Keys that begin with s sort directly after s itself, so looking at the first key greater than
  // s is enough.
  auto it = std::upper_bound(entries.begin(), entries.end(), s,
                             [](std::string_view k, const TaiwanEntry& e) { return k < e.key; });
  return it != entries.end() && it->key.size() > s.size() && begins_with(it->key, s);
}

// The entries are views into text, which must outlive the table.
TaiwanTable parse_table(std::string_view text) {
  TaiwanTable t;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t tab = line.find('\t');
    // A key without a value still takes part in the longest match, so drain passes it through
    // whole instead of letting a shorter key change part of it.
    if (tab == std::string_view::npos) t.entries.push_back({line, std::nullopt});
    else t.entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  // find needs this order for its binary search. Stability makes the first of several equal keys
  // in the text the one that find returns.
  std::stable_sort(t.entries.begin(), t.entries.end(),
                   [](const TaiwanEntry& a, const TaiwanEntry& b) { return a.key < b.key; });
  for (const auto& e : t.entries) t.max_key_len = std::max(t.max_key_len, e.key.size());
  return t;
}

const TaiwanTable& taiwan_table() {
  static const TaiwanTable table = parse_table(table_text);
  return table;
}

bool is_simplified_candidate(char32_t c) {
  if (c < 0x4E00 || c > 0x9FFF) return false;
  if (extra_candidates.find(c) != std::u32string_view::npos) return true;
  std::lock_guard lock(icu_mutex);
  UConverter* conv = big5();
  // Without a Big5 converter each character of the block counts as a candidate, and the
  // transliterator decides.
  if (!conv) return true;
  UChar src[1] = {static_cast<UChar>(c)};
  char out[8];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(conv);
  int32_t n = ucnv_fromUChars(conv, out, sizeof out, src, 1, &status);
  if (U_FAILURE(status) || n != 2) return true;
  // The two bytes form one number: A4 and 40 give 0xA440, the start of the first range. A code
  // outside both ranges, such as 0xF9D6, leaves the character a candidate.
  const unsigned b = (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
  if (b >= 0xA440 && b <= 0xC67E) return false;
  if (b >= 0xC940 && b <= 0xF9D5) return false;
  return true;
}

// The first pass only looks for a candidate, so text without one costs no copy. Otherwise the
// result has exactly the byte length of the input, because a character without a same-length
// conversion is kept.
std::optional<std::string> hans_to_hant(std::string_view text) {
  bool any = false;
  for (std::size_t p = 0; p < text.size();) {
    if (is_simplified_candidate(utf8::next(text, p))) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t start = p;
    const char32_t c = utf8::next(text, p);
    std::string_view ch = text.substr(start, p - start);
    if (!is_simplified_candidate(c)) {
      out.append(ch);
      continue;
    }
    std::optional<std::string> converted;
    {
      // Taken only around the conversion: is_simplified_candidate locks the same mutex, which is
      // not recursive.
      std::lock_guard lock(icu_mutex);
      converted = convert_char(ch);
    }
    out.append(converted ? std::string_view(*converted) : ch);
  }
  return out;
}

HantConverter make_converter(const std::vector<std::string>& glossary_targets, std::string_view source_text,
                             bool character_conversion, bool taiwan_wording) {
  HantConverter c;
  for (const auto& t : glossary_targets)
    if (!t.empty()) c.protected_terms.push_back(t);
  c.character_conversion = character_conversion;
  c.taiwan_wording = taiwan_wording;
  if (taiwan_wording) {
    // Keys are looked up in the source both as written and converted, so a Simplified source also
    // matches keys in Traditional form. drain leaves the wording found here unreplaced.
    auto converted = hans_to_hant(source_text);
    const auto& table = taiwan_table();
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      const auto& e = table.entries[i];
      if (!e.value) continue;
      if (source_text.find(e.key) != std::string_view::npos ||
          (converted && converted->find(e.key) != std::string::npos))
        c.source_used.push_back(i);
    }
  }
  return c;
}

std::string push_piece(HantConverter& c, std::string_view piece) {
  // Terms and table keys can span pieces, so both need the lookahead of drain. Character
  // conversion alone only has to wait for whole characters.
  if (!c.protected_terms.empty() || c.taiwan_wording) {
    c.pending.append(piece);
    return drain(c, false);
  }
  if (c.character_conversion) {
    c.pending.append(piece);
    const std::size_t n = complete_len(c.pending);
    const std::string ready = c.pending.substr(0, n);
    c.pending.erase(0, n);
    auto converted = hans_to_hant(ready);
    return converted ? *converted : ready;
  }
  return std::string(piece);
}

// At each position a protected term wins, then a table key, then the single character. Unless
// final is set, the walk stops where more input could change the decision, and the rest returns to
// pending.
std::string drain(HantConverter& c, bool final) {
  std::string all = std::move(c.pending);
  c.pending.clear();
  // An incomplete character at the end waits for its remaining bytes.
  const std::size_t ready = final ? all.size() : complete_len(all);
  const std::string tail = all.substr(ready);
  const std::string P = all.substr(0, ready);
  std::optional<std::string> converted;
  if (c.character_conversion) converted = hans_to_hant(P);
  const std::string_view C = converted ? std::string_view(*converted) : std::string_view(P);
  const std::string_view Pv(P);
  const auto& table = taiwan_table();
  std::string out;
  std::size_t p = 0;

  // Matches against the original text, since conversion could alter the characters of a glossary
  // term.
  auto longest_protected_at = [&](std::size_t pos) -> std::size_t {
    std::size_t best = 0;
    for (const auto& t : c.protected_terms)
      if (t.size() > best && begins_with(Pv.substr(pos), t)) best = t.size();
    return best;
  };

  while (p < P.size()) {
    if (std::size_t len = longest_protected_at(p); len > 0) {
      out.append(Pv.substr(p, len));
      p += len;
      continue;
    }
    // With the term "ABC" and only "AB" left, the text waits: the next piece may complete the
    // term.
    if (!final && proper_prefix_of_any(Pv.substr(p), c.protected_terms)) break;
    const std::size_t k = utf8::char_len(static_cast<unsigned char>(P[p]));
    if (!c.taiwan_wording) {
      out.append(C.substr(p, k));
      p += k;
      continue;
    }
    if (!final && table.has_proper_prefix(C.substr(p))) break;
    // Longest key at p, on character boundaries, up to the longest key length.
    std::size_t match_len = 0;
    std::optional<std::size_t> match;
    // A miss does not end the search, because a longer key can match where its shorter beginning
    // is no key.
    for (std::size_t q = p; q < P.size();) {
      q += utf8::char_len(static_cast<unsigned char>(P[q]));
      if (q - p > table.max_key_len) break;
      if (auto idx = table.find(C.substr(p, q - p))) {
        match = idx;
        match_len = q - p;
      }
    }
    if (!match) {
      out.append(C.substr(p, k));
      p += k;
      continue;
    }
    if (match_len > k) {
      bool hold = false, blocked = false;
      // Looks for a protected term that begins inside the matched key. One that might still form
      // holds the whole match back; a complete one blocks the replacement, and only the first
      // character is written, so the walk reaches the term at its own start.
      for (std::size_t q = p + k; q < p + match_len; q += utf8::char_len(static_cast<unsigned char>(P[q]))) {
        if (!final && proper_prefix_of_any(Pv.substr(q), c.protected_terms)) {
          hold = true;
          break;
        }
        if (longest_protected_at(q) > 0) {
          blocked = true;
          break;
        }
      }
      if (hold) break;
      if (blocked) {
        out.append(C.substr(p, k));
        p += k;
        continue;
      }
    }
    const auto& entry = table.entries[*match];
    const bool used = std::find(c.source_used.begin(), c.source_used.end(), *match) != c.source_used.end();
    // The replacement is skipped when the source text itself uses the key.
    if (entry.value && !used) out.append(*entry.value);
    else out.append(C.substr(p, match_len));
    p += match_len;
  }
  // Saved from the original text, so that protected terms can still be recognised on the next
  // call.
  c.pending = P.substr(p) + tail;
  return out;
}

}  // namespace engine::hant
