#pragma once

// The events of the Markdown parser: each construct it reads, with the byte range of the
// source it was read from, and the parse that holds them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace files::markdown::syntax {

enum class Kind : std::uint8_t {
  Start,
  End,
  Text,
  Code,               // inline code; text is the code's content
  InlineMath,         // text is the math content
  DisplayMath,        // text is the math content
  Html,               // one line of an HTML block
  InlineHtml,         // raw inline HTML
  FootnoteReference,  // text is the label
  SoftBreak,
  HardBreak,
  Rule,
  TaskListMarker,  // flag: checked
};

enum class Tag : std::uint8_t {
  None,
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  FootnoteDefinition,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
  MetadataBlock,
};

enum class LinkKind : std::uint8_t { Inline, Reference, Collapsed, Shortcut, Autolink, Email };
enum class Align : std::uint8_t { None, Left, Center, Right };

// Values of a start tag; only the fields of the tag's kind are meaningful.
struct TagData {
  unsigned level = 0;  // heading level 1..6
  std::string id;      // heading attribute id
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool ordered = false;  // list
  std::uint64_t start_number = 0;
  bool tight = true;
  bool fenced = false;  // code block
  std::string info;
  LinkKind link_kind = LinkKind::Inline;  // link, image
  std::string destination;
  std::string title;
  std::string label;              // footnote definition label, or the reference label of a link
  std::vector<Align> alignments;  // table
  bool yaml = false;              // metadata block: "---" (true) or "+++"
};

struct Event {
  Kind kind = Kind::Text;
  Tag tag = Tag::None;
  bool flag = false;
  std::uint32_t data = kNoData;  // index into Parse::data for start and end events
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;

  static constexpr std::uint32_t kNoData = 0xffffffffu;
};

struct Definition {
  std::string label;       // as written, between the brackets
  std::string normalized;  // as labels are matched
  std::string destination;
  std::optional<std::string> title;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Parse {
  std::vector<Event> events;
  std::vector<TagData> data;
  std::vector<Definition> definitions;  // in source order; links use the first one of each label
  std::deque<std::string> storage;      // owns texts that are not slices of the source

  Parse() = default;
  Parse(Parse&&) = default;
  Parse& operator=(Parse&&) = default;
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;

  const TagData& tag_data(const Event& e) const { return data[e.data]; }
};

}  // namespace files::markdown::syntax
