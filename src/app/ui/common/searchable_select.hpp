#pragma once

// A searchable single-choice select: a button that shows the chosen row and opens a popup
// with a search field above the list. Typing filters the rows (by the owner's search, else by label);
// Up, Down, Page Up, Page Down, Ctrl+Home and Ctrl+End move through the rows that match, Enter confirms
// the highlighted row, Escape closes without a choice. Section titles are shown but cannot be
// chosen. The select holds no rule: it reports the confirmed row and the owner redraws it.

#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLineEdit;
class QListWidget;

namespace tolvane::ui {

struct SelectRow {
  QString label;
  bool title = false;  // a section title, not a choice
  bool operator==(const SelectRow&) const = default;
};

class SearchableSelect : public QPushButton {
  Q_OBJECT

 public:
  explicit SearchableSelect(QWidget* parent = nullptr);
  ~SearchableSelect() override;

  // The rows and the chosen one (an index into `rows`); redraws only what changed.
  void set_rows(std::vector<SelectRow> rows, std::optional<std::size_t> selected);
  // Shown on the button when no row is chosen.
  void set_placeholder(const QString& text);
  // Shown on the button in place of the chosen row's label when not empty.
  void set_title(const QString& text);
  void set_search_placeholder(const QString& text);
  // The rows (indices into `rows`) that match a typed query; without it, rows match by label.
  void set_search(std::function<std::vector<std::size_t>(const QString& query)> search) {
    search_rows_ = std::move(search);
  }
  // Called with the index of the confirmed row.
  void on_confirm(std::function<void(std::size_t)> handler) { confirm_ = std::move(handler); }

  // The width the select takes when the row has room (without one, its label's); in a narrow
  // row it gives way down to a third of it, so that its neighbours are never drawn over it.
  void set_preferred_width(int width);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The narrowest width that shows the whole label.
  int whole_label_width() const;

  const std::vector<SelectRow>& rows() const { return rows_; }
  std::optional<std::size_t> selected() const { return selected_; }

  // The popup (for tests and accessibility tools): open state, search field and list.
  void open_popup();
  void close_popup();
  bool popup_open() const;
  QLineEdit* search_field() const { return search_; }
  QListWidget* list() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh_label();
  void fit_label();
  // The width beside the label inside the button.
  int label_margins() const;
  void filter(const QString& query);
  void move_highlight(int steps);
  void confirm_current();

  std::vector<SelectRow> rows_;
  std::optional<std::size_t> selected_;
  std::optional<int> preferred_width_;
  QString placeholder_, title_;
  QString label_;  // the chosen row's label, the title or the placeholder, uncut
  QFrame* popup_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  std::function<void(std::size_t)> confirm_;
  std::function<std::vector<std::size_t>(const QString&)> search_rows_;
};

}  // namespace tolvane::ui
