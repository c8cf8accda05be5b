#include "app/ui/view/translator_window.hpp"

#include "app/ui/models/models_window.hpp"

#include "app/first_run/handlers.hpp"
#include "app/first_run/page.hpp"
#include "app/shell/settings_window.hpp"
#include "app/ui/first_run/setup_page.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include "app/align/align.hpp"
#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/files/render.hpp"
#include "app/files/tab_input.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/choices.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/update_task.hpp"
#include "app/ui/common/element_card.hpp"
#include "app/ui/common/searchable_select.hpp"
#include "app/ui/common/select_row_layout.hpp"
#include "app/files/batch_panel.hpp"
#include "app/files/external_pdf_close.hpp"
#include "app/ui/files/file_dialogs.hpp"
#include "app/ui/files/file_ports.hpp"
#include "app/ui/files/file_tab.hpp"
#include "appdata/settings.hpp"
#include "engine/model_probe.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/icons.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/shell.hpp"
#include "app/ui/shell/update_dialog.hpp"
#include "app/ui/view/qt_ports.hpp"
#include "app/ui/view/text_pane.hpp"
#include "app/ui/view/window_shared.hpp"
#include "app/view/construction.hpp"
#include "app/view/disk_ports.hpp"
#include "app/view/event_pump.hpp"
#include "app/view/inputs.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/model_menu.hpp"
#include "app/view/output.hpp"
#include "app/view/prompts.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/translator_view.hpp"
#include "app/view/worker_events.hpp"
#include "appdata/applog.hpp"

