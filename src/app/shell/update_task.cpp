/*
 * Runs the three slow steps of an update (looking for one, downloading it, preparing its install)
 * away from the interface. Each step hands common::in_background one function that works on copied
 * values and another that receives its result together with the view, and gives the task to
 * view.updates to keep. The state in view.updates links the steps: a download or install goes
 * ahead only if its start call accepts it, and view.notify() follows the changes so that they are
 * shown.
 */
#include "app/shell/update_task.hpp"

#include <fmt/format.h>

#include "app/common/background.hpp"
#include "appdata/applog.hpp"
#include "update/apply.hpp"
#include "update/install.hpp"
#include "update/lib.hpp"
#include "update/verify.hpp"

namespace tolvane::shell {

namespace {

view::Version to_view(const ::update::ReleaseVersion& v) { return {v.major, v.minor, v.patch}; }
::update::ReleaseVersion to_release(const view::Version& v) { return {v.major, v.minor, v.patch}; }
// Fields are filled by position, so their order has to match UpdateTarget's; the installation's
// bundle is the target's tree.
view::UpdateTarget to_target(const ::update::Installation& i, bool location_refused) {
  return {i.kind, i.root, i.executable, i.bundle, location_refused};
}
::update::Installation to_installation(const view::UpdateTarget& t) { return {t.kind, t.root, t.executable, t.tree}; }

// Carries everything the background part learned to the view in one value, so that the work itself
// never touches the view.
struct Probe {
  ::update::Installation installation;
  bool location_refused = false;
  std::optional<std::string> last_failure;
  std::optional<std::string> reopen_failure;
  // Stays empty when the site is not asked, cannot be determined or has nothing newer.
  std::optional<::update::ReleaseVersion> newest;
};

}  // namespace

void start_update_probe(view::TranslatorView& view, std::filesystem::path executable, bool check_site) {
  view.updates.keep_task(common::in_background(
      view,
      [executable = std::move(executable), check_site] {
        Probe p;
        p.installation = ::update::apply::detect_installation(executable);
        // A tree whose place refuses its replacement is still told of a newer release: its
        // update dialog says why it cannot install it and offers the download page.
        const std::optional<std::filesystem::path> refused =
            p.installation.bundle ? std::nullopt : ::update::apply::refused_tree(executable);
        p.location_refused = refused.has_value();
        p.last_failure = ::update::last_failure(p.installation);
        p.reopen_failure = ::update::take_reopen_failure(p.installation);
        // The site is asked only for a bundle or a refused tree; a program that belongs to neither
        // gets no newest version.
        if (const auto tree = p.installation.bundle ? p.installation.bundle : refused; check_site && tree) {
          // Newer than the program and than the tree it runs from (whose package.json names the
          // version that an update installed).
          const auto identity = ::update::read_identity(*tree);
          // With 1.5.0 already in the tree, a site release of 1.5.0 is not offered even to a
          // program still running as 1.4.0. A tree without a readable identity sets no such bar.
          if (auto site = ::update::current_site())
            if (auto newer = ::update::find_newer_release(*site))
              if (!identity || newer->release > identity->version) p.newest = newer->release;
        }
        return p;
      },
      [](view::TranslatorView& view, Probe p) {
        const std::optional<view::Version> newest =
            p.newest ? std::optional(to_view(*p.newest)) : std::nullopt;
        // The log line dereferences last_failure, so learned() may return true only when it was
        // given one.
        if (view.updates.learned(to_target(p.installation, p.location_refused), newest, p.last_failure))
          appdata::applog::write_line(fmt::format("the last update failed: {}", *p.last_failure));
        if (p.reopen_failure) {
          appdata::applog::write_line(
              fmt::format("the app was not reopened after the last update: {}", *p.reopen_failure));
          view.updates.set_reopen_failure(std::move(p.reopen_failure));
        }
        view.notify();
      }));
}

void start_update_download(view::TranslatorView& view) {
  // A refused start leaves at once, which keeps a second request from launching another download.
  if (!view.updates.start_download()) return;
  view.notify();
  ports::MainThread* main = &view.ports.main;
  // Progress is posted from the background and may arrive after the view has gone, hence the weak
  // handle instead of a reference.
  std::weak_ptr<view::TranslatorView*> weak = view.weak();
  view.updates.keep_task(common::in_background(
      view,
      [installation = to_installation(*view.updates.target()), main, weak] {
        // Held by shared pointer within the task; only the reports it admits are posted to the
        // interface.
        auto gate = std::make_shared<::update::ProgressGate>();
        auto staged = ::update::check_for_update(
            installation, [&](std::uint64_t received, std::uint64_t total, const ::update::ReleaseVersion& v) {
              if (!gate->admit(received, total)) return;
              common::post_to_view(*main, weak, [received, total, v](view::TranslatorView& view) {
                // A report posted earlier can be delivered once the download is over; without this
                // test it would put progress over the final state.
                if (!view.updates.downloading()) return;
                view.updates.progress(to_view(v), received, total);
                view.notify();
              });
            });
        return staged ? UpdateOutcome{UpdatePrepared{to_view(*staged)}}
                      : UpdateOutcome{UpdateFailed{::update::describe_error(staged.error())}};
      },
      [](view::TranslatorView& view, UpdateOutcome outcome) {
        apply_update_outcome(view.updates, outcome);
        view.notify();
      }));
}

// Idle means no typed translation, no document at work or waiting for a model, no file being read
// or written by the file view, and no model load pending. New kinds of work that quitting would
// cut short belong here too.
bool idle_for_update(const view::TranslatorView& view) {
  return !view.typed_job.running() && !view.files_context().run.document_busy() && !view.files_context().run.waits_for_model() &&
         !view.files_context().file_view.io_busy && view.model_life.pending_loads() == 0;
}

void request_update_install(view::TranslatorView& view, std::function<void(appdata::UniqueFd)> quit) {
  // Tested before start_install(), so that a busy view leaves the update state as it was.
  if (!idle_for_update(view)) return;
  const std::optional<view::Version> started = view.updates.start_install();
  if (!started) return;
  const view::Version version = *started;
  view.notify();
  // Remembers the document run known at the request, to recognise afterwards whether another has
  // begun.
  const std::optional<std::uint64_t> job = view.files_context().run.document_run();
  view.updates.keep_task(common::in_background(
      view,
      [installation = to_installation(*view.updates.target())] {
        return ::update::apply::apply_prepared_update(installation);
      },
      [version, job, quit = std::move(quit)](view::TranslatorView& view, auto prepared) {
        const std::string version_text = ::update::format_version(to_release(version));
        const auto fail = [&](const ::update::UpdateError& error) {
          appdata::applog::write_line(
              fmt::format("cannot start the update to {}: {}", version_text, ::update::describe_error(error)));
          view.updates.failed(::update::describe_error(error));
          view.notify();
        };
        if (!prepared) return fail(prepared.error());
        // Work may have started while the update was being prepared. If run 3 was recorded and run
        // 4 is there now, the update goes back to ready even when run 4 has already ended; no run
        // at all, or still run 3, lets the install go on.
        if (!idle_for_update(view) || (view.files_context().run.document_run() && view.files_context().run.document_run() != job)) {
          view.updates.ready(version);
          view.notify();
          return;
        }
        // Comes after the second idle test because from here the program is about to quit.
        auto started = ::update::install::start_installer(*prepared);
        if (!started) return fail(started.error());
        appdata::applog::write_line(fmt::format("quitting to install the update to {}", version_text));
        // The descriptor is moved into quit, which owns it from then on.
        if (quit) quit(std::move(*started));
      }));
}

UpdateOffer update_offer(const view::Updates& updates) {
  UpdateOffer offer;
  // Without an available update the version keeps its default value.
  if (updates.available()) offer.version = updates.available()->version;
  offer.in_place = updates.in_place();
  // Not in place because of where the tree lies (its folder cannot be written, say); a copy that
  // runs from no tree of ours (a build folder) is only offered the download page.
  offer.location_problem = !offer.in_place && updates.target() && updates.target()->location_refused;
  // Only the Failed state carries a message, so in other states the dialog shows no error element.
  if (const auto* failed = std::get_if<view::update::Failed>(&updates.state()))
    offer.last_failure = failed->message;
  return offer;
}

}  // namespace tolvane::shell
