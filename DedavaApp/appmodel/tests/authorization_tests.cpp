// Whether generated work may be written into a project, and the refusal the
// user sees when the package was made with other services.
#include "app_model_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace dedava {
namespace {

using testing::ModelFixture;
using testing::projectOf;
using testing::recording;
using Provenance = Project::PackageProvenance;

// Ends every refusal, whichever advice comes before it. It starts with a comma, so the advice
// texts below must end without punctuation: "Analyze refused: ", then the advice, then this.
constexpr std::string_view closing = ", or set DEDAVA_ALLOW_SERVICE_MISMATCH=1 to override.";
// Used for a mock package under either real service, so it does not name the service that is
// active.
constexpr std::string_view mockPackageAdvice =
    "this package is a QA mock project and real services are active. Reopen it in mock mode, duplicate only the "
    "real source media into a fresh project";
constexpr std::string_view mockActiveAdvice =
    "this session was made by real models and mock services are active, which never write into it. Reopen it "
    "without mocks";
constexpr std::string_view localPackageAdvice =
    "this session was started with the AI on this computer, and the AI now runs on OpenRouter. Switch Run the AI "
    "on to This Computer in Settings to continue it";
constexpr std::string_view remotePackageAdvice =
    "this session was started with the AI on OpenRouter, and the AI now runs on this computer. Switch Run the AI "
    "on to OpenRouter in Settings to continue it";

// Turns a provenance into the launch settings that produce it: `qaMock` switches the mocks on,
// `openRouter` picks that backend, and `user` means no mocks with the local backend. The larger
// test below checks that the model reports the same provenance back.
AppLaunchConfig launchUnder(Provenance active, bool allowMismatch = false) {
  AppLaunchConfig config;
  config.useMocks = active == Provenance::qaMock;
  config.llmBackend = active == Provenance::openRouter ? LLMBackend::openRouter : LLMBackend::local;
  config.allowServiceMismatch = allowMismatch;
  return config;
}

// One open project whose package was made under `package`, in a model whose
// services are `active`; start-up has settled, so the problem list is empty.
struct OpenProject {
  OpenProject(Provenance package, Provenance active, bool allowMismatch = false)
      : fixture(launchUnder(active, allowMismatch)), project(projectOf({recording("talk.wav")})) {
    // Must come before the project is set, so that work queued at start-up cannot add problems or
    // change the list during a test.
    fixture.main.runUntilIdle();
    // Set before the project is copied into the model. A later change to the `project` member
    // would not reach the model's copy.
    project.packageProvenance = package;
    fixture.model->projects.set({project});
  }
  AppModel& model() { return *fixture.model; }

