// The analysis pipeline kept in step with the language setting and the
// reference transcript, and the merge of one pass's speakers into a project.
#include "app_model_test_support.h"
#include "appmodel/analysis_run.h"
#include "testsupport/scratch_folder.h"
#include "transcription/mock_transcriber.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Lines = AppServices::ReferenceLines;

struct PipelineFixture {
  // The first pipeline is built by hand with the reference lines and no language, which matches an
  // empty settings file. The model gets its settings store afterwards, and the observer comes
  // last, so the setup itself is not counted as a replacement.
  PipelineFixture() {
    AppServices services;
    services.transcriber = std::make_shared<MockTranscriber>();
    services.referenceTranscriptLines = Lines{{"Ada", "Hello there"}};
    services.pipeline = std::make_shared<DedavaMiningPipeline>(services.transcriber, nullptr, nullptr,
                                                               *services.referenceTranscriptLines, std::nullopt);
    fixture.emplace(AppLaunchConfig{}, services);
    model()->userDefaults = &defaults;
    // One assignment can notify in more than one stage, so just didChange is counted, which gives
    // one per replacement.
    watch = model()->pipeline.observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) ++replacements;
    });
  }
  const std::shared_ptr<AppModel>& model() { return fixture->model; }
  std::shared_ptr<DedavaMiningPipeline> pipeline() { return model()->pipeline.get(); }
  // Changes the stored setting alone. The pipeline follows when the model adopts the setting or a
  // run is made.
  void setLanguage(const std::string& name) { defaults.setString(std::string(SourceLanguageSetting::defaultsKey), name); }

  testing::ScratchFolder scratch{"speaker-merge"};
  // Declared before the model fixture and so destroyed after it, because the model keeps a plain
  // pointer to this store.
  SettingsStore defaults{scratch.path() / "settings.json"};
  std::optional<testing::ModelFixture> fixture;
  ObservationToken watch;
  int replacements = 0;
};

TEST(PipelineRebuild, AdoptingTheLanguageSettingReplacesThePipelineOnlyOnAChange) {
  PipelineFixture f;
  const auto first = f.pipeline();
  ASSERT_TRUE(first);

  // No language has been stored yet. That reads as automatic detection, which is what the first
  // pipeline already has.
  f.model()->adoptSourceLanguageSetting();
  EXPECT_EQ(f.pipeline(), first) << "an unchanged setting keeps the pipeline object";
  EXPECT_EQ(f.replacements, 0);

  f.setLanguage("German");
  f.model()->adoptSourceLanguageSetting();
  const auto german = f.pipeline();
  EXPECT_NE(german, first);
  EXPECT_EQ(german->sourceLanguage(), std::string("German"));
  // The new pipeline takes the reference lines along: a change of language must not lose them.
  EXPECT_EQ(german->referenceTranscript(), (Lines{{"Ada", "Hello there"}}));
  EXPECT_EQ(f.replacements, 1);
  // The setting now equals the pipeline's language, so a second adoption keeps the same object.
  f.model()->adoptSourceLanguageSetting();
  EXPECT_EQ(f.pipeline(), german);

  // The stored word for automatic detection becomes an empty language in the pipeline, and not a
  // language of that name.
  f.setLanguage(std::string(SourceLanguageSetting::automatic));
  f.model()->adoptSourceLanguageSetting();
  EXPECT_NE(f.pipeline(), german);
  EXPECT_EQ(f.pipeline()->sourceLanguage(), std::nullopt);
  EXPECT_EQ(f.replacements, 2);
}

// A language the settings file refused but holds for the run is the one the
// next analysis adopts.
TEST(PipelineRebuild, AHeldLanguageSettingIsAdoptedAsAStoredOneIs) {
  PipelineFixture f;
  // A lone brace is not valid JSON, so the store refuses the write and throws. With holdForTheRun
  // the value is still kept in memory, and the adoption below reads it from there.
  f.scratch.write("settings.json", "{");
  EXPECT_THROW(f.defaults.setString(std::string(SourceLanguageSetting::defaultsKey), "German",
                                    SettingsStore::Refusal::holdForTheRun),
               SettingsStoreError);
  f.model()->adoptSourceLanguageSetting();
  EXPECT_EQ(f.pipeline()->sourceLanguage(), std::string("German"));
}

