// The counter's queue, reply time-out and failure handling, with a small
// Python program standing where Node.js would: it speaks the same line
// protocol and behaves as each message's text asks.
#include "remotellm/reader_token_counter.h"

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "remotellm/openrouter_error.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchFolder;

// Records each start (its pid), its environment and arguments beside itself.
// Replies with the number of requests this child has answered so far, so
// tests see both the order of service and whether a child was reused.
constexpr const char* kStandIn = R"py(#!/usr/bin/python3
import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'starts'), 'a') as f:
    f.write(str(os.getpid()) + '\n')
with open(os.path.join(here, 'environment.json'), 'w') as f:
    json.dump(dict(os.environ), f)
with open(os.path.join(here, 'arguments.json'), 'w') as f:
    json.dump(sys.argv[1:], f)
sys.stderr.write('child %d started\n' % os.getpid())
sys.stderr.flush()
def say(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()
if os.path.exists(os.path.join(here, 'fail-load')):
    say(json.dumps({'error': 'Error: no tokenizer here'}))
    sys.exit(1)
if os.path.exists(os.path.join(here, 'stay-silent')):
    time.sleep(1000)
say('{"ready": true}')
answered = 0
for line in sys.stdin:
    text = json.loads(line)['messages'][0]['content']
    answered += 1
    if text == 'silent':
        time.sleep(1000)
    elif text.startswith('slow'):
        time.sleep(0.8)
    if text == 'zero':
        say('{"input_tokens": 0}')
    elif text == 'list':
        say('[]')
    elif text == 'both':
        say('{"error": "RangeError: refused", "input_tokens": 3}')
    elif text == 'refuse':
        say('{"error": "RangeError: only system and user turns are counted"}')
    else:
        say(json.dumps({'input_tokens': answered}))
)py";

const std::vector<std::pair<std::string, std::string>> kPackFiles{
    {"chat_template.jinja", "{{ messages }}"}, {"tokenizer.json", "{}"}, {"tokenizer_config.json", "{}"}};

class StandInCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = folder_.write("node", kStandIn);
    // The counter runs this file as a program, so it needs the execute bit; the shebang line then
    // picks Python.
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(pack());
    // The pinned size and digest come from the very bytes written, so each test begins with an
    // intact pack. For "{}" the pinned size is 2.
    for (const auto& [name, bytes] : kPackFiles) {
      writeFile(pack() / name, bytes);
      pinned_.files.push_back({.displayName = name, .repo = "test/pack", .revision = std::string(40, '0'),
                               .filename = name, .expectedBytes = static_cast<std::int64_t>(bytes.size()),
                               .sha256 = hexString(Sha256::of(bytes))});
    }
  }

  void TearDown() override {
    // The counter goes first, because the checks below expect its destruction to have ended the
    // last child.
    counter_.reset();
    const auto registered = ChildProcessReaper::registeredPids();
    // Checks each child the test ever started, not just the last. A killed process that nobody has
    // waited for still has its /proc entry, so this also proves that the child was reaped.
    for (std::int32_t pid : starts()) {
      EXPECT_EQ(std::count(registered.begin(), registered.end(), pid), 0) << "pid " << pid << " left in the reaper";
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "child " << pid << " outlived its counter";
    }
  }

  // Replaces the whole file. The stream closes on return, so the bytes are on hand for the
  // counter's next check.
  static void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  fs::path pack() const { return folder_.path() / "pack"; }
  // SetUp doesn't make the logs folder; creating it is left to the counter, and one test checks
  // the permissions it gets.
  fs::path log() const { return folder_.path() / "logs" / "dedava-reader-tokenizer.log"; }

  // Makes the counter on the first call and returns the same one afterwards, so the time-out
  // counts only on that first call. A test that wants a short bound calls counter(2) before its
  // first count.
  NodeReaderTokenCounter& counter(std::uint64_t timeoutSeconds = 60) {
    if (!counter_) {
      counter_ = std::make_unique<NodeReaderTokenCounter>(NodeReaderTokenCounter::Settings{
          .node = runtime_, .tokenizerDirectory = pack(), .moduleDirectory = folder_.path() / "modules",
          .pack = pinned_, .logFile = log(), .replyTimeoutSeconds = timeoutSeconds});
    }
    return *counter_;
  }

  // Sends the text as a single user message. The result is normally the number of requests this
  // child has answered, so 1 means a fresh child. The default stop token can never be triggered.
  std::int64_t count(const std::string& text, const std::stop_token& stop = {}) {
    TaskContext context;
    context.stopToken = stop;
    return counter().countPromptTokens({{"user", text}}, true, "medium", context);
  }

  // The counter's failure reason, or "cancelled"; a count that succeeds fails the test.
  std::string failure(const std::string& text, const std::stop_token& stop = {}) {
    try {
      const auto tokens = count(text, stop);
      ADD_FAILURE() << "counted " << tokens << " for " << text;
      return {};
    } catch (const OpenRouterError& error) {
      // Apart from cancellation, each failure a test provokes must arrive as this one kind,
      // whatever its detail says.
      EXPECT_EQ(error.kind(), OpenRouterError::Kind::counterUnavailable);
      return error.payload().detail;
    } catch (const CancelledError&) {
      return "cancelled";
    }
  }

  // Reads the pids in the order the children started. When no child has run there is no file, and
  // the list is empty.
  std::vector<std::int32_t> starts() const {
    std::istringstream lines(testing::fileContents(folder_.path() / "starts"));
    std::vector<std::int32_t> pids;
    for (std::int32_t pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
  }

  // The counter gives one reason for a child that exits and one that stays silent; the seconds
  // must be the time-out the counter was made with.
  std::string exitedText(std::uint64_t seconds) const {
    return "the tokenizer process exited or didn't answer within " + std::to_string(seconds) +
           " s (log: " + log().string() + ")";
  }

  // Declared first so that it is destroyed last, after the counter that works inside it.
  ScratchFolder folder_{"token-counter"};
  fs::path runtime_;
  // SetUp adds the files. The counter receives this pack in its settings when it is made, which
  // happens after SetUp.
  LLMPackBootstrap::PinnedPack pinned_{.displayName = "Test pack", .repo = "test/pack",
                                       .revision = std::string(40, '0'), .directoryName = "pack", .files = {}};
  std::unique_ptr<NodeReaderTokenCounter> counter_;
};

