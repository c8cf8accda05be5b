#pragma once

// Stroked segments of a page merged into rule groups; the paragraph each thin
// horizontal rule underlines; paragraphs struck through.

#include <vector>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

std::vector<RuleGroup> merge_rule_groups(const PageScan& scan);
// Sets each group's owner: the one paragraph whose line it underlines.
void find_underline_owners(std::vector<RuleGroup>& groups, const std::vector<Paragraph>& paragraphs,
                           const PageScan& scan);
// Blocks to replace whose lines a stroked segment strikes through are kept as printed.
void keep_struck_through(const std::vector<Paragraph>& paragraphs, std::vector<TextBlock>& blocks,
                         const PageScan& scan);

}  // namespace files::pdf::inplace
