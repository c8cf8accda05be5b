// The translator window's widget tree, one builder per area from top to bottom, and the input
// each widget forwards to the view's listeners.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "app/align/align.hpp"
#include "app/files/render.hpp"
#include "app/first_run/handlers.hpp"
#include "app/first_run/page.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/choices.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/shell/settings_window.hpp"
#include "app/ui/common/relative_font.hpp"
#include "app/ui/common/element_card.hpp"
#include "app/ui/common/searchable_select.hpp"
#include "app/ui/common/select_row_layout.hpp"
#include "app/ui/files/file_tab.hpp"
#include "app/ui/first_run/setup_page.hpp"
#include "app/ui/shell/shell.hpp"
#include "app/ui/view/text_pane.hpp"
#include "app/ui/view/translator_window.hpp"
#include "app/ui/view/window_shared.hpp"
#include "app/view/inputs.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/model_menu.hpp"
#include "app/view/output.hpp"
#include "app/view/selects.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::ui {

using window::icon_for;
using window::models_host;
using window::qs;

namespace {

// The second click of a double click is not a click of its own (the Stop button).
class SingleClickFilter : public QObject {
 public:
  using QObject::QObject;
  // Qt delivers the second press of a double click as this event in place of a normal press.
  // Returning true swallows it, so the button is not pressed down again and the release that
  // follows emits no clicked signal. Other events pass through.
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MouseButtonDblClick; }
};

// A child widget normally leaves its background to its parent; the auto fill makes the frame paint
// the background colour of its own palette.
QFrame* notice_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  return frame;
}

}  // namespace

// Creates a widget, names it and files it in widgets_ under the same id, where the connect
// functions and the tab order look it up. Ids have to be unique: a second widget with the same id
// would replace the first in the map, while the first stayed in the tree. The Qt parent owns the
// widget, the map merely points to it. Without a parent argument the window itself is the parent.
template <typename W>
W* TranslatorWindow::make(const char* id, QWidget* parent) {
  W* widget = new W(parent ? parent : this);
  widget->setObjectName(id);
  widgets_[id] = widget;
  return widget;
}

// Builds the areas in the order they appear on screen, since each builder appends to the root
// layout, and then wires them up. The stack gets its pages in the order recovery, setup, file,
// text panes, so the recovery page is the current one until another is chosen.
void TranslatorWindow::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // The measures follow the window's font. A font of 16 pixels gives a gap of 12 and a half gap of
  // 6; the divisions are whole-number ones, so 13 pixels give 9 and 4.
  const Spacing spacing{QFontInfo(font()).pixelSize()};
  build_tabs(*root, spacing);
  build_toolbar(*root, spacing);
  build_notices(*root, spacing);
  auto* content = make<QStackedWidget>("content");
  build_recovery_page(*content, spacing);
  build_setup_page(*content);
  build_file_page(*content);
  build_text_panes(*content, spacing);
  // The stretch of 1 gives the spare height to the content; the bars and notices around it are
  // added without a stretch.
  root->addWidget(content, 1);
  build_options_panel(*root, spacing);
  build_status_bar(*root, spacing);

  // These have to come after all the builders: they use the pane and select pointers directly and
  // fetch the other widgets with widgets_.at, which throws for an id that has not been made yet.
  connect_buttons();
  connect_panes();
  connect_selects();
  add_shortcuts();
  set_tab_order();
}

// The two tabs are checkable buttons without a common button group, so Qt does not uncheck one
// when the other is clicked. Whoever sets the current tab has to set the checked state of both.
void TranslatorWindow::build_tabs(QVBoxLayout& root, Spacing s) {
  auto* tabs = new QHBoxLayout();
  tabs->setContentsMargins(s.gap, s.gap / 2, s.gap, 0);
  for (const char* id : {"text-tab", "file-tab"}) {
    auto* tab = make<QToolButton>(id);
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tabs->addWidget(tab);
  }
  tabs->addStretch();
  root.addLayout(tabs);
}

