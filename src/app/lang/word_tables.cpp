// The word tables of the detection rules: stop words of ten languages, the
// English check words and the Galician words.

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lang/detect.hpp"
#include "appdata/languages_text.hpp"

namespace tolvane::lang {

namespace {

namespace text = appdata::languages::text;

// The words of a text (maximal runs of letters), lower-cased.
std::vector<std::string> lowered_words(std::string_view s) {
  // Digits, spaces, apostrophes and other non-letters all end a word, so "Don't go" becomes "don",
  // "t" and "go". Words come out in text order with repeats kept; callers that need distinct words
  // collect them in a set.
  std::vector<std::string> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    // The byte offset is saved before decoding because the decoder moves the position past the
    // character. A word must end where its separator begins, and a separator can be several bytes
    // long.
    const std::size_t at = pos;
    const char32_t c = text::next_code_point(s, pos);
    if (text::is_letter(c)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      words.push_back(text::lower(s.substr(start, at - start)));
      start = std::string_view::npos;
    }
  }
  // A word that runs to the end of the text has no separator after it to close it, so it is added
  // here.
  if (start != std::string_view::npos) words.push_back(text::lower(s.substr(start)));
  return words;
}

// The tables are matched against lower-cased runs of letters, so an entry with a capital, a space
// or an apostrophe could never match. The stated size must follow the list: too small a size does
// not compile, too large a one leaves empty entries at the end.
constexpr std::array<std::string_view, 20> kEnglishCheckWords{
    "the", "you",   "your",  "for",   "to",     "will", "with", "from", "have",   "are",
    "how", "going", "would", "could", "should", "this", "that", "they", "please", "tomorrow"};

constexpr std::array<std::string_view, 13> kGalicianWords{
    "calquera", "dereito",  "dereitos", "ningunha", "ninguén", "ninguín", "nin",
    "persoa",   "relixión", "súa",      "súas",     "teñen",   "unha"};

// The stop word tables overlap on purpose of matching whole languages: "in" stands in the English,
// Dutch, Italian and German ones, "de" in the Dutch, Turkish, Spanish, French and Portuguese ones.
// One shared word therefore does not settle a language, and stop_word_score leaves out words that
// both compared tables hold.
constexpr std::array<std::string_view, 62> kStopEn{
    "the",    "a",        "an",    "is",   "are",   "was",   "i",    "you",  "your", "we",    "it",
    "to",     "of",       "and",   "in",   "on",    "for",   "with", "this", "that", "would", "could",
    "please", "thanks",   "thank", "what", "where", "when",  "how",  "see",  "can",  "do",    "my",
    "me",     "tomorrow", "as",    "no",   "not",   "have",  "has",  "be",   "at",   "but",   "if",
    "they",   "he",       "she",   "our",  "from",  "by",    "will", "all",  "open", "close", "later",
    "back",   "call",     "send",  "now",  "here",  "about", "there"};
constexpr std::array<std::string_view, 50> kStopNl{
    "de",   "het",   "een",    "en",   "in",     "is",      "was",  "we",   "of",      "me",
    "met",  "dat",   "dit",    "wij",  "zij",    "hij",     "niet", "op",   "van",     "voor",
    "door", "die",   "maar",   "naar", "om",     "ook",     "te",   "als",  "deze",    "wordt",
    "zijn", "heeft", "worden", "bij",  "aan",    "waar",    "mijn", "je",   "er",      "uit",
    "dan",  "kan",   "geen",   "nog",  "hebben", "bedankt", "dank", "goed", "vandaag", "morgen"};
constexpr std::array<std::string_view, 41> kStopIt{
    "il",  "lo",     "la",     "gli",    "le",     "un",     "uno",   "una",   "di",  "del",   "della",
    "che", "è",      "sono",   "in",     "a",      "i",      "con",   "non",   "al",  "per",   "come",
    "da",  "anche",  "se",     "si",     "ha",     "nel",    "nella", "alla",  "dei", "delle", "tra",
    "più", "quando", "questo", "questa", "essere", "grazie", "dove",  "domani"};
constexpr std::array<std::string_view, 34> kStopCs{
    "jsem",  "je",   "jste", "jsou", "se",     "na",   "že",    "to",   "pro",    "nebo",  "do",   "a",
    "od",    "i",    "ne",   "jako", "ale",    "byl",  "byla",  "bylo", "už",     "při",   "také", "za",
    "ještě", "když", "kde",  "jak",  "můžete", "bude", "který", "není", "děkuji", "prosím"};
constexpr std::array<std::string_view, 34> kStopTr{
    "ve",    "bir", "bu",  "için",   "ile",        "de",     "da",         "olarak", "olan",
    "daha",  "en",  "çok", "ancak",  "sonra",      "önce",   "gibi",       "şu",     "ne",
    "ben",   "siz", "ya",  "yok",    "tarafından", "içinde", "var",        "yeni",   "ilk",
    "kadar", "şey", "mi",  "nerede", "nasıl",      "lütfen", "teşekkürler"};
constexpr std::array<std::string_view, 30> kStopEs{
    "el",    "la",      "los",    "las", "un",    "una",  "es",  "está", "y",  "de",
    "en",    "por",     "que",    "qué", "dónde", "cómo", "nos", "me",   "mi", "quiero",
    "favor", "gracias", "mañana", "con", "para",  "hola", "a",   "no",   "se", "su"};
constexpr std::array<std::string_view, 29> kStopFr{
    "le",   "la",   "les", "un",   "une",     "est", "et",  "de",     "des",   "du",
    "en",   "je",   "tu",  "vous", "nous",    "où",  "à",   "demain", "merci", "voudrais",
    "pour", "avec", "que", "ce",   "bonjour", "on",  "son", "il",     "elle"};
constexpr std::array<std::string_view, 26> kStopDe{
    "der", "die",    "das", "ein", "eine", "ist",   "und",   "ich",   "du",  "wir", "sie", "wo",  "nicht",
    "bis", "morgen", "mit", "für", "gern", "bitte", "danke", "hallo", "war", "was", "in",  "zum", "im"};
constexpr std::array<std::string_view, 37> kStopPt{
    "o",    "a",    "os",  "as",    "um",       "uma",      "é",    "e",      "de",    "em",
    "onde", "fica", "por", "favor", "obrigado", "obrigada", "até",  "amanhã", "quero", "com",
    "para", "você", "não", "olá",   "no",       "na",       "do",   "da",     "me",    "se",
    "eu",   "ele",  "ela", "está",  "muito",    "meu",      "minha"};
constexpr std::array<std::string_view, 27> kStopId{
    "di",    "mana",   "yang",  "dan",   "ini",    "itu",   "saya",  "kamu", "mau",
    "apa",   "sampai", "jumpa", "besok", "terima", "kasih", "tidak", "ke",   "dari",
    "untuk", "dengan", "kami",  "kita",  "akan",   "sudah", "bisa",  "ada",  "air"};

// Compares whole words byte for byte, so "nin" does not match "ningunha" and "esta" does not match
// "está". The search is linear and needs no sorted table, so words can be added anywhere in a
// list.
bool in_table(std::span<const std::string_view> table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

}  // namespace

std::span<const std::string_view> english_check_words() { return kEnglishCheckWords; }
std::span<const std::string_view> galician_words() { return kGalicianWords; }

// The code must match exactly; a longer form such as "pt-br" gets no table. The spans point at
// constant arrays that live as long as the program, so callers may keep them.
std::span<const std::string_view> stop_words(std::string_view code) {
  if (code == "en") return kStopEn;
  if (code == "nl") return kStopNl;
  if (code == "it") return kStopIt;
  if (code == "cs") return kStopCs;
  if (code == "tr") return kStopTr;
  if (code == "es") return kStopEs;
  if (code == "fr") return kStopFr;
  if (code == "de") return kStopDe;
  if (code == "pt") return kStopPt;
  if (code == "id") return kStopId;
  // An empty span stands for a language without a table, and the scoring below depends on it.
  return {};
}

// Tells whether the text holds at least n different words of the table. Repeats count once: with
// the English table and n = 2, "the the" fails and "the the you" passes at its third word.
bool has_stop_words(std::string_view s, std::span<const std::string_view> table, std::size_t n) {
  std::set<std::string> found;
  for (auto& word : lowered_words(s)) {
    if (in_table(table, word)) found.insert(std::move(word));
    // Stops the lookups as soon as the threshold is met; the text has already been split in full
    // by then.
    if (found.size() >= n) return true;
  }
  // Reached with enough words only when n is 0 and the text has no words, which counts as a match.
  return found.size() >= n;
}

// Counts the different words of the text that speak for language x and not for y. For "el favor de
// la casa" with "es" against "pt", "favor" and "de" are in both tables and "casa" is in neither,
// so "el" and "la" give 2. Swapping x and y asks a different question, and equal codes score 0.
std::size_t stop_word_score(std::string_view s, std::string_view x, std::string_view y) {
  const auto xs = stop_words(x);
  // Without a table for x nothing can score, so the text isn't split at all. A missing table for y
  // is no obstacle: it excludes nothing, and every word of x counts.
  if (xs.empty()) return 0;
  const auto ys = stop_words(y);
  std::set<std::string> found;
  for (auto& word : lowered_words(s)) {
    if (in_table(xs, word) && !in_table(ys, word)) found.insert(std::move(word));
  }
  return found.size();
}

}  // namespace tolvane::lang
