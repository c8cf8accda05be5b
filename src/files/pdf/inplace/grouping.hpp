#pragma once

// The lines of a page grouped into paragraphs: one walk in reading order that
// decides for each line whether it continues the paragraph being built, by
// size and style, spacing, list and date markers, indents and line ends.

#include <optional>
#include <vector>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

struct GroupingContext {
  const std::vector<RunInfo>& runs;
  const std::vector<DateLine>& dates;
  double pitch_ratio = 0;
  double page_width = 0;
};

// `material[i]` tells whether lines[i] is paragraph material; a line that is
// not is left out and ends the paragraph before it.
std::vector<Paragraph> group_paragraphs(std::vector<LayoutLine> lines, const std::vector<bool>& material,
                                        const GroupingContext& context);

// A line that is an entry of a back-of-book index ("apt-doc, 36, 37"), and
// whether a page's lines are mostly such entries (an index page, which is a
// table of terms and page numbers).
bool is_index_entry(const LayoutLine& line);
bool is_index_page(const std::vector<LayoutLine>& lines);

bool mixes_monospace_words(const std::vector<TextChunk>& chunks);
bool continues_centred_paragraph(const Paragraph& p, double a, double b, double page_width);
std::optional<double> note_label_indent(const LayoutLine& line);
std::optional<double> first_word_width(const std::vector<TextChunk>& chunks);

}  // namespace files::pdf::inplace
