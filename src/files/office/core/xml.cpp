/*
 * Turns XML text into a stream of events without building a tree: each call of the reader's next()
 * classifies the bytes at its position and returns one event whose raw text, name and body are
 * slices of the input. Two stacks carry the state between calls, the names of the open elements
 * and the namespace bindings with the depth that declared them, so a namespace must be asked for
 * while the event it concerns is the current one. Attributes are not split up in the event; a
 * separate cursor walks the tag's attribute text. References stay as written until the unescaping
 * functions resolve them. The remaining functions are standalone helpers for byte search, lossy
 * text and the end of a start tag.
 */
#include "files/office/core/xml.hpp"

#include <array>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "appdata/utf8.hpp"

namespace files::office::xml {

namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that end a name inside markup.
constexpr bool ends_name(char c) {
  return is_space(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' || c == '\'' || c == '&';
}

// Bytes of 0x80 and above pass, so names outside ASCII are accepted without being decoded.
constexpr bool bad_name_start(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || ends_name(c) || c == '!' || c == '?' || c == ';';
}

// `at` must not exceed the size of `s`: the subtraction is unsigned and would wrap.
bool starts_with(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

// The offset counts from the start of whichever string the caller scans: the whole input in
// Reader, the attribute text in AttributeCursor, the raw text in append_unescaped.
std::unexpected<XmlError> fail(XmlError::Kind kind, std::size_t at) {
  return std::unexpected(XmlError{kind, at});
}

// Fills in what all kinds share; the caller sets name and body where the kind has them.
Event make(EventKind kind, std::string_view input, std::size_t start, std::size_t end) {
  Event e;
  e.kind = kind;
  e.start = start;
  e.end = end;
  e.raw = input.substr(start, end - start);
  return e;
}

// A table of the bytes for which `test` holds.
template <typename Test>
constexpr std::array<bool, 256> byte_table(Test test) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = test(static_cast<char>(c));
  return table;
}

constexpr auto kEndsName = byte_table(ends_name);
constexpr auto kBadNameStart = byte_table(bad_name_start);
// What ends a run of a start tag's bytes outside quoted values.
constexpr auto kTagStop = byte_table([](char c) { return c == '>' || c == '"' || c == '\'' || c == '<'; });

// The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed; the
// table was filled through the same conversion, so the slots agree.
bool in_table(const std::array<bool, 256>& table, char c) { return table[static_cast<unsigned char>(c)]; }

// The length of a name starting at `at`, 0 when there is none.
std::size_t name_length(std::string_view s, std::size_t at) {
  // An `at` past the end counts as no name, so callers may pass `at + 2` unchecked. A colon does
  // not end a name: "w:p>" gives 3, prefix included.
  if (at >= s.size() || in_table(kBadNameStart, s[at])) return 0;
  std::size_t i = at;
  while (i < s.size() && !in_table(kEndsName, s[i])) ++i;
  return i - at;
}

// The reference starting at the "&" at `at`: the offset just after its ";".
std::expected<std::size_t, XmlError> reference_end(std::string_view s, std::size_t at) {
  // The longest name we know is short; numbers are at most "#x10FFFF" with leading zeros allowed.
  std::size_t i = at + 1;
  // The ";" has to stand within 64 bytes after the "&", so a stray "&" in long text is refused
  // without scanning far.
  const std::size_t limit = std::min(s.size(), at + 1 + 64);
  while (i < limit && s[i] != ';' && s[i] != '<' && s[i] != '&' && !is_space(s[i])) ++i;
  // Only the shape is checked here: "&amp;" at 0 gives 5 and "&;" fails, while an unknown name
  // passes and is refused when reference_char resolves it.
  if (i >= limit || s[i] != ';' || i == at + 1) return fail(XmlError::Kind::MalformedReference, at);
  return i + 1;
}

// Whether "xmlns" occurs in a tag's attribute text (short: a plain loop).
bool mentions_xmlns(std::string_view s) {
  // A hit inside a value or a longer name counts too; it only sends the tag the slower way through
  // the cursor.
  for (std::size_t i = 0; i + 5 <= s.size(); ++i)
    if (s[i] == 'x' && s[i + 1] == 'm' && s[i + 2] == 'l' && s[i + 3] == 'n' && s[i + 4] == 's') return true;
  return false;
}

// Whether every attribute of a tag's attribute text is well formed as
// AttributeCursor reads it (a name, "=", a quoted value without "<", then
// white space or the end), in one pass without building the attributes.
bool attributes_well_formed(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Each round takes one attribute. This must accept exactly what AttributeCursor accepts, or a
  // tag's validity would depend on whether it mentions "xmlns". Empty or blank text is well
  // formed.
  while (true) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) return true;
    if (in_table(kBadNameStart, s[i])) return false;
    while (i < n && !in_table(kEndsName, s[i])) ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || s[i] != '=') return false;
    ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return false;
    const char quote = s[i++];
    while (i < n && s[i] != quote) {
      if (s[i] == '<') return false;
      ++i;
    }
    if (i >= n) return false;
    ++i;
    // Catches a missing separator, as in a="1"b="2".
    if (i < n && !is_space(s[i])) return false;
  }
}

}  // namespace

