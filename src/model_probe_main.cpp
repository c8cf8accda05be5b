// The model check on its own: the same child as `tolvane --model-probe`, in an executable
// that links only the inference engine, so that it starts without loading the interface's
// libraries. The worker starts it in place of the application when it lies beside the
// application's executable.
#include <string>
#include <string_view>
#include <vector>

#include "engine/model_probe.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != engine::model_probe::kFlag) return 2;
  const std::vector<std::string> args(argv + 2, argv + argc);
  return engine::model_probe::run_child(args);
}
