/*
 * Finds the places in a workbook where cell text is referred to by something else, and records
 * them in the WorkbookIndex so that the cell pass can keep that text. Sheets, tables, charts and
 * pivot caches add ranges with a reason; a construct that cannot be resolved adds a risk code
 * instead, which makes the cell pass keep text cells throughout the workbook. Comment parts are
 * counted, not indexed. Elements arrive when they end, children before parents, so readers collect
 * from children and settle when the container closes. Tables must be indexed before pivot caches
 * that name them, and threaded comments read before legacy ones.
 */
#include "files/office/spreadsheet/features.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "appdata/languages_text.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/spreadsheet/cells.hpp"
#include "files/office/spreadsheet/formula.hpp"
#include "files/office/spreadsheet/numbers.hpp"
#include "files/office/spreadsheet/workbook.hpp"

namespace files::office::spreadsheet {

namespace {

namespace text = appdata::languages::text;
using formula::scan_formula;

// Positions in kFeatureNamespaces; reordering that array without changing these two would break
// the x14 and xm tests, and the cell pass relies on the spreadsheet namespaces staying below 2.
constexpr std::uint8_t kX14 = 2;
constexpr std::uint8_t kXm = 3;

constexpr std::string_view kFeatureNamespaces[] = {kSpreadsheetTransitional, kSpreadsheetStrict,
                                                   kX14Namespace, kXmNamespace};

bool element_is(const WalkElement& e, std::string_view local) { return e.is(local); }
bool x14_is(const WalkElement& e, std::string_view local) {
  return e.in_namespace && e.namespace_index == kX14 && e.local() == local;
}
bool xm_is(const WalkElement& e, std::string_view local) {
  return e.in_namespace && e.namespace_index == kXm && e.local() == local;
}

// Whether a fragment of XML holds visible text: a text or CDATA node with a
// character that is not white space, an entity reference, or a character
// reference to such a character. Malformed content is `Xml`.
std::expected<bool, OfficeError> collect_fragment_text(std::string_view fragment) {
  // The answer is given at the first visible character, so malformed content after it goes
  // unreported. End names are checked, and the fragment option allows content without a single
  // root.
  xml::Reader reader(fragment, {.check_end_names = true, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e) return std::unexpected(OfficeError::Xml);
    if (e->kind == xml::EventKind::End) return false;
    if (e->kind == xml::EventKind::Text || e->kind == xml::EventKind::CData) {
      for (std::size_t pos = 0; pos < e->body.size();) {
        const auto c = xml::next_char(e->body, pos);
        // A character that cannot be decoded counts as visible, which errs towards reporting text.
        if (!c || !text::is_white_space(*c)) return true;
      }
    } else if (e->kind == xml::EventKind::Reference) {
      const auto c = xml::reference_char(e->name);
      if (!c) {
        // A reference that yields no character is malformed if numeric; a named one is taken as
        // visible without looking up what it stands for.
        if (e->name.starts_with('#')) return std::unexpected(OfficeError::Xml);
        return true;
      }
      if (!text::is_white_space(*c)) return true;
    }
  }
}

const WalkElement* parent(std::span<const WalkElement> open) { return open.empty() ? nullptr : &open.back(); }
bool parent_is(std::span<const WalkElement> open, std::string_view local) {
  const auto* p = parent(open);
  return p != nullptr && element_is(*p, local);
}

// Searches from the innermost open element outwards, so with nested elements of the same name the
// closest one is returned.
const WalkElement* nearest_ancestor(std::span<const WalkElement> open, std::string_view local) {
  for (std::size_t i = open.size(); i-- > 0;) {
    if (element_is(open[i], local)) return &open[i];
  }
  return nullptr;
}

std::expected<std::string, OfficeError> element_text(std::string_view part, const WalkElement& e) {
  return text_between(part, e.content_start, e.content_end);
}

// The two true spellings of an XML Schema boolean; an absent attribute counts as off.
bool flag_on(const std::optional<std::string>& value) { return value && (*value == "1" || *value == "true"); }

// Tells a container with children from an empty one: the content of <autoFilter ref="A1:D9"/> has
// no '<', one holding a filterColumn does.
bool content_has_markup(std::string_view part, const WalkElement& e) {
  return part.substr(e.content_start, e.content_end - e.content_start).find('<') != std::string_view::npos;
}

// One shared formula, keyed by its "si" number. The master carries the text and range, dependents
// just point to it; they are joined in finish(), so the order in which they come does not matter.
struct SharedGroup {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dependents;
  CellRange master_range;
  std::pair<std::uint32_t, std::uint32_t> master_cell{};
  std::optional<std::string> master_text;
};

// Scans one worksheet for references to cells. The rule_ members collect the current conditional
// format and the x14_ members the current extension block; each set has to be emptied when its
// container ends, or its content would be charged to the next one.
class SheetFeatures {
 public:
  SheetFeatures(std::string_view part, std::string_view sheet, WorkbookIndex& index)
      : part_(part), sheet_(sheet), index_(index) {}

