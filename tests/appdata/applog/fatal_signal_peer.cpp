// Crashes on purpose after installing the fatal-signal handlers: argv[1] is the log file,
// argv[2] the way to fail ("segv", "fpe", "abort", "throw"), on a thread named "crasher".
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "appdata/applog.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  appdata::applog::open_log_file(argv[1]);
  appdata::applog::install_panic_hook();
  appdata::applog::install_fatal_signal_handlers();
  std::string how = argv[2];
  std::thread crasher([how] {
    appdata::applog::set_thread_name("crasher");
    if (how == "segv") {
      // An address in the first page, which is never mapped; not null, which
      // the undefined-behaviour sanitizer would report before the fault. Read
      // from a volatile so that the compiler sees no constant address to warn of.
      volatile std::uintptr_t address = 16;
      volatile int* nowhere = reinterpret_cast<volatile int*>(address);
      *nowhere = 1;
    } else if (how == "fpe") {
      std::raise(SIGFPE);
    } else if (how == "abort") {
      std::abort();
    } else {
      throw std::runtime_error("no way on");
    }
  });
  crasher.join();
  return 0;
}
