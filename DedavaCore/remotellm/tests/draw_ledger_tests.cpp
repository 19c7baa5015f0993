/*
 * Tests the re-roll counters kept in a package's ledger file and the draw generation carried by a
 * task context. The ledger tests work on real files in a scratch folder: they plant or advance a
 * ledger, then compare what loads, which error comes back and whether the bytes on disk stayed as
 * they were. Threads and forked processes check that no advance is lost. The context tests need no
 * files; they follow a generation through copies and through the arithmetic that gives replacement
 * draws numbers of their own.
 */
#include "remotellm/llm_draw_context.h"
#include "remotellm/llm_draw_ledger.h"

#include "foundation/json_codec.h"
#include "llmserving/llm_serving_refusal.h"
#include "runtime/package_folder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using LedgerErrorKind = LLMDrawLedgerError::Kind;

using testing::fileContents;

// Gives each test an empty package folder of its own. The ledger's folder is deliberately not
// created, because several tests depend on its absence.
class DrawLedger : public ::testing::Test {
 protected:
  DrawLedger() : package_(scratch_.path() / "Talk.dedava") { fs::create_directories(package_); }

  fs::path ledgerFile() const { return LLMDrawLedgerStore::ledgerURL(package_); }
  // Writes the text as it stands, past the store's own checks, so that damaged ledgers can be
  // planted.
  void store(const std::string& text) const {
    fs::create_directories(ledgerFile().parent_path());
    std::ofstream(ledgerFile(), std::ios::binary) << text;
  }
  LLMDrawLedgerError loadFailure() const {
    try {
      (void)LLMDrawLedgerStore::load(package_);
    } catch (const LLMDrawLedgerError& error) {
      return error;
    }
    ADD_FAILURE() << "the ledger loaded";
    return {LedgerErrorKind::unwritable, ""};
  }

  // Must stay declared before package_, whose initialiser reads this folder's path: members are
  // initialised in the order of their declaration.
  testing::ScratchFolder scratch_{"draw-ledger"};
  fs::path package_;
};

TEST_F(DrawLedger, AbsentLedgerIsEmptyAndNothingIsCreated) {
  EXPECT_EQ(LLMDrawLedgerStore::load(package_), LLMDrawLedger{});
  EXPECT_EQ(LLMDrawLedgerStore::load(package_).schemaVersion, 1);
  // A stage that was never advanced has no generation, which differs from generation 0. A package
  // folder that doesn't exist gives the same answer when read, whereas advancing in one throws.
  EXPECT_EQ(LLMDrawLedgerStore::generation("clip-ordering", package_), std::nullopt);
  EXPECT_EQ(LLMDrawLedgerStore::generation("clip-ordering", scratch_.path() / "Gone.dedava"), std::nullopt);
  EXPECT_FALSE(fs::exists(LLMDrawLedgerStore::directory(package_)));
  EXPECT_EQ(ledgerFile(), package_ / "llm-draws" / "draw-ledger.json");
}

TEST_F(DrawLedger, AdvancingRaisesByOneAndSavesSortedJson) {
  LLMDrawLedgerStore::advance({"clip-ordering"}, package_);
  EXPECT_EQ(LLMDrawLedgerStore::generation("clip-ordering", package_), 1);
  EXPECT_EQ(parseJson(fileContents(ledgerFile())),
            Json::parse(R"({"generations":{"clip-ordering":1},"schemaVersion":1})"));
  // The order of the keys is checked in the text, because the parsed comparison above doesn't
  // depend on it.
  EXPECT_LT(fileContents(ledgerFile()).find("generations"), fileContents(ledgerFile()).find("schemaVersion"));

  // A key rises once for each time it is named: b, named twice, goes from nothing to 2, while
  // clip-ordering goes from 1 to 2.
  LLMDrawLedgerStore::advance({"clip-ordering", "b", "b"}, package_);
  const auto ledger = LLMDrawLedgerStore::load(package_);
  EXPECT_EQ(ledger.generation("clip-ordering"), 2);
  EXPECT_EQ(ledger.generation("b"), 2);
  EXPECT_EQ(ledger.generation("never"), std::nullopt);
}

