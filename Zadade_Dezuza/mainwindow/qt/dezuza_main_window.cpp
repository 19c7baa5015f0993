/*
 * Builds the main window around a shared view-model: a fixed toolbar with the subtitle in it, and
 * the root view in the centre. Clicks go to the view-model as actions; its onChange comes back
 * through scheduleRefresh(), which queues one refresh() for a burst of changes. refresh() then
 * reads title, subtitle and toolbar items anew. The buttons are made once and afterwards only
 * shown, hidden and updated.
 */
#include "mainwindow/qt/dezuza_main_window.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_focus_ring.h"
#include "look/qt/dezuza_symbol_icon.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "look/qt/dezuza_window_room.h"
#include "look/qt/dezuza_window_subtitle.h"
#include "mainwindow/qt/dezuza_window_text.h"

#include <QAction>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace dedava::dezuza {

using Action = DezuzaRootViewModel::ToolbarAction;

namespace {

using window_text::text;

}  // namespace

DezuzaMainWindow::DezuzaMainWindow(std::shared_ptr<DezuzaRootViewModel> root, DezuzaRootViewParts parts,
                                   DezuzaWindowPresenter presenter, QWidget* parent)
    : QMainWindow(parent), root_(std::move(root)) {
  setObjectName(windowIdentifier);
  // Where the keyboard focus is shows in every screen of the window.
  DezuzaFocusRing::install();
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("dezuza.toolbar");
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar_->setIconSize(QSize(16, 16));
  // With its toggle action disabled, the toolbar can't be hidden from the main window's context
  // menu.
  toolbar_->toggleViewAction()->setEnabled(false);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  subtitle_ = dezuzaWindowSubtitle({}, toolbar_);

  // In the toolbar's order: navigation, the subtitle, then the rest at the trailing edge.
  const std::vector<std::pair<Action, std::pair<const char*, const char*>>> order = {
      {Action::backToLibrary, {"Back to Library", "chevron.left"}},
      {Action::openRecording, {"Open Recording…", "plus"}},
      {Action::exportTimeline, {"Send to Editor…", "film.stack"}},
      {Action::exportAll, {"Export All Clips…", "square.and.arrow.up.on.square"}},
      {Action::details, {"Details", "info.circle"}},
      {Action::inspectorToggle, {"Show Clip Settings", "sidebar.right"}},
  };
  for (const auto& [action, look] : order) {
    auto* button = new QToolButton(toolbar_);
    button->setText(look.first);
    button->setToolButtonStyle(action == Action::details || action == Action::inspectorToggle
                                   ? Qt::ToolButtonIconOnly
                                   : Qt::ToolButtonTextBesideIcon);
    if (auto symbol = SymbolName::known(look.second)) {
      button->setIcon(symbolIcon(*symbol, ColorRef{ThemeColor::primaryLabel}));
      DezuzaSymbols::tag(button, *symbol);
    }
    // The action is copied into the lambda, since the table it comes from ends with the
    // constructor.
    connect(button, &QToolButton::clicked, this, [this, action = action] { root_->trigger(action); });
    buttons_[action] = button;
  }
  toolbar_->addWidget(buttons_[Action::backToLibrary]);
  toolbar_->addWidget(subtitle_);
  // An empty widget that expands takes the spare width and pushes what is added after it to the
  // trailing edge.
  trailingSpace_ = new QWidget(toolbar_);
  trailingSpace_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(trailingSpace_);
  // buttons_ is sorted by action value, so the order on screen comes from this list and not from
  // the map.
  for (auto action :
       {Action::openRecording, Action::exportTimeline, Action::exportAll, Action::details, Action::inspectorToggle}) {
    toolbar_->addWidget(buttons_[action]);
  }

  rootView_ = new DezuzaRootView(*root_, std::move(parts), std::move(presenter), this);
  // Never smaller than the content asks, nor than the toolbar, within the
  // room its screen leaves it.
  room_ = DezuzaWindowRoom::keepMinimum(this, [this] {
    // The two are stacked, so the wider one counts but the heights add up: content of 900 × 600
    // under a bar of 1000 × 40 asks for 1000 × 640.
    const QSize content = rootView_->minimumSize().expandedTo(rootView_->minimumSizeHint());
    const QSize bar = toolbar_->sizeHint();
    return QSize(std::max(content.width(), bar.width()), content.height() + bar.height());
  });
  rootView_->setDetailsAnchor(buttons_[Action::details]);
  setCentralWidget(rootView_);
  root_->onChange = [this] { scheduleRefresh(); };
  resize(defaultWidth, defaultHeight);
  refresh();
}

// The view-model is shared and can outlive the window, while its callback holds a plain pointer to
// the window.
DezuzaMainWindow::~DezuzaMainWindow() { root_->onChange = nullptr; }

void DezuzaMainWindow::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { refresh(); }, Qt::QueuedConnection);
}

void DezuzaMainWindow::refresh() {
  // Lowered before drawing, so that a change raised while drawing queues another refresh and isn't
  // lost.
  refreshPending_ = false;
  setWindowTitle(text(root_->windowTitle()));
  subtitle_->setText(text(root_->windowSubtitle()));
  refreshToolbar();
  rootView_->refresh();
  // Comes last because the minimum is computed from the toolbar and the root view, and both may
  // just have changed.
  room_->fit();
}

void DezuzaMainWindow::refreshToolbar() {
  const auto items = root_->toolbarItems();
  for (auto& [action, button] : buttons_) {
    auto found =
        std::find_if(items.begin(), items.end(), [action = action](const auto& item) { return item.action == action; });
    // A widget in a toolbar is shown and hidden through its action.
    for (QAction* held : toolbar_->actions()) {
      if (toolbar_->widgetForAction(held) == button) held->setVisible(found != items.end());
    }
    // A button without an item is hidden and keeps its last look until the item returns.
    if (found == items.end()) continue;
    button->setText(text(found->title));
    // The toggle's symbol follows its state (filled while the clip settings show).
    const QString symbolName = text(found->symbol);
    // The name on the button is compared first, so the icon is made anew only when it differs; an
    // unknown name leaves the icon as it is.
    if (const auto symbol = SymbolName::known(found->symbol);
        symbol && button->property(DezuzaSymbols::symbolProperty).toString() != symbolName) {
      button->setIcon(symbolIcon(*symbol, ColorRef{ThemeColor::primaryLabel}));
      DezuzaSymbols::tag(button, *symbol);
    }
    dezuzaIdentify(button, text(found->identifier), text(found->title));
    button->setEnabled(found->enabled);
    button->setToolTip(text(found->help));
    // A click flips a checkable button by itself; this sets it back to what the view-model says.
    // setChecked() doesn't emit clicked, so the action isn't triggered again.
    if (action == Action::details) {
      button->setCheckable(true);
      button->setChecked(root_->detailsShown());
    }
  }
}

}  // namespace dedava::dezuza
