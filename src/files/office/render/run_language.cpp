/*
 * Turns a piece of translated text into the XML of one run, marking the run with the target
 * language. Text enters through apply_run_language, which checks every character before it writes
 * and then branches on the kind of run: workbook runs keep their opening, Word runs go on to
 * write_word_run_for_language, and the rest get a language in their DrawingML properties. The Word
 * path cuts the text into stretches by direction and asks a per-thread memo for the opening XML of
 * each one. On a miss the memo has segment_open rebuild the w:rPr. Output is appended to the
 * caller's string, and failures come back as OfficeError values.
 */
#include "files/office/render/run_language.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/direction/direction.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/render/direction.hpp"

namespace files::office {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }
std::unexpected<OfficeError> refused() { return std::unexpected(OfficeError(OfficeError::Translation)); }

// Tab, line feed and carriage return pass; the other characters below U+0020 are refused, as are
// U+007F to U+009F. XML 1.0 itself would accept that second range, so this test is the stricter
// one.
bool forbidden_char(char32_t c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

// Every character in U+E000-U+F8FF.
bool is_symbol_text(std::string_view text) {
  // Without this test the loop below would not run and empty text would count as symbol text.
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_char moves pos past the character it reads, so the loop ends at the end of the text; a
    // failed decode makes the text ordinary text.
    const auto c = xml::next_char(text, pos);
    if (!c || *c < 0xE000 || *c > 0xF8FF) return false;
  }
  return true;
}

// Names the attribute of w:lang to set for a target and, where a typeface is set as well, the
// attribute of w:rFonts and its font. A default-made value stands for targets that need w:val and
// no font change.
struct LanguageChoice {
  std::string_view lang_attribute = "w:val";
  std::string_view font_attribute;  // empty: none
  std::string_view font;
  // When true, the font is set for right-to-left stretches and left alone in the left-to-right
  // ones of the same text.
  bool font_on_rtl_only = false;
};

// Codes are compared exactly, so a code that matches no case here falls to the default choice.
// Both Japanese targets declare the East Asian language but leave the typeface as it was, unlike
// Korean and Chinese.
LanguageChoice language_choice(std::string_view target) {
  if (target == "ja" || target == "ja(easy)") return {"w:eastAsia", {}, {}, false};
  if (target == "ko") return {"w:eastAsia", "w:eastAsia", "Malgun Gothic", false};
  if (target == "zh-hans") return {"w:eastAsia", "w:eastAsia", "SimSun", false};
  if (target == "zh-hant") return {"w:eastAsia", "w:eastAsia", "PMingLiU", false};
  if (files::direction::is_rtl_target(target)) return {"w:bidi", "w:cs", "Arial", true};
  return {};
}

// Reads the off values in double quotes only. An off value written in another form counts as on,
// and the caller then replaces it with an explicit off, which means the same.
bool rtl_off(std::string_view element) {
  return element.find("w:val=\"0\"") != std::string_view::npos ||
         element.find("w:val=\"false\"") != std::string_view::npos ||
         element.find("w:val=\"off\"") != std::string_view::npos;
}

// Removes the first ` name="..."` attribute of the element's start tag.
void remove_double_quoted_attribute(std::string& element, std::string_view name) {
  // The leading space keeps the search from matching the tail of a longer attribute name, and it
  // is erased with the attribute. For "w:cstheme", `<w:rFonts w:ascii="A" w:cstheme="minorBidi"/>`
  // becomes `<w:rFonts w:ascii="A"/>`.
  const std::string needle = " " + std::string(name) + "=\"";
  const std::size_t at = element.find(needle);
  if (at == std::string::npos) return;
  const std::size_t close = element.find('"', at + needle.size());
  if (close == std::string::npos) return;
  element.erase(at, close + 1 - at);
}

// The locale goes in as it is, without escaping, so it must hold no quote, ampersand or angle
// bracket.
std::string word_lang_element(std::string_view attribute, std::string_view locale) {
  return "<w:lang " + std::string(attribute) + "=\"" + std::string(locale) + "\"/>";
}

