/*
 * Shows the model list, downloads and folder settings in a modal dialog whose content is drawn
 * from a view. refresh() has models::build_panel() make that view from the host's panel, the
 * catalogue and the download states; if its shape equals the one drawn last, the progress bars and
 * their labels are updated in place, otherwise rebuild() replaces the content. Buttons carry
 * element ids and lead to on_button(), which changes the panel or calls the host and then
 * refreshes. A 100 ms timer pumps the downloads and watches the device panel. A catalogue check
 * runs on a background executor and reports back on the main thread.
 */
#include "app/ui/models/models_dialog.hpp"

#include "app/ui/backend/backend_panel_widget.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/i18n/i18n.hpp"
#include "app/ui/common/main_thread.hpp"
#include "app/common/background.hpp"

namespace tolvane::ui {

namespace em = engine::models;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The window's default interface font (12 px), at which the button column is 260 px wide; both
// grow with the font.
constexpr int kButtonColumnWidth = 260;
constexpr int kButtonColumnRem = 12;

QLabel* label(const std::string& text, QWidget* parent, const char* style = nullptr) {
  auto* l = new QLabel(q(text), parent);
  l->setWordWrap(true);
  if (style != nullptr) l->setStyleSheet(QString::fromLatin1(style));
  return l;
}

// A secondary line: the theme's muted text colour, readable on the window's background in
// both themes (the palette's mid and dark shades are frame colours, near the background in
// the dark theme).
QLabel* muted_label(const std::string& text, QWidget* parent) {
  QLabel* l = label(text, parent);
  l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

// Sums up what calls for new widgets: rows, status kinds, buttons, details and the folder error.
// Percent and status text are not part of it: a download going from 41 to 42 keeps the shape,
// while a change from progress to paused alters the status kind and so the shape.
std::string shape_of(const models::PanelView& view) {
  std::string out = view.folder_missing ? "missing|" : "|";
  for (const auto& item : view.list) {
    if (item.header) {
      out += "h:" + item.header->group + "|";
      continue;
    }
    out += item.row.element_id + ":" + std::to_string(static_cast<int>(item.row.status.kind)) + ":";
    for (const auto& b : item.row.buttons) out += b.element_id + "=" + b.label + ",";
    out += "|";
  }
  for (const auto& b : view.buttons) out += b.element_id + (b.enabled ? "+" : "-");
  for (const auto& d : view.details) out += d + "|";
  out += view.folder_error.value_or("");
  return out;
}

}  // namespace

// Three outcomes: nullopt when the picker is cancelled, an error text when a chosen URL is not a
// local path, otherwise the chosen paths. The call blocks until the picker closes.
models::FolderPickerAnswer pick_models_folder(QWidget* parent, const std::filesystem::path& current) {
  QFileDialog picker(parent);
  // It opens at the models folder in force, or at the nearest folder above it that is there
  // (a drive that is gone), else at the home folder; never at the working directory.
  QString start = QDir::homePath();
  std::error_code ec;
  // For /mnt/disk/models with the disk gone, the walk tries that path, then /mnt/disk, then /mnt,
  // and stops at the first directory. It ends before the root, which is not tried, so start then
  // stays the home folder. The error code overload makes a failed look-up count as false instead
  // of throwing.
  for (std::filesystem::path at = current; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::is_directory(at, ec)) {
      start = QString::fromStdString(at.string());
      break;
    }
  }
  picker.setDirectory(start);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  picker.setLabelText(QFileDialog::Accept, q(i18n::text("models.choose_folder")));
  if (picker.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : picker.selectedUrls()) {
    if (!url.isLocalFile()) return std::unexpected("not a local folder: " + url.toString().toStdString());
    paths.emplace_back(url.toLocalFile().toStdString());
  }
  return paths;
}