void TranslatorWindow::build_toolbar(QVBoxLayout& root, Spacing s) {
  auto* toolbar = make<QWidget>("toolbar");
  // The language and style selects give way first in a narrow window.
  auto* bar = new SelectRowLayout(toolbar);
  bar->setContentsMargins(s.gap, s.gap / 2, s.gap, s.gap / 2);
  source_select_ = make<SearchableSelect>("source-select", toolbar);
  // What a started batch runs with, shown in place of the selects.
  auto* fixed_source = make<QLabel>("fixed-source", toolbar);
  auto* direction = make<QLabel>("direction", toolbar);
  auto* swap = make<QToolButton>("swap", toolbar);
  target_select_ = make<SearchableSelect>("target-select", toolbar);
  auto* fixed_target = make<QLabel>("fixed-target", toolbar);
  style_select_ = make<SearchableSelect>("style-select", toolbar);
  auto* fixed_style = make<QLabel>("fixed-style", toolbar);
  // Hidden from the start, so that a select and its fixed label do not show side by side before
  // the model is first applied.
  for (QLabel* fixed : {fixed_source, fixed_target, fixed_style}) fixed->hide();
  auto* options = make<QPushButton>("options", toolbar);
  options->setCheckable(true);
  auto* automatic = make<QCheckBox>("auto-translate", toolbar);
  auto* translate = make<QPushButton>("translate", toolbar);
  translate->setDefault(true);
  auto* stop = make<QPushButton>("stop", toolbar);
  // The button is also the filter's parent, so the filter lives as long as the button it watches.
  stop->installEventFilter(new SingleClickFilter(stop));
  // The order on screen comes from this list and not from the order of creation. Each fixed label
  // directly follows the select it stands in for, so it takes over the same place when the two are
  // exchanged.
  for (QWidget* w : std::initializer_list<QWidget*>{source_select_, fixed_source, direction, swap, target_select_,
                                                    fixed_target, style_select_, fixed_style})
    bar->addWidget(w);
  bar->addStretch();
  for (QWidget* w : std::initializer_list<QWidget*>{options, automatic, translate, stop}) bar->addWidget(w);
  root.addWidget(toolbar);
  // A pixmap keeps the colours it was drawn with, so this arrow has the placeholder colour of the
  // palette at build time. It is a square of one font size.
  direction->setPixmap(
      icon_for("icons/arrow-right.svg", palette().color(QPalette::PlaceholderText)).pixmap(s.rem, s.rem));
}

void TranslatorWindow::build_notices(QVBoxLayout& root, Spacing s) {
  // In their fixed order.
  auto notice_row = [&](const char* frame_id, const char* label_id, const char* button_id) {
    // The frame comes from a helper and not from make, so its name and its entry in the map are
    // set by hand here. Both are needed for lookups by id.
    auto* frame = notice_frame(this);
    frame->setObjectName(frame_id);
    widgets_[frame_id] = frame;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(s.gap, s.gap / 2, s.gap, s.gap / 2);
    auto* label = make<QLabel>(label_id, frame);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    // A null button id means a notice without a button, as for the model notice; nothing is filed
    // in the map for it then.
    if (button_id) row->addWidget(make<QPushButton>(button_id, frame));
    root.addWidget(frame);
  };
  notice_row("install-location-notice", "install-location-text", "dismiss-install-location");
  notice_row("update-reopen-notice", "update-reopen-text", "dismiss-update-reopen");
  notice_row("model-notice", "model-notice-text", nullptr);
  notice_row("put-off-notice", "put-off-text", "resume-setup");

  auto* panel = notice_frame(this);
  panel->setObjectName("quick-panel");
  widgets_["quick-panel"] = panel;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(s.gap, s.gap / 2, s.gap, s.gap / 2);
  auto* progress = make<QProgressBar>("quick-progress", panel);
  // The bar's value is a percentage from 0 to 100.
  progress->setRange(0, 100);
  column->addWidget(progress);
  auto* state_row = new QHBoxLayout();
  state_row->addWidget(make<QLabel>("quick-state", panel), 1);
  state_row->addWidget(make<QPushButton>("quick-pause", panel));
  state_row->addWidget(make<QPushButton>("quick-resume", panel));
  column->addLayout(state_row);
  column->addWidget(make<QLabel>("quick-engine", panel));
  column->addWidget(make<QPushButton>("quick-lighter", panel));
  root.addWidget(panel);

  auto* deferred = make<QLabel>("deferred-text-notice");
  deferred->setWordWrap(true);
  deferred->setContentsMargins(s.gap, s.gap / 2, s.gap, s.gap / 2);
  root.addWidget(deferred);
}

