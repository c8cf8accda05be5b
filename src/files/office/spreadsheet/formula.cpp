/*
 * Reads a formula from left to right with one token pattern and turns what it finds into entries
 * in the workbook index: cell ranges, whole sheets or risk codes. scan_formula builds a
 * FormulaScan for a single call and run() drives it, cutting one token off the front per pass and
 * handing cells, names, calls and bracketed table references to their handlers. A call consumes
 * just its name and opening parenthesis, so its arguments are scanned as ordinary tokens even
 * after offset() or lookup() has looked ahead at them. Text that fits no token, or a bracket left
 * open, ends the scan with a risk code, and whatever was recorded before that stays. The patterns
 * and group numbers are built on first use and shared by later scans.
 */
#include "files/office/spreadsheet/formula.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "appdata/languages_text.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/spreadsheet/workbook.hpp"
#include "files/regex.hpp"

namespace files::office::spreadsheet::formula {

namespace {

namespace text = appdata::languages::text;

// A quoted sheet name with doubled apostrophes, or a bare run of letters, digits, "_" and ".". It
// has no named group, so an error value with a sheet in front does not set "sheet".
constexpr std::string_view kSheetPrefix = R"((?:'(?:[^']|'')+'|[\p{L}\p{N}_.]+))";

// The order of the alternatives decides the reading. A call comes before a cell, so "LOG10(" is a
// function and not cell LOG10; a row range comes before a number, so "1:3" is one token; a cell
// comes before a name, which would also fit "A1".
std::string token_source() {
  std::string s = "^(?:";
  s += R"("(?:[^"]|"")*")";
  s += R"(|(?P<fun>[a-z_][a-z0-9_.]*)\s*\()";
  s += R"(|(?P<bracket>\[))";
  s += R"(|(?P<table>[\p{L}_\\][\p{L}\p{N}_.\\]*)\[)";
  s += R"(|(?:(?P<sheet>'(?:[^']|'')+'|[\p{L}\p{N}_.]+)!)?(?P<cell>)";
  s += R"(\$?[a-z]{1,3}\$?[0-9]+:\$?[a-z]{1,3}\$?[0-9]+|\$?[a-z]{1,3}:\$?[a-z]{1,3}|\$?[0-9]+:\$?[0-9]+)";
  // The word boundary stops a cell from matching the front of a longer word: "A1B" fails here and
  // is read as a name further down.
  s += R"(|\$?[a-z]{1,3}\$?[0-9]+)\b)";
  s += R"(|(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:e[+-]?[0-9]+)?)";
  // The sheet is consumed together with the error value. Otherwise "Data!#REF!" would give the
  // name "Data" and then a "!" that no alternative accepts.
  s += "|(?:" + std::string(kSheetPrefix) + "!)?";
  s += R"(\#(?:REF!|N/A|VALUE!|DIV/0!|NUM!|NAME\?|NULL!|SPILL!|CALC!))";
  s += R"(|(?:(?P<name_sheet>'(?:[^']|'')+'|[\p{L}\p{N}_.]+)!)?(?P<name>[\p{L}_\\][\p{L}\p{N}_.\\]*))";
  // Neither ":" nor "!" is an operator here, so a range with a computed end, such as "A1:INDEX(",
  // stops the scan at the colon with unrecognized_formula.
  s += R"(|[=+*/^%&<>,;(){}@\-]))";
  return s;
}

// The patterns are constants of this program, so one that does not compile is a programming error
// and ends the process at first use.
const regex::Pattern& compiled(const regex::Pattern& pattern) {
  if (!pattern.valid()) std::abort();
  return pattern;
}

const regex::Pattern& token_pattern() {
  // Allocated once and deliberately left alive, so no destructor runs at exit while a scan might
  // still use it. Caseless lets the lower-case classes in the source match "SUM" and "$B$2".
  static const regex::Pattern& pattern =
      compiled(*new regex::Pattern(token_source(), regex::Pattern::Caseless));
  return pattern;
}

// Matches only when the first argument is one plain reference followed by a comma: "Data!A1:B2,"
// fits, "A1+1," does not. Group 1 is the sheet as written, quotes included.
const regex::Pattern& offset_first_argument() {
  static const regex::Pattern& pattern = compiled(*new regex::Pattern(
      R"(^\s*(?:('(?:[^']|'')+'|[\p{L}\p{N}_.]+)!)?\$?[a-z]{1,3}\$?[0-9]+(?:\s*:\s*\$?[a-z]{1,3}\$?[0-9]+)?\s*,)",
      regex::Pattern::Caseless));
  return pattern;
}

// Fits a formula that is nothing but one of these calls over multi-cell style ranges without a
// sheet: "SUM(A1:A9, C1:C9)" matches, while "SUM(A1:A9)*2", "SUM(A1)" and "SUM(Data!A1:A9)" do
// not.
const regex::Pattern& simple_aggregate() {
  static const regex::Pattern& pattern = compiled(*new regex::Pattern(
      R"(^(?:SUM|AVERAGE|MIN|MAX|COUNT|PRODUCT)\(\s*\$?[a-z]{1,3}\$?[0-9]+:\$?[a-z]{1,3}\$?[0-9]+)"
      R"((?:\s*,\s*\$?[a-z]{1,3}\$?[0-9]+:\$?[a-z]{1,3}\$?[0-9]+)*\s*\)\s*$)",
      regex::Pattern::Caseless));
  return pattern;
}

struct Groups {
  int fun, bracket, table, sheet, cell, name_sheet, name;
};

const Groups& groups() {
  static const Groups g{token_pattern().group_number("fun"),   token_pattern().group_number("bracket"),
                        token_pattern().group_number("table"), token_pattern().group_number("sheet"),
                        token_pattern().group_number("cell"),  token_pattern().group_number("name_sheet"),
                        token_pattern().group_number("name")};
  return g;
}

// Functions whose reads are fully described by the references in their arguments. OFFSET, LOOKUP,
// INDIRECT, TRUE and FALSE are absent because function() handles them first. The list is not
// sorted, so it needs a linear search, and the array size must equal the number of names: a spare
// empty entry would allow an empty name.
constexpr std::array<std::string_view, 81> kAllowed = {
    "ABS",     "AND",        "AVERAGE",     "AVERAGEIF",   "AVERAGEIFS", "CEILING",  "CHOOSE",
    "COLUMN",  "COLUMNS",    "CONCAT",      "CONCATENATE", "COUNT",      "COUNTA",   "COUNTBLANK",
    "COUNTIF", "COUNTIFS",   "DATE",        "DAY",         "EDATE",      "EOMONTH",  "EXACT",
    "FIND",    "FLOOR",      "HLOOKUP",     "IF",          "IFERROR",    "IFNA",     "INDEX",
    "INT",     "IFS",        "ISBLANK",     "ISERROR",     "ISNA",       "ISNUMBER", "ISTEXT",
    "LEFT",    "LEN",        "LOWER",       "MATCH",       "MAX",        "MID",      "MIN",
    "MOD",     "MONTH",      "N",           "NOT",         "NOW",        "OR",       "PRODUCT",
    "REPT",    "RIGHT",      "ROUND",       "ROUNDDOWN",   "ROUNDUP",    "ROW",      "ROWS",
    "SEARCH",  "SUBSTITUTE", "SUBTOTAL",    "SUM",         "SUMIF",      "SUMIFS",   "SUMPRODUCT",
    "TEXT",    "TEXTJOIN",   "TEXTAFTER",   "TEXTBEFORE",  "TODAY",      "TRIM",     "TIME",
    "UPPER",   "VALUE",      "VLOOKUP",     "WEEKDAY",     "WEEKNUM",    "XLOOKUP",  "XMATCH",
    "WORKDAY", "YEARFRAC",   "NETWORKDAYS", "YEAR"};

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Works on whole characters, so Unicode spaces go too. The position moves on only after a
// character proves to be white space, which leaves an undecodable one in place for the token
// pattern to refuse.
std::string_view trim_start(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t next = at;
    const auto c = xml::next_char(s, next);
    if (!c || !text::is_white_space(*c)) break;
    at = next;
  }
  return s.substr(at);
}

// The match holds offsets into `text`, so the two must stay together, and the views from group()
// last only as long as the formula text. A group that took no part gives an empty view.
struct Token {
  regex::Match match;
  std::string_view text;
  bool has(int group) const { return group >= 0 && match.matched(static_cast<std::size_t>(group)); }
  std::string_view group(int g) const { return has(g) ? match.str(text, static_cast<std::size_t>(g)) : ""; }
  std::size_t end() const { return match.end(); }
};

std::optional<Token> next_token(std::string_view text) {
  auto m = token_pattern().find(text, 0);
  // An empty match counts as no token, which guarantees that every loop cutting tokens off the
  // front makes progress.
  if (!m || m->start() != 0 || m->end() == 0) return std::nullopt;
  return Token{std::move(*m), text};
}

// The rows and columns the formula is evaluated at, when it has a position.
std::optional<CellRange> position_of(const FormulaOrigin& origin) {
  // A single cell becomes a range of one cell, so callers can treat it like a spread formula that
  // covers many.
  if (const auto* c = std::get_if<CellOrigin>(&origin))
    return CellRange{c->row, c->column, c->row, c->column};
  if (const auto* s = std::get_if<SpreadOrigin>(&origin)) return s->cells;
  return std::nullopt;
}

bool contains(const CellRange& outer, std::uint32_t row, std::uint32_t column) {
  return row >= outer.first_row && row <= outer.last_row && column >= outer.first_column &&
         column <= outer.last_column;
}

// Holds references to the index and origin and a view of the sheet name, so it must not outlive
// the arguments it was built from.
class FormulaScan {
 public:
  FormulaScan(WorkbookIndex& index, std::optional<std::string_view> sheet, const FormulaOrigin& origin,
              ReferenceKind kind)
      : index_(index), sheet_(sheet), origin_(origin), kind_(kind) {}

