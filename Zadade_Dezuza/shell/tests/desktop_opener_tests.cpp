/*
 * Runs real commands through DezuzaDesktopOpener and checks the verdict each one gives, then the
 * command lines built for xdg-open and xdg-email. Verdicts arrive through a callback, so a small
 * collector stores them under a lock and lets the test wait for the first. Closing the opener ends
 * what still runs without a verdict, and the same opener can be used again.
 */
#include "shell/dezuza_desktop_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;

// The verdict `done` was given, waited for (a minute at most).
class Verdicts {
 public:
  // The callback holds a pointer to this object, which must therefore outlive any run that can
  // still answer.
  DezuzaDesktopOpener::Done done() {
    return [this](const DezuzaDesktopOpener::Verdict& verdict) {
      std::lock_guard hold(lock_);
      verdicts_.push_back(verdict);
      // Notifies while the lock is held, so a waiting test cannot wake, return and destroy this
      // object before the notification is done.
      changed_.notify_all();
    };
  }
  std::optional<DezuzaDesktopOpener::Verdict> first() {
    std::unique_lock hold(lock_);
    // The condition is checked before waiting, so a verdict that came early is not missed. After a
    // minute without one the result is empty and the test fails instead of hanging.
    if (!changed_.wait_for(hold, 60s, [this] { return !verdicts_.empty(); })) return std::nullopt;
    return verdicts_.front();
  }
  std::size_t count() {
    std::lock_guard hold(lock_);
    return verdicts_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DezuzaDesktopOpener::Verdict> verdicts_;
};

// The desktop's program opened what it was given only when it ended with 0;
// otherwise the verdict carries what it said last, or how it ended.
TEST(DezuzaDesktopOpener, AProgramOpenedItOnlyWhenItEndedWell) {
  // The expected detail is empty on success. On failure it is the last line written to standard
  // error, so "looking for a browser" is dropped, and a silent program is described by its exit
  // status or signal.
  const struct {
    std::string name;
    std::vector<std::string> commandLine;
    bool opened;
    std::string detail;
  } cases[] = {
      {"ended with 0", {"sh", "-c", "exit 0"}, true, ""},
      {"said why not",
       {"sh", "-c",
        "echo 'looking for a browser' >&2; echo \"xdg-open: no method available for opening 'x'\" >&2; exit 3"},
       false,
       "xdg-open: no method available for opening 'x'"},
      {"said nothing", {"sh", "-c", "exit 4"}, false, "sh ended with status 4"},
      {"ended on a signal", {"sh", "-c", "kill -9 $$"}, false, "sh ended on signal 9"},
  };
  DezuzaDesktopOpener opener;
  for (const auto& c : cases) {
    // A fresh collector for each case, so first() cannot return the verdict of an earlier one.
    Verdicts verdicts;
    opener.run(c.commandLine, verdicts.done());
    const auto verdict = verdicts.first();
    ASSERT_TRUE(verdict) << c.name << ": no verdict";
    EXPECT_EQ(verdict->opened, c.opened) << c.name;
    EXPECT_EQ(verdict->detail, c.detail) << c.name;
  }
  Verdicts missing;
  // A program that cannot be started is reported through the same callback as one that failed.
  opener.run({"no-such-desktop-opener"}, missing.done());
  const auto verdict = missing.first();
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(verdict->opened);
  // rfind with position 0 tests for a prefix; the rest of the text, the reason, is left open.
  EXPECT_EQ(verdict->detail.rfind("no-such-desktop-opener could not be started: ", 0), 0u) << verdict->detail;
}

// A program still running when the opener closes is stopped, and its
// verdict is never told; the opener runs again afterwards.
TEST(DezuzaDesktopOpener, ClosingStopsWhatStillRunsAndTellsNothing) {
  DezuzaDesktopOpener opener;
  Verdicts stopped;
  opener.run({"sleep", "600"}, stopped.done());
  opener.close();
  // Read without waiting: by the time close() returns, nothing may have been told.
  EXPECT_EQ(stopped.count(), 0u);
  Verdicts after;
  opener.run({"sh", "-c", "exit 0"}, after.done());
  const auto verdict = after.first();
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->opened);
}

TEST(DezuzaDesktopOpener, OpensWithXdgOpenAndWritesMessagesWithXdgEmail) {
  EXPECT_EQ(DezuzaDesktopOpener::openCommand("https://x.com/compose/post"),
            (std::vector<std::string>{"xdg-open", "https://x.com/compose/post"}));
  // Each file gets an --attach of its own, in the order given.
  EXPECT_EQ(DezuzaDesktopOpener::emailCommand({"/a/clip.mp4", "/a/clip.srt"}),
            (std::vector<std::string>{"xdg-email", "--attach", "/a/clip.mp4", "--attach", "/a/clip.srt"}));
}

}  // namespace

}  // namespace dedava::dezuza