// True only when the delete button itself was pressed; cancel, Escape and closing the window give
// false.
bool confirm_model_delete(QWidget* parent, const em::CatalogEntry& entry) {
  QMessageBox box(QMessageBox::Question, q(i18n::text("models.delete_title")),
                  q(i18n::text("models.delete_body", {{"model", em::fmt_model_label(entry)},
                                                      {"size", models::format_size(entry.bytes)}})),
                  QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(q(i18n::text("models.delete")), QMessageBox::DestructiveRole);
  box.addButton(q(i18n::text("models.cancel")), QMessageBox::RejectRole);
  yes->setObjectName(QStringLiteral("confirm-delete"));
  box.exec();
  return box.clickedButton() == yes;
}

ModelsDialog::ModelsDialog(ModelsDialogHost host, QWidget* parent) : QDialog(parent), host_(std::move(host)) {
  setObjectName(QStringLiteral("models-window"));
  setWindowTitle(q(i18n::text("models.title")));
  setModal(true);
  // 960 x 640 at the default 12 px font, larger with the interface scale, within the screen.
  const double grow = std::max(1.0, QFontInfo(font()).pixelSize() / static_cast<double>(kButtonColumnRem));
  QSize size(static_cast<int>(960 * grow), static_cast<int>(640 * grow));
  if (const QScreen* shown = parent ? parent->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(shown->availableGeometry().size() * 9 / 10);
  resize(size);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget(scroll);
  content_layout_ = new QVBoxLayout(content_);
  scroll->setWidget(content_);
  outer->addWidget(scroll);
  connect(&pump_, &QTimer::timeout, this, [this] {
    // The view is built again on the ticks where pump() returns true, so an idle tick costs
    // little.
    if (host_.downloads != nullptr && host_.downloads->pump()) refresh();
    // A measurement runs in the engine: its progress and results reach the device panel here.
    if (devices_ && host_.backend_panel) {
      const backend::PanelView shown = host_.backend_panel->render();
      // The rendered texts joined into one key: the widget is redrawn when the key differs from
      // the last one, not on each of the ten ticks a second.
      std::string key = shown.button + "|" + shown.results.value_or("") + "|" + shown.memory_warning.value_or("");
      for (const std::string& item : shown.items) key += "|" + item;
      if (key != devices_key_) {
        devices_key_ = std::move(key);
        devices_->redraw();
      }
    }
  });
  pump_.start(100);
  refresh();
}

// The panel is reached through the host and can outlive the dialog: left at Checking, it would
// wait for a result that can no longer arrive, because the token check_ goes with the dialog.
ModelsDialog::~ModelsDialog() {
  // A check of the dialog's own is dropped with it (one of the host's outlives it).
  if (!host_.check_catalog && host_.panel->catalog_status.kind == models::CatalogCheckStatus::Kind::Checking)
    host_.panel->catalog_status = {};
}

void ModelsDialog::refresh() {
  const auto catalog = host_.catalogue->snapshot();
  const models::PanelView view =
      models::build_panel(*host_.panel, catalog, host_.downloads->file_states(), host_.default_folder);
  if (!update_in_place(view)) rebuild(view);
}

// Returns false, with nothing touched, when the shape differs. With the same shape, the rows in
// progress are the ones whose widgets are updated, found by the object names that rebuild() gave
// them.
bool ModelsDialog::update_in_place(const models::PanelView& view) {
  const std::string shape = shape_of(view);
  if (shape != shape_) return false;
  for (const auto& item : view.list) {
    if (item.header || item.row.status.kind != models::RowStatus::Kind::Progress) continue;
    const QString id = q(item.row.status.element_id);
    if (auto* bar = content_->findChild<QProgressBar*>(id))
      bar->setValue(static_cast<int>(item.row.status.percent));
    if (auto* text = content_->findChild<QLabel*>(id + QStringLiteral("-label")))
      text->setText(q(item.row.status.text));
  }
  return true;
}

QPushButton* ModelsDialog::licence_link(const models::LicenceButton& licence, QWidget* parent) {
  auto* link = new QPushButton(q(licence.label), parent);
  link->setObjectName(q(licence.element_id));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet("color: palette(link); text-decoration: underline; text-align: left; padding: 0;");
  // The url is copied into the handler: the header rows pass a temporary LicenceButton that is
  // gone once the call returns.
  connect(link, &QPushButton::clicked, this, [this, url = licence.url] {
    if (host_.open_url) host_.open_url(url);
  });
  return link;
}

void ModelsDialog::rebuild(const models::PanelView& view) {
  shape_ = shape_of(view);
  while (QLayoutItem* item = content_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Gone from lookups at once; deleted later, since a click of one of its buttons may
      // be what rebuilds the list.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  auto add_button = [this](QLayout* layout, QWidget* parent, const std::string& id, const std::string& text,
                           bool enabled, const std::string& tooltip) {
    auto* b = new QPushButton(q(text), parent);
    b->setObjectName(q(id));
    b->setEnabled(enabled);
    if (!tooltip.empty()) b->setToolTip(q(tooltip));
    connect(b, &QPushButton::clicked, this, [this, id] { on_button(id); });
    layout->addWidget(b);
  };
  // Adds nothing when the view has no button of that id, so the view decides which buttons appear
  // and the calls below decide where.
  auto panel_button = [&](const std::string& id, QLayout* layout, QWidget* parent) {
    for (const auto& b : view.buttons)
      if (b.element_id == id) add_button(layout, parent, b.element_id, b.label, b.enabled, b.tooltip);
  };

  if (view.folder_missing) {
    content_layout_->addWidget(label(i18n::text("models.folder_missing"), content_));
    auto* line = new QWidget(content_);
    auto* h = new QHBoxLayout(line);
    panel_button("select-missing-folder", h, line);
    h->addStretch();
    content_layout_->addWidget(line);
  }

  auto* list = new QWidget(content_);
  list->setObjectName(QStringLiteral("model-list"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  for (const auto& item : view.list) {
    if (item.header) {
      auto* header = new QWidget(list);
      header->setObjectName(q("group-" + item.header->group));
      auto* v = new QVBoxLayout(header);
      v->setContentsMargins(0, 10, 0, 2);
      v->addWidget(label(item.header->title, header, "font-weight: bold; font-size: 14pt;"));
      if (!item.header->line.empty()) v->addWidget(muted_label(item.header->line, header));
      auto* licence_row = new QHBoxLayout();
      licence_row->addWidget(
          licence_link({item.header->licence_id, item.header->licence, item.header->licence_url}, header));
      licence_row->addStretch();
      v->addLayout(licence_row);
      rows->addWidget(header);
      continue;
    }
    const models::ModelRow& r = item.row;
    auto* row = new QFrame(list);
    row->setObjectName(q(r.element_id));
    row->setFrameShape(QFrame::StyledPanel);
    // The selector names this one frame. Labels are QFrames too, so a rule for the bare class
    // would draw the border around the labels inside the row as well.
    if (r.in_use)
      row->setStyleSheet(q("QFrame#" + r.element_id + " { border: 2px solid palette(highlight); }"));
    auto* h = new QHBoxLayout(row);
    auto* left = new QVBoxLayout();
    auto* title_line = new QHBoxLayout();
    title_line->addWidget(label(r.title, row, "font-weight: bold;"));
    for (const auto& badge : r.badges)
      title_line->addWidget(label(badge, row,
                                  "background: palette(highlight); color: palette(highlighted-text);"
                                  " border-radius: 4px; padding: 1px 6px;"));
    // The quantisation note takes the line's free width, so it wraps only when the line is full.
    if (!r.quant_note.empty()) title_line->addWidget(muted_label(r.quant_note, row), 1);
    else title_line->addStretch();
    left->addLayout(title_line);
    // With two notes and a licence, note 0 is added plain (0 + 1 < 2) and note 1 shares its line
    // with the link; without a licence both are plain.
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
      if (i + 1 < r.notes.size() || !r.licence) {
        left->addWidget(muted_label(r.notes[i], row));
        continue;
      }
      // The last note with the licence link after it ("Built with PLaMo" and the licence).
      auto* line = new QHBoxLayout();
      line->addWidget(muted_label(r.notes[i], row));
      line->addWidget(licence_link(*r.licence, row));
      line->addStretch();
      left->addLayout(line);
    }
    if (r.warning) left->addWidget(label(*r.warning, row, "color: #b36b00;"));
    // The name and notes take two parts of the free width, the status one: a note wraps only
    // when the window is narrow.
    h->addLayout(left, 2);
    auto* size = label(r.size, row);
    // A fixed width keeps the sizes in one column; measuring a sample text lets it grow with the
    // font, with 80 pixels as the floor.
    size->setFixedWidth(std::max(80, size->fontMetrics().horizontalAdvance(QStringLiteral("000,00 GB")) + 8));
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(size);

    auto* status = new QVBoxLayout();
    switch (r.status.kind) {
      case models::RowStatus::Kind::Progress: {
        auto* bar = new QProgressBar(row);
        // update_in_place() looks the bar up by this name and the text by the same name with
        // "-label" added; a change here has to be made there too.
        bar->setObjectName(q(r.status.element_id));
        bar->setRange(0, 100);
        bar->setValue(static_cast<int>(r.status.percent));
        bar->setTextVisible(false);
        status->addWidget(bar);
        auto* text = label(r.status.text, row);
        text->setObjectName(q(r.status.element_id + "-label"));
        status->addWidget(text);
        break;
      }
      case models::RowStatus::Kind::Failure: {
        auto* text = label(r.status.text, row, "color: #c0392b;");
        text->setObjectName(q(r.element_id + "-failure"));
        status->addWidget(text);
        break;
      }
      case models::RowStatus::Kind::Installed: {
        const std::string badge = i18n::text(r.status.in_use ? "models.in_use" : "models.downloaded");
        status->addWidget(
            label(badge, row, r.status.in_use ? "font-weight: bold; color: palette(link);" : nullptr));
        if (!r.status.text.empty()) status->addWidget(muted_label(r.status.text, row));
        break;
      }
      case models::RowStatus::Kind::Paused: status->addWidget(label(r.status.text, row)); break;
      case models::RowStatus::Kind::Empty: break;
    }
    h->addLayout(status, 1);
    // The buttons sit right-aligned in a column as wide as three of them, so the size and
    // status columns line up from row to row whatever buttons a row has.
    auto* button_column = new QWidget(row);
    // Multiplied before dividing, as these are integers: at 12 px the width is 260, at 15 px it is
    // 260 * 15 / 12 = 325.
    button_column->setMinimumWidth(kButtonColumnWidth * QFontInfo(button_column->font()).pixelSize() / kButtonColumnRem);
    auto* buttons = new QHBoxLayout(button_column);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    for (const auto& b : r.buttons)
      add_button(buttons, button_column, b.element_id, b.label, true, b.tooltip);
    h->addWidget(button_column);
    rows->addWidget(row);
  }
  content_layout_->addWidget(list);

  auto* details_line = new QWidget(content_);
  auto* dl = new QHBoxLayout(details_line);
  dl->setContentsMargins(0, 0, 0, 0);
  panel_button("model-details", dl, details_line);
  dl->addStretch();
  content_layout_->addWidget(details_line);

  if (host_.panel->details) {
    auto* section = new QWidget(content_);
    section->setObjectName(QStringLiteral("models-details"));
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    // The view's details are read by position: the first text goes above the folder buttons, the
    // second is the catalogue status beside the refresh button. A shorter list leaves them out.
    if (!view.details.empty()) v->addWidget(label(view.details.front(), section));
    auto* folder_buttons = new QHBoxLayout();
    for (const char* id : {"open-folder", "change-folder", "default-folder"})
      panel_button(id, folder_buttons, section);
    folder_buttons->addStretch();
    v->addLayout(folder_buttons);
    auto* catalog_line = new QHBoxLayout();
    if (view.details.size() > 1) {
      auto* status = label(view.details[1], section);
      status->setObjectName(QStringLiteral("catalog-status"));
      catalog_line->addWidget(status, 1);
    }
    panel_button("refresh-catalog", catalog_line, section);
    v->addLayout(catalog_line);
    // The inference device and its measurement ("measure-devices").
    if (host_.backend_panel) {
      auto* devices = new backend::BackendPanelWidget(
          *host_.backend_panel,
          [self = QPointer<ModelsDialog>(this)](const backend::BackendPanelEvent& event) {
            // The handler holds a QPointer and tests it twice, since the dialog can be destroyed
            // between the event and the delayed refresh.
            if (!self) return;
            if (self->host_.backend_event) self->host_.backend_event(event);
            // Drawn again after the click: the widget that sent it goes with the old content.
            QTimer::singleShot(0, self, [self] {
              if (self) self->refresh();
            });
          },
          section);
      v->addWidget(devices);
      devices_ = devices;
    }
    content_layout_->addWidget(section);
  }
  if (view.folder_error) content_layout_->addWidget(label(*view.folder_error, content_, "color: #c0392b;"));
  content_layout_->addStretch();
}

// Presses a button by element id as a user would, through its clicked signal. False means that no
// such button is shown or that it is disabled. Widgets detached by rebuild() are not found.
bool ModelsDialog::click(const QString& element_id) {
  auto* button = content_->findChild<QPushButton*>(element_id);
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

// Acts on one id, then pumps and refreshes so that the effect shows without waiting for the timer.
// The early returns skip that step, having changed nothing that is drawn.
void ModelsDialog::on_button(const std::string& id) {
  models::ModelsPanel& panel = *host_.panel;
  if (id == "model-details") {
    panel.details = !panel.details;
  } else if (id == "open-folder") {
    std::error_code ec;
    // Creates the folder first, so that there is something to open; the error code keeps a failure
    // from throwing, and open_url is called either way.
    std::filesystem::create_directories(panel.folder, ec);
    if (host_.open_url) host_.open_url("file://" + panel.folder.string());
  } else if (id == "change-folder" || id == "select-missing-folder") {
    // The folder stays as it is while the panel lists downloads. Past this check, an earlier error
    // is cleared before the picker opens, so that it does not outlast the new attempt.
    if (!panel.downloads.empty()) return;
    panel.folder_error.reset();
    const auto chosen = models::apply_folder_picker_result(panel, pick_models_folder(this, panel.folder));
    if (chosen && host_.folder_chosen) host_.folder_chosen(*chosen);
  } else if (id == "default-folder") {
    if (host_.folder_chosen) host_.folder_chosen(std::nullopt);
  } else if (id == "refresh-catalog") {
    if (host_.check_catalog) host_.check_catalog();
    else start_catalog_check();
  } else {
    // "<action>-<model id>"
    const auto dash = id.find('-');
    if (dash == std::string::npos) return;
    const auto action = models::row_action_from_name(std::string_view(id).substr(0, dash));
    const em::CatalogEntry* entry = host_.catalogue->find(id.substr(dash + 1));
    if (!action || entry == nullptr) return;
    if (*action == models::RowAction::Delete && host_.confirm_delete && !host_.confirm_delete(this, *entry))
      return;
    host_.downloads->act(*action, *entry);
  }
  host_.downloads->pump();
  refresh();
}

void ModelsDialog::start_catalog_check() {
  host_.panel->catalog_status = {models::CatalogCheckStatus::Kind::Checking, 0, {}};
  // A fresh token releases the previous one, so a check still running can no longer report. The
  // token's lifetime is what counts, not its value.
  check_ = std::make_shared<int>(0);
  QPointer<ModelsDialog> self(this);
  run_catalog_check(background_, host_.catalog_path, check_, [self](const models::CatalogResult& result) {
    if (!self) return;
    models::apply_catalog_check(*self->host_.panel, *self->host_.catalogue, result);
    self->refresh();
  });
}

// Writes the catalogue cache on the background executor and hands the result to done on the main
// thread, where touching widgets is allowed. The caller has to keep the token's owner alive for as
// long as it wants the answer. Path, token and callback are moved into the task, since it can
// outlive this call.
void run_catalog_check(common::Executor& background, std::filesystem::path catalog_path,
                       std::weak_ptr<int> token, std::function<void(const models::CatalogResult&)> done) {
  background.submit([token = std::move(token), done = std::move(done), path = std::move(catalog_path)] {
    auto result = std::make_shared<models::CatalogResult>(models::write_catalog_cache(path));
    // Dropped when a newer check replaced this one, or its owner went.
    common::post_while(main_thread(), token, [done, result] { done(*result); });
  });
}

}  // namespace tolvane::ui
