/*
 * Turns WordprocessingML property elements, the styles part and the theme part into plain structs,
 * then reduces one paragraph to the few numbers its height depends on. Lengths become points on
 * reading, except line spacing, which stays raw until its rule is applied. read_word_styles must
 * run first: word_style_chain returns pointers into the map it builds, and
 * resolve_paragraph_layout walks those chains from the nearest source to the document defaults.
 * Malformed XML and some malformed numbers are errors, while valid formatting the estimate cannot
 * model sets an unmeasurable flag that later makes the whole paragraph resolve to "cannot be
 * measured".
 */
#include "files/office/layout/word_layout.hpp"

#include <algorithm>
#include <array>

#include "files/office/core/anchors.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"
#include "files/text.hpp"

namespace files::office::layout {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// A value that is not valid UTF-8 is reported as absent, so the caller applies its rule for a
// missing attribute. For a toggle read through on_off, that means it counts as on.
std::optional<std::string_view> attribute(std::string_view text, const tree::TreeElement& e,
                                          std::string_view name) {
  auto v = tree::element_attribute(text, e.start, e.end, name);
  if (v && !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// On unless exactly "false", "off" or "0"; an absent value is on.
bool on_off(std::optional<std::string_view> value) {
  return !value || !(*value == "false" || *value == "off" || *value == "0");
}

// The counterpart of on_off for attributes that default to off: an absent value is false here, and
// so is "on".
bool is_true(std::optional<std::string_view> value) { return value && (*value == "1" || *value == "true"); }

// A twips attribute into `out`; false when it is not a number.
bool read_twips(std::string_view text, const tree::TreeElement& e, std::string_view name,
                std::optional<double>& out) {
  // When the attribute yields neither points nor a bad number, `out` keeps what it had, so callers
  // can tell "not given" from zero.
  const auto v = tree::twips_attribute_points(text, e.start, e.end, name);
  if (v.state == tree::TwipsValue::State::NotANumber) return false;
  if (v.state == tree::TwipsValue::State::Points) out = v.points;
  return true;
}

}  // namespace

// Folds the children into one struct in document order. A repeated element overwrites the fields
// it sets, but `unmeasurable` is never cleared once set.
std::expected<WordParagraphProperties, OfficeError> read_paragraph_properties(std::string_view text,
                                                                              std::size_t start,
                                                                              std::size_t end) {
  auto children = tree::child_elements(text, start, end);
  if (!children) return std::unexpected(children.error());
  WordParagraphProperties p;
  for (const auto& c : *children) {
    if (c.name == "ind") {
      // These indents are given in characters, not in a length, so a value other than exactly "0"
      // makes the paragraph unmeasurable instead of being converted.
      for (const std::string_view chars :
           {"leftChars", "rightChars", "startChars", "endChars", "firstLineChars", "hangingChars"}) {
        const auto v = attribute(text, c, chars);
        if (v && *v != "0") p.unmeasurable = 1;
      }
      std::optional<double> start_value, left, end_value, right, first, hanging;
      // The six values are checked before one is used, so a malformed "left" fails the read even
      // when "start" would have taken precedence over it.
      if (!read_twips(text, c, "start", start_value) || !read_twips(text, c, "left", left) ||
          !read_twips(text, c, "end", end_value) || !read_twips(text, c, "right", right) ||
          !read_twips(text, c, "firstLine", first) || !read_twips(text, c, "hanging", hanging))
        return xml_error();
      // "start" wins over "left", and "end" over "right", whatever their order in the tag. If
      // neither is present, the field stays unset and a style can still supply it.
      if (start_value || left) p.start_indent = start_value ? start_value : left;
      if (end_value || right) p.end_indent = end_value ? end_value : right;
      if (first) p.first_line_indent = first;
      // Hanging replaces a first-line indent given in the same element and is stored negative: 18
      // points hanging becomes -18. The resolver clamps that to 0, but the set value still hides a
      // first-line indent inherited from a style.
      if (hanging) p.first_line_indent = -*hanging;
    } else if (c.name == "bidi") {
      if (on_off(attribute(text, c, "val"))) p.unmeasurable = 1;
    } else if (c.name == "numPr" || c.name == "framePr" || c.name == "textDirection") {
      p.unmeasurable = 1;
    } else if (c.name == "spacing") {
      for (const std::string_view flag :
           {"beforeAutospacing", "afterAutospacing", "beforeLines", "afterLines"}) {
        const auto v = attribute(text, c, flag);
        // The presence test is needed because on_off treats an absent value as on; without it,
        // every "spacing" element would be unmeasurable. The same test serves counts:
        // beforeLines="100" is on, "0" is off.
        if (v && on_off(v)) p.unmeasurable = 1;
      }
      if (!read_twips(text, c, "before", p.space_before) || !read_twips(text, c, "after", p.space_after))
        return xml_error();
      if (const auto line = attribute(text, c, "line")) {
        const auto v = tree::parse_decimal(*line);
        if (!v) return xml_error();
        // Kept as the raw number because its unit depends on the rule: 240ths of a single line for
        // auto, 20ths of a point for at least.
        p.line = *v;
        const auto rule = attribute(text, c, "lineRule");
        // Setting the rule also marks the line spacing as present, since 255 means no "line" was
        // read. A "lineRule" without "line" is therefore ignored.
        p.line_rule = !rule || *rule == "auto" ? 0 : *rule == "atLeast" ? 1 : 2;
      }
    }
  }
  return p;
}

FontSlot read_font_slot(std::string_view text, std::size_t start, std::size_t end, std::string_view plain,
                        std::string_view theme) {
  const tree::TreeElement e{"rFonts", start, end, start, end};
  // A theme value beginning with "major" selects the major font, and whatever else it holds
  // selects the minor one: "majorHAnsi" gives true, "minorHAnsi" false. The name itself is looked
  // up later, in the resolver.
  if (const auto t = attribute(text, e, theme))
    return ThemeFontRef{t->size() >= 5 && t->starts_with("major")};
  if (const auto p = attribute(text, e, plain)) return std::string(*p);
  return std::monostate{};
}

// Unlike the paragraph reader, a bad number here does not fail the read: an unusable size just
// marks the run unmeasurable.
std::expected<WordRunProperties, OfficeError> read_run_properties(std::string_view text, std::size_t start,
                                                                  std::size_t end) {
  auto children = tree::child_elements(text, start, end);
  if (!children) return std::unexpected(children.error());
  WordRunProperties r;
  for (const auto& c : *children) {
    if (c.name == "w") {
      const auto v = attribute(text, c, "val");
      // Character width is a percentage, so "100" is the unscaled case. The comparison is textual,
      // and a missing value counts as unscaled.
      if (v && *v != "100") r.unmeasurable = 1;
    } else if (c.name == "b") {
      // Off is stored as 0, not left at 2, so that a run with bold switched off stops the search
      // before it reaches a bold style.
      r.bold = on_off(attribute(text, c, "val")) ? 1 : 0;
    } else if (c.name == "sz") {
      const auto v = attribute(text, c, "val");
      const auto n = v ? tree::parse_decimal(*v) : std::nullopt;
      // Sizes are in half-points: "24" gives 12 points.
      if (n) r.size = *n * 0.5;
      else r.unmeasurable = 1;
    } else if (c.name == "caps" || c.name == "smallCaps" || c.name == "vanish" || c.name == "position" ||
               c.name == "fitText" || c.name == "eastAsianLayout") {
      // "position" holds a number, yet on_off fits it: "0" is no shift, and another number reads
      // as on. Elements here without a "val" also count as on.
      if (on_off(attribute(text, c, "val"))) r.unmeasurable = 1;
    } else if (c.name == "spacing") {
      const auto v = attribute(text, c, "val");
      if (v && *v != "0") r.unmeasurable = 1;
    } else if (c.name == "rFonts") {
      // Both slots are overwritten together, so a slot this element does not name becomes unset
      // and the search goes on to the next source.
      r.ascii_font = read_font_slot(text, c.start, c.end, "ascii", "asciiTheme");
      r.high_ansi_font = read_font_slot(text, c.start, c.end, "hAnsi", "hAnsiTheme");
    }
  }
  return r;
}

}  // namespace files::office::layout

namespace files::office::word_rows {

// Each side recognised is assigned even when it has no width, so a later element for the same side
// replaces an earlier one. "left" and "start" share a field, and the last one in the document
// wins, unlike for paragraph indents.
std::expected<CellMargins, OfficeError> read_cell_margins(std::string_view text, std::size_t start,
                                                          std::size_t end) {
  auto children = tree::child_elements(text, start, end);
  if (!children) return std::unexpected(children.error());
  CellMargins m;
  for (const auto& c : *children) {
    const auto type = tree::element_attribute(text, c.start, c.end, "type");
    // Skipping comes before the width is read, so a width in another unit cannot raise a number
    // error; the flag records that a margin was left out. A missing type is read as "dxa".
    if (type && *type != "dxa") {
      m.non_dxa_unit = true;
      continue;
    }
    std::optional<double> width;
    const auto w = tree::twips_attribute_points(text, c.start, c.end, "w");
    if (w.state == tree::TwipsValue::State::NotANumber) return std::unexpected(OfficeError(OfficeError::Xml));
    if (w.state == tree::TwipsValue::State::Points) width = w.points;
    if (c.name == "top") m.top = width;
    else if (c.name == "bottom") m.bottom = width;
    else if (c.name == "left" || c.name == "start") m.left = width;
    else if (c.name == "right" || c.name == "end") m.right = width;
  }
  return m;
}

}  // namespace files::office::word_rows

namespace files::office::layout {

namespace {

// Tracks which font group the reader is inside, because "latin" elements occur in both and their
// own name does not tell them apart. Reading continues to the end of the input, so malformed XML
// after the fonts still fails.
std::expected<void, OfficeError> read_theme(std::string_view theme, WordStyles& out) {
  xml::Reader reader(theme, {.check_end_names = false, .fragment = true});
  enum class Group { None, Major, Minor } group = Group::None;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) return {};
    const std::string_view local = e->local_name();
    if (e->is_tag() && local == "majorFont") group = Group::Major;
    else if (e->is_tag() && local == "minorFont") group = Group::Minor;
    else if (e->kind == xml::EventKind::EndTag && (local == "majorFont" || local == "minorFont"))
      group = Group::None;
    else if (e->is_tag() && local == "latin" && group != Group::None) {
      auto& slot = group == Group::Major ? out.major_latin_font : out.minor_latin_font;
      const auto face = xml::find_attribute(e->raw, "typeface");
      // The first usable typeface of each group is kept; later ones are ignored.
      if (!slot && face && text::is_valid_utf8(*face)) slot = std::string(*face);
    }
  }
}

std::expected<void, OfficeError> read_style(std::string_view text, const tree::TreeElement& e,
                                            WordStyles& out) {
  const auto id = attribute(text, e, "styleId");
  const auto type = attribute(text, e, "type");
  // A style without an id or a type is skipped without error, before its children are read.
  if (!id || !type) return {};
  auto children = tree::child_elements(text, e.start, e.end);
  if (!children) return std::unexpected(children.error());
  WordStyle style;
  for (const auto& c : *children) {
    if (c.name == "pPr") {
      auto p = read_paragraph_properties(text, c.start, c.end);
      if (!p) return std::unexpected(p.error());
      style.paragraph_properties = *p;
      style.has_paragraph_properties = true;
    } else if (c.name == "rPr") {
      auto r = read_run_properties(text, c.start, c.end);
      if (!r) return std::unexpected(r.error());
      style.run_properties = std::move(*r);
      style.has_run_properties = true;
    } else if (c.name == "tblPr") {
      auto grand = tree::child_elements(text, c.start, c.end);
      if (!grand) return std::unexpected(grand.error());
      for (const auto& g : *grand) {
        if (g.name != "tblCellMar") continue;
        auto m = word_rows::read_cell_margins(text, g.start, g.end);
        if (!m) return std::unexpected(m.error());
        style.cell_margins = *m;
      }
    } else if (c.name == "basedOn") {
      if (const auto v = attribute(text, c, "val")) style.based_on = std::string(*v);
    } else if (c.name == "tcPr" || c.name == "tblStylePr") {
      // Cell formatting is noted but not read, leaving it to users of the style to decide what it
      // means for them.
      style.has_cell_formatting = true;
    }
  }
  // If several styles of one type claim to be the default, the last one read wins.
  if (is_true(attribute(text, e, "default"))) {
    if (*type == "table") out.default_table_style = std::string(*id);
    else if (*type == "paragraph") out.default_paragraph_style = std::string(*id);
  }
  // A repeated id replaces the earlier style as a whole; the two are not merged.
  out.styles.insert_or_assign(std::string(*id), std::move(style));
  return {};
}

}  // namespace

