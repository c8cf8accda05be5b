/*
 * Parses the text of a ToUnicode CMap into range maps, one for each code length, and answers
 * lookups from them. The parser walks the text with a Cursor, a shrinking view that a failed
 * alternative rewinds, and gathers headers and sections in one fixed order. The maps are filled
 * after the closing lines have matched, replaying the sections in file order, so a later mapping
 * replaces an earlier one for the same code. A range is stored as one entry with a shared target,
 * and lookup computes the text of a code from its distance to the start of that range.
 */
#include "folivar/cmap.hpp"

#include "folivar/parser.hpp"

namespace folivar {

// Needs start <= end; parse checks this for ranges. With [10, 20] stored, inserting [13, 15]
// erases the old entry and leaves [10, 12], [13, 15] and [16, 20]. Both outer pieces share the old
// target and keep origin 10.
void CodeRangeMap::insert(std::uint32_t start, std::uint32_t end, std::shared_ptr<const RangeTarget> target) {
  // Cut back every range that overlaps [start, end].
  auto it = ranges_.upper_bound(start);
  // upper_bound gives the first range that begins after start, but the one before it may reach
  // into the new range. Stored ranges do not overlap, so one step back is enough.
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first <= end) {
    std::uint32_t s = it->first;
    Entry e = it->second;
    // This can hold for the range stepped back to, which may end before the new one begins.
    if (e.end < start) {
      ++it;
      continue;
    }
    it = ranges_.erase(it);
    // s < start means start is at least 1, so start - 1 cannot wrap.
    if (s < start) ranges_.emplace(s, Entry{start - 1, e.origin, e.target});
    if (e.end > end) {
      // e.end > end means end + 1 cannot overflow. The old range reached past the new one, so no
      // later range can overlap and the loop may stop.
      ranges_.emplace(end + 1, Entry{e.end, e.origin, e.target});
      break;
    }
  }
  ranges_.insert_or_assign(start, Entry{end, start, std::move(target)});
}

std::optional<std::u16string> CodeRangeMap::lookup(std::uint32_t code) const {
  auto it = ranges_.upper_bound(code);
  if (it == ranges_.begin()) return std::nullopt;
  --it;
  const Entry& e = it->second;
  if (code > e.end) return std::nullopt;
  const RangeTarget& t = *e.target;
  // Counted from origin, not from the key, because the range may have lost its front. In the piece
  // [16, 20] with origin 10, code 17 has delta 7, as it had before the cut.
  std::uint32_t delta = code - e.origin;
  switch (t.kind) {
    case RangeTarget::Kind::Text: {
      std::u16string out = t.text;
      // Only the last unit advances, and it wraps at 16 bits without a carry into the unit before
      // it. Text "ab" with delta 2 gives "ad".
      if (!out.empty()) out.back() = static_cast<char16_t>((out.back() + delta) & 0xFFFF);
      return out;
    }
    case RangeTarget::Kind::Offset:
      // The offset already holds destination minus start, so the code itself is added and delta is
      // not used.
      return std::u16string(1, static_cast<char16_t>((code + t.offset) & 0xFFFF));
    case RangeTarget::Kind::TextList:
      // A code inside the range but past the end of the list still counts as mapped and yields the
      // replacement character, not nullopt.
      if (delta < t.list.size()) return t.list[delta];
      return std::u16string(1, u'\uFFFD');
  }
  return std::nullopt;
}

std::optional<std::u16string> UnicodeCMap::lookup(std::uint32_t code, std::uint8_t length) const {
  // The length comes from the caller and indexes a four-element array, so it is checked first.
  if (length < 1 || length > 4) return std::nullopt;
  return maps[length - 1].lookup(code);
}

