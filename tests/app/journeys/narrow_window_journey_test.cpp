// The Files tab in German at the main window's minimum width, at 100% and at 150% interface
// scale: a PDF card before and after its translation is saved, and a batch list with a PDF before
// and after its run. Every line of text and every button is shown whole inside the tab, and the
// tab never scrolls sideways: rows of buttons wrap.

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <variant>

#include "app/ui/common/searchable_select.hpp"
#include "journey.hpp"

namespace tolvane_journey {
namespace {

std::string name_of(QWidget* w) {
  if (!w->objectName().isEmpty()) return w->objectName().toStdString();
  if (auto* label = qobject_cast<QLabel*>(w)) return "label \"" + label->text().toStdString() + "\"";
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return "button \"" + button->text().toStdString() + "\"";
  return "widget";
}

class NarrowWindow : public Journey, public ::testing::WithParamInterface<int> {
 protected:
  // What the Files tab does not show whole: a label or button cut at the tab's right edge, a button
  // narrower than its label, a line cut short or wrapped text taller than its place, and a tab that
  // scrolls sideways.
  static std::vector<std::string> cut_parts() {
    QApplication::processEvents();
    auto* area = find<QScrollArea>("file-scroll-area");
    if (area == nullptr || area->widget() == nullptr) return {"no Files tab"};
    QWidget* viewport = area->viewport();
    QWidget* body = area->widget();
    std::vector<std::string> cut;
    if (area->horizontalScrollBar()->maximum() > 0)
      cut.push_back("the tab scrolls sideways by " + std::to_string(area->horizontalScrollBar()->maximum()) + " px");
    for (QWidget* w : body->findChildren<QWidget*>()) {
      auto* label = qobject_cast<QLabel*>(w);
      auto* button = qobject_cast<QAbstractButton*>(w);
      if ((!label && !button) || !w->isVisibleTo(body)) continue;
      const int right = w->mapTo(viewport, QPoint(w->width(), 0)).x();
      if (right > viewport->width())
        cut.push_back(name_of(w) + " ends " + std::to_string(right - viewport->width()) + " px past the tab");
      if (button && w->width() < w->sizeHint().width())
        cut.push_back(name_of(w) + " is " + std::to_string(w->sizeHint().width() - w->width()) + " px too narrow");
      if (label && label->pixmap().isNull() && !label->text().isEmpty()) {
        if (label->wordWrap() && label->height() < label->heightForWidth(label->width()))
          cut.push_back(name_of(w) + " lacks " + std::to_string(label->heightForWidth(label->width()) - label->height()) +
                        " px of height");
        if (!label->wordWrap() && label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
          cut.push_back(name_of(w) + " is cut short");
      }
    }
    return cut;
  }

  // What stays cut once the tab has laid itself out: a row of buttons that wraps takes more than
  // one pass of the event loop, which a loaded machine spreads over time.
  static std::vector<std::string> settled_cut_parts() {
    std::vector<std::string> cut;
    wait_for([&cut] {
      cut = cut_parts();
      return cut.empty();
    }, std::chrono::seconds(5));
    return cut;
  }
};

TEST_P(NarrowWindow, GermanPdfCardAndBatchListFitTheMinimumWidth) {
  const int scale = GetParam();
  const fs::path pdf = files() / "Bericht über das dritte Quartal.pdf";
  fs::copy_file(JOURNEY_PDF, pdf);
  const fs::path folder = files() / "Quartalsberichte";
  fs::create_directories(folder);
  fs::copy_file(JOURNEY_PDF, folder / "Bericht über das vierte Quartal.pdf");
  std::ofstream(folder / "Besprechungsnotizen vom Dienstag.txt") << "Good morning\n";
  std::ofstream(folder / "Anleitung.md") << "# Guide\n\nGood morning\n";
  write_settings(R"({"first_run_setup_pending": false, "ui_language": "de", "target_language": "de", "ui_scale": )" +
                 std::to_string(scale) + "}");
  start(test_model("journey-de"), {pdf.string()});
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  // The window at its minimum size on a desktop (the offscreen screen is smaller than some).
  tolvane::shell::MainWindow& main = *shell().main_window();
  main.setMinimumSize(0, 0);
  main.resize(640 * scale / 100, 400 * scale / 100);
  QApplication::processEvents();
  ASSERT_EQ(main.width(), 640 * scale / 100);

  // The PDF card with its two outputs, then translated and saved beside the source.
  ASSERT_NE(await("pdf-output-1"), nullptr) << files_tab();
  EXPECT_EQ(settled_cut_parts(), std::vector<std::string>{}) << "loaded";
  click("translate-file");
  ASSERT_NE(await("save-file", true), nullptr) << files_tab();
  EXPECT_EQ(settled_cut_parts(), std::vector<std::string>{}) << "translated";
  click("save-file");
  ASSERT_NE(await("reveal-file"), nullptr) << files_tab();
  EXPECT_EQ(settled_cut_parts(), std::vector<std::string>{}) << "saved";

  // The folder opened with the program again (a second start hands it on) becomes a batch list,
  // with the PDF output of its PDF; then it is run.
  shell().queue_files({folder.string()});
  ASSERT_NE(await("batch-format-1"), nullptr) << files_tab();
  EXPECT_EQ(settled_cut_parts(), std::vector<std::string>{}) << "listed";
  click("start-batch");
  ASSERT_TRUE(wait_for([this] {
    const auto& jobs = translator()->view().files_context().batch.jobs;
    return jobs.size() == 3 && std::all_of(jobs.begin(), jobs.end(), [](const tolvane::files::BatchJob& j) {
             return std::holds_alternative<tolvane::files::job_state::Saved>(j.state);
           });
  }, std::chrono::seconds(240))) << files_tab();
  ASSERT_NE(await("reveal-1"), nullptr) << files_tab();
  EXPECT_EQ(settled_cut_parts(), std::vector<std::string>{}) << "saved rows";
}

// The text tab's language and style selects at the minimum width: each label fits its select,
// cut with "…" (whole in the tooltip) where the row is too narrow, and no label is cut while a
// select beside it is wider than its own whole label or shows a shorter label whole; before a
// model is loaded ("Sprache erkennen") and with one ("Englisch · Automatisch").
TEST_P(NarrowWindow, GermanSelectsFitTheMinimumWidth) {
  const int scale = GetParam();
  // Into Japanese: its style select joins the row.
  write_settings(R"({"first_run_setup_pending": false, "ui_language": "de", "target_language": "ja", "ui_scale": )" +
                 std::to_string(scale) + "}");
  start(test_model("journey-de"));
  tolvane::shell::MainWindow& main = *shell().main_window();
  main.setMinimumSize(0, 0);
  main.resize(640 * scale / 100, 400 * scale / 100);
  // The toolbar's controls, left to right: inside the toolbar, none over another, and put where
  // they stay (a row that lays itself out again and again never shows).
  auto toolbar_row = [] {
    std::vector<std::pair<std::string, QRect>> row;
    QWidget* toolbar = find<QWidget>("toolbar");
    for (QWidget* w : toolbar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->isVisible()) row.emplace_back(name_of(w), w->geometry());
    std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.second.left() < b.second.left(); });
    return row;
  };
  auto check = [&](const char* when) {
    // The row once it has laid itself out: a change goes up through the toolbar's layout and the
    // window's in passes of the event loop, which a loaded machine spreads over time. A row that
    // lays itself out again and again never holds still for three passes.
    auto row = toolbar_row();
    int still = 0;
    ASSERT_TRUE(wait_for([&] {
      auto now = toolbar_row();
      still = now == row ? still + 1 : 0;
      row = std::move(now);
      return still > 3;
    }, std::chrono::seconds(5))) << when << ": the toolbar never holds still";
    const QRect inside = find<QWidget>("toolbar")->rect();
    ASSERT_GE(row.size(), 5u) << when;
    for (std::size_t i = 0; i < row.size(); ++i) {
      EXPECT_TRUE(inside.contains(row[i].second)) << when << ": " << row[i].first << " is outside the toolbar";
      if (i + 1 < row.size()) {
        EXPECT_LE(row[i].second.right(), row[i + 1].second.left())
            << when << ": " << row[i].first << " runs into " << row[i + 1].first;
      }
    }
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(toolbar_row(), row) << when << ": the toolbar moved without a change";
    struct Shown {
      std::string id;
      int width, whole;
      bool cut;
    };
    std::vector<Shown> shown;
    for (const char* id : {"source-select", "target-select", "style-select"}) {
      auto* select = find<tolvane::ui::SearchableSelect>(id);
      ASSERT_NE(select, nullptr) << id;
      if (!select->isVisible()) continue;
      const QString text = select->text();
      EXPECT_LE(select->fontMetrics().horizontalAdvance(text), select->contentsRect().width())
          << when << ": " << id << " \"" << text.toStdString() << "\" in " << select->width() << " px";
      // A cut label ends with "…" and is whole in the tooltip.
      const bool cut = !select->toolTip().isEmpty();
      if (cut) {
        EXPECT_TRUE(text.endsWith(QChar(0x2026)) && select->toolTip().startsWith(text.chopped(1)))
            << when << ": " << id << " \"" << text.toStdString() << "\"";
      }
      shown.push_back({id, select->width(), select->whole_label_width(), cut});
    }
    for (const Shown& a : shown) {
      if (!a.cut) continue;
      for (const Shown& b : shown) {
        EXPECT_FALSE(b.width > b.whole + 1) << when << ": " << a.id << " is cut (" << a.width << " of " << a.whole
                                            << " px) while " << b.id << " has " << b.width << " px for " << b.whole;
        EXPECT_FALSE(!b.cut && b.width > a.width + 1)
            << when << ": " << a.id << " is cut to " << a.width << " px while " << b.id << " is whole in " << b.width;
      }
    }
  };
  check("started");
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  check("model ready");
  type("source-input", "Good morning");
  ASSERT_TRUE(wait_for([] { return text_of("output-input") == "Guten Morgen."; })) << text_of("output-input");
  check("translated");
}

INSTANTIATE_TEST_SUITE_P(Scales, NarrowWindow, ::testing::Values(100, 150),
                         [](const ::testing::TestParamInfo<int>& scale) { return std::to_string(scale.param); });

}  // namespace
}  // namespace tolvane_journey
