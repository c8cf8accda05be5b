#pragma once

// The file tab's input: what a click on one of its elements does, and how dropped or handed
// paths reach the file view or the batch list. Plain C++ on the view; the window shows the
// dialogs that a click asks for.

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/files/state.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::files::tab_input {

// What the window must do after a click.
enum class FollowUp : std::uint8_t { None, AskUnsaved, ShowSlideReview };

FollowUp click(view::TranslatorView& view, std::string_view id);

// Dropped or handed paths: one file opens in the file view; a folder or several paths become
// batch rows (listed in the background). False when the view cannot take them now.
bool open_paths(view::TranslatorView& view, std::vector<std::filesystem::path> paths);

// The files a selection offers to the batch: the given files, and the supported files lying
// directly in each given folder (hidden ones left out), folders' files in natural order,
// duplicates counted and left out, at most 200 per folder.
BatchListing list_paths(const std::vector<std::filesystem::path>& paths,
                        const std::vector<std::filesystem::path>& already_listed);
// The listing's rows join the batch (or its one file opens).
void apply_listing(view::TranslatorView& view, BatchListing listing);

// Empties the file view (the remove button once nothing unsaved is at stake).
void clear_loaded_file(view::TranslatorView& view);

}  // namespace tolvane::files::tab_input
