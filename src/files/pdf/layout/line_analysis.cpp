/*
 * Turns positioned text chunks into lines and decides, chunk by chunk and then line by line, what
 * is formula and what is prose. Chunks are first grouped by baseline and gap, then the formula
 * flags are corrected from their neighbours, and last the line's count, style and formula mark are
 * taken from the corrected flags. The prose test rests on tokenize_words and word_class, which cut
 * a text into words and sort them into ordinary, technical and undecided ones. The last function
 * is separate from this and gathers the obstacle rectangles of a page record.
 */
#include "files/pdf/layout/line_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "files/pdf/layout/font_class.hpp"
#include "files/regex.hpp"

namespace files::pdf::layout {

namespace {

const regex::Pattern& letter_pattern() {
  static const regex::Pattern p("\\p{L}");
  return p;
}
const regex::Pattern& two_letters_pattern() {
  static const regex::Pattern p("\\p{L}{2,}");
  return p;
}
const regex::Pattern& three_letters_pattern() {
  static const regex::Pattern p("\\p{L}{3,}");
  return p;
}
const regex::Pattern& function_name_pattern() {
  static const regex::Pattern p(
      "^(?:log|ln|exp|sin|cos|tan|tanh|max|min|arg|argmax|argmin|lim|sup|inf|det|dim|Pr|softmax|sign|diag|tr|"
      "mod)$");
  return p;
}
const regex::Pattern& unit_pattern() {
  static const regex::Pattern p(
      "^(?:[kMGTmµμnpcdh]?(?:m|g|s|l|L|Hz|Pa|J|W|Wh|V|A|Ah|N|Ω|K|eV|mol|cd|lm|lx|bar|B|bps)|ppm|ppb|dB|atm|"
      "cal|"
      "kcal|psi|rpm|mph|dpi|sec|hr)$");
  return p;
}
const regex::Pattern& capital_led_pattern() {
  static const regex::Pattern p("^(?:\\p{Lu}\\p{Ll}?){2,}$");
  return p;
}

bool has(const regex::Pattern& p, std::string_view text) { return p.find(text).has_value(); }

// Most page text is ASCII, where the letter patterns come down to byte tests;
// the patterns themselves serve every other text. Each test below gives on
// ASCII text exactly what its pattern gives.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// The runs of at least `n` letters: how many there are, or, with `stop_at_first`, whether there is one.
std::size_t letter_runs(std::string_view text, std::size_t n, const regex::Pattern& pattern, bool stop_at_first) {
  // The pattern already holds the minimum length, so `n` serves only the ASCII path; the two must
  // agree.
  if (!is_ascii(text)) {
    if (stop_at_first) return has(pattern, text) ? 1 : 0;
    return pattern.find_all(text).size();
  }
  std::size_t runs = 0, length = 0;
  // The loop takes one step past the end so that a run touching the end of the text is counted
  // too: with n = 3, "ab cde" gives 1 from that last step.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_ascii_letter(text[i])) {
      ++length;
      continue;
    }
    if (length >= n) {
      ++runs;
      if (stop_at_first) return runs;
    }
    length = 0;
  }
  return runs;
}

