#pragma once

// The interface's icon source: four icons of the program's own and a built-in set of the
// icons the interface draws, all 24 x 24 outline SVGs stroked in "currentColor" (width 2,
// round caps and joins), so each takes the colour it is drawn in. Addressed by relative
// paths such as "icons/file-input.svg".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::assets {

class AppAssets {
 public:
  // No asset for an empty path; an own icon by its exact path; otherwise the built-in set,
  // backslashes read as slashes; an unknown path is the error
  // `could not find asset at path "<path>"`. The bytes live in the executable.
  static std::expected<std::optional<std::string_view>, std::string> load(std::string_view path);

  // The built-in set's paths beginning with the prefix, in its sorted order, then the own
  // icons' paths beginning with it, in their table order.
  static std::vector<std::string_view> list(std::string_view prefix);

  // The sorted paths of the built-in set.
  // Only tests call this: they compare the served paths with the built-in set.
  static std::vector<std::string_view> built_in_paths();
};

}  // namespace tolvane::assets
