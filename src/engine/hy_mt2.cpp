/*
 * Builds the translation prompts for two model families and checks a model's output for prompt
 * wording that has leaked into it. Either prompt builder first resolves the language pair through
 * pair_names, which refuses pairs outside its family's table, and only then joins fixed
 * instructions, glossary, context, history and text. The fixed wording lives in constants that
 * feed both the builders and the echo lists, so changing a constant changes what is sent and what
 * is looked for together. Apart from those constants, the only lasting state is a set of
 * function-local static tables, filled on first use and not changed after.
 */
#include "engine/hy_mt2.hpp"

#include <algorithm>
#include <charconv>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/utf8.hpp"

namespace engine::hy_mt2 {

namespace {

// The English wording, used when neither side of the pair is Chinese. Most pieces reach the prompt
// through the frag helper in prompt_text, and hy_echo_list names them again.
constexpr std::string_view kSourceLabel = "[Source Text]";
constexpr std::string_view kBackground = "[Background Information]";
constexpr std::string_view kEarlier = "[Earlier translations for reference]";
constexpr std::string_view kPreserve = "Preserve all meaning and information.";
constexpr std::string_view kOutputOnly = "Output only the translation.";
constexpr std::string_view kKeepMarkers =
    "Keep each <a i=\"N\"> opening marker and </a> closing marker unchanged.";
constexpr std::string_view kCopySelfClosing =
    "Copy each self-closing <a i=\"N\"/> marker exactly, including the slash. Do not turn it into an opening "
    "or "
    "closing marker.";
constexpr std::string_view kStylePlain =
    "The translation style must strictly conform to [常体（だ・である調）].";
constexpr std::string_view kStylePolite =
    "The translation style must strictly conform to [敬体（です・ます調）].";
constexpr std::string_view kFixedTerms = "Use these fixed translations for matching terms:";
// The Chinese wording, used when the source or the target is Chinese.
constexpr std::string_view kZhBackground = "〖背景信息〗";
constexpr std::string_view kZhEarlier = "〖参考译文〗";
constexpr std::string_view kZhTerms = "请使用以下术语的指定译法：";
constexpr std::string_view kZhMarkers = "原样保留每个 <a i=\"N\"> 开始标记和 </a> 结束标记。";
constexpr std::string_view kZhSelfClosing =
    "原样保留每个 <a i=\"N\"/> 自闭合标记及其斜杠，不要改成开始或结束标记。";
constexpr std::string_view kZhBodyOnly = "只输出翻译后的正文，不要添加标题或解释。";
constexpr std::string_view kZhToTranslate = "〖待翻译文本〗";
constexpr std::string_view kZhResultOnly = "注意只需要输出翻译后的结果，不要额外解释：";

// Pieces that index_prompt_text joins around the Chinese language names. For en to ja the short
// form opens 请将以下 + 英语 + 文本翻译为 + 日语, then a comma and the tail. The long form shares the same head
// but continues with kIxFullTo and kIxFullTail.
constexpr std::string_view kIxSimpleHead = "请将以下";
constexpr std::string_view kIxSimpleTo = "文本翻译为";
constexpr std::string_view kIxSimpleTail = "直接输出翻译结果，不要进行任何解释。";
constexpr std::string_view kIxMarkers =
    "保留所有 <a i=\"N\"> 和 </a> 标记及其顺序，不要添加、删除或更改标记。";
constexpr std::string_view kIxSelfClosing =
    "原样复制每个 <a i=\"N\"/> 自闭合标记，保留斜杠，不要改成开始或结束标记。";
constexpr std::string_view kIxFullTo = "文本翻译成";
constexpr std::string_view kIxFullTail = "，并且严格遵循所有约束要求。";
constexpr std::string_view kIxOutputOnly = "只输出译文，不要有任何额外说明。";
constexpr std::string_view kIxSource = "【源文】";
constexpr std::string_view kIxConstraints = "【约束要求】";
constexpr std::string_view kIxHard = "【硬性要求】";
constexpr std::string_view kIxTerms = "专名/术语对照";
constexpr std::string_view kIxContext = "【注意】语境";
constexpr std::string_view kIxHistory = "【注意】前文译法";

// Matches these two codes exactly; a bare "zh" or a code in upper case is not taken as Chinese.
bool is_chinese(std::string_view code) { return code == "zh-hans" || code == "zh-hant"; }

// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool begins_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// The returned reference stays valid for the whole run, because the tables are static and their
// views point at literals. A family other than the two handled gets the empty table, so pair_names
// refuses every pair for it.
const std::vector<std::pair<std::string_view, std::string_view>>& pair_table(Family family) {
  static const std::vector<std::pair<std::string_view, std::string_view>> hy = {
      {"en", "ja"},      {"en", "fr"},      {"en", "de"},      {"ja", "en"},      {"fr", "en"},
      {"de", "en"},      {"en", "pt"},      {"pt", "en"},      {"en", "id"},      {"en", "ar"},
      {"en", "zh-hans"}, {"id", "en"},      {"ar", "en"},      {"zh-hans", "en"}, {"en", "zh-hant"},
      {"zh-hant", "en"}, {"en", "es"},      {"en", "ko"},      {"es", "en"},      {"ko", "en"},
      {"en", "it"},      {"en", "nl"},      {"en", "ru"},      {"en", "tr"},      {"en", "cs"},
      {"en", "uk"},      {"it", "en"},      {"nl", "en"},      {"ru", "en"},      {"tr", "en"},
      {"cs", "en"},      {"uk", "en"},      {"ko", "zh-hans"}, {"ko", "zh-hant"}, {"zh-hans", "ko"},
      {"zh-hant", "ko"}, {"ja", "zh-hans"}, {"ja", "zh-hant"}, {"ja", "ko"},      {"fr", "de"},
      {"de", "es"},      {"fr", "es"},      {"zh-hans", "ja"}, {"zh-hant", "ja"}, {"ko", "ja"},
      {"de", "fr"},      {"es", "de"},      {"es", "fr"}};
  // The Index family supports exactly the first 20 entries of hy, which are its first four rows.
  // The order of hy therefore matters: inserting or moving a pair within those rows changes what
  // this family accepts, while additions at the end affect HyMt2 alone.
  static const std::vector<std::pair<std::string_view, std::string_view>> index(hy.begin(), hy.begin() + 20);
  static const std::vector<std::pair<std::string_view, std::string_view>> none;
  if (family == Family::HyMt2) return hy;
  if (family == Family::Index) return index;
  return none;
}

// Gives the English name first and the Chinese name second. The codes must match exactly, and an
// unknown code yields none.
std::optional<std::pair<std::string_view, std::string_view>> language_names(std::string_view code) {
  static const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> names[] = {
      {"zh-hans", {"Simplified Chinese", "简体中文"}},
      {"zh-hant", {"Traditional Chinese", "繁体中文"}},
      {"en", {"English", "英语"}},
      {"ja", {"Japanese", "日语"}},
      {"fr", {"French", "法语"}},
      {"de", {"German", "德语"}},
      {"pt", {"Brazilian Portuguese", "巴西葡萄牙语"}},
      {"id", {"Indonesian", "印度尼西亚语"}},
      {"ar", {"Arabic", "阿拉伯语"}},
      {"es", {"Spanish", "西班牙语"}},
      {"ko", {"Korean", "韩语"}},
      {"it", {"Italian", "意大利语"}},
      {"nl", {"Dutch", "荷兰语"}},
      {"ru", {"Russian", "俄语"}},
      {"tr", {"Turkish", "土耳其语"}},
      {"cs", {"Czech", "捷克语"}},
      {"uk", {"Ukrainian", "乌克兰语"}},
  };
  for (const auto& [c, n] : names)
    if (c == code) return n;
  return std::nullopt;
}

// Direction counts: fr to de is in the HyMt2 table, but en to ja being listed says nothing about
// ja to en, which needs its own entry. A request without a source language fails at once, since
// the prompts must name both languages.
std::expected<PairNames, EngineError> pair_names(Family family, const RequestOptions& options) {
  auto fail = std::unexpected(EngineError::unsupported_pair(family));
  if (!options.source) return fail;
  const auto& table = pair_table(family);
  const std::pair<std::string_view, std::string_view> want{*options.source, options.target};
  if (std::find(table.begin(), table.end(), want) == table.end()) return fail;
  auto s = language_names(*options.source);
  auto t = language_names(options.target);
  // A pair can be added to the table without a name for one of its codes; this check turns that
  // into the same refusal instead of dereferencing an empty optional.
  if (!s || !t) return fail;
  return PairNames{s->first, s->second, t->first, t->second};
}

// Finds the first <a i="N">…</a> at or after pos whose inside holds no further opening. For <a
// i="3">x</a> at 0 the digits start at 6, the inside at 9 and the closing tag at 10, so the result
// is start 0, end 14, inner "x". The inner view points into text, which must outlive it.
std::optional<PairedMarker> next_paired_marker(std::string_view text, std::size_t pos) {
  constexpr std::string_view open = "<a i=\"";
  while (pos < text.size()) {
    std::size_t s = text.find(open, pos);
    if (s == std::string_view::npos) return std::nullopt;
    std::size_t p = s + open.size();
    std::size_t digits = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    // At least one digit is required, and "> must follow directly. A self-closing <a i="3"/> has a
    // slash there, so it is passed over.
    if (p > digits && text.substr(p, 2) == "\">") {
      const std::size_t inner_start = p + 2;
      std::size_t close = text.find("</a>", inner_start);
      if (close != std::string_view::npos) {
        std::string_view inner = text.substr(inner_start, close - inner_start);
        // The nearest </a> belongs to the innermost opening, so an outer marker with another
        // opening inside is rejected and the search goes on to the inner one. A self-closing
        // marker inside counts as an opening here too, because it begins the same way.
        if (inner.find(open) == std::string_view::npos) return PairedMarker{s, close + 4, inner};
      }
    }
    // Advancing by one character is enough to get past the rejected opening, and it guarantees
    // that the loop ends.
    pos = s + 1;
  }
  return std::nullopt;
}

// Copies the text before each pair and its inside, then resumes after the closing tag. It is a
// single pass: in a nest only the innermost pair goes, and the tags of the outer one stay in the
// result, as do self-closing markers.
std::string strip_paired_markers(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (auto m = next_paired_marker(text, pos)) {
    out.append(text.substr(pos, m->start - pos));
    out.append(m->inner);
    pos = m->end;
  }
  out.append(text.substr(pos));
  return out;
}

// Quotes and escapes a string as JSON does, so a quote or line break inside a glossary term cannot
// end its line in the prompt early. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text
// readable.
std::string json_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // char may be signed; without the cast, bytes of multi-byte characters would be negative and
    // fall under the c < 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool contains_any_char(std::string_view text, std::u32string_view chars) {
  // The loop has no step of its own because utf8::next moves p past the character it reads.
  for (std::size_t p = 0; p < text.size();)
    if (chars.find(utf8::next(text, p)) != std::u32string_view::npos) return true;
  return false;
}

// Also drops leading white space, so offsets into the result need not match the input. Only A to Z
// change; letters such as Ö keep their case.
std::string ascii_lowercase(std::string_view text) {
  std::string out(utf8::trim_start(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The hyphen counts as part of a word, so "e-mail" and "built-in" stay whole and can be matched as
// such in the word lists below. An apostrophe splits: "don't" gives "don" and "t".
static bool word_char(char32_t c) { return c == '-' || utf8::is_alphabetic(c) || utf8::is_numeric(c); }

// Returns the half-open byte range of the next word. Both loops read through a copy p and commit
// it only after the test, so pos ends on the first character of the word and end just after its
// last.
std::optional<std::pair<std::size_t, std::size_t>> next_word(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t p = pos;
    if (word_char(utf8::next(text, p))) break;
    pos = p;
  }
  if (pos >= text.size()) return std::nullopt;
  std::size_t end = pos;
  while (end < text.size()) {
    std::size_t p = end;
    if (!word_char(utf8::next(text, p))) break;
    end = p;
  }
  return std::pair{pos, end};
}

// The results are views into text, so the caller must keep the string alive while using them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (auto w = next_word(text, pos)) {
    out.push_back(text.substr(w->first, w->second - w->first));
    pos = w->second;
  }
  return out;
}

// Compares whole words exactly; the words must already be lowercased to match the lowercase sets.
bool any_word_in(const std::vector<std::string_view>& ws, std::initializer_list<std::string_view> set) {
  for (auto w : ws)
    for (auto s : set)
      if (w == s) return true;
  return false;
}

// True when the text has exactly one "by" and it is followed by a day and an English month, as in
// "by 12 march". "by march 12" and "by 12th march" fail, because the word after "by" must consist
// of digits.
bool by_date(const std::vector<std::string_view>& ws) {
  std::size_t count = 0, at = 0;
  for (std::size_t i = 0; i < ws.size(); ++i)
    if (ws[i] == "by") {
      ++count;
      at = i;
    }
  if (count != 1 || at + 2 >= ws.size()) return false;
  std::string_view day = ws[at + 1];
  if (!day.empty() && day.front() == '+') day.remove_prefix(1);
  if (day.empty()) return false;
  for (char c : day)
    if (c < '0' || c > '9') return false;
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(day.data(), day.data() + day.size(), value);
  (void)ptr;
  // A number too large for unsigned arrives as an error code, not as a wrapped value. Leading
  // zeros are fine: "05" reads as 5.
  if (ec != std::errc() || value > 255 || value < 1 || value > 31) return false;
  static constexpr std::string_view months[] = {"january",   "february", "march",    "april",
                                                "may",       "june",     "july",     "august",
                                                "september", "october",  "november", "december"};
  return std::find(std::begin(months), std::end(months), ws[at + 2]) != std::end(months);
}

bool editor_pair(const std::vector<std::string_view>& ws) {
  // Written as i + 1 < size, since size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < ws.size(); ++i)
    if (ws[i] == "editor" && (ws[i + 1] == "approves" || ws[i + 1] == "reviews")) return true;
  return false;
}

bool editor_triple(const std::vector<std::string_view>& ws) {
  for (std::size_t i = 0; i + 2 < ws.size(); ++i) {
    if (ws[i] == "editor" && ws[i + 1] == "approve" && (ws[i + 2] == "must" || ws[i + 2] == "to"))
      return true;
    if (ws[i] == "ask" && ws[i + 1] == "the" && ws[i + 2] == "editor") return true;
  }
  return false;
}

// Expects a line that is already lowercase. For "1) do not open the red boxes" the token "1)" is
// dropped, "the" and "red" are skipped and "boxes" decides: true.
bool do_not_open_line(std::string_view line) {
  std::string_view l = utf8::trim(line);
  if (l.empty()) return false;
  // A leading bullet or number token followed by white space is dropped.
  std::size_t tok_end = 0;
  while (tok_end < l.size()) {
    std::size_t p = tok_end;
    if (utf8::is_white_space(utf8::next(l, p))) break;
    tok_end = p;
  }
  if (tok_end < l.size()) {
    std::string_view tok = l.substr(0, tok_end);
    bool bullet = tok == "•" || tok == "*" || tok == "+" || tok == "-";
    // The length of at least 2 keeps a lone ")" or "." from passing as a number, since the digit
    // loop would then have nothing to reject.
    if (!bullet && tok.size() >= 2 && (tok.back() == ')' || tok.back() == '.')) {
      bullet = true;
      for (char c : tok.substr(0, tok.size() - 1))
        if (c < '0' || c > '9') bullet = false;
    }
    if (bullet) l = utf8::trim_start(l.substr(tok_end));
  }
  constexpr std::string_view head = "do not open ";
  if (!begins_with(l, head)) return false;
  auto ws = words(l.substr(head.size()));
  static constexpr std::string_view skip[] = {"a",     "an",    "the",   "any",    "all",    "red",
                                              "this",  "that",  "your",  "blue",   "back",   "these",
                                              "those", "green", "front", "sealed", "locked", "attached"};
  static constexpr std::string_view nouns[] = {"box",     "jar",      "bag",       "door",      "gate",
                                               "file",    "parcel",   "bottle",    "window",    "letter",
                                               "package", "envelope", "container", "attachment"};
  // The first word that is not in skip decides the result. "do not open the email" is false
  // whatever follows, and a line with nothing but skipped words is false as well.
  for (auto w : ws) {
    if (std::find(std::begin(skip), std::end(skip), w) != std::end(skip)) continue;
    if (std::find(std::begin(nouns), std::end(nouns), w) != std::end(nouns)) return true;
    // Needs its own test, as removing the final s leaves "boxe", which is not among the nouns.
    if (w == "boxes") return true;
    if (!w.empty() && w.back() == 's') {
      std::string_view stem = w.substr(0, w.size() - 1);
      if (std::find(std::begin(nouns), std::end(nouns), stem) != std::end(nouns)) return true;
    }
    return false;
  }
  return false;
}

// Supplies fixed translations for a few narrow phrasings where the wording of the text points to
// one meaning. The returned views are literals, so they outlive the local lowered string.
// request.options must not be null.
std::vector<std::pair<std::string_view, std::string_view>> builtin_terms(const TranslationRequest& request) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  const RequestOptions& o = *request.options;
  // The caller's own glossary or context switches the built-in terms off, as does a text over 512
  // bytes; that is a count of UTF-8 bytes, not characters.
  if (!o.source || !o.glossary.empty() || !o.context.empty() || request.text.size() > 512) return out;
  // Any text with <, > or a backtick is left alone, which covers every text that carries markers.
  if (contains_any_char(request.text, U"<>`")) return out;
  const std::string_view src = *o.source, tgt = o.target;
  const std::string lowered = ascii_lowercase(request.text);
  if (src == "en" && tgt == "cs") {
    std::string_view rest = lowered;
    while (true) {
      std::size_t nl = rest.find('\n');
      // Without a line break nl is npos and substr takes the rest, so the last line is tested too.
      // The loop stops at the first hit, so the term is added at most once.
      if (do_not_open_line(rest.substr(0, nl))) {
        out.emplace_back("Do not open", "Neotevírejte");
        break;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  } else if (src == "en" && tgt == "nl") {
    auto ws = words(lowered);
    if (by_date(ws) && any_word_in(ws, {"send", "submit", "deliver", "return", "pay", "reply", "ready", "due",
                                        "receive", "received"})) {
      // Looks at the original text, not lowered, because the term is for a capital "Submit" at the
      // start. "Submit the form by 12 March" yields both Submit and by; with a small "submit" only
      // by is added.
      if (begins_with(utf8::trim_start(request.text), "Submit ")) out.emplace_back("Submit", "Dien");
      out.emplace_back("by", "uiterlijk op");
    }
  } else if (src == "en" && tgt == "it") {
    auto ws = words(lowered);
    if ((editor_pair(ws) || editor_triple(ws)) &&
        any_word_in(ws,
                    {"approve", "approves", "article", "publication", "proof", "publisher", "manuscript"}) &&
        !any_word_in(ws, {"code",   "text",     "video",  "photo",    "software", "xml",  "html",
                          "online", "image",    "audio",  "pdf",      "app",      "tool", "browser",
                          "visual", "markdown", "plugin", "built-in", "use",      "using"}))
      out.emplace_back("editor", "redattore");
  } else if (src == "nl" && tgt == "en") {
    auto ws = words(lowered);
    if (any_word_in(ws, {"opnamen"}) &&
        any_word_in(ws, {"upload", "download", "bestand", "bestanden", "e-mail", "link"}) &&
        any_word_in(ws, {"concert", "gesprek", "audio", "geluid", "muziek", "spraak", "mb", "gb"}) &&
        !any_word_in(ws, {"foto", "fotos", "fotograaf", "fotografische", "beelden", "camera", "film", "video",
                          "opnames"}) &&
        !any_word_in(ws, {"ziekenhuis", "kliniek", "medische", "scan", "scans", "röntgen", "mri", "ct",
                          "patiënt", "patiënten"}))
      out.emplace_back("opnamen", "recordings");
  }
  return out;
}

// Both refusals come before the first fragment is reported, so a sink hears nothing about a
// request that fails here. The sink may be empty.
std::expected<std::string, EngineError> prompt_text(const TranslationRequest& request, bool markers,
                                                    bool self_closing, const FragmentSink& sink) {
  const RequestOptions& o = *request.options;
  auto names = pair_names(Family::HyMt2, o);
  if (!names) return std::unexpected(names.error());
  if (o.style && o.target != "ja")
    return std::unexpected(EngineError::prompt_error({PromptError::Kind::StyleNeedsJapanese, {}}));
  // The instruction about paired markers is written only if the text really holds a complete pair,
  // even when markers is set; self_closing is taken as the caller gives it.
  const bool paired = markers && next_paired_marker(request.text, 0).has_value();
  const bool chinese = is_chinese(o.target) || (o.source && is_chinese(*o.source));
  // Appends fixed wording and reports it to the sink. Language names, the caller's texts and some
  // connecting words are appended directly to out, so the sink does not receive them.
  auto frag = [&](std::string& out, std::string_view f) {
    out.append(f);
    if (sink) sink(f);
  };
  // The context and the history blocks, the same in both forms but for their labels.
  auto context_and_history = [&](std::string& out, std::string_view context_label,
                                 std::string_view history_label) {
    if (!o.context.empty()) {
      frag(out, context_label);
      out += "\n";
      out += o.context;
      out += "\n\n";
    }
    if (!request.history.empty()) {
      frag(out, history_label);
      for (const auto& h : request.history) {
        out += "\n";
        out += h.source;
        out += " → ";
        out += h.translation;
      }
      out += "\n\n";
    }
  };
  // One term per line, both sides quoted through json_literal, such as "by" → "uiterlijk op".
  auto term_lines = [](std::string& out, std::string_view source, std::string_view target) {
    out += "\n";
    out += json_literal(source);
    out += " → ";
    out += json_literal(target);
  };
  std::string out;
  if (!chinese) {
    context_and_history(out, kBackground, kEarlier);
    out += "Translate only the ";
    frag(out, kSourceLabel);
    out += " from ";
    out += names->source_en;
    out += " into ";
    out += names->target_en;
    out += ".";
    if (o.target == "ko") {
      out += " ";
      frag(out, kPreserve);
    }
    out += " ";
    frag(out, kOutputOnly);
    if (paired) {
      out += " ";
      frag(out, kKeepMarkers);
    }
    if (self_closing) {
      out += " ";
      frag(out, kCopySelfClosing);
    }
    if (o.style) {
      out += "\n";
      frag(out, *o.style == Style::Plain ? kStylePlain : kStylePolite);
    }
    // The empty value of the same type in the other arm lets both arms of the conditional agree.
    // Since built-in terms are asked for only without a glossary, one of the two loops below
    // always has nothing to do.
    auto builtin = o.glossary.empty() ? builtin_terms(request) : decltype(builtin_terms(request)){};
    if (!o.glossary.empty() || !builtin.empty()) {
      out += "\n";
      frag(out, kFixedTerms);
      for (const auto& g : o.glossary) term_lines(out, g.source, g.target);
      for (const auto& [s, t] : builtin) term_lines(out, s, t);
    }
    out += "\n\n";
    // The label's second appearance, now as the heading of the text itself. It bypasses frag
    // because the sink already received it in the instruction above.
    out += kSourceLabel;
    out += "\n";
    out += request.text;
  } else {
    context_and_history(out, kZhBackground, kZhEarlier);
    if (!o.glossary.empty()) {
      frag(out, kZhTerms);
      for (const auto& g : o.glossary) term_lines(out, g.source, g.target);
      out += "\n\n";
    }
    if (paired) {
      frag(out, kZhMarkers);
      out += "\n";
    }
    if (self_closing) {
      frag(out, kZhSelfClosing);
      out += "\n";
    }
    // With a context the instruction refers to the background block, and a heading separates that
    // block from the text. Without one, a blank line is enough.
    if (!o.context.empty()) {
      out += "请结合背景信息将以下文本翻译为";
      out += names->target_zh;
      out += "，";
      frag(out, kZhBodyOnly);
      out += "\n";
      frag(out, kZhToTranslate);
      out += "\n";
      out += request.text;
    } else {
      out += "将以下文本翻译为";
      out += names->target_zh;
      out += "，";
      frag(out, kZhResultOnly);
      out += "\n\n";
      out += request.text;
    }
  }
  return out;
}

// Joins the pieces with single spaces and drops white space at both ends, so a text of white space
// alone becomes empty.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (auto piece : utf8::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

static std::string full_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Picks the glossary entries whose source occurs in the text, ignoring case and differences in
// white space. It is a substring search, not a word search: a term "art" is also found in "party".
// The lines keep the glossary's own capitals, since only the search key is lowercased.
std::vector<std::string> matching_terms(const RequestOptions& options, std::string_view text) {
  const std::string normalized = collapse_whitespace(full_lower(text));
  std::vector<std::string> lines;
  for (const auto& g : options.glossary) {
    const std::string key = collapse_whitespace(full_lower(g.source));
    // An empty key would be found in every text, so such entries are skipped.
    if (key.empty() || normalized.find(key) == std::string::npos) continue;
    lines.push_back(collapse_whitespace(g.source) + "→" + collapse_whitespace(g.target));
  }
  return lines;
}

std::string join_ideographic_comma(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += "、";
    out += items[i];
  }
  return out;
}

// Chooses the short form when there is nothing to constrain, otherwise the form with a numbered
// list. Unlike prompt_text, it takes both marker flags as given without looking into the text.
std::expected<std::string, EngineError> index_prompt_text(const TranslationRequest& request, bool markers,
                                                          bool self_closing) {
  const RequestOptions& o = *request.options;
  auto names = pair_names(Family::Index, o);
  if (!names) return std::unexpected(names.error());
  if (o.style) return std::unexpected(EngineError::of(EngineError::Kind::StyleUnsupported));
  const auto terms = matching_terms(o, request.text);
  const std::string context = collapse_whitespace(o.context);
  std::string prompt;
  // Tests the filtered values: a glossary with no matching term, or a context of white space only,
  // still gets the short form. In the long form this guarantees at least one list item.
  if (terms.empty() && context.empty() && request.history.empty()) {
    prompt += kIxSimpleHead;
    prompt += names->source_zh;
    prompt += kIxSimpleTo;
    prompt += names->target_zh;
    prompt += "，";
    prompt += kIxSimpleTail;
    prompt += "\n\n";
    if (markers) {
      prompt += kIxMarkers;
      prompt += "\n\n";
    }
    if (self_closing) {
      prompt += kIxSelfClosing;
      prompt += "\n\n";
    }
    prompt += request.text;
  } else {
    std::vector<std::string> items;
    if (markers) items.push_back(std::string(kIxHard) + std::string(kIxMarkers));
    if (self_closing) items.push_back(std::string(kIxHard) + std::string(kIxSelfClosing));
    if (!terms.empty())
      items.push_back(std::string(kIxHard) + std::string(kIxTerms) + ": " + join_ideographic_comma(terms));
    if (!context.empty()) items.push_back(std::string(kIxContext) + "：" + context);
    if (!request.history.empty()) {
      std::vector<std::string> entries;
      for (const auto& h : request.history)
        entries.push_back(collapse_whitespace(h.source) + "→" + collapse_whitespace(h.translation));
      items.push_back(std::string(kIxHistory) + ": " + join_ideographic_comma(entries));
    }
    prompt += kIxSimpleHead;
    prompt += names->source_zh;
    prompt += kIxFullTo;
    prompt += names->target_zh;
    prompt += kIxFullTail;
    prompt += "\n\n";
    prompt += kIxSource;
    prompt += "\n";
    // Trimmed here because the text sits in the middle of the long form; in the short form it
    // comes last, and the final trim removes its trailing white space.
    prompt += utf8::trim(request.text);
    prompt += "\n\n";
    prompt += kIxConstraints;
    prompt += "\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Numbering starts at 1 and leaves no gaps, because absent items were not added. The
      // resulting lines, such as "1. 【硬性要求】…", have the shape that structure_lines counts.
      prompt += std::to_string(i + 1);
      prompt += ". ";
      prompt += items[i];
      prompt += "\n";
    }
    prompt += "\n";
    prompt += kIxOutputOnly;
  }
  return "user\n" + std::string(utf8::trim(prompt));
}

