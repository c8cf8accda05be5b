/*
 * Reads PDF syntax by recursive descent over string views. Each reader takes the remaining input
 * and returns a value with the input after it, or a failure that leaves the caller's view
 * untouched, so another form can be tried from the same place. direct_object chooses a reader by
 * the first byte; array and dictionary come back to it through nested_object, which counts down
 * the nesting budget. indirect_object adds the object header, stream data and closing keyword
 * around one such value.
 */
#include "folivar/parser.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace folivar::parser {

namespace {

constexpr auto soft = std::unexpected(Fail::Soft);
// Soft means the input does not have this form, so a caller may try another or end its list. Hard
// means the nesting budget is spent; array, dictionary and direct_object pass it up instead of
// trying on.
constexpr auto hard = std::unexpected(Fail::Hard);

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// substr stops at the end of the input, so input shorter than t compares unequal.
bool starts_with(std::string_view in, std::string_view t) { return in.substr(0, t.size()) == t; }

// Digits with a maximum value; the run must be non-empty.
std::optional<std::pair<std::uint64_t, std::size_t>> bounded_digits(std::string_view in, std::uint64_t max) {
  std::size_t i = 0;
  std::uint64_t v = 0;
  bool overflow = false;
  while (i < in.size() && is_digit(static_cast<unsigned char>(in[i]))) {
    unsigned d = static_cast<unsigned char>(in[i]) - '0';
    if (!overflow) {
      // This is v * 10 + d > max rearranged so that nothing can wrap. With max 65535 and v 6553, a
      // next digit 5 passes (65530 / 10 is 6553), while 6 overflows (65529 / 10 is 6552).
      if (v > (max - d) / 10) overflow = true;
      else v = v * 10 + d;
    }
    ++i;
  }
  if (i == 0 || overflow) return std::nullopt;
  return std::pair{v, i};
}

}  // namespace

bool is_white(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

bool is_delimiter(unsigned char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
    // '#' ends a token here as well; name looks for a hex escape before it asks this function.
    case '#': return true;
    default: return is_white(c);
  }
}

// Strips white space and comments in turn until neither is left: "  % x", a line end and " 5"
// leave "5".
std::string_view space(std::string_view in) {
  for (;;) {
    std::size_t i = 0;
    while (i < in.size() && is_white(static_cast<unsigned char>(in[i]))) ++i;
    in.remove_prefix(i);
    if (!in.empty() && in[0] == '%') {
      std::size_t e = in.find_first_of("\r\n");
      if (e == std::string_view::npos) return in;  // an unterminated comment stays
      if (in[e] == '\r' && e + 1 < in.size() && in[e + 1] == '\n') ++e;
      in.remove_prefix(e + 1);
      continue;
    }
    if (i == 0) return in;
  }
}

std::optional<std::string_view> eol(std::string_view in) {
  // The two-byte line end is tested first; otherwise the line feed would stay behind as the first
  // byte of what follows.
  if (starts_with(in, "\r\n")) return in.substr(2);
  if (!in.empty() && (in[0] == '\r' || in[0] == '\n')) return in.substr(1);
  return std::nullopt;
}

// Compares a prefix only and does not look at the next byte: "trueX" matches "true" and leaves
// "X".
std::optional<std::string_view> tag(std::string_view in, std::string_view bytes) {
  if (starts_with(in, bytes)) return in.substr(bytes.size());
  return std::nullopt;
}

Parsed<std::int64_t> integer(std::string_view in) {
  std::size_t i = 0;
  bool neg = false;
  if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
    neg = in[i] == '-';
    ++i;
  }
  std::size_t start = i;
  while (i < in.size() && is_digit(static_cast<unsigned char>(in[i]))) ++i;
  if (i == start) return soft;
  // Magnitude up to 2^63 for negative values, 2^63 - 1 otherwise.
  std::uint64_t max = neg ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  auto d = bounded_digits(in.substr(start, i - start), max);
  // A number outside 64 bits is refused, not clamped.
  if (!d) return soft;
  // Negating while still unsigned avoids signed overflow for the magnitude 2^63, which becomes the
  // smallest 64-bit value.
  std::int64_t v = neg ? static_cast<std::int64_t>(0 - d->first) : static_cast<std::int64_t>(d->first);
  return std::pair{v, in.substr(i)};
}