std::expected<WordStyles, OfficeError> read_word_styles(std::optional<std::string_view> styles,
                                                        std::optional<std::string_view> theme) {
  WordStyles out;
  if (theme) {
    if (auto t = read_theme(*theme, out); !t) return std::unexpected(t.error());
  }
  // Without a styles part the result still carries the theme fonts, with no styles and unset
  // defaults.
  if (!styles) return out;
  auto children = tree::child_elements(*styles, 0, styles->size());
  if (!children) return std::unexpected(OfficeError(OfficeError::Xml));
  for (const auto& c : *children) {
    if (c.name == "style") {
      if (auto s = read_style(*styles, c, out); !s) return std::unexpected(s.error());
    } else if (c.name == "docDefaults") {
      auto defaults = tree::child_elements(*styles, c.start, c.end);
      if (!defaults) return std::unexpected(defaults.error());
      for (const auto& d : *defaults) {
        // The property elements sit one level down, inside wrappers whose names are not checked;
        // the inner "pPr" or "rPr" decides what is read.
        auto inner = tree::child_elements(*styles, d.start, d.end);
        if (!inner) return std::unexpected(inner.error());
        for (const auto& g : *inner) {
          if (g.name == "pPr") {
            auto p = read_paragraph_properties(*styles, g.start, g.end);
            if (!p) return std::unexpected(p.error());
            out.default_paragraph_properties = *p;
          } else if (g.name == "rPr") {
            auto r = read_run_properties(*styles, g.start, g.end);
            if (!r) return std::unexpected(r.error());
            out.default_run_properties = std::move(*r);
          }
        }
      }
    }
  }
  return out;
}

