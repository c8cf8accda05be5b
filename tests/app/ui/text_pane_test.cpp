/*
 * Drives a text pane by synthetic keys and by program edits, and checks its text, selection,
 * scroll position and callbacks. Two kinds of offset meet here: selections and replaced ranges
 * count UTF-16 units, while row offsets count bytes of the UTF-8 text. The fixture's counters tell
 * a user's typing from an edit made by the program.
 */
#include "app/ui/view/text_pane.hpp"

#include <gtest/gtest.h>
#include <QScrollBar>
#include <QTextCursor>

#include "app/ui/key_input.hpp"

namespace tolvane::ui {
namespace {

using test::send_key;
using test::type_text;

struct Pane : testing::Test {
  TextPane pane;
  // Google Test builds a new fixture for each test, so the counts start at zero.
  int user_changes = 0, changes = 0, submits = 0;
  void SetUp() override {
    pane.resize(300, 120);
    pane.on_user_change([this] { ++user_changes; });
    pane.on_change([this] { ++changes; });
    pane.on_submit([this] { ++submits; });
    pane.show();
    pane.setFocus();
  }
};

TEST_F(Pane, TypedCjkAndRightToLeftTextArrivesAsUtf8) {
  type_text(&pane, "日本語");
  send_key(&pane, Qt::Key_Return, Qt::NoModifier, "\r");
  type_text(&pane, "שלום עולם");
  send_key(&pane, Qt::Key_Return, Qt::NoModifier, "\r");
  type_text(&pane, "😀é");
  EXPECT_EQ(pane.text(), "日本語\nשלום עולם\n😀é");
  EXPECT_GT(user_changes, 0);
  // The selection is in UTF-16 units: 3 + 1 + 9 + 1 + 2 + 1.
  EXPECT_EQ(pane.selection(), (ports::TextSelection{17, 17}));
}

TEST_F(Pane, CtrlEnterSubmitsWithoutANewLine) {
  type_text(&pane, "abc");
  send_key(&pane, Qt::Key_Return, Qt::ControlModifier, "\r");
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(pane.text(), "abc");
}

TEST_F(Pane, ProgramEditsAreNotUserChanges) {
  pane.set_text("こんにちは");
  EXPECT_EQ(user_changes, 0);
  // A program edit still reports a change, once for the whole text, but not as the user's.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(pane.text(), "こんにちは");
  // An empty range at 5, the end of the five characters, makes this an insertion.
  pane.replace_range(5, 5, "、世界");
  EXPECT_EQ(pane.text(), "こんにちは、世界");
  EXPECT_EQ(user_changes, 0);
}

TEST_F(Pane, AppendingKeepsTheUserSelectionAndScroll) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
  pane.set_text(text);
  pane.set_selection({5, 9});
  pane.verticalScrollBar()->setValue(3);
  // The end is taken in UTF-16 units from the widget's own text. Neither the selection nor the
  // scroll value may move when text is added there.
  pane.replace_range(pane.toPlainText().size(), pane.toPlainText().size(), "more streamed text\nand more");
  EXPECT_EQ(pane.selection(), (ports::TextSelection{5, 9}));
  EXPECT_EQ(pane.verticalScrollBar()->value(), 3);
  EXPECT_EQ(pane.text(), text + "more streamed text\nand more");
}

TEST_F(Pane, ReplaceRangeCountsUtf16UnitsAndKeepsNoBreakSpaces) {
  pane.set_text("a😀b\u00A0c");
  pane.replace_range(1, 3, "日");  // the emoji is two UTF-16 units
  // Qt's toPlainText turns a no-break space into an ordinary one, so the pane's text() must not
  // simply pass that on.
  EXPECT_EQ(pane.text(), "a日b\u00A0c");
  pane.replace_range(100, 200, "!");  // beyond the end: appended
  EXPECT_EQ(pane.text(), "a日b\u00A0c!");
}

TEST_F(Pane, SelectionIsLimitedToTheText) {
  pane.set_text("שלום");
  pane.set_selection({1, 50});
  EXPECT_EQ(pane.selection(), (ports::TextSelection{1, 4}));
}

TEST_F(Pane, RowOffsetsAreUtf8Bytes) {
  pane.set_text("日本\nabc\n語");
  EXPECT_EQ(pane.row_offset(0), 0u);
  // Two characters of three bytes and a line break make 7; "abc" and its break add 4, giving 11
  // for the last row.
  EXPECT_EQ(pane.row_offset(1), 7u);
  EXPECT_EQ(pane.row_offset(2), 11u);
  EXPECT_GT(pane.line_height(), 0);
}

}  // namespace
}  // namespace tolvane::ui
