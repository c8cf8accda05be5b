// Inline pass of the Markdown parser: code spans, math, emphasis, strikethrough, links, images,
// autolinks, raw HTML, character references, footnote references and line breaks, each with its
// byte range in the source.

#include <array>
#include <unordered_map>

#include "files/markdown/syntax.hpp"
#include "files/markdown/syntax_blocks.hpp"
#include "files/markdown/syntax_util.hpp"

namespace files::markdown::syntax::detail {

namespace {

// Also serves as "nothing recorded yet" in the three arrays that remember failed searches.
constexpr auto npos = std::string_view::npos;

// Open and Close become start and end events for the node's tag, and the other kinds map one to
// one to event kinds.
enum class NK : std::uint8_t { Text, Code, Math, DisplayMath, Html, FootRef, Soft, Hard, Open, Close };

// A piece of scanned content in a doubly linked list whose links are indices into Impl::nodes.
// Indices stay valid when the vector grows, while references and pointers do not. s and e are
// content offsets and become source offsets in emit.
struct Node {
  NK kind = NK::Text;
  Tag tag = Tag::None;
  bool plain = true;  // a text node whose text is its content range
  std::uint32_t data = Event::kNoData;
  std::size_t s = 0, e = 0;  // content range
  std::string_view text;     // when not plain
  int prev = -1, next = -1;
};

// A run of '*', '_' or '~' that may open or close emphasis. These entries form their own linked
// list, apart from the nodes. count shrinks as characters are used up by matches, while orig keeps
// the first length because the multiple-of-three test needs it.
struct Delim {
  int node;
  char ch;
  int count;
  int orig;
  bool can_open;
  bool can_close;
  int prev = -1, next = -1;
};

// An open '[' or '![' waiting for its ']'. prev_delim is the last delimiter before the bracket, so
// the delimiters inside the brackets are exactly those after it in the list. bracket_after is set
// once another bracket opens later, which rules out using the enclosed text itself as a reference
// label.
struct Bracket {
  int node;
  std::size_t pos;  // content index just after the bracket
  bool image;
  bool active = true;
  bool bracket_after = false;
  int prev_delim;
};

// Ties one line of the joined content to its place in the source. length leaves out the newline
// that joins the lines.
struct Mapping {
  std::size_t content_start;
  std::size_t source_start;
  std::size_t length;
};

// These characters must match the cases of the switch in scan(). One that has a case but is
// missing here would be swallowed whenever it follows ordinary text, because the default branch
// runs on to the next special character.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\n\\`$*_~[!]<&")) t[c] = true;
  return t;
}
constexpr auto kSpecial = make_special();

}  // namespace

// Works in three steps for each leaf block. scan() reads the content left to right into a node
// list and resolves code spans, math, HTML and links as it meets them, so emphasis characters
// inside a code span are never seen as delimiters. process_emphasis() then pairs the delimiters
// that remain, and emit() turns the nodes into events with source offsets. The same object is used
// again for later blocks, so run() resets its state first.
struct InlineParser::Impl {
  std::string_view src;
  const References& refs;
  Parse& out;

  // Holds the joined lines when the content is not a single plain slice. The next block overwrites
  // it, so nothing stored in the result may point here.
  std::string buf;
  std::string_view text;
  // Ordered by content_start, which to_source() relies on for its binary search.
  std::vector<Mapping> map;
  std::vector<Node> nodes;
  int head = -1, tail = -1;
  std::vector<Delim> delims;
  // Tail of the delimiter list. No head is stored, so first_delim_after() finds it by walking
  // back.
  int last_delim = -1;
  std::vector<Bracket> brackets;
  // Link openers below this index are inactive: links cannot hold links.
  std::size_t inactive_below = 0;
  std::array<std::size_t, 2> no_quote_end{};         // unclosed attribute quotes (" and ')
  std::array<std::size_t, 65> no_backtick_closer{};  // searches for runs of length L failed from here on
  // Where a search for the end of a comment, processing instruction, CDATA section, declaration
  // or display math last failed: no later search can succeed, so each is scanned at most once.
  std::array<std::size_t, 5> no_terminator{};

  // Keeps references to the link table and the output, so both must outlive this object.
  Impl(std::string_view s, const References& r, Parse& o) : src(s), refs(r), out(o) {}

