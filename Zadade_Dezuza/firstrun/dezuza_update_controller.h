// The program's own software updates. A check fetches the feed and its
// signature, verifies the signature with the release key before reading any
// field, and compares the release's build with the running one. A newer
// release is offered with its notes; when the user accepts, its file is
// fetched into a staging file and kept only when its size and SHA-256 are
// the feed's. The program runs and installs nothing itself: the verified file
// is shown in the file manager, and the user may open it with the system's
// handler for it. A refused feed or file leaves nothing behind.
//
// Checks come from the user ("Check for Updates…", with a notice for every
// outcome) or from the schedule that startUpdater() sets up (soon after
// start, then daily, on the main executor's clock; only an offer is shown).
// canCheckForUpdates is false while a check or a download runs. State on the
// main executor; fetching and hashing on the background executor.
#pragma once

#include "appmodel/observable.h"
#include "async/executor.h"
#include "async/job.h"
#include "async/task.h"
#include "firstrun/dezuza_update_feed.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dedava::dezuza {

// What the user is told about an update.
struct DezuzaUpdateNotice {
  enum class Kind {
    upToDate,    // the running build is the newest
    available,   // a newer release, offered with its notes
    downloaded,  // its file is fetched and verified
    failed,      // the check or the download did not succeed
  };
  Kind kind = Kind::failed;
  std::string title;
  std::string message;
  std::optional<UpdateRelease> release;  // available, downloaded
  std::filesystem::path file;            // downloaded
};

class DezuzaUpdateController : public std::enable_shared_from_this<DezuzaUpdateController> {
 public:
  struct Settings {
    std::string feedAddress;  // vetted by the caller
    Ed25519PublicKey publicKey{};
    std::string runningVersion;
    std::int64_t runningBuild = 0;
    // Where verified files are kept (staging files beside them).
    std::filesystem::path downloadFolder;
    std::chrono::steady_clock::duration firstCheckDelay = std::chrono::seconds(30);
    std::chrono::steady_clock::duration checkInterval = std::chrono::hours(24);
  };
  // Shows a notice (main thread). The owner answers an offer with download().
  using Present = std::function<void(const DezuzaUpdateNotice& notice)>;

  static std::shared_ptr<DezuzaUpdateController> make(MainExecutor& main, Executor& background, Settings settings,
                                                      Present present);
  ~DezuzaUpdateController();
  DezuzaUpdateController(const DezuzaUpdateController&) = delete;
  DezuzaUpdateController& operator=(const DezuzaUpdateController&) = delete;

  const Settings& settings() const { return settings_; }

  // Sets up the scheduled checks; a second call changes nothing.
  void startUpdater();
  // A check the user asked for; nothing while one runs.
  void checkForUpdates();
  // Fetches and verifies the offered release's file; nothing while a check
  // or a download runs.
  void download(const UpdateRelease& release);

  bool canCheckForUpdates() const { return !busy_.get(); }
  // Told after every change of canCheckForUpdates.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

  // The blocking steps, run on the background executor (public for tests).
  // The verified release of the feed. Throws UpdateError.
  static UpdateRelease fetchRelease(const Settings& settings, const std::stop_token& stop);
  // The verified file of the release in the download folder. Throws
  // UpdateError; nothing of a refused file is left.
  static std::filesystem::path fetchFile(const Settings& settings, const UpdateRelease& release,
                                         const std::stop_token& stop);

  // The notices' texts.
  static DezuzaUpdateNotice upToDateNotice(const Settings& settings);
  static DezuzaUpdateNotice availableNotice(const Settings& settings, const UpdateRelease& release);
  static DezuzaUpdateNotice downloadedNotice(const UpdateRelease& release, const std::filesystem::path& file);
  static DezuzaUpdateNotice failedNotice(bool whileDownloading, const std::string& message);

 private:
  DezuzaUpdateController(MainExecutor& main, Executor& background, Settings settings, Present present);

  enum class Origin { user, schedule };
  // Marks the controller busy and runs the check or download; it clears the mark.
  void begin(Task<void> work);
  // The check and the download hold the controller until they end; the
  // schedule holds it only weakly, between its sleeps.
  static Task<void> runCheck(std::shared_ptr<DezuzaUpdateController> self, Origin origin);
  static Task<void> runDownload(std::shared_ptr<DezuzaUpdateController> self, UpdateRelease release);
  static Task<void> schedule(std::weak_ptr<DezuzaUpdateController> weak, std::chrono::steady_clock::duration first,
                             std::chrono::steady_clock::duration interval);
  void present(const DezuzaUpdateNotice& notice) const;

  MainExecutor& main_;
  Executor& background_;
  const Settings settings_;
  Present present_;
  Observable<bool> busy_{false};
  Job<void> scheduled_;
  Job<void> running_;
};

}  // namespace dedava::dezuza