  std::expected<void, OfficeError> element(std::span<const WalkElement> open, std::size_t depth,
                                           const WalkElement& e) {
    // Accepted just as a child of cfRule, extLst, ext, where it links a rule to its extension.
    // This has to precede the search for an ext ancestor, which would treat the id as an unknown
    // extension root and raise a risk.
    if (x14_is(e, "id")) {
      const bool in_rule = depth >= 3 && element_is(open[depth - 3], "cfRule") &&
                           element_is(open[depth - 2], "extLst") && element_is(open[depth - 1], "ext");
      if (!in_rule) raise("unsupported_sheet_extension");
      return {};
    }
    // The innermost ext decides; its index lets extension() tell a direct child from deeper
    // content.
    for (std::size_t i = depth; i-- > 0;) {
      if (element_is(open[i], "ext")) return extension(open, depth, i, e);
    }
    if (!e.in_namespace) {
      if (e.local() == "AlternateContent") raise("unsupported_sheet_extension");
      return {};
    }
    const std::string_view local = e.local();
    // Every cell takes its place, so that the next one without "r" follows it.
    if (local == "c" && parent_is(open, "row")) {
      if (auto at = positions_.cell(open.back(), e); !at) return std::unexpected(at.error());
    }
    // The row and cell are still open here. Their position is worked out now and found again when
    // the c element ends, because SheetPositions recognises an element by its tag start.
    if (local == "f" && depth >= 2 && parent_is(open, "c") && element_is(open[depth - 2], "row"))
      return cell_formula(open[depth - 2], *parent(open), e);
    // Outside a row there is no running position to continue, so this form depends on the cell's
    // own "r".
    if (local == "f" && parent_is(open, "c")) return cell_formula(*parent(open), e);
    if (local == "cfRule" && parent_is(open, "conditionalFormatting")) {
      auto type = attribute_value(e, "type");
      if (!type) return std::unexpected(type.error());
      // Unsafe means that the rule's outcome may depend on the text in its cells. A cellIs rule
      // compared with 5 is not, one compared with "Paid" is, and a cellIs rule without formulas is
      // taken as unsafe too. The four types below are accepted; a missing or other type stays
      // unsafe.
      bool unsafe = true;
      if (*type == "cellIs") {
        unsafe = rule_formulas_.empty() || has_non_number(rule_formulas_);
      } else if (*type == "dataBar" || *type == "iconSet" || *type == "expression" || *type == "colorScale") {
        unsafe = false;
      }
      if (unsafe) rule_unsafe_ = true;
      // The formulas belong to the rule that has just ended; kept longer, a text operand here
      // would make a later numeric cellIs rule look unsafe.
      rule_formulas_.clear();
      return {};
    }
    if (local == "formula" && parent_is(open, "cfRule")) {
      return rule_formula(open, e, "conditionalFormatting", ReferenceKind::ConditionalFormat, false);
    }
    if ((local == "formula1" || local == "formula2") && parent_is(open, "dataValidation")) {
      return rule_formula(open, e, "dataValidation", ReferenceKind::Validation, false);
    }
    // No test of the parent, since a cfvo sits inside a colour scale, data bar or icon set;
    // rule_formula finds the enclosing conditionalFormatting itself and fails without one.
    if (local == "cfvo") {
      auto type = attribute_value(e, "type");
      if (!type) return std::unexpected(type.error());
      if (*type == "formula")
        return rule_formula(open, e, "conditionalFormatting", ReferenceKind::ConditionalFormat, true);
      return {};
    }
    if (local == "conditionalFormatting") {
      // One unsafe rule marks the ranges of the whole block. The flag is taken and cleared before
      // the early return, so it cannot reach the next block. References inside the formulas were
      // already recorded when those ended.
      const bool unsafe = std::exchange(rule_unsafe_, false);
      if (!unsafe) return {};
      auto sqref = attribute_value(e, "sqref");
      if (!sqref) return std::unexpected(sqref.error());
      if (!*sqref) return std::unexpected(OfficeError::Xml);
      record_reference_list(index_, sheet_, **sqref, ReferenceKind::ConditionalFormat);
      return {};
    }
    if (local == "dataValidation" && parent_is(open, "dataValidations")) {
      auto sqref = attribute_value(e, "sqref");
      if (!sqref) return std::unexpected(sqref.error());
      if (!*sqref) {
        raise("unresolved_validation");
      } else {
        // The validated cells are recorded whatever the validation type, because changed text
        // could stop matching the allowed values.
        record_reference_list(index_, sheet_, **sqref, ReferenceKind::Validation);
      }
      return {};
    }
    // An autoFilter without children sets no criteria, so its range is left alone; a sortState
    // counts even when empty.
    if (local == "sortState" || (local == "autoFilter" && content_has_markup(part_, e))) {
      auto ref = attribute_value(e, "ref");
      if (!ref) return std::unexpected(ref.error());
      if (!*ref) return std::unexpected(OfficeError::Xml);
      record_reference_list(index_, sheet_, **ref, ReferenceKind::FilterOrSort);
      return {};
    }
    if (local == "scenarios" || local == "dataConsolidate") {
      raise("unsupported_sheet_feature");
      return {};
    }
    if (local == "row" || local == "col") {
      std::optional<std::uint32_t> row;
      if (local == "row") {
        // Asked for visible rows as well: skipping them would shift the following rows that have
        // no "r".
        auto number = positions_.row(e);
        if (!number) return std::unexpected(number.error());
        row = *number;
      }
      auto hidden = attribute_value(e, "hidden");
      if (!hidden) return std::unexpected(hidden.error());
      if (!flag_on(*hidden)) return {};
      if (local == "row") {
        // A hidden row whose place is unknown cannot be recorded, and passing over it would let
        // its cells be taken as visible, so the part is rejected.
        if (!row) return std::unexpected(OfficeError::Xml);
        formula::record_reference(index_, sheet_, {*row, 1, *row, kMaxColumn}, ReferenceKind::Hidden);
      } else {
        auto min = required_u32_attribute(e, "min");
        if (!min) return std::unexpected(min.error());
        auto max = required_u32_attribute(e, "max");
        if (!max) return std::unexpected(max.error());
        // The ends are put in order first: min 5 and max 3 give columns 3 to 5. The range runs
        // over all rows up to kMaxRow.
        formula::record_reference(index_, sheet_, {1, std::min(*min, *max), kMaxRow, std::max(*min, *max)},
                                  ReferenceKind::Hidden);
      }
      return {};
    }
    // These lead to text that is not in the cells; the flag becomes the result of finish().
    if (local == "drawing" || local == "headerFooter" || local == "legacyDrawing") text_outside_ = true;
    return {};
  }