std::string word_fonts_element(std::string_view attribute, std::string_view font) {
  return "<w:rFonts " + std::string(attribute) + "=\"" + std::string(font) + "\"/>";
}

// The opening XML of one direction segment.
std::expected<std::string, OfficeError> segment_open(const OfficeRun& run, files::direction::TextDirection d,
                                                     std::string_view target) {
  using files::direction::TextDirection;
  // The opening is cut into four parts: the head up to the end of the run's start tag, a prefix
  // that ends inside w:rPr, the inner XML of w:rPr, and the suffix after it. The steps below
  // change only the inner part, and the parts are joined again at the end. Whatever wraps the run
  // therefore stays byte for byte, which the splitting in write_word_run_for_language relies on.
  const std::string_view open = run.open;
  const bool rtl_target = files::direction::is_rtl_target(target);
  const LanguageChoice choice = language_choice(target);
  // Right-to-left text in a right-to-left target gets the complex-script properties.
  const bool complex = d == TextDirection::RightToLeft && rtl_target;
  // Right-to-left text in another target, such as an Arabic name inside an English sentence, keeps
  // the direction properties the run had. Its language is still set further down.
  const bool keep_properties = d == TextDirection::RightToLeft && !rtl_target;
  const auto run_start = find_run_start(open);
  // With no run start tag there is no place for properties, so the opening is handed back
  // unchanged instead of failing.
  if (!run_start) return std::string(open);
  const std::size_t gt = open.find('>', *run_start);
  // A start tag that does not end, or that closes itself, cannot hold a w:rPr either.
  if (gt == std::string_view::npos || open[gt - 1] == '/') return std::string(open);
  const std::string_view head = open.substr(0, gt + 1);
  const std::string_view after = open.substr(gt + 1);
  auto range = find_element_range(after, "w:rPr");
  if (!range) return std::unexpected(range.error());
  std::string prefix, suffix;
  std::string inner;
  // The three cases leave the same shape: prefix ends just inside an open w:rPr and suffix begins
  // after its end. That is why one closing tag can be added below for all of them. An empty
  // `<w:rPr/>` is opened up, and a missing one is created right after the run's start tag.
  switch (range->kind) {
    case ElementRange::Kind::Element:
      prefix = std::string(after.substr(0, range->content_start));
      inner = std::string(after.substr(range->content_start, range->content_end - range->content_start));
      suffix = std::string(after.substr(range->end));
      break;
    case ElementRange::Kind::Empty:
      prefix = std::string(after.substr(0, range->start)) + "<w:rPr>";
      suffix = std::string(after.substr(range->end));
      break;
    case ElementRange::Kind::NotFound:
      prefix = "<w:rPr>";
      suffix = std::string(after);
      break;
  }
  if (!keep_properties) {
    // The child offsets refer to the present inner string, so they must be used before inner is
    // replaced.
    auto children = xml::list_child_elements(inner);
    if (!children) return std::unexpected(children.error());
    auto child = [&](std::string_view name) -> const xml::ChildElement* {
      for (const auto& c : *children)
        if (c.name == name) return &c;
      return nullptr;
    };
    if (complex) {
      // Word takes bold, italic and size for complex-script text from the second name of each
      // pair. Without the copies a bold 12-point run would lose its look once it is marked
      // right-to-left.
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {
          {{"w:b", "w:bCs"}, {"w:i", "w:iCs"}, {"w:sz", "w:szCs"}}};
      // The copies are made first and inserted later, because inserting w:rtl replaces inner and
      // makes the offsets in children stale.
      std::vector<std::pair<std::string_view, std::string>> copies;
      for (const auto& [source, copy] : kPairs) {
        const auto* s = child(source);
        // A complex-script property that is already there wins over a copy of the plain one.
        if (child(copy) != nullptr || s == nullptr) continue;
        const std::string_view xml_text = std::string_view(inner).substr(s->start, s->end - s->start);
        // Swaps the element name and keeps the rest of the element. For "w:sz" the cut is at 1 + 4
        // = 5, so `<w:sz w:val="24"/>` becomes `<w:szCs w:val="24"/>`.
        std::string made = "<" + std::string(copy) + std::string(xml_text.substr(1 + source.size()));
        // An element written with a separate end tag needs that tag renamed too, or the XML would
        // not be well formed.
        const std::string end_source = "</" + std::string(source) + ">";
        const std::string end_copy = "</" + std::string(copy) + ">";
        for (std::size_t at = made.find(end_source); at != std::string::npos;
             at = made.find(end_source, at + end_copy.size()))
          made.replace(at, end_source.size(), end_copy);
        copies.emplace_back(copy, std::move(made));
      }
      auto placed = direction::insert_property_in_order(inner, "w:rtl", "<w:rtl/>", direction::RPR_ORDER);
      if (!placed) return std::unexpected(placed.error());
      inner = std::move(*placed);
      // Each insertion yields a new string, so the next one has to work on the result of the one
      // before.
      for (const auto& [name, made] : copies) {
        auto next = direction::insert_property_in_order(inner, name, made, direction::RPR_ORDER);
        if (!next) return std::unexpected(next.error());
        inner = std::move(*next);
      }
    } else if (const auto* r = child("w:rtl");
               r != nullptr && !rtl_off(std::string_view(inner).substr(r->start, r->end - r->start))) {
      // A left-to-right stretch in a run marked right-to-left gets an explicit off. Dropping the
      // element would let a style turn it on again. A run with no w:rtl, or with one that is off,
      // is not touched.
      auto placed =
          direction::insert_property_in_order(inner, "w:rtl", "<w:rtl w:val=\"0\"/>", direction::RPR_ORDER);
      if (!placed) return std::unexpected(placed.error());
      inner = std::move(*placed);
    }
  }
  // The language is set in every stretch that gets this far, including one whose direction
  // properties were kept.
  const std::string_view locale = office_locale(target);
  auto with_lang = set_run_property_attribute(inner, "w:lang", choice.lang_attribute, locale,
                                              word_lang_element(choice.lang_attribute, locale), false);
  if (!with_lang) return std::unexpected(with_lang.error());
  inner = std::move(*with_lang);
  // East Asian fonts apply to both directions, while the complex-script font is for right-to-left
  // stretches.
  const bool font =
      !choice.font_attribute.empty() && (!choice.font_on_rtl_only || d == TextDirection::RightToLeft);
  if (font) {
    auto with_font = set_run_property_attribute(inner, "w:rFonts", choice.font_attribute, choice.font,
                                                word_fonts_element(choice.font_attribute, choice.font), true);
    if (!with_font) return std::unexpected(with_font.error());
    inner = std::move(*with_font);
  }
  std::string out(head);
  out += prefix;
  out += inner;
  out += "</w:rPr>";
  out += suffix;
  return out;
}

