/*
 * Checks a signed feed for a build newer than the running one, and downloads that build's file
 * once it is asked to. Checks and downloads share busy_: begin sets it and each run clears it
 * before presenting a notice. The runs are coroutines on the main executor that send the blocking
 * work, fetchRelease or fetchFile, to the background executor. A fetched file is written under a
 * staging name while it is counted and hashed, and takes its final name only when size and
 * checksum match the verified release. Errors become texts in failureText; a cancelled run ends
 * without a notice.
 */
#include "firstrun/dezuza_update_controller.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/http_client.h"
#include "foundation/locations.h"
#include "look/dezuza_branding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

namespace dedava::dezuza {

namespace {

constexpr std::chrono::seconds connectLimit{10};
constexpr std::chrono::seconds feedLimit{60};
// fetchFile sets this limit on silence and no total one, so a large file on a slow line isn't
// given up merely for taking longer than a minute.
constexpr std::chrono::seconds silenceLimit{60};
// fileNameFor accepts no name that starts with a full stop, so a finished file never takes a
// staging file's name.
constexpr std::string_view stagingPrefix = ".update-";
constexpr std::string_view stagingSuffix = ".partial";

std::string hostOf(const std::string& address) { return DezuzaUpdateFeed::host(address).value_or(address); }

std::string versionText(const std::string& version, std::int64_t build) {
  return version + " (build " + formatInteger(build) + ")";
}

std::string bytesText(std::int64_t bytes) { return formatInteger(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// One GET of a small document (the feed or its signature).
HttpResponse fetchSmall(const std::string& address, std::size_t largestBytes, const std::stop_token& stop) {
  HttpRequest request;
  request.url = address;
  request.connectTimeout = connectLimit;
  request.totalTimeout = feedLimit;
  request.maxBodyBytes = largestBytes;
  request.followRedirectsToHttps = true;
  try {
    return performHttp(request, stop);
  } catch (const HttpError& error) {
    // Cancellation keeps a kind of its own so that failureText can tell it from a failure and stay
    // silent.
    if (error.kind() == HttpFailureKind::cancelled) throw UpdateError(UpdateErrorKind::cancelled, error.what());
    if (error.kind() == HttpFailureKind::responseTooLarge) {
      throw UpdateError(UpdateErrorKind::badFeed, "The update information at " + hostOf(address) +
                                                      " is larger than any this program reads, so "
                                                      "it was ignored. Nothing was downloaded.");
    }
    throw UpdateError(UpdateErrorKind::unreachable, "Couldn't reach the update information at " + hostOf(address) +
                                                        ": " + error.what() +
                                                        " Check the internet connection, then try again.");
  }
}

UpdateError answeredStatus(const std::string& address, long status) {
  return UpdateError(UpdateErrorKind::unreachable, "The update server " + hostOf(address) + " answered HTTP " +
                                                       std::to_string(status) + ". Try again later.");
}

// The last segment of the address's path when it makes a plain file name,
// else one made of the release's build.
std::string fileNameFor(const UpdateRelease& release) {
  std::string_view path = release.url;
  // The query goes first, since a slash inside it would mislead the search for the last segment:
  // "/files/app-2.0.bin?from=a/b" gives "app-2.0.bin". Without any slash rfind gives npos, and
  // adding 1 wraps it to 0, so the whole text is the name.
  path = path.substr(0, path.find_first_of("?#"));
  std::string_view name = path.substr(path.rfind('/') + 1);
  // A leading full stop would hide the file or name a folder such as "..", and a leading dash
  // could be read as an option by a command. A name with a space or a percent sign fails the loop
  // below and gets the build's name instead.
  bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' && name.front() != '-';
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-' || c == '+';
    plain = plain && allowed;
  }
  if (plain) return std::string(name);
  return "zareve-veduri-update-" + formatInteger(release.build);
}

// Removes the staging file unless the fetched file was kept.
class StagingFile {
 public:
  explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingFile() {
    if (path_.empty()) return;
    HeldFolder::removeFilePath(path_);
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// What the user is told of a check or download that ended in an error; none
// for a cancelled one, which is nobody's failure.
std::optional<std::string> failureText(const std::exception_ptr& error) {
  try {
    // Throwing again sorts the error by type. The handler for std::exception stands after the
    // named ones, because it would take any of them that derives from it, and a cancellation would
    // then be shown as a failure.
    std::rethrow_exception(error);
  } catch (const UpdateError& update) {
    if (update.kind() == UpdateErrorKind::cancelled) return std::nullopt;
    return update.what();
  } catch (const CancelledError&) {
    return std::nullopt;
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "The update failed for an unknown reason. Try again later.";
  }
}

UpdateError storageError(const std::filesystem::path& folder, const std::string& reason) {
  return UpdateError(UpdateErrorKind::storage, "The update couldn't be saved in " + folder.string() + ": " + reason +
                                                   ". Make room on the disk, then try again.");
}

}  // namespace

std::shared_ptr<DezuzaUpdateController> DezuzaUpdateController::make(MainExecutor& main, Executor& background,
                                                                     Settings settings, Present present) {
  return std::shared_ptr<DezuzaUpdateController>(
      new DezuzaUpdateController(main, background, std::move(settings), std::move(present)));
}

DezuzaUpdateController::DezuzaUpdateController(MainExecutor& main, Executor& background, Settings settings,
                                               Present present)
    : main_(main), background_(background), settings_(std::move(settings)), present_(std::move(present)) {}

DezuzaUpdateController::~DezuzaUpdateController() {
  // A check or download keeps the controller alive through its self parameter, while the schedule
  // holds only a weak pointer between rounds, so this end can come in the middle of its wait,
  // which is cancelled here.
  scheduled_.cancel();
  running_.cancel();
}

ObservationToken DezuzaUpdateController::observe(std::function<void()> listener) {
  return busy_.observe([listener = std::move(listener)](ObservedChange change) {
    if (change == ObservedChange::didChange) listener();
  });
}

void DezuzaUpdateController::startUpdater() {
  if (scheduled_.isValid()) return;
  CoreLog::info("[updates] checking " + hostOf(settings_.feedAddress) + " soon and then daily");
  scheduled_ = spawn(main_, schedule(weak_from_this(), settings_.firstCheckDelay, settings_.checkInterval));
}

Task<void> DezuzaUpdateController::schedule(std::weak_ptr<DezuzaUpdateController> weak,
                                            std::chrono::steady_clock::duration first,
                                            std::chrono::steady_clock::duration interval) {
  auto wait = first;
  // With a first delay of 5 minutes and an interval of 24 hours, rounds come after 5 minutes and
  // then every 24 hours. A round that finds the controller busy is skipped and not made up, and
  // the loop ends when sleepFor answers false.
  while (co_await sleepFor(wait)) {
    wait = interval;
    // self lives for one turn of the loop, so the next wait doesn't keep the controller alive.
    const auto self = weak.lock();
    if (!self) co_return;
    if (self->canCheckForUpdates()) self->begin(runCheck(self, Origin::schedule));
  }
}

void DezuzaUpdateController::begin(Task<void> work) {
  // Set before the work starts: a run that finished first would have its clearing overwritten, and
  // the controller would stay busy.
  busy_.set(true);
  running_ = spawn(main_, std::move(work));
}

void DezuzaUpdateController::checkForUpdates() {
  if (canCheckForUpdates()) begin(runCheck(shared_from_this(), Origin::user));
}

void DezuzaUpdateController::download(const UpdateRelease& release) {
  if (canCheckForUpdates()) begin(runDownload(shared_from_this(), release));
}

void DezuzaUpdateController::present(const DezuzaUpdateNotice& notice) const {
  if (present_) present_(notice);
}

Task<void> DezuzaUpdateController::runCheck(std::shared_ptr<DezuzaUpdateController> self, Origin origin) {
  const Settings& settings = self->settings_;
  std::optional<UpdateRelease> release;
  std::optional<std::string> failure;
  try {
    // The settings are copied into the closure, so the background work reads nothing of the
    // controller.
    auto fetch = [settings](const TaskContext& context) { return fetchRelease(settings, context.stopToken); };
    release = co_await runInBackground(self->background_, std::move(fetch));
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  // Cleared before the notice is presented, so that the receiver can start a download from within
  // present.
  self->busy_.set(false);
  if (failure) {
    CoreLog::info("[updates] check failed: " + *failure);
    if (origin == Origin::user) self->present(failedNotice(false, *failure));
    co_return;
  }
  if (!release) co_return;
  // Builds decide, not version texts. With build 41 running, 42 is offered, while 41 or 40 tells a
  // user who asked that the program is up to date and a scheduled check says nothing.
  if (release->build > settings.runningBuild) {
    CoreLog::info("[updates] " + versionText(release->version, release->build) + " is available");
    self->present(availableNotice(settings, *release));
  } else if (origin == Origin::user) {
    self->present(upToDateNotice(settings));
  }
}

Task<void> DezuzaUpdateController::runDownload(std::shared_ptr<DezuzaUpdateController> self, UpdateRelease release) {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> failure;
  try {
    auto fetch = [settings = self->settings_, release](const TaskContext& context) {
      return fetchFile(settings, release, context.stopToken);
    };
    file = co_await runInBackground(self->background_, std::move(fetch));
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  self->busy_.set(false);
  if (failure) {
    CoreLog::info("[updates] download failed: " + *failure);
    self->present(failedNotice(true, *failure));
    co_return;
  }
  if (!file) co_return;
  CoreLog::info("[updates] " + versionText(release.version, release.build) + " verified at " + file->string());
  self->present(downloadedNotice(release, *file));
}

UpdateRelease DezuzaUpdateController::fetchRelease(const Settings& settings, const std::stop_token& stop) {
  const HttpResponse feed = fetchSmall(settings.feedAddress, DezuzaUpdateFeed::largestFeedBytes, stop);
  if (feed.status != 200) throw answeredStatus(settings.feedAddress, feed.status);
  const std::string signatureAddress = DezuzaUpdateFeed::signatureAddress(settings.feedAddress);
  const HttpResponse signature = fetchSmall(signatureAddress, DezuzaUpdateFeed::largestSignatureBytes, stop);
  if (signature.status == 404) {
    // No signature is the same as a wrong one.
    return DezuzaUpdateFeed::verifiedRelease(feed.body, {}, settings.publicKey);
  }
  // Any other answer is the server's trouble and not a missing signature, so it is reported as a
  // status and the feed is left unjudged.
  if (signature.status != 200) throw answeredStatus(signatureAddress, signature.status);
  return DezuzaUpdateFeed::verifiedRelease(feed.body, signature.body, settings.publicKey);
}

std::filesystem::path DezuzaUpdateController::fetchFile(const Settings& settings, const UpdateRelease& release,
                                                        const std::stop_token& stop) {
  // Checked before the folder is touched, so a refused address leaves nothing on the disk.
  if (!DezuzaUpdateFeed::isAcceptableAddress(release.url)) {
    throw UpdateError(UpdateErrorKind::refusedAddress,
                      "The update's file isn't offered over a secure (https) address, so it wasn't downloaded. "
                      "Nothing was kept or opened.");
  }
  const std::filesystem::path& folder = settings.downloadFolder;
  std::filesystem::path stagingPath;
  try {
    makePrivateDirectory(folder);
    // The staging file is made in the folder of the final one, so the move at the end stays in one
    // file system.
    stagingPath = createPrivateFile(folder, stagingPrefix, stagingSuffix);
  } catch (const std::filesystem::filesystem_error& error) {
    throw storageError(folder, error.code().message());
  }
  // From here on every throw removes the staging file. out is declared after it and so is
  // destroyed first, which closes the descriptor before the file is removed.
  StagingFile staging(stagingPath);
  // The staging file this fetch made, opened from its folder as the writer
  // opens a file.
  struct Out {
    int fd = -1;
    ~Out() {
      if (fd >= 0) ::close(fd);
    }
  } out;
  try {
    out.fd = HeldFolder::reach(folder).openForWriting(stagingPath.filename().string(), O_WRONLY | O_TRUNC);
  } catch (const DurableFileError& error) {
    throw storageError(folder, "the staging file could not be opened (" + error.reason() + ")");
  }

  Sha256 hasher;
  std::int64_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  long status = 0;
  HttpRequest request;
  request.url = release.url;
  request.connectTimeout = connectLimit;
  request.idleTimeout = silenceLimit;
  request.followRedirectsToHttps = true;
  request.onResponseHead = [&status](long answered, const HttpHeaders&) {
    status = answered;
    // An answer other than 200 is turned down at its head, so that an error page isn't taken for
    // the file.
    return answered == 200;
  };
  request.onBodyChunk = [&](std::string_view piece) {
    // Tested before writing, so the staging file never grows past the signed size. With 1000 bytes
    // signed and 900 received, a piece of 100 is taken and one of 101 stops the download.
    if (received + static_cast<std::int64_t>(piece.size()) > release.sizeBytes) {
      tooLarge = true;
      return false;
    }
    if (DurableFile::writeAll(out.fd, piece) != 0) {
      writeFailed = true;
      return false;
    }
    // The hash runs over the pieces as they are written, which saves reading the file back.
    hasher.update(piece);
    received += static_cast<std::int64_t>(piece.size());
    return true;
  };
  const std::string host = hostOf(release.url);
  try {
    const HttpResponse response = performHttp(request, stop);
    if (status == 0) status = response.status;
  } catch (const HttpError& error) {
    // A callback that stopped the transfer left its reason in a flag; the flags are read first so
    // that the user hears that reason and not a connection problem.
    if (tooLarge) {
      throw UpdateError(UpdateErrorKind::fileMismatch,
                        "The update's file is larger than the signed release information says (" +
                            bytesText(release.sizeBytes) + "), so it was deleted. Nothing was opened.");
    }
    if (writeFailed) throw storageError(folder, "writing the file failed");
    if (error.kind() == HttpFailureKind::cancelled) throw UpdateError(UpdateErrorKind::cancelled, error.what());
    throw UpdateError(UpdateErrorKind::unreachable, "Couldn't download the update from " + host + ": " + error.what() +
                                                        " Check the internet connection, then try "
                                                        "again; nothing was kept.");
  }
  if (status != 200) throw answeredStatus(release.url, status);
  // The descriptor is taken out of out first, so its destructor won't close it again. close can
  // report a write error held back until now; after EINTR Linux has already released the
  // descriptor, so that isn't counted as a failure.
  const int closed = ::close(std::exchange(out.fd, -1));
  if (closed != 0 && errno != EINTR) throw storageError(folder, "writing the file failed");
  // Too many bytes were stopped above, so this catches a file that ended early.
  if (received != release.sizeBytes) {
    throw UpdateError(UpdateErrorKind::fileMismatch,
                      "The update's file has " + bytesText(received) + ", but the signed release information says " +
                          bytesText(release.sizeBytes) + ", so it was deleted. Nothing was opened.");
  }
  if (hexString(hasher.finish()) != release.sha256) {
    throw UpdateError(UpdateErrorKind::fileMismatch,
                      "The update's file doesn't match the checksum in the signed release information, so it was "
                      "deleted. Nothing was opened.");
  }
  const std::filesystem::path target = folder / fileNameFor(release);
  try {
    // Only a file that passed both checks reaches its final name.
    DurableFile::moveInto(staging.path(), target);
  } catch (const DurableFileError& error) {
    throw storageError(folder, error.what());
  }
  // Comes after the move, so a move that throws still has the staging file removed.
  staging.keep();
  return target;
}

DezuzaUpdateNotice DezuzaUpdateController::upToDateNotice(const Settings& settings) {
  DezuzaUpdateNotice notice;
  notice.kind = DezuzaUpdateNotice::Kind::upToDate;
  notice.title = "You're up to date";
  notice.message = std::string(DezuzaBranding::productName) + " " +
                   versionText(settings.runningVersion, settings.runningBuild) + " is the newest version.";
  return notice;
}

DezuzaUpdateNotice DezuzaUpdateController::availableNotice(const Settings& settings, const UpdateRelease& release) {
  DezuzaUpdateNotice notice;
  notice.kind = DezuzaUpdateNotice::Kind::available;
  notice.title = std::string(DezuzaBranding::productName) + " " + release.version + " is available";
  notice.message = "You have " + versionText(settings.runningVersion, settings.runningBuild) + ". Download " +
                   versionText(release.version, release.build) + " (" + formatFileSize(release.sizeBytes) +
                   ")? Its file is checked against the signed release information, and nothing is installed until "
                   "you open it.";
  // The release travels with the notice, so that its receiver can pass it to download.
  notice.release = release;
  return notice;
}

DezuzaUpdateNotice DezuzaUpdateController::downloadedNotice(const UpdateRelease& release,
                                                            const std::filesystem::path& file) {
  DezuzaUpdateNotice notice;
  notice.kind = DezuzaUpdateNotice::Kind::downloaded;
  notice.title = std::string(DezuzaBranding::productName) + " " + release.version + " is downloaded";
  notice.message = "Its size and checksum match the signed release information. It is shown in the file manager as " +
                   file.filename().string() + "; open it to install the new version.";
  notice.release = release;
  notice.file = file;
  return notice;
}

DezuzaUpdateNotice DezuzaUpdateController::failedNotice(bool whileDownloading, const std::string& message) {
  DezuzaUpdateNotice notice;
  notice.kind = DezuzaUpdateNotice::Kind::failed;
  notice.title = whileDownloading ? "Couldn't download the update" : "Couldn't check for updates";
  notice.message = message;
  return notice;
}

}  // namespace dedava::dezuza
