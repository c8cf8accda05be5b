// Block structure of the Markdown parser: lines are fed one at a time into a tree of open
// containers; leaf blocks keep the source ranges of their lines, and the inline pass runs over
// them once every reference definition of the document is known.

#include "files/markdown/syntax.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "files/markdown/syntax_blocks.hpp"
#include "files/markdown/syntax_util.hpp"

namespace files::markdown::syntax {

using namespace detail;

// Makes labels comparable: "  Foo \n Bar " becomes "foo bar". Leading blanks are dropped because
// nothing has been collected yet, trailing ones because a pending space is written only before a
// further character.
std::string normalize_label(std::string_view label) {
  std::string collapsed;
  collapsed.reserve(label.size());
  bool ascii = true;
  bool in_space = false;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    collapsed.push_back(c);
  }
  // For pure ASCII, lowercasing equals Unicode case folding, so the conversion to UTF-16 and back
  // is saved.
  if (ascii) {
    for (char& c : collapsed) c = ascii_lower(c);
    return collapsed;
  }
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(collapsed.data(), static_cast<int32_t>(collapsed.size())));
  // Folding goes further than lowercasing: "ß" becomes "ss", so a label written with "SS" finds
  // the same definition.
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

constexpr auto npos = std::string_view::npos;

// Document to Footnote can hold other blocks; Paragraph to Table are leaves, for which can_contain
// refuses any child.
enum class B : std::uint8_t {
  Document,
  BlockQuote,
  List,
  Item,
  Footnote,
  Paragraph,
  Heading,
  Rule,
  Code,
  Html,
  Table
};

// A node of the block tree. Nodes lie in one growing vector and name each other by index, because
// a pointer or reference to a Block can dangle after add_child.
struct Block {
  B type = B::Document;
  int parent = -1;
  std::vector<int> children;
  bool open = true;
  // Set for a paragraph that held nothing but reference definitions; emit then skips it.
  bool removed = false;
  // Whether the block was followed by a blank line, which finalize reads through
  // ends_with_blank_line to tell loose lists from tight ones.
  bool last_line_blank = false;
  bool last_line_checked = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t start_line = 0;
  // lists and items
  bool ordered = false;
  char marker = 0;
  std::uint64_t number = 0;
  // Columns of indentation before the marker. Together with padding, the columns from the marker
  // to the content, it gives the indentation a later line needs to stay in the item.
  int marker_offset = 0;
  int padding = 0;
  bool tight = true;
  // headings
  unsigned level = 0;
  std::uint32_t data = Event::kNoData;
  // code blocks
  bool fenced = false;
  char fence_char = 0;
  int fence_length = 0;
  // Indentation of the opening fence; up to this many columns are taken off the content lines.
  int fence_offset = 0;
  // 1 to 7 as returned by html_block_kind; it decides what ends the block.
  int html_kind = 0;
  int extra = -1;  // tables: index of its rows; footnote definitions: index of its label
  std::vector<Piece> lines;
};

// The cells of each row of a table block; row 0 is the head.
struct TableRows {
  // rows, row_start and row_end run in parallel. A row keeps the cells it was written with, and
  // emit_leaf fits them to the number of columns in aligns.
  std::vector<std::vector<Piece>> rows;
  std::vector<std::size_t> row_start, row_end;
  std::vector<Align> aligns;
};

bool line_is_blank(std::string_view s) {
  for (char c : s)
    if (!is_space_or_tab(c)) return false;
  return true;
}

// Works on absolute offsets and never goes below start, so a range of blanks alone becomes empty
// instead of inverted.
std::size_t trim_end(std::string_view s, std::size_t start, std::size_t end) {
  while (end > start && is_space_or_tab(s[end - 1])) --end;
  return end;
}

const std::array<std::string_view, 62> kBlockTags = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};

// word must be lowercase, since only the text is lowered, and p must not exceed s.size(), or the
// unsigned subtraction wraps.
bool iequals_prefix(std::string_view s, std::size_t p, std::string_view word) {
  if (s.size() - p < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(s[p + i]) != word[i]) return false;
  return true;
}

// Whether the line holds the end tag of a raw HTML block ("</pre>", "</script>", "</style>" or
// "</textarea>", in any ASCII letter case): one pass from one "</" to the next.
bool contains_raw_end_tag(std::string_view s) {
  for (std::size_t i = s.find("</"); i != std::string_view::npos; i = s.find("</", i + 2)) {
    for (std::string_view tag : {"</pre>", "</script>", "</style>", "</textarea>"})
      if (iequals_prefix(s, i, tag)) return true;
  }
  return false;
}

// Builds the block tree line by line, then walks it to produce events. tip_ is the deepest open
// block, and for each line last_matched_ is the deepest block that the line continues. Blocks
// below that one are closed late, through close_unmatched, because the line may still turn out to
// be a lazy continuation of an open paragraph.
class BlockParser {
 public:
  BlockParser(std::string_view src, Parse& out) : src_(src), out_(out) {}

  void run() {
    blocks_.reserve(src_.size() / 32 + 64);
    blocks_.push_back(Block{});
    tip_ = 0;
    std::size_t pos = 0;
    // Front matter writes its events straight to the output, ahead of those of the tree, and
    // returns where normal parsing begins, 0 if there is none.
    pos = metadata_block();
    while (pos < src_.size()) {
      std::size_t e = pos;
      while (e < src_.size() && !is_line_end(src_[e])) ++e;
      std::size_t next = e;
      if (next < src_.size()) {
        // CRLF is one line ending; stepping over "\r" alone would make the "\n" an extra blank
        // line and split paragraphs.
        if (src_[next] == '\r' && next + 1 < src_.size() && src_[next + 1] == '\n') next += 2;
        else next += 1;
      }
      line_start_ = pos;
      line_end_ = e;
      ++line_number_;
      incorporate_line();
      pos = next;
    }
    // Closes what is still open at the end of the input, innermost first, so that a list is judged
    // tight or loose after its items are closed.
    while (tip_ >= 0) {
      int parent = blocks_[tip_].parent;
      finalize(tip_);
      tip_ = parent;
    }
    // Emitting has to wait until every block is closed: closing paragraphs collects the reference
    // definitions, and a link may use one that stands further down.
    emit(0);
  }

 private:
  std::string_view src_;
  Parse& out_;
  std::vector<Block> blocks_;
  std::vector<TableRows> tables_;
  std::vector<std::string> footnote_labels_;
  References refs_;
  std::vector<std::pair<std::size_t, std::size_t>> metadata_;
  int tip_ = 0;
  int old_tip_ = 0;
  int last_matched_ = 0;
  bool all_closed_ = true;
  std::size_t line_number_ = 0;
  std::size_t line_start_ = 0;
  std::size_t line_end_ = 0;
  std::size_t offset_ = 0;
  // Column for tab stops of four. It runs ahead of the byte offset after a tab, and can stand
  // inside a tab that offset_ has not passed yet.
  int column_ = 0;
  bool partial_tab_ = false;
  std::size_t next_nonspace_ = 0;
  int next_nonspace_column_ = 0;
  int indent_ = 0;
  bool blank_ = false;
  bool indented_ = false;
  bool consumed_ = false;  // the line was used up by a heading, rule or closing fence

  // Reads as "\n" from the end of the line on, even where the source has "\r" or has ended, so
  // callers can test a character without a bounds check of their own.
  char peek(std::size_t i) const { return i < line_end_ ? src_[i] : '\n'; }

