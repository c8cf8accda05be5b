// Model downloads that fail, as the windows tell them: the first run's download of a file the
// model hub does not have, and a file that arrives other than the catalogue pins it, downloaded
// from the Models window. The hub is the loopback HTTPS fake of the model hub.

#include <QLabel>
#include <QPushButton>

#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/models.hpp"
#include "journey.hpp"

namespace tolvane_journey {
namespace {

namespace em = engine::models;

constexpr std::string_view kPlamoId = "plamo-3-translate-2b-Q4_K_M";

std::string target_of(const em::CatalogEntry& e) {
  return "/" + std::string(e.repo) + "/resolve/" + std::string(e.revision) + "/" + std::string(e.file_name);
}

class DownloadJourney : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    hub_ = std::make_unique<catalog_test::FakeHub>();
    hub_->use_in_process();
  }
  void TearDown() override {
    Journey::TearDown();
    hub_.reset();  // restores the hub's address
    if (replaced_) em::application_catalogue().put(replaced_);
  }

  // The catalogue's PLaMo 2B entry with `content` as its file, pinned to `sha256`, served by
  // the hub.
  const em::CatalogEntry* serve_as_plamo(const std::string& content, const std::string& sha256) {
    static std::vector<std::unique_ptr<em::CatalogEntry>> kept;
    const em::CatalogEntry* builtin = em::find_entry(kPlamoId);
    if (builtin == nullptr) return nullptr;
    if (!replaced_) replaced_ = builtin;
    auto entry = std::make_unique<em::CatalogEntry>(*builtin);
    entry->sha256 = catalog_test::keep(sha256);
    entry->bytes = content.size();
    em::application_catalogue().put(entry.get());
    hub_->serve_file(target_of(*entry), content);
    kept.push_back(std::move(entry));
    return kept.back().get();
  }

  // With TOLVANE_TEST_SHOTS set to a folder, the window is drawn there as a PNG file.
  static void shoot(QWidget& w, const std::string& name) {
    if (const char* folder = std::getenv("TOLVANE_TEST_SHOTS"))
      w.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
  }

  std::unique_ptr<catalog_test::FakeHub> hub_;
  const em::CatalogEntry* replaced_ = nullptr;
};

// The hub answers the first run's download with 404: the step says that the server does not
// have the file, not that the connection is missing, and offers Retry.
TEST_F(DownloadJourney, AFileTheHubDoesNotHaveIsNotCalledAMissingConnection) {
  write_settings(R"({"first_run_setup_pending": true, "license_accepted": true})");
  start();
  click("setup-add-language");
  click("setup-add-fr");
  click("setup-show-recommendation");
  click("prepare-model");
  auto* failure = await<QLabel>("setup-failure");
  ASSERT_NE(failure, nullptr) << log();
  EXPECT_EQ(failure->text().toStdString(),
            "The model file could not be found on the server. Try again later or choose another model.");
  EXPECT_EQ(text_of("prepare-model"), "Retry");
  EXPECT_TRUE(shown("setup-other-model"));
  shoot(*shell().main_window(), "download-not-found");
  // The log keeps what the server answered.
  EXPECT_NE(log().find("unexpected HTTP status 404"), std::string::npos) << log();
}

// A downloaded file whose checksum is not the catalogue's: the Models window's row says that
// the file arrived damaged and can be downloaded again, in a line that fits the row; the two
// digests are in the log, and nothing unverified is left under the model's name.
TEST_F(DownloadJourney, ADamagedDownloadSaysSoAndTheLogKeepsTheDigests) {
  const std::string content = catalog_test::synthetic_bytes(300'000, 7);
  const std::string pinned(64, 'a');
  const em::CatalogEntry* plamo = serve_as_plamo(content, pinned);
  ASSERT_NE(plamo, nullptr);
  write_settings(R"({"first_run_setup_pending": false, "license_accepted": true})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  const std::string id(kPlamoId);
  with_models_window([&] {
    click("download-" + id);
    auto* failure = await<QLabel>("row-" + id + "-failure");
    ASSERT_NE(failure, nullptr) << log();
    EXPECT_EQ(failure->text().toStdString(), "The file arrived damaged. Retry to download it again.");
    auto* retry = await<QPushButton>("download-" + id, true);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text().toStdString(), "Retry");
    // The line wraps within the row instead of widening it.
    QWidget* row = find("row-" + id);
    ASSERT_NE(row, nullptr);
    EXPECT_LE(failure->geometry().right(), row->width());
    shoot(*find("models-window"), "download-damaged");
  });
  EXPECT_NE(log().find("checksum mismatch (expected " + pinned + ", got " + catalog_test::sha256_hex(content) + ")"),
            std::string::npos)
      << log();
  EXPECT_EQ(hub_->requests_for(target_of(*plamo)).size(), 1u);
}

}  // namespace
}  // namespace tolvane_journey