// Counts without overlap: "aa" occurs twice in "aaaa" and once in "aaa".
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  // An empty needle would match at the same position forever, as the search advances by its
  // length.
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// Besides the special tokens, this holds every constant that prompt_text passes through frag.
const std::vector<std::string_view>& hy_echo_list() {
  static const std::vector<std::string_view> list = {"<｜hy_begin▁of▁sentence｜>",
                                                     "<｜hy_User｜>",
                                                     "<｜hy_Assistant｜>",
                                                     "<｜hy_place▁holder▁no▁2｜>",
                                                     "<|startoftext|>",
                                                     "<|extra_0|>",
                                                     "<|eos|>",
                                                     kSourceLabel,
                                                     kBackground,
                                                     kEarlier,
                                                     kFixedTerms,
                                                     kOutputOnly,
                                                     kPreserve,
                                                     kStylePlain,
                                                     kStylePolite,
                                                     kKeepMarkers,
                                                     kCopySelfClosing,
                                                     kZhSelfClosing,
                                                     kZhToTranslate,
                                                     kZhBackground,
                                                     kZhEarlier,
                                                     kZhTerms,
                                                     kZhResultOnly,
                                                     kZhBodyOnly,
                                                     kZhMarkers};
  return list;
}

const std::vector<std::string_view>& index_fragments() {
  static const std::vector<std::string_view> list = {
      "<|im_start|>", "<|im_end|>",   "<think>",      "</think>", kIxSimpleHead, kIxSimpleTo,
      kIxSimpleTail,  kIxMarkers,     kIxSelfClosing, kIxFullTo,  kIxFullTail,   kIxOutputOnly,
      kIxSource,      kIxConstraints, kIxHard,        kIxTerms,   kIxContext,    kIxHistory};
  return list;
}

