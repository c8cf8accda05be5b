#pragma once

// Renders Markdown parser events as HTML in the form the CommonMark examples use.

#include <string>
#include <string_view>

namespace markdown_test {

std::string render_html(std::string_view markdown);

}  // namespace markdown_test