namespace tolvane::ui {

namespace window {

ModelsWindowHost models_host(TranslatorWindow& window) {
  return {window, window.view(), [&window] { window.redraw(); }};
}

QIcon icon_for(std::string_view path, const QColor& color) {
  QIcon icon = shell::asset_icon(path, color);
  if (!icon.isNull()) return icon;
  static constexpr std::pair<std::string_view, std::string_view> kNearest[] = {
      {"icons/close.svg", "icons/x.svg"},
      {"icons/arrow-right.svg", "icons/chevron-right.svg"},
      {"icons/settings-2.svg", "icons/settings.svg"},
  };
  for (auto [wanted, nearest] : kNearest)
    if (wanted == path) return shell::asset_icon(nearest, color);
  return icon;
}

}  // namespace window

namespace {

using window::icon_for;
using window::models_host;
using window::qs;

// Icon-only buttons: the label becomes the tooltip and the accessible name.
bool icon_only(std::string_view id) { return id == "swap" || id == "settings"; }

}  // namespace

TranslatorWindow::TranslatorWindow(TranslatorWindowOptions options, QWidget* parent) : QWidget(parent) {
  setObjectName("translator");
  setAcceptDrops(true);
  view::SettingsFileStore::Call write;
  view::SettingsFileStore::Call write_after_pause;
  // Every save of the view is the owner's save of its running record.
  auto owners = [running = options.running_settings](std::function<void()> save) -> view::SettingsFileStore::Call {
    if (!running || !save) return {};
    return [running, save = std::move(save)](const appdata::settings::Settings& record) {
      if (&record != running) *running = record;
      save();
    };
  };
  write = owners(options.save_running);
  if (write) write_after_pause = owners(options.save_running_after_pause);
  store_ = std::make_unique<view::SettingsFileStore>(options.saved, std::move(write), std::move(write_after_pause));
  files_ = std::make_unique<view::DiskModelFiles>();
  platform_ = std::make_unique<QtPlatform>(options.platform);
  dialogs_ = std::make_unique<QtDialogs>();
  file_panels_ = std::make_unique<QtFilePanels>(this);
  file_manager_ = std::make_unique<QtFileManager>(options.platform);
  pump_ = std::make_unique<view::WorkerEventPump>(main_thread());
  // The widgets first: the engine's thread sets environment variables as it starts, and the
  // font set-up that building the widgets runs reads them (glibc's getenv and setenv race).
  build();
  engine::model_probe::LoadGuard guard;
  if (auto executable = shell::executable_path()) guard.program = engine::model_probe::probe_program(*executable);
  guard.marker = appdata::settings::data_file_path("model-load.pending");
  worker_ = std::make_unique<view::EngineWorker>(pump_->callback(), std::move(guard));

  view::Ports ports{main_thread(), *worker_, *store_, *files_, *source_, *output_, *context_, *glossary_};
  ports.system_translator = options.system_translator;
  ports.dialogs = dialogs_.get();
  ports.platform = platform_.get();
  ports.file_panels = file_panels_.get();
  ports.file_manager = file_manager_.get();
  ports.running_settings = options.running_settings;
  view_ = view::new_translator_view(ports, std::move(options.model_path), std::move(options.settings));
  view::connect_pump(*pump_, *view_);

  QPointer<TranslatorWindow> self(this);
  // A stored model that nothing could choose at start (its file is gone or not loadable) while
  // no setup is needed: the Models window opens just after the window, to pick another.
  if (!view_->model_choice.chosen() && view_->settings.model &&
      !models::model_setup_needed(view_->model_reads())) {
    QTimer::singleShot(0, this, [self] {
      if (self) self->open_models();
    });
  }
  // A close deferred for the external run is the shell's to carry out; without a shell the
  // window closes itself.
  view_->files_context().external_engine.carry_out_close = [self](bool quit) {
    if (shell::Shell* s = shell::Shell::instance()) {
      s->carry_out_close(quit);
    } else if (self) {
      self->window()->close();
    }
  };
  // A new selection in place of an unsaved translation asks first.
  view_->files_context().ask_unsaved = [self] {
    if (self) show_unsaved_dialog(self, *self->view_);
  };
  // The batch panel's actions that reach past it: the close once the work has stopped, and the
  // install of the prepared update.
  view_->files_context().batch.close_after_run = [self](bool quit) {
    if (self && !files::external_pdf::close_after_run(self->view_->files_context(), quit))
      show_close_dialog(self, *self->view_, files::close_answer(self->view_->files_context()), quit);
  };
  view_->files_context().batch.install_update = [self] {
    if (self)
      shell::request_update_install(*self->view_, [](appdata::UniqueFd installer_input) {
        if (shell::Shell* s = shell::Shell::instance()) {
          s->hold_until_exit(std::move(installer_input));
          s->dispatch(shell::Action::Quit);
        }
      });
  };
  // The external engine's runs go on the shell's executor, which outlives the window.
  if (shell::Shell* s = shell::Shell::instance()) view_->files_context().external_engine.runs = &s->background();
  view_->files_context().external_engine.start_check = [] {
    if (shell::Shell* s = shell::Shell::instance()) s->engine_changed();
  };
  // The external PDF engine's status is checked by the shell; the view follows it.
  if (shell::Shell* s = shell::Shell::instance()) {
    view_->files_context().babeldoc_status = s->babeldoc_status();
    connect(s, &shell::Shell::babeldoc_status_changed, this, [self] {
      shell::Shell* shell = shell::Shell::instance();
      if (!self || !shell) return;
      self->view_->files_context().babeldoc_status = shell->babeldoc_status();
      files::start_waiting_job(self->view_->files_context());
      self->view_->notify();
    });
  }
  subscription_ = view_->subscribe([self] {
    if (!self || self->redraw_queued_) return;
    self->redraw_queued_ = true;
    QTimer::singleShot(0, self, [self] {
      if (!self) return;
      self->redraw_queued_ = false;
      self->redraw();
    });
  });
  redraw();
  source_->setFocus(Qt::OtherFocusReason);
  if (auto executable = shell::executable_path())
    shell::start_update_probe(*view_, *executable, view_->settings.check_updates);
}

void TranslatorWindow::update_clicked(view::TranslatorView& v) {
  // Downloading and Installing show a busy button that takes no clicks.
  if (std::holds_alternative<view::update::Ready>(v.updates.state())) {
    // The install is the batch panel's action: a held translation is asked about first.
    if (files::batch_panel::request_panel_action(v.files_context(), files::panel_action::InstallUpdate{}))
      show_recovery_dialog(this, v);
    return;
  }
  if (!v.updates.available()) return;
  shell::Shell* s = shell::Shell::instance();
  if (!s) return;
  QPointer<TranslatorWindow> self(this);
  shell::open_update_dialog(*s, *this, shell::update_offer(v.updates), [self] {
    if (self) shell::start_update_download(*self->view_);
  });
}

TranslatorWindow::~TranslatorWindow() {
  placement_task_.cancel();
  if (watched_window_) watched_window_->removeEventFilter(this);
  // No input reaches the view once it starts to go: the children outlive it by a moment.
  for (TextPane* pane : {source_, output_, context_, glossary_}) {
    pane->on_user_change({});
    pane->on_change({});
    pane->on_scroll({});
    pane->on_submit({});
    pane->on_paste({});
  }
  for (auto& [id, widget] : widgets_) QObject::disconnect(widget, nullptr, this, nullptr);
  subscription_.reset();
  end_model_downloads(*this);  // it reads the view's models panel as it ends
  view_.reset();  // before the ports it holds
}

view::WindowMetrics TranslatorWindow::metrics() const {
  view::WindowMetrics m;
  m.rem = static_cast<float>(QFontInfo(font()).pixelSize());
  m.viewport_width = static_cast<float>(width());
  return m;
}

void TranslatorWindow::redraw() {
  model_ = view::render(*view_, metrics());
  apply(model_);
  if (view_->file_tab()) {
    file_model_ = files::render_file_view(view_->files_context(), drag_over_);
    file_tab_->apply(file_model_);
  }
  apply_cards();
}

void TranslatorWindow::apply_cards() {
  if (const view::Element* content = model_.find("content"); content && content->value == "recovery") {
    const bool missing = view_->model_records.folder_missing;
    recovery_card_->apply(view::render_model_recovery(*view_, missing));
  }
  if (view_->required_entry() && required_card_->isVisibleTo(required_card_->parentWidget()))
    required_card_->apply(view::render_required_model_card(*view_, *view_->required_entry(), std::nullopt));
  const view::Element* menu = model_.find("model-menu");
  const bool open = menu && menu->visible;
  if (open) {
    const auto elements = view::render_model_menu(*view_, static_cast<float>(width()));
    menu_card_->apply(elements);
    const int menu_width =
        elements.empty()
            ? 300
            : static_cast<int>(view::amount_in(elements.front(), view::Element::Amount::Unit::Pixels).value_or(300));
    menu_popup_->setFixedWidth(menu_width);
    menu_popup_->adjustSize();
    if (!menu_popup_->isVisible()) {
      QWidget* button = widgets_.at("models");
      const QPoint corner = button->mapToGlobal(QPoint(button->width(), 0));
      menu_popup_->move(corner.x() - menu_popup_->width(), corner.y() - menu_popup_->height());
      menu_popup_->show();
    }
  } else if (menu_popup_->isVisible()) {
    menu_popup_->hide();
  }
}

void TranslatorWindow::card_action(const view::CardAction& action) {
  using K = view::CardAction::Kind;
  switch (action.kind) {
    case K::None: break;
    case K::OpenModels: open_models_window(models_host(*this)); break;
    case K::ChooseFolder: choose_models_folder(models_host(*this)); break;
    case K::Download: start_model_download(models_host(*this), *action.entry, action.use_when_downloaded); break;
    case K::CancelDownload:
      model_downloads(models_host(*this)).act(models::RowAction::Cancel, *action.entry);
      break;
  }
  redraw();
}

void TranslatorWindow::apply_selects() {
  auto rows_of = [](const view::Element& e) {
    std::vector<SelectRow> rows;
    for (const std::string& label : e.rows) rows.push_back({qs(label), false});
    return rows;
  };
  const float rem = metrics().rem;
  for (auto [select, id] :
       {std::pair{source_select_, "source-select"}, std::pair{target_select_, "target-select"},
        std::pair{style_select_, "style-select"}}) {
    const view::Element* e = model_.find(id);
    if (!e) continue;
    select->setVisible(e->visible);
    select->set_rows(rows_of(*e), e->row);
    select->set_title(qs(e->label));
    select->setAccessibleName(qs(e->label));
    select->set_search_placeholder(qs(i18n::text("search.language")));
    if (const auto width = view::amount_in(*e, view::Element::Amount::Unit::Rem))
      select->set_preferred_width(static_cast<int>(*width * rem));
  }
  // The fixed labels of a listed batch take the width of the select they stand for; a longer
  // text is cut with "…" and shown whole in the tooltip.
  for (const char* id : {"fixed-source", "fixed-target", "fixed-style"}) {
    const view::Element* e = model_.find(id);
    auto* label = qobject_cast<QLabel*>(widgets_.at(id));
    const auto width = e ? view::amount_in(*e, view::Element::Amount::Unit::Rem) : std::nullopt;
    if (!e || !e->visible || !label || !width) continue;
    const int pixels = static_cast<int>(*width * rem);
    label->setFixedWidth(pixels);
    const QString whole = qs(e->label);
    label->setText(label->fontMetrics().elidedText(whole, Qt::ElideRight, pixels));
    label->setToolTip(whole);
    label->setAccessibleName(whole);
  }
}

void TranslatorWindow::apply(const view::WindowModel& model) {
  for (const view::Element& e : model.elements) {
    auto found = widgets_.find(e.id);
    if (found == widgets_.end()) continue;
    QWidget* w = found->second;
    if (w->isVisibleTo(w->parentWidget()) != e.visible) w->setVisible(e.visible);
    // The status line reads the same whether it takes clicks or not.
    if (e.id == "status") w->setCursor(e.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    else w->setEnabled(e.enabled);
    // The one primary action of the text tab, in the accent look while it can be clicked.
    if (e.id == "translate") apply_accent_look(w, e.enabled);
    const QString label = qs(e.label);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (icon_only(e.id)) {
        button->setToolTip(label);
        button->setAccessibleName(label);
      } else if (qobject_cast<SearchableSelect*>(button) != nullptr) {
        // A select shows its label itself, cut to its width (apply_selects hands it over).
      } else {
        QString shown = label;
        shown.replace('&', "&&");  // a label's ampersand is text, not a keyboard mnemonic
        if (button->text() != shown) button->setText(shown);
        button->setAccessibleName(label);
      }
      if (button->isCheckable()) button->setChecked(e.selected);
      if (e.value.starts_with("icons/")) {
        // Icons follow the text's colour and size, which the theme and the scale set.
        button->setIcon(icon_for(e.value, palette().color(QPalette::ButtonText)));
        const int size = QFontInfo(button->font()).pixelSize();
        button->setIconSize(QSize(size, size));
      }
    } else if (auto* text = qobject_cast<QLabel*>(w)) {
      if (text->text() != label && text->pixmap().isNull()) text->setText(label);
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
      bar->setValue(static_cast<int>(view::amount_in(e, view::Element::Amount::Unit::Percent).value_or(0)));
    }
  }
  // The label rows of the notices carry the notice's text.
  auto text_of = [&](const char* element, const char* label) {
    if (const view::Element* e = model.find(element)) {
      if (auto* w = qobject_cast<QLabel*>(widgets_.at(label))) w->setText(qs(e->label));
    }
  };
  text_of("install-location-notice", "install-location-text");
  text_of("update-reopen-notice", "update-reopen-text");
  text_of("model-notice", "model-notice-text");
  text_of("put-off-notice", "put-off-text");
  text_of("pane-prompt", "pane-prompt-text");
  if (const view::Element* prompt = model.find("pane-prompt")) {
    auto* hint = qobject_cast<QLabel*>(widgets_.at("pane-prompt-hint"));
    hint->setText(qs(prompt->value));
    hint->setVisible(!prompt->value.empty());
  }
  apply_prompt_buttons(model);
  tint_notices();
  // Screen readers name the panes: the source by its placeholder, the translation by its language.
  if (const view::Element* target = model.find("target-select"))
    output_->setAccessibleName(qs(target->label));
  if (const view::Element* input = model.find("source-input")) source_->setAccessibleName(qs(input->label));
  if (const view::Element* input = model.find("context-input")) context_->setAccessibleName(qs(input->label));
  if (const view::Element* input = model.find("glossary-input"))
    glossary_->setAccessibleName(qs(input->label));

  auto* content = static_cast<QStackedWidget*>(widgets_.at("content"));
  const view::Element* which = model.find("content");
  const std::string page = which ? which->value : "text";
  const int index = page == "recovery" ? 0 : page == "setup" ? 1 : page == "files" ? 2 : 3;
  content->setCurrentIndex(index);
  if (index == 1) apply_setup_page();

  apply_selects();
}

void TranslatorWindow::apply_setup_page() {
  const int rem = QFontInfo(font()).pixelSize();
  setup_page_->apply(first_run::render_language_step(
      view_->first_run_reads(), static_cast<float>(setup_page_->content_width()), static_cast<float>(rem)));
}

void TranslatorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The setup page changes its layout below 35 rem.
  if (view_ && model_.find("content") && model_.find("content")->value == "setup") apply_setup_page();
}

