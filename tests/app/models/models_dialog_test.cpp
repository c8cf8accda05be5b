// The Models window on the offscreen platform: its list by element id, the details toggle,
// and a download in progress drawn from the real download threads.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/ui/models/models_dialog.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"
#include "engine/hub_client.hpp"
#include "support/wait.hpp"

using namespace tolvane;
namespace em = engine::models;

namespace {

// The element ids of the list's rows and headers, in their order on screen.
std::vector<std::string> list_ids(QWidget& dialog) {
  std::vector<std::string> out;
  auto* list = dialog.findChild<QWidget*>(QStringLiteral("model-list"));
  if (list == nullptr) return out;
  for (QObject* child : list->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w == nullptr) continue;
    const std::string name = w->objectName().toStdString();
    if (name.starts_with("row-") || name.starts_with("group-")) out.push_back(name);
  }
  return out;
}

class ModelsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    panel.folder = dir / "models";
    std::filesystem::create_directories(panel.folder);
  }
  ui::ModelsDialogHost host() {
    ui::ModelsDialogHost h;
    h.panel = &panel;
    h.downloads = &downloads;
    h.catalogue = &catalogue;
    h.default_folder = panel.folder;
    h.catalog_path = dir / "catalog.json";
    return h;
  }

  catalog_test::TempDir dir;
  models::ModelsPanel panel;
  models::PanelDownloads downloads{panel};
  em::Catalogue catalogue;
};

TEST_F(ModelsWindow, ListsOneRowPerSizeAndTheDetailsGroupThem) {
  ui::ModelsDialog dialog(host());
  const auto ids = list_ids(dialog);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0], "row-tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775");
  EXPECT_EQ(ids[3], "row-plamo-3-translate-2b-Q4_K_M");
  EXPECT_EQ(ids[4], "row-plamo-3-translate-8b-Q4_K_M");
  EXPECT_NE(dialog.findChild<QPushButton*>(QStringLiteral("download-plamo-3-translate-2b-Q4_K_M")), nullptr);
  EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("refresh-catalog")), nullptr);

  ASSERT_TRUE(dialog.click(QStringLiteral("model-details")));
  QApplication::processEvents();
  const auto details = list_ids(dialog);
  EXPECT_EQ(details.front(), "group-hy-mt2-7b");
  EXPECT_GT(details.size(), 14u);
  EXPECT_NE(std::find(details.begin(), details.end(), "group-plamo-3-translate-31b"), details.end());
  EXPECT_NE(dialog.findChild<QPushButton*>(QStringLiteral("refresh-catalog")), nullptr);
  EXPECT_NE(dialog.findChild<QPushButton*>(QStringLiteral("change-folder")), nullptr);
}

TEST_F(ModelsWindow, DownloadInProgressHasABarAndACancelButton) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  const std::string content = catalog_test::synthetic_bytes(3 * 1024 * 1024, 5);
  const em::CatalogEntry made = catalog_test::id_entry("Hy-MT2-7B-Q4_K_M.gguf", content);
  em::CatalogEntry hy = em::builtin_entries()[15];
  hy.sha256 = made.sha256;
  hy.bytes = made.bytes;
  catalogue.put(&hy);
  const std::string id(em::model_id(hy));
  hub.serve_file(
      "/" + std::string(hy.repo) + "/resolve/" + std::string(hy.revision) + "/" + std::string(hy.file_name),
      content, catalog_test::FileFault::Stall, 1200000, std::chrono::milliseconds(60));
  panel.licence_agreed = [] { return true; };
  panel.memory = 8'000'000'000;

  ui::ModelsDialog dialog(host());
  dialog.show();
  ASSERT_TRUE(dialog.click(QString::fromStdString("download-" + id)));
  QProgressBar* bar = nullptr;
  ASSERT_TRUE(tolvane_test::wait_until([&] {
    QApplication::processEvents();
    bar = dialog.findChild<QProgressBar*>(QString::fromStdString("progress-" + id));
    return bar != nullptr && bar->value() > 0 && panel.downloads[id].done >= 600000;
  }));
  const models::DownloadRecord record = panel.downloads[id];
  EXPECT_EQ(bar->value(),
            static_cast<int>(static_cast<float>(record.done) / static_cast<float>(record.total) * 100));
  auto* label = dialog.findChild<QLabel*>(QString::fromStdString("progress-" + id + "-label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), models::format_size_and_time(record));
  EXPECT_NE(label->text().toStdString().find(" / 3 MB · "), std::string::npos) << label->text().toStdString();
  EXPECT_NE(dialog.findChild<QPushButton*>(QString::fromStdString("cancel-" + id)), nullptr);
  if (const char* shot = std::getenv("MODELS_WINDOW_SCREENSHOT")) dialog.grab().save(QString::fromUtf8(shot));

  // Delete during the download: it stops, and the row offers the download again.
  ASSERT_TRUE(dialog.click(QString::fromStdString("delete-" + id)) ||
              dialog.click(QString::fromStdString("cancel-" + id)));
  hub.release_stalls();
  EXPECT_TRUE(tolvane_test::wait_until([&] {
    QApplication::processEvents();
    return !downloads.active_downloads()->contains(id) &&
           dialog.findChild<QProgressBar*>(QString::fromStdString("progress-" + id)) == nullptr;
  }));
}

}  // namespace