// Compares counts instead of mere presence, so a source that itself contains a fragment may have
// it in the translation as often. One occurrence more than in the source is enough to report an
// echo.
bool index_echo(const IndexEchoSettings& settings, std::string_view source, std::string_view output) {
  if (!settings.enabled) return false;
  for (auto f : index_fragments())
    if (count_occurrences(output, f) > count_occurrences(source, f)) return true;
  // With simple_only the comparison of line structure is left out and the fragments alone decide.
  if (settings.simple_only) return false;
  return structure_lines(output) > structure_lines(source);
}

// Counts lines that look like prompt headings: a number, a dot and 【, or a [ or 【 right after a
// blank line. "【a】\n\n【b】\n1. 【c】" gives 2, since the opening line has no blank line before it.
std::size_t structure_lines(std::string_view text) {
  std::size_t count = 0;
  bool prev_empty = false, first = true;
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = utf8::trim(text.substr(0, nl));
    bool counted = false;
    std::size_t dot = line.find('.');
    // A dot at position 0 has no digits before it, and the digit loop would accept that empty
    // part.
    if (dot != std::string_view::npos && dot > 0) {
      bool digits = true;
      for (char c : line.substr(0, dot))
        if (c < '0' || c > '9') digits = false;
      if (digits && begins_with(utf8::trim_start(line.substr(dot + 1)), "【")) counted = true;
    }
    // The !counted test keeps a line from counting twice. Lines are trimmed first, so one holding
    // only spaces serves as blank.
    if (!counted && !line.empty() && !first && prev_empty && (line.front() == '[' || begins_with(line, "【")))
      counted = true;
    if (counted) ++count;
    prev_empty = line.empty();
    first = false;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return count;
}

}  // namespace engine::hy_mt2
