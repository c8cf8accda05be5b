/*
 * Finds amounts of money, percentages and yen-per-dollar rates in Japanese and English text and
 * checks that a translation kept them. Patterns locate candidates, parse_amount_value turns their
 * digits into fixed-point integers, and the yen readers apply the units; dollar amounts are
 * rewritten as yen so that they go through the same readers. check_text_amounts compares rates
 * first and blanks them out, then compares dollars, percentages and finally yen through
 * amounts_consistent. sole_plain_number stands apart: it answers whether a text holds just one
 * bare number. The compiled patterns are the only shared state.
 */
#include "files/office/core/amounts.hpp"

#include <algorithm>
#include <string>

namespace files::office::amounts {

namespace {

using regex::Match;
using regex::Pattern;

// With every bit set this is the largest value of the unsigned type; the checked helpers test
// against it before they calculate.
constexpr AmountValue kMax = ~AmountValue{0};
// Values are held in millionths, which gives six exact decimal places: 1.5 is stored as 1,500,000.
constexpr AmountValue kMillion = 1'000'000;

// The number, scale words and Japanese units are written out in each pattern.
// Each is compiled on first use and kept for the life of the process, so that
// a search on another thread never meets a destroyed pattern at exit.
const Pattern& any_amount() {
  // In the second branch the currency, units and suffix are all optional, so a bare "42" matches
  // too. sole_plain_number depends on that to see each number in the text, and
  // plain_number_quickly mirrors this pattern, so a change here must be carried over there.
  static const Pattern* const p = new Pattern(
      R"re((?i)(?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?\s+(?:trillions?|billions?|millions?|thousands?)(?:[, ]+|,?\s+and\s+))+[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?(?:\s+(?:trillions?|billions?|millions?|thousands?))?\s*(?:yen|JPY)\b|(?:[¥￥]|\bJPY\s*)?[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?(?:[兆億万千百十](?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)?)*(?:円[%％]?|[%％]|\s+(?:(?:trillions?|billions?|millions?|thousands?)\s+)?(?:yen|JPY)\b)?)re");
  return *p;
}

const Pattern& en_number() {
  // Group 1 is the number and group 2 the scale word, which takes no part in the match when there
  // is none.
  static const Pattern* const p = new Pattern(
      R"re((?i)([0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)(?:\s+(trillions?|billions?|millions?|thousands?))?)re");
  return *p;
}

const Pattern& en_yen() {
  // Prefix and suffix are both optional, so plain numbers match as well; english_yen_amounts drops
  // a match that has neither.
  static const Pattern* const p = new Pattern(
      R"re((?i)(?P<prefix>\bJPY\s*|[¥￥]\s*)?(?P<value>(?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?\s+(?:trillions?|billions?|millions?|thousands?)(?:,?\s+and\s+|[, ]+))*[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?(?:\s+(?:trillions?|billions?|millions?|thousands?))?)(?P<suffix>\s*(?:yen|JPY)\b)?)re");
  return *p;
}

const Pattern& ja_number() {
  static const Pattern* const p =
      new Pattern(R"re(([0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)([兆億万千百十]?))re");
  return *p;
}

const Pattern& ja_yen() {
  // The numbers are optional, so a lone "円" matches; japanese_yen_amounts discards it for having
  // no pieces.
  static const Pattern* const p = new Pattern(
      R"re((?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?[兆億万千百十])*(?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)?円)re");
  return *p;
}

const Pattern& percent() {
  static const Pattern* const p =
      new Pattern(R"re(([0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)\s*[%％])re");
  return *p;
}

const Pattern& en_dollar() {
  // Exactly one of the two named groups takes part: "leading" for "$5 million", "trailing" for "5
  // million dollars".
  static const Pattern* const p = new Pattern(
      R"re((?i)(?:US\$|\$|\bUSD\s+)(?P<leading>[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?(?:\s+(?:trillions?|billions?|millions?|thousands?))?)|(?P<trailing>[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?(?:\s+(?:trillions?|billions?|millions?|thousands?))?)\s+(?:U\.?S\.?\s+)?(?:dollars?|USD)\b)re");
  return *p;
}

const Pattern& ja_dollar() {
  static const Pattern* const p = new Pattern(
      R"re(((?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?[兆億万千百十])*(?:[0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)?)(?:米ドル|ドル))re");
  return *p;
}

const Pattern& en_rate() {
  // Group 1 is the yen figure, as in "150 yen to the dollar". group_values reads group 1 of this
  // pattern, ja_rate and percent, so the numbering must agree among them.
  static const Pattern* const p = new Pattern(
      R"re((?i)([0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)\s+yen\s+(?:per (?:U\.?S\.? )?|to the )(?:dollar|USD)\b)re");
  return *p;
}

const Pattern& ja_rate() {
  static const Pattern* const p = new Pattern(
      R"re([1１]\s*(?:米ドル|ドル)\s*(?:=|＝)?\s*([0-9０-９]+(?:[,，][0-9０-９]{3})*(?:[.．][0-9０-９]+)?)円)re");
  return *p;
}

// Dividing the limit detects overflow without causing it, and the test for zero guards that
// division. Callers pass one variable as both input and result, which works because the inputs are
// taken by value.
bool checked_mul(AmountValue a, AmountValue b, AmountValue& out) {
  if (a != 0 && b > kMax / a) return false;
  out = a * b;
  return true;
}

bool checked_add(AmountValue a, AmountValue b, AmountValue& out) {
  if (b > kMax - a) return false;
  out = a + b;
  return true;
}

// Full-width digits (U+FF10-U+FF19) are three bytes: EF BC 90-99.
bool full_width_digit_at(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && s[i] == '\xEF' && s[i + 1] == '\xBC' &&
         static_cast<unsigned char>(s[i + 2]) >= 0x90 && static_cast<unsigned char>(s[i + 2]) <= 0x99;
}

bool has_digit(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || full_width_digit_at(s, i)) return true;
  }
  return false;
}

