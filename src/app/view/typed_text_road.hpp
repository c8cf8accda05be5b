#pragma once

// The typed-text road as the parts below it see it. The selects and the quick path end some
// of their operations by asking for a translation, but the road is built on them (it reads the
// selects' languages and hands text to the quick path), so they ask through this interface;
// the view built on both answers it (see construction.cpp).

namespace tolvane::view {

class TypedTextRoad {
 public:
  virtual ~TypedTextRoad() = default;
  // Translates the typed text now (`quick::translate_text`).
  virtual void translate_text() = 0;
  // Runs the current work again after a setting that changes how text is translated
  // (`rerun_after_setting_change`).
  virtual void rerun_after_setting_change() = 0;
};

}  // namespace tolvane::view
