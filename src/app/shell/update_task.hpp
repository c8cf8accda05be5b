#pragma once

// The main view's update tasks: what the view learns at start (where this copy lives, the
// failure note of the last install, the newest release), the download that the update dialog
// starts, and the install that the status bar's restart button asks for.

#include <filesystem>
#include <functional>

#include "app/shell/update_notice.hpp"
#include "app/view/translator_view.hpp"
#include "appdata/unique_fd.hpp"

namespace tolvane::shell {

// Off the main thread: the installation record of `executable`, its staging folder's failure
// note (the update state becomes Failed with its text), the note of a second run that could not
// reopen the app (taken, logged and shown until closed) and, when `check_site` is set and this
// copy can replace itself, the newest release of the download site (available_update).
void start_update_probe(view::TranslatorView& view, std::filesystem::path executable, bool check_site);

// The dialog's download: only with a known release and a replaceable copy, and while no
// download or install runs. Downloading with 0 of 0 bytes at once, progress as it comes, then
// Ready or Failed.
void start_update_download(view::TranslatorView& view);

// The restart button: only while Ready and the view is idle. Prepares the install off the
// main thread, then starts the second run and calls `quit` with the write end of its standard
// input, which must stay open until this process ends; or goes back to Ready when work
// started meanwhile, or to Failed.
void request_update_install(view::TranslatorView& view, std::function<void(appdata::UniqueFd)> quit);

// Whether no work runs that an install would break.
bool idle_for_update(const view::TranslatorView& view);

// What the update dialog is built from: the window's update state.
UpdateOffer update_offer(const view::Updates& updates);

}  // namespace tolvane::shell
