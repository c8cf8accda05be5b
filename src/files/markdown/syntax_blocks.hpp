#pragma once

// Internal interface between the block pass and the inline pass of the Markdown parser.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/markdown/syntax_events.hpp"

namespace files::markdown::syntax::detail {

// One line of a leaf block's content: `spaces` virtual spaces (from a partly used tab), then
// source[start, end).
struct Piece {
  std::size_t start = 0;
  std::size_t end = 0;
  int spaces = 0;
};

struct LinkTarget {
  std::string destination;
  std::string title;
  bool has_title = false;
};

struct References {
  std::unordered_map<std::string, LinkTarget> links;  // by normalized label
  std::unordered_set<std::string> footnotes;          // normalized footnote labels
};

// Parses the inline content of one leaf block (a paragraph's lines with their leading white space
// removed, a heading, a table cell) and appends its events.
class InlineParser {
 public:
  InlineParser(std::string_view source, const References& refs, Parse& out);
  ~InlineParser();
  InlineParser(const InlineParser&) = delete;
  InlineParser& operator=(const InlineParser&) = delete;

  void parse(const std::vector<Piece>& pieces);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace files::markdown::syntax::detail