std::string_view XmlError::message() const {
  switch (kind) {
    case Kind::Unterminated: return "unexpected end of XML input inside markup";
    case Kind::MalformedTag: return "malformed XML tag";
    case Kind::MismatchedEnd: return "XML end tag does not match the open element";
    case Kind::UnmatchedEnd: return "XML end tag without an open element";
    case Kind::MalformedReference: return "malformed XML reference";
    case Kind::UnknownEntity: return "unknown XML entity";
    case Kind::MalformedAttribute: return "malformed XML attribute";
    case Kind::UnboundPrefix: return "undeclared XML namespace prefix";
    case Kind::InvalidMarkup: return "invalid XML markup";
    case Kind::OutsideRoot: return "content outside the root element";
  }
  return "malformed XML";
}


// Nothing means the end of the attributes; an error stands for one bad attribute. The position
// moves on in both cases, so a caller may go on after an error.
std::optional<std::expected<Attribute, XmlError>> AttributeCursor::next() {
  const std::string_view s = text_;
  std::size_t i = pos_;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size()) {
    pos_ = i;
    return std::nullopt;
  }
  // On a malformed attribute the cursor moves to the next white space outside quotes.
  auto skip_bad = [&](std::size_t from) {
    // Quoted spans are jumped whole, so a space in a value is not taken for a separator: in 1a="x
    // y" b="2" the cursor stops after the closing quote and the next call reads b. `from` is never
    // white space, so at least one byte is passed and a caller's loop ends.
    std::size_t j = from;
    while (j < s.size() && !is_space(s[j])) {
      if (s[j] == '"' || s[j] == '\'') {
        const std::size_t close = s.find(s[j], j + 1);
        j = close == std::string_view::npos ? s.size() : close + 1;
      } else {
        ++j;
      }
    }
    pos_ = j;
    return std::optional<std::expected<Attribute, XmlError>>(fail(XmlError::Kind::MalformedAttribute, from));
  };
  const std::size_t name_start = i;
  const std::size_t n = name_length(s, i);
  if (n == 0) return skip_bad(i);
  i += n;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return skip_bad(name_start);
  ++i;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return skip_bad(name_start);
  const char quote = s[i];
  // The closing quote, and whether a "<" comes before it, in one pass: values are short.
  std::size_t close = i + 1;
  // A "<" is only remembered here, so that the closing quote is still found and the cursor can
  // resume after the whole value.
  bool angle = false;
  for (; close < s.size() && s[close] != quote; ++close) angle = angle || s[close] == '<';
  if (close == s.size()) {
    // With no closing quote nothing after it can be told apart, so the rest is given up and the
    // next call reports the end.
    pos_ = s.size();
    return fail(XmlError::Kind::MalformedAttribute, name_start);
  }
  const std::string_view value = s.substr(i + 1, close - i - 1);
  if (angle) {
    pos_ = close + 1;
    return fail(XmlError::Kind::MalformedAttribute, name_start);
  }
  Attribute a;
  a.name = s.substr(name_start, n);
  a.value = value;
  a.quote = quote;
  // Counted in the attribute text, not in the part: in the text ` w="5"` the value is at 4. The
  // value itself keeps its references unresolved.
  a.value_offset = i + 1;
  // When something is glued to the closing quote, this attribute is given up together with it:
  // a="1"b="2" c="3" yields one error and then c.
  pos_ = close + 1;
  // Attributes are separated by white space.
  if (pos_ < s.size() && !is_space(s[pos_])) return skip_bad(pos_);
  return a;
}

