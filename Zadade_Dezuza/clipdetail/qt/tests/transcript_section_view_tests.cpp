// The transcript section under the player, offscreen: the spinner while the
// transcript loads, then the recording's pane, disabled until the clip's
// editor is ready, kept with its search across the clips of the recording,
// and a fresh pane for another recording.
#include "clipdetail/dezuza_transcript_section.h"
#include "clipdetail/tests/detail_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipdetail/qt/dezuza_transcript_section_view.h"
#include "testsupport/ui_test_support.h"
#include "transcriptpane/qt/dezuza_transcript_pane.h"

#include <QListView>
#include <QProgressBar>

#include <fstream>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;

// Three lines of the recording's speaker.
Transcript talkWords(const std::string& speakerID) {
  auto line = [&](int id, double start, double end, std::vector<TranscriptWord> words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word.text;
    return TranscriptSegment{id, start, end, text, speakerID, std::nullopt, std::move(words)};
  };
  return Transcript({line(0, 1.2, 2.4, {{1.2, 1.6, "Hello", {}}, {1.6, 2.4, "there", {}}}),
                     line(1, 5.2, 6.5, {{5.2, 5.8, "Second", {}}, {5.8, 6.5, "thought", {}}}),
                     line(2, 8.1, 9.0, {{8.1, 9.0, "Goodbye", {}}})},
                    "en", "m");
}

TEST(TranscriptSectionWidget, ThePaneFollowsTheEditorAndKeepsItsSearchAcrossTheRecordingsClips) {
  offscreenApplication();
  DetailRig rig;
  const std::string speakerID = rig.addSpeakers({"Ana"}).front();
  const Transcript words = talkWords(speakerID);
  rig.changeRecording([&](SourceAsset& recording) {
    recording.transcript = words;
    recording.analysisState = SourceAsset::AnalysisState::transcribed;
  });
  rig.appModel->cacheResidentTranscript(words, rig.video.id);
  rig.flow->setPhase(DezuzaFlow::Phase::complete);
  // Unreadable saved edits: the clip's editor fails to load.
  std::ofstream(rig.container / std::string(DezuzaMomentEditStore::filename)) << "not json";

  rig.view = rig.open(rig.a);
  auto screen = std::make_unique<DezuzaMomentDetailScreen>(rig.view, rig.settings);
  screen->resize(900, 1000);
  screen->show();
  auto* section = screen->transcriptSection();
  ASSERT_TRUE(section);
  EXPECT_FALSE(section->pane()) << "no pane while the transcript loads";
  EXPECT_TRUE(section->spinner()->isVisible());
  EXPECT_GE(section->minimumSizeHint().height(), DezuzaTranscriptSectionView::loadingMinimumHeight);

  rig.loaded(rig.view);
  rig.settle([&] { return rig.view->transcriptLoad().isDone; }, "the transcript loaded");
  pump(&rig.main);
  DezuzaTranscriptPane* pane = section->pane();
  ASSERT_TRUE(pane);
  EXPECT_FALSE(rig.view->editorIsReady());
  EXPECT_FALSE(pane->isEnabled()) << "disabled until the editor is ready";

  // The saved edits are readable again: Retry loads the editor.
  std::filesystem::remove(rig.container / std::string(DezuzaMomentEditStore::filename));
  rig.view->runEditStoreAction();
  rig.settle([&] { return rig.view->editorIsReady(); }, "the editor loaded");
  pump(&rig.main);
  EXPECT_EQ(section->pane(), pane);
  EXPECT_TRUE(pane->isEnabled());
  rig.settle([&] { return pane->state().sentencesReady(); }, "the lines loaded");
  pump(&rig.main);
  EXPECT_EQ(pane->list()->model()->rowCount() > 0, true);
  EXPECT_EQ(pane->state().inputs().regionMarks.size(), 2u);
  // The finished session's speaker is named and offers its menu.
  EXPECT_EQ(pane->state().inputs().speakerNames.at(speakerID), "Ana");
  ASSERT_TRUE(pane->state().speakerMenu(speakerID));
  EXPECT_EQ(pane->state().speakerMenu(speakerID)->renameTitle, "Rename Ana…");

  pane->state().setQuery("thought");
  pump(&rig.main);
  ASSERT_EQ(pane->state().matchIndices().size(), 1u);
  expectShown(section, "TranscriptSection.Searching");

  // Another clip of the recording: the same pane, its search kept, its marks and range moved.
  screen->showMoment(rig.b);
  pump(&rig.main);
  ASSERT_EQ(section->pane(), pane);
  EXPECT_EQ(pane->state().query(), "thought");
  EXPECT_EQ(pane->state().inputs().inclusion,
            (DezuzaTranscriptInclusion{rig.view->trim().start(), rig.view->trim().end()}));
  const auto& marks = pane->state().inputs().regionMarks;
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_TRUE(marks[1].isSelected);
  EXPECT_FALSE(marks[0].isSelected);
  screen.reset();
  pump(&rig.main);

  // A clip of another recording gets a new view and a new pane, with no search.
  SourceAsset other = rig.video;
  other.id = Uuid::random();
  other.displayName = "Other";
  other.url = rig.folder.path() / "Other.mp4";
  fs::copy_file(cameraVideo(), other.url);
  rig.setRecordings({rig.video, other});
  const DezuzaMoment c = clip(other, 2, 5);
  rig.flow->moments.set({rig.a, rig.b, c});
  rig.view = rig.open(c);
  auto next = std::make_unique<DezuzaMomentDetailScreen>(rig.view, rig.settings);
  next->resize(900, 1000);
  next->show();
  rig.loaded(rig.view);
  rig.settle([&] { return rig.view->transcriptLoad().isDone; }, "the other transcript loaded");
  pump(&rig.main);
  ASSERT_TRUE(next->transcriptSection()->pane());
  EXPECT_TRUE(next->transcriptSection()->pane()->state().query().empty());
  const auto otherMarks = next->transcriptSection()->pane()->state().inputs().regionMarks;
  ASSERT_EQ(otherMarks.size(), 1u);
  EXPECT_EQ(otherMarks[0].rank, 3);
  next.reset();
  pump(&rig.main);
}

}  // namespace
}  // namespace dedava::dezuza
