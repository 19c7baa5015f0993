// The clip selected when a session is shown, and the refusal to reopen a
// session another AI setup made.
#include "model_test_support.h"

#include "session_clips.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using testing::StandInEditor;
using Phase = DezuzaFlow::Phase;
using Provenance = Project::PackageProvenance;

using testing::sessionClip;

// The clip of an unsaved edit comes first, as long as it is still listed. Otherwise a finished run
// selects its first clip and a running one selects nothing.
TEST(OpeningSelectionTest, TheClipToSelect) {
  SessionFixture s;
  const auto flow = s.attachSession();
  const DezuzaMoment first = sessionClip("First"), second = sessionClip("Second");
  flow->moments.set({first, second});
  flow->setPhase(Phase::clipping);
  EXPECT_EQ(s.model->openingSelection(*flow), std::nullopt) << "a running session";
  flow->setPhase(Phase::complete);
  EXPECT_EQ(s.model->openingSelection(*flow), first.id());

  auto editor = std::make_shared<StandInEditor>(second.id(), s.container, s.log);
  // The editor belongs to the second clip, so an answer that follows the editor can't be mistaken
  // for the default, the first clip.
  s.model->adoptMomentEditor(editor);
  EXPECT_EQ(s.model->openingSelection(*flow), first.id()) << "its edit is saved";
  editor->failSave();
  EXPECT_EQ(s.model->openingSelection(*flow), second.id());
  flow->setPhase(Phase::clipping);
  EXPECT_EQ(s.model->openingSelection(*flow), second.id()) << "also while the run goes on";
  // The editor still holds an unsaved edit, but its clip has left the list. The run is still
  // clipping, so the first clip isn't chosen in its place.
  flow->moments.set({first});
  EXPECT_EQ(s.model->openingSelection(*flow), std::nullopt) << "the clip is no longer listed";
}

// The wording depends on both sides. Where mocks are involved the advice is about how to reopen
// the session; between this computer and OpenRouter it names the setting to switch.
TEST(MismatchedOpenTest, TheRefusalNamesTheSetups) {
  struct Case {
    Provenance package;
    // No value means that the AI runs on this computer, as the last case shows; for a package the
    // same setup is Provenance::user.
    std::optional<Provenance> active;
    const char* expected;
  };
  const Case cases[] = {
      {Provenance::qaMock, Provenance::openRouter,
       "This QA session can't open while real services are active, because its generated work is incomplete "
       "(OWED). Reopen it with the matching QA transport to see and resume it; no artifacts were changed."},
      {Provenance::openRouter, Provenance::qaMock,
       "This session was made by real models and can't open while mock services are active, because its generated "
       "work is incomplete (OWED) and mock results are never written into it. Reopen it without mocks to see and "
       "resume it; no artifacts were changed."},
      {Provenance::user, Provenance::openRouter,
       "This session was started with the AI on this computer and can't open while the AI runs on OpenRouter, "
       "because its generated work is incomplete (OWED). Switch Run the AI on to This Computer in Settings, then "
       "reopen it to see and continue it; no artifacts were changed."},
      {Provenance::openRouter, std::nullopt,
       "This session was started with the AI on OpenRouter and can't open while the AI runs on this computer, "
       "because its generated work is incomplete (OWED). Switch Run the AI on to OpenRouter in Settings, then "
       "reopen it to see and continue it; no artifacts were changed."},
  };
  // The third argument lands in the brackets of the message, so "OWED" shows where the caller's
  // text about the incomplete work goes.
  for (const Case& c : cases) {
    EXPECT_EQ(DezuzaModel::mismatchedOpenMessage(c.package, c.active, "OWED"), c.expected);
  }
}

}  // namespace
}  // namespace dedava::dezuza