// Separators, signs and decimal points make this false, and so does an empty text.
bool only_digits(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++i;
    } else if (full_width_digit_at(s, i)) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

AmountValue scale_of(std::string_view word) {
  if (ascii_iequals(word, "thousand") || ascii_iequals(word, "thousands")) return 1'000;
  if (ascii_iequals(word, "million") || ascii_iequals(word, "millions")) return 1'000'000;
  if (ascii_iequals(word, "billion") || ascii_iequals(word, "billions")) return 1'000'000'000;
  if (ascii_iequals(word, "trillion") || ascii_iequals(word, "trillions")) return 1'000'000'000'000;
  // An unknown word leaves the number unscaled.
  return 1;
}

// Ignores order, since a translation may rearrange its amounts, but counts duplicates: {5, 5} and
// {5} differ. The vectors are taken by value so that sorting leaves the caller's order alone.
bool equal_sorted(std::vector<AmountValue> a, std::vector<AmountValue> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// The values of group 1 of every match whose number parses.
std::vector<AmountValue> group_values(const Pattern& pattern, std::string_view text) {
  std::vector<AmountValue> out;
  for (const Match& m : pattern.find_all(text)) {
    if (auto v = parse_amount_value(m.str(text, 1))) out.push_back(*v);
  }
  return out;
}

std::string replace_all(const Pattern& pattern, std::string_view text, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  for (const Match& m : pattern.find_all(text)) {
    out.append(text.substr(pos, m.start() - pos));
    out.append(with);
    pos = m.end();
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<AmountValue> japanese_dollars(std::string_view text) {
  std::vector<AmountValue> out;
  for (const Match& m : ja_dollar().find_all(text)) {
    // Swapping the currency reuses the yen unit arithmetic: "3億ドル" is read as "3億円". A "ドル" with
    // no number turns into "円" alone, which yields no amount and is skipped.
    const std::string yen = std::string(m.str(text, 1)) + "円";
    const auto amounts = japanese_yen_amounts(yen);
    if (!amounts.empty()) out.push_back(amounts.front().value);
  }
  return out;
}

std::vector<AmountValue> english_dollars(std::string_view text) {
  const Pattern& p = en_dollar();
  const int leading = p.group_number("leading");
  const int trailing = p.group_number("trailing");
  std::vector<AmountValue> out;
  for (const Match& m : p.find_all(text)) {
    const std::size_t group = m.matched(static_cast<std::size_t>(leading))
                                  ? static_cast<std::size_t>(leading)
                                  : static_cast<std::size_t>(trailing);
    // The group holds only the number and its scale word, so "$2 million" is read as "2 million
    // yen".
    const std::string yen = std::string(m.str(text, group)) + " yen";
    const auto amounts = english_yen_amounts(yen);
    if (!amounts.empty()) out.push_back(amounts.front().value);
  }
  return out;
}

}  // namespace

const regex::Pattern& amount_pattern() { return any_amount(); }

// Normalizes full-width characters and drops commas, then builds the value in millionths.
// "１,234.5" becomes "1234.5", then 1,234,000,000 plus 500,000, giving 1,234,500,000. Fails on a
// missing whole part (".5"), on a stray character and on overflow, so callers must test the
// result.
std::optional<AmountValue> parse_amount_value(std::string_view number) {
  std::string norm;
  norm.reserve(number.size());
  for (std::size_t i = 0; i < number.size();) {
    if (full_width_digit_at(number, i)) {
      norm += static_cast<char>('0' + (static_cast<unsigned char>(number[i + 2]) - 0x90));
      i += 3;
    } else if (number.substr(i, 3) == "，") {
      i += 3;
    } else if (number.substr(i, 3) == "．") {
      norm += '.';
      i += 3;
    } else if (number[i] == ',') {
      ++i;
    } else {
      norm += number[i];
      ++i;
    }
  }
  std::string_view whole = norm;
  std::string_view fraction;
  if (const auto dot = whole.find('.'); dot != std::string_view::npos) {
    fraction = whole.substr(dot + 1);
    whole = whole.substr(0, dot);
  }
  if (!whole.empty() && whole.front() == '+') whole.remove_prefix(1);
  if (whole.empty()) return std::nullopt;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Trailing zeros are gone by now, so 1.50000000 passes while 1.1234567 is refused rather than
  // rounded, which could make different numbers look equal.
  if (fraction.size() > 6) return std::nullopt;

  AmountValue value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    if (!checked_mul(value, 10, value) || !checked_add(value, static_cast<AmountValue>(c - '0'), value)) {
      return std::nullopt;
    }
  }
  if (!checked_mul(value, kMillion, value)) return std::nullopt;
  AmountValue frac = 0;
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    // Needs no overflow check, because at most six digits are left.
    frac = frac * 10 + static_cast<AmountValue>(c - '0');
  }
  // Pads to six places: the fraction "5" becomes 500000, and "05" becomes 50000.
  for (std::size_t i = fraction.size(); i < 6; ++i) frac *= 10;
  if (!checked_add(value, frac, value)) return std::nullopt;
  return value;
}