bool has_letter(std::string_view text) { return letter_runs(text, 1, letter_pattern(), true) > 0; }
bool has_two_letters(std::string_view text) { return letter_runs(text, 2, two_letters_pattern(), true) > 0; }
std::size_t three_letter_words(std::string_view text) {
  return letter_runs(text, 3, three_letters_pattern(), false);
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_function_name(std::string_view word) {
  if (!is_ascii(word)) return function_name_pattern().matches_whole(word);
  return is_one_of(word, {"log", "ln",  "exp",    "sin",     "cos",  "tan",  "tanh", "max",
                          "min", "arg", "argmax", "argmin",  "lim",  "sup",  "inf",  "det",
                          "dim", "Pr",  "softmax", "sign",   "diag", "tr",   "mod"});
}

// A base unit, a base unit after one prefix letter, or a unit that takes no prefix: "km" is not a
// base, but "k" is a prefix and "m" a base. The ASCII lists leave out Ω, µ and μ, which an ASCII
// word cannot hold; a unit added to the pattern must be added here as well.
bool is_unit(std::string_view word) {
  if (!is_ascii(word)) return unit_pattern().matches_whole(word);
  const auto base = [](std::string_view w) {
    return is_one_of(w, {"m", "g",  "s",  "l", "L", "Hz",  "Pa", "J",  "W",  "Wh", "V",  "A",
                         "Ah", "N", "K", "eV", "mol", "cd", "lm", "lx", "bar", "B", "bps"});
  };
  if (base(word)) return true;
  if (word.size() >= 2 && std::string_view("kMGTmnpcdh").find(word.front()) != std::string_view::npos &&
      base(word.substr(1)))
    return true;
  return is_one_of(word, {"ppm", "ppb", "dB", "atm", "cal", "kcal", "psi", "rpm", "mph", "dpi", "sec", "hr"});
}

// Two or more capitals, each followed by at most one lower-case letter ("NaCl", "HCl").
bool is_capital_led(std::string_view word) {
  if (!is_ascii(word)) return capital_led_pattern().matches_whole(word);
  std::size_t groups = 0;
  // "NaCl" is read as Na and Cl, two groups, and passes; "Hello" fails at the first l, which
  // stands where a capital is needed.
  for (std::size_t i = 0; i < word.size();) {
    if (!is_ascii_upper(word[i])) return false;
    ++groups;
    ++i;
    if (i < word.size() && is_ascii_lower(word[i])) ++i;
  }
  return groups >= 2;
}

// The larger of two values, a NaN on one side ignored.
double nan_max(double a, double b) { return std::fmax(a, b); }
double nan_min(double a, double b) { return std::fmin(a, b); }

bool is_blank(const TextChunk& c) { return trim_ws(c.text).empty(); }

bool is_ascii_letter_or_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// CJK letters are left out, so they end a word instead of joining it; numeric characters that are
// not alphabetic belong to words as digits do.
bool is_word_char(char32_t c) {
  if (is_ascii_letter_or_digit(c)) return true;
  const bool alphabetic = is_alphabetic(c);
  return (alphabetic && !is_cjk(c)) || (!alphabetic && is_numeric(c));
}

bool is_math_symbol(char32_t c) {
  if (c >= 0x2190 && c <= 0x21FF) return true;
  static constexpr std::u32string_view kSymbols =
      U"\u00B0\u00B1\u00D7\u00F7\u2026\u2032\u2033\u2212\u221E\u223C\u2248\u2264\u2265";
  return kSymbols.find(c) != std::u32string_view::npos;
}

bool is_greek_letter(char32_t c) { return (c >= 0x0391 && c <= 0x03A9) || (c >= 0x03B1 && c <= 0x03C9); }

bool is_operator(char32_t c) {
  return c == '+' || c == '=' || c == '<' || c == '>' || c == '^' || c == 0xFF0B || c == 0xFF1D;
}

// A token that lets a symbol between two words count as prose.
bool is_prose_edge(const std::optional<WordToken>& token) {
  if (!token) return false;
  if (token->kind == WordToken::Kind::CjkMark) return true;
  const WordClass k = word_class(token->text);
  // A number counts as an edge of prose too, so an arrow after "Section 3" can still be part of
  // the sentence.
  return k == WordClass::Ordinary || k == WordClass::NoLetters;
}

std::optional<WordToken> first_token(std::string_view text) {
  auto tokens = tokenize_words(text);
  if (tokens.empty()) return std::nullopt;
  return tokens.front();
}
std::optional<WordToken> last_token(std::string_view text) {
  auto tokens = tokenize_words(text);
  if (tokens.empty()) return std::nullopt;
  return tokens.back();
}

// A character from U+10000 up counts as two, the surrogate pair it takes in UTF-16.
std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) n += next_char(text, pos) >= 0x10000 ? 2 : 1;
  return n;
}

// Chunks in reading order become lines: a chunk joins the current line when it
// stands on its baseline (or, for a formula, overlaps it) and follows close after
// its end; otherwise it starts the next line.
void group_into_lines(std::vector<TextChunk>& chunks, std::vector<LayoutLine>& lines) {
  for (TextChunk& c : chunks) {
    if (!lines.empty()) {
      LayoutLine& l = lines.back();
      // The larger size sets the scale for the tests below, so a small script is measured by the
      // text it stands beside.
      const double m = nan_max(l.size, c.size);
      const bool overlaps = c.formula && c.top < l.bottom && c.bottom > l.top;
      const bool vertical = std::fabs(c.y - l.y) < 0.6 * m || overlaps;
      // How far back before the line's end a chunk may start. At size 10 that is 6 points for text
      // and 30 for a formula, whose parts are often drawn over one another.
      const double allowance = (c.formula ? 3.0 : 0.6) * m;
      // A chunk that goes on with the cluster the line ends (a vowel sign drawn before or
      // over its letter, in a text object of its own) is never parted from it.
      const bool follows = c.x > l.x1 - allowance ||
                           (c.x >= l.x0 - m && continues_cluster(l.chunks.back().text, c.text));
      // The gap limit parts columns that share a baseline: at size 10, a chunk starting 12 points
      // or more after the line's end opens a new line.
      if (vertical && follows && c.x - l.x1 < 1.2 * m) {
        l.x1 = nan_max(l.x1, c.x + c.width);
        l.top = nan_min(l.top, c.top);
        l.bottom = nan_max(l.bottom, c.bottom);
        // A clearly larger chunk takes over baseline and size, so a line that opens with a raised
        // mark is measured by its main text from then on. This size is provisional; finish_line
        // replaces it.
        if (c.size > 1.05 * l.size) {
          l.y = c.y;
          l.size = c.size;
        }
        // The chunk is moved away here, so its fields must be read before this point.
        l.chunks.push_back(std::move(c));
        continue;
      }
    }
    // Only the latest line is tested above, so once a new line is started no later chunk can join
    // an earlier one.
    LayoutLine line;
    line.x0 = c.x;
    line.x1 = c.x + c.width;
    line.y = c.y;
    line.size = c.size;
    line.top = c.top;
    line.bottom = c.bottom;
    line.chunks.push_back(std::move(c));
    lines.push_back(std::move(line));
  }
}

