/*
 * Gives every check request a new number and lets a verdict change the status only while that
 * number is still the current one. Checks are not cancelled: an outdated one still writes its log
 * line and redraws. The start-up clean-up at the end shares none of this state.
 */
#include "app/files/external_pdf.hpp"

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "babeldoc/outcome.hpp"
#include "babeldoc/workdir.hpp"

namespace tolvane::files::external_pdf {

void EngineChecks::start_check(const std::optional<std::filesystem::path>& engine) {
  // Raised even when no engine is set, so that a check still under way for the old path no longer
  // matches. Check 1 runs, the path is cleared (2), verdict 1 arrives, and Unset stays.
  ++generation_;
  if (!engine || engine->empty()) {
    status_ = {BabeldocStatus::Unset, {}};
    ports_.redraw();
    return;
  }
  status_ = {BabeldocStatus::Checking, {}};
  const std::uint64_t generation = generation_;
  const Clock::time_point started = ports_.now();
  ports_.run_check(*engine, [this, started, generation](BabeldocStatus verdict) {
    apply_check_result(verdict, started, generation);
  });
  ports_.redraw();
}

void EngineChecks::apply_check_result(const BabeldocStatus& verdict, Clock::time_point started,
                                      std::uint64_t generation) {
  const auto now = ports_.now();
  const auto elapsed = now > started ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - started)
                                     : std::chrono::nanoseconds::zero();
  appdata::applog::write_line(check_log_line(verdict, elapsed));
  if (generation == generation_) status_ = verdict;
  ports_.redraw();
}

std::string check_log_line(const BabeldocStatus& verdict, std::chrono::nanoseconds elapsed) {
  return fmt::format("babeldoc engine check: {} in {}", babeldoc::status_log_word(verdict),
                     babeldoc::format_duration(elapsed));
}

void clean_stale_runs() {
  const auto work = appdata::settings::data_file_path("babeldoc-work");
  // An empty or relative path is skipped, so nothing is removed relative to the current directory.
  if (!work.native().starts_with('/')) return;
  if (auto cleaned = babeldoc::workdir::remove_stale_runs(work); !cleaned) {
    appdata::applog::write_line(
        fmt::format("babeldoc: work cleanup ({})", babeldoc::io_error_kind_name(cleaned.error())));
  }
}

}  // namespace tolvane::files::external_pdf
