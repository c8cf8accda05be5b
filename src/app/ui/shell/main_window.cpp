/*
 * Holds one replaceable content widget and turns menu clicks, dropped files and close requests
 * into calls of functions its owner installed. The content is kept through a guarded pointer,
 * which reads as null once the widget is gone. The event handlers only check and translate:
 * without a close check a close goes ahead, and without a drop handler a drop is not taken.
 */
#include "app/ui/shell/main_window.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QVBoxLayout>

#include "app/shell/root_view.hpp"

namespace tolvane::shell {

namespace {

// Editing actions take the platform's standard keys; the others take the text from action_keys,
// and an action without one gets no shortcut.
std::optional<QKeySequence> keys_for(Action action) {
  switch (action) {
    case Action::Undo: return QKeySequence(QKeySequence::Undo);
    case Action::Redo: return QKeySequence(QKeySequence::Redo);
    case Action::Cut: return QKeySequence(QKeySequence::Cut);
    case Action::Copy: return QKeySequence(QKeySequence::Copy);
    case Action::Paste: return QKeySequence(QKeySequence::Paste);
    case Action::SelectAll: return QKeySequence(QKeySequence::SelectAll);
    default: break;
  }
  if (auto keys = action_keys(action)) return QKeySequence(QString::fromUtf8(keys->data(), keys->size()));
  return std::nullopt;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("main-window");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* empty = new QWidget(this);
  empty->setObjectName("content");
  setCentralWidget(empty);
  content_ = empty;
}

void MainWindow::set_content(QWidget* content) {
  if (content == nullptr) return;
  if (content->objectName().isEmpty()) content->setObjectName("content");
  setCentralWidget(content);  // deletes the earlier central widget
  content_ = content;
}

QWidget* MainWindow::content() const { return content_; }

RootView* MainWindow::root_view() const { return dynamic_cast<RootView*>(content_.data()); }

void MainWindow::set_close_check(CloseCheck check) { close_check_ = std::move(check); }

void MainWindow::install_menus(const std::vector<MenuModel>& menus,
                               const std::function<void(Action)>& dispatch) {
  auto* bar = new QMenuBar(this);
  bar->setObjectName("menu-bar");
  // The stored pointers belong to the earlier menu bar, which setMenuBar deletes below, so they
  // are dropped before the new ones are collected.
  actions_.clear();
  for (const MenuModel& model : menus) {
    QMenu* menu = bar->addMenu(QString::fromStdString(model.title));
    menu->setObjectName(model.title_key.empty()
                            ? QString("menu.app")
                            : QString::fromUtf8(model.title_key.data(), model.title_key.size()));
    for (const MenuEntry& entry : model.entries) {
      if (entry.separator) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromStdString(entry.label));
      action->setObjectName(QString::fromUtf8(entry.label_key.data(), entry.label_key.size()));
      if (auto keys = keys_for(entry.action)) action->setShortcut(*keys);
      Action which = entry.action;
      // The function and the action are captured by value, because the model and the dispatch
      // reference need not outlive this call.
      connect(action, &QAction::triggered, this, [dispatch, which] { dispatch(which); });
      actions_.emplace_back(which, action);
    }
  }
  setMenuBar(bar);  // deletes the earlier menu bar
}

QAction* MainWindow::menu_action(Action action) const {
  for (const auto& [which, qaction] : actions_) {
    if (which == action) return qaction;
  }
  return nullptr;
}

void MainWindow::set_drop_handler(DropHandler handler) {
  drop_handler_ = std::move(handler);
  // An empty handler also switches drops off for the window.
  setAcceptDrops(drop_handler_ != nullptr);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (drop_handler_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!drop_handler_ || !event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  drop_urls(event->mimeData()->urls());
}

void MainWindow::drop_urls(const QList<QUrl>& urls) {
  if (!drop_handler_) return;
  std::vector<std::string> addresses;
  for (const QUrl& url : urls) addresses.push_back(url.toString(QUrl::FullyEncoded).toStdString());
  drop_handler_(std::move(addresses));
}

void MainWindow::close_confirmed() {
  // Set before close(), which runs closeEvent before it returns; otherwise the check would be
  // asked again.
  confirmed_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!confirmed_ && close_check_ && !close_check_()) {
    event->ignore();
    return;
  }
  // The agreement counts for one close only.
  confirmed_ = false;
  event->accept();
}

}  // namespace tolvane::shell
