// Attaching and detaching open documents, and the recent-documents list.
#include "app_model_test_support.h"
#include "appmodel/recent_documents.h"
#include "testsupport/captured_log.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ModelFixture;
using testing::projectOf;
using testing::recording;

// Dates the project a whole number of days after the clock's epoch, so the order of two projects
// depends on the day numbers and not on when the test runs.
Project createdAt(std::string name, int day) {
  Project project = projectOf({recording(name + ".wav")}, name);
  project.createdAt = TimePoint{} + std::chrono::hours(24 * day);
  return project;
}

std::vector<std::string> names(const AppModel& model) {
  std::vector<std::string> result;
  for (const auto& project : model.projects.get()) result.push_back(project.name.value_or(""));
  return result;
}

// Fixture whose model writes to a recent list in the scratch folder instead of the user's own.
class Documents : public ::testing::Test {
 protected:
  // Creating a folder that already exists does nothing, so tests call this again with the same
  // name just to get the path.
  fs::path package(const std::string& name) {
    const auto url = scratch.path() / (name + ".dedavaproj");
    fs::create_directories(url);
    return url;
  }
  // Returns the new document even if the model ignored it; tests compare it with the registered
  // one to find out.
  std::shared_ptr<DedavaDocument> attach(const Project& project, std::optional<fs::path> url) {
    auto document = std::make_shared<DedavaDocument>(project);
    fixture.model->attach(document, url);
    return document;
  }

  // The order of these members matters: recent needs the scratch path, and the lambda that builds
  // the services reads recent while fixture is being initialised. The "state" folder is not
  // created here, so the first note has to make it.
  testing::ScratchFolder scratch{"documents"};
  std::shared_ptr<RecentDocuments> recent = std::make_shared<RecentDocuments>(scratch.path() / "state" / "recent.json");
  ModelFixture fixture{AppLaunchConfig{}, [this] {
                         AppServices services;
                         services.recentDocuments = recent;
                         return services;
                       }()};
};

TEST_F(Documents, AttachSortsNewestFirstAndReplacesAnOpenProjectInPlace) {
  auto& model = *fixture.model;
  attach(createdAt("old", 1), package("old"));
  attach(createdAt("new", 3), package("new"));
  attach(createdAt("middle", 2), package("middle"));
  EXPECT_EQ(names(model), (std::vector<std::string>{"new", "middle", "old"}));
  attach(createdAt("same day", 2), std::nullopt);
  EXPECT_EQ(names(model), (std::vector<std::string>{"new", "same day", "middle", "old"}))
      << "the newcomer comes first among equal dates";

  // Index 3 is "old", the last in the list. The copy keeps its id, which is what makes attaching
  // it a replacement. Day 9 is later than all the others, so sorting again would bring it to the
  // front.
  Project renamed = model.projects.get()[3];
  renamed.name = "old, renamed";
  renamed.createdAt = TimePoint{} + std::chrono::hours(24 * 9);
  auto document = attach(renamed, std::nullopt);
  EXPECT_EQ(names(model), (std::vector<std::string>{"new", "same day", "middle", "old, renamed"}))
      << "kept at its place, not sorted again";
  EXPECT_EQ(model.documentsByProjectID.get().at(renamed.id), document);
  // The second attach gave no location, and that doesn't erase the one known from the first.
  EXPECT_EQ(model.documentFileURLs.get().at(renamed.id), package("old")) << "the remembered package stays";
  EXPECT_TRUE(model.problems.get().empty());
}

TEST_F(Documents, TheSamePackageThroughASymbolicLinkIsIgnored) {
  auto& model = *fixture.model;
  const auto url = package("talk");
  Project project = createdAt("talk", 1);
  auto first = attach(project, url);
  fs::create_directory_symlink(url, scratch.path() / "link.dedavaproj");
  EXPECT_EQ(model.existingProjectID(scratch.path() / "link.dedavaproj"), project.id);
  // The folder "sub" is never created, so the path has to be resolved without requiring every part
  // of it to exist.
  EXPECT_EQ(model.existingProjectID(scratch.path() / "sub" / ".." / "talk.dedavaproj"), project.id);

  Project copy = createdAt("copy", 2);
  // A different project id, but the link leads to the package that is already open, so neither the
  // project nor its document is added.
  attach(copy, scratch.path() / "link.dedavaproj");
  // The same project and package in a new document object: the first document stays registered.
  // This differs from the replacement in the test above, where the new document came without a
  // location.
  attach(project, url);
  EXPECT_EQ(names(model), (std::vector<std::string>{"talk"}));
  EXPECT_EQ(model.documentsByProjectID.get().at(project.id), first);
  EXPECT_EQ(model.documentsByProjectID.get().size(), 1u);

  // The registered document itself may be attached again.
  attach(project, url);
  model.attach(first, url);
  EXPECT_EQ(model.documentsByProjectID.get().at(project.id), first);
}

TEST_F(Documents, DetachForgetsOnlyTheRegisteredDocument) {
  auto& model = *fixture.model;
  Project project = createdAt("talk", 1);
  auto document = attach(project, package("talk"));
  // Has the same project id as the registered one, so detach must compare the document object and
  // not just the id.
  model.detach(std::make_shared<DedavaDocument>(project));
  EXPECT_EQ(model.documentsByProjectID.get().size(), 1u) << "another document object changes nothing";
  model.detach(document);
  EXPECT_TRUE(model.documentsByProjectID.get().empty());
  EXPECT_TRUE(model.documentFileURLs.get().empty());
  EXPECT_EQ(names(model), (std::vector<std::string>{"talk"})) << "the project stays open";
}