void TranslatorWindow::tint_notices() {
  // The model and put-off notices carry the attention colour at 12% over the window's
  // background; the install-location notice a neutral one.
  const QColor base = palette().color(QPalette::Window);
  auto blend = [&](QColor over, double alpha) {
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * alpha,
                            base.greenF() + (over.greenF() - base.greenF()) * alpha,
                            base.blueF() + (over.blueF() - base.blueF()) * alpha);
  };
  const QColor attention = blend(palette().color(QPalette::Highlight), 0.12);
  const QColor neutral = palette().color(QPalette::AlternateBase);
  for (auto [id, color] :
       {std::pair{"model-notice", attention}, std::pair{"put-off-notice", attention},
        std::pair{"quick-panel", attention}, std::pair{"install-location-notice", neutral},
        std::pair{"update-reopen-notice", attention}}) {
    QWidget* frame = widgets_.at(id);
    QPalette p = frame->palette();
    if (p.color(QPalette::Window) == color) continue;
    p.setColor(QPalette::Window, color);
    frame->setPalette(p);
  }
}

void TranslatorWindow::apply_prompt_buttons(const view::WindowModel& model) {
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const view::Element& e : model.elements)
    if (e.value == "prompt-button") wanted.emplace_back(e.id, e.label);
  if (wanted == prompt_shown_) return;
  prompt_shown_ = wanted;
  while (QLayoutItem* item = prompt_buttons_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      widgets_.erase(w->objectName().toStdString());
      w->deleteLater();
    }
    delete item;
  }
  prompt_buttons_->addStretch();
  auto* box = widgets_.at("pane-prompt");
  for (const auto& [id, label] : wanted) {
    auto* button = new QPushButton(qs(label), box);
    button->setObjectName(qs(id));
    const std::string button_id = id;
    connect(button, &QPushButton::clicked, this, [this, button_id] {
      // "Choose another model" opens the Models window.
      if (button_id == "prompted-models") {
        open_models();
        return;
      }
      if (!view_->text_requirement()) return;
      for (const view::PromptButton& b :
           view::render_language_prompts(*view_, *view_->text_requirement()).buttons)
        if (b.id == button_id) {
          view::apply_prompted_language(*view_, b);
          return;
        }
    });
    prompt_buttons_->addWidget(button);
  }
  prompt_buttons_->addStretch();
}

void TranslatorWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new theme or font: icons are drawn again in the new colours and sizes.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) && view_) {
    if (auto* direction = qobject_cast<QLabel*>(widgets_.at("direction"))) {
      const int rem = QFontInfo(font()).pixelSize();  // as the toolbar was built
      direction->setPixmap(icon_for("icons/arrow-right.svg", palette().color(QPalette::PlaceholderText)).pixmap(rem, rem));
    }
    redraw();
  }
  if (event->type() == QEvent::ActivationChange) window_activation_changed();
}

void TranslatorWindow::window_activation_changed() {
  if (!isActiveWindow() || !view_) return;
  // The models folder may have gone (or come back) while the window was in the background.
  view::on_window_activated(*view_);
  redraw();
}

void TranslatorWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  if (top == this || top == watched_window_) return;
  if (watched_window_) watched_window_->removeEventFilter(this);
  watched_window_ = top;
  top->installEventFilter(this);
}

bool TranslatorWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched == menu_popup_ && type == QEvent::Hide && view_ && view_->model_menu_open()) {
    // A click outside closed the pop-up; the menu follows.
    QTimer::singleShot(0, this, [this] {
      if (view_->model_menu_open() && !menu_popup_->isVisible()) view::set_model_menu_open(*view_, false);
    });
  }
  // Inside the main window only that window is told of its activation, not its children.
  if (watched == watched_window_ && type == QEvent::ActivationChange) window_activation_changed();
  if (watched == watched_window_ &&
      (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange)) {
    // The placement is written 250 ms after the last change, not on every frame of a drag.
    auto* main_window = qobject_cast<shell::MainWindow*>(watched_window_);
    if (main_window && view_) {
      QPointer<shell::MainWindow> guarded(main_window);
      placement_task_ = view_->ports.main.after(std::chrono::milliseconds(250), [this, guarded] {
        if (!guarded) return;
        shell::record_window_placement(*guarded, view_->settings,
                                       [this] { view_->ports.settings_store.save(view_->settings); });
        if (shell::Shell* s = shell::Shell::instance()) {
          s->settings().window_placement = view_->settings.window_placement;
          s->settings().window_maximized = view_->settings.window_maximized;
        }
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TranslatorWindow::set_source_text(const std::string& text) {
  view::show_text_tab(*view_);
  view::set_source_text(*view_, text);
}

bool TranslatorWindow::take_pending_files(std::vector<std::string>& pending) {
  // Not while a dialog is up, the setup's model is being prepared or a row's "Save as…" waits.
  if (dialogs_->dialog_open() || models::setup_model_preparing(view_->model_reads()) ||
      view_->files_context().batch.save_as_job)
    return false;
  std::vector<std::filesystem::path> paths(pending.begin(), pending.end());
  if (!files::drop_accepted(view_->files_context()) || !files::tab_input::open_paths(view_->files_context(), std::move(paths))) return false;
  pending.clear();
  return true;
}

void TranslatorWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  set_drag_over(true);
}

void TranslatorWindow::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  set_drag_over(false);
}

void TranslatorWindow::dropEvent(QDropEvent* event) {
  set_drag_over(false);
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  if (paths.empty() || !files::drop_accepted(view_->files_context())) return;
  if (!view::on_paths_dropped(*view_, paths)) return;
  files::tab_input::open_paths(view_->files_context(), std::move(paths));
}

void TranslatorWindow::set_drag_over(bool on) {
  if (drag_over_ == on) return;
  drag_over_ = on;
  if (view_) redraw();
}

void TranslatorWindow::file_clicked(const std::string& id) {
  // A button of a model card in the file tab.
  if (const auto slash = id.find('/'); slash != std::string::npos) {
    const std::string card = id.substr(0, slash);
    card_action(files::file_model_card_click(view_->files_context(), card, id.substr(slash + 1)));
    return;
  }
  switch (files::tab_input::click(view_->files_context(), id)) {
    case files::tab_input::FollowUp::None: break;
    case files::tab_input::FollowUp::AskUnsaved: show_unsaved_dialog(this, *view_); break;
    case files::tab_input::FollowUp::AskRecovery: show_recovery_dialog(this, *view_); break;
    case files::tab_input::FollowUp::ShowSlideReview:
      show_slide_review(this, *view_, files::tab_input::review_items_for(view_->files_context(), id));
      break;
  }
}

bool TranslatorWindow::confirm_close() { return close_requested(false); }

bool TranslatorWindow::close_requested(bool quit) {
  if (files::confirm_close(view_->files_context(), quit)) return true;
  // A close that waits for the external run asks nothing more.
  if (view_->files_context().external_engine.close_mode == files::external_pdf::CloseMode::None)
    show_close_dialog(this, *view_, files::close_answer(view_->files_context()), quit);
  return false;
}

void TranslatorWindow::choose_file() { files::choose_file(view_->files_context()); }

std::optional<shell::ModelFacts> TranslatorWindow::settings_model_facts() {
  shell::ModelFacts facts;
  if (view_->model_choice.chosen())
    facts.model_name = models::model_display_name(*view_->model_choice.current());
  facts.automatic = view_->languages.automatic;
  facts.fixed_pairs = lang::has_pair_table(view_->languages.family);
  return facts;
}

void TranslatorWindow::open_models() { open_models_window(models_host(*this)); }

bool TranslatorWindow::can_open_settings() {
  if (view_->files_context().run.document_busy()) return false;
  // One dialog at a time: not over the Models window, a confirmation or a file dialog.
  if (dialogs_->dialog_open()) return false;
  const QWidget* modal = QApplication::activeModalWidget();
  return modal == nullptr || modal == window();
}

void TranslatorWindow::settings_changed(shell::SettingsHost::ViewChange change) {
  view::settings_changed(*view_, change);
}

void install_translator_window() {
  shell::Shell::set_content_factory([](shell::Shell& shell, shell::MainWindow&) -> QWidget* {
    TranslatorWindowOptions options;
    // The shell owns the settings: the window works on its running record and saves through it.
    options.running_settings = &shell.settings();
    shell::Shell* owner = &shell;
    options.save_running = [owner] { owner->save_settings(); };
    options.save_running_after_pause = [owner] { owner->save_settings_after_pause(); };
    if (shell.model_path()) options.model_path = *shell.model_path();
    options.platform = &shell.platform();
    return new TranslatorWindow(std::move(options));
  });
}

}  // namespace tolvane::ui
