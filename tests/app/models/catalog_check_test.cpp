// The Models window's check for new model files, through the translator window against the
// loopback hub: the check outlives the window that started it, a newer file it finds joins
// the catalogue and reaches the translator window, and a hub that cannot be reached reads as
// such, without the request's address.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/models/models_list.hpp"
#include "app/ui/models/models_dialog.hpp"
#include "app/ui/view/translator_window.hpp"
#include "app/view/translator_view.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/models.hpp"
#include "support/wait.hpp"

using namespace tolvane;
namespace em = engine::models;
using Kind = models::CatalogCheckStatus::Kind;

namespace {

const std::string kListing = "/api/models?author=pfnet&search=translate&limit=500";
const std::string kRepo = "/api/models/pfnet/plamo-3-translate-2b-GGUF";
const std::string kRevision(40, '3');
const std::string kNewSha = std::string(63, 'c') + "7";

std::unique_ptr<ui::TranslatorWindow> open_window() {
  ui::TranslatorWindowOptions options;
  options.settings.first_run_setup_pending = false;
  auto window = std::make_unique<ui::TranslatorWindow>(std::move(options));
  window->resize(1100, 700);
  window->show();
  QApplication::processEvents();
  return window;
}

// Opens the Models window, starts a check from its details and closes the window at once.
void check_and_close(ui::TranslatorWindow& window) {
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<ui::ModelsDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->click(QStringLiteral("model-details")));
    QApplication::processEvents();
    ASSERT_TRUE(dialog->click(QStringLiteral("refresh-catalog")));
    dialog->reject();
  });
  window.open_models();
}

}  // namespace

TEST(ModelsCatalogCheck, OutlivesTheModelsWindowAndItsNewFileReachesTheTranslatorWindow) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  hub.route(kListing, catalog_test::HubResponse::json("[{\"id\":\"pfnet/plamo-3-translate-2b-GGUF\"}]"));
  hub.route(kRepo, catalog_test::HubResponse::json("{\"sha\":\"" + kRevision + "\"}"));
  hub.route(kRepo + "/tree/" + kRevision + "?expand=true",
            catalog_test::HubResponse::json(
                "[{\"type\":\"file\",\"path\":\"plamo-3-translate-2b-Q4_K_M.gguf\",\"oid\":\"git\","
                "\"lfs\":{\"oid\":\"" +
                kNewSha +
                "\",\"size\":1807203000,\"pointerSize\":134},"
                "\"lastCommit\":{\"id\":\"x\",\"title\":\"New weights\",\"date\":\"2031-02-03T04:05:06Z\"}}]"));
  auto window = open_window();
  view::TranslatorView& v = window->view();
  testing::internal::CaptureStderr();
  check_and_close(*window);
  // The window is closed; the check goes on and its result is applied.
  ASSERT_TRUE(tolvane_test::wait_until([&] {
    QApplication::processEvents();
    return v.models_panel.catalog_status.kind != Kind::Checking;
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v.models_panel.catalog_status.kind, Kind::Updated);
  EXPECT_EQ(v.models_panel.catalog_status.count, 1u);
  EXPECT_NE(log.find("catalog: 1 files on Hugging Face, 1 new or updated"), std::string::npos) << log;
  // The catalogue changed: the newer file is the one the program offers now.
  const em::CatalogEntry* entry = em::application_catalogue().find("plamo-3-translate-2b-Q4_K_M");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sha256, kNewSha);
}

TEST(ModelsCatalogCheck, AHubThatRefusesReadsAsUnreachable) {
  std::string closed;
  {
    catalog_test::PlainHttpListener gone;
    closed = "https" + gone.base_url().substr(4);  // that port, with nothing listening any more
  }
  catalog_test::FakeHub hub;
  hub.use_in_process();
  ::setenv("TOLVANE_HUB_URL", closed.c_str(), 1);
  auto window = open_window();
  view::TranslatorView& v = window->view();
  check_and_close(*window);
  ASSERT_TRUE(tolvane_test::wait_until([&] {
    QApplication::processEvents();
    return v.models_panel.catalog_status.kind != Kind::Checking;
  }));
  EXPECT_EQ(v.models_panel.catalog_status.kind, Kind::Failed);
  EXPECT_EQ(v.models_panel.catalog_status.message, "network error: Hugging Face could not be reached");
  EXPECT_EQ(v.models_panel.catalog_status.message.find("127.0.0.1"), std::string::npos);
}
