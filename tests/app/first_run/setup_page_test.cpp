// The setup page's widgets on the offscreen platform: they carry the page's element ids and
// labels, and a click goes back to the page's rules, which draw the next step.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/first_run/page.hpp"
#include "app/ui/first_run/setup_page.hpp"
#include "app/view/construction.hpp"
#include "fakes.hpp"

namespace fr = tolvane::first_run;
using namespace view_test;

namespace {

// A view built on fakes with the setup still pending, so the page has steps to draw. The view is
// declared last and so is destroyed first, while the ports it was built on still exist.
struct Profile {
  ManualMainThread main;
  RecordingWorker worker;
  CountingStore store;
  TableModelFiles files;
  MemoryTextInput source, output, context, glossary;
  std::unique_ptr<tolvane::view::TranslatorView> view;
  Profile() {
    appdata::settings::Settings s;
    s.models_dir = "/tmp/tolvane-setup-page-test-models";
    s.first_run_setup_pending = true;
    view = tolvane::view::new_translator_view(
        tolvane::view::Ports{main, worker, store, files, source, output, context, glossary}, std::nullopt, s);
    // A fixed 8 GiB keeps the recommended model the same on every machine, because the page picks
    // it by memory.
    view->model_records.total_memory = 8ull << 30;
  }
  ~Profile() {
    main.pump_until([&] { return !view->quick.checks_running(); }, std::chrono::seconds(30));
  }
};

// Returns null when no child has both this name and this type, which the tests use to check that
// an element is gone.
template <typename W>
W* widget(QWidget& root, const char* id) {
  return root.findChild<W*>(QString::fromLatin1(id));
}

TEST(SetupPageWidgets, ClicksLeadFromTheLanguagesToTheModelStep) {
  Profile p;
  tolvane::ui::SetupPage page;
  page.resize(900, 700);
  // Draws at width 900, the width the page was resized to. The click callback captures it by
  // reference, so it has to be declared first.
  auto draw = [&] { page.apply(fr::render_language_step(p.view->first_run_reads(), 900, 16)); };
  page.on_click([&](const std::string& id) {
    fr::click(p.view->first_run_context(), {}, id);
    draw();
  });
  draw();
  page.show();
  QApplication::processEvents();

  EXPECT_EQ(page.objectName(), "setup-scroll");
  ASSERT_NE(widget<QLabel>(page, "setup-title"), nullptr);
  EXPECT_EQ(widget<QLabel>(page, "setup-title")->text(), "Set up Tolvane");
  EXPECT_EQ(widget<QLabel>(page, "setup-language-en")->text(), "English");
  auto* add = widget<QPushButton>(page, "setup-add-language");
  ASSERT_NE(add, nullptr);
  // No events are processed between a click and the next lookup, so the page must have been
  // redrawn by the time click() returns. Widgets are looked up anew after each step.
  add->click();
  auto* korean = widget<QPushButton>(page, "setup-add-ko");
  ASSERT_NE(korean, nullptr);
  EXPECT_EQ(korean->text(), "+ Korean");
  korean->click();
  EXPECT_NE(widget<QLabel>(page, "setup-language-ko"), nullptr);
  // The remove buttons are named for screen readers.
  auto* remove = page.findChild<QWidget*>(QStringLiteral("setup-remove-ko"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->accessibleName(), "Remove Korean");

  widget<QPushButton>(page, "setup-show-recommendation")->click();
  auto* prepare = widget<QPushButton>(page, "prepare-model");
  ASSERT_NE(prepare, nullptr);
  EXPECT_TRUE(prepare->text().startsWith("Download ("));
  // A button merely waiting for deleteLater would still be found here, so redrawing has to take
  // the old ones out of the tree at once.
  EXPECT_EQ(widget<QPushButton>(page, "setup-show-recommendation"), nullptr);
  EXPECT_NE(widget<QPushButton>(page, "setup-back"), nullptr);
  // Layouts settle while events are processed; before that the widths compared below may be stale.
  QApplication::processEvents();
  // Every button is as wide as its text wants.
  for (auto* button : page.findChildren<QPushButton*>())
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
  if (const char* shot = std::getenv("SETUP_PAGE_SCREENSHOT")) page.grab().save(QString::fromUtf8(shot));
}

}  // namespace
