// The audio choice row's view-model over the session model in mock mode:
// what it shows, and which picks start a change.
#include "intake/dezuza_audio_choice_row_model.h"

#include "audio_choice_session.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;
using testing::AudioChoiceSession;

TEST(AudioChoiceRowModel, ShowsTheSummaryAndThePickerOnlyWithARecorder) {
  AudioChoiceSession f;
  DezuzaAudioChoiceRowModel row(f.s.model, f.camera.id);
  int changes = 0;
  row.setChanged([&] { ++changes; });
  EXPECT_EQ(row.summary(), "Plays its own audio: its speech never lined up.");
  EXPECT_TRUE(row.showsPicker());
  EXPECT_EQ(row.currentIndex(), 0);
  EXPECT_TRUE(row.pickerEnabled());
  EXPECT_FALSE(row.isBusy());
  std::vector<std::string> titles;
  for (const auto& choice : row.choices()) titles.push_back(choice.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Automatic", "Camera audio", "take 2.wav", "take 10.wav"}));

  // The session without recorders: the summary only.
  f.s.setRecordings({f.camera});
  EXPECT_GT(changes, 0);
  EXPECT_EQ(row.summary(), "Plays its own audio: no separate recorder was imported.");
  EXPECT_FALSE(row.showsPicker());
  // An audio recording's row is empty.
  EXPECT_EQ(DezuzaAudioChoiceRowModel(f.s.model, f.takeTwo.id).summary(), std::nullopt);
  // The session still clipping: the picker is disabled.
  f.flow->setPhase(DezuzaFlow::Phase::clipping);
  EXPECT_FALSE(row.pickerEnabled());
}

TEST(AudioChoiceRowModel, ARefusalStaysUntilTheNextChangeStarts) {
  AudioChoiceSession f;
  DezuzaAudioChoiceRowModel row(f.s.model, f.camera.id);
  f.scriptMatcher(1s);
  row.pick(2);  // take 2.wav, which matches
  f.drive([&] { return row.change() && row.change()->isDone(); });
  EXPECT_EQ(row.refusal(), std::nullopt);
  EXPECT_EQ(row.currentIndex(), 2);
  f.drive([&] { return f.flow->phase() == DezuzaFlow::Phase::complete; });

  f.scriptMatcher(1s, true);
  row.pick(3);  // take 10.wav, which doesn't
  f.drive([&] { return row.change()->isDone(); });
  EXPECT_EQ(row.refusal(),
            "take 10.wav can't be used for cam.mov: Its speech never lines up with the video's. Its clips keep the "
            "audio they had.");
  EXPECT_EQ(row.currentIndex(), 2) << "the picker keeps what the session reports";
  EXPECT_EQ(f.matches, 2);

  // The recorder already chosen: nothing starts and the refusal stays.
  const Job<void> refused = *row.change();
  row.pick(2);
  EXPECT_EQ(*row.change(), refused);
  EXPECT_TRUE(row.refusal().has_value());
  EXPECT_EQ(f.matches, 2);

  // "Automatic" matches again and clears the refusal; so does "Automatic"
  // picked while it is the choice.
  row.pick(0);
  EXPECT_EQ(row.refusal(), std::nullopt);
  f.drive([&] { return row.change()->isDone(); });
  EXPECT_EQ(f.rematches, 1);
  f.drive([&] { return f.flow->phase() == DezuzaFlow::Phase::complete; });
  EXPECT_EQ(row.currentIndex(), 0);
  row.pick(0);
  f.drive([&] { return row.change()->isDone(); });
  EXPECT_EQ(f.rematches, 2);
}

}  // namespace
}  // namespace dedava::dezuza
