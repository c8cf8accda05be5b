// The one executable: the desktop application and its command-line modes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/app_event.hpp"
#include "app/shell/command_line.hpp"
#include "app/shell/startup.hpp"
#include "app/ui/shell/desktop.hpp"
#include "appdata/settings.hpp"
#include "build_info.hpp"
#include "desktop/instance.hpp"

namespace {

namespace shell = tolvane::shell;

int print_version() {
  std::printf("%s %s\n", tolvane::build::product_name, tolvane::build::version);
  return 0;
}

// The PDF worker child: "--pdf-worker" with no further argument. The worker itself is not
// part of this build yet.
int run_pdf_worker_mode(const std::vector<std::string>& args) {
  if (args.size() > 1) return 1;
  std::fputs("tolvane: the PDF worker is not part of this build\n", stderr);
  return 1;
}

// The packaging self-test: "--package-smoke-test" with a PDF path.
int run_package_smoke_test(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fputs("Package smoke test failed: expected a PDF path\n", stderr);
    return 1;
  }
  std::fputs("Package smoke test failed: the PDF worker is not part of this build\n", stderr);
  return 1;
}

// The update installer: "--apply-update" with the plan file. Not part of this build yet.
int run_apply_update_mode(const std::vector<std::string>&) {
  std::fputs("tolvane: installing updates is not part of this build\n", stderr);
  return 1;
}

// The desktop start-up, in its fixed order.
int run_desktop_application(int& argc, char** argv, const std::vector<std::string>& args) {
  shell::prepare_backend_environment(shell::executable_path());
  const char* model_env = std::getenv("TOLVANE_MODEL");
  shell::StartArguments start =
      shell::read_start_arguments(args, model_env ? std::optional<std::string>(model_env) : std::nullopt);
  shell::open_profile();
  appdata::settings::Settings settings = shell::load_start_settings();
  shell::log_start(settings);
  shell::load_catalog_and_language(settings);

  auto events = std::make_shared<shell::EventChannel>();
  auto outcome =
      desktop::instance::take_or_hand_over(start.files, [events](desktop::instance::InstanceMessage request) {
        shell::post_instance_request(events, std::move(request));
      });
  if (outcome == desktop::instance::StartupOutcome::Forwarded) return 0;

  return shell::run_desktop(argc, argv,
                            shell::StartState{std::move(settings), std::move(start.files),
                                              std::move(start.model_path), std::move(events)});
}

}  // namespace

int main(int argc, char** argv) {
  appdata::settings::use_normal_profile();
  std::vector<std::string> args = shell::arguments_of(argc, argv);
  switch (shell::select_mode(args)) {
    case shell::Mode::PdfWorker: return run_pdf_worker_mode(args);
    case shell::Mode::Version: return print_version();
    case shell::Mode::PackageSmokeTest: return run_package_smoke_test(args);
    case shell::Mode::ApplyUpdate: return run_apply_update_mode(args);
    case shell::Mode::Desktop: break;
  }
  return run_desktop_application(argc, argv, args);
}