// `group` gathers what stands below the next large unit, and `total` what a large unit has already
// closed. In "2千5万円", 2千 puts 2,000 in `group`, then 5万 adds 5 and multiplies by 10,000, so
// `total` is 20,050,000 yen. An amount that overflows is left out of the result.
std::vector<Amount> japanese_yen_amounts(std::string_view text) {
  std::vector<Amount> out;
  for (const Match& m : ja_yen().find_all(text)) {
    const std::string_view match = m.str(text);
    std::size_t pos = 0;
    std::size_t pieces = 0;
    AmountValue total = 0;
    AmountValue group = 0;
    bool ok = true;
    while (ok) {
      auto piece = ja_number().find(match, pos);
      // Pieces must follow one another without a gap, and an empty piece would keep the loop from
      // advancing.
      if (!piece || piece->start() != pos || piece->end() == pos) break;
      ++pieces;
      auto value = parse_amount_value(piece->str(match, 1));
      if (!value) {
        ok = false;
        break;
      }
      const std::string_view unit = piece->str(match, 2);
      AmountValue big = 0;
      AmountValue small = 0;
      if (unit == "兆") big = 1'000'000'000'000;
      if (unit == "億") big = 100'000'000;
      if (unit == "万") big = 10'000;
      if (unit == "千") small = 1'000;
      if (unit == "百") small = 100;
      if (unit == "十") small = 10;
      AmountValue t = 0;
      if (big != 0) {
        // The steps run in order and stop at the first overflow. The pending group takes part in
        // the multiplication, so it has to be cleared afterwards or it would be counted twice.
        ok = checked_add(group, *value, t) && checked_mul(t, big, t) && checked_add(total, t, total);
        group = 0;
      } else if (small != 0) {
        ok = checked_mul(*value, small, t) && checked_add(group, t, group);
      } else {
        ok = checked_add(group, *value, group);
      }
      pos = piece->end();
    }
    // What remains after the last piece must be exactly the yen sign character; otherwise part of
    // the match was not understood.
    if (!ok || pieces == 0 || match.substr(pos) != "円") continue;
    AmountValue amount = 0;
    if (!checked_add(total, group, amount)) continue;
    // Only 万, 億 and 兆 count as large. An amount written with 千, 百 or 十 alone does not trigger the
    // comparison in amounts_consistent.
    const bool large = match.find("万") != std::string_view::npos ||
                       match.find("億") != std::string_view::npos ||
                       match.find("兆") != std::string_view::npos;
    out.push_back({amount, large});
  }
  return out;
}

