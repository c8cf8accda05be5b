#pragma once

// The main window: the menu bar and one central content area, which the translator window
// fills with its view (`set_content`). The window is deleted when it closes; the shell
// keeps only a guarded pointer to it.

#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <vector>

#include "app/shell/menus.hpp"

class QAction;

namespace tolvane::shell {

class RootView;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Installs the window's root view, replacing (and deleting) the earlier one. The widget
  // may implement RootView; the shell then routes texts, files and close checks to it.
  void set_content(QWidget* content);
  QWidget* content() const;
  // The content as RootView, or null when it does not implement the interface.
  RootView* root_view() const;

  // Asked when the user closes the window (title bar button, Ctrl+W); false keeps it open.
  using CloseCheck = std::function<bool()>;
  void set_close_check(CloseCheck check);

  // Replaces the menu bar by the menus of the model; `dispatch` runs an item's action.
  void install_menus(const std::vector<MenuModel>& menus, const std::function<void(Action)>& dispatch);

  // The action of the menu bar bound to `action`, or null (for tests).
  QAction* menu_action(Action action) const;

  // Closes this window without asking the close check again (the check has already agreed).
  void close_confirmed();

  // Files dropped on the window (where its content does not take them) arrive as addresses.
  using DropHandler = std::function<void(std::vector<std::string> addresses)>;
  void set_drop_handler(DropHandler handler);
  // What a drop of these addresses does (the drop event calls it).
  void drop_urls(const QList<QUrl>& urls);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPointer<QWidget> content_;
  CloseCheck close_check_;
  DropHandler drop_handler_;
  bool confirmed_ = false;
  std::vector<std::pair<Action, QAction*>> actions_;
};

}  // namespace tolvane::shell
