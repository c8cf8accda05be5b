#pragma once

// The Files tab's context for a translator view: the tab's state on the view, what the tab
// reads of it, and the view as the tab's host (files/context.hpp).

#include <memory>

#include "app/files/context.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

std::unique_ptr<files::FilesContext> new_files_context(TranslatorView& view);

}  // namespace tolvane::view
