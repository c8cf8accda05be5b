/*
 * Keeps utf8_ in step with the document for the two kinds of edit. A user's edit arrives through
 * contentsChanged, which rebuilds the copy and calls both change handlers. A program's edit raises
 * program_edits_ so that the signal is ignored, updates the copy itself and calls only change_,
 * once the counter is down again. Ranges and selections are document positions, while
 * scroll_to_offset takes and row_offset returns byte offsets into the copy.
 */
#include "app/ui/view/text_pane.hpp"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "app/ui/view/utf_offsets.hpp"

namespace tolvane::ui {

namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The document's text as UTF-8, one line feed per paragraph break; unlike toPlainText it
// keeps no-break spaces as they are.
std::string document_utf8(const QTextDocument& document) {
  QString raw = document.toRawText();
  // One code unit replaces one, so document positions still match the text that is encoded here.
  raw.replace(QChar::ParagraphSeparator, QChar('\n'));
  const QByteArray bytes = raw.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

TextPane::TextPane(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(true);
  connect(document(), &QTextDocument::contentsChanged, this, [this] { contents_changed(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (scroll_) scroll_();
  });
}

void TextPane::contents_changed() {
  if (program_edits_ > 0) return;
  utf8_ = document_utf8(*document());
  // The copy is renewed first, so a handler that calls text() reads the new text.
  if (change_) change_();
  if (user_change_) user_change_();
}

std::string TextPane::text() const { return utf8_; }

void TextPane::set_text(std::string_view text) {
  ++program_edits_;
  setPlainText(to_qstring(text));
  // Read back from the document, because Qt turns carriage returns into paragraph breaks and the
  // copy must match what the editor holds.
  utf8_ = document_utf8(*document());
  --program_edits_;
  if (change_) change_();
}

void TextPane::replace_range(std::uint64_t start, std::uint64_t end, std::string_view text) {
  const int length = document()->characterCount() - 1;  // without the final paragraph mark
  // Ends past the text are clamped: with 10 units, 12 and 20 both become 10 and the text is
  // appended. An end before the start becomes the start, which inserts without removing.
  const int from = static_cast<int>(std::min<std::uint64_t>(start, static_cast<std::uint64_t>(length)));
  const int to =
      std::max(from, static_cast<int>(std::min<std::uint64_t>(end, static_cast<std::uint64_t>(length))));

  // The user's selection and scroll stay where they were (limited to the new length).
  const QTextCursor user = textCursor();
  const int anchor = user.anchor(), position = user.position();
  const int scroll = verticalScrollBar()->value();
  const int hscroll = horizontalScrollBar()->value();
  // The caret moves along only when text is appended to an unfocused pane whose caret is at the
  // end with nothing selected. Appending 3 units to 5 then leaves it at 8; with focus it stays at
  // 5.
  const bool follow_end = position == length && anchor == length && from == length && !hasFocus();

  ++program_edits_;
  QTextCursor edit(document());
  edit.setPosition(from);
  edit.setPosition(to, QTextCursor::KeepAnchor);
  edit.insertText(to_qstring(text));

  // Patching the copy saves encoding the whole text again for each appended piece. Both offsets
  // are looked up before the replacement, while the copy still holds the text that from and to
  // count in: in "né", position 2 is byte 3.
  if (text.find('\r') == std::string_view::npos) {
    const std::size_t byte_from = utf8_offset(utf8_, static_cast<std::uint64_t>(from));
    const std::size_t byte_to = utf8_offset(utf8_, static_cast<std::uint64_t>(to));
    utf8_.replace(byte_from, byte_to - byte_from, text);
  } else {
    utf8_ = document_utf8(*document());  // the document turned the carriage returns into breaks
  }

  const int new_length = document()->characterCount() - 1;
  QTextCursor restored(document());
  if (follow_end) {
    restored.setPosition(new_length);
  } else {
    // Anchor first, then position, so a selection made backwards stays backwards.
    restored.setPosition(std::min(anchor, new_length));
    restored.setPosition(std::min(position, new_length), QTextCursor::KeepAnchor);
  }
  setTextCursor(restored);
  // Setting the cursor can scroll it into view, so the bars are put back after it.
  verticalScrollBar()->setValue(scroll);
  horizontalScrollBar()->setValue(hscroll);
  --program_edits_;
  if (change_) change_();
}

void TextPane::set_placeholder(std::string_view text) { setPlaceholderText(to_qstring(text)); }

ports::TextSelection TextPane::selection() const {
  // The ends come in ascending order, so the direction of a backward selection is not reported.
  const QTextCursor cursor = textCursor();
  return {static_cast<std::uint64_t>(cursor.selectionStart()),
          static_cast<std::uint64_t>(cursor.selectionEnd())};
}

void TextPane::set_selection(ports::TextSelection selection) {
  const int length = document()->characterCount() - 1;
  QTextCursor cursor(document());
  cursor.setPosition(
      static_cast<int>(std::min<std::uint64_t>(selection.start, static_cast<std::uint64_t>(length))));
  cursor.setPosition(
      static_cast<int>(std::min<std::uint64_t>(selection.end, static_cast<std::uint64_t>(length))),
      QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

// Zero or negative: a bar value of 3 with rows of 20 pixels gives -60.
float TextPane::scroll_offset() const {
  // The plain-text editor scrolls by lines; one line is one row height.
  return -static_cast<float>(verticalScrollBar()->value()) * line_height();
}

float TextPane::line_height() const {
  if (!isVisible()) return 0;  // not laid out
  return static_cast<float>(fontMetrics().lineSpacing());
}

void TextPane::scroll_to_offset(std::uint64_t byte_offset, float height) {
  const float row_height = line_height();
  // A hidden pane reports a row height of 0, which cannot be divided by; the request is dropped,
  // not kept for later.
  if (row_height <= 0) return;
  const QTextBlock block = document()->findBlock(static_cast<int>(utf16_position(utf8_, byte_offset)));
  if (!block.isValid()) return;
  // The first visible line of the editor is the scroll bar's value, counted in layout lines.
  int line = 0;
  // A paragraph wrapped onto 3 rows counts as 3, and one without layout lines still counts as 1.
  for (QTextBlock b = document()->begin(); b.isValid() && b != block; b = b.next())
    line += std::max(1, b.lineCount());
  const int rows_above = static_cast<int>(std::lround(height / row_height));
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(std::clamp(line - rows_above, bar->minimum(), bar->maximum()));
}

// A row inside a wrapped paragraph gives that paragraph's start, and a row past the last gives the
// text's size. The cap keeps the cast to int in range.
std::uint64_t TextPane::row_offset(std::uint64_t row) const {
  const QTextBlock block =
      document()->findBlockByLineNumber(static_cast<int>(std::min<std::uint64_t>(row, 1u << 30)));
  if (!block.isValid()) return utf8_.size();
  return utf8_offset(utf8_, static_cast<std::uint64_t>(block.position()));
}

bool TextPane::focused() const { return hasFocus(); }

void TextPane::focus() { setFocus(Qt::OtherFocusReason); }

void TextPane::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The key is consumed even without a handler, so Ctrl+Enter does not reach the editor.
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    if (submit_) submit_();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TextPane::insertFromMimeData(const QMimeData* source) {
  // The handler still sees the old text; the change handlers follow when the base class inserts
  // the new one. Qt also brings dropped text through here.
  if (paste_ && !isReadOnly()) paste_();
  QPlainTextEdit::insertFromMimeData(source);
}

}  // namespace tolvane::ui