// Whether the line reads as prose rather than mathematics: at least two
// ordinary words, and more of them than operators, formula chunks and technical tokens.
bool is_prose_line(const LayoutLine& line) {
  std::string text;
  std::size_t formula_chunks = 0;
  const TextChunk* previous = nullptr;
  for (const TextChunk& c : line.chunks) {
    if (is_blank(c)) continue;
    if (c.formula) {
      // A formula leaves just a space in the text: its letters do not count as words, and the
      // words on its two sides stay apart.
      text.push_back(' ');
      ++formula_chunks;
    } else {
      // Chunks that touch may be pieces of one word. Only a gap over 0.15 of the line's size, 1.5
      // points at size 10, parts them.
      if (previous != nullptr && c.x - (previous->x + previous->width) > 0.15 * line.size)
        text.push_back(' ');
      text += c.text;
    }
    previous = &c;
  }
  double operators = 0;
  for (std::size_t pos = 0; pos < text.size();) operators += is_operator(next_char(text, pos));
  double prose = 0;
  double mathematics = operators + static_cast<double>(formula_chunks);
  for (const WordToken& t : tokenize_words(text)) {
    if (t.kind == WordToken::Kind::CjkMark) {
      // One CJK letter is worth half a word, so four of them reach the threshold of 2 below.
      prose += 0.5;
      continue;
    }
    const WordClass k = word_class(t.text);
    if (k == WordClass::Ordinary) prose += 1;
    if (k == WordClass::Technical) mathematics += 1;
  }
  // "where x = 3 holds" has two ordinary words and one operator, so 2 against 1 makes it prose; x
  // and 3 count for neither side.
  return prose >= 2.0 && mathematics < prose;
}

// In a line of prose, a flagged arrow, comparison sign or Greek letter between two
// words of prose is part of the sentence, not a formula.
void clear_symbols_in_prose(LayoutLine& line) {
  auto& chunks = line.chunks;
  const auto neighbour = [&](std::size_t i, int step) -> const TextChunk* {
    // The sign of `step` picks the direction. Going back, k is tested before it is lowered, so the
    // search from chunk 0 ends at once and the unsigned index does not wrap into a read.
    for (std::size_t k = i; step < 0 ? k-- > 0 : ++k < chunks.size();)
      if (!is_blank(chunks[k])) return &chunks[k];
    return nullptr;
  };
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    TextChunk& c = chunks[i];
    if (!c.formula) continue;
    const std::string_view t = trim_ws(c.text);
    const std::size_t length = count_chars(t);
    const TextChunk* p = neighbour(i, -1);
    const TextChunk* n = neighbour(i, 1);
    // One or two characters, all from the symbol set, may be cleared. Anything else must be a
    // single Greek letter.
    bool symbols = length >= 1 && length <= 2;
    for (std::size_t pos = 0; symbols && pos < t.size();) symbols = is_math_symbol(next_char(t, pos));
    if (!symbols) {
      if (length != 1 || !is_greek_letter(first_char(t))) continue;
      // A Greek letter set in a TeX mathematics font stays a formula even between words.
      if (font_name_matches(tex_math_font_pattern(), c.font_name)) continue;
    }
    if (p == nullptr || n == nullptr || p->formula || n->formula) continue;
    if (!has_two_letters(p->text) || !has_two_letters(n->text)) continue;
    // A symbol below 0.8 of a neighbour's size is more likely a script: between words at size 10,
    // one at size 7 keeps its flag. Written as negations so that a NaN size keeps the flag as
    // well.
    if (!(p->size * 0.8 <= c.size) || !(n->size * 0.8 <= c.size)) continue;
    if (is_prose_edge(last_token(p->text)) && is_prose_edge(first_token(n->text))) c.formula = false;
  }
}