// The opening XML of a direction segment depends only on the run's opening
// XML, the direction and the target, and a document's runs repeat a few
// openings many times: each thread keeps what it made for the last target.
class SegmentOpenMemo {
 public:
  // The opening, valid until the next call.
  std::expected<const std::string*, OfficeError> get(const OfficeRun& run, files::direction::TextDirection d,
                                                     std::string_view target) {
    // The target is not part of the map key, so both maps have to be emptied when it changes;
    // otherwise openings with the old language would be returned.
    if (target != target_) {
      target_.assign(target);
      for (auto& m : made_) m.clear();
    }
    auto& made = made_[d == files::direction::TextDirection::RightToLeft ? 1 : 0];
    // The lookup takes a view, so a hit builds no string.
    if (const auto it = made.find(std::string_view(run.open)); it != made.end()) return &it->second;
    auto open = segment_open(run, d, target);
    // A failure is not stored, so the same opening is tried afresh on the next call.
    if (!open) return std::unexpected(open.error());
    // Emptying the map destroys strings that earlier calls returned, which is why a returned
    // pointer holds only until the next call. The limit applies to each direction separately.
    if (made.size() >= kLimit) made.clear();
    return &made.emplace(run.open, std::move(*open)).first->second;
  }

 private:
  static constexpr std::size_t kLimit = 4096;
  // The transparent hash, together with the transparent comparison of the map, is what lets find
  // accept a string_view.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::string target_;
  // Index 0 holds the left-to-right openings and index 1 the right-to-left ones, keyed by the
  // run's original opening.
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> made_[2];
};

}  // namespace

