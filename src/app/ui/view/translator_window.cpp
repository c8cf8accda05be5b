#include "app/ui/view/translator_window.hpp"

#include "app/ui/models/models_window.hpp"

#include "app/first_run/handlers.hpp"
#include "app/first_run/page.hpp"
#include "app/shell/settings_window.hpp"
#include "app/ui/first_run/setup_page.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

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
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/icons.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/shell.hpp"
#include "app/ui/shell/update_dialog.hpp"
#include "app/ui/view/qt_ports.hpp"
#include "app/ui/view/text_pane.hpp"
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

namespace {

// What the Models window needs of this window.
ModelsWindowHost models_host(TranslatorWindow& window) {
  return {window, window.view(), [&window] { window.redraw(); }};
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The second click of a double click is not a click of its own (the Stop button).
class SingleClickFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MouseButtonDblClick; }
};

// Icon-only buttons: the label becomes the tooltip and the accessible name.
bool icon_only(std::string_view id) { return id == "swap" || id == "settings"; }

// An interface icon in the given colour. Icons the asset source does not draw yet are shown
// with the nearest one it has.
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

QFrame* notice_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  return frame;
}

}  // namespace

template <typename W>
W* TranslatorWindow::make(const char* id, QWidget* parent) {
  W* widget = new W(parent ? parent : this);
  widget->setObjectName(id);
  widgets_[id] = widget;
  return widget;
}

