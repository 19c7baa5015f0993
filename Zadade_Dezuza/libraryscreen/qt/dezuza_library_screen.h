// The library screen: the header (title, the choose-recordings button, the
// filter chips with their counts, "3 of 8", the sort menu and the search
// field), the library's problem in red, and the list ("dezuza.library"): the
// empty panel or the date sections, each a grid of session cards. The Move to
// Trash confirmation is a message box over the screen. Everything it shows
// and every decision go through its model; the widgets only draw and forward.
// A change of the list updates the cards in place; when sections come, go
// or change order, their blocks are kept by title and the cards move between
// them, so the list's scroll position, the focus and the card under the
// pointer survive.
#pragma once

// moc reads only the class declarations; the core's headers use C++20 it cannot parse.
#ifndef Q_MOC_RUN
#include "libraryscreen/dezuza_library_screen_model.h"
#include "libraryscreen/qt/dezuza_library_card.h"
#endif

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QLabel;
class QMessageBox;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace dedava::dezuza {
class DezuzaSearchField;
class DezuzaSymbolView;
}  // namespace dedava::dezuza

namespace dedava::dezuza {

// One filter chip: its title and count on a capsule, accent when selected.
class DezuzaLibraryFilterChip : public QAbstractButton {
  Q_OBJECT
 public:
  explicit DezuzaLibraryFilterChip(QWidget* parent = nullptr);
  void setChip(const DezuzaLibraryScreenModel::Chip& chip);
  const DezuzaLibraryScreenModel::Chip& chip() const { return chip_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DezuzaLibraryScreenModel::Chip chip_;
};

// Cells in as many 240-to-340-point columns as the width holds.
class DezuzaLibraryGridView : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaLibraryGridView(QWidget* parent = nullptr);
  void setCells(const std::vector<QWidget*>& cells);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool move) const;
  std::vector<QWidget*> cells_;
};

class DezuzaLibraryScreen : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    DezuzaLibraryCardServices cards;  // `screen` is set by the screen
    // The button that lets the user choose recordings; it calls `choose`. None shows no button.
    std::function<QWidget*(QWidget* parent, std::function<void(const std::vector<std::filesystem::path>&)> choose)>
        chooseButton;
  };

  static constexpr const char* listIdentifier = "dezuza.library";
  static constexpr const char* filterIdentifier = "dezuza.library.filter";
  static constexpr const char* sortIdentifier = "dezuza.library.sort";
  static constexpr const char* searchIdentifier = "dezuza.library.search";
  static constexpr const char* emptyPanelIdentifier = "dezuza.library.empty";
  static constexpr const char* showAllIdentifier = "dezuza.library.showAll";

  DezuzaLibraryScreen(DezuzaLibraryScreenModel& model, Services services, QWidget* parent = nullptr);
  ~DezuzaLibraryScreen() override;

  DezuzaLibraryScreenModel& model() const { return model_; }
  DezuzaSearchField* searchField() const { return search_; }
  std::vector<DezuzaLibraryFilterChip*> chips() const { return chips_; }
  QLabel* countLabel() const { return count_; }
  QToolButton* sortButton() const { return sort_; }
  QLabel* problemLabel() const { return problemText_; }
  QScrollArea* list() const { return list_; }
  QWidget* emptyPanel() const { return empty_; }
  // The section titles shown, in order ("" for the untitled one).
  QStringList sectionTitles() const;
  // The card of an entry, if it is shown.
  DezuzaLibraryCardCell* cell(const std::filesystem::path& entryID) const;
  // The confirmation while it shows.
  QMessageBox* deleteConfirmation() const { return confirmation_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildHeader(QVBoxLayout* column);
  void refresh();
  void refreshSections();
  void orderFocus();
  void refreshConfirmation();

  DezuzaLibraryScreenModel& model_;
  Services services_;
  ObservationToken revisionToken_;
  std::vector<DezuzaLibraryFilterChip*> chips_;
  QLabel* count_ = nullptr;
  QToolButton* sort_ = nullptr;
  DezuzaSearchField* search_ = nullptr;
  QWidget* problem_ = nullptr;
  QLabel* problemText_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* empty_ = nullptr;
  DezuzaSymbolView* emptySymbol_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyMessage_ = nullptr;
  QWidget* sections_ = nullptr;
  QVBoxLayout* sectionsColumn_ = nullptr;
  std::vector<DezuzaLibraryBrowsing::Section> shownSections_;
  // A date section's block: its heading (none for the untitled section) and grid.
  struct SectionBlock {
    QWidget* block = nullptr;
    QLabel* count = nullptr;
    QWidget* heading = nullptr;
    DezuzaLibraryGridView* grid = nullptr;
  };
  SectionBlock makeBlock(const DezuzaLibraryBrowsing::Section& section);
  std::map<std::string, SectionBlock> blocks_;
  std::map<std::filesystem::path, DezuzaLibraryCardCell*> cells_;
  QMessageBox* confirmation_ = nullptr;
};

}  // namespace dedava::dezuza