// The result points into `styles`, which must outlive it and keep its entries. An unknown id gives
// an empty chain, and an unknown base ends the chain at the style naming it.
StyleChain word_style_chain(const WordStyles& styles, std::optional<std::string_view> id) {
  StyleChain chain;
  if (!id || styles.styles.empty()) return chain;
  std::string next(*id);
  while (true) {
    const auto it = styles.styles.find(next);
    if (it == styles.styles.end() || chain.size() >= 33) break;
    const WordStyle* s = &it->second;
    // Stops circular bases: if A is based on B and B on A, the chain is A, B.
    if (std::find(chain.begin(), chain.end(), s) != chain.end()) break;
    chain.push_back(s);
    if (!s->based_on) break;
    next = *s->based_on;
  }
  return chain;
}

// Ascent and line ratio are multiples of the font size: 12-point Arial has a single line of 12 *
// 1.149 = 13.788 points. The group tells the resolver which fonts may be mixed in one paragraph.
FontMetrics font_metrics(std::string_view name) {
  struct Row {
    std::string_view name;
    FontMetrics metrics;
  };
  static constexpr std::array<Row, 11> kTable = {{
      {"times new roman", {0.891, 1.149, 0}},
      {"liberation serif", {0.891, 1.149, 0}},
      {"tinos", {0.891, 1.149, 0}},
      {"arial", {0.905, 1.149, 0}},
      {"helvetica", {0.905, 1.149, 0}},
      {"liberation sans", {0.905, 1.149, 0}},
      {"arimo", {0.905, 1.149, 0}},
      {"calibri", {0.952, 1.221, 0}},
      {"carlito", {0.952, 1.221, 0}},
      {"georgia", {0.917, 1.136, 1}},
      {"verdana", {1.005, 1.215, 2}},
  }};
  std::string key(trim_white_space(name));
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& row : kTable)
    if (row.name == key) return row.metrics;
  return {};
}