TranslatorWindow::TranslatorWindow(TranslatorWindowOptions options, QWidget* parent) : QWidget(parent) {
  setObjectName("translator");
  setAcceptDrops(true);
  view::SettingsFileStore::Call write;
  if (options.running_settings && options.save_running) {
    // Every save of the view is the owner's save of its running record.
    write = [running = options.running_settings, save = options.save_running](
                const appdata::settings::Settings& record) {
      if (&record != running) *running = record;
      save();
    };
  }
  store_ = std::make_unique<view::SettingsFileStore>(options.saved, std::move(write));
  files_ = std::make_unique<view::DiskModelFiles>();
  platform_ = std::make_unique<QtPlatform>(options.platform);
  dialogs_ = std::make_unique<QtDialogs>();
  file_panels_ = std::make_unique<QtFilePanels>(this);
  file_manager_ = std::make_unique<QtFileManager>(options.platform);
  pump_ = std::make_unique<view::WorkerEventPump>(main_thread());
  // The widgets first: the engine's thread sets environment variables as it starts, and the
  // font set-up that building the widgets runs reads them (glibc's getenv and setenv race).
  build();
  worker_ = std::make_unique<view::EngineWorker>(pump_->callback());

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

void TranslatorWindow::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  const int rem = QFontInfo(font()).pixelSize();
  const int gap = rem * 3 / 4;

  // Tabs.
  auto* tabs = new QHBoxLayout();
  tabs->setContentsMargins(gap, gap / 2, gap, 0);
  for (const char* id : {"text-tab", "file-tab"}) {
    auto* tab = make<QToolButton>(id);
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tabs->addWidget(tab);
  }
  tabs->addStretch();
  root->addLayout(tabs);

  // Toolbar.
  auto* toolbar = make<QWidget>("toolbar");
  // The language and style selects give way first in a narrow window.
  auto* bar = new SelectRowLayout(toolbar);
  bar->setContentsMargins(gap, gap / 2, gap, gap / 2);
  source_select_ = make<SearchableSelect>("source-select", toolbar);
  auto* direction = make<QLabel>("direction", toolbar);
  auto* swap = make<QToolButton>("swap", toolbar);
  target_select_ = make<SearchableSelect>("target-select", toolbar);
  style_select_ = make<SearchableSelect>("style-select", toolbar);
  auto* options = make<QPushButton>("options", toolbar);
  options->setCheckable(true);
  auto* automatic = make<QCheckBox>("auto-translate", toolbar);
  auto* translate = make<QPushButton>("translate", toolbar);
  translate->setDefault(true);
  auto* stop = make<QPushButton>("stop", toolbar);
  stop->installEventFilter(new SingleClickFilter(stop));
  for (QWidget* w :
       std::initializer_list<QWidget*>{source_select_, direction, swap, target_select_, style_select_})
    bar->addWidget(w);
  bar->addStretch();
  for (QWidget* w : std::initializer_list<QWidget*>{options, automatic, translate, stop}) bar->addWidget(w);
  root->addWidget(toolbar);
  direction->setPixmap(
      icon_for("icons/arrow-right.svg", palette().color(QPalette::PlaceholderText)).pixmap(rem, rem));

  // Notices, in their fixed order.
  auto notice_row = [&](const char* frame_id, const char* label_id, const char* button_id) {
    auto* frame = notice_frame(this);
    frame->setObjectName(frame_id);
    widgets_[frame_id] = frame;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(gap, gap / 2, gap, gap / 2);
    auto* label = make<QLabel>(label_id, frame);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    if (button_id) row->addWidget(make<QPushButton>(button_id, frame));
    root->addWidget(frame);
  };
  notice_row("install-location-notice", "install-location-text", "dismiss-install-location");
  notice_row("update-reopen-notice", "update-reopen-text", "dismiss-update-reopen");
  notice_row("model-notice", "model-notice-text", nullptr);
  notice_row("put-off-notice", "put-off-text", "resume-setup");
  {
    auto* panel = notice_frame(this);
    panel->setObjectName("quick-panel");
    widgets_["quick-panel"] = panel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(gap, gap / 2, gap, gap / 2);
    auto* progress = make<QProgressBar>("quick-progress", panel);
    progress->setRange(0, 100);
    column->addWidget(progress);
    auto* state_row = new QHBoxLayout();
    state_row->addWidget(make<QLabel>("quick-state", panel), 1);
    state_row->addWidget(make<QPushButton>("quick-pause", panel));
    state_row->addWidget(make<QPushButton>("quick-resume", panel));
    column->addLayout(state_row);
    column->addWidget(make<QLabel>("quick-engine", panel));
    column->addWidget(make<QPushButton>("quick-lighter", panel));
    root->addWidget(panel);
  }
  {
    auto* deferred = make<QLabel>("deferred-text-notice");
    deferred->setWordWrap(true);
    deferred->setContentsMargins(gap, gap / 2, gap, gap / 2);
    root->addWidget(deferred);
  }

  // Content.
  auto* content = make<QStackedWidget>("content");
  {
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName("recovery-page");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    recovery_card_ = new ElementCard(
        [this](const std::string& id) { card_action(view::recovery_click(*view_, id)); }, scroll);
    recovery_card_->setMaximumWidth(rem * 36);
    auto* holder = new QWidget(scroll);
    auto* centred = new QHBoxLayout(holder);
    centred->addWidget(recovery_card_);
    scroll->setWidget(holder);
    content->addWidget(scroll);
  }
  setup_page_ = new SetupPage(content);
  widgets_["setup-scroll"] = setup_page_;
  content->addWidget(setup_page_);
  setup_page_->on_click([this](const std::string& id) {
    first_run::ClickHost host;
    host.downloads = &model_downloads(models_host(*this));
    host.open_models = [this] { open_models(); };
    const int rem = QFontInfo(font()).pixelSize();
    first_run::click(view_->first_run_context(), host, id, static_cast<float>(setup_page_->content_width()),
                     static_cast<float>(rem));
  });
  setup_page_->on_select([this](const std::string& id, const std::string& value) {
    if (id == "setup-other-languages") {
      first_run::choose_other_language(view_->first_run_context(), value);
    } else if (id == "setup-ui-language") {
      // The settings window's own handler: it stores the choice and relocalizes every window.
      // The rows carry the languages' settings names.
      if (shell::Shell* s = shell::Shell::instance())
        for (const auto& row : lang::ui_language_rows())
          if (appdata::settings::ui_language_json_name(row.value) == value) shell::on_ui_language_selected(*s, row.value);
    }
  });
  file_tab_ = new FileTab([this](const std::string& id) { file_clicked(id); }, content);
  file_tab_->set_card_source([this](const std::string& id) { return files::file_model_card(view_->files_context(), id); });
  widgets_["file-page"] = file_tab_;
  content->addWidget(file_tab_);
  auto* panes = new QWidget(content);
  panes->setObjectName("text-panes");
  // One grid, so that both panes and both footers line up whatever their fonts.
  auto* pane_grid = new QGridLayout(panes);
  pane_grid->setContentsMargins(gap, gap, gap, gap);
  pane_grid->setHorizontalSpacing(gap);
  pane_grid->setColumnStretch(0, 1);
  pane_grid->setColumnStretch(1, 1);
  pane_grid->setRowStretch(0, 1);

  source_ = make<TextPane>("source-input", panes);
  source_->setAccessibleName(qs(i18n::text("source.placeholder")));
  pane_grid->addWidget(source_, 0, 0);
  auto* source_footer = new QHBoxLayout();
  source_footer->addWidget(make<QLabel>("source-chars", panes));
  source_footer->addStretch();
  source_footer->addWidget(make<QPushButton>("clear", panes));
  pane_grid->addLayout(source_footer, 1, 0);

  auto* output_stack = new QVBoxLayout();
  output_stack->setContentsMargins(0, 0, 0, 0);
  required_card_ = new ElementCard(
      [this](const std::string& id) {
        if (view_->required_entry)
          card_action(view::required_card_click(*view_, *view_->required_entry, std::nullopt, id));
      },
      panes);
  required_card_->setObjectName("required-model-card");
  required_card_->setFrameShape(QFrame::StyledPanel);
  widgets_["required-model-card"] = required_card_;
  output_stack->addWidget(required_card_, 1);
  auto* prompt = make<QFrame>("pane-prompt", panes);
  prompt->setFrameShape(QFrame::StyledPanel);
  auto* prompt_column = new QVBoxLayout(prompt);
  prompt_column->addStretch();
  auto* prompt_text = make<QLabel>("pane-prompt-text", prompt);
  prompt_text->setAlignment(Qt::AlignCenter);
  prompt_text->setWordWrap(true);
  prompt_column->addWidget(prompt_text);
  prompt_buttons_ = new QHBoxLayout();
  prompt_column->addLayout(prompt_buttons_);
  auto* prompt_hint = make<QLabel>("pane-prompt-hint", prompt);
  prompt_hint->setAlignment(Qt::AlignCenter);
  prompt_hint->setWordWrap(true);
  prompt_column->addWidget(prompt_hint);
  prompt_column->addStretch();
  output_stack->addWidget(prompt, 1);
  output_ = make<TextPane>("output-input", panes);
  output_->setReadOnly(true);
  output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  output_stack->addWidget(output_, 1);
  pane_grid->addLayout(output_stack, 0, 1);
  auto* output_footer = new QHBoxLayout();
  output_footer->addStretch();
  output_footer->addWidget(make<QPushButton>("copy", panes));
  pane_grid->addLayout(output_footer, 1, 1);
  content->addWidget(panes);
  root->addWidget(content, 1);

  // Context and glossary.
  auto* options_panel = make<QWidget>("options-panel");
  auto* options_row = new QHBoxLayout(options_panel);
  options_row->setContentsMargins(gap, 0, gap, gap);
  auto option_column = [&](const char* heading, const char* input_id, const char* fixed_id) {
    auto* column = new QVBoxLayout();
    column->addWidget(make<QLabel>(heading, options_panel));
    auto* input = make<TextPane>(input_id, options_panel);
    input->setFixedHeight(rem * 6);
    column->addWidget(input);
    auto* fixed = make<QLabel>(fixed_id, options_panel);
    fixed->setWordWrap(true);
    column->addWidget(fixed);
    options_row->addLayout(column, 1);
    return input;
  };
  context_ = option_column("context-heading", "context-input", "fixed-context");
  glossary_ = option_column("glossary-heading", "glossary-input", "fixed-glossary");
  root->addWidget(options_panel);

  // Status bar.
  auto* status_bar = new QFrame(this);
  status_bar->setObjectName("status-bar");
  status_bar->setFrameShape(QFrame::NoFrame);
  auto* status_row = new QHBoxLayout(status_bar);
  status_row->setContentsMargins(gap, rem / 4, gap, rem / 4);
  auto* status = make<QPushButton>("status", status_bar);
  status->setFlat(true);
  status->setStyleSheet("text-align: left;");
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_row->addWidget(status, 1);
  for (const char* id : {"review-model-license", "model-license", "update",
                         "reload-model-after-runtime-error", "manage-failed-models", "models"})
    status_row->addWidget(make<QPushButton>(id, status_bar));
  menu_popup_ = new QFrame(this, Qt::Popup);
  menu_popup_->setObjectName("model-menu");
  menu_popup_->setFrameShape(QFrame::StyledPanel);
  menu_popup_->installEventFilter(this);
  auto* menu_column = new QVBoxLayout(menu_popup_);
  menu_column->setContentsMargins(0, 0, 0, 0);
  menu_card_ = new ElementCard(
      [this](const std::string& id) {
        if (view::model_menu_click(*view_, id) == view::MenuFollowUp::OpenModels) {
          redraw();
          open_models_window(models_host(*this));
        }
      },
      menu_popup_);
  menu_column->addWidget(menu_card_);
  status_row->addWidget(make<QToolButton>("settings", status_bar));
  root->addWidget(status_bar);
  QFont small = status_bar->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  status_bar->setFont(small);

  // Input back to the view.
  auto on_click = [this](const char* id, auto action) {
    auto* button = qobject_cast<QAbstractButton*>(widgets_.at(id));
    connect(button, &QAbstractButton::clicked, this, [this, action] { action(*view_); });
  };
  on_click("text-tab", [](view::TranslatorView& v) { view::show_text_tab(v); });
  on_click("file-tab", [](view::TranslatorView& v) { view::show_file_tab(v); });
  on_click("swap", [](view::TranslatorView& v) { view::swap_languages(v); });
  on_click("options", [](view::TranslatorView& v) { view::toggle_options(v); });
  on_click("translate", [](view::TranslatorView& v) { view::translate_now(v); });
  on_click("stop", [](view::TranslatorView& v) { view::stop_text_job(v); });
  on_click("clear", [](view::TranslatorView& v) { view::clear_source(v); });
  on_click("copy", [](view::TranslatorView& v) { view::copy_translation(v); });
  on_click("update", [this](view::TranslatorView& v) { update_clicked(v); });
  on_click("dismiss-install-location", [](view::TranslatorView& v) { view::dismiss_install_location(v); });
  on_click("dismiss-update-reopen", [](view::TranslatorView& v) { view::dismiss_update_reopen(v); });
  on_click("models", [](view::TranslatorView& v) { view::set_model_menu_open(v, !v.model_menu_open); });
  on_click("review-model-license", [](view::TranslatorView& v) { view::accept_model_license(v); });
  // The licence of the model waiting for the agreement opens in the browser.
  on_click("model-license", [](view::TranslatorView& v) {
    const engine::models::CatalogEntry* entry = v.model_choice.entry();
    const std::string url = entry ? models::license_button(*entry).url : models::license_url();
    if (v.ports.platform) v.ports.platform->open_url(url);
  });
  connect(qobject_cast<QAbstractButton*>(widgets_.at("manage-failed-models")), &QAbstractButton::clicked, this,
          [this] { open_models(); });
  on_click("reload-model-after-runtime-error",
           [](view::TranslatorView& v) { models::start_engine_for_model(v.model_context()); });
  on_click("resume-setup", [](view::TranslatorView& v) { view::resume_put_off_setup(v); });
  on_click("quick-lighter", [this](view::TranslatorView& v) {
    if (const auto* lighter = first_run::quick_lighter_model(v.first_run_reads()))
      first_run::start_with_lighter_model(v.first_run_context(), &model_downloads(models_host(*this)),
                                          *lighter);
  });
  connect(status, &QPushButton::clicked, this,
          [this] { view::step_marked_span(*view_, static_cast<float>(metrics().rem)); });
  connect(qobject_cast<QAbstractButton*>(widgets_.at("settings")), &QAbstractButton::clicked, this, [] {
    if (shell::Shell* s = shell::Shell::instance()) s->dispatch(shell::Action::OpenSettings);
  });
  connect(automatic, &QCheckBox::clicked, this, [this](bool on) { view::set_auto_translate(*view_, on); });

  source_->on_user_change([this] { view::on_source_changed(*view_); });
  context_->on_user_change([this] { view::on_context_changed(*view_); });
  glossary_->on_user_change([this] { view::on_glossary_changed(*view_); });
  for (TextPane* pane : {source_, context_, glossary_, output_})
    pane->on_submit([this] { view::translate_now(*view_); });
  source_->on_paste([this] { view::request_immediate_translation(*view_); });
  // Scrolling or moving the caret in one pane brings the matching passage of the other into view.
  source_->on_scroll([this] {
    if (view_) view::sync_scroll_panes(*view_, 0);
  });
  output_->on_scroll([this] {
    if (view_) view::sync_scroll_panes(*view_, 1);
  });
  connect(source_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (view_) view::sync_scroll_panes(*view_, 0);
  });
  connect(output_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (view_) view::sync_scroll_panes(*view_, 1);
  });

  source_select_->set_search([this](const QString& query) {
    return view::matching_rows(view_->source_select.items, query.toStdString());
  });
  target_select_->set_search([this](const QString& query) {
    return view::matching_target_rows(view_->target_select.list, query.toStdString());
  });
  style_select_->set_search([this](const QString& query) {
    return view::matching_rows(view_->style_select.items, query.toStdString());
  });
  source_select_->on_confirm([this](std::size_t row) {
    if (row < view_->source_select.items.size())
      view::on_source_confirmed(*view_, view_->source_select.items[row].value);
  });
  target_select_->on_confirm([this](std::size_t row) {
    lang::TargetList& list = view_->target_select.list;
    std::size_t at = 0;
    for (const lang::TargetGroup& group : list.groups)
      for (std::size_t index : group.rows) {
        if (at++ != row) continue;
        list.choose(group.section, index);
        view::on_target_confirmed(*view_, list.row(group.section, index).value);
        return;
      }
  });
  style_select_->on_confirm([this](std::size_t row) {
    if (row < view_->style_select.items.size())
      view::set_translation_style(*view_, view_->style_select.items[row].value);
  });

  auto* copy_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")), this);
  copy_shortcut->setContext(Qt::WindowShortcut);
  connect(copy_shortcut, &QShortcut::activated, this, [this] { view::copy_translation(*view_); });

  // On the file tab: Ctrl+Enter translates the file or starts the batch and Ctrl+S saves the
  // translation, when the tab shows that button enabled. The window's shortcut takes the key
  // before the focused pane sees it, so on the text tab Ctrl+Enter in a pane translates now, as
  // the pane itself would.
  auto file_shortcut = [this](const char* keys, std::vector<std::string> ids, bool submits_text) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, ids, submits_text] {
      if (!view_->file_tab) {
        if (submits_text && qobject_cast<TextPane*>(QApplication::focusWidget())) view::translate_now(*view_);
        return;
      }
      for (const std::string& id : ids)
        if (const view::Element* e = file_model_.find(id); e && e->visible && e->enabled) {
          file_clicked(id);
          return;
        }
    });
  };
  file_shortcut("Ctrl+Return", {"translate-file", "start-batch"}, true);
  file_shortcut("Ctrl+Enter", {"translate-file", "start-batch"}, true);
  file_shortcut("Ctrl+S", {"save-file"}, false);

  setTabOrder(source_select_, swap);
  setTabOrder(swap, target_select_);
  setTabOrder(target_select_, style_select_);
  setTabOrder(style_select_, options);
  setTabOrder(options, automatic);
  setTabOrder(automatic, translate);
  setTabOrder(translate, stop);
  setTabOrder(stop, source_);
  setTabOrder(source_, output_);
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
  if (view_->file_tab) {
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
  if (view_->required_entry && required_card_->isVisibleTo(required_card_->parentWidget()))
    required_card_->apply(view::render_required_model_card(*view_, *view_->required_entry, std::nullopt));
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
      if (!view_->text_requirement) return;
      for (const view::PromptButton& b :
           view::render_language_prompts(*view_, *view_->text_requirement).buttons)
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
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) && view_) redraw();
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || !view_) return;
  // The models folder may have gone (or come back) while the window was in the background.
  files_->refresh();
  if (view_->settings.models_dir && !files_->is_directory(*view_->settings.models_dir))
    view_->model_records.folder_missing = true;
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
  if (watched == menu_popup_ && type == QEvent::Hide && view_ && view_->model_menu_open) {
    // A click outside closed the pop-up; the menu follows.
    QTimer::singleShot(0, this, [this] {
      if (view_->model_menu_open && !menu_popup_->isVisible()) view::set_model_menu_open(*view_, false);
    });
  }
  if (watched == watched_window_ &&
      (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange)) {
    // The placement is written 250 ms after the last change, not on every frame of a drag.
    auto* main_window = qobject_cast<shell::MainWindow*>(watched_window_);
    if (main_window && view_) {
      QPointer<shell::MainWindow> guarded(main_window);
      placement_task_ = view_->ports.main.after(std::chrono::milliseconds(250), [this, guarded] {
        if (!guarded) return;
        shell::record_window_placement(*guarded, view_->settings);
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
  if (dialogs_->dialog_open()) return false;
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
  // The settings window changed the shell's running record, which is the view's own.
  using Change = shell::SettingsHost::ViewChange;
  switch (change) {
    case Change::Language:
      // Texts written in the old language go: the one-time model notice, and an error on the
      // status line unless it waits for a reload after a runtime failure.
      view_->model_records.notice.reset();
      if (view_->model_life.loaded() && !view_->model_life.engine_failed() &&
          std::holds_alternative<view::status::Error>(view_->status))
        view_->status = view::status::Ready{};
      view::relocalize_controls(*view_);
      break;
    case Change::SyncScroll: break;  // the scroll handler reads the setting at every event
    case Change::Rerun: view::rerun_after_setting_change(*view_); break;
    case Change::Reset: view::apply_settings_reset(*view_); break;
  }
  view_->notify();
}

void install_translator_window() {
  shell::Shell::set_content_factory([](shell::Shell& shell, shell::MainWindow&) -> QWidget* {
    TranslatorWindowOptions options;
    // The shell owns the settings: the window works on its running record and saves through it.
    options.running_settings = &shell.settings();
    shell::Shell* owner = &shell;
    options.save_running = [owner] { owner->save_settings(); };
    if (shell.model_path()) options.model_path = *shell.model_path();
    options.platform = &shell.platform();
    return new TranslatorWindow(std::move(options));
  });
}

}  // namespace tolvane::ui
