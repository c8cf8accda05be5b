#include "app/shell/update_task.hpp"

#include <fmt/format.h>

#include "app/view/background.hpp"
#include "appdata/applog.hpp"
#include "update/apply.hpp"
#include "update/install.hpp"
#include "update/lib.hpp"
#include "update/verify.hpp"

namespace tolvane::shell {

namespace {

view::Version to_view(const ::update::ReleaseVersion& v) { return {v.major, v.minor, v.patch}; }
::update::ReleaseVersion to_release(const view::Version& v) { return {v.major, v.minor, v.patch}; }
view::UpdateTarget to_target(const ::update::Installation& i) { return {i.kind, i.root, i.executable, i.bundle}; }
::update::Installation to_installation(const view::UpdateTarget& t) { return {t.kind, t.root, t.executable, t.tree}; }

struct Probe {
  ::update::Installation installation;
  std::optional<std::string> last_failure;
  std::optional<::update::ReleaseVersion> newest;
};

}  // namespace

void start_update_probe(view::TranslatorView& view, std::filesystem::path executable, bool check_site) {
  view.update_task = view::in_background(
      view,
      [executable = std::move(executable), check_site] {
        Probe p{::update::apply::detect_installation(executable), std::nullopt, std::nullopt};
        p.last_failure = ::update::last_failure(p.installation);
        if (check_site && p.installation.bundle) {
          // Newer than the program and than the tree it runs from (whose package.json names the
          // version that an update installed).
          const auto identity = ::update::read_identity(*p.installation.bundle);
          if (auto site = ::update::current_site())
            if (auto newer = ::update::find_newer_release(*site))
              if (!identity || newer->release > identity->version) p.newest = newer->release;
        }
        return p;
      },
      [](view::TranslatorView& view, Probe p) {
        view.update_target = to_target(p.installation);
        if (p.newest) view.available_update = view::AvailableUpdate{to_view(*p.newest)};
        if (p.last_failure && std::holds_alternative<view::update::Idle>(view.update_state)) {
          appdata::applog::write_line(fmt::format("the last update failed: {}", *p.last_failure));
          view.update_state = view::update::Failed{*p.last_failure};
        }
        view.notify();
      });
}

void start_update_download(view::TranslatorView& view) {
  if (!view.available_update || !view.update_target || !view.update_target->tree) return;
  if (std::holds_alternative<view::update::Downloading>(view.update_state) ||
      std::holds_alternative<view::update::Installing>(view.update_state))
    return;
  const view::Version version = view.available_update->version;
  view.update_state = view::update::Downloading{version, 0, 0};
  view.notify();
  ports::MainThread* main = &view.ports.main;
  std::weak_ptr<view::TranslatorView*> weak = view.weak();
  view.update_task = view::in_background(
      view,
      [installation = to_installation(*view.update_target), main, weak] {
        auto gate = std::make_shared<::update::ProgressGate>();
        auto staged = ::update::check_for_update(
            installation, [&](std::uint64_t received, std::uint64_t total, const ::update::ReleaseVersion& v) {
              if (!gate->admit(received, total)) return;
              main->post([weak, received, total, v] {
                const auto self = weak.lock();
                if (!self || !*self) return;
                view::TranslatorView& view = **self;
                if (!std::holds_alternative<view::update::Downloading>(view.update_state)) return;
                view.update_state = view::update::Downloading{to_view(v), received, total};
                view.notify();
              });
            });
        return staged ? UpdateOutcome{UpdatePrepared{to_view(*staged)}}
                      : UpdateOutcome{UpdateFailed{::update::describe_error(staged.error())}};
      },
      [](view::TranslatorView& view, UpdateOutcome outcome) {
        apply_update_outcome(view.update_state, outcome);
        view.notify();
      });
}

bool idle_for_update(const view::TranslatorView& view) {
  return !view.typed_job.running() && !view.run.document_busy() && !view.run.waits_for_model() &&
         !view.file_view.io_busy && view.pending_loads == 0;
}

void request_update_install(view::TranslatorView& view, std::function<void()> quit) {
  const auto* ready = std::get_if<view::update::Ready>(&view.update_state);
  if (!ready || !view.update_target || !idle_for_update(view)) return;
  const view::Version version = ready->version;
  view.update_state = view::update::Installing{version};
  view.notify();
  const std::optional<std::uint64_t> job = view.run.document_run();
  view.update_task = view::in_background(
      view, [installation = to_installation(*view.update_target)] { return ::update::apply::apply_prepared_update(installation); },
      [version, job, quit = std::move(quit)](view::TranslatorView& view, auto prepared) {
        const std::string version_text = ::update::format_version(to_release(version));
        const auto fail = [&](const ::update::UpdateError& error) {
          appdata::applog::write_line(
              fmt::format("cannot start the update to {}: {}", version_text, ::update::describe_error(error)));
          view.update_state = view::update::Failed{::update::describe_error(error)};
          view.notify();
        };
        if (!prepared) return fail(prepared.error());
        if (!idle_for_update(view) || (view.run.document_run() && view.run.document_run() != job)) {
          view.update_state = view::update::Ready{version};
          view.notify();
          return;
        }
        if (auto started = ::update::install::start_installer(*prepared); !started) return fail(started.error());
        appdata::applog::write_line(fmt::format("quitting to install the update to {}", version_text));
        if (quit) quit();
      });
}

UpdateOffer update_offer(const view::TranslatorView& view) {
  UpdateOffer offer;
  if (view.available_update) offer.version = view.available_update->version;
  offer.in_place = view.update_target && view.update_target->tree.has_value();
  offer.location_problem = false;  // a tree its user cannot write is offered the download page alone
  if (const auto* failed = std::get_if<view::update::Failed>(&view.update_state)) offer.last_failure = failed->message;
  return offer;
}

}  // namespace tolvane::shell