// The result points either into the static table or into the caller's own target, so it must not
// outlive target. For example, "pt" gives "pt-BR", and "it" has no row and comes back as "it".
std::string_view office_locale(std::string_view target) {
  // The size must equal the number of rows. A larger size would add rows with an empty code, and
  // an empty target would then match one of them.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTable = {{
      {"en", "en-US"},
      {"ja", "ja-JP"},
      {"ja(easy)", "ja-JP"},
      {"ko", "ko-KR"},
      {"pt", "pt-BR"},
      {"es", "es-ES"},
      {"fr", "fr-FR"},
      {"de", "de-DE"},
      {"id", "id-ID"},
      {"ar", "ar-SA"},
      {"fa", "fa-IR"},
      {"he", "he-IL"},
      {"ur", "ur-PK"},
      {"zh-hans", "zh-CN"},
      {"zh-hant", "zh-TW"},
  }};
  for (const auto& [code, locale] : kTable)
    if (code == target) return locale;
  return target;
}

// Asking for ">" or a space after the name keeps `<w:rPr>` from matching. The last match is taken
// because wrappers can stand before the run: in `<w:hyperlink><w:r><w:rPr>` the result is 13, the
// length of the hyperlink tag.
std::optional<std::size_t> find_run_start(std::string_view open) {
  const std::size_t a = open.rfind("<w:r>");
  const std::size_t b = open.rfind("<w:r ");
  if (a == std::string_view::npos && b == std::string_view::npos) return std::nullopt;
  if (a == std::string_view::npos) return b;
  if (b == std::string_view::npos) return a;
  return std::max(a, b);
}

// With target "ja", `<a:rPr lang="en-US" sz="1800" err="1"/>` keeps its size, loses err and has
// its lang set to "ja-JP" in the same place. The rest of the fragment after the first tag is
// copied unread.
std::expected<std::string, OfficeError> set_drawingml_lang(std::string_view fragment,
                                                           std::optional<std::string_view> target, bool add) {
  xml::Reader reader(fragment, {.check_end_names = false, .fragment = true});
  auto e = reader.next();
  // The fragment must start with the tag itself, since nothing before it is copied to the result.
  if (!e || !e->is_tag()) return xml_error();
  auto attributes = collect_attributes_of(e->body);
  if (!attributes) return std::unexpected(attributes.error());
  // A second pass collects the quote character of each attribute, so that kept attributes are
  // written back in the quotes they had. An unreadable one still adds an entry, which keeps the
  // two lists in step.
  std::vector<char> quotes;
  xml::AttributeCursor cursor(e->body);
  while (auto a = cursor.next()) quotes.push_back(*a ? (*a)->quote : '"');
  std::string locale;
  // Stays empty for an empty target, and the tests below then leave an existing lang as it is.
  if (target && !target->empty()) locale = escape_xml_text(office_locale(*target));
  std::string out = "<";
  out += e->name;
  bool had_lang = false;
  for (std::size_t i = 0; i < attributes->size(); ++i) {
    auto [name, value] = (*attributes)[i];
    if (name == "err") continue;
    if (!target && (name == "lang" || name == "dirty" || name == "altLang" || name == "smtClean")) continue;
    if (target && !target->empty() && name == "lang") {
      had_lang = true;
      push_attribute(out, {name, locale});
      continue;
    }
    push_source_attribute(out, {name, value}, i < quotes.size() ? quotes[i] : '"');
  }
  // Reached with a target whose fragment had no lang; `add` decides whether one may be introduced.
  if (target && !target->empty() && add && !had_lang) push_attribute(out, {"lang", locale});
  out += e->kind == xml::EventKind::EmptyTag ? "/>" : ">";
  out += fragment.substr(e->end);
  return out;
}

