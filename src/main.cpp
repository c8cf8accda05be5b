// The one executable: the desktop application and its command-line modes.
#include <cstdio>
#include <string_view>

#include "build_info.hpp"

namespace {

int print_version() {
  std::printf("%s %s\n", tolvane::build::product_name, tolvane::build::version);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    return print_version();
  }
  std::fprintf(stderr, "%s %s: the desktop interface is not part of this build yet\n",
               tolvane::build::product_name, tolvane::build::version);
  return 0;
}