TEST_F(StandInCounterTest, StartsOnceWithExactlyTheFixedEnvironmentAndArguments) {
  ::setenv("DEDAVA_SHOULD_NOT_PASS", "1", 1);
  EXPECT_FALSE(fs::exists(folder_.path() / "starts")) << "started before the first count";
  // Replies of 1 and then 2 show that the same child answered both.
  EXPECT_EQ(count("hello"), 1);
  EXPECT_EQ(count("again"), 2);
  ASSERT_EQ(starts().size(), 1u);
  const auto registered = ChildProcessReaper::registeredPids();
  EXPECT_EQ(std::count(registered.begin(), registered.end(), starts()[0]), 1) << "the child is not in the reaper";
  ::unsetenv("DEDAVA_SHOULD_NOT_PASS");

  const Json environment = parseJson(testing::fileContents(folder_.path() / "environment.json"));
  const auto passed = environment.get<std::map<std::string, std::string>>();
  // The maps must be equal, so the variable set above, or any other inherited one, would fail the
  // test.
  EXPECT_EQ(passed, NodeReaderTokenCounter::childEnvironment());
  const Json arguments = parseJson(testing::fileContents(folder_.path() / "arguments.json"));
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "-e");
  EXPECT_NE(arguments[1].get<std::string>().find("@huggingface"), std::string::npos);
  EXPECT_EQ(arguments[2], pack().string());
  EXPECT_EQ(arguments[3], (folder_.path() / "modules").string());
  // The mask keeps only the permission bits for owner, group and others; the log's folder must be
  // open to its owner alone.
  EXPECT_EQ(fs::status(log().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(testing::fileContents(log()).find("started"), std::string::npos);
}

TEST_F(StandInCounterTest, RefusalsKeepTheChildAndBrokenRepliesReplaceIt) {
  struct Case {
    const char* text;
    std::string reason;
    bool keepsChild;
  };
  // A well-formed reply without a usable count leaves the child in step with the counter, so it
  // stays. In "both" the error wins over the count beside it. A reply that is not an object costs
  // the child its place.
  const std::vector<Case> cases{
      {"zero", "the tokenizer answered without a count", true},
      {"both", "the tokenizer refused the request: RangeError: refused", true},
      {"refuse", "the tokenizer refused the request: RangeError: only system and user turns are counted", true},
      {"list", "unreadable tokenizer reply", false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    const std::size_t before = starts().size();
    const std::int64_t served = count("warm-up");  // starts a child when none runs
    EXPECT_EQ(failure(testCase.text), testCase.reason);
    const std::int64_t next = count("next");
    if (testCase.keepsChild) {
      // The child also counts the request that failed: a warm-up answered with 1 makes the failing
      // text 2 and the next count 3.
      EXPECT_EQ(next, served + 2);
    } else {
      EXPECT_EQ(next, 1);
      // The count before the warm-up decides the sum. With no child yet, the warm-up and the
      // replacement make two starts; with one already running, only the replacement is new.
      EXPECT_EQ(starts().size(), before + (before == 0 ? 2u : 1u));
    }
  }
}

TEST_F(StandInCounterTest, ASilentChildIsKilledAtTheBoundAndThePackIsVerifiedAgain) {
  // Makes the counter with a bound of 2 seconds; the counts below then reuse it.
  counter(2);
  EXPECT_EQ(count("hello"), 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure("silent"), exitedText(2));
  // The lower limit shows that the counter waited out its bound and didn't give up early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(starts().at(0))));

  // The next count verifies the pack before it starts a child.
  writeFile(pack() / "tokenizer.json", "{ }");
  // The changed file has three bytes where two are pinned.
  EXPECT_EQ(failure("hello"), "the tokenizer file " + (pack() / "tokenizer.json").string() +
                                  " doesn't match its pinned SHA-256. Move " + pack().string() +
                                  " to the Trash and relaunch the app to download it again");
  // The failed check must come before any start, so the number of children stays at one.
  EXPECT_EQ(starts().size(), 1u);
  writeFile(pack() / "tokenizer.json", "{}");
  EXPECT_EQ(count("hello"), 1);
  ASSERT_EQ(starts().size(), 2u);
  // The log holds only the current child's output.
  const std::string logText = testing::fileContents(log());
  // Comparing the whole text, and not searching in it, proves that the first child's line is gone.
  EXPECT_EQ(logText, "child " + std::to_string(starts()[1]) + " started\n");
}

TEST_F(StandInCounterTest, ASilentStartAndALoadErrorFailTheStart) {
  counter(2);
  writeFile(folder_.path() / "stay-silent", "");
  // This child never says it is ready, so the bound has to cover the start as well as the replies.
  EXPECT_EQ(failure("hello"), exitedText(2));
  fs::remove(folder_.path() / "stay-silent");
  writeFile(folder_.path() / "fail-load", "");
  // Here the child reports an error in place of the ready line and exits. Its message is passed
  // on, not the general text about an exited process.
  EXPECT_EQ(failure("hello"),
            "the tokenizer did not load: Error: no tokenizer here (log: " + log().string() + ")");
  // Both failed children got as far as recording their pid, so the count below comes from a third.
  EXPECT_EQ(starts().size(), 2u);
  fs::remove(folder_.path() / "fail-load");
  EXPECT_EQ(count("hello"), 1);
}

TEST_F(StandInCounterTest, AChildKilledBetweenCountsIsReplacedSilently) {
  EXPECT_EQ(count("hello"), 1);
  ASSERT_EQ(::kill(starts().at(0), SIGKILL), 0);
  // Gives the kill time to take effect, so that the next count meets a child that is already dead
  // and not one dying during the request.
  std::this_thread::sleep_for(200ms);
  // The caller gets a normal count of 1 from the new child and never sees that the old one died.
  EXPECT_EQ(count("hello"), 1);
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(StandInCounterTest, NoChildStartsWithoutAnIntactPackOrARunnableRuntime) {
  // The pack and the runtime are both broken at once, so the first message shows that the pack is
  // checked before the runtime.
  fs::remove(pack() / "tokenizer_config.json");
  fs::permissions(runtime_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(failure("hello"), "the tokenizer file tokenizer_config.json is missing from " + pack().string() +
                                  ". Relaunch the app to download it again");
  writeFile(pack() / "tokenizer_config.json", "{}");
  // The file is still there but can't be executed, and this is reported in the same words as a
  // missing one.
  EXPECT_EQ(failure("hello"), "the Node.js runtime is missing at " + runtime_.string());
  fs::remove(runtime_);
  EXPECT_EQ(failure("hello"), "the Node.js runtime is missing at " + runtime_.string());
  EXPECT_FALSE(fs::exists(folder_.path() / "starts"));
  // A start that fails these checks must not even have created the log.
  EXPECT_FALSE(fs::exists(log()));
}

// The log, in its folder, replaced by what the counter never makes there: a
// link to a file outside (which must stay as it was), a FIFO (which must not
// hold the start), a device. No child starts, and the failure says why.
TEST_F(StandInCounterTest, ALogThatIsNoPlainFileIsRefusedAndNothingOutsideIsTouched) {
  // The counter would normally make this folder, but here something has to be placed in it before
  // the first start.
  fs::create_directories(log().parent_path());
  const fs::path outside = folder_.write("outside.txt", "kept");
  // Each case puts its own kind of object at the log's path and names the end of the expected
  // message.
  struct Case {
    std::function<void()> place;
    std::string reason;
  };
  const Case cases[] = {
      {[&] { fs::create_symlink(outside, log()); },
       "it is a link, and only what lies inside " + log().parent_path().string() + " is written"},
      {[&] { testing::makeFifoAt(log()); }, "it is a FIFO, not a file"},
      {[&] { testing::makeCharacterDevice(log()); }, "it is a character device, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Clears the previous case. For a link this removes the link and not its target, and on the
    // first pass there is nothing to remove.
    fs::remove(log());
    c.place();
    // All cases use the same counter, so each refused start must also leave it ready to try again.
    EXPECT_EQ(failure("hello"), "its log " + log().string() + " could not be opened: " + c.reason);
  }
  EXPECT_EQ(testing::fileContents(outside), "kept");
  EXPECT_FALSE(fs::exists(folder_.path() / "starts"));
}

TEST_F(StandInCounterTest, WaitersAreServedInOrderAndACancelledOneLeavesTheQueue) {
  // Starts the child beforehand, so that its start-up time doesn't upset the timing below.
  EXPECT_EQ(count("hello"), 1);
  // Keeps the child busy for 0.8 s. The other three join and the third is cancelled within about
  // 450 ms, while this count is still running.
  auto first = std::async(std::launch::async, [&] { return count("slow"); });
  // The pauses between the launches fix the order in which the callers join the queue.
  std::this_thread::sleep_for(150ms);
  auto second = std::async(std::launch::async, [&] { return count("b"); });
  std::this_thread::sleep_for(100ms);
  std::stop_source middle;
  auto third = std::async(std::launch::async, [&] { return failure("c", middle.get_token()); });
  std::this_thread::sleep_for(100ms);
  auto fourth = std::async(std::launch::async, [&] { return count("d"); });
  std::this_thread::sleep_for(100ms);
  middle.request_stop();
  EXPECT_EQ(third.get(), "cancelled");
  // The replies number the requests the child received: slow 2, b 3, d 4. Had the cancelled text
  // reached the child, the last would be 5.
  EXPECT_EQ(first.get(), 2);
  EXPECT_EQ(second.get(), 3);
  EXPECT_EQ(fourth.get(), 4);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(StandInCounterTest, CancellingAnInFlightCountKillsTheChildAndTheNextWaiterGetsAFreshOne) {
  EXPECT_EQ(count("hello"), 1);
  std::stop_source caller;
  auto inFlight = std::async(std::launch::async, [&] { return failure("silent", caller.get_token()); });
  // Lets the request reach the child, so that the cancellation hits a running count and not a
  // waiting one.
  std::this_thread::sleep_for(200ms);
  auto waiter = std::async(std::launch::async, [&] { return count("next"); });
  std::this_thread::sleep_for(200ms);
  const auto cancelled = std::chrono::steady_clock::now();
  caller.request_stop();
  EXPECT_EQ(inFlight.get(), "cancelled");
  // The bound is 60 s here and the child sleeps for 1000 s, so an end within 5 s can only come
  // from the cancellation.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
  // The killed child can't serve the waiter, so the waiter's count is the first one of a new
  // child.
  EXPECT_EQ(waiter.get(), 1);
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(starts()[0])));

  std::stop_source already;
  already.request_stop();
  EXPECT_EQ(failure("hello", already.get_token()), "cancelled");
  // The new child has answered only the waiter before this, so 2 shows that the cancelled request
  // never reached it.
  EXPECT_EQ(count("hello"), 2) << "a caller cancelled before its turn must not touch the child";
}

TEST_F(StandInCounterTest, StopEndsTheChildAndTheNextCountStartsAnother) {
  EXPECT_EQ(count("hello"), 1);
  counter().stop();
  // The process must be gone by the time stop returns, so there is no pause before this check.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(starts().at(0))));
  // Stopping ends only the child. The same counter stays usable and starts another when it is next
  // asked.
  EXPECT_EQ(count("hello"), 1);
  EXPECT_EQ(starts().size(), 2u);
}

}  // namespace
}  // namespace dedava
