// The single-instance claim on a private socket: of launches claiming at the
// same instant exactly one listens, a launch that finds the claim taken hands
// its files to the holder, and a claim is free again once its holder goes or
// stops listening as it ends.
#include "app/qt/dezuza_single_instance.h"

#include "app/dezuza_instance_message.h"
#include "foundation/locations.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"
#include "testsupport/ui_test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;
using Claim = DezuzaSingleInstance::Claim;
using Launch = DezuzaSingleInstance::Launch;
using testing::offscreenApplication;
using testing::pumpUntil;

// Runs `work` on a Qt thread of its own (with an event dispatcher, as a
// launch's main thread has) and returns the started thread.
std::unique_ptr<QThread> onThread(std::function<void()> work) {
  std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
  thread->start();
  return thread;
}

TEST(SingleInstance, OfLaunchesClaimingAtOnceExactlyOneListens) {
  offscreenApplication();
  dedava::testing::ScratchFolder folder("single-instance");
  constexpr int launches = 4;
  for (int round = 0; round < 20; ++round) {
    const QString socket = QString::fromStdString((folder.path() / ("round" + std::to_string(round))).string());
    std::atomic<int> listening = 0, taken = 0, failed = 0;
    std::barrier together(launches);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < launches; ++i) {
      threads.push_back(onThread([&] {
        DezuzaSingleInstance instance(socket, {});
        together.arrive_and_wait();
        switch (instance.listen()) {
          case Claim::listening: ++listening; break;
          case Claim::taken: ++taken; break;
          case Claim::failed: ++failed; break;
        }
        together.arrive_and_wait();  // every claim is made while the others still hold theirs
      }));
    }
    for (auto& thread : threads) thread->wait();
    EXPECT_EQ(listening.load(), 1) << "round " << round;
    EXPECT_EQ(taken.load(), launches - 1) << "round " << round;
    EXPECT_EQ(failed.load(), 0) << "round " << round;
  }
}

TEST(SingleInstance, ALaunchFindingTheClaimTakenHandsItsFilesToTheHolderAndTheClaimIsFreeOnceItGoes) {
  offscreenApplication();
  dedava::testing::ScratchFolder folder("single-instance");
  const QString socket = QString::fromStdString((folder.path() / "instance").string());
  std::vector<fs::path> received;
  auto holder = std::make_unique<DezuzaSingleInstance>(
      socket, [&](const std::vector<fs::path>& paths) { received.insert(received.end(), paths.begin(), paths.end()); });
  ASSERT_EQ(holder->handOverOrListen({}), Launch::listening);

  std::atomic<bool> ended = false;
  std::atomic<Launch> second = Launch::alone;
  auto launch = onThread([&] {
    DezuzaSingleInstance instance(socket, {});
    second = instance.handOverOrListen({"/recordings/a.mov", "/recordings/b.mov"});
    ended = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return ended.load() && received.size() == 2; }, std::chrono::seconds(30)));
  launch->wait();
  EXPECT_EQ(second.load(), Launch::handedOver);
  EXPECT_EQ(received, (std::vector<fs::path>{"/recordings/a.mov", "/recordings/b.mov"}));

  // A holder that goes lets the claim go with it.
  holder.reset();
  DezuzaSingleInstance next(socket, {});
  EXPECT_EQ(next.listen(), Claim::listening);
}

TEST(SingleInstance, AHolderThatStopsListeningLetsTheClaimGoAndTheNextLaunchListensAndIsHandedFiles) {
  offscreenApplication();
  dedava::testing::ScratchFolder folder("single-instance");
  const QString socket = QString::fromStdString((folder.path() / "instance").string());
  std::vector<fs::path> toEnding;
  DezuzaSingleInstance ending(
      socket, [&](const std::vector<fs::path>& paths) { toEnding.insert(toEnding.end(), paths.begin(), paths.end()); });
  ASSERT_EQ(ending.handOverOrListen({}), Launch::listening);
  ending.stopListening();

  // The ending program still lives; the next launch listens in its place.
  std::vector<fs::path> toNext;
  DezuzaSingleInstance next(
      socket, [&](const std::vector<fs::path>& paths) { toNext.insert(toNext.end(), paths.begin(), paths.end()); });
  EXPECT_EQ(next.handOverOrListen({"/recordings/c.mov"}), Launch::listening);

  std::atomic<bool> ended = false;
  std::atomic<Launch> third = Launch::alone;
  auto launch = onThread([&] {
    DezuzaSingleInstance instance(socket, {});
    third = instance.handOverOrListen({"/recordings/d.mov"});
    ended = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return ended.load() && toNext.size() == 1; }, std::chrono::seconds(30)));
  launch->wait();
  EXPECT_EQ(third.load(), Launch::handedOver);
  EXPECT_EQ(toNext, (std::vector<fs::path>{"/recordings/d.mov"}));
  EXPECT_TRUE(toEnding.empty());
}