Reader::Reader(std::string_view input, ReaderOptions options) : input_(input), options_(options) {}

// An error leaves the position where it was; only a returned event moves it. At the end of the
// input, repeated calls keep giving End.
std::expected<Event, XmlError> Reader::next() {
  // An empty tag has no end tag to close its scope. Its bindings are kept until this next call, so
  // that the caller can still resolve the names of the tag just returned.
  if (pop_after_empty_) {
    pop_after_empty_ = false;
    while (!bindings_.empty() && bindings_.back().depth > empty_depth_) {
      bindings_.pop_back();
      cached_ = false;
    }
  }
  const std::string_view s = input_;
  const std::size_t at = pos_;
  if (at >= s.size()) return make(EventKind::End, s, s.size(), s.size());
  if (s[at] == '<') return markup(at);
  if (options_.single_root && open_.empty()) {
    // Outside the root only white space may stand between markup, besides a UTF-8 byte order mark
    // at the very start. What passes is still returned as a Text event below.
    std::size_t i = at == 0 && s.starts_with("\xEF\xBB\xBF") ? 3 : at;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] != '<') return fail(XmlError::Kind::OutsideRoot, i);
  }
  if (s[at] == '&' && !options_.merge_references) {
    auto end = reference_end(s, at);
    if (!end) return std::unexpected(end.error());
    Event e = make(EventKind::Reference, s, at, *end);
    // Leaves out the "&" and the ";": for "&lt;" at 10, the end is 14 and the name is the 2 bytes
    // from 11.
    e.name = s.substr(at + 1, *end - at - 2);
    e.body = e.name;
    pos_ = *end;
    return e;
  }
  // Text up to the next markup (and reference, unless merged).
  std::size_t i = at;
  // With merged references "a&amp;b" is one Text event, each reference checked for shape and
  // passed over; otherwise it is Text, Reference, Text. The "&" is sought only before the next
  // "<", so references in later text are left for later calls.
  while (i < s.size()) {
    const char* lt = static_cast<const char*>(std::memchr(s.data() + i, '<', s.size() - i));
    const std::size_t stop = lt == nullptr ? s.size() : static_cast<std::size_t>(lt - s.data());
    const char* amp = static_cast<const char*>(std::memchr(s.data() + i, '&', stop - i));
    if (amp == nullptr) {
      i = stop;
      break;
    }
    const std::size_t a = static_cast<std::size_t>(amp - s.data());
    if (!options_.merge_references) {
      i = a;
      break;
    }
    auto end = reference_end(s, a);
    if (!end) return std::unexpected(end.error());
    i = *end;
  }
  Event e = make(EventKind::Text, s, at, i);
  e.body = e.raw;
  pos_ = i;
  return e;
}