  // Finds the last line that starts at or before p and adds the offset within it. For lines at
  // source [0, 3) and [5, 8), the content starts are 0 and 4: offset 3, the joining newline, gives
  // 3, and offset 4 gives 5. A break covering content [3, 4) therefore covers source [3, 5),
  // including any prefix skipped between the lines.
  std::size_t to_source(std::size_t p) const {
    if (map.size() == 1) return map[0].source_start + p;
    std::size_t lo = 0, hi = map.size();
    while (hi - lo > 1) {
      std::size_t mid = (lo + hi) / 2;
      if (map[mid].content_start <= p) lo = mid;
      else hi = mid;
    }
    const Mapping& m = map[lo];
    std::size_t off = p - m.content_start;
    // Keeps a position on the joining newline from running past the end of its line.
    if (off > m.length) off = m.length;
    return m.source_start + off;
  }

  // Appends at the tail. Takes the node by value and returns its index, since push_back may move
  // all the nodes.
  int add_node(Node n) {
    int idx = static_cast<int>(nodes.size());
    n.prev = tail;
    n.next = -1;
    nodes.push_back(n);
    if (tail >= 0) nodes[tail].next = idx;
    else head = idx;
    tail = idx;
    return idx;
  }

  // Links a new node directly behind an existing one. Its storage index is still the highest, so
  // index order is not content order and the content must be walked through next.
  int insert_after(int at, Node n) {
    int idx = static_cast<int>(nodes.size());
    n.prev = at;
    n.next = nodes[at].next;
    nodes.push_back(n);
    if (nodes[idx].next >= 0) nodes[nodes[idx].next].prev = idx;
    else tail = idx;
    nodes[at].next = idx;
    return idx;
  }

  int insert_before(int at, Node n) {
    int idx = static_cast<int>(nodes.size());
    n.next = at;
    n.prev = nodes[at].prev;
    nodes.push_back(n);
    if (nodes[idx].prev >= 0) nodes[nodes[idx].prev].next = idx;
    else head = idx;
    nodes[at].prev = idx;
    return idx;
  }

  // Takes the node out of the list but leaves it in the vector, so the indices held by delimiters
  // and brackets stay correct. Its own links are cleared, so read next before calling this when
  // walking the list.
  void unlink(int idx) {
    Node& n = nodes[idx];
    if (n.prev >= 0) nodes[n.prev].next = n.next;
    else head = n.next;
    if (n.next >= 0) nodes[n.next].prev = n.prev;
    else tail = n.prev;
    n.prev = n.next = -1;
  }

  // The range must lie within one line, because emit() uses its content length as its source
  // length.
  int text_node(std::size_t s, std::size_t e) {
    return add_node(Node{NK::Text, Tag::None, true, Event::kNoData, s, e, {}});
  }

  // A deque does not move its elements when it grows at the end, so the returned view stays valid
  // as more texts are added, even for short strings that keep their characters inside the string
  // object.
  std::string_view own(std::string s) { return out.storage.emplace_back(std::move(s)); }

  // A view of content [s, e) that lives as long as the parse result.
  std::string_view stable_slice(std::size_t s, std::size_t e) {
    // With a single line, content and source differ only by a fixed offset, so the source can be
    // sliced directly.
    if (map.size() == 1 || text.data() != buf.data()) return src.substr(to_source(s), e - s);
    // inside one line?
    std::size_t a = to_source(s);
    std::size_t b = to_source(e);
    // The source bytes can stand in for the content only if both length and characters agree. A
    // range over two lines with a skipped prefix between them is longer in the source, so it gets
    // an owned copy.
    if (b >= a && b - a == e - s && src.substr(a, e - s) == text.substr(s, e - s))
      return src.substr(a, e - s);
    return own(std::string(text.substr(s, e - s)));
  }

  // The entry stays in delims with its links cleared, so a caller that goes on walking must save
  // next first.
  void remove_delim(int d) {
    Delim& x = delims[d];
    if (x.prev >= 0) delims[x.prev].next = x.next;
    if (x.next >= 0) delims[x.next].prev = x.prev;
    else last_delim = x.prev;
    x.prev = x.next = -1;
  }

