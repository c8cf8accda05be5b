// The PDF worker on its own: the same worker as `tolvane --pdf-worker`, in an
// executable that links only what the worker runs (the PDF code, its text and
// font libraries and the sandbox), so that a worker starts without loading the
// interface's and the inference engine's libraries. The application starts it
// in place of itself when it lies beside the application's executable.
#include <string_view>

#include "files/pdf/process/worker_main.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "--pdf-worker") return 1;
  return files::pdf::run_worker() ? 0 : 1;
}