  // Looks ahead without moving. A tab reaches the next multiple of four: from column 1 it adds
  // three columns, so indent_ is 3 and the line does not count as indented.
  void find_next_nonspace() {
    std::size_t i = offset_;
    int cols = column_;
    while (i < line_end_) {
      char c = src_[i];
      if (c == ' ') {
        ++i;
        ++cols;
      } else if (c == '\t') {
        ++i;
        cols += 4 - (cols % 4);
      } else {
        break;
      }
    }
    blank_ = i >= line_end_;
    next_nonspace_ = i;
    next_nonspace_column_ = cols;
    indent_ = cols - column_;
    indented_ = indent_ >= 4;
  }

  void advance_next_nonspace() {
    offset_ = next_nonspace_;
    column_ = next_nonspace_column_;
    partial_tab_ = false;
  }

  // Counts columns or bytes. Taking 2 columns of a tab at column 0 sets column_ to 2, keeps
  // offset_ on the tab and sets partial_tab_; taking 2 more finishes the tab and moves offset_
  // past it. This way a container can use part of a tab and leave the rest as indentation for its
  // content.
  void advance_offset(int count, bool columns) {
    while (count > 0 && offset_ < line_end_) {
      char c = src_[offset_];
      if (c == '\t') {
        int to_tab = 4 - (column_ % 4);
        if (columns) {
          partial_tab_ = to_tab > count;
          int step = std::min(count, to_tab);
          column_ += step;
          if (!partial_tab_) ++offset_;
          count -= step;
        } else {
          partial_tab_ = false;
          column_ += to_tab;
          ++offset_;
          --count;
        }
      } else {
        partial_tab_ = false;
        ++offset_;
        ++column_;
        --count;
      }
    }
  }

  // "---" or "+++" front matter at the very start of the document.
  std::size_t metadata_block() {
    auto line_at = [&](std::size_t p, std::size_t& e, std::size_t& next) {
      e = p;
      while (e < src_.size() && !is_line_end(src_[e])) ++e;
      next = e;
      if (next < src_.size())
        next += (src_[next] == '\r' && next + 1 < src_.size() && src_[next + 1] == '\n') ? 2 : 1;
    };
    std::size_t e, next;
    line_at(0, e, next);
    std::string_view first = src_.substr(0, trim_end(src_, 0, e));
    bool yaml = first == "---";
    if (!yaml && first != "+++") return 0;
    if (next >= src_.size()) return 0;
    std::size_t p = next;
    std::size_t e2, n2;
    line_at(p, e2, n2);
    std::string_view second = src_.substr(p, trim_end(src_, p, e2) - p);
    // An empty second line or an immediate closing line means that this is no front matter; the
    // first line is then parsed as ordinary Markdown.
    if (second.empty() || second == first || (yaml && second == "...")) return 0;
    std::size_t lines = 1;
    while (p < src_.size()) {
      line_at(p, e2, n2);
      std::string_view l = src_.substr(p, trim_end(src_, p, e2) - p);
      if ((yaml && (l == "---" || l == "...")) || (!yaml && l == "+++")) {
        auto idx = static_cast<std::uint32_t>(out_.data.size());
        out_.data.emplace_back().yaml = yaml;
        out_.events.push_back(Event{Kind::Start, Tag::MetadataBlock, false, idx, 0, e2, {}});
        // The lines between the fences are emitted once the closing fence is known, so an unclosed
        // block leaves no events behind.
        std::size_t q = next;
        while (q < p) {
          std::size_t qe, qn;
          line_at(q, qe, qn);
          push_line_text(Kind::Text, q, qe, qn, 0);
          q = qn;
        }
        out_.events.push_back(Event{Kind::End, Tag::MetadataBlock, false, idx, 0, e2, {}});
        // lines counts the opening fence and the content. For "---", "title: x", "---" it is 2
        // here, and the closing fence makes it 3, so later blocks get true line numbers.
        line_number_ += lines + 1;
        return n2;
      }
      ++lines;
      p = n2;
    }
    return 0;
  }

  // A text event for one line of a code, HTML or metadata block, with "\n" as its line ending;
  // its range is the line's content, without the line ending.
  void push_line_text(Kind kind, std::size_t start, std::size_t end, std::size_t next, int spaces) {
    // When the line stands in the source exactly as it should be emitted, the event takes the
    // source range. At the end of the input next equals end, the test fails before src_[end] is
    // read, and the missing "\n" is added below.
    bool plain_ending = next == end + 1 && src_[end] == '\n';
    if (spaces == 0 && plain_ending) {
      out_.events.push_back(
          Event{kind, Tag::None, false, Event::kNoData, start, end, src_.substr(start, next - start)});
      return;
    }
    // Builds the line in out_.storage: two spaces left from a tab and "x" before CRLF become "
    // x\n".
    auto& s = out_.storage.emplace_back(static_cast<std::size_t>(spaces), ' ');
    s.append(src_.substr(start, end - start));
    s.push_back('\n');
    out_.events.push_back(Event{kind, Tag::None, false, Event::kNoData, start, end, s});
  }

  // Closes blocks from the tip upwards until one can hold the new type, so a paragraph added while
  // a list is the tip first ends the list. Call close_unmatched before it, since it starts from
  // tip_.
  int add_child(B type, std::size_t start) {
    while (!can_contain(blocks_[tip_].type, type)) {
      int parent = blocks_[tip_].parent;
      finalize(tip_);
      tip_ = parent;
    }
    Block b;
    b.type = type;
    b.parent = tip_;
    b.start = start;
    b.end = line_end_;
    b.start_line = line_number_;
    int idx = static_cast<int>(blocks_.size());
    blocks_.push_back(std::move(b));
    // Uses indices again because push_back may have moved the blocks; a Block& taken before
    // add_child must not be used after it.
    blocks_[blocks_[idx].parent].children.push_back(idx);
    extend_to_line(blocks_[idx].parent, blocks_[idx].end);
    tip_ = idx;
    return idx;
  }

  // Lists hold items and nothing else, and items stand nowhere but in lists. The Document accepts
  // every type except an item, so the climb in add_child ends there at the latest.
  static bool can_contain(B parent, B child) {
    switch (parent) {
      case B::Document:
      case B::BlockQuote:
      case B::Item:
      case B::Footnote: return child != B::Item;
      case B::List: return child == B::Item;
      default: return false;
    }
  }

  // Closes the blocks between the old tip and last_matched_, which is the old tip itself or an
  // ancestor of it. all_closed_ makes repeated calls for one line harmless, so each block start
  // can call it when it is sure of its match.
  void close_unmatched() {
    if (!all_closed_) {
      while (old_tip_ != last_matched_) {
        int parent = blocks_[old_tip_].parent;
        finalize(old_tip_);
        old_tip_ = parent;
      }
      tip_ = last_matched_;
      all_closed_ = true;
    }
  }

  // Only the last child can be open, as a new sibling is added after the earlier one has been
  // closed.
  int last_open_child(int b) const {
    const auto& ch = blocks_[b].children;
    if (ch.empty()) return -1;
    int c = ch.back();
    return blocks_[c].open ? c : -1;
  }

  // Containers end at or after every block inside them: once an ancestor reaches `end`, all the
  // ones above it do too.
  void extend_to_line(int b, std::size_t end) {
    for (int i = b; i >= 0 && blocks_[i].end < end; i = blocks_[i].parent) blocks_[i].end = end;
  }

