// The journeys' main: this executable is also the PDF worker child and the model check child
// that the program starts (as the real executable is), then one QApplication on Qt's
// offscreen platform for the whole run, the user's languages fixed before anything reads them
// and the profile chosen by the normal rules, so that each journey's own HOME and XDG_DATA_HOME
// decide where it lies.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QApplication>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/shell/startup.hpp"
#include "appdata/settings.hpp"
#include "engine/model_probe.hpp"
#include "files/pdf/process/worker_main.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--pdf-worker") return files::pdf::run_worker() ? 0 : 1;
  if (argc >= 2 && std::string_view(argv[1]) == engine::model_probe::kFlag)
    return engine::model_probe::run_child(std::vector<std::string>(argv + 2, argv + argc));
  engine::model_probe::executable_runs_child();
  // The screenshot script runs the journeys on its X server; offscreen otherwise.
  const char* platform = std::getenv("TOLVANE_TEST_PLATFORM");
  setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "TOLVANE_LANG", "TOLVANE_MODEL",
                           "TOLVANE_LOCAL_PREVIEW", "XDG_CURRENT_DESKTOP"})
    unsetenv(name);
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  // Engines and workers started by the program stay this process's children.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  appdata::settings::use_normal_profile();
  tolvane::shell::prepare_backend_environment(tolvane::shell::executable_path());
  tolvane::i18n::set_current_locale("en");
  testing::InitGoogleTest(&argc, argv);
  QApplication::setApplicationName("tolvane");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
