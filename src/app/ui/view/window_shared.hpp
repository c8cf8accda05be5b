#pragma once

// What the translator window's files share: its texts and icons, and what the Models window
// needs of it.

#include <QColor>
#include <QIcon>
#include <QString>

#include <string_view>

#include "app/ui/common/qt_text.hpp"
#include "app/ui/models/models_window.hpp"

namespace tolvane::ui {

class TranslatorWindow;

namespace window {

using ui::qs;

// An interface icon in the given colour. Icons the asset source does not draw yet are shown
// with the nearest one it has.
QIcon icon_for(std::string_view path, const QColor& color);

// What the Models window needs of this window.
ModelsWindowHost models_host(TranslatorWindow& window);

}  // namespace window
}  // namespace tolvane::ui