namespace {

using error::CMapError;

// The length is part of a code's identity: <41> and <0041> have the same value but go into
// different maps.
struct Code {
  std::uint32_t value;
  std::uint8_t length;
};

// dests holds one string for the plain form and one or more for the bracketed form.
struct BfEntry {
  Code start, end;
  std::vector<std::u16string> dests;
  bool array;
};

struct Section {
  enum class Kind { Codespace, Char, Range } kind;
  std::vector<std::pair<Code, Code>> codespace;
  std::vector<std::pair<Code, std::u16string>> chars;
  std::vector<BfEntry> ranges;
};

// Parse failures: a soft one lets another alternative be tried; a hard one
// (codes of different lengths in one entry) ends the whole parse.
struct Failure {
  bool hard = false;
  CMapError::ParseFailure kind = CMapError::ParseFailure::Error;
};

// Chained calls can stop halfway with some input consumed, so callers save rest() and reset to it.
// The single steps lit, digits, code and dest leave the view as it was when they fail. The view
// does not own the bytes.
class Cursor {
 public:
  explicit Cursor(std::string_view in) : in_(in) {}
  std::string_view rest() const { return in_; }
  void reset(std::string_view to) { in_ = to; }

  // Matches a prefix without checking what follows; callers ask for blanks or white space next
  // where a word must end.
  bool lit(std::string_view s) {
    if (!in_.starts_with(s)) return false;
    in_.remove_prefix(s.size());
    return true;
  }
  std::size_t blanks() {
    std::size_t n = 0;
    while (!in_.empty() && (in_[0] == ' ' || in_[0] == '\t')) {
      in_.remove_prefix(1);
      ++n;
    }
    return n;
  }
  void sp0() { blanks(); }
  bool sp1() { return blanks() > 0; }
  // Space, tab, line ends and terminated comments.
  std::size_t ws() {
    std::size_t n = 0;
    for (;;) {
      if (!in_.empty() && (in_[0] == ' ' || in_[0] == '\t' || in_[0] == '\n' || in_[0] == '\r')) {
        in_.remove_prefix(1);
        ++n;
        continue;
      }
      if (!in_.empty() && in_[0] == '%') {
        std::size_t e = in_.find_first_of("\r\n");
        // A comment without a line end is left in place, and just the white space before it
        // counts.
        if (e == std::string_view::npos) return n;
        if (in_[e] == '\r' && e + 1 < in_.size() && in_[e + 1] == '\n') ++e;
        in_.remove_prefix(e + 1);
        ++n;
        continue;
      }
      return n;
    }
  }
  void ws0() { ws(); }
  bool ws1() { return ws() > 0; }
  // Differs from ws1 in that a comment is not accepted here.
  bool lines1() {
    std::size_t n = 0;
    while (!in_.empty() && (in_[0] == ' ' || in_[0] == '\t' || in_[0] == '\n' || in_[0] == '\r')) {
      in_.remove_prefix(1);
      ++n;
    }
    return n > 0;
  }
  bool digits() {
    std::size_t n = 0;
    while (n < in_.size() && in_[n] >= '0' && in_[n] <= '9') ++n;
    if (n == 0) return false;
    in_.remove_prefix(n);
    return true;
  }
  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::optional<Code> code() {
    std::string_view save = in_;
    if (!lit("<")) return std::nullopt;
    std::size_t n = 0;
    std::uint64_t v = 0;
    while (n < in_.size() && hexval(in_[n]) >= 0) {
      v = v * 16 + static_cast<std::uint64_t>(hexval(in_[n]));
      ++n;
      // Stopping at the ninth digit bounds the loop and keeps v within 36 bits; the check below
      // then rejects the code.
      if (n > 8) break;
    }
    // Two to eight digits in whole bytes, closed at once by ">". <0041> gives value 0x41 and
    // length 2, while <041> is refused.
    if (n == 0 || n % 2 != 0 || n > 8 || n >= in_.size() || in_[n] != '>') {
      in_ = save;
      return std::nullopt;
    }
    in_.remove_prefix(n + 1);
    return Code{static_cast<std::uint32_t>(v), static_cast<std::uint8_t>(n / 2)};
  }
  // Reads 1 to 256 UTF-16 units of exactly four hex digits each. White space and comments may
  // follow a unit but not split one: <0066 0069> gives two units, <41> fails.
  std::optional<std::u16string> dest() {
    std::string_view save = in_;
    if (!lit("<")) return std::nullopt;
    std::u16string units;
    for (;;) {
      if (in_.size() >= 4 && hexval(in_[0]) >= 0 && hexval(in_[1]) >= 0 && hexval(in_[2]) >= 0 &&
          hexval(in_[3]) >= 0) {
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) u = u * 16 + static_cast<unsigned>(hexval(in_[i]));
        units.push_back(static_cast<char16_t>(u));
        in_.remove_prefix(4);
        if (units.size() > 256) break;
        ws0();
        continue;
      }
      break;
    }
    if (units.empty() || units.size() > 256 || !lit(">")) {
      in_ = save;
      return std::nullopt;
    }
    return units;
  }