  void run(std::string_view formula) {
    std::string_view rest = text::trim(formula);
    while (rest.starts_with('=')) rest.remove_prefix(1);
    rest = trim_start(rest);
    // Set before the first token because cell_token() reads it. It holds back the recording of
    // ranges, not the checks on them.
    aggregate_ = kind_ == ReferenceKind::Formula && simple_aggregate().matches_whole(rest);
    const auto& g = groups();
    while (!rest.empty()) {
      // Must come before the token pattern, which would take the "[" of "[1]Data!B2" for a
      // structured reference and look for a table.
      if (const auto skipped = external_prefix(rest)) {
        rest = trim_start(rest.substr(*skipped));
        continue;
      }
      const auto token = next_token(rest);
      if (!token) {
        raise("unrecognized_formula");
        return;
      }
      std::size_t cut = token->end();
      if (token->has(g.cell)) {
        cell_token(*token);
      } else if (token->has(g.table) || token->has(g.bracket)) {
        // Both the table and the bracket alternative end with "[", so the opening bracket is the
        // last character of the token.
        const auto open = token->end() - 1;
        const auto close = bracket_end(rest, open);
        if (!close) {
          raise("unresolved_table");
          return;
        }
        structured(token->has(g.table) ? std::optional(token->group(g.table)) : std::nullopt,
                   rest.substr(open + 1, *close - open - 1));
        // Continue after the closing bracket, so that column names inside it are not scanned again
        // as cells or names.
        cut = *close + 1;
      } else if (token->has(g.fun)) {
        function(*token, rest.substr(token->end()));
      } else if (token->has(g.name)) {
        name_token(*token);
      }
      rest = trim_start(rest.substr(cut));
    }
  }

