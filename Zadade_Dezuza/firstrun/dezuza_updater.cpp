/*
 * Decides at construction whether a controller exists, and from then on forwards calls to it.
 * Without one, starting, checking and downloading do nothing and canCheckForUpdates stays false.
 * Notices travel back through a shared presenter slot that can be refilled at any time, and the
 * controller's busy state is mirrored into an observable of this wrapper's own.
 */
#include "firstrun/dezuza_updater.h"

#include "appmodel/app_launch_config.h"
#include "foundation/format.h"
#include "foundation/locations.h"
#include "runtime/build_stamp.h"
#include "runtime/settings_store.h"

#include <utility>

#ifndef ZAREVE_UPDATE_FEED_URL
#define ZAREVE_UPDATE_FEED_URL ""
#endif
#ifndef ZAREVE_UPDATE_PUBLIC_KEY
#define ZAREVE_UPDATE_PUBLIC_KEY ""
#endif

namespace dedava::dezuza {

std::optional<Ed25519PublicKey> DezuzaUpdater::builtInPublicKey() {
  return DezuzaUpdateFeed::publicKeyFromBase64(ZAREVE_UPDATE_PUBLIC_KEY);
}

std::string DezuzaUpdater::desktopRefused(const std::filesystem::path& file, std::string_view refusal) {
  // The refusal has to end in a blank: "No application opened " with /c/updates/a.deb gives "No
  // application opened a.deb. Open it yourself; it is in /c/updates."
  return std::string(refusal) + file.filename().string() + ". Open it yourself; it is in " +
         file.parent_path().string() + ".";
}

std::string DezuzaUpdater::feedAddress(const SettingsStore& settings) {
  // A stored text wins even when its address is later refused; that launch then has no updater and
  // does not fall back to the build's default.
  return settings.string(std::string(feedAddressKey)).value_or(ZAREVE_UPDATE_FEED_URL);
}

DezuzaUpdater::Options DezuzaUpdater::Options::production(const SettingsStore& settings) {
  Options options;
  options.feedAddress = DezuzaUpdater::feedAddress(settings);
  options.publicKey = builtInPublicKey();
  options.runningVersion = buildstamp::marketingVersion();
  // A build number that doesn't parse counts as 0, which is below every release, since a feed's
  // build is at least 1.
  options.runningBuild = parseInteger(buildstamp::buildNumber()).value_or(0);
  options.downloadFolder = Locations::applicationCaches() / "updates";
  return options;
}

bool DezuzaUpdater::acceptsFeed(std::string_view feedAddress, const AppLaunchConfig& launchConfig) {
  // Test launches never update themselves.
  if (launchConfig.useMocks || launchConfig.useEphemeralStore) return false;
  return DezuzaUpdateFeed::isAcceptableAddress(feedAddress);
}

DezuzaUpdater::DezuzaUpdater(MainExecutor& main, Executor& background, const AppLaunchConfig& launchConfig,
                             Options options)
    : presenter_(std::make_shared<DezuzaUpdateController::Present>()) {
  // The presenter slot is already made here, so setPresenter works without a controller too.
  // Passing this test also makes the dereference of publicKey below valid.
  if (!acceptsFeed(options.feedAddress, launchConfig) || !options.publicKey) return;
  DezuzaUpdateController::Settings settings;
  settings.feedAddress = std::move(options.feedAddress);
  settings.publicKey = *options.publicKey;
  settings.runningVersion = std::move(options.runningVersion);
  settings.runningBuild = options.runningBuild;
  settings.downloadFolder = std::move(options.downloadFolder);
  settings.firstCheckDelay = options.firstCheckDelay;
  settings.checkInterval = options.checkInterval;
  // Notices reach whoever presents them at the time; a controller that
  // outlives this wrapper (a check still running) tells nobody.
  std::weak_ptr<DezuzaUpdateController::Present> presenter = presenter_;
  controller_ = DezuzaUpdateController::make(main, background, std::move(settings),
                                             [presenter](const DezuzaUpdateNotice& notice) {
                                               // The lock fails once the wrapper is gone. The
                                               // second test covers a slot not yet filled, because
                                               // calling an empty std::function throws.
                                               if (auto present = presenter.lock(); present && *present) {
                                                 (*present)(notice);
                                               }
                                             });
  canCheckForUpdates_.set(controller_->canCheckForUpdates());
  // The listener uses this, controller_ and canCheckForUpdates_. observation_ is declared after
  // both members, so it is destroyed before them; keep that order.
  observation_ = controller_->observe([this] { canCheckForUpdates_.set(controller_->canCheckForUpdates()); });
}

DezuzaUpdater::~DezuzaUpdater() = default;

void DezuzaUpdater::start() {
  if (!controller_ || started_) return;
  started_ = true;
  controller_->startUpdater();
}

ObservationToken DezuzaUpdater::observe(std::function<void()> listener) {
  return canCheckForUpdates_.observe([listener = std::move(listener)](ObservedChange change) {
    // Other kinds of change are passed over, so a listener that reads canCheckForUpdates sees the
    // new value.
    if (change == ObservedChange::didChange) listener();
  });
}

void DezuzaUpdater::checkForUpdates() {
  if (controller_) controller_->checkForUpdates();
}

void DezuzaUpdater::download(const UpdateRelease& release) {
  if (controller_) controller_->download(release);
}

// Assigns into the shared slot instead of replacing the pointer, so the controller's weak
// reference stays valid and its next notice reaches the new presenter.
void DezuzaUpdater::setPresenter(DezuzaUpdateController::Present present) { *presenter_ = std::move(present); }

}  // namespace dedava::dezuza