// Accepts only numbers with a point, so "12" fails here and is left for integer.
Parsed<float> real(std::string_view in) {
  std::size_t i = 0;
  if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
  std::size_t digits = i;
  while (i < in.size() && is_digit(static_cast<unsigned char>(in[i]))) ++i;
  bool leading = i > digits;
  if (i >= in.size() || in[i] != '.') return soft;
  ++i;
  // A minus sign among the fraction digits is accepted and later dropped: "1.2-3" reads as 1.23.
  std::size_t frac = i;
  while (i < in.size() && (is_digit(static_cast<unsigned char>(in[i])) || in[i] == '-')) ++i;
  if (!leading) {
    // ".": at least one digit must follow the point.
    if (frac >= in.size() || !is_digit(static_cast<unsigned char>(in[frac]))) return soft;
  }
  std::string text;
  text.reserve(i);
  for (std::size_t k = 0; k < i; ++k) {
    char c = in[k];
    if (k == 0) {
      if (c == '+') continue;
      text.push_back(c);
    } else if (c != '-') {
      text.push_back(c);
    }
  }
  float v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  bool neg = false;
  if (b != e && *b == '-') {
    neg = true;
    ++b;
  }
  // from_chars needs at least one digit before or after the point.
  std::string digits_only(b, e);
  // A number may end in its point; "5." is converted as "5.0".
  if (!digits_only.empty() && digits_only.back() == '.') digits_only.push_back('0');
  auto r = std::from_chars(digits_only.data(), digits_only.data() + digits_only.size(), v,
                           std::chars_format::fixed);
  // from_chars leaves v unchanged when the value is out of range, so the result is chosen here. If
  // the first nonzero digit comes after the point the number was too small and becomes zero;
  // otherwise it was too large.
  if (r.ec == std::errc::result_out_of_range) {
    // Too many digits for a float: the nearest value is the infinity or zero.
    bool tiny = digits_only.find_first_not_of("0.") == std::string::npos ||
                digits_only.find('.') < digits_only.find_first_not_of("0.");
    v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (r.ec != std::errc()) {
    return soft;
  }
  return std::pair{neg ? -v : v, in.substr(i)};
}

// Returns the name without its slash and with escapes decoded: "/A#20B" gives "A B". A slash alone
// is a valid, empty name.
Parsed<std::string> name(std::string_view in) {
  if (in.empty() || in[0] != '/') return soft;
  std::string out;
  std::size_t i = 1;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '#') {
      if (i + 2 < in.size() + 0 && hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
          hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
        out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                        hex_value(static_cast<unsigned char>(in[i + 2]))));
        i += 3;
        continue;
      }
      // A '#' without two hex digits ends the name and stays in the rest: "/A#G" gives "A" and
      // leaves "#G".
      break;
    }
    if (is_delimiter(c)) break;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return std::pair{std::move(out), in.substr(i)};
}