// The program's own socket lies in the runtime folder the environment names,
// and where that is unset, empty, relative (the base-directory rules ignore
// such a value) or too long for a socket's address, in the private temporary
// folder: always an absolute path, so the claim never lands in the folder the
// program was started from.
TEST(SingleInstance, TheProgramsSocketIsInTheRuntimeFolderElseInThePrivateTemporaryOne) {
  offscreenApplication();
  const dedava::testing::RuntimeFolder folder;  // short, as a socket's address must be
  const fs::path runtime = folder.path() / "run";
  fs::create_directories(runtime);
  const dedava::testing::ScopedEnvironmentValue temporary("TMPDIR", (folder.path() / "tmp").string());
  const fs::path name(DezuzaInstanceMessage::socketName);
  struct Case {
    std::optional<std::string> runtimeFolder;
    fs::path socketFolder;
  };
  const std::vector<Case> cases = {
      {runtime.string(), runtime},
      {"", Locations::privateTemporary()},
      {"relative", Locations::privateTemporary()},
      {"/" + std::string(120, 'x'), Locations::privateTemporary()},
      {std::nullopt, Locations::privateTemporary()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtimeFolder.value_or("(unset)"));
    std::optional<dedava::testing::ScopedEnvironmentValue> value;
    if (c.runtimeFolder) {
      value.emplace("XDG_RUNTIME_DIR", *c.runtimeFolder);
    } else {
      value.emplace("XDG_RUNTIME_DIR", "");
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    const QString socket = DezuzaSingleInstance::defaultSocketPath();
    EXPECT_EQ(fs::path(socket.toStdString()), c.socketFolder / name);
    DezuzaSingleInstance instance(socket, {});
    EXPECT_EQ(instance.listen(), Claim::listening);
    EXPECT_TRUE(fs::exists(c.socketFolder / (name.string() + ".lock")));
  }
}

// The claim's lock file replaced by what the program never makes there: a
// link (to a file outside, or to nothing), a FIFO, a device. The launch
// claims nothing, opens a window of its own and says why; nothing is made or
// changed where a link leads, and nothing waits.
TEST(SingleInstance, AClaimFileThatIsNoPlainFileIsNeverFollowedNorWaitedOn) {
  offscreenApplication();
  dedava::testing::ScratchFolder folder("single-instance");
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(outside);
  folder.write("outside/kept", "kept");
  const fs::path socket = folder.path() / "instance";
  const fs::path lock = folder.path() / "instance.lock";
  const std::vector<std::function<void()>> replacements = {
      [&] { fs::create_symlink(outside / "made-by-the-claim", lock); },
      [&] { fs::create_symlink(outside / "kept", lock); },
      [&] { dedava::testing::makeFifoAt(lock); },
      [&] { dedava::testing::makeCharacterDevice(lock); },
  };
  for (std::size_t index = 0; index < replacements.size(); ++index) {
    SCOPED_TRACE(index);
    fs::remove(lock);
    replacements[index]();
    const std::string before = dedava::testing::folderState(outside);
    DezuzaSingleInstance instance(QString::fromStdString(socket.string()), {});
    EXPECT_EQ(instance.listen(), Claim::failed);
    EXPECT_EQ(dedava::testing::folderState(outside), before);
    EXPECT_FALSE(fs::exists(outside / "made-by-the-claim"));
  }
}

}  // namespace
}  // namespace dedava::dezuza
