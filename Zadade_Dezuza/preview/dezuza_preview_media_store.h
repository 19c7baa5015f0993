// Makes every recording of the open session playable in the clip editor.
// For each recording it decides in the background whether the engine plays
// the file as it is (`original`), whether a preview copy made earlier can be
// used (`ready`), or whether a copy must be made (`building`, then `ready`),
// and reports failures and unreachable recordings as `failed` with a sentence
// for the user. Copies are made one at a time (the build slot, first come
// first served). Main thread only; a store-wide generation, replaced by
// cancelAll(), makes every late result of older work fall away.
#pragma once

#include "appmodel/app_model.h"
#include "appmodel/observable.h"
#include "async/executor.h"
#include "async/job.h"
#include "async/lifetime.h"
#include "foundation/uuid.h"
#include "library/dezuza_recording_availability.h"
#include "library/dezuza_recording_hash_memo.h"
#include "media/media_cache.h"
#include "media/preview_copies.h"
#include "preview/preview_completion.h"
#include "preview/preview_scratch_hygiene.h"
#include "session/dezuza_preview_media_state.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaPreviewMediaStore {
 public:
  using States = std::map<std::filesystem::path, DezuzaPreviewMediaState>;
  using Bookmark = std::optional<std::vector<std::uint8_t>>;

  // What the store does to files, each replaceable in tests. Blocking ones
  // run on the background executor.
  struct Services {
    // Whether the engine plays the file with the needed kinds of track.
    std::function<bool(const std::filesystem::path&, bool needsVideo, bool needsAudio)> playability;
    // The recording content hash (the memo of recording availability).
    std::function<std::string(const std::filesystem::path&)> contentHash;
    std::function<std::optional<AppModel::BookmarkedLocation>(const Bookmark&)> bookmarkedLocation;
    std::function<FFmpegTool::ProbeResult(const std::filesystem::path&, const std::stop_token&)> probe;
    // Makes a copy (a trial with a duration limit, or the whole copy).
    struct MakeRequest {
      enum class Plan { rewrap, copyVideo, convert };
      Plan plan = Plan::convert;
      std::filesystem::path input, output;
      FFmpegTool::ProbeResult probe;
      AudioChannelRouting routing;
      std::optional<double> durationLimit, totalDuration;
      FFmpegTool::ProgressCallback progress;
    };
    std::function<void(const MakeRequest&, const std::stop_token&)> makeCopy;
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
    DezuzaPreviewScratchHygiene::System scratch;

    // The engine's probe, the shared hash memo, the application model's
    // bookmarks, ffprobe, ffmpeg's rewrap and proxy, the volume's free space.
    static Services real();
  };

  // Replaces the copy build (store tests use a stand-in).
  using Build = std::function<Task<void>(DezuzaPreviewMediaStore&, std::filesystem::path source,
                                         std::optional<std::string> contentHash, Uuid generation)>;

  DezuzaPreviewMediaStore(MainExecutor& main, Executor& background, MediaCache cache,
                          Services services = Services::real(), Build build = {});
  ~DezuzaPreviewMediaStore();
  DezuzaPreviewMediaStore(const DezuzaPreviewMediaStore&) = delete;
  DezuzaPreviewMediaStore& operator=(const DezuzaPreviewMediaStore&) = delete;

  // Observed by views; an equal map notifies nobody.
  Observable<States> states;

  std::optional<DezuzaPreviewMediaState> state(const std::filesystem::path& recording) const;
  // The copy when ready; the recording as given when original; else none.
  std::optional<std::filesystem::path> playbackURL(const std::filesystem::path& recording) const;

  void prepare(const std::filesystem::path& source, const std::optional<std::string>& contentHash);
  // Records a recording of the session (its name, content hash and bookmark,
  // replacing what was known) and prepares it.
  void prepareRecording(const SourceAsset& recording);
  void retry(const std::filesystem::path& source, const std::optional<std::string>& contentHash);
  void cancelAll();
  void markUnavailable(const SourceAsset& source, const DezuzaRecordingAvailability& availability);
  // Checks again whether an original recording, or one that failed for an
  // availability problem, is in place.
  Task<void> recheckPresence(std::filesystem::path recording);
  // Records what the session knows of a recording (replacing an earlier entry).
  void record(const std::filesystem::path& source, std::string name, std::optional<std::string> contentHash,
              Bookmark bookmark);

  // Told when a recheck changes or clears a recording's availability.
  std::function<void(const std::filesystem::path&, const DezuzaRecordingAvailability&)> onAvailabilityChange;

  // The build slot: one copy is made at a time. A turn answers true when the
  // slot is its holder's; a stopped turn answers false and is passed over.
  preview::PreviewCompletion<bool> acquireBuildSlot();
  void releaseBuildSlot();
  // Waits for the build slot on behalf of the awaiting task: true once the
  // slot is the task's, false as soon as the task is stopped (a cancelAll);
  // when the store goes meanwhile, the wait ends with CancelledError.
  Task<bool> waitForBuildSlot();
  bool isBuildSlotHeld() const { return buildSlotHeld_; }
  // Whether the recording is unchanged since the identity was taken (none:
  // it was absent); a change removes the copy and its receipt and fails the
  // recording.
  bool sourceIsUnchanged(const std::filesystem::path& source, const std::optional<DezuzaFileIdentity>& identity,
                         const std::filesystem::path& preview);
  // Shows a progress report of a copy being made, while it is still building
  // in the current generation.
  void reportProgress(const std::filesystem::path& source, const Uuid& generation, double fraction);
  // The progress callback of a copy being made, called on ffmpeg's progress
  // thread: it touches nothing of the store there, and posts each report to
  // the main thread, where it is shown only while the store lives.
  FFmpegTool::ProgressCallback progressReporter(const std::filesystem::path& source, const Uuid& generation);

  const Uuid& generation() const { return generation_; }
  MainExecutor& mainExecutor() { return main_; }
  Executor& backgroundExecutor() { return background_; }
  // Follows the store: work that may outlive it awaits through guarded().
  Lifetime::Watch lifetime() const { return lifetime_.watch(); }
  const MediaCache& cache() const { return cache_; }
  const Services& services() const { return services_; }
  std::optional<DezuzaFileIdentity> readySourceIdentity(const std::filesystem::path& source) const;
  std::size_t runningTasks() const { return tasks_.size(); }

  // Used by the build.
  void setState(const std::filesystem::path& source, DezuzaPreviewMediaState state);
  void markUnavailable(const std::filesystem::path& source, const DezuzaRecordingAvailability& availability);
  void setReadySourceIdentity(const std::filesystem::path& source, const std::optional<DezuzaFileIdentity>& identity);
  const Bookmark* bookmarkOf(const std::filesystem::path& source) const;
  // The copy build.
  static Task<void> buildCopy(DezuzaPreviewMediaStore& store, std::filesystem::path source,
                              std::optional<std::string> contentHash, Uuid generation);

  static constexpr const char* waitingLabel = "Waiting for another recording's preview copy";
  static constexpr const char* changedMessage =
      "The recording changed while its preview was being checked or built. Click Try Again to use the current "
      "recording.";

 private:
  struct Recording {
    std::string name;
    std::optional<std::string> contentHash;
    Bookmark bookmark;
  };

  Task<void> preparation(std::filesystem::path key, std::optional<std::string> contentHash, Uuid generation);
  std::string unavailableMessage(const std::filesystem::path& url,
                                 const DezuzaRecordingAvailability& availability) const;
  std::filesystem::path previewFolder(const std::filesystem::path& key) const;
  void removeState(const std::filesystem::path& key);

  MainExecutor& main_;
  Executor& background_;
  MediaCache cache_;
  Services services_;
  Build build_;
  Uuid generation_ = Uuid::random();
  std::map<std::filesystem::path, DezuzaFileIdentity> readySourceIdentities_;
  std::map<std::filesystem::path, OwnedJob<void>> tasks_;
  std::map<std::filesystem::path, Recording> recordings_;
  std::map<std::filesystem::path, DezuzaRecordingAvailability> unavailable_;
  std::set<std::filesystem::path> sweptDirectories_;
  bool buildSlotHeld_ = false;
  std::deque<preview::PreviewCompletion<bool>> buildSlotWaiters_;
  Lifetime lifetime_;  // ends first: its tasks and callbacks touch the store only while it lives
};

// The recording's verdict elsewhere when it is not at its path, and the
// availability check of a recheck; blocking, never throwing.
DezuzaRecordingAvailability previewAvailability(const std::filesystem::path& url,
                                                const std::optional<std::string>& contentHash,
                                                const DezuzaPreviewMediaStore::Bookmark* bookmark,
                                                const DezuzaPreviewMediaStore::Services& services);

}  // namespace dedava::dezuza
