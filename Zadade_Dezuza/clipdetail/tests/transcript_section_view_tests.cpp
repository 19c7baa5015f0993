// The transcript section over the real session model: speaker editing
// follows the run (none while it analyses, an empty voice list for a
// finished recording without speakers), a rename, a merge and a
// separation reach the project, a failed save puts the roster back with a
// note, and the pane's trim and seek actions reach the clip.
#include "clipdetail/dezuza_transcript_section.h"

#include "clipdetail/tests/detail_rig.h"
#include "clipfinding/clip_finder.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;
using Section = DezuzaTranscriptSection;
using Phase = DezuzaFlow::Phase;

// Keeps the id of the one speaker it adds, which is also the key in the shown names. openProject
// dereferences the view's project, so a view must be open with its project loaded before it is
// called.
struct SpeakerRig : DetailRig {
  std::string key;
  void addSpeaker(const std::string& name) { key = addSpeakers({name}).front(); }
  const Project& openProject() const { return *view->project(); }
};

TEST(TranscriptSectionView, SpeakersCanBeEditedOnlyOnceTheRunHasFinished) {
  SpeakerRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  rig.flow->setPhase(Phase::complete);
  // An empty optional means that editing is not offered; a value with no voices means that it is
  // offered but there is nobody to edit yet. The two must stay distinct.
  const auto none = Section::speakerEditing(*rig.view);
  ASSERT_TRUE(none.has_value()) << "a finished recording without speakers";
  EXPECT_TRUE(none->voices.empty());
  EXPECT_TRUE(Section::speakerNames(*rig.view).empty());

  rig.addSpeaker("Ana");
  rig.flow->setPhase(Phase::analyzing);
  EXPECT_FALSE(Section::speakerEditing(*rig.view).has_value()) << "while the run analyses";
  EXPECT_EQ(Section::speakerNames(*rig.view), (SpeakerNames{{rig.key, "Ana"}})) << "names still show";
  // The pane gets its inputs from the same rule, so it must not offer editing when the section
  // itself refuses it.
  EXPECT_FALSE(Section::paneInputs(rig.view).speakerEditing.has_value());

  // A failed run is over as well, so editing comes back just as after a complete one.
  rig.flow->setPhase(Phase::failed);
  const auto editing = Section::speakerEditing(*rig.view);
  ASSERT_TRUE(editing.has_value());
  EXPECT_EQ(editing->voices, (std::vector<DezuzaTranscriptSpeakerEditing::Voice>{{rig.key, "Ana", false}}));
}

TEST(TranscriptSectionView, ARenameIsSavedAndOneIntoARemovedSessionFolderIsPutBack) {
  SpeakerRig rig;
  rig.addSpeaker("Ana");
  rig.flow->setPhase(Phase::complete);
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);

  // The inputs are taken from the view as it is now. The later rename asks for new ones instead of
  // reusing these.
  auto inputs = Section::paneInputs(rig.view);
  ASSERT_TRUE(inputs.speakerEditing);
  inputs.speakerEditing->rename(rig.key, "Bea");
  // Reads the package from disk, so the wait ends only when the rename has been written. The new
  // name arrives there as a person linked to the speaker.
  rig.settle([&] { return DedavaProjectPackage::read(rig.package).people.size() == 1; }, "the rename was saved");
  rig.drain();
  EXPECT_EQ(Section::speakerNames(*rig.view).at(rig.key), "Bea");
  EXPECT_EQ(DedavaProjectPackage::read(rig.package).people.front().displayName, "Bea");
  EXPECT_TRUE(rig.flow->appendedProblemNotes.empty());

  // The session's folder goes away: the next rename cannot be saved.
  const auto speakers = rig.openProject().speakers;
  // Copies, not references: the roster must be compared with its state before the failing rename,
  // which could change the open project in place.
  const auto people = rig.openProject().people;
  fs::remove_all(rig.container);
  Section::paneInputs(rig.view).speakerEditing->rename(rig.key, "Cleo");
  // The note is the sign that the failed save has been dealt with; comparing the roster earlier
  // could pass before the rename had even been tried.
  rig.settle([&] { return !rig.flow->appendedProblemNotes.empty(); }, "the note");
  EXPECT_EQ(rig.openProject().speakers, speakers);
  EXPECT_EQ(rig.openProject().people, people);
  EXPECT_EQ(Section::speakerNames(*rig.view).at(rig.key), "Bea");
  ASSERT_EQ(rig.flow->appendedProblemNotes.size(), 1u);
  EXPECT_TRUE(rig.flow->appendedProblemNotes.front().starts_with(DezuzaClipFinder::speakerSaveFailedNote))
      << rig.flow->appendedProblemNotes.front();
}

