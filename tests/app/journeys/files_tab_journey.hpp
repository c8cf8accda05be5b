#pragma once

// The Files tab's journeys with a pair model: the Hy-MT2 1.8B file of the catalogue in the
// models folder (a generated Hy-MT2 model that answers "Good morning to everyone.", grown
// sparsely to the catalogue's size, with the stamp of a verified download), and documents made at test time by real tools
// (python-docx, openpyxl and pptxgenjs for Office files).

#include <sys/stat.h>

#include <cstdlib>

#include "engine/models.hpp"
#include "engine/verification.hpp"
#include "journey.hpp"

namespace tolvane_journey {

inline fs::path hymt2_test_model() { return fs::path(JOURNEY_MODELS) / "journey-hymt2.gguf"; }

class FilesTabJourney : public Journey {
 protected:
  static constexpr const char* kHyMt2 = "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";

  // The models folder with the Hy-MT2 1.8B file the catalogue names.
  fs::path models_folder() const { return files().parent_path() / "models"; }
  void install_hymt2() const {
    const engine::models::CatalogEntry* entry = engine::models::find_entry(kHyMt2);
    ASSERT_NE(entry, nullptr);
    fs::create_directories(models_folder());
    const fs::path file = models_folder() / std::string(entry->file_name);
    fs::copy_file(hymt2_test_model(), file, fs::copy_options::overwrite_existing);
    fs::resize_file(file, entry->bytes);  // the rest a hole: the size the catalogue knows
    // The stamp a verified download leaves beside the file, so that a load trusts it.
    struct stat metadata {};
    ASSERT_EQ(::stat(file.c_str(), &metadata), 0);
    const auto stamp = engine::download::expected_stamp(*entry, metadata);
    ASSERT_TRUE(stamp.has_value());
    engine::download::write_stamp(*stamp, file);
  }
  // The program with the Hy-MT2 model in use (fixed) and settings.json's `more` keys; the
  // target "en" unless `more` names another.
  void start_with_hymt2(const std::string& more = R"(, "target_language": "en")") {
    install_hymt2();
    write_settings(R"({"first_run_setup_pending": false, "license_accepted": true, "model_fixed": true, "model": ")" +
                   std::string(kHyMt2) + R"(", "models_dir": ")" + models_folder().string() + "\"" + more + "}");
    start();
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  }

  // The program with the model chosen automatically (the Hy-MT2 file installed) and the target
  // `target`.
  void start_automatic(const std::string& target) {
    install_hymt2();
    write_settings(R"({"first_run_setup_pending": false, "license_accepted": true, "model_fixed": false, )"
                   R"("target_language": ")" + target + R"(", "models_dir": ")" + models_folder().string() + "\"}");
    start();
  }

  // An Office file of the paragraphs, made by the tool of its kind (see make_office_file.py).
  fs::path make_office(const std::string& name, const std::vector<std::string>& paragraphs) const {
    const fs::path out = files() / name;
    std::string command = "/usr/bin/python3 '" MAKE_OFFICE_FILE "' '" + out.string() + "' '" PPTXGENJS_MODULES "'";
    for (const std::string& p : paragraphs) command += " '" + p + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  fs::path make_text(const std::string& name, const std::string& text) const {
    const fs::path out = files() / name;
    std::ofstream(out, std::ios::binary) << text;
    return out;
  }

  // The file opened through the open panel of "Choose files…" (or "Change file…"), and read.
  void open_in_files_tab(const fs::path& file) {
    click("file-tab");
    click("choose-file");
    answer_file_panel("open-panel", file);
    ASSERT_TRUE(wait_for([&] {
      const auto& fv = translator()->view().files_context().file_view;
      return fv.loaded && fv.loaded->path == file && !fv.io_busy;
    })) << files_tab();
  }
  // The loaded file translated with "Translate": true once the card reads "Translation
  // complete".
  bool translated() {
    return wait_for([] { return text_of("file-result-status") == "Translation complete"; },
                    std::chrono::seconds(120));
  }
};

}  // namespace tolvane_journey
