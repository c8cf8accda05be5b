/*
 * Drives a searchable select through its search field with synthetic keys and checks the visible
 * list, the label on the button and the rows it confirms. The fixture starts with seven rows and
 * English chosen, and collects confirmed rows through the callback. Row numbers count positions in
 * the rows as given, section titles included, and not places in the filtered list. The last two
 * tests build their own select and check how a label is cut to the width it gets.
 */
#include "app/ui/common/searchable_select.hpp"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>

#include "app/ui/key_input.hpp"

namespace tolvane::ui {
namespace {

using test::send_key;
using test::type_text;

// True marks a section title, which can be shown but not chosen. Titles count in the numbering:
// Japanese is 1, English 2, 日本語 4, Arabic 5 and German 6, with titles at 0 and 3.
std::vector<SelectRow> language_rows() {
  return {{"Suggested", true},     {"Japanese", false},          {"English", false},
          {"All languages", true}, {"日本語 (Japanese)", false}, {"العربية (Arabic)", false},
          {"German", false}};
}

struct Fixture : testing::Test {
  SearchableSelect select;
  // Keeps each confirmed row in order, so a test notices a missing confirmation as well as a
  // repeated one.
  std::vector<std::size_t> confirmed;
  void SetUp() override {
    select.setObjectName("target-select");
    select.set_rows(language_rows(), 2);
    select.on_confirm([this](std::size_t row) { confirmed.push_back(row); });
    select.show();
  }
  // Reads the list widget itself, titles included, so it gives what the filter left and not what
  // set_rows received.
  QStringList shown() const {
    QStringList labels;
    for (int i = 0; i < select.list()->count(); ++i) labels << select.list()->item(i)->text();
    return labels;
  }
};

TEST_F(Fixture, ShowsTheChosenRowAndThePlaceholderWithoutOne) {
  EXPECT_EQ(select.text(), "English");
  select.set_placeholder("Detected · Auto");
  select.set_rows(language_rows(), std::nullopt);
  EXPECT_EQ(select.text(), "Detected · Auto");
}

TEST_F(Fixture, OpensWithEveryRowAndTheChosenOneHighlighted) {
  select.open_popup();
  ASSERT_TRUE(select.popup_open());
  EXPECT_EQ(shown().size(), 7);
  EXPECT_EQ(select.list()->currentItem()->text(), "English");
  EXPECT_EQ(select.search_field()->objectName(), "target-select-search");
}

TEST_F(Fixture, ArrowKeysSkipSectionTitlesAndEnterConfirms) {
  select.open_popup();
  send_key(select.search_field(), Qt::Key_Down);  // English -> (title) -> 日本語
  EXPECT_EQ(select.list()->currentItem()->text(), "日本語 (Japanese)");
  // From row 4 the first step up passes the title at 3 and lands on English at 2, and the second
  // reaches Japanese at 1.
  send_key(select.search_field(), Qt::Key_Up);
  send_key(select.search_field(), Qt::Key_Up);
  EXPECT_EQ(select.list()->currentItem()->text(), "Japanese");
  send_key(select.search_field(), Qt::Key_Up);  // the first choice stays: a title is above
  EXPECT_EQ(select.list()->currentItem()->text(), "Japanese");
  send_key(select.search_field(), Qt::Key_Return);
  EXPECT_FALSE(select.popup_open());
  EXPECT_EQ(confirmed, std::vector<std::size_t>{1});
}

TEST_F(Fixture, TypedNonAsciiQueryFiltersAndHidesTitles) {
  select.open_popup();
  type_text(select.search_field(), "日本");
  EXPECT_EQ(select.search_field()->text(), "日本");
  EXPECT_EQ(shown(), QStringList{"日本語 (Japanese)"});
  send_key(select.search_field(), Qt::Key_Enter);
  // The match is the only item in the filtered list, at place 0, yet the callback must receive 4,
  // its place in the full rows.
  EXPECT_EQ(confirmed, std::vector<std::size_t>{4});
}

TEST_F(Fixture, RightToLeftQueryMatches) {
  select.open_popup();
  type_text(select.search_field(), "العر");
  EXPECT_EQ(shown(), QStringList{"العربية (Arabic)"});
}

TEST_F(Fixture, EscapeClosesWithoutAChoiceAndNoMatchConfirmsNothing) {
  select.open_popup();
  type_text(select.search_field(), "zzz");
  EXPECT_TRUE(shown().isEmpty());
  // Return with an empty list has nothing to confirm. Escape is then sent to make sure the pop-up
  // is closed, again without a callback.
  send_key(select.search_field(), Qt::Key_Return);
  EXPECT_TRUE(confirmed.empty());
  send_key(select.search_field(), Qt::Key_Escape);
  EXPECT_FALSE(select.popup_open());
  EXPECT_TRUE(confirmed.empty());
}

TEST_F(Fixture, OwnersSearchDecides) {
  // The owner's function replaces matching by label: "German" does not contain "de", so only the
  // returned 6 can bring it up. Row 99 lies beyond the seven rows and must be left out.
  select.set_search([](const QString& query) {
    return query == "de" ? std::vector<std::size_t>{6, 99} : std::vector<std::size_t>{};
  });
  select.open_popup();
  type_text(select.search_field(), "de");
  EXPECT_EQ(shown(), QStringList{"German"});
}

TEST_F(Fixture, DisabledSelectDoesNotOpen) {
  select.setEnabled(false);
  // Goes through click(), as a user would, and not through open_popup().
  select.click();
  EXPECT_FALSE(select.popup_open());
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// A select given its width after its label, at the width it already has: the label too long
// for it is cut with an ellipsis, whole in the tooltip (it was drawn uncut, past both edges).
TEST(SearchableSelectWidth, ALabelTooLongForTheWidthGivenLaterIsCut) {
  SearchableSelect select;
  select.set_rows({{"Sprache erkennen", false}}, 0);
  select.resize(80, select.sizeHint().height());
  select.show();
  QApplication::processEvents();
  // The width is already 80, so no resize follows from this call. The label has to be cut by the
  // call itself or by the events it causes.
  select.set_preferred_width(80);
  QApplication::processEvents();
  EXPECT_EQ(select.width(), 80);
  EXPECT_TRUE(select.text().endsWith(QChar(0x2026))) << select.text().toStdString();
  EXPECT_LE(select.fontMetrics().horizontalAdvance(select.text()), 80);
  EXPECT_EQ(select.toolTip(), "Sprache erkennen");
}

// A select without a width of its own in a row too narrow for its neighbours and its label gives
// way, its label cut with an ellipsis (it was squeezed below its label and drawn past its edges).
TEST(SearchableSelectWidth, ASelectSqueezedByItsRowCutsItsLabel) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* select = new SearchableSelect(&row);
  select->set_rows({{"Englisch · Automatisch", false}}, 0);
  auto* neighbour = new QPushButton("Kontext & Glossar", &row);
  layout->addWidget(select);
  layout->addWidget(neighbour);
  row.show();
  // Measured while the label is still whole, as the reference for both widths set below.
  const int whole = select->sizeHint().width();
  // Too narrow for both by half the label, less 30. With a neighbour of 120 and a label of 160 the
  // row is 230 wide where the two need 280, so the select must shrink.
  row.resize(neighbour->sizeHint().width() + whole / 2 + 30, 40);
  QApplication::processEvents();
  // Stops here if the row did not squeeze the select, since the checks on the cut label would then
  // prove nothing.
  ASSERT_LT(select->width(), whole);
  EXPECT_GE(neighbour->width(), neighbour->sizeHint().width());
  EXPECT_TRUE(select->text().endsWith(QChar(0x2026))) << select->text().toStdString();
  EXPECT_LE(select->fontMetrics().horizontalAdvance(select->text()), select->width());
  EXPECT_EQ(select->toolTip(), "Englisch · Automatisch");
  // With room again the whole label is shown.
  row.resize(neighbour->sizeHint().width() + whole + 60, 40);
  QApplication::processEvents();
  // The select must keep the full label apart from the cut one, or it could not come back.
  EXPECT_EQ(select->text(), "Englisch · Automatisch");
}

}  // namespace
}  // namespace tolvane::ui