 private:
  void raise(std::string_view code) { index_.risks.emplace(code); }

  // The length of "[digits]" and the sheet-qualified token after it.
  std::optional<std::size_t> external_prefix(std::string_view rest) const {
    if (!rest.starts_with('[')) return std::nullopt;
    const auto close = rest.find(']');
    // "[]" holds no digits and is left to the structured reference path, as is a "[" with no "]"
    // after it.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (std::size_t i = 1; i < close; ++i) {
      // Anything but digits, as in "[@Amount]", is a table item and not the number of an external
      // workbook.
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    }
    const auto after = rest.substr(close + 1);
    const auto token = next_token(after);
    // A sheet-qualified cell has to follow; a name or an unqualified cell does not count as
    // external here.
    if (!token || !token->has(groups().sheet)) return std::nullopt;
    // For "[1]Data!B2" the bracket closes at offset 2 and the token after it is 7 long, so 2 + 1 +
    // 7 = 10 characters are skipped.
    return close + 1 + token->end();
  }

  void cell_token(const Token& token) {
    const auto& g = groups();
    const std::string_view cell = token.group(g.cell);
    std::optional<std::string> sheet;
    if (token.has(g.sheet)) {
      sheet = normalize_sheet_name(token.group(g.sheet));
      // A bracket inside a quoted sheet name, as in "'[1]Data'!B2", points into another workbook,
      // so there is nothing to record in this one.
      if (sheet->find('[') != std::string::npos) return;
    } else if (sheet_) {
      sheet = std::string(*sheet_);
    }
    // Text can look like a cell and still not parse as one. It is then tried as a defined name
    // before it counts as unresolved. The parse ignores the formula's position, so the test
    // depends on the written text alone.
    if (!parse_range(cell, UnplacedOrigin{})) {
      const std::optional<std::string> scope =
          sheet ? sheet : (sheet_ ? std::optional<std::string>(std::string(*sheet_)) : std::nullopt);
      if (is_defined_name(index_, scope, cell)) return;
    }
    const auto range = parse_range(cell, origin_);
    // A colon in the sheet part is a span of sheets, as in "'Jan:Mar'!A1", which has no single
    // sheet to record against.
    if (!range || !sheet || sheet->find(':') != std::string::npos) {
      raise("unresolved_reference");
      return;
    }
    if (!aggregate_) record_reference(index_, *sheet, *range, kind_);
  }