  // Runs after the walk, when the dependents of each group are known. Groups are visited in no
  // fixed order, and one that cannot be resolved raises a risk without stopping the others.
  std::expected<bool, OfficeError> finish() {
    for (const auto& [si, group] : groups_) {
      if (!group.master_text) {
        raise("unresolved_shared_formula");
        continue;
      }
      const auto inside = [&](std::pair<std::uint32_t, std::uint32_t> cell) {
        const auto& r = group.master_range;
        return cell.first >= r.first_row && cell.first <= r.last_row && cell.second >= r.first_column &&
               cell.second <= r.last_column;
      };
      // With master B2 and range B2:B10, a dependent at B7 fits, but one at C3 does not. The scan
      // below covers just the master range, so the references of C3 would be missed; a risk is
      // raised instead.
      if (!inside(group.master_cell) ||
          !std::all_of(group.dependents.begin(), group.dependents.end(), inside)) {
        raise("unresolved_shared_formula");
        continue;
      }
      scan_formula(
          index_, sheet_, *group.master_text,
          formula::SpreadOrigin{group.master_cell.first, group.master_cell.second, group.master_range},
          ReferenceKind::Formula);
    }
    return text_outside_;
  }

 private:
  // A single code is enough: CellPass::decide keeps a cell as WholeWorkbook as soon as the set is
  // not empty.
  void raise(std::string_view code) { index_.risks.emplace(code); }

