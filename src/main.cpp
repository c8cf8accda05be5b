// The one executable: the desktop application and its command-line modes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/app_event.hpp"
#include "app/shell/command_line.hpp"
#include "app/shell/startup.hpp"
#include "app/ui/shell/desktop.hpp"
#include "app/ui/view/translator_window.hpp"
#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "build_info.hpp"
#include "desktop/instance.hpp"
#include "engine/llama.hpp"
#include "engine/metal_report.hpp"
#include "engine/model_probe.hpp"
#include "engine/worker.hpp"
#include "files/pdf/process/worker_main.hpp"
#include "files/pdf/worker/client.hpp"
#include "update/install.hpp"

namespace {

namespace shell = tolvane::shell;

int print_version() {
  std::printf("%s %s\n", tolvane::build::product_name, tolvane::build::version);
  return 0;
}

// The PDF worker child: "--pdf-worker" with no further argument.
int run_pdf_worker_mode(const std::vector<std::string>& args) {
  if (args.size() > 1) return 1;
  return files::pdf::run_worker() ? 0 : 1;
}

// Whether `path` lies inside `folder`, compared component by component.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Works on the text of the paths alone, without resolving links or "..". Comparing whole
  // components keeps /tmp/ab from counting as inside /tmp/a, which a comparison of string prefixes
  // would get wrong.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The packaging self-test: "--package-smoke-test" with a PDF path. PDF text
// extraction through the worker child, then the inference back end's devices.
std::expected<std::string, std::string> package_smoke_test(const std::vector<std::string>& args) {
  // The flag itself is args[0], so a path needs at least two elements.
  if (args.size() < 2) return std::unexpected("expected a PDF path");
  const auto settings = appdata::settings::settings_path();
  if (!settings) return std::unexpected("could not resolve the settings path");
  if (lies_inside(*settings, desktop::instance::temp_dir())) {
    return std::unexpected("settings path resolves inside the process's temporary directory");
  }
  engine::llama::disable_metal_bf16();
  const auto program = shell::executable_path();
  // errno can still be 0 when no path was found, and its message would then speak of success;
  // ENOENT gives a fitting text instead.
  if (!program) return std::unexpected(std::strerror(errno != 0 ? errno : ENOENT));
  // Text-only output is enough, because the test looks only at whether any text came back.
  auto opened = files::pdf::worker::spawn(program->native(), args[1], files::PdfOutputMode::TextOnly);
  if (!opened) {
    std::string text;
    files::fmt_file_error(opened.error(), text);
    return std::unexpected(text);
  }
  // A PDF that opens but yields no text is a failure as well, so the test document has to contain
  // some.
  if ((*opened)->units.empty()) return std::unexpected("PDFium returned no text from the smoke test PDF");
  auto backend = engine::llama::init_backend();
  if (!backend) {
    std::string text;
    engine::worker::fmt_engine_error(backend.error(), text);
    return std::unexpected(text);
  }
  const auto devices = engine::llama::list_devices();
  if (devices.empty()) return std::unexpected("the inference backend found no devices");
  // A device counts as Metal by the start of its name, as in MTL0.
  const bool metal = std::any_of(devices.begin(), devices.end(),
                                 [](const auto& d) { return std::string_view(d.name).starts_with("MTL"); });
  // With a Metal device present, a missing shader report fails the test. Without one, its absence
  // is only noted in the log and the test goes on.
  if (metal) {
    auto selection = tolvane::backend::metal_shader_selection_text();
    if (!selection) return std::unexpected("Metal shader selection was not reported");
    appdata::applog::write_line(*selection);
  } else {
    appdata::applog::write_line("Metal shaders: unavailable (no Metal device)");
  }
  // Lists one back end name per device, so two devices of the same back end show it twice.
  std::string names;
  for (const auto& d : devices) {
    if (!names.empty()) names += ", ";
    names += d.backend;
  }
  return names;
}

// The exit status carries the verdict, 0 or 1; the reason for a failure goes to the error stream
// and the device list to standard output.
int run_package_smoke_test(const std::vector<std::string>& args) {
  auto names = package_smoke_test(args);
  if (!names) {
    std::fprintf(stderr, "Package smoke test failed: %s\n", names.error().c_str());
    return 1;
  }
  std::printf("PDFium read the test PDF. Inference devices: %s.\n", names->c_str());
  return 0;
}

// The update installer: "--apply-update" with the plan file (a missing one is an empty path).
int run_apply_update_mode(const std::vector<std::string>& args) {
  return update::install::run_apply_mode(args.size() > 1 ? args[1] : std::string(), tolvane::build::version);
}

// The desktop start-up, in its fixed order.
int run_desktop_application(int& argc, char** argv, const std::vector<std::string>& args) {
  shell::prepare_backend_environment(shell::executable_path());
  const char* model_env = std::getenv("TOLVANE_MODEL");
  // getenv gives null for a variable that is not set, and a string must not be built from null,
  // hence the nullopt. A variable set to empty text still arrives as a string.
  shell::StartArguments start =
      shell::read_start_arguments(args, model_env ? std::optional<std::string>(model_env) : std::nullopt);
  shell::open_profile();
  appdata::settings::Settings settings = shell::load_start_settings();
  shell::log_start(settings);
  shell::load_catalog_and_language(settings);

  // The channel is shared because the callback below keeps its own reference. It therefore
  // outlives the move of this pointer into StartState, and requests that come in before the
  // desktop runs already have a place to go.
  auto events = std::make_shared<shell::EventChannel>();
  auto outcome =
      desktop::instance::take_or_hand_over(shell::hand_over_paths(start), [events](desktop::instance::InstanceMessage request) {
        shell::post_instance_request(events, std::move(request));
      });
  // Another instance has taken the paths, so this process ends before it creates a window. The
  // paths had to be read from start before its files are moved out below.
  if (outcome == desktop::instance::StartupOutcome::Forwarded) return 0;

  tolvane::ui::install_translator_window();
  return shell::run_desktop(argc, argv,
                            shell::StartState{std::move(settings), std::move(start.files),
                                              std::move(start.model_path), std::move(events)});
}

}  // namespace

int main(int argc, char** argv) {
  // These two calls come before the mode is chosen, so they take effect in the child and
  // command-line modes as well as on the desktop.
  engine::model_probe::executable_runs_child();
  appdata::settings::use_normal_profile();
  std::vector<std::string> args = shell::arguments_of(argc, argv);
  switch (shell::select_mode(args)) {
    case shell::Mode::PdfWorker: return run_pdf_worker_mode(args);
    case shell::Mode::Version: return print_version();
    case shell::Mode::PackageSmokeTest: return run_package_smoke_test(args);
    case shell::Mode::ApplyUpdate: return run_apply_update_mode(args);
    case shell::Mode::ModelProbe:
      // Drops the flag, so run_child receives only what follows it, just as in the separate model
      // check executable.
      return engine::model_probe::run_child(std::span<const std::string>(args).subspan(1));
    // The one case that does not return; it leaves the switch for the desktop start-up below.
    case shell::Mode::Desktop: break;
  }
  return run_desktop_application(argc, argv, args);
}
