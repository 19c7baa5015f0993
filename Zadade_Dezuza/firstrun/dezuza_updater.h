// The thin wrapper through which the application uses its software updates.
// It decides once, when made, whether this launch gets an updater at all:
// never in a launch on mock services or a throw-away store, never without
// the built-in release key, and only with a feed address that is https or
// plain http on this computer (127.0.0.1 or localhost, as written). Nothing
// of that decision is shown or logged: a launch without it simply has no
// updater, and the menus offer no "Check for Updates…".
//
// The feed address is the setting "dezuza.updateFeedURL" when it holds a
// text, else the build's default (the build option ZAREVE_UPDATE_FEED_URL);
// the release key is the build option ZAREVE_UPDATE_PUBLIC_KEY (the Base64
// of the 32 raw bytes of an Ed25519 key). Both are empty unless a release
// build sets them. Main thread only.
#pragma once

#include "appmodel/app_launch_config.h"
#include "appmodel/observable.h"
#include "firstrun/dezuza_update_controller.h"
#include "runtime/settings_store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaUpdater {
 public:
  static constexpr std::string_view feedAddressKey = "dezuza.updateFeedURL";
  // The menu command's title (one ellipsis character).
  static constexpr std::string_view checkCommandTitle = "Check for Updates\u2026";
  // The alerts when the desktop did not show or open a downloaded update.
  static constexpr std::string_view revealRefusedTitle = "Couldn't show the update";
  static constexpr std::string_view openRefusedTitle = "Couldn't open the update";
  static constexpr std::string_view notRevealed = "No file manager showed ";
  static constexpr std::string_view notOpened = "No application opened ";
  // `refusal` (one of the two above), the file's name, then ". Open it
  // yourself; it is in <folder>."
  static std::string desktopRefused(const std::filesystem::path& file, std::string_view refusal);

  struct Options {
    std::string feedAddress;
    std::optional<Ed25519PublicKey> publicKey;
    std::string runningVersion;
    std::int64_t runningBuild = 0;
    std::filesystem::path downloadFolder;
    std::chrono::steady_clock::duration firstCheckDelay = std::chrono::seconds(30);
    std::chrono::steady_clock::duration checkInterval = std::chrono::hours(24);

    // The setting or the build's feed, the built-in key, this build's
    // version and number, and the application's cache folder "updates".
    static Options production(const SettingsStore& settings);
  };

  // The build's release key; none in a build without one.
  static std::optional<Ed25519PublicKey> builtInPublicKey();
  // The feed address to vet: the setting's text, else the build's default.
  static std::string feedAddress(const SettingsStore& settings);
  // The launch may update itself from this feed: neither mocks nor a
  // throw-away store, and an acceptable address.
  static bool acceptsFeed(std::string_view feedAddress, const AppLaunchConfig& launchConfig);

  DezuzaUpdater(MainExecutor& main, Executor& background, const AppLaunchConfig& launchConfig, Options options);
  ~DezuzaUpdater();
  DezuzaUpdater(const DezuzaUpdater&) = delete;
  DezuzaUpdater& operator=(const DezuzaUpdater&) = delete;

  // There is an updater; the menus offer the command only then.
  bool isAvailable() const { return controller_ != nullptr; }
  // Starts the scheduled checks the first time; later calls, and calls
  // without an updater, do nothing.
  void start();
  // A check can start now; false without an updater and while one runs.
  bool canCheckForUpdates() const { return canCheckForUpdates_.get(); }
  // Told after every change of canCheckForUpdates.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

  // "Check for Updates…": a check on the user's behalf (nothing without an updater).
  void checkForUpdates();
  // The user accepted an offered release: fetch and verify its file.
  void download(const UpdateRelease& release);
  // Where notices go (the window's dialogs); until set they are dropped.
  void setPresenter(DezuzaUpdateController::Present present);

  // The updater, for tests; null without one.
  const std::shared_ptr<DezuzaUpdateController>& controller() const { return controller_; }

 private:
  std::shared_ptr<DezuzaUpdateController::Present> presenter_;
  Observable<bool> canCheckForUpdates_{false};
  std::shared_ptr<DezuzaUpdateController> controller_;
  ObservationToken observation_;
  bool started_ = false;
};

}  // namespace dedava::dezuza
