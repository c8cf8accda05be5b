// The interface size, theme and language chosen in Settings while the windows are open: the
// windows then look as they look when the program starts with those settings. The Settings window
// takes the width of the new size, and the main window's status bar, the Files tab's rows and the
// icons drawn in the window (the language arrow, the file's icon) the new size and colours.
//
// With TOLVANE_TEST_SHOTS set to a folder the windows are drawn there as PNG files, after the live
// change and after the restart (tools/screenshots/live-appearance runs this on an X server).

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <map>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

struct Change {
  const char* theme;     // chosen live: "light" or "dark"; the program starts in the other one
  const char* language;  // chosen live; the program starts in English
  const char* language_name;
};

// What the windows show, where a setting changed live has been seen to stay behind.
struct Look {
  int settings_width = 0;
  bool settings_scrolls_sideways = false;
  // Object name: the pixel size of its font and the colour its text is drawn in.
  std::map<std::string, std::pair<int, std::string>> texts;
  // Object name: the size of the icon a label shows and the colour it is drawn in.
  std::map<std::string, std::string> icons;
};

std::string drawn_icon(const QLabel& label) {
  const QPixmap pixmap = label.pixmap();
  const QImage image = pixmap.toImage();
  std::string colour = "none";
  for (int y = 0; y < image.height() && colour == "none"; ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).alpha() == 255) {
        colour = image.pixelColor(x, y).name().toStdString();
        break;
      }
  return std::to_string(pixmap.width()) + "x" + std::to_string(pixmap.height()) + " " + colour;
}

std::pair<int, std::string> drawn_text(const QWidget& w) {
  const QPalette::ColorRole role = qobject_cast<const QAbstractButton*>(&w) ? QPalette::ButtonText : w.foregroundRole();
  return {QFontInfo(w.font()).pixelSize(), w.palette().color(role).name().toStdString()};
}

class LiveAppearance : public Journey, public ::testing::WithParamInterface<Change> {
 protected:
  fs::path note() const { return files() / "note.md"; }

  std::size_t models_ready() const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("model ready"); at != std::string::npos; at = text.find("model ready", at + 1)) ++count;
    return count;
  }
  void start_and_translate(bool again) {
    const std::size_t before = models_ready();
    if (again) restart(test_model("journey-de"), {note().string()});
    else start(test_model("journey-de"), {note().string()});
    ASSERT_TRUE(wait_for([&] { return models_ready() > before; })) << log();
    click("translate-file");
    ASSERT_NE(await("save-file", true), nullptr) << files_tab();
    QApplication::processEvents();
  }
  void open_settings() {
    click("settings");
    ASSERT_NE(await("settings-dialog"), nullptr);
    QApplication::processEvents();
  }
  // A choice of a select in Settings, with the keyboard as a user makes it.
  static void choose(const std::string& select, const QString& item) {
    auto* combo = await<QComboBox>(select, true);
    ASSERT_NE(combo, nullptr) << select;
    const int index = combo->findText(item, Qt::MatchStartsWith);
    ASSERT_GE(index, 0) << item.toStdString();
    combo->setFocus();
    const int key = index > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up;
    for (int steps = std::abs(index - combo->currentIndex()); steps > 0; --steps) press(select, key);
    QApplication::processEvents();
    ASSERT_EQ(find<QComboBox>(select)->currentIndex(), index) << select;
  }

  // The look with the Settings window open (its width) and then closed (the main window).
  Look look(const std::string& shots) {
    Look seen;
    auto* dialog = find("settings-dialog");
    EXPECT_NE(dialog, nullptr);
    if (dialog) {
      seen.settings_width = dialog->width();
      auto* scroll = dialog->findChild<QScrollArea*>();
      seen.settings_scrolls_sideways = scroll && scroll->horizontalScrollBar()->isVisible();
      shoot(*dialog, shots + "-settings");
      // Its folded sections open, the whole scrolled page; then folded again.
      click("settings-about");
      click("settings-advanced");
      QApplication::processEvents();
      if (auto* page = dialog->findChild<QScrollArea*>(); page && page->widget())
        shoot(*page->widget(), shots + "-settings-open");
      click("settings-about");
      click("settings-advanced");
      QApplication::processEvents();
    }
    click("settings-close");
    QApplication::processEvents();
    QWidget& main = *shell().main_window();
    shoot(main, shots + "-main");
    for (const char* name : {"status", "models", "auto-translate"})
      if (QWidget* w = find(name); w && w->isVisible()) seen.texts[name] = drawn_text(*w);
    for (QLabel* label : find("file-page")->findChildren<QLabel*>())
      if (label->isVisible() && !label->objectName().isEmpty() && !label->text().isEmpty())
        seen.texts[label->objectName().toStdString()] = drawn_text(*label);
    for (const char* name : {"direction", "file-icon", "file-result-icon"})
      if (auto* label = find<QLabel>(name); label && label->isVisible()) seen.icons[name] = drawn_icon(*label);
    // The text tab too, then back to the Files tab.
    click("text-tab");
    QApplication::processEvents();
    shoot(main, shots + "-main-text");
    click("file-tab");
    QApplication::processEvents();
    return seen;
  }
  static void shoot(QWidget& w, const std::string& name) {
    const char* folder = std::getenv("TOLVANE_TEST_SHOTS");
    if (!folder) return;
    const std::string& language = GetParam().language;
    w.grab().save(QString::fromStdString(std::string(folder) + "/live-" + GetParam().theme + "-" + language +
                                         "-150-" + name + ".png"));
  }
};