TEST(PipelineRebuild, ARebuildAlwaysMakesANewPipeline) {
  struct Case {
    std::string title;
    std::optional<std::string> before;
    // Two levels of optional tell three wishes apart: an empty outer value keeps the present
    // language, an outer value holding an empty inner one switches to automatic detection, and a
    // filled inner one names the language.
    std::optional<std::optional<std::string>> argument;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases{
      {"no argument keeps the language", "French", std::nullopt, "French"},
      {"no argument keeps automatic detection", std::nullopt, std::nullopt, std::nullopt},
      {"an empty argument goes automatic", "French", std::optional<std::string>(), std::nullopt},
      {"a language is taken", std::nullopt, std::optional<std::string>("Maltese"), "Maltese"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    PipelineFixture f;
    // The starting language is wrapped in an outer optional, so that an empty one asks for
    // automatic detection and is not taken for a missing argument.
    f.model()->rebuildPipeline(std::optional<std::optional<std::string>>(c.before));
    const auto previous = f.pipeline();
    ASSERT_EQ(previous->sourceLanguage(), c.before);
    f.model()->rebuildPipeline(c.argument);
    EXPECT_NE(f.pipeline(), previous);
    EXPECT_EQ(f.pipeline()->sourceLanguage(), c.after);
    // One replacement for the starting language and one for the rebuild under test. That holds
    // even where the language stays the same, unlike adopting the setting.
    EXPECT_EQ(f.replacements, 2);
  }
}

TEST(PipelineRebuild, AReloadedReferenceTranscriptReachesANewPipelineWithTheSameLanguage) {
  PipelineFixture f;
  AppLaunchConfig config;
  // The file is named in the config, but the services carry no reference lines. The pipeline
  // therefore starts with none and gets them when the transcript is reloaded.
  config.referenceTranscript = f.scratch.write("reference.txt", "Bob: Good morning\n");
  AppServices services;
  services.transcriber = std::make_shared<MockTranscriber>();
  testing::ModelFixture fixture(config, services);
  // Sets a language other than the default, so that a reload that forgot it would show.
  fixture.model->rebuildPipeline(std::optional<std::string>("Dutch"));
  const auto before = fixture.model->pipeline.get();
  EXPECT_TRUE(before->referenceTranscript().empty());
  fixture.model->reloadReferenceTranscript();
  const auto after = fixture.model->pipeline.get();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->sourceLanguage(), std::string("Dutch"));
  // One line of the file becomes one pair: the name before the colon and the text after it,
  // without the space and the line end.
  EXPECT_EQ(after->referenceTranscript(), (Lines{{"Bob", "Good morning"}}));
}

TEST(PipelineRebuild, ARunTakesThePipelineOfTheCurrentSetting) {
  PipelineFixture f;
  const auto before = f.pipeline();
  f.setLanguage("Greek");
  const Project project = testing::projectOf({testing::recording("A")});
  f.model()->projects.set({project});
  // The setting was changed but not adopted. Making the run has to adopt it first, so both the
  // model and the run end up with the Greek pipeline.
  auto run = AnalysisRun::make(f.model(), project.id, false, SourceProcessingRunScope::automatic(), {}, {});
  EXPECT_NE(run->pipeline, before);
  EXPECT_EQ(run->pipeline, f.pipeline());
  EXPECT_EQ(run->pipeline->sourceLanguage(), std::string("Greek"));

  // A later change reaches the model, never the run that holds its pipeline.
  f.model()->rebuildPipeline(std::optional<std::string>());
  // The run keeps its own reference to the pipeline it started with, so one pass is never split
  // between two languages.
  EXPECT_NE(run->pipeline, f.pipeline());
  EXPECT_EQ(run->pipeline->sourceLanguage(), std::string("Greek"));
}

// ---- merging ------------------------------------------------------------------

const Uuid recordingR = Uuid::random();
const Uuid recordingS = Uuid::random();
const Uuid ada = Uuid::random();
const Uuid bob = Uuid::random();

// The id is built from the recording and the label, as a repeated pass over one recording would
// do. S1 of recording R and S1 of recording S thus differ, S2 of R found twice is the same
// speaker, and a speaker without a recording gets an id such as none/S9.
Speaker speaker(std::string label, std::optional<Uuid> source, std::vector<float> voice,
                std::optional<Uuid> person = std::nullopt, std::string name = "") {
  Speaker s;
  s.id = (source ? source->text() : std::string("none")) + "/" + label;
  s.autoLabel = label;
  s.displayName = name.empty() ? label : name;
  s.sourceAssetID = source;
  s.voiceEmbedding = std::move(voice);
  if (person) {
    s.personID = person;
    // A fixed time, so that speakers made separately still compare equal.
    s.linkProvenance = NameProvenance::userSet(TimePoint{});
  }
  return s;
}

Person person(const Uuid& id, std::string name) {
  Person p;
  p.id = id;
  p.displayName = std::move(name);
  return p;
}

// One merge with its inputs and its full outcome. With a recording in the replacing field the pass
// is forced and that recording's earlier speakers make way; without one the pass only adds.
struct MergeCase {
  std::string title;
  std::vector<Speaker> projectSpeakers;
  std::vector<Person> projectPeople;
  std::vector<Speaker> minedSpeakers;
  std::vector<Person> minedPeople;
  std::optional<Uuid> replacing;
  std::vector<Speaker> expectedSpeakers;
  std::vector<Person> expectedPeople;
};

TEST(SpeakerMerge, Cases) {
  // R's earlier speakers: S1 linked by the user to Ada, S2 unlinked.
  const Speaker r1 = speaker("S1", recordingR, {1, 0}, ada, "Ada");
  const Speaker r2 = speaker("S2", recordingR, {0, 1});
  const Speaker s1 = speaker("S1", recordingS, {1, 0}, bob, "Bob");
  const Speaker loose = speaker("S9", std::nullopt, {1, 1});
  // A new pass over R: a voice like Ada's under a new label, and S2 again.
  const Speaker newAda = speaker("S3", recordingR, {0.9f, 0.1f});
  // The voice {0.9, 0.1} has a cosine of about 0.99 with Ada's {1, 0} and about 0.11 with S2's {0,
  // 1}. The expected speaker takes over the person and the provenance of the link, but keeps its
  // own label and display name S3.
  Speaker newAdaLinked = newAda;
  newAdaLinked.personID = ada;
  newAdaLinked.linkProvenance = r1.linkProvenance;
  // Has the id of the earlier S2 and another display name, so the outcome shows which of the two
  // records survived.
  const Speaker r2Again = speaker("S2", recordingR, {0, 1}, std::nullopt, "renamed by the pass");
  // Ada's id under another name, to tell a kept person from an overwritten one.
  const Person adaAgain = person(ada, "Ada from the pass");
  const Person carol = person(Uuid::random(), "Carol");

  // The lists are compared in order. In the forced case r1 and r2 go, s1 and loose keep their
  // places and the mined speakers follow. Unforced, R/S2 is already known, so r2Again is dropped
  // and only R/S3 is added. In the first case not even Carol is added: a pass without speakers
  // leaves the project alone. In the last, S8 has the voice of S9 but stays unlinked, because S9
  // has no link to lend.
  const std::vector<MergeCase> cases{
      {"no speakers mined: nothing changes, even on a forced pass",
       {r1, s1},
       {person(ada, "Ada")},
       {},
       {carol},
       recordingR,
       {r1, s1},
       {person(ada, "Ada")}},
      {"forced: R's speakers are replaced at the end, the links carried over",
       {r1, s1, r2, loose},
       {person(ada, "Ada"), person(bob, "Bob")},
       {newAda, r2Again},
       {},
       recordingR,
       {s1, loose, newAdaLinked, r2Again},
       {person(ada, "Ada"), person(bob, "Bob")}},
      {"unforced: known ids stay as they were, only new ids are added",
       {r1, r2, s1},
       {person(ada, "Ada")},
       {newAda, r2Again},
       {},
       std::nullopt,
       {r1, r2, s1, newAdaLinked},
       {person(ada, "Ada")}},
      {"persons already present are kept, new ones appended",
       {s1},
       {person(ada, "Ada")},
       {r2Again},
       {adaAgain, carol},
       std::nullopt,
       {s1, r2Again},
       {person(ada, "Ada"), carol}},
      {"a speaker without a recording is never removed and meets its like",
       {loose, s1},
       {},
       {speaker("S8", std::nullopt, {1, 1})},
       {},
       recordingS,
       {loose, speaker("S8", std::nullopt, {1, 1})},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Project mined = testing::projectOf({});
    mined.speakers = c.minedSpeakers;
    mined.people = c.minedPeople;
    Project project = testing::projectOf({});
    project.speakers = c.projectSpeakers;
    project.people = c.projectPeople;
    // Kept to show that the merge reads the mined project without changing it.
    const Project minedBefore = mined;
    AppModel::mergeSpeakers(mined, project, c.replacing);
    EXPECT_EQ(project.speakers, c.expectedSpeakers);
    EXPECT_EQ(project.people, c.expectedPeople);
    EXPECT_EQ(mined, minedBefore);
  }
}

// Label and voice are the same in both recordings, and the ids differ by recording alone. Bob's
// speaker is not in the replaced recording, so it stays first and the new one is appended second.
TEST(SpeakerMerge, AnUnlinkedPreviousVoiceOfAnotherRecordingLendsNothing) {
  // Bob's link belongs to recording S; a voice like his found in R stays unlinked.
  Project project = testing::projectOf({});
  project.speakers = {speaker("S1", recordingS, {1, 0}, bob, "Bob")};
  Project mined = testing::projectOf({});
  mined.speakers = {speaker("S1", recordingR, {1, 0})};
  AppModel::mergeSpeakers(mined, project, recordingR);
  // Has to hold before the second speaker is looked at by its index.
  ASSERT_EQ(project.speakers.size(), 2u);
  EXPECT_EQ(project.speakers[1].personID, std::nullopt);
}

}  // namespace
}  // namespace dedava
