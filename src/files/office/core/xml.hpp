#pragma once

// A pull tokenizer for the XML of Office packages.
//
// Office parts are rewritten by byte ranges, never re-serialised, so every
// event carries the exact span of its markup in the input; attribute values
// are handed out raw (as written, references not decoded) and decoded only on
// request. Only the five predefined entities and numeric character
// references are known; a document type declaration is reported as one event
// and never read further, so no entity it declares is ever expanded.
//
// The reader works on bytes: names and text are slices of the input, and
// checking them as UTF-8 is left to the caller that needs text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/utf8.hpp"

namespace files::office::xml {

enum class EventKind : std::uint8_t {
  StartTag,               // <name attributes>
  EndTag,                 // </name>
  EmptyTag,               // <name attributes/>
  Text,                   // character data between markup (up to the next "<", or "&" unless merged)
  CData,                  // <![CDATA[...]]>
  Comment,                // <!--...-->
  Declaration,            // <?xml ...?>
  ProcessingInstruction,  // <?target data?>
  Doctype,                // <!DOCTYPE ...>, internal subset included, never expanded
  Reference,              // &name; or &#number; (only when references are not merged into text)
  End,                    // end of input
};

struct XmlError {
  enum class Kind : std::uint8_t {
    Unterminated,        // input ends inside markup
    MalformedTag,        // a tag whose syntax is broken ("<" inside a tag, no name, ...)
    MismatchedEnd,       // an end tag that does not close the open element
    UnmatchedEnd,        // an end tag while no element is open (document mode)
    MalformedReference,  // "&" without a well-formed reference
    UnknownEntity,       // a named reference other than the five predefined ones
    MalformedAttribute,  // an attribute without "=", quotes or name; a repeated name
    UnboundPrefix,       // a namespace prefix that no declaration binds
    InvalidMarkup,       // "<!" that starts no known construct
    OutsideRoot,         // text or a second element outside the root element
  };
  Kind kind;
  std::size_t position = 0;  // byte offset in the input where the problem was found

  std::string_view message() const;
};

// One attribute of a tag: the qualified name and the value as written, between its quotes.
struct Attribute {
  std::string_view name;
  std::string_view value;
  char quote = '"';
  std::size_t value_offset = 0;  // offset of the value's first byte in the text given to the cursor

