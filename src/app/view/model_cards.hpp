#pragma once

// The two model cards of the main window, as elements: the recovery card shown in place of
// the translator when the models folder is missing or the last load failed, and the
// required-model card that names the model a translation needs and offers to get it. Both
// are rebuilt from the view on every render and keep no state; clicks come back by id.

#include <optional>
#include <string_view>
#include <vector>

#include "app/common/card_action.hpp"
#include "app/files/state.hpp"
#include "app/view/models_folder.hpp"
#include "app/view/translator_view.hpp"
#include "app/view/window_model.hpp"
#include "files/file_kind.hpp"

namespace tolvane::view {

using common::CardAction;

// The folder state (folder_missing) or the load-failure state, inside
// "model-recovery-scroll"; empty without a failure.
std::vector<Element> render_model_recovery(TranslatorView& view, bool folder_missing);
CardAction recovery_click(TranslatorView& view, std::string_view id);

// The card for the needed entry; `format` is the format the batch panel asks for (none for
// the text and file views, which take the view's required file kind).
std::vector<Element> render_required_model_card(const TranslatorView& view, const CatalogEntry& entry,
                                                std::optional<files::FileKind> format);
// A click on the card: with a format, the model's download starts (or starts again) only when its
// file is not installed; without one, the model is used when its file is usable, else downloaded
// and used once it is there.
CardAction required_card_click(TranslatorView& view, const CatalogEntry& entry,
                               std::optional<files::FileKind> format, std::string_view id);

// Looks at the models folder again (the recovery card's "check-models-folder"): a chosen folder
// that is gone is missing; a missing folder that is back has the model decided again for it.
void look_again(TranslatorView& view);
// The window became active: the folder is looked at again when it is one of the user's own, or
// while the window waits for a model.
void on_window_activated(TranslatorView& view);

// The models folder the cards show, with the home folder written as "~".
std::string abbreviate_home(const std::filesystem::path& path);

}  // namespace tolvane::view