  void name_token(const Token& token) {
    const auto& g = groups();
    const std::string_view name = token.group(g.name);
    std::optional<std::string> scope;
    if (token.has(g.name_sheet)) {
      scope = normalize_sheet_name(token.group(g.name_sheet));
    } else {
      if (sheet_) scope = std::string(*sheet_);
      // Only an unqualified name is tried as a table, and a table wins over a defined name. A bare
      // table name reads its data rows; a table without any records nothing.
      if (const auto* table = find_table(index_, name)) {
        if (table->data) record_reference(index_, table->sheet, *table->data, kind_);
        return;
      }
    }
    const std::string upper = ascii_upper(name);
    if (upper == "TRUE" || upper == "FALSE") return;
    // The name only has to exist; its definition is not followed from here.
    if (!is_defined_name(index_, scope, name)) raise("unresolved_name");
  }

  void function(const Token& token, std::string_view arguments) {
    std::string name = ascii_upper(token.group(groups().fun));
    // A view into `name`, which must stay alive and unchanged below. Each prefix is six characters
    // long, so "_XLFN._XLWS.SORT" loses both and becomes "SORT".
    std::string_view bare = name;
    while (bare.starts_with("_XLFN.")) bare.remove_prefix(6);
    while (bare.starts_with("_XLWS.")) bare.remove_prefix(6);
    if (bare == "OFFSET") {
      offset(arguments);
    } else if (bare == "LOOKUP") {
      lookup(arguments);
    } else if (bare == "INDIRECT") {
      // The target is text worked out at calculation time, so no range can be derived from the
      // formula.
      raise("indirect");
    } else if (bare == "TRUE" || bare == "FALSE") {
      // The logical constants read no cell; LibreOffice writes every boolean cell as TRUE() or FALSE().
    } else if (!allowed_function(bare)) {
      raise("unrecognized_function");
    }
  }