// The page scrolls when the card is higher than the window. The callback reads view_ when a click
// arrives and not while the page is built, so the page can be made before the view exists. What
// recovery_click returns is carried out by card_action, which the required-model card uses too.
void TranslatorWindow::build_recovery_page(QStackedWidget& content, Spacing s) {
  auto* scroll = new QScrollArea(&content);
  scroll->setObjectName("recovery-page");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  recovery_card_ =
      new ElementCard([this](const std::string& id) { card_action(view::recovery_click(*view_, id)); }, scroll);
  // At a font size of 16 pixels this is 576 pixels. In a wider window the row layout centres the
  // card in the space left over, as it may not grow further.
  recovery_card_->setMaximumWidth(s.rem * 36);
  auto* holder = new QWidget(scroll);
  auto* centred = new QHBoxLayout(holder);
  centred->addWidget(recovery_card_);
  scroll->setWidget(holder);
  content.addWidget(scroll);
}

void TranslatorWindow::build_setup_page(QStackedWidget& content) {
  setup_page_ = new SetupPage(&content);
  // Just the map entry is set here; unlike make, this does not set the object name.
  widgets_["setup-scroll"] = setup_page_;
  content.addWidget(setup_page_);
  // The host is put together anew for each click, with the downloads and callbacks the handler may
  // need. The page width and the font size are measured at that moment too, so a resize or a font
  // change since the build is taken into account.
  setup_page_->on_click([this](const std::string& id) {
    first_run::ClickHost host;
    host.downloads = &model_downloads(models_host(*this));
    host.open_models = [this] { open_models(); };
    host.open_url = [this](const std::string& url) {
      // Without a platform port a link does nothing.
      if (view_->ports.platform) view_->ports.platform->open_url(url);
    };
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
}

void TranslatorWindow::build_file_page(QStackedWidget& content) {
  // Clicks in the tab end in file_clicked, the same function the file shortcuts call, so button
  // and key take one path.
  file_tab_ = new FileTab([this](const std::string& id) { file_clicked(id); }, &content);
  // The tab fetches a model card through this callback by id, so the card is made from the file
  // state at the time of asking.
  file_tab_->set_card_source([this](const std::string& id) { return files::file_model_card(view_->files_context(), id); });
  widgets_["file-page"] = file_tab_;
  content.addWidget(file_tab_);
}

void TranslatorWindow::build_text_panes(QStackedWidget& content, Spacing s) {
  auto* panes = new QWidget(&content);
  panes->setObjectName("text-panes");
  // One grid, so that both panes and both footers line up whatever their fonts.
  auto* pane_grid = new QGridLayout(panes);
  pane_grid->setContentsMargins(s.gap, s.gap, s.gap, s.gap);
  pane_grid->setHorizontalSpacing(s.gap);
  pane_grid->setColumnStretch(0, 1);
  pane_grid->setColumnStretch(1, 1);
  // The row of the panes takes the spare height; the footer row below keeps its natural height.
  // The two columns share the width equally.
  pane_grid->setRowStretch(0, 1);

  source_ = make<TextPane>("source-input", panes);
  source_->setAccessibleName(qs(i18n::text("source.placeholder")));
  pane_grid->addWidget(source_, 0, 0);
  auto* source_footer = new QHBoxLayout();
  source_footer->addWidget(make<QLabel>("source-chars", panes));
  source_footer->addStretch();
  source_footer->addWidget(make<QPushButton>("clear", panes));
  pane_grid->addLayout(source_footer, 1, 0);

  // The right-hand cell holds three widgets on top of each other: the required-model card, the
  // prompt and the output pane. A hidden widget takes no room in a layout and all three have a
  // stretch of 1, so the one left visible fills the cell.
  auto* output_stack = new QVBoxLayout();
  output_stack->setContentsMargins(0, 0, 0, 0);
  required_card_ = new ElementCard(
      [this](const std::string& id) {
        // The entry is asked for again at the click, because the model may no longer be required
        // by then; the click is dropped in that case.
        if (view_->required_entry())
          card_action(view::required_card_click(*view_, *view_->required_entry(), std::nullopt, id));
      },
      panes);
  required_card_->setObjectName("required-model-card");
  required_card_->setFrameShape(QFrame::StyledPanel);
  // The card needs its click callback in the constructor, which make cannot pass, so it is named
  // and filed by hand.
  widgets_["required-model-card"] = required_card_;
  output_stack->addWidget(required_card_, 1);
  output_stack->addWidget(build_pane_prompt(*panes), 1);
  output_ = make<TextPane>("output-input", panes);
  output_->setReadOnly(true);
  // This has to follow setReadOnly, which resets the flags to selection by mouse alone. In the
  // other order the keyboard selection would be lost.
  output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  output_stack->addWidget(output_, 1);
  pane_grid->addLayout(output_stack, 0, 1);
  auto* output_footer = new QHBoxLayout();
  output_footer->addStretch();
  output_footer->addWidget(make<QPushButton>("copy", panes));
  pane_grid->addLayout(output_footer, 1, 1);
  content.addWidget(panes);
}

// Builds the prompt and returns it for the caller to place in the output cell. The stretches at
// both ends keep the text, buttons and hint in the middle of its height. The button row starts
// empty and is kept in prompt_buttons_ so that buttons can be put in later.
QWidget* TranslatorWindow::build_pane_prompt(QWidget& panes) {
  auto* prompt = make<QFrame>("pane-prompt", &panes);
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
  return prompt;
}

void TranslatorWindow::build_options_panel(QVBoxLayout& root, Spacing s) {
  // The context and the glossary.
  auto* options_panel = make<QWidget>("options-panel");
  auto* options_row = new QHBoxLayout(options_panel);
  options_row->setContentsMargins(s.gap, 0, s.gap, s.gap);
  auto option_column = [&](const char* heading, const char* input_id, const char* fixed_id) {
    auto* column = new QVBoxLayout();
    column->addWidget(make<QLabel>(heading, options_panel));
    auto* input = make<TextPane>(input_id, options_panel);
    // Six font sizes, so 96 pixels for a font of 16. The fixed label below uses the same height,
    // which keeps the panel from jumping when one replaces the other.
    input->setFixedHeight(s.rem * 6);
    column->addWidget(input);
    // The read-only box of a started batch's value, as high as the input.
    auto* fixed = make<QLabel>(fixed_id, options_panel);
    fixed->setWordWrap(true);
    fixed->setFixedHeight(s.rem * 6);
    fixed->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fixed->setFrameShape(QFrame::StyledPanel);
    fixed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(fixed);
    options_row->addLayout(column, 1);
    // The column is returned along with the input because the glossary still needs a label added
    // beneath its own.
    return std::pair{input, column};
  };
  context_ = option_column("context-heading", "context-input", "fixed-context").first;
  QVBoxLayout* glossary_column = nullptr;
  // Assigns the member and the local variable from one pair; the column is used further down for
  // the refusal label.
  std::tie(glossary_, glossary_column) = option_column("glossary-heading", "glossary-input", "fixed-glossary");
  // Why the last change of the glossary was not taken, under it.
  auto* refused = make<QLabel>("glossary-too-long", options_panel);
  refused->setWordWrap(true);
  refused->hide();
  glossary_column->addWidget(refused);
  root.addWidget(options_panel);
}

void TranslatorWindow::build_status_bar(QVBoxLayout& root, Spacing s) {
  auto* status_bar = new QFrame(this);
  status_bar->setObjectName("status-bar");
  status_bar->setFrameShape(QFrame::NoFrame);
  auto* status_row = new QHBoxLayout(status_bar);
  status_row->setContentsMargins(s.gap, s.rem / 4, s.gap, s.rem / 4);
  auto* status = make<QPushButton>("status", status_bar);
  status->setFlat(true);
  status->setStyleSheet("text-align: left;");
  // With the width ignored, a long status text neither widens the window nor raises its minimum
  // width. The button takes what the other buttons leave over, and the text is cut off if that is
  // too little.
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_row->addWidget(status, 1);
  for (const char* id : {"review-model-license", "model-license", "update",
                         "reload-model-after-runtime-error", "manage-failed-models", "models"})
    status_row->addWidget(make<QPushButton>(id, status_bar));
  // This adds nothing to the row, as the menu is a pop-up of its own, so the settings button still
  // comes right after the models button.
  build_model_menu();
  status_row->addWidget(make<QToolButton>("settings", status_bar));
  root.addWidget(status_bar);
  set_relative_font(*status_bar, {.size = 0.85});
}

void TranslatorWindow::build_model_menu() {
  // The pop-up of the status bar's model button.
  menu_popup_ = new QFrame(this, Qt::Popup);
  menu_popup_->setObjectName("model-menu");
  menu_popup_->setFrameShape(QFrame::StyledPanel);
  // Qt closes a pop-up by itself on a press outside it. Through this filter the window's
  // eventFilter sees the pop-up's events, the hiding included.
  menu_popup_->installEventFilter(this);
  auto* menu_column = new QVBoxLayout(menu_popup_);
  menu_column->setContentsMargins(0, 0, 0, 0);
  menu_card_ = new ElementCard(
      [this](const std::string& id) {
        // Most of the work is done in model_menu_click. When it asks for the models window, the
        // redraw first applies the state the click left behind, and then the window opens.
        if (view::model_menu_click(*view_, id) == view::MenuFollowUp::OpenModels) {
          redraw();
          open_models_window(models_host(*this));
        }
      },
      menu_popup_);
  menu_column->addWidget(menu_card_);
}

// ---- Input back to the view ---------------------------------------------------------------

void TranslatorWindow::connect_buttons() {
  // Connects the button with this id to an action on the view. It listens to clicked, which Qt
  // emits for user clicks but not for setChecked, so applying a model to a checkable button does
  // not come back as input. The id has to belong to a button that was already built: at throws for
  // an unknown id, and the cast gives null for another kind of widget.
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
  // The open state is kept in the view, so the click flips that state and does not touch the
  // pop-up itself.
  on_click("models", [](view::TranslatorView& v) { view::set_model_menu_open(v, !v.model_menu_open()); });
  on_click("review-model-license", [](view::TranslatorView& v) { view::accept_model_license(v); });
  // The licence of the model waiting for the agreement opens in the browser.
  on_click("model-license", [](view::TranslatorView& v) {
    const engine::models::CatalogEntry* entry = v.model_choice.entry();
    // Without a chosen catalog entry the general licence address is used instead of the one for
    // that model.
    const std::string url = entry ? models::license_button(*entry).url : models::license_url();
    if (v.ports.platform) v.ports.platform->open_url(url);
  });
  connect(qobject_cast<QAbstractButton*>(widgets_.at("manage-failed-models")), &QAbstractButton::clicked, this,
          [this] { open_models(); });
  on_click("reload-model-after-runtime-error",
           [](view::TranslatorView& v) { models::start_engine_for_model(v.model_context()); });
  on_click("resume-setup", [](view::TranslatorView& v) { view::resume_put_off_setup(v); });
  on_click("quick-lighter", [this](view::TranslatorView& v) {
    // The lighter model is looked up again at the click. If there is none by then, nothing is
    // started.
    if (const auto* lighter = first_run::quick_lighter_model(v.first_run_reads()))
      first_run::start_with_lighter_model(v.first_run_context(), &model_downloads(models_host(*this)),
                                          *lighter);
  });
  connect(qobject_cast<QAbstractButton*>(widgets_.at("status")), &QAbstractButton::clicked, this,
          [this] { view::step_marked_span(*view_, static_cast<float>(metrics().rem)); });
  connect(qobject_cast<QAbstractButton*>(widgets_.at("settings")), &QAbstractButton::clicked, this, [] {
    // The settings belong to the shell and not to the view, so the request goes there; without a
    // shell the button does nothing.
    if (shell::Shell* s = shell::Shell::instance()) s->dispatch(shell::Action::OpenSettings);
  });
  // The signal passes the new checked state, so the view is told the value and does not have to
  // flip its own.
  connect(qobject_cast<QCheckBox*>(widgets_.at("auto-translate")), &QCheckBox::clicked, this,
          [this](bool on) { view::set_auto_translate(*view_, on); });
}

void TranslatorWindow::connect_panes() {
  source_->on_user_change([this] { view::on_source_changed(*view_); });
  context_->on_user_change([this] { view::on_context_changed(*view_); });
  glossary_->on_user_change([this] { view::on_glossary_changed(*view_); });
  // The read-only output pane is included, so submitting works the same from all four panes.
  for (TextPane* pane : {source_, context_, glossary_, output_})
    pane->on_submit([this] { view::translate_now(*view_); });
  source_->on_paste([this] { view::request_immediate_translation(*view_); });
  // Scrolling or moving the caret in one pane brings the matching passage of the other into view.
  source_->on_scroll([this] {
    // Scroll and caret signals also come from changes made by code, so they can arrive while there
    // is no view; hence the check. The number names the pane that moved: 0 for the source, 1 for
    // the output.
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
}

void TranslatorWindow::connect_selects() {
  // The search callbacks read the view's lists at each query, so they need not be set again when
  // the lists change.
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
    // The row was picked from what the select was showing. If the list has become shorter since, a
    // row past its end is ignored.
    if (row < view_->source_select.items.size())
      view::on_source_confirmed(*view_, view_->source_select.items[row].value);
  });
  target_select_->on_confirm([this](std::size_t row) {
    lang::TargetList& list = view_->target_select.list;
    // The select counts rows straight through all groups, while the list wants a section and an
    // index in it. With groups of 2 and 3 rows, row 3 passes 0 and 1 in the first group and 2 in
    // the second, and matches the second group's second entry. A row past the last group matches
    // nothing and has no effect.
    std::size_t at = 0;
    for (const lang::TargetGroup& group : list.groups)
      for (std::size_t index : group.rows) {
        if (at++ != row) continue;
        // The listener below receives just the value, so the section the row was picked from has
        // to be given to the list here. Returning straight afterwards means the loops do not go on
        // over the groups after this call.
        list.choose(group.section, index);
        view::on_target_confirmed(*view_, list.row(group.section, index).value);
        return;
      }
  });
  style_select_->on_confirm([this](std::size_t row) {
    if (row < view_->style_select.items.size())
      view::set_translation_style(*view_, view_->style_select.items[row].value);
  });
}

void TranslatorWindow::add_shortcuts() {
  auto* copy_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")), this);
  // The key works wherever the focus is inside this window, as long as the window is the active
  // one.
  copy_shortcut->setContext(Qt::WindowShortcut);
  connect(copy_shortcut, &QShortcut::activated, this, [this] { view::copy_translation(*view_); });

  // On the file tab: Ctrl+Enter translates the file or starts the batch and Ctrl+S saves the
  // translation, when the tab shows that button enabled. The window's shortcut takes the key
  // before the focused pane sees it, so on the text tab Ctrl+Enter in a pane translates now, as
  // the pane itself would.
  auto file_shortcut = [this](const char* keys, std::vector<std::string> ids, bool submits_text) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
    shortcut->setContext(Qt::WindowShortcut);
    // The ids are captured by value, because the lambda runs long after file_shortcut has
    // returned.
    connect(shortcut, &QShortcut::activated, this, [this, ids, submits_text] {
      if (!view_->file_tab()) {
        // The focus has to be in a text pane; with a button focused, for example, the key does
        // nothing. Ctrl+S is registered without submits_text and so has no effect on the text tab.
        if (submits_text && qobject_cast<TextPane*>(QApplication::focusWidget())) view::translate_now(*view_);
        return;
      }
      // The first id that is both visible and enabled is clicked and the rest are skipped, so one
      // key press sets off one action at most. An id that is missing from the file model is passed
      // over.
      for (const std::string& id : ids)
        if (const view::Element* e = file_model_.find(id); e && e->visible && e->enabled) {
          file_clicked(id);
          return;
        }
    });
  };
  // Qt treats the main Return key and the Enter key of the number pad as different keys, so both
  // are registered.
  file_shortcut("Ctrl+Return", {"translate-file", "start-batch"}, true);
  file_shortcut("Ctrl+Enter", {"translate-file", "start-batch"}, true);
  file_shortcut("Ctrl+S", {"save-file"}, false);
}

void TranslatorWindow::set_tab_order() {
  // The toolbar from left to right, then the panes.
  QWidget* previous = nullptr;
  // Each widget is linked to the one before it, so the pairs have to be set in this order to form
  // one chain. A new id here must already have been built, or at throws.
  for (const char* id : {"source-select", "swap", "target-select", "style-select", "options", "auto-translate",
                         "translate", "stop", "source-input", "output-input"}) {
    QWidget* next = widgets_.at(id);
    if (previous) setTabOrder(previous, next);
    previous = next;
  }
}

}  // namespace tolvane::ui