// The last allowed generation is still valid to read; only the step beyond it is refused.
TEST_F(DrawLedger, LastGenerationLoadsButCannotAdvance) {
  const std::string stored = R"({"generations":{"a":3,"clip-ordering":1431655764},"schemaVersion":1})";
  store(stored);
  EXPECT_EQ(LLMDrawLedgerStore::generation("clip-ordering", package_), 1431655764);
  // In the second list a could still rise from 3 to 4, but the exhausted clip-ordering refuses the
  // whole call. The unchanged file shows that an advance applies to all its keys or to none.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"clip-ordering"}, std::vector<std::string>{"a", "clip-ordering"}}) {
    try {
      LLMDrawLedgerStore::advance(keys, package_);
      ADD_FAILURE() << "an exhausted stage advanced";
    } catch (const LLMDrawLedgerError& error) {
      EXPECT_EQ(error.kind(), LedgerErrorKind::exhausted);
      EXPECT_EQ(error.detail(), "clip-ordering is already at generation 1431655764");
      EXPECT_EQ(std::string(error.what()),
                "This stage has used every re-roll the sampling schedule allows, so the retry was refused before any "
                "request: clip-ordering is already at generation 1431655764");
    }
    EXPECT_EQ(fileContents(ledgerFile()), stored);
  }
}

TEST_F(DrawLedger, DamagedLedgersAreRefusedWithTheirReason) {
  const std::string path = ledgerFile().string();
  // The first two rows each hold two bad generations and expect the one whose key sorts first: b
  // before z, then a before b. An empty detail means that only the start of the message is
  // compared.
  const struct {
    const char* stored;
    std::string detail;
  } cases[] = {
      {R"({"generations":{"z":-5,"b":1431655765},"schemaVersion":1})",
       path + " records generation 1431655765 for b; the schedule accepts 0...1431655764"},
      {R"({"generations":{"a":-1,"b":1431655765},"schemaVersion":1})",
       path + " records generation -1 for a; the schedule accepts 0...1431655764"},
      {R"({"generations":{},"schemaVersion":2})", path + " is schema 2; this build speaks 1"},
      {R"({"schemaVersion":1})", path + " — The value at \"ledger.generations\" is missing."},
      {R"({"generations":{"a":"1"},"schemaVersion":1})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store(c.stored);
    const auto error = loadFailure();
    EXPECT_EQ(error.kind(), LedgerErrorKind::unreadable);
    if (!c.detail.empty()) {
      EXPECT_EQ(error.detail(), c.detail);
    } else {
      // Finding the prefix at position 0 means that the detail starts with it; the wording after
      // it is left open.
      EXPECT_EQ(error.detail().rfind(path + " — The value at \"ledger", 0), 0u) << error.detail();
    }
    EXPECT_EQ(std::string(error.what()), "The LLM draw ledger could not be read: " + error.detail());
    // Never overwritten: the advance fails the same way and leaves the file.
    EXPECT_THROW(LLMDrawLedgerStore::advance({"a"}, package_), LLMDrawLedgerError);
    EXPECT_EQ(fileContents(ledgerFile()), c.stored);
  }
}

// Advancing creates the ledger folder when needed, but must not create the package itself, or a
// moved or deleted package would come back as a nearly empty folder.
TEST_F(DrawLedger, MissingPackageIsReportedAndNotRecreated) {
  const fs::path gone = scratch_.path() / "Gone.dedava";
  try {
    LLMDrawLedgerStore::advance({"clip-ordering"}, gone);
    ADD_FAILURE() << "advanced into a missing package";
  } catch (const DedavaPackageMissingError& error) {
    EXPECT_EQ(error.folderURL(), gone);
  }
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(DrawLedger, UnsavableLedgerIsUnwritable) {
  // A plain file under the ledger folder's name makes creating that folder fail. The temporary
  // stream closes at the end of the statement, so the text is on disk before the advance.
  std::ofstream(package_ / "llm-draws") << "a file where the folder belongs";
  try {
    LLMDrawLedgerStore::advance({"clip-ordering"}, package_);
    ADD_FAILURE() << "advanced without a ledger folder";
  } catch (const LLMDrawLedgerError& error) {
    EXPECT_EQ(error.kind(), LedgerErrorKind::unwritable);
    EXPECT_EQ(std::string(error.what())
                  .rfind("The LLM draw ledger could not be saved, so the retry was refused "
                         "before any request: ",
                         0),
              0u);
  }
  EXPECT_EQ(fileContents(package_ / "llm-draws"), "a file where the folder belongs");
}

// Each advance reads the file, adds one and saves it. If two threads read the same value, one step
// would be lost and the final count would stay below 16.
TEST_F(DrawLedger, ParallelAdvancesEachDrawTheirOwnGeneration) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([this] { LLMDrawLedgerStore::advance({"clip-ordering"}, package_); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(LLMDrawLedgerStore::generation("clip-ordering", package_), 16);
}

// A lock that works only between threads would pass the test above but not this one: 8 processes
// with 4 advances each must end at exactly 32.
TEST_F(DrawLedger, AdvancesOfSeveralProcessesAreSerialised) {
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither returns into the test runner nor removes the
    // scratch folder it shares with the parent. Its exit status is its number of failed advances,
    // at most 4. Exceptions are caught here because one that escaped would reach the runner inside
    // the child.
    if (child == 0) {
      int failures = 0;
      for (int round = 0; round < 4; ++round) {
        try {
          LLMDrawLedgerStore::advance({"clip-ordering"}, package_);
        } catch (...) {
          ++failures;
        }
      }
      ::_exit(failures);
    }
    children.push_back(child);
  }
  // The ledger is read only after all children have been waited for. A child ended by a signal
  // fails the check too, since it has no exit status to compare.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(LLMDrawLedgerStore::generation("clip-ordering", package_), 32);
}

TEST(DrawContext, GenerationTravelsOnTheContextCopy) {
  const TaskContext outer;
  EXPECT_EQ(outer.drawGeneration, 0);
  EXPECT_FALSE(outer.producerOwnsRetries);
  // The three values come from the context handed in, from its copy in another thread and from a
  // fresh context. The 0 of the last shows that the generation lives in the context object and not
  // in global state.
  const auto seen = LLMDrawContext::withGeneration(outer, 3, [](const TaskContext& task) {
    const TaskContext child = task;  // what a nested stage or a child thread is handed
    std::int64_t inThread = -1;
    std::thread([&inThread, child] { inThread = child.drawGeneration; }).join();
    return std::vector<std::int64_t>{task.drawGeneration, inThread, TaskContext{}.drawGeneration};
  });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 3, 0}));
  EXPECT_EQ(outer.drawGeneration, 0);
}