  void offset(std::string_view arguments) {
    const std::string_view trimmed = trim_start(arguments);
    // An OFFSET whose base is already a broken reference reads no cell. The size test ensures six
    // characters are there to compare.
    if (trimmed.size() > 5 && ascii_upper(trimmed.substr(0, 6)) == "#REF!,") return;
    const auto m = offset_first_argument().find(arguments, 0);
    if (!m || m->start() != 0) {
      raise("offset");
      return;
    }
    if (m->matched(1)) {
      // How far OFFSET moves depends on values unknown here, so the whole sheet of its base is
      // marked: "OFFSET(Data!A1,B1,0)" marks Data, and B1 is recorded later by run().
      mark_whole_sheet(index_, normalize_sheet_name(m->str(arguments, 1)));
    } else if (sheet_) {
      mark_whole_sheet(index_, *sheet_);
    } else {
      raise("offset");
    }
  }

  // The arguments of a call, split at top-level commas; none when they cannot be read.
  std::optional<std::vector<std::string_view>> split_arguments(std::string_view text) const {
    constexpr std::size_t kLimit = 32'769;
    const auto& g = groups();
    std::vector<std::string_view> arguments;
    std::size_t depth = 0;
    std::size_t start = 0;
    std::size_t at = 0;
    while (true) {
      while (at < text.size() && text::is_white_space(static_cast<unsigned char>(text[at]))) ++at;
      // Running out of text before the closing parenthesis gives none. The limit is tested where a
      // token begins, so the last token may end beyond it.
      if (at >= text.size() || at >= kLimit) return std::nullopt;
      const auto token = next_token(text.substr(at));
      if (!token) return std::nullopt;
      const std::string_view whole = token->match.str(token->text);
      std::size_t next = at + token->end();
      if (token->has(g.table) || token->has(g.bracket)) {
        const auto close = bracket_end(text, next - 1);
        if (!close) return std::nullopt;
        // Jumps over the bracketed part, so the comma in "T[[#All],[A]]" does not split an
        // argument.
        next = *close + 1;
      } else if (token->has(g.fun) || whole == "(" || whole == "{") {
        // A function token already includes its "(", so it opens a level just as a lone
        // parenthesis or an array brace does.
        ++depth;
      } else if (whole == ")" || whole == "}") {
        if (depth == 0 && whole == ")") {
          arguments.push_back(text::trim(text.substr(start, at - start)));
          return arguments;
        }
        // The test keeps the unsigned depth from wrapping round on a stray "}".
        if (depth > 0) --depth;
      } else if (whole == "," && depth == 0) {
        arguments.push_back(text::trim(text.substr(start, at - start)));
        // A comma after the third argument means a fourth one follows, so a successful result
        // holds one to three arguments.
        if (arguments.size() == 3) return std::nullopt;
        start = next;
      }
      at = next;
    }
  }

  struct SingleReference {
    std::optional<std::string> sheet;
    std::string_view cell;
  };

  // The reference must fill the whole argument: "Data!C1:C9" qualifies, "C1+1" gives none. The
  // returned cell is a view into the argument.
  static std::optional<SingleReference> single_reference(std::string_view argument) {
    const auto token = next_token(argument);
    if (!token || token->end() != argument.size() || !token->has(groups().cell)) return std::nullopt;
    SingleReference out{std::nullopt, token->group(groups().cell)};
    if (token->has(groups().sheet)) out.sheet = normalize_sheet_name(token->group(groups().sheet));
    return out;
  }