// The licence under each group header opens its text: the model card at the pinned revision
// for an open licence, the PLaMo licence page for PLaMo.
TEST_F(ModelsWindow, LicenceButtonsOpenTheirAddresses) {
  std::vector<std::string> opened;
  auto h = host();
  h.open_url = [&](const std::string& url) { opened.push_back(url); };
  ui::ModelsDialog dialog(std::move(h));
  ASSERT_TRUE(dialog.click(QStringLiteral("model-details")));
  QApplication::processEvents();
  const std::string hy_id = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775";
  auto* hy = dialog.findChild<QPushButton*>(QString::fromStdString("license-" + hy_id));
  ASSERT_NE(hy, nullptr);
  EXPECT_EQ(hy->text(), "Apache-2.0");
  hy->click();
  auto* plamo = dialog.findChild<QPushButton*>(QStringLiteral("license-plamo-3-translate-31b-Q4_K_M"));
  ASSERT_NE(plamo, nullptr);
  EXPECT_EQ(plamo->text(), "PLaMo Community License");
  plamo->click();
  const auto* entry = em::find_entry(hy_id);
  ASSERT_TRUE(entry);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], engine::download::hub_base_url() + "/" + std::string(entry->repo) + "/blob/" +
                           std::string(entry->revision) + "/README.md");
  EXPECT_EQ(opened[1], "https://plamo.preferredai.jp/info/plamo-community-license-en");
}

namespace {

// Runs the dialog's events (its pump takes the file states read in the background) until a
// button with this element id is shown, for at most five seconds.
QPushButton* wait_for_button(QWidget& dialog, const std::string& id) {
  QPushButton* button = nullptr;
  tolvane_test::wait_until(
      [&] {
        QApplication::processEvents();
        button = dialog.findChild<QPushButton*>(QString::fromStdString(id));
        return button != nullptr;
      },
      std::chrono::seconds(5));
  return button;
}

}  // namespace

// "Use default folder" hands the choice on; once the files of the folder in force have been
// read in the background the list shows that folder's files, not the old folder's.
TEST_F(ModelsWindow, AChangedFolderListsItsOwnFiles) {
  const std::filesystem::path home_folder = panel.folder, usb = dir / "usb";
  std::filesystem::create_directories(usb);
  const std::string plamo2 = "plamo-3-translate-2b-Q4_K_M", plamo8 = "plamo-3-translate-8b-Q4_K_M";
  // A PLaMo file of another size than the catalogue's is an older revision: installed.
  catalog_test::write_file(home_folder / (plamo2 + ".gguf"), "older");
  catalog_test::write_file(usb / (plamo8 + ".gguf"), "older");
  panel.folder = usb;
  panel.licence_agreed = [] { return true; };
  std::vector<std::optional<std::filesystem::path>> chosen;
  auto h = host();
  h.default_folder = home_folder;
  h.folder_chosen = [&](std::optional<std::filesystem::path> path) {
    chosen.push_back(path);
    models::reset_for_folder(panel, path.value_or(home_folder));
  };
  ui::ModelsDialog dialog(std::move(h));
  EXPECT_NE(wait_for_button(dialog, "use-" + plamo8), nullptr);
  EXPECT_NE(dialog.findChild<QPushButton*>(QString::fromStdString("download-" + plamo2)), nullptr);

  ASSERT_TRUE(dialog.click(QStringLiteral("model-details")));
  ASSERT_TRUE(dialog.click(QStringLiteral("default-folder")));
  EXPECT_EQ(chosen, (std::vector<std::optional<std::filesystem::path>>{std::nullopt}));
  EXPECT_NE(wait_for_button(dialog, "use-" + plamo2), nullptr);
  EXPECT_NE(dialog.findChild<QPushButton*>(QString::fromStdString("download-" + plamo8)), nullptr);
  EXPECT_EQ(dialog.findChild<QPushButton*>(QString::fromStdString("use-" + plamo8)), nullptr);
  EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("default-folder")), nullptr);
}

// The row's "delete-{id}" button asks first: the confirmation names the model and its size,
// Cancel keeps the file and Delete removes it.
TEST_F(ModelsWindow, DeleteAsksFirstAndNamesTheModel) {
  const em::CatalogEntry* entry = catalogue.find("plamo-3-translate-2b-Q4_K_M");
  ASSERT_NE(entry, nullptr);
  const auto file = panel.folder / std::string(entry->file_name);
  catalog_test::write_file(file, "not really a model");
  ui::ModelsDialogHost h = host();
  h.confirm_delete = ui::confirm_model_delete;
  ui::ModelsDialog dialog(std::move(h));
  dialog.show();
  const QString id = QStringLiteral("delete-plamo-3-translate-2b-Q4_K_M");
  ASSERT_TRUE(tolvane_test::wait_until([&] {
    QApplication::processEvents();
    dialog.refresh();
    return dialog.findChild<QPushButton*>(id) != nullptr;
  }));
  // The confirmation is modal: a timer inside its loop reads it and answers.
  std::vector<std::string> bodies;
  bool confirm = false;
  auto answer = [&] {
    QTimer::singleShot(20, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          bodies.push_back(box->text().toStdString());
          auto* yes = box->findChild<QPushButton*>(QStringLiteral("confirm-delete"));
          if (confirm && yes) yes->click();
          else box->reject();
          return;
        }
    });
  };
  answer();
  ASSERT_TRUE(dialog.click(id));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("2B · Q4_K_M"), std::string::npos) << bodies[0];
  EXPECT_TRUE(std::filesystem::exists(file));
  confirm = true;
  answer();
  ASSERT_TRUE(dialog.click(id));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(file));
}