  std::expected<void, OfficeError> extension(std::span<const WalkElement> open, std::size_t depth,
                                             std::size_t ext, const WalkElement& e) {
    // The root of the extension's content. It ends after its descendants, so their formulas have
    // been handled by the time its name is judged here.
    if (depth == ext + 1) {
      if (!x14_is(e, "conditionalFormattings") && !x14_is(e, "dataValidations") &&
          !x14_is(e, "sparklineGroups"))
        raise("unsupported_sheet_extension");
      return {};
    }
    const WalkElement& root = open[ext + 1];
    const bool sparklines = x14_is(root, "sparklineGroups");
    // Content under an unrecognised root is passed over without a risk of its own, because the
    // root raises one when it ends.
    if (!sparklines && !x14_is(root, "conditionalFormattings") && !x14_is(root, "dataValidations")) return {};
    if (!e.in_namespace) {
      raise("unsupported_sheet_extension");
      return {};
    }
    if (xm_is(e, "f")) {
      auto value = element_text(part_, e);
      if (!value) return std::unexpected(value.error());
      if (sparklines) {
        scan_formula(index_, sheet_, *value, formula::UnplacedOrigin{}, ReferenceKind::Chart);
      } else {
        // Held back, because in these blocks the range is a separate sqref element and not an
        // attribute of an open parent; the formulas can be scanned once the container has ended.
        x14_formulas_.push_back(std::move(*value));
      }
    } else if (xm_is(e, "sqref")) {
      auto value = element_text(part_, e);
      if (!value) return std::unexpected(value.error());
      if (sparklines) {
        record_reference_list(index_, sheet_, *value, ReferenceKind::Chart);
      } else if (x14_sqref_) {
        raise("unsupported_sheet_extension");
      }
      // For a sparkline the ranges are already recorded; the value stays merely as a sign that the
      // sparkline has a location, which is tested and cleared when it ends.
      x14_sqref_ = std::move(*value);
    } else if (x14_is(e, "cfRule") && depth > 0 && x14_is(open[depth - 1], "conditionalFormatting")) {
      auto type = attribute_value(e, "type");
      if (!type) return std::unexpected(type.error());
      // Stricter than for a plain cfRule: a cellIs rule is unsafe here even if its operands are
      // numbers.
      if (!*type ||
          (*type != "dataBar" && *type != "iconSet" && *type != "expression" && *type != "colorScale"))
        x14_unsafe_ = true;
    } else if (x14_is(e, "sparkline") && depth > 0 && x14_is(open[depth - 1], "sparklines")) {
      if (!std::exchange(x14_sqref_, std::nullopt)) raise("unsupported_sheet_extension");
    } else if ((x14_is(e, "dataValidation") && depth > 0 && x14_is(open[depth - 1], "dataValidations")) ||
               (x14_is(e, "conditionalFormatting") && depth > 0 &&
                x14_is(open[depth - 1], "conditionalFormattings"))) {
      const bool validation = e.local() == "dataValidation";
      // All three values are taken and cleared before the sqref is tested, so a block without a
      // range leaves nothing for the next one.
      auto formulas = std::exchange(x14_formulas_, {});
      auto sqref = std::exchange(x14_sqref_, std::nullopt);
      const bool unsafe = std::exchange(x14_unsafe_, false);
      if (!sqref) {
        raise("unsupported_sheet_extension");
        return {};
      }
      const auto kind = validation ? ReferenceKind::Validation : ReferenceKind::ConditionalFormat;
      // A conditional format whose rules do not depend on cell text leaves its own range free, but
      // its formulas are scanned either way, since they may refer to other cells.
      if (validation || unsafe) record_reference_list(index_, sheet_, *sqref, kind);
      scan_rule_formulas(index_, sheet_, *sqref, formulas, kind);
    }
    return {};
  }

  std::expected<void, OfficeError> rule_formula(std::span<const WalkElement> open, const WalkElement& e,
                                                std::string_view container_name, ReferenceKind kind,
                                                bool from_value) {
    // The container is still open, so its sqref attribute can be read before the container itself
    // is reported. Without the container or its range the relative references have no base, hence
    // the error.
    const WalkElement* container = nearest_ancestor(open, container_name);
    if (container == nullptr) return std::unexpected(OfficeError::Xml);
    auto sqref = attribute_value(*container, "sqref");
    if (!sqref) return std::unexpected(sqref.error());
    if (!*sqref) return std::unexpected(OfficeError::Xml);
    std::string formula_text;
    if (from_value) {
      auto value = attribute_value(e, "val");
      if (!value) return std::unexpected(value.error());
      if (!*value) return std::unexpected(OfficeError::Xml);
      formula_text = std::move(**value);
    } else {
      auto value = element_text(part_, e);
      if (!value) return std::unexpected(value.error());
      formula_text = std::move(*value);
    }
    const std::string one[] = {formula_text};
    scan_rule_formulas(index_, sheet_, **sqref, one, kind);
    // Fed by cfRule formulas alone. Operands of a data validation or a cfvo must stay out, as the
    // next cfRule to end would judge itself by them.
    if (!from_value && e.local() == "formula") rule_formulas_.push_back(std::move(formula_text));
    return {};
  }

  std::expected<void, OfficeError> cell_formula(const WalkElement& cell, const WalkElement& f) {
    auto r = attribute_value(cell, "r");
    if (!r) return std::unexpected(r.error());
    return cell_formula_at(*r ? parse_cell_reference(**r) : std::nullopt, f);
  }

  // The formula of a cell of a row of the sheet's data, placed as the row's cells are.
  std::expected<void, OfficeError> cell_formula(const WalkElement& row, const WalkElement& cell, const WalkElement& f) {
    auto at = positions_.cell(row, cell);
    if (!at) return std::unexpected(at.error());
    return cell_formula_at(*at, f);
  }

