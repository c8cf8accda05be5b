/*
 * Forwards the planner's white-space trim to the layout code's Unicode trim.
 */
#include "files/pdf/inplace/spaces.hpp"

#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {

std::string_view trim_white_space(std::string_view text) { return layout::trim_unicode_space(text); }

}  // namespace files::pdf::inplace