std::expected<Event, XmlError> Reader::markup(std::size_t at) {
  const std::string_view s = input_;
  // Most markup is a tag: only "<?" and "<!" start anything else.
  const char second = at + 1 < s.size() ? s[at + 1] : '\0';
  // A "<" as the last byte also goes to tag(), which reports it as unterminated.
  if (second != '?' && second != '!') return tag(at);
  if (second == '?') {
    const std::size_t close = s.find("?>", at + 2);
    if (close == std::string_view::npos) return fail(XmlError::Kind::Unterminated, at);
    const std::size_t n = name_length(s, at + 2);
    if (n == 0) return fail(XmlError::Kind::MalformedTag, at);
    // "?" does not end a name, so for "<?x?>" the measured name is "x?"; the bound at the closing
    // "?>" cuts it back to "x".
    const std::size_t name_end = std::min(at + 2 + n, close);
    Event e = make(EventKind::ProcessingInstruction, s, at, close + 2);
    e.name = s.substr(at + 2, name_end - at - 2);
    e.body = s.substr(name_end, close - name_end);
    // The whole name has to match: "xml-stylesheet" remains a processing instruction.
    if (e.name == "xml") e.kind = EventKind::Declaration;
    pos_ = close + 2;
    return e;
  }
  // Comments and CDATA sections: their contents up to the closing delimiter.
  for (const auto& [open, close, kind] :
       {std::tuple{std::string_view("<!--"), std::string_view("-->"), EventKind::Comment},
        std::tuple{std::string_view("<![CDATA["), std::string_view("]]>"), EventKind::CData}}) {
    if (!starts_with(s, at, open)) continue;
    // A CDATA section is character data, so it is refused outside the root, where a comment may
    // stand.
    if (kind == EventKind::CData && options_.single_root && open_.empty())
      return fail(XmlError::Kind::OutsideRoot, at);
    // The search starts after the opening delimiter, so that in "<!-->" the dashes are not used
    // twice.
    const std::size_t closing = s.find(close, at + open.size());
    if (closing == std::string_view::npos) return fail(XmlError::Kind::Unterminated, at);
    Event e = make(kind, s, at, closing + close.size());
    e.body = s.substr(at + open.size(), closing - at - open.size());
    pos_ = e.end;
    return e;
  }
  if (starts_with(s, at, "<!DOCTYPE")) {
    // Up to the ">" that is outside quotes and outside the internal subset.
    std::size_t i = at + 9;
    // Depth of "[" not yet closed. In <!DOCTYPE a [<!ENTITY b "c>">]> the first ">" is jumped with
    // its quotes, the second stands at depth 1, and the third ends the declaration.
    int subset = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"' || c == '\'') {
        const std::size_t close = s.find(c, i + 1);
        if (close == std::string_view::npos) return fail(XmlError::Kind::Unterminated, at);
        i = close + 1;
        continue;
      }
      if (c == '[') ++subset;
      if (c == ']' && subset > 0) --subset;
      if (c == '>' && subset == 0) break;
      ++i;
    }
    if (i >= s.size()) return fail(XmlError::Kind::Unterminated, at);
    Event e = make(EventKind::Doctype, s, at, i + 1);
    e.body = s.substr(at + 9, i - at - 9);
    pos_ = i + 1;
    return e;
  }
  if (starts_with(s, at, "<!")) return fail(XmlError::Kind::InvalidMarkup, at);
  return tag(at);
}

std::expected<Event, XmlError> Reader::tag(std::size_t at) {
  const std::string_view s = input_;
  if (at + 1 < s.size() && s[at + 1] == '/') {
    const std::size_t n = name_length(s, at + 2);
    if (n == 0) return fail(XmlError::Kind::MalformedTag, at);
    std::size_t i = at + 2 + n;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return fail(XmlError::Kind::Unterminated, at);
    if (s[i] != '>') return fail(XmlError::Kind::MalformedTag, at);
    Event e = make(EventKind::EndTag, s, at, i + 1);
    e.name = s.substr(at + 2, n);
    // In a fragment an end tag may belong to an element opened before the text began; it is
    // returned and no state changes.
    if (open_.empty()) {
      if (!options_.fragment) return fail(XmlError::Kind::UnmatchedEnd, at);
    } else {
      // Names are compared as written, prefix included, not by namespace.
      if (options_.check_end_names && open_.back() != e.name) return fail(XmlError::Kind::MismatchedEnd, at);
      open_.pop_back();
      root_closed_ = root_closed_ || open_.empty();
      if (options_.namespaces) {
        // The element's bindings go before its end tag is returned, so a lookup made on the end
        // tag sees the enclosing scope.
        while (!bindings_.empty() && bindings_.back().depth > open_.size()) {
          bindings_.pop_back();
          cached_ = false;
        }
      }
    }
    pos_ = i + 1;
    return e;
  }
  const std::size_t n = name_length(s, at + 1);
  if (n == 0) {
    if (at + 1 >= s.size()) return fail(XmlError::Kind::Unterminated, at);
    return fail(XmlError::Kind::MalformedTag, at);
  }
  // The closing ">" outside quoted values.
  std::size_t i = at + 1 + n;
  while (true) {
    const char* hit = nullptr;
    for (std::size_t j = i; j < s.size(); ++j) {
      if (in_table(kTagStop, s[j])) {
        hit = s.data() + j;
        break;
      }
    }
    if (hit == nullptr) return fail(XmlError::Kind::Unterminated, at);
    // A quote here opens a value, which is jumped whole: the ">" in <a b="x>y"> does not end the
    // tag. A "<" outside quotes means that the tag was not closed.
    i = static_cast<std::size_t>(hit - s.data());
    const char c = s[i];
    if (c == '<') return fail(XmlError::Kind::MalformedTag, at);
    if (c == '>') break;
    const std::size_t close = s.find(c, i + 1);
    if (close == std::string_view::npos) return fail(XmlError::Kind::Unterminated, at);
    i = close + 1;
  }
  const bool empty = s[i - 1] == '/' && i - 1 >= at + 1 + n;
  if (options_.single_root && open_.empty()) {
    // A second top-level element is refused. An empty root closes itself at once; any other root
    // is closed by its end tag.
    if (root_closed_) return fail(XmlError::Kind::OutsideRoot, at);
    root_closed_ = empty;
  }
  const std::size_t body_end = empty ? i - 1 : i;
  Event e = make(empty ? EventKind::EmptyTag : EventKind::StartTag, s, at, i + 1);
  e.name = s.substr(at + 1, n);
  // The attribute text, with its leading space and without the "/" of an empty tag: <a b="1"/> has
  // its ">" at 9, so the body is the 6 bytes from 2.
  e.body = s.substr(at + 1 + n, body_end - (at + 1 + n));
  // The name must be followed by white space, "/" or ">".
  if (!e.body.empty() && !is_space(e.body.front())) return fail(XmlError::Kind::MalformedTag, at);
  if (options_.namespaces) {
    // A tag without attributes declares nothing.
    if (!e.body.empty()) {
      // The tag is not on the open stack yet, hence the + 1. Attribute syntax is checked in this
      // call, so without the namespaces option it is not checked while reading.
      auto declared = declare(e, open_.size() + 1);
      if (!declared) return std::unexpected(declared.error());
    }
    if (empty) {
      pop_after_empty_ = true;
      empty_depth_ = open_.size();
    }
  }
  if (!empty) open_.push_back(e.name);
  pos_ = i + 1;
  return e;
}