  // LOOKUP may read beyond its written result range, because the result takes its length from the
  // lookup vector. This records that wider range; with two arguments there is no result range, and
  // run() records the references as they stand.
  void lookup(std::string_view text) {
    const auto arguments = split_arguments(text);
    if (!arguments || arguments->size() == 1) {
      raise("unresolved_lookup");
      return;
    }
    if (arguments->size() != 3) return;
    const auto result = single_reference((*arguments)[2]);
    if (!result) {
      // A result made of constants, such as "{1,2,3}", reads no cell and needs no risk code.
      if (has_reading_tokens((*arguments)[2])) raise("unresolved_lookup");
      return;
    }
    std::optional<std::string> sheet = result->sheet;
    if (!sheet && sheet_) sheet = std::string(*sheet_);
    // The reference is parsed as written to learn its shape and again at the formula's position to
    // learn which cells it covers.
    const auto written = parse_range(result->cell, UnplacedOrigin{});
    const auto placed = parse_range(result->cell, origin_);
    if (!sheet || !written || !placed) {
      raise("unresolved_lookup");
      return;
    }
    std::optional<std::uint32_t> extent;
    if (const auto vector = single_reference((*arguments)[1])) {
      const auto w = parse_range(vector->cell, UnplacedOrigin{});
      const auto p = parse_range(vector->cell, origin_);
      if (w && p && (w->first_row == w->last_row || w->first_column == w->last_column)) {
        // The extent is the vector's length less one: A1:A10 gives 9. Its shape is tested on the
        // written range, since placing a spread formula can widen a single column or row.
        extent = std::max(p->last_row - p->first_row, p->last_column - p->first_column);
      }
    }
    // A single cell is both one column and one row, so both directions are recorded: C1 with an
    // extent of 9 gives C1:C10 and also C1:L1.
    const bool one_column = written->first_column == written->last_column;
    const bool one_row = written->first_row == written->last_row;
    const bool moved = !(*placed == *written);
    if (one_column) {
      CellRange r = *placed;
      if (extent) {
        // If placing changed the range, the last copy starts at its last row, so the extent counts
        // from there: rows 1 to 6 with an extent of 9 reach row 15. The 64-bit sum is capped at
        // kMaxRow before it is narrowed.
        const std::uint64_t from = moved ? placed->last_row : placed->first_row;
        r.last_row = std::max<std::uint32_t>(
            placed->last_row, static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxRow, from + *extent)));
      } else {
        // Without a usable lookup vector the length is unknown, so the range runs to the last row.
        r.last_row = kMaxRow;
      }
      record_reference(index_, *sheet, r, kind_);
    }
    if (one_row) {
      CellRange r = *placed;
      if (extent) {
        const std::uint64_t from = moved ? placed->last_column : placed->first_column;
        r.last_column = std::max<std::uint32_t>(
            placed->last_column,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxColumn, from + *extent)));
      } else {
        r.last_column = kMaxColumn;
      }
      record_reference(index_, *sheet, r, kind_);
    }
    // A result with several rows and several columns has no single direction to grow in.
    if (!one_column && !one_row) mark_whole_sheet(index_, *sheet);
  }

  // Whether a result vector that is no single reference can read cells.
  static bool has_reading_tokens(std::string_view argument) {
    const auto& g = groups();
    while (!argument.empty()) {
      const auto token = next_token(argument);
      // Text that cannot be read counts as reading cells, so the caller raises a risk code.
      if (!token) return true;
      if (token->has(g.cell) || token->has(g.table) || token->has(g.bracket)) return true;
      if (token->has(g.name)) {
        const std::string upper = ascii_upper(token->group(g.name));
        if (upper != "TRUE" && upper != "FALSE") return true;
      }
      argument = trim_start(argument.substr(token->end()));
    }
    return false;
  }

  // Without a table name, as in "[@Amount]", the table is the one on the formula's own sheet that
  // contains its whole position.
  void structured(std::optional<std::string_view> table_name, std::string_view inside) {
    const WorkbookTable* table = nullptr;
    const auto position = position_of(origin_);
    if (table_name) {
      table = find_table(index_, *table_name);
    } else if (sheet_ && position) {
      for (const auto& [name, candidate] : index_.tables) {
        if (candidate.sheet == *sheet_ &&
            contains(candidate.whole, position->first_row, position->first_column) &&
            contains(candidate.whole, position->last_row, position->last_column)) {
          // If several tables contain the position, the lowest name wins, which makes the choice
          // independent of the order of iteration.
          if (table == nullptr || name < *table_name_of(table)) table = &candidate;
        }
      }
    }
    if (table == nullptr) {
      raise("unresolved_table");
      return;
    }
    bool this_row = false;
    bool all_rows = false;
    std::optional<std::uint32_t> first_column, last_column;
    std::size_t at = 0;
    // Separators are skipped and every column named widens one span, so "[A]:[C]" and "[A],[C]"
    // both cover column B as well.
    while (at < inside.size()) {
      const char c = inside[at];
      if (c == ' ' || c == ',' || c == ':') {
        ++at;
        continue;
      }
      if (c == '@') {
        this_row = true;
        ++at;
        continue;
      }
      std::string_view item;
      if (c != '[') {
        // Without an inner bracket the rest is one item, commas and colons included.
        item = inside.substr(at);
        at = inside.size();
      } else {
        const auto close = bracket_end(inside, at);
        if (!close) {
          // An item that cannot be closed, or below a column the table lacks, falls back to the
          // whole table, so that no cell it might read is missed.
          record_reference(index_, table->sheet, table->whole, kind_);
          return;
        }
        item = inside.substr(at + 1, *close - at - 1);
        at = *close + 1;
      }
      const std::string lower = text::ascii_lower(item);
      if (lower == "#all" || lower == "#headers" || lower == "#totals") {
        // Headers and totals lie outside the data rows, so the full height of the table is taken
        // for them too.
        all_rows = true;
      } else if (lower == "#data") {
      } else if (lower == "#this row") {
        this_row = true;
      } else {
        std::string unescaped;
        for (std::size_t i = 0; i < item.size(); ++i) {
          // An apostrophe makes the next character literal, so "Cost'#" names the column "Cost#".
          // One at the very end is kept.
          if (item[i] == '\'' && i + 1 < item.size()) ++i;
          unescaped.push_back(item[i]);
        }
        const std::string key = name_lowercase(unescaped);
        const auto found = std::find(table->columns.begin(), table->columns.end(), key);
        if (found == table->columns.end()) {
          record_reference(index_, table->sheet, table->whole, kind_);
          return;
        }
        // With the table starting at column 3, the third name in the list (index 2) is column 5.
        const auto column =
            table->whole.first_column + static_cast<std::uint32_t>(found - table->columns.begin());
        first_column = std::min(first_column.value_or(column), column);
        last_column = std::max(last_column.value_or(column), column);
      }
    }
    // This wins over a "this row" item in the same reference and does not need the table to have
    // data rows.
    if (all_rows) {
      CellRange r = table->whole;
      if (first_column) {
        r.first_column = *first_column;
        r.last_column = *last_column;
      }
      record_reference(index_, table->sheet, r, kind_);
      return;
    }
    if (!table->data) return;
    CellRange r = *table->data;
    if (first_column) {
      r.first_column = *first_column;
      r.last_column = *last_column;
    }
    // "This row" can narrow the range only where the formula's rows are known and it sits on the
    // table's sheet; otherwise all data rows are recorded.
    if (this_row && position && sheet_ && *sheet_ == table->sheet) {
      r.first_row = std::max(r.first_row, position->first_row);
      r.last_row = std::min(r.last_row, position->last_row);
      // A formula beside the header or totals row has no data row in common with the table.
      if (r.first_row > r.last_row) return;
    }
    record_reference(index_, table->sheet, r, kind_);
  }

  // Compares addresses, so the pointer must refer to an entry of index_.tables and not to a copy.
  const std::string* table_name_of(const WorkbookTable* table) const {
    for (const auto& [name, candidate] : index_.tables) {
      if (&candidate == table) return &name;
    }
    return nullptr;
  }

  WorkbookIndex& index_;
  std::optional<std::string_view> sheet_;
  const FormulaOrigin& origin_;
  ReferenceKind kind_;
  bool aggregate_ = false;
};

}  // namespace

// The character at `open` must be "[", or the first "]" would take the depth below zero. In
// "[[A],[B]]" with `open` 0 the result is 8; in "[a']b]" the escaped bracket is passed over and
// the result is 5.
std::optional<std::size_t> bracket_end(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

bool allowed_function(std::string_view name) {
  return std::find(kAllowed.begin(), kAllowed.end(), name) != kAllowed.end();
}

void scan_formula(WorkbookIndex& index, std::optional<std::string_view> sheet, std::string_view formula,
                  const FormulaOrigin& origin, ReferenceKind kind) {
  FormulaScan(index, sheet, origin, kind).run(formula);
}

}  // namespace files::office::spreadsheet::formula