// Lists the children of the properties, rewrites the first one with the wanted name, or else puts
// the ready-made `element` at a place that fits the order of a w:rPr. The rest of inner is copied
// unchanged around that one edit.
std::expected<std::string, OfficeError> set_run_property_attribute(
    std::string_view inner, std::string_view child, std::string_view attribute, std::string_view value,
    std::string_view element, bool after_style) {
  auto children = xml::list_child_elements(inner);
  if (!children) return std::unexpected(children.error());
  for (const auto& c : *children) {
    if (c.name != child) continue;
    auto rewritten = layout::rewrite_start_tag(inner.substr(c.start, c.end - c.start),
                                               {{std::string(attribute), std::string(value)}});
    if (!rewritten) return std::unexpected(rewritten.error());
    // A theme font attribute takes precedence over the named font beside it, so it has to go or
    // the new font would have no effect. The next line does the same for East Asian fonts.
    if (attribute == "w:cs") remove_double_quoted_attribute(*rewritten, "w:cstheme");
    if (attribute == "w:eastAsia") remove_double_quoted_attribute(*rewritten, "w:eastAsiaTheme");
    std::string out(inner.substr(0, c.start));
    out += *rewritten;
    out += inner.substr(c.end);
    return out;
  }
  // The starting value is also the fallback: the front when there is no w:rStyle, the end when
  // none of the trailing elements is found.
  std::size_t at = after_style ? 0 : inner.size();
  for (const auto& c : *children) {
    if (after_style && c.name == "w:rStyle") {
      at = c.end;
      break;
    }
    // The schema puts these elements after w:lang, so the new element goes before the first of
    // them.
    if (!after_style && (c.name == "w:eastAsianLayout" || c.name == "w:specVanish" || c.name == "w:oMath" ||
                         c.name == "w:rPrChange")) {
      at = c.start;
      break;
    }
  }
  std::string out(inner.substr(0, at));
  out += element;
  out += inner.substr(at);
  return out;
}

// Finds the stretches, takes the opening for each from the memo, and writes either one run or one
// run per differing opening. Text that forms a single stretch takes a short path that copies no
// opening.
std::expected<void, OfficeError> write_word_run_for_language(const OfficeRun& run, std::string& out,
                                                             std::string_view text, std::string_view target) {
  using files::direction::DirectionSegment;
  using files::direction::TextDirection;
  std::vector<DirectionSegment> segments;
  std::optional<DirectionSegment> whole;  // the text as one stretch, when it is known to be one
  // A run that records a formatting change is not split, because the record would then be repeated
  // in every piece. One right-to-left character is enough to make the whole run right-to-left.
  if (run.open.find("<w:rPrChange") != std::string::npos) {
    whole = DirectionSegment{
        0, text.size(),
        files::direction::has_rtl_char(text) ? TextDirection::RightToLeft : TextDirection::LeftToRight};
  } else {
    // ASCII text with a letter is one left-to-right stretch, as the segmentation finds it.
    const auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A shortcut past the segmentation. Text such as "2024" has no letter, so it still goes to
    // direction_segments, where the target's direction is taken into account.
    const bool plain = is_ascii_text(text) && std::any_of(text.begin(), text.end(), ascii_letter);
    if (plain) whole = DirectionSegment{0, text.size(), TextDirection::LeftToRight};
    else segments = files::direction::direction_segments(text, files::direction::is_rtl_target(target));
  }
  // One memo per thread, so no locking is needed.
  thread_local SegmentOpenMemo memo;
  if (whole || segments.size() == 1) {
    // One stretch, as most runs are: its opening, its text, the run's closing.
    const DirectionSegment& only = whole ? *whole : segments[0];
    auto open = memo.get(run, only.direction, target);
    if (!open) return std::unexpected(open.error());
    out += **open;
    // Scratch space for the escaped text; it must live until the append below is done.
    std::string storage;
    out += escape_xml_text(text.substr(only.start, only.end - only.start), storage);
    out += run.close;
    return {};
  }
  // Openings are copied here because the memo's pointer does not survive the next call.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& s : segments) {
    auto open = memo.get(run, s.direction, target);
    if (!open) return std::unexpected(open.error());
    const std::string_view piece = text.substr(s.start, s.end - s.start);
    // Neighbours with the same opening are joined. In an English target a run without w:rtl gets
    // the same opening for both directions, so a sentence with an Arabic word in it stays one run.
    if (!items.empty() && items.back().first == **open) {
      items.back().second += piece;
    } else {
      items.emplace_back(**open, std::string(piece));
    }
  }
  if (items.empty()) return {};
  const std::size_t close_run = run.close.find("</w:r>");
  const auto run_start = find_run_start(run.open);
  // Splitting needs a run start in the opening and a run end in the closing. What lies outside
  // them, such as a hyperlink, is written once around the whole group, while the part from run
  // start to run end is repeated for each piece.
  if (items.size() >= 2 && close_run != std::string::npos && run_start) {
    out.append(run.open, 0, *run_start);
    for (const auto& [open, piece] : items) {
      // The offset found in the run's own opening is valid in the made ones too, since
      // segment_open changes nothing before the run's start tag ends.
      out.append(open, *run_start, std::string::npos);
      out += escape_xml_text(piece);
      // The 6 is the length of "</w:r>", so each piece ends with its own end tag.
      out.append(run.close, 0, close_run + 6);
    }
    out.append(run.close, close_run + 6, std::string::npos);
    return {};
  }
  // Reached with a single item, or when the run has no place to split at. The whole text then goes
  // under the first opening, whatever the direction of the later pieces.
  out += items.front().first;
  std::string all;
  for (const auto& item : items) all += item.second;
  out += escape_xml_text(all);
  out += run.close;
  return {};
}