// Gives up by returning `none`, whose bold of 2 marks it as unmeasurable; callers must check that
// before using the numbers, which are all zero.
WordParagraphLayout resolve_paragraph_layout(const WordStyles& styles, const WordParagraphProperties& own,
                                             const std::vector<WordRunProperties>& runs,
                                             const std::vector<StyleChain>& run_chains,
                                             const StyleChain& paragraph_chain, const StyleChain& table_chain,
                                             bool table_first) {
  const WordParagraphLayout none{};
  const StyleChain& first = table_first ? table_chain : paragraph_chain;
  const StyleChain& second = table_first ? paragraph_chain : table_chain;
  // Order is precedence: the paragraph's own properties, then the two style chains from derived to
  // base, then the document defaults. The lookups below take the first source that sets a value.
  std::vector<const WordParagraphProperties*> sources{&own};
  for (const StyleChain* chain : {&first, &second})
    for (const WordStyle* s : *chain)
      if (s->has_paragraph_properties) sources.push_back(&s->paragraph_properties);
  sources.push_back(&styles.default_paragraph_properties);
  // One unmeasurable source is enough to give up, even if a nearer source overrides the formatting
  // that caused it.
  for (const auto* s : sources)
    if (s->unmeasurable != 0) return none;
  auto pick = [&](auto member) -> double {
    for (const auto* s : sources)
      if ((s->*member).has_value()) return *(s->*member);
    return 0.0;
  };
  WordParagraphLayout out;
  out.space_before = pick(&WordParagraphProperties::space_before);
  out.space_after = pick(&WordParagraphProperties::space_after);
  const double start_indent = pick(&WordParagraphProperties::start_indent);
  const double end_indent = pick(&WordParagraphProperties::end_indent);
  const double first_line = std::max(0.0, pick(&WordParagraphProperties::first_line_indent));
  const WordParagraphProperties* spacing = nullptr;
  // Line value and rule are taken as a pair from the first source that has a line, so one source's
  // number is never read under another's rule.
  for (const auto* s : sources) {
    if (s->line_rule != 255) {
      spacing = s;
      break;
    }
  }
  const std::size_t n = std::min(runs.size(), run_chains.size());
  if (n == 0) return none;
  std::optional<std::uint8_t> group;
  std::optional<FontMetrics> chosen;
  bool any_bold = false;
  double font_size = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A run looks at its own properties and its character chain before the same paragraph and
    // table chains used above.
    std::vector<const WordRunProperties*> rs{&runs[i]};
    for (const StyleChain* chain : {&run_chains[i], &first, &second})
      for (const WordStyle* s : *chain)
        if (s->has_run_properties) rs.push_back(&s->run_properties);
    rs.push_back(&styles.default_run_properties);
    for (const auto* r : rs)
      if (r->unmeasurable != 0) return none;
    // The size used when no source sets one; the paragraph takes the largest size of its runs.
    double size = 10.0;
    for (const auto* r : rs) {
      if (r->size) {
        size = *r->size;
        break;
      }
    }
    font_size = std::max(font_size, size);
    for (const auto* r : rs) {
      // The nearest explicit setting decides, including an explicit off. One bold run makes the
      // whole paragraph count as bold.
      if (r->bold != 2) {
        any_bold = any_bold || r->bold == 1;
        break;
      }
    }
    for (const auto slot : {&WordRunProperties::ascii_font, &WordRunProperties::high_ansi_font}) {
      std::optional<std::string> name;
      for (const auto* r : rs) {
        const FontSlot& f = r->*slot;
        if (std::holds_alternative<std::monostate>(f)) continue;
        if (const auto* named = std::get_if<std::string>(&f)) {
          name = *named;
        } else {
          const auto& theme =
              std::get<ThemeFontRef>(f).major ? styles.major_latin_font : styles.minor_latin_font;
          // A theme reference that the theme does not resolve ends the measurement; it does not
          // fall through to the next source.
          if (!theme) return none;
          name = *theme;
        }
        break;
      }
      const FontMetrics m = font_metrics(name ? *name : std::string("Times New Roman"));
      if (m.group == 255) return none;
      // Fonts of different groups cannot share one estimate. Arial with Calibri passes, as both
      // are group 0, while Arial with Georgia does not.
      if (group && *group != m.group) return none;
      group = m.group;
      // The tallest line ratio wins and brings its own ascent: Arial with Calibri gives 1.221 and
      // 0.952. On a tie, the font met first stays.
      if (!chosen || m.line_ratio > chosen->line_ratio) chosen = m;
    }
  }
  // Both optionals are set here: there is at least one run, and each slot either returned or
  // filled them.
  out.ascent = chosen->ascent;
  out.line_ratio = chosen->line_ratio;
  out.font_group = *group;
  out.font_size = font_size;
  const double single = font_size * out.line_ratio;
  if (!spacing) out.line_height = single;
  else if (spacing->line_rule == 0) out.line_height = spacing->line * single / 240.0;
  else if (spacing->line_rule == 1) out.line_height = std::max(single, spacing->line / 20.0);
  else return none;
  out.indent = start_indent + end_indent + first_line;
  out.bold = any_bold ? 1 : 0;
  return out;
}

// Compares doubles exactly, so it suits layouts resolved from the same inputs. Two unmeasurable
// layouts compare equal.
bool same_paragraph_layout(const WordParagraphLayout& a, const WordParagraphLayout& b) {
  return a.ascent == b.ascent && a.line_ratio == b.line_ratio && a.font_group == b.font_group &&
         a.font_size == b.font_size && a.space_before == b.space_before && a.space_after == b.space_after &&
         a.line_height == b.line_height && a.indent == b.indent && a.bold == b.bold;
}

}  // namespace files::office::layout