 private:
  std::string_view in_;
};

// A PDF value as the object parser reads it, then PDF white space and comments.
bool pdf_value(Cursor& c, std::optional<Failure>& failure) {
  auto o = parser::direct_object(c.rest(), parser::kNestingLimit);
  if (!o) {
    // Running out of input inside the value is reported as incomplete.
    if (c.rest().find(">>") == std::string_view::npos)
      failure = Failure{false, CMapError::ParseFailure::Incomplete};
    return false;
  }
  c.reset(parser::space(o->second));
  return true;
}

// Accepts one header entry of any known key and rewinds on failure. Order and repeats are not
// checked. failure may be set to Incomplete on the way, which parse reads if no header at all was
// accepted.
bool header_entry(Cursor& c, std::optional<Failure>& failure) {
  std::string_view save = c.rest();
  auto fail = [&] {
    c.reset(save);
    return false;
  };
  if (c.lit("/CIDSystemInfo")) {
    c.ws0();
    std::string_view at = c.rest();
    if (auto d = parser::dictionary(at, parser::kNestingLimit)) {
      c.reset(d->second);
      c.ws0();
      if (c.lit("def") && c.ws1()) return true;
      return fail();
    }
    if (at.starts_with("<<") && at.find(">>") == std::string_view::npos)
      failure = Failure{false, CMapError::ParseFailure::Incomplete};
    c.reset(at);
    // The second form spells the dictionary out as operators, "3 dict dup begin ... end def". The
    // number is read but not compared with the entries that follow.
    if (!(c.digits() && c.sp1() && c.lit("dict") && c.sp1() && c.lit("dup") && c.sp1() && c.lit("begin") &&
          c.lines1()))
      return fail();
    for (;;) {
      std::string_view entry = c.rest();
      auto n = parser::name(entry);
      if (!n) break;
      c.reset(parser::space(n->second));
      if (!pdf_value(c, failure)) return fail();
      if (!c.lit("def") || !c.lines1()) return fail();
    }
    if (c.lit("end") && c.ws1() && c.lit("def") && c.ws1()) return true;
    return fail();
  }
  if (c.lit("/CMapName")) {
    c.sp0();
    auto n = parser::name(c.rest());
    if (!n) return fail();
    c.reset(n->second);
    if (c.sp1() && c.lit("def") && c.ws1()) return true;
    return fail();
  }
  for (std::string_view key : {"/CMapType", "/UIDOffset", "/WMode"}) {
    if (c.lit(key)) {
      if (c.sp1() && c.digits() && c.sp1() && c.lit("def") && c.ws1()) return true;
      return fail();
    }
  }
  if (c.lit("/CMapVersion")) {
    if (!(c.sp1() && c.digits())) return fail();
    std::string_view before_fraction = c.rest();
    // "1" and "1.0" pass; a point must be followed by a digit.
    if (c.lit(".") && !c.digits()) return fail();
    (void)before_fraction;
    if (c.sp1() && c.lit("def") && c.ws1()) return true;
    return fail();
  }
  if (c.lit("/XUID")) {
    if (!(c.sp1() && c.lit("[") && c.digits())) return fail();
    for (;;) {
      std::string_view s = c.rest();
      if (c.sp1() && c.digits()) continue;
      // Blanks not followed by a number are given back, so the bracket must touch the last number,
      // as in "[1 10 25]".
      c.reset(s);
      break;
    }
    if (c.lit("]") && c.sp1() && c.lit("def") && c.ws1()) return true;
    return fail();
  }
  return fail();
}