std::expected<void, OfficeError> apply_run_language(const OfficeRun& run, std::string& out,
                                                    std::string_view text, bool allowed,
                                                    std::string_view target) {
  // Comes before the `allowed` test, so a run that may take no text still accepts an empty one.
  if (text.empty()) return {};
  if (!allowed) return refused();
  // The whole text is checked before the first append, so a refused text leaves `out` as it was.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = xml::next_char(text, pos);
    if (!c || forbidden_char(*c)) return refused();
  }
  const bool symbol = is_symbol_text(text);
  // Workbook runs keep their properties, with no language written.
  if (run.workbook != 0) {
    out += run.open;
    const std::string escaped = escape_xml_text(text);
    for (const char c : escaped) {
      // An XML reader turns a bare carriage return into a line feed, so it is written as a
      // character reference to survive.
      if (c == '\r') out += "&#xD;";
      else out += c;
    }
    out += run.close;
    return {};
  }
  if (run.word != 0) {
    // Private-use characters depend on the run's own font, so such text skips the language and
    // font changes and keeps its opening.
    if (!symbol) return write_word_run_for_language(run, out, text, target);
    out += run.open;
    out += escape_xml_text(text);
    out += run.close;
    return {};
  }
  const std::string_view open = run.open;
  if (run.kind == RunKind::Formatted && run.properties_range.second <= open.size() &&
      run.properties_range.first <= run.properties_range.second) {
    // a and b bound the run properties within the opening; the condition above makes sure that
    // they are in order and inside it.
    const std::size_t a = run.properties_range.first, b = run.properties_range.second;
    out += open.substr(0, a);
    if (symbol) {
      out += open.substr(a, b - a);
    } else {
      // The opening up to the properties is already in `out` here, so after an error the caller
      // must drop what was appended.
      auto rewritten = set_drawingml_lang(open.substr(a, b - a), target, true);
      if (!rewritten) return std::unexpected(rewritten.error());
      out += *rewritten;
    }
    out += open.substr(b);
  } else if (!symbol && open.size() > 4 && (open.starts_with("<a:r>") || open.starts_with("<a:r "))) {
    // A run with no properties gets a new a:rPr directly after its start tag, since the schema
    // wants it before the text.
    const std::size_t gt = open.find('>');
    out += open.substr(0, gt + 1);
    out += "<a:rPr lang=\"";
    out += office_locale(target);
    out += "\"/>";
    out += open.substr(gt + 1);
  } else {
    // Symbol text and openings of other shapes are written without a language.
    out += open;
  }
  out += escape_xml_text(text);
  out += run.close;
  return {};
}

}  // namespace files::office
