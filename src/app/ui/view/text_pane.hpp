#pragma once

// A text pane of the translator window: a plain-text editor that speaks the view's
// text-input port. The port counts UTF-8 bytes for offsets into the text and UTF-16 code
// units for the selection; the editor's QString counts UTF-16 code units as well, and a
// UTF-8 copy of the text is kept beside it so that byte offsets convert without re-encoding.
//
// Replacing a range (the streamed output grows at its end) keeps the user's selection and
// the scroll position. Ctrl+Enter asks for an immediate translation; pasting raises the
// optional "paste" handler (the source pane translates the pasted text at once).

#include <QPlainTextEdit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/ports/text_input.hpp"

namespace tolvane::ui {

class TextPane : public QPlainTextEdit, public ports::TextInput {
  Q_OBJECT

 public:
  explicit TextPane(QWidget* parent = nullptr);

  // ---- ports::TextInput
  std::string text() const override;
  void set_text(std::string_view text) override;
  void replace_range(std::uint64_t start, std::uint64_t end, std::string_view text) override;
  void set_placeholder(std::string_view text) override;
  ports::TextSelection selection() const override;
  void set_selection(ports::TextSelection selection) override;
  float scroll_offset() const override;
  void scroll_to_offset(std::uint64_t byte_offset, float height) override;
  float line_height() const override;
  std::uint64_t row_offset(std::uint64_t row) const override;
  bool focused() const override;
  void focus() override;

  // Called after every change of the text made by the user (not by set_text/replace_range).
  void on_user_change(std::function<void()> handler) { user_change_ = std::move(handler); }
  // Called after every change of the text, by the user or the program.
  void on_change(std::function<void()> handler) { change_ = std::move(handler); }
  // Called when the vertical scroll position changes.
  void on_scroll(std::function<void()> handler) { scroll_ = std::move(handler); }
  // Ctrl+Enter (and Ctrl+Return).
  void on_submit(std::function<void()> handler) { submit_ = std::move(handler); }
  // Before pasted text is inserted.
  void on_paste(std::function<void()> handler) { paste_ = std::move(handler); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void contents_changed();

  std::string utf8_;  // the editor's text as UTF-8, kept in step with the document
  int program_edits_ = 0;
  std::function<void()> user_change_, change_, scroll_, submit_, paste_;
};

}  // namespace tolvane::ui