std::vector<Amount> english_yen_amounts(std::string_view text) {
  const Pattern& p = en_yen();
  const auto prefix = static_cast<std::size_t>(p.group_number("prefix"));
  const auto value_group = static_cast<std::size_t>(p.group_number("value"));
  const auto suffix = static_cast<std::size_t>(p.group_number("suffix"));
  std::vector<Amount> out;
  for (const Match& m : p.find_all(text)) {
    if (!m.matched(prefix) && !m.matched(suffix)) continue;
    const std::string_view value_text = m.str(text, value_group);
    AmountValue sum = 0;
    bool large = false;
    bool ok = true;
    // Adds up number times scale: "5 billion and 20 million yen" gives 5,000,000,000 + 20,000,000
    // = 5,020,000,000 yen.
    for (const Match& n : en_number().find_all(value_text)) {
      auto value = parse_amount_value(n.str(value_text, 1));
      if (!value) {
        ok = false;
        break;
      }
      AmountValue scale = 1;
      if (n.matched(2)) {
        scale = scale_of(n.str(value_text, 2));
        // One scale word is enough to mark the whole amount, and here "thousand" counts too.
        large = true;
      }
      AmountValue product = 0;
      if (!checked_mul(*value, scale, product) || !checked_add(sum, product, sum)) {
        ok = false;
        break;
      }
    }
    if (ok) out.push_back({sum, large});
  }
  return out;
}

// Compares nothing unless the source has at least one amount with a large unit. Once it does, all
// yen amounts on both sides must agree, including the small ones. A target other than "en" or "ja"
// passes.
bool amounts_consistent(std::string_view source, std::string_view translation, std::string_view target) {
  std::vector<Amount> s;
  std::vector<Amount> t;
  if (target == "en") {
    s = japanese_yen_amounts(source);
    t = english_yen_amounts(translation);
  } else if (target == "ja") {
    s = english_yen_amounts(source);
    t = japanese_yen_amounts(translation);
  } else {
    return true;
  }
  if (std::none_of(s.begin(), s.end(), [](const Amount& a) { return a.large_unit; })) return true;
  if (s.size() != t.size()) return false;
  std::vector<AmountValue> sv;
  std::vector<AmountValue> tv;
  for (const auto& a : s) sv.push_back(a.value);
  for (const auto& a : t) tv.push_back(a.value);
  return equal_sorted(std::move(sv), std::move(tv));
}