// A replacement draw is numbered generation * bound + iteration. Generation 3 with bound 6 thus
// owns 18 to 23, and iteration 2 gives 20; generation 4 starts at 24, so the ranges never overlap.
TEST(DrawContext, ReplacementGenerationsNeverCollide) {
  const auto inside = LLMDrawContext::withGeneration({}, 3, [](const TaskContext& task) {
    return LLMDrawContext::withReplacementGeneration(task, 2, 6, [](const TaskContext& t) { return t.drawGeneration; });
  });
  EXPECT_EQ(inside, 20);
  EXPECT_EQ(LLMDrawContext::withReplacementGeneration({}, 2, 6, [](const TaskContext& t) { return t.drawGeneration; }),
            2);

  // The largest result that fits: max is odd, so max / 2 * 2 + 1 is max itself.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(LLMDrawContext::replacementGeneration(max / 2, 1, 2), max);
  // The first two rows would overflow 64 bits. The others break the range of the iteration, which
  // must be at least 0 and below the bound: 6 of 6, -1, and a bound of 0 that leaves no valid
  // iteration.
  const struct {
    std::int64_t generation, iteration, bound;
  } refused[] = {{max / 2 + 1, 0, 2}, {max / 2, 1, 3}, {1, 6, 6}, {1, -1, 6}, {1, 0, 0}};
  for (const auto& r : refused) {
    bool ran = false;
    TaskContext task;
    task.drawGeneration = r.generation;
    try {
      LLMDrawContext::withReplacementGeneration(task, r.iteration, r.bound, [&](const TaskContext&) { ran = true; });
      ADD_FAILURE() << r.generation << " " << r.iteration << " " << r.bound;
    } catch (const LLMDrawGenerationError& error) {
      // The error names the generation it started from, not the product that didn't fit. It must
      // also rule out an automatic retry, as the same numbers would be refused again.
      EXPECT_EQ(error.generation(), r.generation);
      EXPECT_FALSE(LLMServingRefusal::allowsAutomaticRetry(std::current_exception()));
      EXPECT_NE(std::string(error.what()).find("refused before sending"), std::string::npos);
    }
    // The refusal has to come before the body runs, since the body is where a request would be
    // sent.
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace dedava