namespace {

// The texts a row of the list shows.
std::string row_texts(QWidget& dialog, const std::string& id) {
  std::string out;
  auto* row = dialog.findChild<QWidget*>(QString::fromStdString("row-" + id));
  if (row == nullptr) return out;
  for (const QLabel* l : row->findChildren<QLabel*>()) out += l->text().toStdString() + "\n";
  return out;
}

}  // namespace

// A hub file smaller than the catalogue says: the first download ends early with all of it,
// and resuming it does not stick at the refused range: the file is checked (this one is not the
// catalogue's file, so it goes) and the row offers a fresh download instead of a resume.
TEST_F(ModelsWindow, AFileSmallerThanTheCatalogueSaysDoesNotJamItsDownload) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  const std::string content = catalog_test::synthetic_bytes(1024 * 1024, 9);
  em::CatalogEntry hy = em::builtin_entries()[15];
  hy.sha256 = catalog_test::keep(std::string(64, 'a'));
  hy.bytes = content.size() + 100;
  catalogue.put(&hy);
  const std::string id(em::model_id(hy));
  const std::string target =
      "/" + std::string(hy.repo) + "/resolve/" + std::string(hy.revision) + "/" + std::string(hy.file_name);
  hub.serve_file(target, content);
  panel.licence_agreed = [] { return true; };
  panel.memory = 8'000'000'000;
  const auto part = engine::download::part_path(panel.folder, hy);

  ui::ModelsDialog dialog(host());
  dialog.show();
  auto ended = [&] {
    return tolvane_test::wait_until([&] {
      QApplication::processEvents();
      return !downloads.active_downloads()->contains(id) && panel.failures.contains(id);
    });
  };
  ASSERT_TRUE(dialog.click(QString::fromStdString("download-" + id)));
  ASSERT_TRUE(ended());
  EXPECT_NE(row_texts(dialog, id).find("download ended early"), std::string::npos) << row_texts(dialog, id);
  ASSERT_EQ(std::filesystem::file_size(part), content.size());

  ASSERT_NE(wait_for_button(dialog, "resume-" + id), nullptr);
  ASSERT_TRUE(dialog.click(QString::fromStdString("resume-" + id)));
  ASSERT_TRUE(ended());
  EXPECT_EQ(hub.requests_for(target).back().header("range"), "bytes=" + std::to_string(content.size()) + "-");
  EXPECT_EQ(row_texts(dialog, id).find("416"), std::string::npos) << row_texts(dialog, id);
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(panel.folder / std::string(hy.file_name)));
  EXPECT_NE(wait_for_button(dialog, "download-" + id), nullptr);
  EXPECT_EQ(dialog.findChild<QPushButton*>(QString::fromStdString("resume-" + id)), nullptr);
}

// The details show the device panel; "measure-devices" asks the view for a measurement.
TEST_F(ModelsWindow, DetailsHoldTheDevicePanel) {
  backend::BackendPanel devices{appdata::settings::BackendSettings{}};
  devices.set_model_bytes(1000000);
  engine::llama::InferenceDevice cpu;
  cpu.name = "CPU";
  cpu.backend = "CPU";
  cpu.total_memory = cpu.free_memory = 8ull << 30;
  devices.set_devices({cpu});
  std::vector<backend::BackendPanelEvent> sent;
  ui::ModelsDialogHost h = host();
  h.backend_panel = &devices;
  h.backend_event = [&](const backend::BackendPanelEvent& e) { sent.push_back(e); };
  ui::ModelsDialog dialog(std::move(h));
  EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("measure-devices")), nullptr);
  ASSERT_TRUE(dialog.click(QStringLiteral("model-details")));
  QApplication::processEvents();
  auto* measure = dialog.findChild<QPushButton*>(QStringLiteral("measure-devices"));
  ASSERT_NE(measure, nullptr);
  EXPECT_NE(dialog.findChild<QWidget*>(QStringLiteral("device-select")), nullptr);
  ASSERT_TRUE(measure->isEnabled());
  measure->click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<backend::Measure>(sent.front()));
  // The click's own widget is replaced after it returned; the panel is still there.
  QApplication::processEvents();
  EXPECT_NE(dialog.findChild<QPushButton*>(QStringLiteral("measure-devices")), nullptr);
}