  ModelFixture fixture;
  Project project;
};

// Three provenances give nine ordered pairs. The three with equal sides are no mismatch, which
// leaves the six listed here.
TEST(ServiceMismatchAdvice, FirstMatchingRuleForEveryPair) {
  struct Case {
    Provenance package;
    Provenance active;
    std::string_view advice;
  };
  // A mock package is explained as such even when the active side is also
  // foreign; mock services come next; then the two real backends.
  const Case cases[] = {
      {Provenance::qaMock, Provenance::user, mockPackageAdvice},
      {Provenance::qaMock, Provenance::openRouter, mockPackageAdvice},
      {Provenance::user, Provenance::qaMock, mockActiveAdvice},
      {Provenance::openRouter, Provenance::qaMock, mockActiveAdvice},
      {Provenance::user, Provenance::openRouter, localPackageAdvice},
      {Provenance::openRouter, Provenance::user, remotePackageAdvice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(label(c.package)) + " under " + std::string(label(c.active)));
    EXPECT_EQ(AppModel::serviceMismatchAdvice(c.package, c.active), c.advice);
  }
}

// Three packages, three active services and two override settings make 18 cases. Nine pass through
// the override and three more because both sides are equal, so six are refused.
TEST(GeneratedWorkAuthorization, EveryProvenancePairWithAndWithoutTheOverride) {
  const Provenance all[] = {Provenance::user, Provenance::qaMock, Provenance::openRouter};
  for (const Provenance package : all) {
    for (const Provenance active : all) {
      for (const bool allow : {false, true}) {
        SCOPED_TRACE(std::string(label(package)) + " under " + std::string(label(active)) +
                     (allow ? " with the override" : ""));
        OpenProject open(package, active, allow);
        // Checks the set-up first: if the model ran under another service than intended, the
        // expectations below would be about the wrong pair.
        ASSERT_EQ(open.model().generatedPackageProvenanceForDisplay(), active);
        const bool expected = allow || package == active;
        EXPECT_EQ(open.model().generatedWorkIsAuthorized(open.project.id), expected);
        // For an open project the two calls are opposites: `refuseServiceMismatch` returns true
        // when the work must not go on, and it also posts the problem.
        EXPECT_EQ(open.model().refuseServiceMismatch(open.project.id, "Analyze"), !expected);

        const auto problems = open.model().problems.get();
        if (expected) {
          EXPECT_TRUE(problems.empty());
          // An authorized case has no problem to look at, so reading the first entry below would
          // run past the end of an empty list.
          continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].category, ProjectProblem::Category::dataLoss);
        EXPECT_EQ(problems[0].projectID, open.project.id);
        EXPECT_EQ(problems[0].message, "Analyze refused: " + std::string(AppModel::serviceMismatchAdvice(
                                                                  package, active)) +
                                           std::string(closing));
        // A refusal comes without a retry; the way on is in its text, by switching services or
        // setting the override.
        EXPECT_FALSE(open.model().retry(problems[0].id).has_value());
        // The project stays open and visible.
        EXPECT_EQ(open.model().projects.get().size(), 1u);
      }
    }
  }
}

// Spells out the whole message instead of joining the constants above, so a missing space or a
// wrong join between the parts shows up here.
TEST(GeneratedWorkAuthorization, LocalPackageUnderTheRemoteServiceGivesTheFullAnalyzeText) {
  OpenProject open(Provenance::user, Provenance::openRouter);
  // Only asks and posts nothing. The single message found below comes from the refusal call alone.
  EXPECT_FALSE(open.model().generatedWorkIsAuthorized(open.project.id));
  EXPECT_TRUE(open.model().refuseServiceMismatch(open.project.id, "Analyze"));
  EXPECT_EQ(open.fixture.messages(),
            std::vector<std::string>{
                "Analyze refused: this session was started with the AI on this computer, and the AI now runs on "
                "OpenRouter. Switch Run the AI on to This Computer in Settings to continue it, or set "
                "DEDAVA_ALLOW_SERVICE_MISMATCH=1 to override."});

  // Each request that is refused tells the user again, with its own action.
  EXPECT_TRUE(open.model().refuseServiceMismatch(open.project.id, "Identify speakers"));
  ASSERT_EQ(open.fixture.messages().size(), 2u);
  EXPECT_TRUE(open.fixture.messages()[1].starts_with("Identify speakers refused: this session was started"));
}

// Both calls return false for a project that is not open. A caller must therefore not read "not
// refused" as permission; only `generatedWorkIsAuthorized` answers that.
TEST(GeneratedWorkAuthorization, AProjectThatIsNotOpenIsNeitherAuthorizedNorRefused) {
  // The override lifts the mismatch rule but does not stand in for an open project, so the results
  // are the same with and without it.
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "with the override" : "without the override");
    OpenProject open(Provenance::qaMock, Provenance::user, allow);
    const Uuid closed = Uuid::random();
    EXPECT_FALSE(open.model().generatedWorkIsAuthorized(closed));
    EXPECT_FALSE(open.model().refuseServiceMismatch(closed, "Analyze"));
    EXPECT_TRUE(open.model().problems.get().empty());

    // Once the project is closed, its own identifier is treated the same way.
    open.model().projects.set({});
    // The fixture's own copy still holds the identifier after the model's list has been emptied.
    EXPECT_FALSE(open.model().generatedWorkIsAuthorized(open.project.id));
    EXPECT_FALSE(open.model().refuseServiceMismatch(open.project.id, "Analyze"));
    EXPECT_TRUE(open.model().problems.get().empty());
  }
}

}  // namespace
}  // namespace dedava