// The start of an entry: sp0 code sp0 code. Nothing (and nothing consumed)
// when no code starts here; a missing second code is a soft failure, codes
// of two lengths a hard one.
enum class PairResult { None, Soft, Ok };
std::expected<PairResult, Failure> code_pair(Cursor& c, Code& lo, Code& hi) {
  std::string_view e = c.rest();
  c.sp0();
  auto first = c.code();
  if (!first) {
    c.reset(e);
    return PairResult::None;
  }
  c.sp0();
  auto second = c.code();
  // The first code stays consumed here; section rewinds to its own start. lo and hi are written
  // only on Ok.
  if (!second) return PairResult::Soft;
  if (second->length != first->length) return std::unexpected(Failure{true});
  lo = *first;
  hi = *second;
  return PairResult::Ok;
}

// One section, or nothing (soft) at this position; hard failures end the parse.
std::expected<std::optional<Section>, Failure> section(Cursor& c) {
  std::string_view save = c.rest();
  auto none = [&]() -> std::expected<std::optional<Section>, Failure> {
    c.reset(save);
    return std::optional<Section>();
  };
  if (!(c.digits() && c.sp1())) return none();
  Section s;
  if (c.lit("begincodespacerange")) {
    s.kind = Section::Kind::Codespace;
    if (!c.ws1()) return none();
    for (;;) {
      Code lo{}, hi{};
      auto pair = code_pair(c, lo, hi);
      if (!pair) return std::unexpected(pair.error());
      if (*pair == PairResult::None) break;
      if (*pair == PairResult::Soft || !c.ws1()) return none();
      s.codespace.emplace_back(lo, hi);
    }
    if (c.lit("endcodespacerange") && c.ws1()) return std::optional<Section>(std::move(s));
    return none();
  }
  if (c.lit("beginbfchar")) {
    s.kind = Section::Kind::Char;
    if (!c.ws1()) return none();
    for (;;) {
      std::string_view e = c.rest();
      c.sp0();
      auto code = c.code();
      if (!code) {
        c.reset(e);
        break;
      }
      c.sp0();
      auto d = c.dest();
      if (!d || !c.ws1()) return none();
      s.chars.emplace_back(*code, std::move(*d));
    }
    if (c.lit("endbfchar") && c.ws1()) return std::optional<Section>(std::move(s));
    return none();
  }
  if (c.lit("beginbfrange")) {
    s.kind = Section::Kind::Range;
    if (!c.ws1()) return none();
    for (;;) {
      Code lo{}, hi{};
      auto pair = code_pair(c, lo, hi);
      if (!pair) return std::unexpected(pair.error());
      if (*pair == PairResult::None) break;
      if (*pair == PairResult::Soft) return none();
      c.sp0();
      BfEntry entry{lo, hi, {}, false};
      if (auto d = c.dest()) {
        entry.dests.push_back(std::move(*d));
      } else if (c.lit("[")) {
        entry.array = true;
        c.sp0();
        auto first = c.dest();
        if (!first) return none();
        entry.dests.push_back(std::move(*first));
        for (;;) {
          std::string_view m = c.rest();
          // List elements are separated by spaces or tabs; a line end is not accepted between
          // them.
          if (c.sp1()) {
            if (auto more = c.dest()) {
              entry.dests.push_back(std::move(*more));
              continue;
            }
          }
          c.reset(m);
          break;
        }
        c.sp0();
        if (!c.lit("]")) return none();
      } else {
        return none();
      }
      if (!c.ws1()) return none();
      s.ranges.push_back(std::move(entry));
    }
    if (c.lit("endbfrange") && c.ws1()) return std::optional<Section>(std::move(s));
    return none();
  }
  return none();
}