bool check_text_amounts(std::string_view source, std::string_view translation, std::string_view target) {
  const bool japanese_source = target == "en";
  if (!japanese_source && target != "ja") return true;
  const Pattern& source_rate = japanese_source ? ja_rate() : en_rate();
  const Pattern& translation_rate = japanese_source ? en_rate() : ja_rate();

  const auto source_rates = group_values(source_rate, source);
  // The check runs one way: a rate in the source must reappear in the translation, while rates
  // found only in the translation are accepted. Dollars and percentages below follow the same
  // rule.
  if (!source_rates.empty() && !equal_sorted(source_rates, group_values(translation_rate, translation))) {
    return false;
  }
  // Rates must go before the other checks, or the "1ドル" and "150円" of "1ドル=150円" would be counted
  // again as a dollar and a yen amount. The replacement holds no digits, and its spaces keep the
  // text on either side apart.
  const std::string src = replace_all(source_rate, source, " RATE ");
  const std::string dst = replace_all(translation_rate, translation, " RATE ");

  const auto source_dollars = japanese_source ? japanese_dollars(src) : english_dollars(src);
  if (!source_dollars.empty()) {
    const auto translation_dollars = japanese_source ? english_dollars(dst) : japanese_dollars(dst);
    if (!equal_sorted(source_dollars, translation_dollars)) return false;
  }

  const auto source_percent = group_values(percent(), src);
  if (!source_percent.empty() && !equal_sorted(source_percent, group_values(percent(), dst))) return false;

  // Works on the texts without rates, since a rate's yen figure is no amount of its own.
  return amounts_consistent(src, dst, target);
}

namespace {

constexpr bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The same characters that a word boundary in the patterns treats as part of a word, for ASCII
// text.
constexpr bool ascii_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// sole_plain_number without the amount pattern, for ASCII text with one run
// of digits: the pattern's only match there is that run, grown by a currency
// before it ("JPY" after a word boundary, then white space) or a sign, a
// Japanese unit or a currency word after it; it is the run alone exactly when
// none of them stands there. Absent where the text needs the pattern.
std::optional<std::optional<AmountValue>> plain_number_quickly(std::string_view text) {
  std::size_t first = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte outside ASCII may belong to a full-width digit, a yen sign or a Japanese unit, which
    // only the pattern can judge.
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
    if (text[i] < '0' || text[i] > '9') continue;
    if (first == std::string_view::npos) first = i;
    else if (end != i) return std::nullopt;  // a second run
    // One past the latest digit; a digit found anywhere else starts a second run. "1,200" has two
    // runs and so is left to the pattern.
    end = i + 1;
  }
  // Settled, with an empty answer. A plain std::nullopt would mean undecided and send the caller
  // on to the pattern.
  if (first == std::string_view::npos) return std::optional<AmountValue>{};
  // After the run: only the end, or a byte that begins none of "%", white
  // space (" yen", " thousand yen") or a word ("yen" right after the digits).
  if (end < text.size() && (text[end] == '%' || ascii_space(text[end]) || ascii_word(text[end])))
    return std::nullopt;
  // Before the run: "JPY" standing on its own, with white space or nothing
  // between, makes the match more than digits.
  std::size_t before = first;
  while (before > 0 && ascii_space(text[before - 1])) --before;
  if (before >= 3 && lower(text[before - 3]) == 'j' && lower(text[before - 2]) == 'p' &&
      lower(text[before - 1]) == 'y' && (before == 3 || !ascii_word(text[before - 4])))
    return std::optional<AmountValue>{};
  // "Page 12" arrives here with the run "12" and gives 12,000,000 millionths. A run too long for
  // the type gives an empty answer.
  return parse_amount_value(text.substr(first, end - first));
}

}  // namespace

std::optional<AmountValue> sole_plain_number(std::string_view text) {
  if (auto quick = plain_number_quickly(text)) return *quick;
  // The pattern needs a digit to match, so this cheap test spares the search.
  if (!has_digit(text)) return std::nullopt;
  const auto matches = any_amount().find_all(text);
  if (matches.size() != 1) return std::nullopt;
  const std::string_view match = matches.front().str(text);
  // The match must be digits alone: "１２" is accepted, while "1,200", "5%" and "100円" are single
  // amounts but not plain numbers.
  if (!only_digits(match)) return std::nullopt;
  return parse_amount_value(match);
}

}  // namespace files::office::amounts