std::expected<void, XmlError> Reader::declare(const Event& tag, std::size_t depth) {
  // Most tags declare nothing: without "xmlns" in the attribute text there is
  // nothing to bind, and only the attributes' syntax is checked.
  if (!mentions_xmlns(tag.body)) {
    if (attributes_well_formed(tag.body)) return {};
    // The error points at the tag, since the cursor's own offsets count within the attribute text.
    return std::unexpected(XmlError{XmlError::Kind::MalformedAttribute, tag.start});
  }
  AttributeCursor cursor = tag.attributes();
  // The walk goes on past the declarations, so every attribute's syntax is checked here as well.
  while (auto a = cursor.next()) {
    if (!*a) return std::unexpected(XmlError{a->error().kind, tag.start});
    const Attribute& attr = **a;
    if (attr.name == "xmlns") {
      cached_ = false;
      // An empty prefix stands for the default namespace. An empty value is kept, as it has to
      // hide an outer default; for a named prefix it is refused below.
      bindings_.push_back(Binding{{}, attr.value, depth});
    } else if (attr.name.starts_with("xmlns:")) {
      const std::string_view prefix = attr.name.substr(6);
      if (prefix.empty() || attr.value.empty())
        return std::unexpected(XmlError{XmlError::Kind::MalformedAttribute, tag.start});
      cached_ = false;
      bindings_.push_back(Binding{prefix, attr.value, depth});
    }
  }
  return {};
}

// Elements take the default namespace, attributes without a prefix take none. "xml" is bound
// without a declaration.
Namespace Reader::lookup(std::string_view prefix, bool apply_default) const {
  if (prefix.empty() && !apply_default) return {};
  if (prefix == "xml") return Namespace{Namespace::State::Bound, kXmlNamespace};
  // Prefixes are a few bytes: compared in place rather than by a call.
  const auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  };
  // One answer is remembered, since neighbouring names often share a prefix. Any new code that
  // adds or removes a binding must clear `cached_`, as the present code does. A lookup writes
  // these members though it is const, so lookups on one reader must not run at the same time.
  if (cached_ && same(cached_prefix_, prefix)) return cached_namespace_;
  const auto answer = [&]() -> Namespace {
    // Innermost first, so a redeclared prefix hides the outer one.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) {
        if (it->uri.empty()) return {};  // xmlns="" undoes the default namespace
        return Namespace{Namespace::State::Bound, it->uri};
      }
    }
    if (prefix.empty()) return {};
    return Namespace{Namespace::State::Unbound, {}};
  }();
  cached_prefix_ = prefix;
  cached_namespace_ = answer;
  cached_ = true;
  return answer;
}