  // 0: matched; 1: not matched; 2: the line is used up (closing fence).
  int continue_block(int b) {
    // Checks whether block b goes on in this line and consumes its prefix, such as ">" or the item
    // indentation, so that the next inner block sees the rest.
    Block& blk = blocks_[b];
    switch (blk.type) {
      case B::Document:
      case B::List: return 0;
      case B::BlockQuote:
        if (!indented_ && peek(next_nonspace_) == '>') {
          advance_next_nonspace();
          advance_offset(1, false);
          // One column after ">" belongs to the marker. Taken as a column, a tab gives up just
          // that much and keeps the rest as indentation.
          if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
          return 0;
        }
        return 1;
      case B::Item:
        if (blank_) {
          // An item that begins with a blank line ends at a second one: after "-" and an empty
          // line, an indented "foo" is no longer part of it.
          if (blk.children.empty()) return 1;
          advance_next_nonspace();
          return 0;
        }
        // For "- foo" the offset is 0 and the padding 2, so the next line needs two columns; for
        // "10. foo" it needs four.
        if (indent_ >= blk.marker_offset + blk.padding) {
          advance_offset(blk.marker_offset + blk.padding, true);
          return 0;
        }
        return 1;
      case B::Footnote:
        if (blank_) {
          advance_next_nonspace();
          return 0;
        }
        if (indent_ >= 4) {
          advance_offset(4, true);
          return 0;
        }
        return 1;
      case B::Heading:
      case B::Rule: return 1;
      case B::Code:
        if (blk.fenced) {
          if (!indented_ && peek(next_nonspace_) == blk.fence_char) {
            std::size_t i = next_nonspace_;
            while (i < line_end_ && src_[i] == blk.fence_char) ++i;
            // The closing fence must be at least as long as the opening one and have nothing but
            // blanks after it, so "```" inside a block opened with "````" is content.
            if (static_cast<int>(i - next_nonspace_) >= blk.fence_length &&
                line_is_blank(src_.substr(i, line_end_ - i))) {
              blk.lines.shrink_to_fit();
              extend_to_line(b, line_end_);
              finalize(b);
              tip_ = blocks_[b].parent;
              return 2;
            }
          }
          // Removes at most the indentation of the opening fence and stops early at text, so
          // deeper indentation inside the code survives.
          int i = blk.fence_offset;
          while (i > 0 && is_space_or_tab(peek(offset_))) {
            advance_offset(1, true);
            --i;
          }
          return 0;
        }
        if (indent_ >= 4) {
          advance_offset(4, true);
          return 0;
        }
        if (blank_) {
          advance_next_nonspace();
          return 0;
        }
        return 1;
      // Kinds 6 and 7 end at a blank line. The others run through blank lines until
      // incorporate_line finds their end mark.
      case B::Html: return (blank_ && (blk.html_kind == 6 || blk.html_kind == 7)) ? 1 : 0;
      case B::Paragraph:
      case B::Table: return blank_ ? 1 : 0;
    }
    return 1;
  }

  // Handles one line in three steps: follow the open blocks it continues, open the new blocks it
  // starts, then give the remaining text to the innermost block. The order matters, as each step
  // begins at the offset and column the previous one left.
  void incorporate_line() {
    offset_ = line_start_;
    column_ = 0;
    partial_tab_ = false;
    blank_ = false;
    consumed_ = false;
    int container = 0;
    old_tip_ = tip_;
    bool all_matched = true;
    for (;;) {
      int child = last_open_child(container);
      if (child < 0) break;
      container = child;
      find_next_nonspace();
      int r = continue_block(container);
      if (r == 2) return;
      if (r == 1) {
        all_matched = false;
        container = blocks_[container].parent;
        break;
      }
    }
    (void)all_matched;
    // If the walk stopped above the old tip, some open blocks were not continued. They stay open
    // until the line proves not to be a lazy continuation.
    all_closed_ = container == old_tip_;
    last_matched_ = container;

    B ct = blocks_[container].type;
    // Inside code and HTML nothing starts a block. A paragraph is not listed, since headings,
    // quotes and other blocks may interrupt it.
    bool matched_leaf = ct == B::Code || ct == B::Html;
    while (!matched_leaf) {
      find_next_nonspace();
      if (!indented_) {
        char c = peek(next_nonspace_);
        // Quick way out for ordinary text. Every character that try_starts tests for must be
        // listed here, or its construct would not be recognised.
        bool maybe_special = c == '#' || c == '`' || c == '~' || c == '*' || c == '+' || c == '_' ||
                             c == '=' || c == '<' || c == '>' || c == '-' || c == '[' || c == '|' ||
                             c == ':' || is_ascii_digit(c);
        if (!maybe_special) {
          advance_next_nonspace();
          break;
        }
      }
      int r = try_starts(container);
      if (r == 0) {
        advance_next_nonspace();
        break;
      }
      // After a container starts, the rest of the line is examined inside it, so "> - # x" opens a
      // quote, a list, an item and a heading in one line.
      container = tip_;
      if (r == 2) matched_leaf = true;
      ct = blocks_[container].type;
    }

    if (consumed_) return;
    // Lazy continuation: in "> a" followed by "b", the quote is not matched but its paragraph is
    // still the tip, so "b" joins it. This must run before close_unmatched, which would close that
    // paragraph.
    if (!all_closed_ && !blank_ && blocks_[tip_].type == B::Paragraph) {
      add_line();
      return;
    }
    close_unmatched();
    if (blank_ && !blocks_[container].children.empty())
      blocks_[blocks_[container].children.back()].last_line_blank = true;
    Block& cb = blocks_[container];
    // A blank line does not count against a quote, a fenced code block or an item whose own first
    // line is empty; counting it there would make lists loose by mistake.
    bool llb = blank_ && !(cb.type == B::BlockQuote || (cb.type == B::Code && cb.fenced) ||
                           (cb.type == B::Item && cb.children.empty() && cb.start_line == line_number_));
    // Ancestors are updated too, so a later line with text clears marks that an earlier blank line
    // left on them.
    for (int c = container; c >= 0; c = blocks_[c].parent) blocks_[c].last_line_blank = llb;

    switch (blocks_[container].type) {
      case B::Code:
      case B::Paragraph: add_line(); break;
      case B::Html: {
        add_line();
        Block& h = blocks_[container];
        int k = h.html_kind;
        // Kinds 1 to 5 close on the line that holds their end mark, which can be the opening line:
        // "<!-- a -->" is a whole block.
        if (k >= 1 && k <= 5) {
          std::string_view rest = src_.substr(offset_, line_end_ - offset_);
          bool ends = false;
          switch (k) {
            case 1:
              ends = contains_raw_end_tag(rest);
              break;
            case 2: ends = rest.find("-->") != npos; break;
            case 3: ends = rest.find("?>") != npos; break;
            case 4: ends = rest.find('>') != npos; break;
            case 5: ends = rest.find("]]>") != npos; break;
          }
          if (ends) {
            finalize(container);
            tip_ = h.parent;
          }
        }
        break;
      }
      case B::Table:
        if (!blank_) add_table_row(container);
        break;
      default:
        if (offset_ < line_end_ && !blank_) {
          // Text that started nothing opens a paragraph. If the container is a list, as for
          // unindented text after a blank line, add_child closes the list first.
          add_child(B::Paragraph, next_nonspace_);
          advance_next_nonspace();
          add_line();
        }
        break;
    }
  }