  inline std::string_view local_name() const;
};

// Visits the attributes of a tag's attribute text in order. A malformed
// attribute is reported as an error; the cursor then moves past it so that a
// caller that passes over malformed attributes can go on.
class AttributeCursor {
 public:
  explicit AttributeCursor(std::string_view text) : text_(text) {}
  // Nothing at the end of the text.
  std::optional<std::expected<Attribute, XmlError>> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Event {
  EventKind kind = EventKind::End;
  std::size_t start = 0;  // offset of the first byte of the markup
  std::size_t end = 0;    // offset just after it (where the next event starts)
  std::string_view raw;   // input[start, end)
  // Tags: the qualified name. Declarations and processing instructions: the
  // target. References: the text between "&" and ";". Doctype: empty.
  std::string_view name;
  // Tags: the attribute text after the name (before ">" or "/>"). Text: the
  // text itself. CDATA and comments: their contents. Processing instructions
  // and declarations: the data after the target. Doctype: everything between
  // "<!DOCTYPE" and the closing ">". References: as name.
  std::string_view body;

  bool is_tag() const { return kind == EventKind::StartTag || kind == EventKind::EmptyTag; }
  // The part of a qualified name after its first ":", or the whole name.
  inline std::string_view local_name() const;
  // The part before the first ":", empty without one.
  inline std::string_view prefix() const;
  AttributeCursor attributes() const { return AttributeCursor(body); }
};

// Where the first ":" of a qualified name stands, npos without one. Names are
// short and looked at for every tag: a plain loop, inline.
inline std::size_t colon_of(std::string_view qualified) {
  for (std::size_t i = 0; i < qualified.size(); ++i)
    if (qualified[i] == ':') return i;
  return std::string_view::npos;
}

// The part of a qualified name after its first ":", or the whole name.
inline std::string_view local_name_of(std::string_view qualified) {
  const std::size_t colon = colon_of(qualified);
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view Attribute::local_name() const { return local_name_of(name); }
std::string_view Event::local_name() const { return local_name_of(name); }
std::string_view Event::prefix() const {
  const std::size_t colon = colon_of(name);
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// The value of a namespace lookup.
struct Namespace {
  enum class State : std::uint8_t { None, Bound, Unbound };
  State state = State::None;  // None: no prefix and no default namespace
  std::string_view uri;       // raw attribute value of the binding declaration
};

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct ReaderOptions {
  // End tags must close the innermost open element (by exact qualified name).
  bool check_end_names = true;
  // Fragment mode: an end tag while nothing is open is reported as an event
  // instead of being an error, so that a slice of a part can be read.
  bool fragment = false;
  // Text events run across references ("a &amp; b" is one Text event whose
  // body holds the reference as written); otherwise every reference is its own
  // Reference event.
  bool merge_references = false;
  // Keep track of namespace declarations so that names can be resolved.
  bool namespaces = false;
  // A whole part: outside its one root element only white space (a leading
  // byte-order mark too), comments, processing instructions, the declaration
  // and a document type may stand; text, CDATA or a second element there is
  // an error.
  bool single_root = false;
};

class Reader {
 public:
  explicit Reader(std::string_view input, ReaderOptions options = {});

  // The next event; End at the end of input (and on every later call).
  // Elements still open at the end of input are not an error here.
  std::expected<Event, XmlError> next();

  // Where the next event starts.
  std::size_t position() const { return pos_; }
  // The number of open elements after the last event (an empty tag opens none).
  std::size_t depth() const { return open_.size(); }
  std::string_view input() const { return input_; }

  // Namespace resolution (needs `namespaces`): the namespace of an element
  // name, with the default namespace applied to unprefixed names, and of an
  // attribute name (unprefixed attributes have none), in the scope of the last
  // event (a start or empty tag's own declarations included).
  Namespace element_namespace(std::string_view qualified) const;
  // Only tests call this: they check the attribute side of the namespace lookup.
  Namespace attribute_namespace(std::string_view qualified) const;

 private:
  struct Binding {
    std::string_view prefix;  // empty for the default namespace
    std::string_view uri;
    std::size_t depth;  // open elements when it was declared, the declaring one included
  };
  std::expected<Event, XmlError> markup(std::size_t at);
  std::expected<Event, XmlError> tag(std::size_t at);
  std::expected<void, XmlError> declare(const Event& tag, std::size_t depth);
  Namespace lookup(std::string_view prefix, bool apply_default) const;

  std::string_view input_;
  ReaderOptions options_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::vector<Binding> bindings_;
  // The last prefix looked up and its answer, while the bindings stay as they were.
  mutable std::string_view cached_prefix_;
  mutable Namespace cached_namespace_;
  mutable bool cached_ = false;
  bool pop_after_empty_ = false;  // the last event was an empty tag whose declarations must go
  bool root_closed_ = false;      // the root element has ended (single_root)
  std::size_t empty_depth_ = 0;
};

// The character of a reference's name ("amp", "#65", "#x41"); nothing for an
// unknown entity, a malformed number or a character that XML cannot hold.
std::optional<char32_t> reference_char(std::string_view name);

// Appends `raw` to `out` with the five predefined entities and numeric
// references decoded; any other "&" is an error.
std::expected<void, XmlError> append_unescaped(std::string& out, std::string_view raw);
std::expected<std::string, XmlError> unescape(std::string_view raw);

// Office code reads UTF-8 characters with the application's decoder, under these names.
using appdata::utf8::next_char;
using appdata::utf8::next_wide_char;

// Where `needle` first occurs in `text` at or after `from`, as
// std::string_view::find answers; searched with memmem, which is many times
// faster on markup, where a needle's first byte ("<") stands every few bytes.
std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from = 0);

// XML white space (the S production).
constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The offset after the ">" of the start tag whose "<" is at `at`, skipping quoted attribute
// values; npos when the tag is not closed or another "<" comes first.
std::size_t start_tag_end(std::string_view s, std::size_t at);

// The bytes as text, each ill-formed sequence replaced by U+FFFD.
std::string text_lossy(std::string_view bytes);

// Whether the character may occur in an XML document (the Char production).
constexpr bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace files::office::xml