  void run(const std::vector<Piece>& pieces) {
    nodes.clear();
    delims.clear();
    brackets.clear();
    map.clear();
    head = tail = -1;
    last_delim = -1;
    // Failed searches are positions in the current content and would be wrong for the next block.
    no_backtick_closer.fill(npos);
    no_terminator.fill(npos);
    no_quote_end.fill(npos);
    inactive_below = 0;
    // The common case of a single line is parsed in place, without a copy.
    if (pieces.size() == 1 && pieces[0].spaces == 0) {
      text = src.substr(pieces[0].start, pieces[0].end - pieces[0].start);
      map.push_back({0, pieces[0].start, text.size()});
    } else {
      buf.clear();
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        map.push_back({buf.size(), p.start, p.end - p.start});
        buf.append(src.substr(p.start, p.end - p.start));
        if (i + 1 < pieces.size()) buf.push_back('\n');
      }
      // Set after the loop, since appending may move the buffer.
      text = buf;
    }
    scan();
    process_emphasis(-1);
    emit();
  }

  void scan() {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
      char c = text[pos];
      switch (c) {
        case '\n': pos = line_break(pos); break;
        case '\\':
          // The backslash and the newline together form the hard break, so neither shows up as
          // text.
          if (pos + 1 < n && text[pos + 1] == '\n') {
            add_node(Node{NK::Hard, Tag::None, false, Event::kNoData, pos, pos + 2, {}});
            pos += 2;
          } else if (pos + 1 < n && is_ascii_punct(text[pos + 1])) {
            // The text starts after the backslash. In "a\*b" this leaves a gap between source
            // ranges [0, 1) and [2, 4), which keeps emit() from merging the two and bringing the
            // backslash back.
            text_node(pos + 1, pos + 2);
            pos += 2;
          } else {
            text_node(pos, pos + 1);
            ++pos;
          }
          break;
        case '`': pos = code_span(pos); break;
        case '$': pos = math(pos); break;
        case '*':
        case '_':
        case '~': pos = delimiter_run(pos); break;
        case '[':
          // The bracket goes in as plain text first. It stays text if no link forms, and otherwise
          // close_bracket() turns this very node into the start of the link.
          brackets.push_back(Bracket{text_node(pos, pos + 1), pos + 1, false, true, false, last_delim});
          if (brackets.size() > 1) brackets[brackets.size() - 2].bracket_after = true;
          ++pos;
          break;
        case '!':
          if (pos + 1 < n && text[pos + 1] == '[') {
            brackets.push_back(Bracket{text_node(pos, pos + 2), pos + 2, true, true, false, last_delim});
            if (brackets.size() > 1) brackets[brackets.size() - 2].bracket_after = true;
            pos += 2;
          } else {
            text_node(pos, pos + 1);
            ++pos;
          }
          break;
        case ']': pos = close_bracket(pos); break;
        case '<': pos = angle(pos); break;
        case '&': pos = entity(pos); break;
        default: {
          // Begins one past pos, so the loop moves forward whatever the first character is.
          std::size_t e = pos + 1;
          while (e < n && !kSpecial[static_cast<unsigned char>(text[e])]) ++e;
          // Spaces before a newline belong to the break, and line_break() counts them again from
          // the newline. Spaces at the end of the content are kept.
          std::size_t te = e;
          if (e < n && text[e] == '\n') {
            while (te > pos && text[te - 1] == ' ') --te;
          }
          if (te > pos) text_node(pos, te);
          pos = e;
          break;
        }
      }
    }
  }

  // Two or more spaces before the newline make a hard break. For "foo  \n" k is 2 and the break
  // covers [3, 6).
  std::size_t line_break(std::size_t pos) {
    std::size_t k = 0;
    while (k < pos && text[pos - 1 - k] == ' ') ++k;
    add_node(Node{k >= 2 ? NK::Hard : NK::Soft, Tag::None, false, Event::kNoData, pos - k, pos + 1, {}});
    return pos + 1;
  }

  std::size_t code_span(std::size_t pos) {
    const std::size_t n = text.size();
    std::size_t e = pos;
    while (e < n && text[e] == '`') ++e;
    std::size_t len = e - pos;
    // Longer runs are clamped only to keep the index in bounds. The length test beside each use
    // keeps them from being remembered, so they are searched for again.
    std::size_t slot = std::min<std::size_t>(len, 64);
    if (len <= 64 && no_backtick_closer[slot] != npos && no_backtick_closer[slot] <= pos) {
      text_node(pos, e);
      return e;
    }
    std::size_t i = e;
    while (i < n) {
      if (text[i] != '`') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && text[j] == '`') ++j;
      // Only a whole run of the same length closes the span, so a run of another length is skipped
      // entirely and becomes part of the content.
      if (j - i == len) {
        std::string_view raw = text.substr(e, i - e);
        bool has_newline = raw.find('\n') != npos;
        std::string_view content;
        std::string tmp;
        // Newlines read as spaces in code, so the content no longer equals the source and needs
        // its own storage.
        if (has_newline) {
          tmp.assign(raw);
          for (char& ch : tmp)
            if (ch == '\n') ch = ' ';
          raw = tmp;
        }
        std::size_t a = 0, b = raw.size();
        // Drops one space from each side unless the content is all spaces, which lets code begin
        // or end with a backtick. In "`` ` ``" the raw content is " ` " and the result is "`".
        if (b >= 2 && raw.front() == ' ' && raw.back() == ' ' && raw.find_first_not_of(' ') != npos) {
          ++a;
          --b;
        }
        if (has_newline) content = own(std::string(raw.substr(a, b - a)));
        else content = stable_slice(e + a, e + b);
        Node nd{NK::Code, Tag::None, false, Event::kNoData, pos, j, content};
        add_node(nd);
        return j;
      }
      i = j;
    }
    if (len <= 64) no_backtick_closer[slot] = pos;
    text_node(pos, e);
    return e;
  }

  // Returns the position after the formula, or after the dollars kept as text when none forms.
  std::size_t math(std::size_t pos) {
    const std::size_t n = text.size();
    if (pos + 1 < n && text[pos + 1] == '$') {
      std::size_t close = find_terminator(4, "$$", pos + 2);
      // Empty display math is refused, so "$$$$" stays text.
      if (close != npos && close > pos + 2) {
        Node nd{NK::DisplayMath, Tag::None, false, Event::kNoData, pos, close + 2, {}};
        nd.text = stable_slice(pos + 2, close);
        add_node(nd);
        return close + 2;
      }
      text_node(pos, pos + 2);
      return pos + 2;
    }
    // An opening dollar must be directly followed by content, so "$ 5" does not start math.
    if (pos + 1 < n && !is_space_or_tab(text[pos + 1]) && text[pos + 1] != '\n') {
      std::size_t q = pos + 1;
      while (q < n) {
        q = text.find('$', q);
        if (q == npos) break;
        // A dollar directly after a backslash does not close, and the search moves on to the next
        // one.
        if (text[q - 1] == '\\') {
          ++q;
          continue;
        }
        break;
      }
      // The first dollar not preceded by a backslash is the sole candidate. It must not follow
      // white space or come before a digit or another dollar, which keeps prices as text: in
      // "$5-$6" the second dollar is followed by 6, so no math forms.
      if (q != npos && q > pos + 1 && !is_space_or_tab(text[q - 1]) && text[q - 1] != '\n' &&
          !(q + 1 < n && (is_ascii_digit(text[q + 1]) || text[q + 1] == '$'))) {
        Node nd{NK::Math, Tag::None, false, Event::kNoData, pos, q + 1, {}};
        nd.text = stable_slice(pos + 1, q);
        add_node(nd);
        return q + 1;
      }
    }
    text_node(pos, pos + 1);
    return pos + 1;
  }

  // Adds the run as text and, if it can open or close, also as a delimiter. Runs that never find a
  // partner therefore come out as ordinary text without further work.
  std::size_t delimiter_run(std::size_t pos) {
    const std::size_t n = text.size();
    char c = text[pos];
    std::size_t e = pos;
    while (e < n && text[e] == c) ++e;
    std::size_t len = e - pos;
    int node = text_node(pos, e);
    // Three or more tildes are never strikethrough.
    if (c == '~' && len > 2) return e;
    // The start and end of the content count as white space.
    char32_t before = pos == 0 ? U'\n' : decode_before(text, pos);
    char32_t after = e >= n ? U'\n' : decode_at(text, e, nullptr);
    bool before_ws = is_unicode_whitespace(before);
    bool after_ws = is_unicode_whitespace(after);
    bool before_p = is_unicode_punctuation(before);
    bool after_p = is_unicode_punctuation(after);
    // A run can open when it leans on the text to its right and close when it leans on the text to
    // its left. Next to punctuation it also needs white space or punctuation on its other side.
    bool left = !after_ws && (!after_p || before_ws || before_p);
    bool right = !before_ws && (!before_p || after_ws || after_p);
    bool can_open, can_close;
    // An underscore inside a word does both, so it is refused on both counts: "snake_case" stays
    // plain, while "a*b*c" gets emphasis.
    if (c == '_') {
      can_open = left && (!right || before_p);
      can_close = right && (!left || after_p);
    } else {
      can_open = left;
      can_close = right;
    }
    if (!can_open && !can_close) return e;
    Delim d{node, c, static_cast<int>(len), static_cast<int>(len), can_open, can_close, last_delim, -1};
    int idx = static_cast<int>(delims.size());
    delims.push_back(d);
    if (last_delim >= 0) delims[last_delim].next = idx;
    last_delim = idx;
    return e;
  }

  // Pairs the delimiters after bottom, an index that is itself left out, with -1 meaning all of
  // them. Walks forward over closers and looks back from each for the nearest fitting opener. On
  // return no delimiter above bottom is left, so nothing outside a finished link can pair with
  // something inside it.
  void process_emphasis(int bottom) {
    // openers_bottom by character, closer length mod 3 and whether the closer can open
    std::array<std::array<int, 6>, 3> openers_bottom;
    for (auto& a : openers_bottom) a.fill(bottom);
    auto char_index = [](char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; };
    int closer = bottom >= 0 ? delims[bottom].next : first_delim_after(bottom);
    while (closer >= 0) {
      Delim& cl = delims[closer];
      if (!cl.can_close) {
        closer = cl.next;
        continue;
      }
      int ci = char_index(cl.ch);
      // Gives 0 to 5. Closers that share this value and the character fail against the same
      // openers, so a failed search can set a limit for the next one.
      int bi = (cl.can_open ? 3 : 0) + cl.orig % 3;
      int opener = cl.prev;
      bool found = false;
      while (opener >= 0 && opener != bottom && opener != openers_bottom[ci][bi]) {
        Delim& op = delims[opener];
        if (op.ch == cl.ch && op.can_open) {
          if (cl.ch == '~') {
            // Tildes match only at equal length, so "~~a~" does not.
            if (op.count == cl.count) {
              found = true;
              break;
            }
          } else {
            // If either run can both open and close, lengths that add up to a multiple of three do
            // not match unless both are multiples of three. In "*foo**bar*" the "**" cannot close
            // the first "*", since 1 + 2 = 3, so the last "*" closes the first one and "**" stays
            // text.
            bool odd = (cl.can_open || op.can_close) && cl.orig % 3 != 0 && (op.orig + cl.orig) % 3 == 0;
            if (!odd) {
              found = true;
              break;
            }
          }
        }
        opener = op.prev;
      }
      int old_closer = closer;
      if (found) {
        Delim& op = delims[opener];
        Delim& cd = delims[closer];
        int use;
        Tag tag;
        if (cd.ch == '~') {
          use = cd.count;
          tag = Tag::Strikethrough;
        } else {
          // Takes two characters where both sides have them. "***a***" first gives Strong over [1,
          // 6), then the remaining single stars give Emphasis over [0, 7).
          use = (cd.count >= 2 && op.count >= 2) ? 2 : 1;
          tag = use == 2 ? Tag::Strong : Tag::Emphasis;
        }
        Node& on = nodes[op.node];
        Node& cn = nodes[cd.node];
        // Characters are taken from the inner ends of both runs, so what remains lies outside the
        // new pair and can form an outer one.
        std::size_t open_at = on.e - static_cast<std::size_t>(use);
        std::size_t close_end = cn.s + static_cast<std::size_t>(use);
        on.e = open_at;
        cn.s = close_end;
        op.count -= use;
        cd.count -= use;
        // Copied because the insertions below may move the nodes, after which on and cn must not
        // be used.
        int opener_node = op.node, closer_node = cd.node;
        // Placed right next to the two runs, so a pair made later from the same runs encloses this
        // one.
        insert_after(opener_node, Node{NK::Open, tag, false, Event::kNoData, open_at, close_end, {}});
        insert_before(closer_node, Node{NK::Close, tag, false, Event::kNoData, open_at, close_end, {}});
        // delimiters between opener and closer are gone
        int d = delims[opener].next;
        // Their openers would otherwise pair with a later closer and make ranges that cross.
        while (d >= 0 && d != closer) {
          int nx = delims[d].next;
          remove_delim(d);
          d = nx;
        }
        if (delims[opener].count == 0) {
          unlink(opener_node);
          remove_delim(opener);
        }
        // A closer with characters left stays current and looks for another opener on the next
        // round.
        if (delims[closer].count == 0) {
          int nx = delims[closer].next;
          unlink(closer_node);
          remove_delim(closer);
          closer = nx;
        }
      } else {
        // Read before the removal below, which clears the links.
        closer = delims[closer].next;
        openers_bottom[ci][bi] = delims[old_closer].prev;
        // With no opener to its left and no way to open, it cannot take part in a later match.
        if (!delims[old_closer].can_open) remove_delim(old_closer);
      }
    }
    // remove every delimiter above the bottom
    while (last_delim >= 0 && last_delim != bottom) remove_delim(last_delim);
  }

  // Returns -1 if there is nothing after bottom.
  int first_delim_after(int bottom) {
    // walk back from the last delimiter to the one just above bottom
    int d = last_delim;
    int first = -1;
    while (d >= 0 && d != bottom) {
      first = d;
      d = delims[d].prev;
    }
    return first;
  }

  // Lowers the limit along with the stack. Otherwise a bracket opened later at the same index
  // would wrongly count as inactive.
  void pop_bracket() {
    brackets.pop_back();
    inactive_below = std::min(inactive_below, brackets.size());
  }

  // Decides what a ']' ends, trying a footnote reference, then an inline target, then a reference
  // label. If none fits, the opener is dropped and both brackets stay text. Returns the position
  // after whatever was used.
  std::size_t close_bracket(std::size_t pos) {
    const std::size_t n = text.size();
    if (brackets.empty()) {
      text_node(pos, pos + 1);
      return pos + 1;
    }
    Bracket opener = brackets.back();
    // A link opener before a finished link can no longer form one, while an image opener still
    // can.
    if (!opener.active || (!opener.image && brackets.size() - 1 < inactive_below)) {
      pop_bracket();
      text_node(pos, pos + 1);
      return pos + 1;
    }
    // footnote reference
    if (!opener.image && opener.pos < pos && text[opener.pos] == '^' && pos > opener.pos + 1) {
      std::string_view label = text.substr(opener.pos + 1, pos - opener.pos - 1);
      bool simple = label.find_first_of(" \t\n[]") == npos;
      // Without a matching definition the brackets go on to be tried as a link.
      if (simple && refs.footnotes.count(normalize_label(label))) {
        int on = opener.node;
        while (nodes[on].next >= 0) unlink(nodes[on].next);
        Node& f = nodes[on];
        f.kind = NK::FootRef;
        f.plain = false;
        f.e = pos + 1;
        f.text = stable_slice(opener.pos + 1, pos);
        while (last_delim >= 0 && last_delim != opener.prev_delim) remove_delim(last_delim);
        pop_bracket();
        return pos + 1;
      }
    }
    std::size_t p = pos + 1;
    bool matched = false;
    std::string dest, title;
    bool has_title = false;
    std::size_t end = 0;
    LinkKind kind = LinkKind::Inline;
    std::string label;
    if (p < n && text[p] == '(') {
      bool ok;
      std::size_t q = skip_spaces_one_newline(text, p + 1, ok);
      std::size_t de;
      if (q < n && text[q] == ')') {
        de = q;
        dest.clear();
      } else {
        de = scan_destination(text, q, dest);
      }
      if (de != npos) {
        std::size_t r = skip_spaces_one_newline(text, de, ok);
        std::size_t after_title = r;
        // A title is tried only after white space. If nothing was skipped, the ')' must follow the
        // destination directly.
        if (r != de && r < n && text[r] != ')') {
          std::size_t te = scan_title(text, r, title);
          if (te != npos) {
            has_title = true;
            after_title = skip_spaces_one_newline(text, te, ok);
          } else {
            after_title = npos;
          }
        }
        if (after_title != npos && after_title < n && text[after_title] == ')') {
          matched = true;
          end = after_title + 1;
          kind = LinkKind::Inline;
        }
      }
      if (!matched) {
        dest.clear();
        title.clear();
        has_title = false;
      }
    }
    if (!matched) {
      // nlen counts the brackets: 0 means no label follows, 2 means "[]", and more is a full
      // label. In "[foo][bar]" p is 5 and le is 10, so nlen is 5, the label is "bar" and the link
      // ends at 10.
      std::size_t le = scan_link_label(text, p);
      std::size_t nlen = le == npos ? 0 : le - p;
      if (le == npos && p + 1 < n && text[p] == '[' && text[p + 1] == ']') nlen = 2;
      std::string_view ref;
      bool have_ref = false;
      if (nlen > 2) {
        ref = text.substr(p + 1, nlen - 2);
        have_ref = true;
        kind = LinkKind::Reference;
        // A full label that has no definition does not fall back to the text in the first
        // brackets.
        end = le;
      } else if (!opener.bracket_after) {
        ref = text.substr(opener.pos, pos - opener.pos);
        have_ref = ref.size() <= 999;
        kind = nlen == 2 ? LinkKind::Collapsed : LinkKind::Shortcut;
        end = nlen == 2 ? p + 2 : pos + 1;
      }
      if (have_ref) {
        auto it = refs.links.find(normalize_label(ref));
        if (it != refs.links.end()) {
          matched = true;
          dest = it->second.destination;
          title = it->second.title;
          has_title = it->second.has_title;
          label = std::string(ref);
        }
      }
    }
    if (!matched) {
      pop_bracket();
      text_node(pos, pos + 1);
      return pos + 1;
    }
    // The start and end events share this record through its index, which must be taken before the
    // append.
    auto idx = static_cast<std::uint32_t>(out.data.size());
    TagData& d = out.data.emplace_back();
    d.link_kind = kind;
    d.destination = std::move(dest);
    d.title = std::move(title);
    d.label = std::move(label);
    (void)has_title;
    Tag tag = opener.image ? Tag::Image : Tag::Link;
    Node& on = nodes[opener.node];
    std::size_t start = on.s;
    // Reusing the opener's node puts the start of the link in front of everything scanned since,
    // which becomes its content.
    on.kind = NK::Open;
    on.tag = tag;
    on.plain = false;
    on.data = idx;
    on.e = end;
    add_node(Node{NK::Close, tag, false, idx, start, end, {}});
    // Settles the emphasis inside the link now, so that no pair can cross its edge.
    process_emphasis(opener.prev_delim);
    pop_bracket();
    // Turns off the link openers still on the stack, since links cannot nest. In "[a [b](c) d](e)"
    // the inner link sets this to 1, so the outer opener at index 0 stays text. Images do not do
    // this and may stand inside a link.
    if (!opener.image) inactive_below = brackets.size();
    return end;
  }

  static bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '-'; }

  // Tries a URI, then an e-mail address, then raw HTML, and otherwise keeps the '<' as text.
  std::size_t angle(std::size_t pos) {
    const std::size_t n = text.size();
    // URI autolink
    std::size_t i = pos + 1;
    if (i < n && is_ascii_alpha(text[i])) {
      std::size_t j = i + 1;
      while (j < n && is_scheme_char(text[j]) && j - i < 33) ++j;
      // A scheme has 2 to 32 characters. The loop above may read one more, so that a scheme that
      // is too long is refused here.
      if (j < n && text[j] == ':' && j - i >= 2 && j - i <= 32) {
        std::size_t k = j + 1;
        while (k < n) {
          auto c = static_cast<unsigned char>(text[k]);
          // Spaces, control characters and another '<' end the attempt.
          if (c == '>' || c == '<' || c <= 0x20) break;
          ++k;
        }
        if (k < n && text[k] == '>') return autolink(pos, k + 1, LinkKind::Autolink);
      }
    }
    // e-mail autolink
    {
      std::size_t k = pos + 1;
      auto local_char = [](char c) {
        return is_ascii_alnum(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != npos;
      };
      while (k < n && local_char(text[k])) ++k;
      if (k > pos + 1 && k < n && text[k] == '@') {
        std::size_t q = k + 1;
        bool ok = true;
        for (;;) {
          std::size_t ls = q;
          while (q < n && (is_ascii_alnum(text[q]) || text[q] == '-')) ++q;
          std::size_t llen = q - ls;
          // The empty case is tested first because the tests after it read the first and last
          // character of the label.
          if (llen == 0 || llen > 63 || text[ls] == '-' || text[q - 1] == '-') {
            ok = false;
            break;
          }
          if (q < n && text[q] == '.') {
            ++q;
            continue;
          }
          break;
        }
        if (ok && q < n && text[q] == '>') return autolink(pos, q + 1, LinkKind::Email);
      }
    }
    // raw HTML
    std::size_t e = raw_html(pos);
    if (e != npos) {
      Node nd{NK::Html, Tag::None, false, Event::kNoData, pos, e, stable_slice(pos, e)};
      add_node(nd);
      return e;
    }
    text_node(pos, pos + 1);
    return pos + 1;
  }

  std::size_t autolink(std::size_t pos, std::size_t end, LinkKind kind) {
    auto idx = static_cast<std::uint32_t>(out.data.size());
    TagData& d = out.data.emplace_back();
    d.link_kind = kind;
    // Leaves out both angle brackets, while the event range includes them. Scanning resumes at
    // end, so escapes and character references inside are not interpreted.
    std::string_view inner = text.substr(pos + 1, end - pos - 2);
    d.destination = kind == LinkKind::Email ? "mailto:" + std::string(inner) : std::string(inner);
    add_node(Node{NK::Open, Tag::Link, false, idx, pos, end, {}});
    text_node(pos + 1, end - 1);
    add_node(Node{NK::Close, Tag::Link, false, idx, pos, end, {}});
    return end;
  }

  // text.find(what, from), remembering a failure so that later searches from further on are free.
  std::size_t find_terminator(int slot, std::string_view what, std::size_t from) {
    // A slot must always be used with the same search string, since the failure it remembers holds
    // for that string alone.
    if (no_terminator[slot] != npos && from >= no_terminator[slot]) return npos;
    std::size_t e = text.find(what, from);
    if (e == npos) no_terminator[slot] = from;
    return e;
  }

  // Returns the position after the construct, or npos if there is none at pos.
  std::size_t raw_html(std::size_t pos) {
    std::string_view t = text;
    const std::size_t n = t.size();
    if (pos + 1 >= n) return npos;
    char c = t[pos + 1];
    if (c == '!') {
      if (t.substr(pos).starts_with("<!--")) {
        // These two short forms are complete comments. The search below starts after "<!--" and
        // would miss their end or run on to a later one.
        if (t.substr(pos).starts_with("<!-->")) return pos + 5;
        if (t.substr(pos).starts_with("<!--->")) return pos + 6;
        std::size_t e = find_terminator(0, "-->", pos + 4);
        return e == npos ? npos : e + 3;
      }
      if (t.substr(pos).starts_with("<![CDATA[")) {
        std::size_t e = find_terminator(1, "]]>", pos + 9);
        return e == npos ? npos : e + 3;
      }
      if (pos + 2 < n && is_ascii_alpha(t[pos + 2])) {
        std::size_t e = find_terminator(2, ">", pos + 2);
        return e == npos ? npos : e + 1;
      }
      return npos;
    }
    if (c == '?') {
      std::size_t e = find_terminator(3, "?>", pos + 2);
      return e == npos ? npos : e + 2;
    }
    // Passes the record of unclosed quotes along, so it is shared by the tags of one block.
    return scan_html_tag(t, pos, &no_quote_end);
  }

  std::size_t entity(std::size_t pos) {
    std::string value;
    std::size_t len = match_entity(text.substr(pos), value);
    if (!len) {
      text_node(pos, pos + 1);
      return pos + 1;
    }
    // The decoded value is not in the source, so the node is not plain: "&amp;" gives the text "&"
    // with a range of five bytes.
    Node nd{NK::Text, Tag::None, false, Event::kNoData, pos, pos + len, own(std::move(value))};
    add_node(nd);
    return pos + len;
  }

  void push_event(Kind k, Tag t, std::uint32_t data, std::size_t s, std::size_t e, std::string_view txt) {
    out.events.push_back(Event{k, t, false, data, to_source(s), to_source(e), txt});
  }

  // Walks the list in content order, which differs from the order in the vector once emphasis
  // nodes have been inserted.
  void emit() {
    for (int i = head; i >= 0; i = nodes[i].next) {
      const Node& nd = nodes[i];
      switch (nd.kind) {
        case NK::Text: {
          // Skips text nodes with nothing left in them.
          if (nd.e <= nd.s) break;
          std::size_t a = to_source(nd.s);
          if (nd.plain) {
            std::size_t len = nd.e - nd.s;
            if (!out.events.empty()) {
              Event& last = out.events.back();
              // Extends the previous text event if it ends exactly here and its text is still a
              // direct slice of the source. Unused delimiters and brackets thus join the words
              // around them, while decoded references and text after an escape start a new event.
              if (last.kind == Kind::Text && last.end == a && last.text.data() == src.data() + last.start &&
                  last.text.size() == last.end - last.start) {
                last.end = a + len;
                last.text = src.substr(last.start, last.end - last.start);
                break;
              }
            }
            out.events.push_back(
                Event{Kind::Text, Tag::None, false, Event::kNoData, a, a + len, src.substr(a, len)});
          } else {
            out.events.push_back(
                Event{Kind::Text, Tag::None, false, Event::kNoData, a, to_source(nd.e), nd.text});
          }
          break;
        }
        case NK::Code: push_event(Kind::Code, Tag::None, Event::kNoData, nd.s, nd.e, nd.text); break;
        case NK::Math: push_event(Kind::InlineMath, Tag::None, Event::kNoData, nd.s, nd.e, nd.text); break;
        case NK::DisplayMath:
          push_event(Kind::DisplayMath, Tag::None, Event::kNoData, nd.s, nd.e, nd.text);
          break;
        case NK::Html: push_event(Kind::InlineHtml, Tag::None, Event::kNoData, nd.s, nd.e, nd.text); break;
        case NK::FootRef:
          push_event(Kind::FootnoteReference, Tag::None, Event::kNoData, nd.s, nd.e, nd.text);
          break;
        case NK::Soft: push_event(Kind::SoftBreak, Tag::None, Event::kNoData, nd.s, nd.e, {}); break;
        case NK::Hard: push_event(Kind::HardBreak, Tag::None, Event::kNoData, nd.s, nd.e, {}); break;
        case NK::Open: push_event(Kind::Start, nd.tag, nd.data, nd.s, nd.e, {}); break;
        case NK::Close: push_event(Kind::End, nd.tag, nd.data, nd.s, nd.e, {}); break;
      }
    }
  }
};

// Owns the Impl, which the destructor deletes. Copying is disabled in the class, so it cannot be
// deleted twice.
InlineParser::InlineParser(std::string_view source, const References& refs, Parse& out)
    : impl_(new Impl(source, refs, out)) {}
InlineParser::~InlineParser() { delete impl_; }
// May be called once per leaf block, and the events are added after those already in the output.
void InlineParser::parse(const std::vector<Piece>& pieces) { impl_->run(pieces); }

}  // namespace files::markdown::syntax::detail
