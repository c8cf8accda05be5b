// A small program that stands for the application in the update tests: built twice, with an
// old and a new version, and placed as bin/tolvane of the installation trees the tests make.
//   --version          prints "Tolvane {version}"
//   --update           runs the update task for its own installation, prepares the install
//                      and starts the second run, then exits (as the application quits)
//   --apply-update P   the second run, as the real executable does it
//   (no argument)      appends "Tolvane {version}" to $TOLVANE_TEST_APP_REPORT (the relaunch)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "update/apply.hpp"
#include "update/install.hpp"
#include "update/lib.hpp"

#ifndef TEST_APP_VERSION
#error "TEST_APP_VERSION must be defined"
#endif

int main(int argc, char** argv) {
  appdata::settings::use_normal_profile();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--version") {
    std::printf("Tolvane %s\n", TEST_APP_VERSION);
    return 0;
  }
  if (mode == "--apply-update") return update::install::run_apply_mode(argc > 2 ? argv[2] : "", TEST_APP_VERSION);
  if (mode == "--update") {
    appdata::applog::open_log_file(appdata::settings::data_file_path("app.log"));
    const auto installation = update::apply::detect_installation(std::filesystem::read_symlink("/proc/self/exe"));
    update::ProgressGate gate;
    auto staged = update::check_for_update(installation, [&](std::uint64_t received, std::uint64_t total,
                                                             const update::ReleaseVersion& v) {
      if (gate.admit(received, total))
        std::printf("progress %s %llu %llu\n", update::format_version(v).c_str(),
                    static_cast<unsigned long long>(received), static_cast<unsigned long long>(total));
    });
    if (!staged) {
      std::printf("failed: %s\n", update::describe_error(staged.error()).c_str());
      return 1;
    }
    std::printf("ready %s\n", update::format_version(*staged).c_str());
    auto prepared = update::apply::apply_prepared_update(installation);
    if (!prepared) {
      std::printf("failed: %s\n", update::describe_error(prepared.error()).c_str());
      return 1;
    }
    // The installer's input stays open until this process ends.
    const auto started = update::install::start_installer(*prepared);
    if (!started) {
      std::printf("failed: %s\n", update::describe_error(started.error()).c_str());
      return 1;
    }
    std::printf("quitting\n");
    std::fflush(stdout);
    return 0;
  }
  if (const char* report = std::getenv("TOLVANE_TEST_APP_REPORT")) {
    std::ofstream(report, std::ios::app) << "Tolvane " << TEST_APP_VERSION << "\n";
  }
  return 0;
}
