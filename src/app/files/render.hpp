#pragma once

// The file tab's body as plain data: the batch panel, the loaded-file card or the empty drop
// face, each element by its id with its visibility, enabled state, label and value. The Qt
// file tab applies it to its widgets (whose object names are the ids); tests compare the
// dump. Drawing reads the view and writes nothing.

#include <string>
#include <string_view>
#include <vector>

#include "app/files/state.hpp"
#include "app/files/context.hpp"

namespace tolvane::files {

// The look of a button, in its element's value: "accent", "secondary" or "stop".
inline constexpr const char* kAccent = "accent";
inline constexpr const char* kSecondary = "secondary";
inline constexpr const char* kStop = "stop";

// Which face the tab shows.
enum class FileFace : std::uint8_t { Empty, Loaded, Batch };
FileFace file_face(const FilesContext& tab);

// The engine is taken by a batch job, a document run or an external engine run.
bool engine_busy(const FilesContext& tab);
// File I/O runs, the picker or a folder listing is open, or typed text waits for its model.
bool file_work_blocked(const FilesContext& tab);
// Neither of the above, and no typed-text job runs.
bool file_idle(const FilesContext& tab);
// Dropped files may be taken now.
bool drop_accepted(const FilesContext& tab);

// The whole tab body; "file-face" carries the face's name as its value.
common::ElementList render_file_view(const FilesContext& tab, bool drag_over = false);
// A notice of the model in force that another model family could resolve (the file's
// language, its translation direction, its format): the automatic model choice is offered
// below it.
bool model_related_notice(const FileNotice& notice);
// The loaded-file card's elements.
void render_file_actions(const FilesContext& tab, const LoadedFile& file, bool drag_over,
                         common::ElementList& model);
// The elements of the card shown as "offered-model-card" or "suggested-model-card", and what a
// click on its button `id` asks of the window (nothing when the card is not shown).
std::vector<common::Element> file_model_card(const FilesContext& tab, std::string_view card);
common::CardAction file_model_card_click(FilesContext& tab, std::string_view card,
                                       std::string_view id);
// The batch panel's elements.
void render_batch_panel(const FilesContext& tab, common::ElementList& model);

// The accent colour of the appearance as "#RRGGBB": #315CDF light, #9BB5FF dark.
std::string accent_color(bool dark);
// The accent button's colours: base, text, hover, pressed.
struct AccentButtonColors {
  const char* base = "#315CDF";
  const char* text = "#FFFFFF";
  const char* hover = "#254DC8";
  const char* pressed = "#1C3FAE";
};

}  // namespace tolvane::files
