#pragma once

#include <optional>
#include <string_view>

namespace files::markdown::syntax {

// The UTF-8 text of an HTML5 named character reference, given its name without "&" and ";".
std::optional<std::string_view> named_entity(std::string_view name);

}  // namespace files::markdown::syntax