TEST(TranscriptSectionView, AMergedVoiceShowsItsTargetsNameUntilItIsSeparated) {
  DetailRig rig;
  const auto ids = rig.addSpeakers({"Ana", "Bea"});
  rig.flow->setPhase(Phase::complete);
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  const std::string& ana = ids[0];
  const std::string& bea = ids[1];
  using Voice = DezuzaTranscriptSpeakerEditing::Voice;

  // The first voice is merged into the second, so bea takes over Ana's name and not the other way
  // round.
  Section::paneInputs(rig.view).speakerEditing->merge(bea, ana);
  rig.settle([&] { return Section::speakerNames(*rig.view).at(bea) == "Ana"; }, "the merge");
  rig.drain();
  auto voices = Section::speakerEditing(*rig.view)->voices;
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[1], (Voice{bea, "Ana", true})) << "linked to Ana by the user";
  EXPECT_EQ(voices[0].name, "Ana");

  // The speaker kept its own name while linked, so separating brings "Bea" back. Ana then shares
  // her name with nobody and is not marked as merged either.
  Section::paneInputs(rig.view).speakerEditing->separate(bea);
  rig.settle([&] { return Section::speakerNames(*rig.view).at(bea) == "Bea"; }, "the separation");
  rig.drain();
  voices = Section::speakerEditing(*rig.view)->voices;
  EXPECT_EQ(voices, (std::vector<Voice>{{ana, "Ana", false}, {bea, "Bea", false}}));
  EXPECT_TRUE(rig.flow->appendedProblemNotes.empty());
}

TEST(TranscriptSectionView, ALineSetsTheTrimInOneStepAndACueMakesNoRevealRequest) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  rig.settle([&] { return rig.view->sourcePlaybackURL() && rig.preview->currentURL.get(); },
             "the player holds the clip");
  auto inputs = Section::paneInputs(rig.view);
  EXPECT_TRUE(inputs.anchoring.canEdit);
  EXPECT_EQ(inputs.anchoring.sourceDuration, 10);
  // The inclusion starts as the clip's own trim, 1–4 s in the 10 s recording.
  EXPECT_EQ(inputs.inclusion, (DezuzaTranscriptInclusion{1, 4}));
  ASSERT_EQ(inputs.regionMarks.size(), 2u);
  EXPECT_TRUE(inputs.regionMarks[0].isSelected);

  // Both ends change in one edit, so a single undo step named "Set Clip Range" is on top. Separate
  // calls for start and end would leave "Set End" there.
  inputs.anchoring.setTrim(2, 3.5);
  EXPECT_EQ(rig.view->trim().start(), 2);
  EXPECT_EQ(rig.view->trim().end(), 3.5);
  EXPECT_EQ(rig.undo->undoActionName(), "Set Clip Range");
  // New inputs are needed to see the new trim; the ones held above keep the range they were made
  // with.
  EXPECT_EQ(Section::paneInputs(rig.view).inclusion, (DezuzaTranscriptInclusion{2, 3.5}));

  const auto reveal = rig.view->transcriptReveal();
  // 6 s lies outside the new 2–3.5 s trim but inside the recording, so the cue must be reached
  // without being clamped to the clip. The transcript must not be asked to scroll to a place
  // chosen in the transcript itself.
  inputs.seek(6);
  rig.settle([&] { return std::abs(rig.preview->position.get() - 6) < 0.05; }, "the cue");
  EXPECT_EQ(rig.view->transcriptReveal(), reveal);

  inputs.onOpenRegion(rig.b.id());
  EXPECT_EQ(rig.selected, std::vector<Uuid>{rig.b.id()});
}

}  // namespace
}  // namespace dedava::dezuza
