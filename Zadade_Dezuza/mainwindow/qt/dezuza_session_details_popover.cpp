#include "mainwindow/qt/dezuza_session_details_popover.h"

#include "mainwindow/dezuza_session_details.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_section_label.h"
#include "mainwindow/qt/dezuza_window_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace dedava {

using dezuza::ColorRef;
using dezuza::FontWeight;
using dezuza::TextStyle;
using dezuza::ThemeColor;
using window_text::label;
using window_text::text;

DezuzaSessionDetailsPopover::DezuzaSessionDetailsPopover(std::shared_ptr<DezuzaModel> model,
                                                         std::function<void()> closed, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)), flow_(model_->flow.get()), closed_(std::move(closed)) {
  setWindowFlag(Qt::Popup);
  dezuza::dezuzaIdentify(this, text(DezuzaSessionDetails::identifier));
  setFixedWidth(440);
  setMaximumHeight(520);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (flow_) {
    const auto redraw = [this](ObservedChange change) {
      if (change == ObservedChange::didChange) QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    };
    watches_.push_back(flow_->sourceReports.observe(redraw));
    watches_.push_back(flow_->recordingStatuses.observe(redraw));
    watches_.push_back(flow_->problemMessages.observe(redraw));
  }
  rebuild();
}

void DezuzaSessionDetailsPopover::rebuild() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(12);
  const auto rows = flow_ ? DezuzaSessionDetails::sourceRows(*model_, *flow_) : std::vector<DezuzaSessionDetails::Row>{};
  auto* section = new QVBoxLayout;
  section->setSpacing(6);
  section->addWidget(new dezuza::DezuzaSectionLabel(text(DezuzaSessionDetails::sectionTitle(rows.size())), content));
  for (const auto& row : rows) {
    auto* group = new QVBoxLayout;
    group->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    auto* name = label(text(row.name), TextStyle::caption, FontWeight::semibold, ColorRef{ThemeColor::primaryLabel}, content);
    name->setWordWrap(false);
    nameRow->addWidget(label(QString::fromUtf8("\u25CF"), TextStyle::caption, std::nullopt, ColorRef{row.glyph.color},
                             content));
    nameRow->addWidget(name, 1);
    auto* reveal = new QPushButton("Show", content);
    reveal->setToolTip(text(row.revealLabel));
    reveal->setAccessibleName(text(row.revealLabel));
    connect(reveal, &QPushButton::clicked, this, [this, id = row.id] { model_->revealRecording(id); });
    nameRow->addWidget(reveal);
    group->addLayout(nameRow);
    auto* status = label(text(row.status), TextStyle::caption, std::nullopt,
                         ColorRef{row.statusIsFailure ? ThemeColor::red : ThemeColor::secondaryLabel}, content);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->setContentsMargins(22, 0, 0, 0);
    group->addWidget(status);
    if (row.availability) {
      auto* availability = label(text(*row.availability), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::warning},
                                 content);
      availability->setContentsMargins(22, 0, 0, 0);
      group->addWidget(availability);
    }
    for (const auto& detail : row.proposalDetails) {
      auto* shown = label(text(detail), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, content);
      shown->setContentsMargins(22, 0, 0, 0);
      group->addWidget(shown);
    }
    section->addLayout(group);
  }
  layout->addLayout(section);
  const auto problems = flow_ ? flow_->shownProblemMessages() : std::vector<std::string>{};
  if (!problems.empty()) {
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    layout->addWidget(new dezuza::DezuzaSectionLabel(text(DezuzaSessionDetails::problemsTitle), content));
    for (const auto& problem : problems) {
      auto* shown = label(text(problem), TextStyle::caption, std::nullopt, ColorRef{ThemeColor::warning}, content);
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
      layout->addWidget(shown);
    }
  }
  layout->addStretch(1);
  setWidget(content);
  resize(440, std::min(520, content->sizeHint().height() + 2));
}

void DezuzaSessionDetailsPopover::hideEvent(QHideEvent* event) {
  QScrollArea::hideEvent(event);
  if (closed_) closed_();
}

}  // namespace dedava
