/*
 * Carries a close out at once when no run is active, and otherwise stores it as a mode with a
 * timer behind it. The timer's end takes the mode out and does nothing when it is already None.
 */
#include "app/files/external_pdf_close.hpp"

#include "app/files/batch_panel.hpp"
#include "app/files/external_view.hpp"
#include "app/files/file_view.hpp"
#include "appdata/applog.hpp"

namespace tolvane::files::external_pdf {

bool close_after_run(FilesContext& tab, bool quit) {
  auto& fv = tab.file_view;
  if (fv.io_busy || tab.batch.listing) return false;
  auto& engine = tab.external_engine;
  // The file task that waits for a model is dropped; the batch rows stop as Stop all stops them.
  drop_waiting_run(tab);
  if (!tab.batch.jobs.empty()) batch_panel::stop_jobs(tab, false, 0);
  ActiveRun* run = active_run(tab);
  if (run == nullptr) {
    tab.ports.worker.cancel();
    if (engine.carry_out_close) engine.carry_out_close(quit);
    return true;
  }
  stop_file_run(tab);
  run->marks().closing = true;
  const CloseMode before = engine.close_mode;
  // Quit outranks a window close: a window close asked for after a quit leaves the mode at Quit.
  if (quit) {
    engine.close_mode = CloseMode::Quit;
  } else if (before != CloseMode::Quit) {
    engine.close_mode = CloseMode::CloseWindow;
  }
  // Only the first close arms the timer, so asking again does not push the deadline back.
  if (before == CloseMode::None) {
    appdata::applog::write_line("babeldoc: closing after the run stops");
    engine.close_watchdog = tab.ports.main.after(engine.times.close_watchdog, [weak = tab.weak()] {
      const auto self = weak.lock();
      if (self && *self) close_if_still_pending(**self);
    });
  }
  tab.notify();
  return true;
}

void close_if_still_pending(FilesContext& tab) {
  auto& engine = tab.external_engine;
  engine.close_watchdog.release();
  // Emptied before the hook runs, so the same close cannot be carried out again from here.
  const CloseMode mode = std::exchange(engine.close_mode, CloseMode::None);
  if (mode == CloseMode::None) return;
  appdata::applog::write_line("babeldoc: the stopped run did not end in time; closing");
  if (engine.carry_out_close) engine.carry_out_close(mode == CloseMode::Quit);
}

}  // namespace tolvane::files::external_pdf