  std::expected<void, OfficeError> cell_formula_at(std::optional<CellPositions::Position> at, const WalkElement& f) {
    // Relative references cannot be resolved without the cell's position, so the formula goes
    // unread and the risk takes its place.
    if (!at) {
      raise("unresolved_formula_cell");
      return {};
    }
    auto type = attribute_value(f, "t");
    if (!type) return std::unexpected(type.error());
    auto body = element_text(part_, f);
    if (!body) return std::unexpected(body.error());
    if (!*type || **type == "normal" || **type == "array") {
      if (*type && **type == "array") {
        auto ref = attribute_value(f, "ref");
        if (!ref) return std::unexpected(ref.error());
        // An array formula fills its whole range while the markup stands in one cell, so the range
        // is recorded in addition to what the formula refers to.
        if (*ref) record_reference_list(index_, sheet_, **ref, ReferenceKind::Formula);
      }
      scan_formula(index_, sheet_, *body, formula::CellOrigin{at->first, at->second}, ReferenceKind::Formula);
      return {};
    }
    if (**type != "shared") {
      raise("unsupported_formula_type");
      return {};
    }
    auto si_text = attribute_value(f, "si");
    if (!si_text) return std::unexpected(si_text.error());
    // The limit makes the later cast to 32 bits lossless. A missing number is treated like an
    // unreadable one.
    const auto si = *si_text ? parse_unsigned(**si_text, 0xFFFF'FFFFull) : std::nullopt;
    if (!si) {
      raise("unresolved_shared_formula");
      return {};
    }
    SharedGroup& group = groups_[static_cast<std::uint32_t>(*si)];
    // A blank body marks a dependent, which has no text of its own; its references are covered by
    // the master's spread over the range.
    if (text::trim(*body).empty()) {
      group.dependents.push_back(*at);
      return {};
    }
    auto ref = attribute_value(f, "ref");
    if (!ref) return std::unexpected(ref.error());
    const auto range = *ref ? parse_cell_range(**ref) : std::nullopt;
    if (!range) {
      raise("unresolved_shared_formula");
      return {};
    }
    // Two masters for one number are ambiguous. The later one replaces the earlier, but the risk
    // already keeps the cells.
    if (group.master_text) raise("unresolved_shared_formula");
    group.master_range = *range;
    group.master_cell = *at;
    group.master_text = std::move(*body);
    return {};
  }

  std::string_view part_;
  std::string_view sheet_;
  WorkbookIndex& index_;
  std::unordered_map<std::uint32_t, SharedGroup> groups_;
  std::vector<std::string> x14_formulas_;
  std::optional<std::string> x14_sqref_;
  bool x14_unsafe_ = false;
  bool rule_unsafe_ = false;
  std::vector<std::string> rule_formulas_;
  SheetPositions positions_;
  bool text_outside_ = false;
};

// Whether the text is a decimal floating-point number, or inf, infinity, nan.
bool is_number(std::string_view s) {
  const std::string lower = text::ascii_lower(s);
  std::string_view v = lower;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  // The text was lowercased above, so "INF" and "NaN" match, as does the 'E' of an exponent
  // further down.
  if (v == "inf" || v == "infinity" || v == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed on either side of the point: "5.", ".5" and "1.5e-3" are numbers,
  // "." and "1e" are not.
  if (digits == 0) return false;
  if (i < v.size() && v[i] == 'e') {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == v.size();
}

// The pieces are views into the argument, so its text must outlive the result. Repeated or outer
// white space gives no empty pieces.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (at < s.size()) {
    while (at < s.size() && space(s[at])) ++at;
    const std::size_t start = at;
    while (at < s.size() && !space(s[at])) ++at;
    if (at > start) out.push_back(s.substr(start, at - start));
  }
  return out;
}

}  // namespace

std::expected<std::uint32_t, OfficeError> required_u32_attribute(const WalkElement& element,
                                                                 std::string_view name) {
  auto value = attribute_value(element, name);
  if (!value) return std::unexpected(value.error());
  const auto number = *value ? parse_unsigned(**value, 0xFFFF'FFFFull) : std::nullopt;
  if (!number) return std::unexpected(OfficeError::Xml);
  return static_cast<std::uint32_t>(*number);
}

// False for an empty list, which is why the cellIs test asks for emptiness separately. Operands
// are trimmed first, so " 5 " counts as a number.
bool has_non_number(std::span<const std::string> texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return !is_number(text::trim(t)); });
}

// Scans each formula over each area of a rule, taking relative references from an anchor cell.
// With no formulas the range is not even parsed, so a bad sqref raises nothing then.
void scan_rule_formulas(WorkbookIndex& index, std::string_view sheet, std::string_view sqref,
                        std::span<const std::string> formulas, ReferenceKind kind) {
  if (formulas.empty()) return;
  const auto pieces = split_white(sqref);
  std::vector<CellRange> areas;
  for (const auto piece : pieces) {
    const auto range = parse_cell_range(piece);
    // The areas are parsed before the first scan, so one bad piece leaves a risk and no partial
    // references.
    if (!range) {
      index.risks.emplace("unresolved_rule_range");
      return;
    }
    areas.push_back(*range);
  }
  if (areas.empty()) {
    index.risks.emplace("unresolved_rule_range");
    return;
  }
  const std::uint32_t a_row = areas[0].first_row;
  const std::uint32_t a_column = areas[0].first_column;
  // Two candidates for the anchor: the first area's top-left cell, and the smallest row and column
  // over all areas. For "C5:C9 A2:A4" these are (5, 3) and (2, 1).
  std::uint32_t b_row = a_row;
  std::uint32_t b_column = a_column;
  for (const auto& area : areas) {
    b_row = std::min(b_row, area.first_row);
    b_column = std::min(b_column, area.first_column);
  }
  for (const auto& area : areas) {
    for (const auto& text : formulas) {
      formula::scan_formula(index, sheet, text, formula::SpreadOrigin{a_row, a_column, area}, kind);
      // When the candidates differ, both readings are recorded, which may keep more cells than
      // needed but misses neither. When they agree, a second scan would add nothing.
      if (b_row != a_row || b_column != a_column)
        formula::scan_formula(index, sheet, text, formula::SpreadOrigin{b_row, b_column, area}, kind);
    }
  }
}

std::expected<bool, OfficeError> scan_sheet_features(std::string_view part, std::string_view sheet,
                                                     WorkbookIndex& index, GatheredCells* cells) {
  SheetFeatures features(part, sheet, index);
  auto walked = walk_part(part, kFeatureNamespaces,
                          [&](std::span<const WalkElement> open, std::size_t depth, const WalkElement& e) {
                            // The cell pass sees the element first and stores its own errors for
                            // its finish(), so they do not end this walk; an error from the
                            // features does.
                            if (cells != nullptr) cells->element(open, depth, e);
                            return features.element(open, depth, e);
                          });
  if (!walked) return std::unexpected(walked.error());
  return features.finish();
}

// ---- Tables ---------------------------------------------------------------------------------------

std::expected<std::optional<TableRecord>, OfficeError> read_table_part(std::string_view part,
                                                                       std::string_view sheet,
                                                                       WorkbookIndex& index) {
  struct Table {
    std::optional<std::string> name;
    CellRange whole;
    std::optional<CellRange> data;
  };
  std::optional<Table> table;
  std::vector<std::string> columns;
  std::vector<ColumnFormula> formulas;
  auto count = [](const WalkElement& e, std::string_view name,
                  std::uint32_t absent) -> std::expected<std::uint32_t, OfficeError> {
    auto value = attribute_value(e, name);
    if (!value) return std::unexpected(value.error());
    // Absent and unreadable differ: a missing attribute takes the caller's default, a malformed
    // one fails the part.
    if (!*value) return absent;
    const auto n = parse_unsigned(**value, 0xFFFF'FFFFull);
    if (!n) return std::unexpected(OfficeError::Xml);
    return static_cast<std::uint32_t>(*n);
  };
  auto walked = walk_spreadsheet_part(
      part,
      [&](std::span<const WalkElement>, std::size_t depth,
          const WalkElement& e) -> std::expected<void, OfficeError> {
        if (!e.in_namespace) return {};
        const std::string_view local = e.local();
        // The table element ends last, so the columns and their formulas have been collected by
        // the time this branch runs.
        if (depth == 0) {
          if (local != "table") return {};
          auto ref = attribute_value(e, "ref");
          if (!ref) return std::unexpected(ref.error());
          const auto whole = *ref ? parse_cell_range(**ref) : std::nullopt;
          if (!whole) return std::unexpected(OfficeError::Xml);
          auto h = count(e, "headerRowCount", 1);
          if (!h) return std::unexpected(h.error());
          auto t = count(e, "totalsRowCount", 0);
          if (!t) return std::unexpected(t.error());
          const std::uint64_t rows = whole->last_row - whole->first_row + 1;
          // The first test keeps rows - *h from wrapping below zero in the second. Header and
          // totals rows together may fill the table, but not exceed it.
          if (*h > rows || *t > rows - *h) return std::unexpected(OfficeError::Xml);
          if (*h > 0) {
            formula::record_reference(
                index, sheet,
                {whole->first_row, whole->first_column, whole->first_row + *h - 1, whole->last_column},
                ReferenceKind::TableHeader);
          }
          if (*t > 0) {
            formula::record_reference(
                index, sheet,
                {whole->last_row - *t + 1, whole->first_column, whole->last_row, whole->last_column},
                ReferenceKind::TableTotal);
          }
          Table made;
          auto display = attribute_value(e, "displayName");
          if (!display) return std::unexpected(display.error());
          auto plain = attribute_value(e, "name");
          if (!plain) return std::unexpected(plain.error());
          made.name = *display ? *display : *plain;
          made.whole = *whole;
          // For A1:C10 with one header and one totals row this gives rows 2 to 9. For A1:C2 it
          // gives 2 and 1, so data stays empty; signed values keep the comparison free of
          // wrapping.
          const std::int64_t data_first = static_cast<std::int64_t>(whole->first_row) + *h;
          const std::int64_t data_last = static_cast<std::int64_t>(whole->last_row) - *t;
          if (data_last >= data_first) {
            made.data = CellRange{static_cast<std::uint32_t>(data_first), whole->first_column,
                                  static_cast<std::uint32_t>(data_last), whole->last_column};
          }
          table = std::move(made);
          return {};
        }
        if (local == "tableColumn") {
          auto name = attribute_value(e, "name");
          if (!name) return std::unexpected(name.error());
          columns.push_back(name_lowercase(name->value_or("")));
        } else if (local == "calculatedColumnFormula" || local == "totalsRowFormula") {
          auto body = text_between(part, e.content_start, e.content_end);
          if (!body) return std::unexpected(body.error());
          // A column's formula ends before its tableColumn, whose name is therefore not yet in the
          // list; the size is thus the zero-based index of the formula's own column, 0 for the
          // first.
          formulas.push_back(
              {std::move(*body), static_cast<std::uint32_t>(columns.size()), local == "totalsRowFormula"});
        } else if (local == "sortState" || (local == "autoFilter" && content_has_markup(part, e))) {
          auto ref = attribute_value(e, "ref");
          if (!ref) return std::unexpected(ref.error());
          if (!*ref) return std::unexpected(OfficeError::Xml);
          record_reference_list(index, sheet, **ref, ReferenceKind::FilterOrSort);
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  if (table && table->name) {
    // Tables are keyed by their lowercased name, so "Sales" and "SALES" collide and the second one
    // is an error. The key is copied into the map, which leaves it free to be moved into the
    // record.
    std::string key = name_lowercase(*table->name);
    WorkbookTable entry{std::string(sheet), std::move(columns), table->whole, table->data};
    if (!index.tables.try_emplace(key, std::move(entry)).second) return std::unexpected(OfficeError::Package);
    return TableRecord{std::move(key), std::move(formulas)};
  }
  // Formulas without a named table cannot be tied to a WorkbookTable entry. Without formulas an
  // unnamed table yields no record and no risk.
  if (!formulas.empty()) index.risks.emplace("unresolved_table");
  return std::optional<TableRecord>();
}

// ---- Comments ---------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kThreadedNamespace =
    "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";

bool has_visible_char(std::string_view value) {
  for (std::size_t pos = 0; pos < value.size();) {
    const auto c = xml::next_char(value, pos);
    if (!c) return true;
    if (!text::is_white_space(*c)) return true;
  }
  return false;
}

// Looks at any depth, unlike the parent tests, so text in nested runs is found too.
bool has_ancestor(std::span<const WalkElement> open, std::string_view local) {
  return std::any_of(open.begin(), open.end(), [&](const WalkElement& e) { return e.is(local); });
}

}  // namespace

// Counts the comments that show text. Reading a threaded part adds its ids to the set, and reading
// a legacy part uses them to avoid counting a conversation twice, so the caller must pass the same
// set and read the threaded parts first.
std::expected<std::uint64_t, OfficeError> read_comments_part(std::string_view part, bool threaded,
                                                             std::set<std::string>& ids) {
  static constexpr std::string_view kLegacy[] = {kSpreadsheetTransitional, kSpreadsheetStrict};
  static constexpr std::string_view kThreaded[] = {kThreadedNamespace};
  std::vector<std::string> authors;
  bool has_text = false;
  std::uint64_t count = 0;
  const std::string_view comment_name = threaded ? "threadedComment" : "comment";
  const std::string_view text_name = threaded ? "text" : "t";
  auto walked = walk_part(
      part,
      threaded ? std::span<const std::string_view>(kThreaded) : std::span<const std::string_view>(kLegacy),
      [&](std::span<const WalkElement> open, std::size_t,
          const WalkElement& e) -> std::expected<void, OfficeError> {
        if (!e.in_namespace) return {};
        if (!threaded && e.local() == "author" && !open.empty() && open.back().is("authors")) {
          auto value = text_between(part, e.content_start, e.content_end);
          if (!value) return std::unexpected(value.error());
          authors.push_back(std::move(*value));
          return {};
        }
        // The rPh test leaves out phonetic guides, which repeat the reading of text that is
        // already there.
        if (e.local() == text_name && has_ancestor(open, comment_name) &&
            (threaded || has_ancestor(open, "text")) && !has_ancestor(open, "rPh")) {
          const std::string_view raw = part.substr(e.content_start, e.content_end - e.content_start);
          if (raw.find('<') != std::string_view::npos) {
            auto readable = collect_fragment_text(raw);
            if (!readable) return std::unexpected(readable.error());
            if (*readable) has_text = true;
          } else {
            auto value = xml::unescape(raw);
            if (!value) return std::unexpected(OfficeError::Xml);
            // Gives plain content the same verdict as collect_fragment_text: a named reference is
            // visible in itself, while "&#32;" counts by its character, a space, and so shows
            // nothing.
            const bool named_entity = raw.find('&') != std::string_view::npos && [&] {
              for (std::size_t at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
                if (at + 1 < raw.size() && raw[at + 1] != '#') return true;
              }
              return false;
            }();
            if (named_entity || has_visible_char(*value)) has_text = true;
          }
          return {};
        }
        if (e.local() == comment_name) {
          bool counts = true;
          if (threaded) {
            auto id = attribute_value(e, "id");
            if (!id) return std::unexpected(id.error());
            if (*id) ids.insert(ascii_lowercase(**id));
          } else {
            auto author = attribute_value(e, "authorId");
            if (!author) return std::unexpected(author.error());
            const auto n = *author ? parse_unsigned(**author, ~0ull) : std::nullopt;
            // An author such as "tc={AB}" marks the legacy copy of a threaded comment; the part
            // after "tc=" is lowercased as the ids were and looked up. With an unknown id, or an
            // author number out of range, the comment counts as an ordinary one.
            if (n && *n < authors.size() && authors[*n].starts_with("tc=")) {
              counts = !ids.contains(ascii_lowercase(std::string_view(authors[*n]).substr(3)));
            }
          }
          if (has_text && counts) ++count;
          // Cleared even if the comment was not counted, or its text would be credited to the next
          // one.
          has_text = false;
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return count;
}

// ---- Charts ---------------------------------------------------------------------------------------

std::expected<void, OfficeError> read_chart_part(std::string_view part, WorkbookIndex& index,
                                                 std::uint8_t& chart_text) {
  static constexpr std::string_view kChart[] = {
      "http://schemas.openxmlformats.org/drawingml/2006/chart", "http://purl.oclc.org/ooxml/drawingml/chart",
      "http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"};
  auto walked = walk_part(
      part, kChart,
      [&](std::span<const WalkElement> open, std::size_t,
          const WalkElement& e) -> std::expected<void, OfficeError> {
        if (!e.in_namespace) return {};
        const std::string_view local = e.local();
        if (local == "f") {
          auto value = text_between(part, e.content_start, e.content_end);
          if (!value) return std::unexpected(value.error());
          // A chart part has no sheet of its own, so no home sheet is passed for references that
          // name none.
          formula::scan_formula(index, std::nullopt, *value, formula::UnplacedOrigin{}, ReferenceKind::Chart);
          return {};
        }
        // Placed after the formula branch, so references are still collected once text has been
        // found. The flag belongs to the caller; a value set by an earlier chart also skips the
        // test here.
        if (chart_text != 0) return {};
        // A v holds text in a title or a string cache, but a plain number in numeric data; the
        // numeric ancestors rule it out even below a tx.
        const bool string_value =
            local == "v" &&
            (has_ancestor(open, "tx") || has_ancestor(open, "strLit") || has_ancestor(open, "strCache") ||
             has_ancestor(open, "multiLvlStrCache")) &&
            !has_ancestor(open, "numLit") && !has_ancestor(open, "numCache");
        if (local == "t" || string_value) {
          auto shows = collect_fragment_text(part.substr(e.content_start, e.content_end - e.content_start));
          if (!shows) return std::unexpected(shows.error());
          if (*shows) chart_text = 1;
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return {};
}

// ---- Pivot caches ---------------------------------------------------------------------------------------

std::expected<void, OfficeError> read_pivot_cache(std::string_view part, WorkbookIndex& index) {
  // Stays false when the cache has no worksheetSource, or one that names neither a range nor a
  // known table; the source cells are then unknown and a risk is raised at the end.
  bool resolved = false;
  auto walked = walk_spreadsheet_part(
      part,
      [&](std::span<const WalkElement>, std::size_t,
          const WalkElement& e) -> std::expected<void, OfficeError> {
        if (!e.is("worksheetSource")) return {};
        auto sheet = attribute_value(e, "sheet");
        if (!sheet) return std::unexpected(sheet.error());
        auto ref = attribute_value(e, "ref");
        if (!ref) return std::unexpected(ref.error());
        if (*sheet && *ref) {
          const std::string name = name_lowercase(**sheet);
          for (const auto piece : split_white(**ref)) {
            if (const auto range = parse_cell_range(piece)) {
              formula::record_reference(index, name, *range, ReferenceKind::PivotSource);
            } else {
              // A piece that is not a cell range could lie anywhere on the sheet, so the whole
              // sheet is marked; the source still counts as resolved, since its sheet is known.
              formula::mark_whole_sheet(index, name);
            }
          }
          resolved = true;
          return {};
        }
        auto name = attribute_value(e, "name");
        if (!name) return std::unexpected(name.error());
        if (*name) {
          // Finds a table just if its part has already been read into the index. The whole range
          // is recorded, header row included, because pivot fields take their names from it.
          if (const auto* table = find_table(index, **name)) {
            formula::record_reference(index, table->sheet, table->whole, ReferenceKind::PivotSource);
            resolved = true;
          }
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  if (!resolved) index.risks.emplace("unresolved_pivot_source");
  return {};
}

}  // namespace files::office::spreadsheet