// Digits, operators, small letters and function names next to a formula are its
// scripts and arguments, and join it.
void attach_scripts(LayoutLine& line) {
  auto& chunks = line.chunks;
  if (chunks.size() < 2) return;
  // Within one pass the flag runs rightwards through a whole chain of chunks but leftwards by one
  // chunk only, as the chunk before has already been visited. The second pass gives it one more
  // step to the left.
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      TextChunk& c = chunks[i];
      if (c.formula || is_blank(c)) continue;
      const TextChunk* p = i > 0 ? &chunks[i - 1] : nullptr;
      const TextChunk* n = i + 1 < chunks.size() ? &chunks[i + 1] : nullptr;
      // Only the directly adjacent chunks are looked at, so a blank chunk without the formula flag
      // in between stops the spread.
      const bool near = (p != nullptr && p->formula && c.x - (p->x + p->width) < 0.6 * line.size) ||
                        (n != nullptr && n->formula && n->x - (c.x + c.width) < 0.6 * line.size);
      if (!near) continue;
      const std::string_view t = trim_ws(c.text);
      // A chunk with a letter stays text only at close to full size. On a line of size 10, "i" at
      // size 7 joins the formula, "i" at size 10 does not, and "sin" joins at either size.
      const bool word = has_letter(t) && !is_function_name(t) && c.size >= 0.8 * line.size;
      if (!word) c.formula = true;
    }
}

// The line's character count, whether it is a formula line, and its style: that
// of the font and size that carry most of its prose.
void finish_line(LayoutLine& line) {
  std::uint64_t total = 0, formula_units = 0, words = 0;
  // A list searched in order, not a map, so that a tie between two styles goes to the one that
  // comes first on the line.
  std::vector<std::pair<std::string, std::uint64_t>> tallies;  // in the order first seen
  // Runs parallel to the chunks; the entry of a formula chunk stays empty.
  std::vector<std::string> keys(line.chunks.size());
  for (std::size_t i = 0; i < line.chunks.size(); ++i) {
    const TextChunk& c = line.chunks[i];
    // White space is taken out before counting, so chunks of spaces add nothing to the total or to
    // a style's weight.
    const std::uint64_t u = utf16_units(strip_whitespace(c.text));
    total += u;
    if (c.formula) {
      formula_units += u;
      continue;
    }
    // Reached by non-formula chunks only, so `words` counts the longer words outside formulas.
    words += three_letter_words(c.text);
    keys[i] = c.font_name + "|" + size_key(c.size);
    auto at = std::find_if(tallies.begin(), tallies.end(), [&](const auto& e) { return e.first == keys[i]; });
    if (at == tallies.end()) tallies.emplace_back(keys[i], u);
    else at->second += u;
  }
  line.char_count = total;
  const double t = static_cast<double>(total), f = static_cast<double>(formula_units);
  // A line is a formula when over half of its characters are, when it has some formula and no word
  // of three letters, or when it has at most two such words and a formula share of 30 percent.
  // With 100 characters, 30 of them formula, two words make it a formula line and three do not.
  line.formula = total > 0 && (f / t > 0.5 || (words == 0 && formula_units > 0) ||
                               (words <= 2 && formula_units >= 3 && f >= 0.3 * t));
  // The first chunk stands in when the whole line is formula and no style was tallied. This relies
  // on a line having at least one chunk, as group_into_lines gives it.
  const TextChunk* representative = &line.chunks.front();
  if (!tallies.empty()) {
    auto best = tallies.begin();
    for (auto it = tallies.begin(); it != tallies.end(); ++it)
      if (it->second > best->second) best = it;
    for (std::size_t i = 0; i < line.chunks.size(); ++i)
      if (!line.chunks[i].formula && keys[i] == best->first) {
        representative = &line.chunks[i];
        break;
      }
  }
  // Replaces the size used while grouping, so this must come after the steps that measure gaps by
  // the line's size.
  line.size = representative->size;
  line.bold = representative->bold;
  line.italic = representative->italic;
  line.serif = representative->serif;
  line.monospace = representative->monospace;
}

}  // namespace

std::vector<LayoutLine> analyze_lines(std::vector<TextChunk> chunks) {
  std::vector<LayoutLine> lines;
  group_into_lines(chunks, lines);
  for (LayoutLine& line : lines) {
    // The order matters: a symbol that belongs to a sentence must lose its flag before
    // attach_scripts runs, or that step would draw its neighbours into a formula, and finish_line
    // counts the flags as they then stand.
    if (is_prose_line(line)) clear_symbols_in_prose(line);
    attach_scripts(line);
    finish_line(line);
  }
  return lines;
}