std::shared_ptr<const RangeTarget> target_for(std::uint32_t start, const std::u16string& d) {
  auto t = std::make_shared<RangeTarget>();
  if (d.size() == 1) {
    t->kind = RangeTarget::Kind::Offset;
    // Unsigned subtraction may wrap, and the addition in lookup undoes it. Start 0x50 with
    // destination 0x41 stores 0xFFFFFFF1, and code 0x51 then gives 0x42.
    t->offset = static_cast<std::uint32_t>(d[0]) - start;
  } else {
    t->kind = RangeTarget::Kind::Text;
    t->text = d;
  }
  return t;
}

}  // namespace

std::expected<UnicodeCMap, error::CMapError> UnicodeCMap::parse(std::string_view bytes) {
  auto error = [](CMapError::ParseFailure k) {
    return std::unexpected(CMapError{CMapError::Kind::Parse, k});
  };
  Cursor c(bytes);
  // A UTF-8 byte order mark is optional, so the result is ignored.
  c.lit("\xEF\xBB\xBF");
  c.ws0();
  if (!c.lit("/CIDInit")) return error(CMapError::ParseFailure::Error);
  c.sp0();
  if (!(c.lit("/ProcSet") || c.lit("/Procset"))) return error(CMapError::ParseFailure::Error);
  if (!(c.sp1() && c.lit("findresource") && c.sp1() && c.lit("begin") && c.ws1() && c.digits() && c.sp1() &&
        c.lit("dict") && c.sp1() && c.lit("begin") && c.ws1() && c.lit("begincmap") && c.ws1()))
    return error(CMapError::ParseFailure::Error);

  std::optional<Failure> failure;
  int headers = 0;
  while (headers < 7 && header_entry(c, failure)) ++headers;
  // failure matters just here: once one header has been read, a later header failure simply ends
  // the header list.
  if (headers == 0) return error(failure ? failure->kind : CMapError::ParseFailure::Error);

  std::vector<Section> sections;
  for (;;) {
    auto s = section(c);
    if (!s) return error(CMapError::ParseFailure::Error);
    // A malformed section also ends up here, rewound to its start. It is then rejected because
    // "endcmap" does not match at that place.
    if (!*s) break;
    sections.push_back(std::move(**s));
  }
  if (sections.empty()) return error(CMapError::ParseFailure::Error);
  if (!(c.lit("endcmap") && c.ws1() && c.lit("CMapName") && c.sp1() && c.lit("currentdict"))) {
    return error(CMapError::ParseFailure::Error);
  }
  c.sp0();
  // Bytes after the last "end" are not looked at.
  if (!(c.lit("/CMap") && c.sp1() && c.lit("defineresource") && c.sp1() && c.lit("pop") && c.ws1() &&
        c.lit("end") && c.ws1() && c.lit("end")))
    return error(CMapError::ParseFailure::Error);

  UnicodeCMap map;
  for (const Section& s : sections) {
    switch (s.kind) {
      case Section::Kind::Codespace:
        for (auto& [lo, hi] : s.codespace)
          map.codespaces.push_back(CodespaceRange{lo.value, hi.value, lo.length});
        break;
      case Section::Kind::Char:
        for (auto& [code, d] : s.chars)
          map.maps[code.length - 1].insert(code.value, code.value, target_for(code.value, d));
        break;
      case Section::Kind::Range:
        for (const BfEntry& e : s.ranges) {
          // insert relies on start <= end, so a reversed range ends the parse with its own error
          // kind.
          if (e.end.value < e.start.value)
            return std::unexpected(CMapError{CMapError::Kind::InvalidCodeRange, {}});
          std::shared_ptr<const RangeTarget> t;
          // One destination counts upward across the range, while several are assigned to the
          // codes one by one.
          if (e.dests.size() == 1) {
            t = target_for(e.start.value, e.dests[0]);
          } else {
            auto list = std::make_shared<RangeTarget>();
            list->kind = RangeTarget::Kind::TextList;
            list->list = e.dests;
            t = list;
          }
          // Cursor::code yields lengths 1 to 4 and code_pair makes both ends agree, so the index
          // is within the array.
          map.maps[e.start.length - 1].insert(e.start.value, e.end.value, std::move(t));
        }
        break;
    }
  }
  return map;
}

}  // namespace folivar
