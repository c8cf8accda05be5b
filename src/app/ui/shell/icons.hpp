#pragma once

// The application icon (the same drawing that is installed into the hicolor theme) and the
// interface's icons from the asset source, coloured like the text they stand beside.

#include <QColor>
#include <QIcon>
#include <string_view>

namespace tolvane::shell {

// The theme's "tolvane" icon when installed, else the built-in drawing.
QIcon application_icon();

// An icon of the asset source (icons/*.svg), its strokes drawn in `color`; a null icon when
// the path is unknown.
QIcon asset_icon(std::string_view path, const QColor& color);

}  // namespace tolvane::shell
