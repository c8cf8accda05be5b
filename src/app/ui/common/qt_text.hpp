#pragma once

// The one conversion of the view's UTF-8 texts into Qt's strings.

#include <QString>

#include <string_view>

namespace tolvane::ui {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tolvane::ui
