#pragma once

// The file tab's input: what a click on one of its elements does, and how dropped or handed
// paths reach the file view or the batch list. Plain C++ on the view; the window shows the
// dialogs that a click asks for.

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/files/state.hpp"
#include "app/files/context.hpp"

namespace tolvane::files::tab_input {

// What the window must do after a click.
// AskRecovery: the batch panel's action waits in `recovery_action` for the recovery dialog.
enum class FollowUp : std::uint8_t { None, AskUnsaved, ShowSlideReview, AskRecovery };

FollowUp click(FilesContext& tab, std::string_view id);

// The review items the dialog shows after a ShowSlideReview follow-up: the loaded result's,
// or the saved batch row's whose button was pressed.
std::vector<SlideReviewItem> review_items_for(const FilesContext& tab, std::string_view id);

// The PDF output choice written into the settings: bilingual and layout set the layout switch
// and clear the external engine's; the external engine leaves the layout switch as it was.
void set_pdf_choice(appdata::settings::Settings& settings, PdfOutputChoice choice);

// Dropped or handed paths: one file opens in the file view; a folder or several paths become
// batch rows (listed in the background). False when the view cannot take them now.
bool open_paths(FilesContext& tab, std::vector<std::filesystem::path> paths);

// Save in the unsaved-result dialog: the action it holds (`pending_file_action`) is carried
// out once the result is saved, and dropped when the save fails or is cancelled.
void save_then_carry_out(FilesContext& tab);
// "Discard and continue" in the unsaved-result dialog: the action it holds is carried out
// without saving. Nothing when no action is held.
void discard_then_carry_out(FilesContext& tab);

// Empties the file view (the remove button once nothing unsaved is at stake).
void clear_loaded_file(FilesContext& tab);

}  // namespace tolvane::files::tab_input