TEST_P(LiveAppearance, AChangeInSettingsLooksAsAfterARestart) {
  const Change& change = GetParam();
  const std::string start_theme = std::string_view(change.theme) == "dark" ? "light" : "dark";
  std::ofstream(note(), std::ios::binary) << "# Notes\n\nGood morning\n";
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "ui_scale": 100, "theme": ")" +
                 start_theme + "\"}");
  start_and_translate(false);

  open_settings();
  const int width_at_100 = find("settings-dialog")->width();
  choose("ui-scale", "150");
  click(std::string("settings.theme_") + change.theme);
  choose("ui-language", QString::fromUtf8(change.language_name));
  const Look live = look("live");
  const nlohmann::json saved = settings_on_disk();
  ASSERT_EQ(saved["ui_scale"], 150);
  ASSERT_EQ(saved["theme"], change.theme);

  start_and_translate(true);
  open_settings();
  const Look fresh = look("restarted");

  EXPECT_GT(fresh.settings_width, width_at_100);
  EXPECT_EQ(live.settings_width, fresh.settings_width);
  EXPECT_FALSE(live.settings_scrolls_sideways);
  EXPECT_EQ(live.settings_scrolls_sideways, fresh.settings_scrolls_sideways);
  ASSERT_TRUE(fresh.texts.contains("status"));
  ASSERT_TRUE(fresh.texts.contains("file-result-status"));
  ASSERT_EQ(fresh.icons.size(), 3u);
  EXPECT_EQ(live.icons, fresh.icons);
  for (const auto& [name, shown] : fresh.texts) {
    ASSERT_TRUE(live.texts.contains(name)) << name;
    EXPECT_EQ(live.texts.at(name), shown) << name << ": live " << live.texts.at(name).first << " px "
                                          << live.texts.at(name).second << ", after a restart " << shown.first
                                          << " px " << shown.second;
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, LiveAppearance,
                         ::testing::Values(Change{"dark", "de", "Deutsch"}, Change{"light", "de", "Deutsch"},
                                           Change{"dark", "ja", "日本語"}, Change{"light", "ja", "日本語"}),
                         [](const ::testing::TestParamInfo<Change>& c) {
                           return std::string(c.param.theme) + "_" + c.param.language;
                         });

}  // namespace
}  // namespace tolvane_journey