Parsed<std::string> literal_string(std::string_view in) {
  if (in.empty() || in[0] != '(') return soft;
  std::string out;
  std::size_t i = 1;
  // Counts the unescaped parentheses open inside the string, so that only the one matching the
  // first ends it.
  int depth = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\\') {
      if (i + 1 >= in.size()) return soft;
      unsigned char n = static_cast<unsigned char>(in[i + 1]);
      if (n >= '0' && n <= '7') {
        unsigned v = 0;
        std::size_t k = i + 1;
        int count = 0;
        // Takes one to three octal digits and keeps the low eight bits: \53 is 5 * 8 + 3 = 43, and
        // \777 is 511, stored as 255.
        while (k < in.size() && count < 3 && in[k] >= '0' && in[k] <= '7') {
          v = v * 8 + static_cast<unsigned>(in[k] - '0');
          ++k;
          ++count;
        }
        out.push_back(static_cast<char>(v & 0xFF));
        i = k;
        continue;
      }
      // A backslash before a line end continues the line: neither goes into the string, and CR LF
      // counts as one line end.
      if (n == '\r') {
        i += (i + 2 < in.size() && in[i + 2] == '\n') ? 3 : 2;
        continue;
      }
      if (n == '\n') {
        i += 2;
        continue;
      }
      switch (n) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        // For any other byte only the backslash is dropped. This is how escaped parentheses and
        // backslashes get in, without touching depth.
        default: out.push_back(static_cast<char>(n)); break;
      }
      i += 2;
      continue;
    }
    // An unescaped CR, or CR LF, is stored as a single line feed.
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\n') {
      out.push_back('\n');
      ++i;
      continue;
    }
    if (c == '(') {
      if (depth == kNestingLimit) return soft;
      ++depth;
      out.push_back('(');
      ++i;
      continue;
    }
    if (c == ')') {
      if (depth == 0) return std::pair{std::move(out), in.substr(i + 1)};
      --depth;
      out.push_back(')');
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return soft;
}

Parsed<std::string> hex_string(std::string_view in) {
  if (in.empty() || in[0] != '<') return soft;
  std::string out;
  // Holds the first digit of a pair, or -1 when none is waiting.
  int high = -1;
  for (std::size_t i = 1; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '>') {
      // An odd last digit counts as if a 0 followed: "<414>" gives the bytes 41 and 40 in hex.
      if (high >= 0) out.push_back(static_cast<char>(high << 4));
      return std::pair{std::move(out), in.substr(i + 1)};
    }
    if (is_white(c)) continue;
    int v = hex_value(c);
    // This also refuses "<<", which direct_object relies on to go on to dictionary.
    if (v < 0) return soft;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  return soft;
}

// Each nested value passes through here and costs one unit of budget, which bounds the recursion.
// The space after the value is stripped, so array and dictionary find the next token at the first
// byte.
Parsed<Object> nested_object(std::string_view in, int budget) {
  if (budget <= 0) return hard;
  auto r = direct_object(in, budget - 1);
  if (!r) return std::unexpected(r.error());
  r->second = space(r->second);
  return r;
}

Parsed<Array> array(std::string_view in, int budget) {
  if (in.empty() || in[0] != '[') return soft;
  in = space(in.substr(1));
  Array out;
  for (;;) {
    if (!in.empty() && in[0] == ']') break;
    auto m = nested_object(in, budget);
    if (!m) {
      if (m.error() == Fail::Hard) return hard;
      // The unreadable member is still at the front, so the test for ']' below rejects the whole
      // array.
      break;
    }
    out.push_back(std::move(m->first));
    in = m->second;
  }
  if (in.empty() || in[0] != ']') return soft;
  return std::pair{std::move(out), in.substr(1)};
}

Parsed<Dictionary> dictionary(std::string_view in, int budget) {
  if (!starts_with(in, "<<")) return soft;
  in = space(in.substr(2));
  Dictionary out;
  for (;;) {
    auto k = name(in);
    // Whatever is not a name ends the entries; only ">>" is then accepted.
    if (!k) break;
    std::string_view after = space(k->second);
    auto v = nested_object(after, budget);
    if (!v) {
      if (v.error() == Fail::Hard) return hard;
      break;  // the name stays unread, so ">>" cannot follow
    }
    out.set(std::move(k->first), std::move(v->first));
    in = v->second;
  }
  if (!starts_with(in, ">>")) return soft;
  return std::pair{std::move(out), in.substr(2)};
}

// Reads two numbers, the first up to 4294967295 and the second up to 65535, and strips the space
// after them so the caller can test for "R" or "obj" at once.
Parsed<ObjectId> object_id(std::string_view in) {
  auto n = bounded_digits(in, std::numeric_limits<std::uint32_t>::max());
  if (!n) return soft;
  std::string_view rest = space(in.substr(n->second));
  auto g = bounded_digits(rest, 65535);
  if (!g) return soft;
  rest = space(rest.substr(g->second));
  return std::pair{ObjectId{static_cast<std::uint32_t>(n->first), static_cast<std::uint16_t>(g->first)},
                   rest};
}