Namespace Reader::element_namespace(std::string_view qualified) const {
  const std::size_t colon = colon_of(qualified);
  return lookup(colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon), true);
}

Namespace Reader::attribute_namespace(std::string_view qualified) const {
  const std::size_t colon = colon_of(qualified);
  if (colon == std::string_view::npos) return {};
  return lookup(qualified.substr(0, colon), false);
}

std::optional<char32_t> reference_char(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  // Only a lower-case "x" marks hexadecimal: "#x41" and "#65" both give "A", and "#X41" gives
  // nothing.
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + d;
    // Checked at every digit, so the next multiplication fits in 32 bits however many digits
    // follow.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (!is_xml_char(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// On an error `out` keeps what was appended before the bad reference, and the offset counts within
// `raw`.
std::expected<void, XmlError> append_unescaped(std::string& out, std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const char* amp = static_cast<const char*>(std::memchr(raw.data() + i, '&', raw.size() - i));
    if (amp == nullptr) {
      out.append(raw.substr(i));
      break;
    }
    const std::size_t a = static_cast<std::size_t>(amp - raw.data());
    out.append(raw.substr(i, a - i));
    const std::size_t semi = raw.find(';', a + 1);
    if (semi == std::string_view::npos || semi == a + 1) return fail(XmlError::Kind::MalformedReference, a);
    const std::string_view name = raw.substr(a + 1, semi - a - 1);
    const auto c = reference_char(name);
    if (!c) {
      // The name is not empty here, as "&;" was refused above. A number that does not resolve is
      // malformed; a name is unknown.
      const bool named = name[0] != '#';
      return fail(named ? XmlError::Kind::UnknownEntity : XmlError::Kind::MalformedReference, a);
    }
    appdata::utf8::append(out, *c);
    i = semi + 1;
  }
  return {};
}

std::expected<std::string, XmlError> unescape(std::string_view raw) {
  std::string out;
  // A reference is at least as long as the UTF-8 it stands for, so the text does not outgrow this
  // room.
  out.reserve(raw.size());
  auto done = append_unescaped(out, raw);
  if (!done) return std::unexpected(done.error());
  return out;
}

std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const std::size_t n = needle.size();
  if (text.size() - from < n) return std::string_view::npos;
#if defined(__SSE2__)
  // Sixteen starts at a time: those where the needle's first and last bytes
  // both stand are compared in full. In markup a needle's first byte ("<")
  // stands every few bytes, its first and last together seldom.
  if (n >= 2) {
    const char* s = text.data();
    const std::size_t last_start = text.size() - n;
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[n - 1]);
    std::size_t i = from;
    // `i + 15 <= last_start` keeps both loads within the text, the second ending at most at its
    // last byte. With 40 bytes and a needle of 4, last_start is 36: blocks start at 0 and 16, and
    // the loop below tries 32 to 36.
    for (; i + 15 <= last_start; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + n - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        // The first and last bytes are known to match, so only the n - 2 between them are
        // compared. Bits are taken from the lowest up, which makes the first hit the earliest
        // match.
        if (std::memcmp(s + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
        mask &= mask - 1;
      }
    }
    for (; i <= last_start; ++i)
      if (s[i] == needle[0] && std::memcmp(s + i + 1, needle.data() + 1, n - 1) == 0) return i;
    return std::string_view::npos;
  }
#endif
  // Reached with SSE2 for needles of one byte, and without it for all of them.
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

std::string text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t from = pos;
    // The loop relies on next_char moving `pos` also when it fails; each failure becomes one
    // U+FFFD.
    if (next_char(bytes, pos)) {
      out.append(bytes.substr(from, pos - from));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

// Finds a start tag's end without a Reader: `at` is the offset of its "<" and the result is just
// after its ">". For <a b=">"> at 0 that is 9. An unclosed tag or quote, or a "<" outside quotes,
// gives npos.
std::size_t start_tag_end(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = s.find(c, i + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '<') {
      return std::string_view::npos;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace files::office::xml