  void add_line() {
    Block& t = blocks_[tip_];
    Piece p;
    // The tab was partly used by a container, so its byte is skipped and its remaining columns
    // become spaces: at column 2, two spaces are kept.
    if (partial_tab_) {
      ++offset_;
      p.spaces = 4 - (column_ % 4);
    }
    p.start = offset_;
    p.end = line_end_;
    if (t.type == B::Paragraph) {
      // Paragraph lines start at their first non-blank character.
      while (p.start < p.end && is_space_or_tab(src_[p.start])) ++p.start;
      p.spaces = 0;
    }
    t.lines.push_back(p);
    // Blank lines do not extend indented code, because finalize drops those at its end. A later
    // code line still extends the range over the ones between.
    if (!(t.type == B::Code && !t.fenced && line_is_blank(src_.substr(p.start, p.end - p.start))))
      extend_to_line(tip_, line_end_);
  }

  // Splits a table row into cell contents (trimmed source ranges).
  std::vector<Piece> split_row(std::size_t start, std::size_t end) const {
    // Outer pipes are optional: "| a | b |" and "a | b" both give "a" and "b". A pipe after a
    // backslash stays in the cell along with the backslash, while an unescaped pipe splits even
    // inside a code span.
    std::vector<Piece> cells;
    std::size_t i = start;
    while (i < end && is_space_or_tab(src_[i])) ++i;
    end = trim_end(src_, i, end);
    if (i < end && src_[i] == '|') ++i;
    bool trailing_pipe = false;
    if (end > i && src_[end - 1] == '|' && !(end - 1 > i && src_[end - 2] == '\\')) {
      trailing_pipe = true;
    }
    std::size_t limit = trailing_pipe ? end - 1 : end;
    std::size_t cell = i;
    bool in_code = false;
    (void)in_code;
    // The loop runs one step past the last character to store the final cell, so a row without
    // content still gives one empty cell.
    for (std::size_t k = i; k <= limit; ++k) {
      if (k == limit || (src_[k] == '|')) {
        if (k < limit && k > cell && src_[k - 1] == '\\') continue;
        std::size_t a = cell, b = k;
        while (a < b && is_space_or_tab(src_[a])) ++a;
        b = trim_end(src_, a, b);
        cells.push_back(Piece{a, b, 0});
        cell = k + 1;
      }
    }
    return cells;
  }

  bool parse_delimiter_row(std::size_t start, std::size_t end, std::vector<Align>& aligns) const {
    std::string_view line = src_.substr(start, end - start);
    // A row of dashes without a pipe is left to the setext underline and the thematic break.
    if (line.find('|') == npos) return false;
    auto cells = split_row(start, end);
    if (cells.empty()) return false;
    for (const auto& c : cells) {
      std::string_view t = src_.substr(c.start, c.end - c.start);
      if (t.empty()) return false;
      bool left = t.front() == ':';
      bool right = t.back() == ':';
      std::size_t a = left ? 1 : 0;
      // A lone ":" counts as left mark only; no dash remains, and the next test rejects it.
      std::size_t b = t.size() - (right && t.size() > a ? 1 : 0);
      if (b <= a) return false;
      for (std::size_t k = a; k < b; ++k)
        if (t[k] != '-') return false;
      // ":--|:-:|--:|---" gives left, center, right and none.
      aligns.push_back(left && right ? Align::Center
                       : left        ? Align::Left
                       : right       ? Align::Right
                                     : Align::None);
    }
    return true;
  }

  void add_table_row(int table) {
    TableRows& t = tables_[static_cast<std::size_t>(blocks_[table].extra)];
    auto cells = split_row(offset_, line_end_);
    t.row_start.push_back(next_nonspace_);
    t.row_end.push_back(trim_end(src_, offset_, line_end_));
    t.rows.push_back(std::move(cells));
    extend_to_line(table, line_end_);
  }

  // 0: nothing started; 1: a container started; 2: a leaf started.
  int try_starts(int container) {
    // The order of the checks settles ambiguous lines. Under a paragraph, a line of dashes is
    // tried as a table delimiter, then as a setext underline, then as a thematic break and last as
    // a list marker.
    const std::size_t nn = next_nonspace_;
    const char c = peek(nn);
    B ct = blocks_[container].type;
    bool in_paragraph = ct == B::Paragraph;
    if (!indented_) {
      // block quote
      if (c == '>') {
        advance_next_nonspace();
        advance_offset(1, false);
        if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
        close_unmatched();
        add_child(B::BlockQuote, nn);
        return 1;
      }
      // ATX heading
      if (c == '#') {
        // Counting stops at seven, enough to tell that a run is too long for a heading. The run
        // must also be followed by a blank or the line end, so "#tag" stays text.
        std::size_t i = nn;
        while (i < line_end_ && src_[i] == '#' && i - nn < 7) ++i;
        std::size_t level = i - nn;
        if (level <= 6 && (i == line_end_ || is_space_or_tab(src_[i]))) {
          advance_next_nonspace();
          close_unmatched();
          int h = add_child(B::Heading, nn);
          std::size_t a = i;
          while (a < line_end_ && is_space_or_tab(src_[a])) ++a;
          std::size_t b = trim_end(src_, a, line_end_);
          // closing sequence of #
          std::size_t k = b;
          while (k > a && src_[k - 1] == '#') --k;
          if (k == a) {
            b = a;
          } else if (k < b && is_space_or_tab(src_[k - 1])) {
            b = trim_end(src_, a, k);
          }
          blocks_[h].level = static_cast<unsigned>(level);
          heading_content(h, a, b);
          extend_to_line(h, line_end_);
          finalize(h);
          tip_ = blocks_[h].parent;
          consumed_ = true;
          return 2;
        }
      }
      // fenced code
      if (c == '`' || c == '~') {
        std::size_t i = nn;
        while (i < line_end_ && src_[i] == c) ++i;
        std::size_t len = i - nn;
        if (len >= 3) {
          std::string_view info = src_.substr(i, line_end_ - i);
          // A backtick in the info string rules out a backtick fence, so a line such as "``` a
          // ```" can be an inline code span.
          if (!(c == '`' && info.find('`') != npos)) {
            close_unmatched();
            int cb = add_child(B::Code, nn);
            Block& b = blocks_[cb];
            b.fenced = true;
            b.fence_char = c;
            b.fence_length = static_cast<int>(len);
            b.fence_offset = indent_;
            std::size_t a = i;
            while (a < line_end_ && is_space_or_tab(src_[a])) ++a;
            std::size_t e = trim_end(src_, a, line_end_);
            auto idx = static_cast<std::uint32_t>(out_.data.size());
            auto& d = out_.data.emplace_back();
            d.fenced = true;
            d.info = unescape(src_.substr(a, e - a));
            b.data = idx;
            extend_to_line(cb, line_end_);
            consumed_ = true;
            return 2;
          }
        }
      }
      // HTML block
      if (c == '<') {
        // The second condition covers a paragraph that this line might continue lazily; a kind 7
        // tag must not interrupt that one either.
        int kind = html_block_kind(nn, in_paragraph || (!all_closed_ && blocks_[tip_].type == B::Paragraph));
        if (kind) {
          close_unmatched();
          // Starts at offset_ rather than at the "<", so the indentation remains part of the HTML.
          int hb = add_child(B::Html, offset_);
          blocks_[hb].html_kind = kind;
          return 2;
        }
      }
      // table delimiter row under a paragraph line
      if (in_paragraph && (c == '|' || c == '-' || c == ':')) {
        if (start_table(container)) return 2;
      }
      // setext heading underline
      if (in_paragraph && (c == '=' || c == '-')) {
        std::size_t i = nn;
        while (i < line_end_ && src_[i] == c) ++i;
        if (line_is_blank(src_.substr(i, line_end_ - i))) {
          // Definitions are taken out first, because they cannot be heading text. If nothing is
          // left, the checks go on: "---" becomes a thematic break and "===" the text of the
          // paragraph.
          extract_definitions(container);
          Block& p = blocks_[container];
          if (!p.lines.empty()) {
            close_unmatched();
            // The paragraph becomes the heading in place and keeps its lines. finalize then no
            // longer treats it as a paragraph.
            p.type = B::Heading;
            p.level = c == '=' ? 1 : 2;
            std::size_t last = p.lines.size() - 1;
            p.lines[last].end = trim_end(src_, p.lines[last].start, p.lines[last].end);
            setext_attributes(container);
            extend_to_line(container, line_end_);
            finalize(container);
            tip_ = p.parent;
            consumed_ = true;
            return 2;
          }
        }
      }
      // thematic break
      if (c == '*' || c == '-' || c == '_') {
        // At least three marks with nothing but blanks between them: "- - -" is a break, which is
        // why this test comes before the list item.
        int count = 0;
        bool ok = true;
        for (std::size_t i = nn; i < line_end_; ++i) {
          if (src_[i] == c) ++count;
          else if (!is_space_or_tab(src_[i])) {
            ok = false;
            break;
          }
        }
        if (ok && count >= 3) {
          close_unmatched();
          int r = add_child(B::Rule, nn);
          extend_to_line(r, line_end_);
          finalize(r);
          tip_ = blocks_[r].parent;
          consumed_ = true;
          return 2;
        }
      }
      // footnote definition: not inside a paragraph, but right under reference definitions
      // (which are no paragraph once they are read)
      if (c == '[' && peek(nn + 1) == '^') {
        std::size_t i = nn + 2;
        while (i < line_end_ && src_[i] != ']' && !is_space_or_tab(src_[i]) && src_[i] != '[') ++i;
        // The label needs at least one character, without blanks or brackets, and must be followed
        // directly by "]:".
        const bool label = i > nn + 2 && i + 1 < line_end_ + 1 && peek(i) == ']' && peek(i + 1) == ':';
        if (label && in_paragraph) extract_definitions(container);
        if (label && (!in_paragraph || blocks_[container].lines.empty())) {
          std::string label(src_.substr(nn + 2, i - nn - 2));
          advance_next_nonspace();
          advance_offset(static_cast<int>(i + 2 - nn), false);
          while (is_space_or_tab(peek(offset_))) advance_offset(1, true);
          close_unmatched();
          int f = add_child(B::Footnote, nn);
          blocks_[f].extra = static_cast<int>(footnote_labels_.size());
          footnote_labels_.push_back(label);
          // Registered as soon as it is seen. The inline pass runs after all lines, so references
          // before and after the definition can find it.
          refs_.footnotes.insert(normalize_label(label));
          extend_to_line(f, line_end_);
          return 1;
        }
      }
    }
    // list item
    if (!indented_ || ct == B::List) {
      if (!indented_ && start_list_item(container)) return 1;
    }
    // indented code
    if (indented_ && blocks_[tip_].type != B::Paragraph && blocks_[tip_].type != B::Table && !blank_) {
      advance_offset(4, true);
      close_unmatched();
      add_child(B::Code, offset_);
      return 2;
    }
    return 0;
  }