Parsed<Object> direct_object(std::string_view in, int budget) {
  if (in.empty()) return soft;
  unsigned char c = static_cast<unsigned char>(in[0]);
  switch (c) {
    case '(': {
      auto s = literal_string(in);
      if (!s) return soft;
      return std::pair{Object::string(s->first, StringFormat::Literal), s->second};
    }
    case '+':
    case '-':
    case '.': {
      // real goes first because integer would take "-1" from "-1.5" and leave ".5" behind.
      if (auto r = real(in)) return std::pair{Object::real(r->first), r->second};
      if (auto i = integer(in)) return std::pair{Object::integer(i->first), i->second};
      return soft;
    }
    case '/': {
      auto n = name(in);
      if (!n) return soft;
      return std::pair{Object(Object::Value(Name{std::move(n->first)})), n->second};
    }
    case '<': {
      // The hex form is tried first; it fails at the second '<' of a dictionary.
      if (auto h = hex_string(in))
        return std::pair{Object::string(h->first, StringFormat::Hexadecimal), h->second};
      auto d = dictionary(in, budget);
      if (!d) return std::unexpected(d.error());
      return std::pair{Object(std::move(d->first)), d->second};
    }
    case '[': {
      auto a = array(in, budget);
      if (!a) return std::unexpected(a.error());
      return std::pair{Object(std::move(a->first)), a->second};
    }
    case 't':
      if (auto r = tag(in, "true")) return std::pair{Object::boolean(true), *r};
      return soft;
    case 'f':
      if (auto r = tag(in, "false")) return std::pair{Object::boolean(false), *r};
      return soft;
    case 'n':
      if (auto r = tag(in, "null")) return std::pair{Object::null(), *r};
      return soft;
    default: break;
  }
  if (is_digit(c)) {
    // Two numbers are a reference only if "R" follows. In "[1 2 3]" the pair 1 2 is followed by 3,
    // so reading starts again from the same input and gives the integer 1.
    if (auto id = object_id(in)) {
      if (auto r = tag(id->second, "R")) return std::pair{Object::reference(id->first), *r};
    }
    if (auto r = real(in)) return std::pair{Object::real(r->first), r->second};
    if (auto i = integer(in)) return std::pair{Object::integer(i->first), i->second};
  }
  return soft;
}

namespace {

// Finds the single place where the stream data ends: an end of line,
// "endstream", space, "endobj" and a white-space byte or the window's end.
// Returns the data length and the offset just after "endstream".
std::optional<std::pair<std::size_t, std::size_t>> recover_length(std::string_view window) {
  std::optional<std::pair<std::size_t, std::size_t>> found;
  std::size_t count = 0;
  std::size_t pos = 0;
  while ((pos = window.find("endstream", pos)) != std::string_view::npos) {
    std::size_t j = pos;
    pos += 1;
    if (j == 0) continue;
    std::size_t data_end;
    // The line end before the keyword is not data, and CR LF is removed as a whole. For "AB", CR
    // LF, "endstream" the keyword is at 4, the data length is 2 and the second result is 13.
    if (window[j - 1] == '\n' && j >= 2 && window[j - 2] == '\r') data_end = j - 2;
    else if (window[j - 1] == '\n' || window[j - 1] == '\r') data_end = j - 1;
    else continue;
    std::string_view after = space(window.substr(j + 9));
    if (!starts_with(after, "endobj")) continue;
    std::string_view tail = after.substr(6);
    if (!tail.empty() && !is_white(static_cast<unsigned char>(tail[0]))) continue;
    ++count;
    // With two possible ends the right one cannot be told, so neither is used.
    if (count > 1) return std::nullopt;
    found = std::pair{data_end, j + 9};
  }
  return found;
}

}  // namespace