// The words are slices of `text`, so the text must outlive the tokens. Separators are dropped,
// except that a CJK letter ends the word before it and leaves a mark of its own.
std::vector<WordToken> tokenize_words(std::string_view text) {
  std::vector<WordToken> out;
  std::size_t word_start = std::string_view::npos;
  // `at` is the byte offset of the character that ends the word. Does nothing when no word is
  // open, so runs of separators give no empty words.
  const auto end_word = [&](std::size_t at) {
    if (word_start != std::string_view::npos)
      out.push_back(WordToken{WordToken::Kind::Word, text.substr(word_start, at - word_start)});
    word_start = std::string_view::npos;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (is_word_char(c)) {
      if (word_start == std::string_view::npos) word_start = at;
      continue;
    }
    end_word(at);
    if (is_cjk(c) && is_alphabetic(c)) out.push_back(WordToken{WordToken::Kind::CjkMark, {}});
  }
  end_word(text.size());
  return out;
}

WordClass word_class(std::string_view word) {
  const std::size_t letters = count_letters(word);
  if (letters == 0) return WordClass::NoLetters;
  // A digit within the word is enough: "x2" has one letter in two characters and is technical.
  if (letters < count_chars(word)) return WordClass::Technical;
  if (letters == 1) return WordClass::Ambiguous;
  // Must come before the tests on case, which would take "log" or "mol" for ordinary words.
  if (is_function_name(word) || is_unit(word)) return WordClass::Technical;
  bool lower = false;
  for (std::size_t pos = 0; pos < word.size() && !lower;) lower = is_lowercase(next_char(word, pos));
  // Must come before the capital-led test: "PDF" would pass that as three groups, but without a
  // lower-case letter it is undecided, not technical.
  if (!lower) return WordClass::Ambiguous;
  if (is_capital_led(word)) return WordClass::Technical;
  // A short capitalised word such as "We" cannot be told from a symbol, so it counts neither for
  // prose nor for mathematics.
  if (letters == 2 && starts_uppercase(word)) return WordClass::Ambiguous;
  return WordClass::Ordinary;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (!is_layout_space(next_char(text, pos))) out.append(text.substr(at, pos - at));
  }
  return out;
}

bool starts_uppercase(std::string_view text) {
  if (text.empty()) return false;
  const char32_t c = first_char(text);
  return (c >= 'A' && c <= 'Z') || is_uppercase(c);
}

// The text serves as part of the style key in finish_line, so sizes that round to the same tenth
// are tallied together.
std::string size_key(double size) {
  const double quadruple = size * 4.0;
  // Four times the size is an odd whole number just for x.25 and x.75. 12.25 gives 49, then 122 +
  // 1 tenths, hence "12.3", where the plain format below would round the tie to "12.2".
  if (std::isfinite(quadruple) && quadruple == std::trunc(quadruple) && std::fmod(quadruple, 2.0) != 0.0) {
    // Exactly halfway between two tenths: away from zero.
    const double tenths = std::trunc(size * 10.0) + (size < 0 ? -1.0 : 1.0);
    const auto whole = static_cast<long long>(std::fabs(tenths));
    return fmt::format("{}{}.{}", tenths < 0 ? "-" : "", whole / 10, whole % 10);
  }
  return fmt::format("{:.1f}", size);
}

std::vector<RegionRect> prepare_page_regions(const PageRegionRecord& page) {
  std::vector<RegionRect> out(page.regions);
  // Sorted once, so a page of thousands of objects is not compared pair by pair.
  std::vector<std::uint64_t> excluded(page.excluded_objects);
  std::sort(excluded.begin(), excluded.end());
  for (const auto& [id, rect] : page.objects)
    if (!std::binary_search(excluded.begin(), excluded.end(), id)) out.push_back(rect);
  out.insert(out.end(), page.rule_boxes.begin(), page.rule_boxes.end());
  out.insert(out.end(), page.extra_rects.begin(), page.extra_rects.end());
  // The 0.1 floor keeps long hairlines: a rule 100 points long and of no height counts as 10 and
  // stays, one 5 points long counts as 0.5 and goes.
  std::erase_if(out, [](const RegionRect& r) {
    return std::max(r.x_max - r.x_min, 0.1) * std::max(r.y_max - r.y_min, 0.1) < 1.0;
  });
  return out;
}

}  // namespace files::pdf::layout