TEST_F(Documents, OnlyAMockPackageUnderRealServicesIsReportedAtAttach) {
  using Provenance = Project::PackageProvenance;
  // Runs 2 x 2 x 2 x 3 = 24 combinations, each with its own model, so that a problem reported by
  // one can't be counted in another.
  const std::vector<Provenance> all{Provenance::user, Provenance::qaMock, Provenance::openRouter};
  for (bool allowMismatch : {false, true}) {
    for (bool mocks : {false, true}) {
      for (LLMBackend backend : {LLMBackend::local, LLMBackend::openRouter}) {
        for (Provenance package : all) {
          AppLaunchConfig config;
          config.useMocks = mocks;
          config.llmBackend = backend;
          config.allowServiceMismatch = allowMismatch;
          ModelFixture model(config);
          Project project = createdAt("p", 1);
          project.packageProvenance = package;
          model.model->attach(std::make_shared<DedavaDocument>(project), std::nullopt);
          const Provenance active = generatedPackageProvenance(mocks, backend);
          // Being reported and being authorized are separate answers. A user or openRouter package
          // that differs from the active services is refused generated work without any problem
          // being shown; only qaMock is also reported. Allowing the mismatch silences the report
          // and authorizes the work.
          const bool reported = !allowMismatch && package != active && package == Provenance::qaMock;
          SCOPED_TRACE(std::string(label(package)) + " under " + std::string(label(active)) +
                       (allowMismatch ? ", mismatch allowed" : ""));
          ASSERT_EQ(model.model->problems.get().size(), reported ? 1u : 0u);
          EXPECT_EQ(model.model->generatedWorkIsAuthorized(project.id), allowMismatch || package == active);
          if (reported) {
            const auto& problem = model.model->problems.get()[0];
            EXPECT_EQ(problem.message, AppModel::qaMockProjectText);
            EXPECT_EQ(problem.category, ProjectProblem::Category::dataLoss);
            EXPECT_EQ(problem.projectID, project.id);
            // This notice has nothing behind it that could be run again, so retry turns it down.
            EXPECT_FALSE(model.model->retry(problem.id));
          }
        }
      }
    }
  }
}

TEST_F(Documents, AttachingAnExistingPackageNotesItInTheRecentList) {
  attach(createdAt("a", 1), package("a"));
  // This folder is never created; the project is attached all the same, but its path stays out of
  // the list.
  attach(createdAt("gone", 2), scratch.path() / "gone.dedavaproj");
  attach(createdAt("b", 3), package("b"));
  EXPECT_EQ(recent->documents(), (std::vector<fs::path>{package("b"), package("a")})) << "a missing one is not noted";
  // Noting a known path moves it to the front and doesn't list it twice.
  recent->note(package("a"));
  EXPECT_EQ(recent->documents(), (std::vector<fs::path>{package("a"), package("b")}));
}

TEST(RecentDocumentsList, KeepsTheNewestTenAndReadsABrokenFileAsEmpty) {
  testing::ScratchFolder scratch("recent-documents");
  RecentDocuments recent(scratch.path() / "state" / "recent.json");
  EXPECT_TRUE(recent.documents().empty());
  // Twelve notes for ten places: 11 down to 2 remain, and 0 and 1 drop off the end. None of these
  // paths exists, so note itself doesn't check; leaving out missing packages happens when
  // attaching.
  for (int i = 0; i < 12; ++i) recent.note("/sessions/" + std::to_string(i) + ".dedavaproj");
  const auto documents = recent.documents();
  ASSERT_EQ(documents.size(), RecentDocuments::capacity);
  EXPECT_EQ(documents.front(), "/sessions/11.dedavaproj");
  EXPECT_EQ(documents.back(), "/sessions/2.dedavaproj");
  scratch.write("state/recent.json", "{not json");
  EXPECT_TRUE(recent.documents().empty());
  // A broken file doesn't block writing: the next note replaces it with a list that holds only the
  // new path.
  recent.note("/sessions/x.dedavaproj");
  EXPECT_EQ(recent.documents(), (std::vector<fs::path>{"/sessions/x.dedavaproj"}));
  // Only the file name is fixed; the folder depends on the machine the test runs on.
  EXPECT_EQ(RecentDocuments::standardFile().filename(), "recent-documents.json");
}

// The list is this program's own file: a FIFO or a link in its place is read
// as an empty list, without waiting or reading through the link, and the log
// says why; the next note writes a list of its own in its place.
TEST(RecentDocumentsList, AFifoOrALinkInTheListsPlaceIsReadAsEmpty) {
  testing::ScratchFolder scratch("recent-documents-refused");
  // The target of the link holds a valid list with one entry. Were the link followed, that entry
  // would be returned and the check for an empty list would fail.
  RecentDocuments elsewhere(scratch.path() / "elsewhere.json");
  elsewhere.note("/sessions/elsewhere.dedavaproj");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& file) { testing::makeFifo(file); }, "it is a FIFO, not a file"},
      {"link", [&](const fs::path& file) { fs::create_symlink(elsewhere.file(), file); }, "it is a link, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.path() / (c.name + ".json");
    c.place(file);
    RecentDocuments recent(file);
    // Made anew for each case, so exactly one line is expected each time.
    testing::CapturedLog log;
    // Opening a FIFO for reading normally blocks until something opens it for writing, and here
    // nothing does. The read therefore goes through a helper that checks it returns by itself.
    EXPECT_TRUE(testing::readsWithoutWaiting(file, [&] { return recent.documents(); }).empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: RecentDocuments: the list " + file.string() +
                                                    " was not read: " + c.reason +
                                                    "; it is read as empty and written anew\n"});
  }
  // The linked list still has its own entry after being refused through the link.
  EXPECT_EQ(elsewhere.documents(), (std::vector<fs::path>{"/sessions/elsewhere.dedavaproj"}));
}

}  // namespace
}  // namespace dedava
