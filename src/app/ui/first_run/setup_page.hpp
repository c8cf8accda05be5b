#pragma once

// The first-run setup page of the main window: draws the page's items in order and hands
// clicks back by element id. It keeps no state of its own.

#include <QScrollArea>
#include <functional>
#include <map>
#include <string>

#include "app/first_run/page.hpp"

class QVBoxLayout;
class QLayout;

namespace tolvane::ui {

class SetupPage : public QScrollArea {
 public:
  explicit SetupPage(QWidget* parent = nullptr);

  void apply(const first_run::Page& page);
  void on_click(std::function<void(const std::string& id)> handler) { click_ = std::move(handler); }
  // An option confirmed in a select: the select's id and the option's value.
  void on_select(std::function<void(const std::string& id, const std::string& value)> handler) {
    select_ = std::move(handler);
  }
  // The width the page's content may take, in pixels.
  int content_width() const;

 private:
  void rebuild(const first_run::Page& page);
  void update(const first_run::Page& page);

  QWidget* column_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  std::string shape_;
  std::map<std::string, QWidget*, std::less<>> widgets_;
  std::map<std::string, std::vector<std::string>, std::less<>> select_codes_;  // by select id
  std::function<void(const std::string&)> click_;
  std::function<void(const std::string&, const std::string&)> select_;
};

}  // namespace tolvane::ui