  // p must be the position of a "<". Returns the kind of HTML block the line starts, or 0. Kinds 1
  // to 6 are recognised by how the line begins, kind 7 by the whole line.
  int html_block_kind(std::size_t p, bool in_paragraph) {
    std::string_view line = src_.substr(p, line_end_ - p);
    auto follows_end = [&](std::size_t k) {
      return k >= line.size() || is_space_or_tab(line[k]) || line[k] == '>';
    };
    for (std::string_view w : {"<pre", "<script", "<style", "<textarea"}) {
      if (iequals_prefix(line, 0, w) && follows_end(w.size())) return 1;
    }
    if (line.starts_with("<!--")) return 2;
    if (line.starts_with("<?")) return 3;
    if (line.size() >= 3 && line[1] == '!' && is_ascii_alpha(line[2])) return 4;
    if (line.starts_with("<![CDATA[")) return 5;
    std::size_t i = 1;
    if (i < line.size() && line[i] == '/') ++i;
    std::size_t ns = i;
    while (i < line.size() && is_ascii_alnum(line[i])) ++i;
    if (i > ns) {
      std::string name;
      for (std::size_t k = ns; k < i; ++k) name.push_back(ascii_lower(line[k]));
      if (std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end()) {
        // The name must end at a blank, ">", "/>" or the line end, so "<div-x>" is not taken for a
        // "div".
        if (i >= line.size() || is_space_or_tab(line[i]) || line[i] == '>' ||
            (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '>'))
          return 6;
      }
    }
    // Kind 7 is any other complete tag with nothing but blanks after it. It does not interrupt a
    // paragraph, so a tag on a wrapped line of prose stays inline.
    if (!in_paragraph) {
      std::size_t e = scan_html_tag(line, 0);
      if (e != npos && line_is_blank(line.substr(e))) {
        // A tag name must not be one of kind 1.
        std::size_t k = line[1] == '/' ? 2 : 1;
        std::size_t ke = k;
        while (ke < line.size() && (is_ascii_alnum(line[ke]) || line[ke] == '-')) ++ke;
        std::string name;
        for (std::size_t q = k; q < ke; ++q) name.push_back(ascii_lower(line[q]));
        // Keeps a lone "</pre>" or "</script>" from opening a block of its own.
        if (name != "pre" && name != "script" && name != "style" && name != "textarea") return 7;
      }
    }
    return 0;
  }

  // Turns the last line of the paragraph into a table head when the current line is a matching
  // delimiter row. The tests that can fail come before the first change, so on false the paragraph
  // is intact for the setext and other checks.
  bool start_table(int para) {
    std::vector<Align> aligns;
    if (!parse_delimiter_row(next_nonspace_, line_end_, aligns)) return false;
    Block& p = blocks_[para];
    if (p.lines.empty()) return false;
    const Piece& head = p.lines.back();
    auto head_cells = split_row(head.start, head.end);
    // A head "a | b" over "---|---|---" has two cells against three and makes no table.
    if (head_cells.size() != aligns.size()) return false;
    // Reference definitions may come before the head line.
    Piece head_piece = head;
    // The head line leaves the paragraph before its definitions are read, so it cannot be taken
    // for a definition's title. head refers to the removed element, hence the copy.
    p.lines.pop_back();
    extract_definitions(para);
    close_unmatched();
    int table;
    Block& pb = blocks_[para];
    // If nothing but the head was left, the paragraph block itself becomes the table. Otherwise
    // the earlier lines stay a paragraph and the table follows as a new block.
    if (pb.lines.empty()) {
      pb.type = B::Table;
      pb.start = head_piece.start;
      table = para;
    } else {
      pb.end = trim_end(src_, pb.lines.back().start, pb.lines.back().end);
      int parent = pb.parent;
      finalize(para);
      tip_ = parent;
      table = add_child(B::Table, head_piece.start);
    }
    // Looked up again because add_child may have moved the blocks, which would leave pb dangling.
    Block& t = blocks_[table];
    t.extra = static_cast<int>(tables_.size());
    TableRows& rows = tables_.emplace_back();
    rows.aligns = std::move(aligns);
    rows.rows.push_back(std::move(head_cells));
    rows.row_start.push_back(head_piece.start);
    rows.row_end.push_back(trim_end(src_, head_piece.start, head_piece.end));
    t.lines.clear();
    t.open = true;
    tip_ = table;
    extend_to_line(table, line_end_);
    consumed_ = true;
    return true;
  }