std::expected<IndirectObject, Error> indirect_object(std::string_view in, std::uint64_t offset,
                                                     std::optional<ObjectId> expected,
                                                     LengthResolver* resolver, VisitedSet& visited,
                                                     bool recovery_allowed,
                                                     std::optional<std::uint64_t> excluded_tail) {
  // Kept so that the start of the stream data can be given as a position within the input passed
  // in; offset is used only for errors.
  const std::string_view whole = in;
  auto fail = [&] { return std::unexpected(Error::indirect_object(offset)); };
  in = space(in);
  auto id = object_id(in);
  if (!id) return fail();
  auto after_obj = tag(id->second, "obj");
  if (!after_obj) return fail();
  in = space(*after_obj);
  if (expected && *expected != id->first) return std::unexpected(Error::object_id_mismatch());

  Object result;
  if (starts_with(in, "<<")) {
    auto d = dictionary(in, kNestingLimit);
    if (!d) return fail();
    in = space(d->second);
    if (auto after_kw = tag(in, "stream")) {
      std::string_view s = *after_kw;
      std::size_t k = 0;
      while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
      auto data = eol(s.substr(k));
      if (!data) {
        // Without a line end after "stream" the object stays a plain dictionary, and the keyword
        // is left in the rest.
        result = Object(std::move(d->first));
      } else {
        std::string_view body = *data;
        std::uint64_t data_start = static_cast<std::uint64_t>(body.data() - whole.data());
        std::optional<std::int64_t> length;
        if (const Object* l = d->first.find("Length")) {
          if (auto i = l->if_integer()) {
            length = *i;
          } else if (auto r = l->if_reference(); r && resolver) {
            // A Length given by reference needs the resolver. If there is none, or it yields no
            // integer, length stays unset, which is not the same as a wrong length.
            auto got = resolver->resolve(*r, visited);
            if (got && got->if_integer()) length = *got->if_integer();
          }
        }
        if (!length) {
          Stream st;
          st.dict = std::move(d->first);
          // With no known length the stream gets only its dictionary and the position of its data;
          // the rest then begins at that data.
          st.start_position = data_start;
          result = Object(std::move(st));
          in = body;
        } else {
          if (*length < 0) return fail();
          bool done = false;
          std::uint64_t len = static_cast<std::uint64_t>(*length);
          if (len <= body.size()) {
            std::string_view after = body.substr(len);
            // One line end between data and keyword is optional and not counted in Length: with
            // Length 5, "Hello" may be followed by "endstream" directly or on the next line.
            if (auto e = eol(after)) after = *e;
            if (starts_with(after, "endstream")) {
              result = Object(object::new_stream(std::move(d->first), std::string(body.substr(0, len))));
              in = after.substr(9);
              done = true;
            }
          }
          if (!done) {
            if (!recovery_allowed) return fail();
            std::uint64_t excl = excluded_tail.value_or(0);
            // Leaves the excluded bytes at the end of the body out of the search; testing first
            // keeps the unsigned subtraction from wrapping. A body of 100 with 20 excluded leaves
            // 80.
            std::uint64_t wlen = excl >= body.size() ? 0 : body.size() - excl;
            // "endstream" alone takes 9 bytes and a line end must come before it, so a window this
            // short cannot match.
            if (wlen <= 9) return fail();
            auto rec = recover_length(body.substr(0, wlen));
            if (!rec) return fail();
            result = Object(object::new_stream(std::move(d->first), std::string(body.substr(0, rec->first))));
            in = body.substr(rec->second);
          }
        }
      }
    } else {
      result = Object(std::move(d->first));
    }
  } else {
    auto o = direct_object(in, kNestingLimit);
    if (!o) return fail();
    result = std::move(o->first);
    in = o->second;
  }
  in = space(in);
  // The closing keyword is optional; an object without it is still returned, with the rest
  // starting at whatever follows.
  if (auto e = tag(in, "endobj")) in = *e;
  in = space(in);
  return IndirectObject{id->first, std::move(result), in};
}

}  // namespace folivar::parser
