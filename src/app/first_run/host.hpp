#pragma once

// What the first-run setup asks of the window that holds it. The setup's buttons end by
// setting the automatic language pair, using or licensing a model, or bringing the Models
// window's view of the machine up to date, and its page shows the status line and asks the
// system translator's pairs: those belong to parts built on the setup, so it asks through this
// interface. The view answers it (see view/construction.cpp).

#include <optional>
#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "engine/models.hpp"

namespace tolvane::first_run {

class FirstRunHost {
 public:
  virtual ~FirstRunHost() = default;
  // Sets the automatic language pair and the selects that show it (`view::set_automatic_pair`).
  virtual void set_automatic_pair(std::optional<appdata::settings::AutoPair> pair) = 0;
  // Brings the Models window's view of the machine up to date (`view::sync_models_panel`).
  virtual void sync_models_panel() = 0;
  // Uses a model whose file is ready, as its button in the Models window does.
  virtual void use_model(const engine::models::CatalogEntry& entry) = 0;
  // Records the agreement a PLaMo model needs (`view::accept_model_license`).
  virtual void accept_model_license() = 0;
  // The status line's text (`view::render_status_line`).
  virtual std::string status_line() const = 0;
  // The system translator has every pair between the languages installed.
  virtual bool quick_installed_within(const std::vector<std::string>& languages) const = 0;
  // The file tab is shown.
  virtual bool file_tab() const = 0;
  // Asks the window to redraw.
  virtual void notify() = 0;
};

}  // namespace tolvane::first_run