  bool start_list_item(int container) {
    std::size_t nn = next_nonspace_;
    char c = peek(nn);
    bool ordered = false;
    std::uint64_t number = 0;
    char marker = 0;
    std::size_t mlen = 0;
    if (c == '*' || c == '+' || c == '-') {
      marker = c;
      mlen = 1;
    } else if (is_ascii_digit(c)) {
      std::size_t i = nn;
      // Reads up to ten digits to detect numbers that are too long; nine are allowed, so number
      // cannot overflow.
      while (i < line_end_ && is_ascii_digit(src_[i]) && i - nn < 10) {
        number = number * 10 + static_cast<std::uint64_t>(src_[i] - '0');
        ++i;
      }
      if (i - nn > 9 || i >= line_end_ || (src_[i] != '.' && src_[i] != ')')) return false;
      ordered = true;
      marker = src_[i];
      mlen = i + 1 - nn;
    } else {
      return false;
    }
    char after = peek(nn + mlen);
    if (!(after == '\n' || is_space_or_tab(after))) return false;
    bool in_paragraph = blocks_[container].type == B::Paragraph;
    // Inside a paragraph a list item must not be empty, and an ordered one must start at 1. This
    // keeps a wrapped line that happens to begin with "1986." as prose.
    if (in_paragraph) {
      if (ordered && number != 1) return false;
      if (line_is_blank(src_.substr(nn + mlen, line_end_ - (nn + mlen)))) return false;
    }
    int marker_offset = indent_;
    advance_next_nonspace();
    advance_offset(static_cast<int>(mlen), true);
    int spaces_start_col = column_;
    std::size_t spaces_start_offset = offset_;
    bool saved_partial = partial_tab_;
    // Measures the gap after the marker, five columns at most. "-  a" has a gap of 2, so its
    // padding is 3.
    do {
      advance_offset(1, true);
    } while (column_ - spaces_start_col < 5 && is_space_or_tab(peek(offset_)));
    bool blank_item = peek(offset_) == '\n';
    int spaces_after = column_ - spaces_start_col;
    int padding;
    // With five or more columns, one belongs to the marker and the rest begins indented code; an
    // empty item also gets one. The position is therefore reset to just after the marker and moved
    // by a single column.
    if (spaces_after >= 5 || spaces_after < 1 || blank_item) {
      padding = static_cast<int>(mlen) + 1;
      column_ = spaces_start_col;
      offset_ = spaces_start_offset;
      partial_tab_ = saved_partial;
      if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
    } else {
      padding = static_cast<int>(mlen) + spaces_after;
    }
    close_unmatched();
    Block& tb = blocks_[tip_];
    // After closing, the tip is the list when the previous item ended here. A different marker,
    // such as "2)" after "1.", starts a new list, and add_child closes the old one since lists
    // cannot nest directly.
    if (tb.type != B::List || tb.ordered != ordered || tb.marker != marker) {
      int l = add_child(B::List, nn);
      blocks_[l].ordered = ordered;
      blocks_[l].marker = marker;
      blocks_[l].number = number;
    }
    int it = add_child(B::Item, nn);
    Block& ib = blocks_[it];
    ib.ordered = ordered;
    ib.marker = marker;
    ib.number = number;
    ib.marker_offset = marker_offset;
    ib.padding = padding;
    extend_to_line(it, trim_end(src_, nn, std::min(nn + mlen, line_end_)));
    return true;
  }

  // Takes a trailing "{...}" attribute block off a heading's content.
  void heading_content(int h, std::size_t a, std::size_t b) {
    Block& hb = blocks_[h];
    auto idx = static_cast<std::uint32_t>(out_.data.size());
    auto& d = out_.data.emplace_back();
    d.level = hb.level;
    hb.data = idx;
    b = heading_attributes(idx, a, b);
    hb.lines.push_back(Piece{a, b, 0});
  }

  void setext_attributes(int h) {
    Block& hb = blocks_[h];
    auto idx = static_cast<std::uint32_t>(out_.data.size());
    out_.data.emplace_back().level = hb.level;
    hb.data = idx;
    // Attributes are looked for on the last line of the heading text only. Its trailing blanks
    // must be gone already, as the "}" has to be the last byte.
    Piece& last = hb.lines.back();
    last.end = heading_attributes(idx, last.start, last.end);
  }

  // Returns the new end of the heading text, or b when there is no attribute block. "Title {#top
  // .wide k=v}" sets the id "top", the class "wide" and the attribute k to "v", and leaves
  // "Title".
  std::size_t heading_attributes(std::uint32_t idx, std::size_t a, std::size_t b) {
    if (b <= a || src_[b - 1] != '}') return b;
    std::size_t open = npos;
    for (std::size_t k = b - 1; k > a; --k) {
      if (src_[k - 1] == '{') {
        open = k - 1;
        break;
      }
      // A second "}" before any "{" means that the last brace closes no simple block, so the text
      // stays whole.
      if (src_[k - 1] == '}') return b;
    }
    if (open == npos) return b;
    std::string_view inner = src_.substr(open + 1, b - 1 - open - 1);
    TagData parsed;
    std::size_t i = 0;
    while (i < inner.size()) {
      while (i < inner.size() && is_space_or_tab(inner[i])) ++i;
      std::size_t s = i;
      while (i < inner.size() && !is_space_or_tab(inner[i])) ++i;
      std::string_view tok = inner.substr(s, i - s);
      if (tok.empty()) break;
      if (tok[0] == '#') {
        // With several ids the last one wins; a "#" alone is ignored.
        if (tok.size() > 1) parsed.id = std::string(tok.substr(1));
      } else if (tok[0] == '.') {
        if (tok.size() > 1) parsed.classes.emplace_back(tok.substr(1));
      } else {
        auto eq = tok.find('=');
        if (eq == npos) parsed.attributes.emplace_back(std::string(tok), std::string());
        else parsed.attributes.emplace_back(std::string(tok.substr(0, eq)), std::string(tok.substr(eq + 1)));
      }
    }
    TagData& d = out_.data[idx];
    d.id = std::move(parsed.id);
    d.classes = std::move(parsed.classes);
    d.attributes = std::move(parsed.attributes);
    return trim_end(src_, a, open);
  }

  // Parses one definition at the start of t; returns its end (after the line) or npos.
  static std::size_t scan_definition(std::string_view t, std::string& label, std::string& dest,
                                     std::string& title, bool& has_title) {
    std::size_t le = scan_link_label(t, 0);
    if (le == npos || le >= t.size() || t[le] != ':') return npos;
    // le lies just past the "]": for "[foo]:" it is 5, and three characters from position 1 give
    // "foo".
    label = std::string(t.substr(1, le - 2));
    bool ok;
    std::size_t p = skip_spaces_one_newline(t, le + 1, ok);
    std::size_t de = scan_destination(t, p, dest);
    if (de == npos) return npos;
    // An empty destination is accepted only when written with angle brackets.
    if (t[p] != '<' && de == p) return npos;
    std::size_t before_title = de;
    std::size_t q = skip_spaces_one_newline(t, de, ok);
    has_title = false;
    std::size_t te = npos;
    // Blanks must separate the title from the destination, so a title directly after it is not
    // tried.
    if (q != de) te = scan_title(t, q, title);
    auto line_rest_blank = [&](std::size_t k) -> std::size_t {
      while (k < t.size() && is_space_or_tab(t[k])) ++k;
      if (k >= t.size()) return k;
      if (t[k] == '\n') return k + 1;
      return npos;
    };
    if (te != npos) {
      std::size_t e = line_rest_blank(te);
      if (e != npos) {
        has_title = true;
        return e;
      }
    }
    // The text after the destination was no usable title. If it stands on the next line, the
    // definition ends before it and that line stays in the paragraph; on the same line, the rest
    // is not blank and the definition fails.
    title.clear();
    return line_rest_blank(before_title);
  }

