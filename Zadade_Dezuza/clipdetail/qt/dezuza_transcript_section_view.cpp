// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/dezuza_transcript_section.h"
#include "preview/dezuza_preview_controller.h"
#include "clipdetail/qt/dezuza_transcript_section_view.h"

#include "look/qt/dezuza_accessibility.h"
#include "transcriptpane/qt/dezuza_transcript_pane.h"

#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace dedava::dezuza {

// Keeps the widget in step with what the view says by comparing it with what was drawn last, which
// these two fields remember. refresh() first compares the pane key: a changed key throws the pane
// away, and an empty one puts the loading page up. With a key it builds the pane, hands it new
// inputs or passes on the playback alone, whichever is the least that will do. The constructor
// builds the loading page, subscribes and then draws once.
struct DezuzaTranscriptSectionView::Drawn {
  std::optional<DezuzaTranscriptSection::PaneKey> paneKey;
  std::optional<DezuzaTranscriptSection::Shown> shown;
};

DezuzaTranscriptSectionView::DezuzaTranscriptSectionView(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), drawn_(std::make_unique<Drawn>()) {
  dezuzaIdentify(this, "dezuza.detail.transcriptSection", "Transcript");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  loading_ = new QWidget(this);
  loading_->setMinimumHeight(loadingMinimumHeight);
  auto* centred = new QVBoxLayout(loading_);
  centred->setContentsMargins(0, 0, 0, 0);
  spinner_ = new QProgressBar(loading_);
  dezuzaIdentify(spinner_, "dezuza.detail.transcriptLoading", "Loading the transcript");
  // A range of 0 to 0 makes the bar a busy indicator with no percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(80, 6);
  centred->addWidget(spinner_, 0, Qt::AlignCenter);
  stack_->addWidget(loading_);
  tokens_ =
      DezuzaDetailConcern::observeAll({&view_->loaded(), &view_->trim(), &view_->transcript()}, [this] { refresh(); });
  refresh();
}

// Defined here because the unique_ptr's deleter needs Drawn complete, and the header only declares
// it.
DezuzaTranscriptSectionView::~DezuzaTranscriptSectionView() = default;

void DezuzaTranscriptSectionView::refresh() {
  const auto key = DezuzaTranscriptSection::paneKey(*view_);
  if (key != drawn_->paneKey && pane_) {
    // Later: the pane may be the one calling in.
    stack_->removeWidget(pane_);
    pane_->hide();
    pane_->deleteLater();
    pane_ = nullptr;
    drawn_->shown.reset();
  }
  drawn_->paneKey = key;
  if (!key) {
    stack_->setCurrentWidget(loading_);
    return;
  }
  auto inputs = DezuzaTranscriptSection::paneInputs(view_);
  // Taken before the inputs are moved away in either branch below.
  auto shown = DezuzaTranscriptSection::shown(inputs);
  if (!pane_) {
    std::optional<Transcript> transcript;
    // A key can come without a transcript; the pane is then made with none instead of the loading
    // page staying up.
    if (key->transcript) transcript = *key->transcript;
    auto state = std::make_unique<DezuzaTranscriptPaneState>(std::move(transcript), std::move(inputs),
                                                             view_->model().mainExecutor(),
                                                             view_->model().appModel().backgroundExecutor());
    pane_ = new DezuzaTranscriptPane(std::move(state), this);
    // The column gives the transcript 140 at least; the pane's list scrolls below that.
    pane_->setMinimumHeight(loadingMinimumHeight);
    stack_->addWidget(pane_);
  } else if (shown != drawn_->shown) {
    pane_->state().setInputs(std::move(inputs));
  } else {
    // Same content, so the pane gets just the position and the playing state.
    refreshPlayback();
  }
  drawn_->shown = std::move(shown);
  stack_->setCurrentWidget(pane_);
  pane_->setEnabled(view_->editorIsReady());
}

void DezuzaTranscriptSectionView::refreshPlayback() {
  // May be called while the transcript loads, when there is no pane to tell.
  if (!pane_) return;
  pane_->state().setPlayback(view_->preview().position.get(), view_->preview().isPlaying.get());
}

}  // namespace dedava::dezuza