  // Takes reference definitions off the front of a paragraph and removes their lines. It may run
  // more than once on the same paragraph, since lines already taken are gone.
  void extract_definitions(int para) {
    Block& p = blocks_[para];
    if (p.lines.empty() || src_[p.lines[0].start] != '[') return;
    std::string joined;
    std::vector<std::size_t> starts;  // offset of each line in joined
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      // scan_definition needs one continuous text, because a definition can span lines; starts
      // leads back from it to the source lines.
      starts.push_back(joined.size());
      joined.append(src_.substr(p.lines[i].start, p.lines[i].end - p.lines[i].start));
      if (i + 1 < p.lines.size()) joined.push_back('\n');
    }
    std::size_t pos = 0;
    std::size_t consumed_lines = 0;
    std::string_view t = joined;
    while (pos < t.size() && t[pos] == '[') {
      std::string label, dest, title;
      bool has_title = false;
      std::size_t e = scan_definition(t.substr(pos), label, dest, title, has_title);
      if (e == npos) break;
      std::size_t abs_end = pos + e;
      // line index of the definition's last line
      std::size_t first_line = consumed_lines;
      // Finds the last line the definition reaches. If it ends at offset 8 and the next line
      // starts at 8, that line is not included.
      std::size_t last_line = first_line;
      while (last_line + 1 < starts.size() && starts[last_line + 1] < abs_end) ++last_line;
      std::string norm = normalize_label(label);
      // A definition whose label normalizes to nothing is not recorded, though its lines are still
      // removed.
      if (!norm.empty()) {
        Definition d;
        d.label = label;
        d.normalized = norm;
        d.destination = dest;
        if (has_title) d.title = title;
        d.start = p.lines[first_line].start;
        d.end = p.lines[last_line].end;
        d.end = trim_end(src_, d.start, d.end);
        // Links use the first definition of a label, while out_.definitions lists repeated ones
        // too, and same_definitions compares their number.
        if (refs_.links.find(norm) == refs_.links.end())
          refs_.links.emplace(norm, LinkTarget{dest, title, has_title});
        out_.definitions.push_back(std::move(d));
      }
      consumed_lines = last_line + 1;
      pos = abs_end;
      if (consumed_lines >= p.lines.size()) break;
    }
    if (consumed_lines > 0) {
      p.lines.erase(p.lines.begin(), p.lines.begin() + static_cast<std::ptrdiff_t>(consumed_lines));
      if (!p.lines.empty()) p.start = p.lines[0].start;
    }
  }

  // Closes a block and settles what depends on its complete content. A second call does nothing,
  // so callers need not know whether the block is already closed.
  void finalize(int b) {
    Block& blk = blocks_[b];
    if (!blk.open) return;
    blk.open = false;
    switch (blk.type) {
      case B::Paragraph:
        extract_definitions(b);
        if (blocks_[b].lines.empty()) {
          blocks_[b].removed = true;
        } else {
          Block& pb = blocks_[b];
          pb.start = pb.lines[0].start;
          auto& last = pb.lines.back();
          last.end = trim_end(src_, last.start, last.end);
          pb.end = last.end;
        }
        break;
      case B::Code:
        if (!blk.fenced) {
          // Blank lines at the end of indented code are not part of it. A fenced block keeps its
          // own, as its fence marks the end.
          while (!blk.lines.empty() &&
                 line_is_blank(
                     src_.substr(blk.lines.back().start, blk.lines.back().end - blk.lines.back().start)))
            blk.lines.pop_back();
          // Indented code gets its data entry here, while a fenced block received one with its
          // opening line.
          auto idx = static_cast<std::uint32_t>(out_.data.size());
          out_.data.emplace_back();
          blocks_[b].data = idx;
        }
        break;
      case B::List: {
        // A list is loose when a blank line separates two items or two direct children of an item.
        // "- a", blank, "- b" is loose; a blank line after the last item changes nothing.
        bool tight = true;
        const auto children = blk.children;
        for (std::size_t i = 0; i < children.size() && tight; ++i) {
          int item = children[i];
          bool has_next = i + 1 < children.size();
          if (ends_with_blank_line(item) && has_next) {
            tight = false;
            break;
          }
          const auto& sub = blocks_[item].children;
          for (std::size_t j = 0; j < sub.size(); ++j) {
            bool sub_next = j + 1 < sub.size();
            if (ends_with_blank_line(sub[j]) && (has_next || sub_next)) {
              tight = false;
              break;
            }
          }
        }
        blocks_[b].tight = tight;
        break;
      }
      default: break;
    }
  }

  // A blank line may be recorded on a nested block, so the search goes down through the last
  // children of lists and items. last_line_checked lets it go down through each of them once,
  // which keeps deep nesting cheap.
  bool ends_with_blank_line(int b) {
    while (b >= 0) {
      Block& blk = blocks_[b];
      if (blk.last_line_blank) return true;
      if (!blk.last_line_checked && (blk.type == B::List || blk.type == B::Item)) {
        blk.last_line_checked = true;
        b = blk.children.empty() ? -1 : blk.children.back();
      } else {
        blk.last_line_checked = true;
        break;
      }
    }
    return false;
  }

  // ---- events ----

  void push(Kind k, Tag t, std::size_t s, std::size_t e, std::uint32_t data = Event::kNoData) {
    out_.events.push_back(Event{k, t, false, data, s, e, {}});
  }

  std::uint32_t new_data() {
    auto idx = static_cast<std::uint32_t>(out_.data.size());
    out_.data.emplace_back();
    return idx;
  }

  void inline_content(const std::vector<Piece>& pieces) {
    // Created with the first inline content, when refs_ is already complete, and then shared by
    // all leaves.
    if (!inline_) inline_ = std::make_unique<InlineParser>(src_, refs_, out_);
    inline_->parse(pieces);
  }

  std::unique_ptr<InlineParser> inline_;

  // Emits the events of block b and everything inside it. Containers are walked with an explicit
  // stack, so that deeply nested quotes and lists cannot exhaust the call stack.
  void emit(int root) {
    // data carries the index used by the start event to the end event, so both refer to the same
    // TagData. tight hands the list's tightness down to the paragraphs in its items.
    struct Frame {
      int block;
      bool tight;
      std::size_t next_child;
      std::uint32_t data;
    };
    std::vector<Frame> stack;
    auto enter = [&](int b, bool tight) {
      Block& blk = blocks_[b];
      if (blk.removed) return;
      switch (blk.type) {
        case B::Document: stack.push_back(Frame{b, false, 0, Event::kNoData}); return;
        case B::BlockQuote:
          push(Kind::Start, Tag::BlockQuote, blk.start, blk.end);
          stack.push_back(Frame{b, false, 0, Event::kNoData});
          return;
        case B::List: {
          std::uint32_t d = new_data();
          out_.data[d].ordered = blk.ordered;
          out_.data[d].start_number = blk.number;
          out_.data[d].tight = blk.tight;
          push(Kind::Start, Tag::List, blk.start, blk.end, d);
          stack.push_back(Frame{b, blk.tight, 0, d});
          return;
        }
        case B::Item:
          push(Kind::Start, Tag::Item, blk.start, blk.end);
          if (!blk.children.empty()) {
            int first = blk.children.front();
            // Emitted between the start of the item and its paragraph, and it moves the
            // paragraph's start, so it has to run before that paragraph is emitted.
            if (blocks_[first].type == B::Paragraph && !blocks_[first].removed) task_marker(first);
          }
          stack.push_back(Frame{b, tight, 0, Event::kNoData});
          return;
        case B::Footnote: {
          std::uint32_t d = new_data();
          out_.data[d].label = footnote_labels_[static_cast<std::size_t>(blk.extra)];
          push(Kind::Start, Tag::FootnoteDefinition, blk.start, blk.end, d);
          stack.push_back(Frame{b, false, 0, d});
          return;
        }
        default: emit_leaf(b, tight); return;
      }
    };
    enter(root, false);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Block& blk = blocks_[f.block];
      if (f.next_child < blk.children.size()) {
        // next_child is advanced before enter, which may push a frame and thereby invalidate f;
        // nothing may use f after that call.
        int child = blk.children[f.next_child++];
        // Tightness passes through lists and items only. A paragraph in a quote inside a tight
        // item still gets its paragraph events.
        bool child_tight = blk.type == B::List || blk.type == B::Item ? f.tight : false;
        enter(child, child_tight);
        continue;
      }
      Frame done = f;
      stack.pop_back();
      switch (blk.type) {
        case B::BlockQuote: push(Kind::End, Tag::BlockQuote, blk.start, blk.end); break;
        case B::List: push(Kind::End, Tag::List, blk.start, blk.end, done.data); break;
        case B::Item: push(Kind::End, Tag::Item, blk.start, blk.end); break;
        case B::Footnote: push(Kind::End, Tag::FootnoteDefinition, blk.start, blk.end, done.data); break;
        default: break;
      }
    }
  }

  void emit_leaf(int b, bool tight) {
    Block& blk = blocks_[b];
    switch (blk.type) {
      case B::Paragraph:
        if (blk.lines.empty()) break;
        // In a tight list the inline events stand directly inside the item, without a paragraph
        // around them.
        if (!tight) push(Kind::Start, Tag::Paragraph, blk.start, blk.end);
        inline_content(blocks_[b].lines);
        if (!tight) push(Kind::End, Tag::Paragraph, blocks_[b].start, blocks_[b].end);
        break;
      case B::Heading:
        push(Kind::Start, Tag::Heading, blk.start, blk.end, blk.data);
        inline_content(blocks_[b].lines);
        push(Kind::End, Tag::Heading, blocks_[b].start, blocks_[b].end, blocks_[b].data);
        break;
      case B::Rule: push(Kind::Rule, Tag::None, blk.start, blk.end); break;
      case B::Code: {
        push(Kind::Start, Tag::CodeBlock, blk.start, blk.end, blk.data);
        for (const auto& l : blocks_[b].lines) {
          // Finds the line ending again, as pieces store just the content; push_line_text needs it
          // to tell a plain "\n" from CRLF or the end of the input.
          std::size_t next = l.end;
          if (next < src_.size())
            next += (src_[next] == '\r' && next + 1 < src_.size() && src_[next + 1] == '\n') ? 2 : 1;
          push_line_text(Kind::Text, l.start, l.end, next, l.spaces);
        }
        push(Kind::End, Tag::CodeBlock, blocks_[b].start, blocks_[b].end, blocks_[b].data);
        break;
      }
      case B::Html: {
        push(Kind::Start, Tag::HtmlBlock, blk.start, blk.end);
        for (const auto& l : blocks_[b].lines) {
          std::size_t next = l.end;
          if (next < src_.size())
            next += (src_[next] == '\r' && next + 1 < src_.size() && src_[next + 1] == '\n') ? 2 : 1;
          push_line_text(Kind::Html, l.start, l.end, next, l.spaces);
        }
        push(Kind::End, Tag::HtmlBlock, blocks_[b].start, blocks_[b].end);
        break;
      }
      case B::Table: {
        const TableRows& t = tables_[static_cast<std::size_t>(blk.extra)];
        std::uint32_t d = new_data();
        out_.data[d].alignments = t.aligns;
        push(Kind::Start, Tag::Table, blk.start, blk.end, d);
        std::size_t columns = t.aligns.size();
        for (std::size_t r = 0; r < t.rows.size(); ++r) {
          Tag row_tag = r == 0 ? Tag::TableHead : Tag::TableRow;
          std::size_t rs = t.row_start[r], re = t.row_end[r];
          push(Kind::Start, row_tag, rs, re);
          // Every row gets as many cells as the delimiter row has columns: surplus cells are
          // dropped, and missing ones are added empty at the end of the row.
          for (std::size_t c = 0; c < columns; ++c) {
            if (c < t.rows[r].size()) {
              Piece cell = t.rows[r][c];
              push(Kind::Start, Tag::TableCell, cell.start, cell.end);
              if (cell.end > cell.start) inline_content(std::vector<Piece>{cell});
              push(Kind::End, Tag::TableCell, cell.start, cell.end);
            } else {
              push(Kind::Start, Tag::TableCell, re, re);
              push(Kind::End, Tag::TableCell, re, re);
            }
          }
          push(Kind::End, row_tag, rs, re);
        }
        push(Kind::End, Tag::Table, blocks_[b].start, blocks_[b].end, d);
        break;
      }
      default: break;
    }
  }

  // "[ ]" or "[x]" opening the first paragraph of a list item.
  void task_marker(int para) {
    Block& p = blocks_[para];
    Piece& first = p.lines[0];
    std::string_view t = src_.substr(first.start, first.end - first.start);
    if (t.size() < 3 || t[0] != '[' || t[2] != ']') return;
    if (!(t[1] == ' ' || t[1] == 'x' || t[1] == 'X')) return;
    // The marker needs a blank after it, so "[x](url)" stays a link.
    if (t.size() > 3 && !is_space_or_tab(t[3])) return;
    // A marker with no text after it in the whole paragraph is left as plain text.
    if (t.size() == 3 && p.lines.size() == 1) return;
    Event e{Kind::TaskListMarker, Tag::None, t[1] != ' ', Event::kNoData, first.start, first.start + 3, {}};
    out_.events.push_back(e);
    // Moves the text start past the marker, or the inline pass would read the brackets a second
    // time.
    first.start += 3;
    while (first.start < first.end && is_space_or_tab(src_[first.start])) ++first.start;
    // When the marker stood alone on its line, that line is now empty and is removed; the test
    // above ensures that another one follows.
    if (first.start == first.end && p.lines.size() > 1) {
      p.lines.erase(p.lines.begin());
    }
    p.start = p.lines[0].start;
  }
};

}  // namespace

Parse parse(std::string_view source) {
  Parse out;
  // The reserved sizes are estimates from the source length. Denser input makes the vectors grow,
  // which is harmless because events refer to their TagData by index.
  out.events.reserve(source.size() / 8 + 16);
  out.data.reserve(source.size() / 32 + 16);
  BlockParser bp(source, out);
  bp.run();
  return out;
}

}  // namespace files::markdown::syntax
