// The preview copy build: decides whether the engine plays a recording as it
// is, reuses a confirmed copy from the media cache, or makes a copy by
// rewrapping its streams into an MP4 or converting it into a light proxy,
// chosen by short trials. It reports only through the store and throws
// nothing; a build that is no longer current stops without touching states,
// and its scratch folder goes on every way out.
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/volume_free_space.h"
#include "preview/dezuza_preview_media_store.h"
#include "preview/preview_copy_receipt.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <variant>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using MakeRequest = DezuzaPreviewMediaStore::Services::MakeRequest;
using Plan = MakeRequest::Plan;
using State = DezuzaPreviewMediaState;

namespace {

// A path that can't be examined counts as no file: the error code form returns false instead of
// throwing, so a disk that has gone away reads as a missing recording or copy.
bool copyFileExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void removeQuietly(const fs::path& path) { HeldFolder::removePathQuietly(path); }

// The bytes the convert plan expects per second of recording:
// (1.25 × video bit rate + audio bit rate) / 8.
constexpr double convertBytesPerSecond =
    (1.25 * FFmpegTool::previewVideoBitsPerSecond + FFmpegTool::previewAudioBitsPerSecond) / 8.0;

std::string errorText(const std::exception& error) { return error.what(); }

// Two ways to recognise a full disk: the ENOSPC code when the exception carries one, otherwise the
// system's wording inside the text, for failures that arrive as plain messages. The answer picks
// which failure text buildCopy shows.
bool isDiskFull(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error); system && system->code().value() == ENOSPC) {
    return true;
  }
  return std::string_view(error.what()).find("No space left on device") != std::string_view::npos;
}

// The verdicts of step 2: at the path (none when no file is there), elsewhere
// (only when no file was there) and the hash of a present file.
struct Verdicts {
  std::optional<DezuzaRecordingAvailability> atPath;
  std::optional<DezuzaRecordingAvailability> elsewhere;
  std::optional<std::string> hash;
};

// Runs as background work on its own copies of the arguments. Exactly one of atPath and elsewhere
// is filled, following the flag, so the caller may read elsewhere unchecked whenever the flag was
// false.
Verdicts judge(const fs::path& source, const std::optional<std::string>& contentHash,
               const DezuzaPreviewMediaStore::Bookmark& bookmark, bool atPath,
               const DezuzaPreviewMediaStore::Services& services) {
  Verdicts verdicts;
  if (atPath) {
    try {
      std::string hash = services.contentHash(source);
      // Without a recorded hash there is nothing to compare with, so whatever readable file sits
      // at the path is accepted and its own hash goes on to name the copy.
      bool matches = !contentHash || hash == *contentHash;
      verdicts.atPath =
          matches ? DezuzaRecordingAvailability::present(source) : DezuzaRecordingAvailability::differentFile(source);
      // The hash of a different file is held back, so it can't be used to name a copy.
      if (matches) verdicts.hash = hash;
    } catch (const std::exception&) {
      // A throw from hashing becomes a verdict about the file, so the build reports it as
      // unavailable instead of ending with an exception.
      verdicts.atPath = DezuzaRecordingAvailability::unreadable(source);
    }
    return verdicts;
  }
  verdicts.elsewhere = previewAvailability(source, contentHash, &bookmark, services);
  return verdicts;
}

// Gives the build slot back and removes the scratch folder on every way out
// (the slot first).
struct BuildCleanup {
  std::function<void()> releaseSlot;  // does nothing once the store has gone
  std::optional<fs::path> scratch;
  // Stays false until the wait for the slot has succeeded. A build that ends earlier, or whose
  // wait was refused, must not give back a slot that another build may hold.
  bool holdsSlot = false;
  ~BuildCleanup() {
    if (holdsSlot) releaseSlot();
    if (scratch) removeQuietly(*scratch);
  }
};

}  // namespace

// Every wait below is followed by current() or checkpoint() before the next state is set, because
// a newer build may have started for this recording or the task may have been cancelled meanwhile.
// The path, hash and generation are taken by value, so they stay valid across the waits.
Task<void> DezuzaPreviewMediaStore::buildCopy(DezuzaPreviewMediaStore& store, fs::path source,
                                              std::optional<std::string> contentHash, Uuid generation) {
  // Taken before the first wait. Each guarded await checks it on resuming and ends the build there
  // if the store has gone, so the store reference isn't used afterwards.
  const Lifetime::Watch owner = store.lifetime();
  const TaskContext& context = co_await currentContext();
  auto current = [&] { return store.generation() == generation && !context.isCancelled(); };
  auto fail = [&](std::string message) { store.setState(source, State::failed(std::move(message))); };
  // A copy, which the background lambdas copy again, so that work already running doesn't reach
  // back into the store.
  const Services services = store.services();
  Executor& background = store.backgroundExecutor();

  // 1–3. Where the recording is, and the hash that names its copy.
  if (!current()) co_return;
  // Looked up once and kept for the whole build. The verdict, the identity, the probe and the copy
  // check all follow this one answer, even if the file appears or disappears meanwhile.
  bool atPath = copyFileExists(source);
  Bookmark bookmark;
  // Copied out of the store because the background work reads it while the store may change its
  // own entry.
  if (const Bookmark* known = store.bookmarkOf(source)) bookmark = *known;
  auto judging = [source, contentHash, bookmark, atPath, services](const TaskContext&) {
    return judge(source, contentHash, bookmark, atPath, services);
  };
  auto judgingAwaiter = runInBackground(background, std::move(judging));
  Verdicts verdicts = co_await guarded(owner, judgingAwaiter);
  if (!current()) co_return;
  std::string hash;
  if (!verdicts.atPath) {
    // With the recording gone and no recorded hash, no copy can be named, so the verdict about
    // other places is the final answer. With a hash the build goes on, since a copy in the cache
    // may still serve.
    if (!contentHash) {
      store.markUnavailable(source, *verdicts.elsewhere);
      co_return;
    }
    hash = *contentHash;
  } else if (!verdicts.atPath->isPresent()) {
    store.markUnavailable(source, *verdicts.atPath);
    co_return;
  } else if (!verdicts.hash) {
    store.markUnavailable(source, DezuzaRecordingAvailability::unreadable(source));
    co_return;
  } else {
    hash = *verdicts.hash;
  }

  // 4. The cache's places. A recorded hash that is no hash names no file.
  MediaCache::Location location = store.cache().location(source);
  fs::path previewFolder = location.directory(MediaCache::Kind::preview);
  fs::path copy;
  try {
    copy = location.file(MediaCache::Kind::preview, hash);
  } catch (const std::exception& error) {
    fail("Couldn't make a preview copy: " + withFinalPeriod(errorText(error)));
    co_return;
  }
  fs::path receipt = DezuzaPreviewCacheProvenance::receiptFile(copy);
  std::string disk = location.isOnRecordingsDrive ? "the disk that holds this recording" : "this computer’s disk";

  // 5–6. The recording's identity; without the recording only a copy can help.
  std::optional<DezuzaFileIdentity> sourceIdentity;
  if (atPath) {
    try {
      sourceIdentity = DezuzaFileIdentity::of(source);
    } catch (const std::exception& error) {
      fail("Couldn't identify the current recording: " + errorText(error));
      co_return;
    }
  } else if (!copyFileExists(copy)) {
    store.markUnavailable(source, *verdicts.elsewhere);
    co_return;
  }
  // Stricter than current(): the recording and copy must also pass the store's check against the
  // identity taken at the start. It is asked after long waits, before anything is reused, deleted
  // or published. sourceIdentity is empty when the recording is missing.
  auto checkpoint = [&] { return current() && store.sourceIsUnchanged(source, sourceIdentity, copy); };
  // Returns the awaiter without waiting. Callers keep it in a local and await it through guarded,
  // so it outlives the suspension.
  auto plays = [&](const fs::path& file, bool needsVideo, bool needsAudio) {
    auto ask = [file, needsVideo, needsAudio, services](const TaskContext&) {
      return services.playability(file, needsVideo, needsAudio);
    };
    return runInBackground(background, std::move(ask));
  };

  // 7. The probe. Its failure comes back as text, so that only a store gone
  // meanwhile ends the build at the await.
  using Probed = std::variant<FFmpegTool::ProbeResult, std::string>;
  // When the recording is missing the copy is probed in its place, and the streams found there
  // decide what the playability check asks for.
  const fs::path probed = atPath ? source : copy;
  auto probing = [probed, services](const TaskContext& work) -> Probed {
    try {
      return services.probe(probed, work.stopToken);
    } catch (const std::exception& error) {
      return errorText(error);
    }
  };
  auto probingAwaiter = runInBackground(background, std::move(probing));
  Probed probeOutcome = co_await guarded(owner, probingAwaiter);
  if (const std::string* failure = std::get_if<std::string>(&probeOutcome)) {
    // A probe stopped by cancellation also comes back as text, so the failure is shown only while
    // this build is current.
    if (current()) fail("Couldn't read this recording: " + *failure);
    co_return;
  }
  FFmpegTool::ProbeResult probe = std::get<FFmpegTool::ProbeResult>(std::move(probeOutcome));
  if (!checkpoint()) co_return;

  // 9. A copy already in the cache is used when its receipt confirms it.
  if (copyFileExists(copy)) {
    std::optional<DezuzaFileIdentity> copyIdentity;
    try {
      copyIdentity = DezuzaFileIdentity::of(copy);
    } catch (const std::exception&) {
    }
    // With the recording missing, a copy without a readable receipt is left on disk: this return
    // comes before the removal below, so the copy is still there once the original is reconnected.
    auto provenance = DezuzaPreviewCacheProvenance::read(receipt);
    if (!atPath && !provenance) {
      fail("The preview copy can't be confirmed as this recording, and the original is missing at " + source.string() +
           ". Reconnect the original and click Try Again.");
      co_return;
    }
    // The receipt must match the copy as it is now and, when the recording is present, the
    // recording as it is now. If the recording was replaced since the copy was made, the source
    // half differs and the copy is made anew.
    bool confirmed = provenance && copyIdentity && provenance->preview == receiptIdentity(*copyIdentity, copy) &&
                     (!atPath || provenance->source == receiptIdentity(*sourceIdentity, source));
    if (confirmed) {
      auto asking = plays(copy, probe.hasVideo, probe.hasAudio);
      bool copyPlays = co_await guarded(owner, asking);
      if (!checkpoint()) co_return;
      std::optional<DezuzaFileIdentity> fresh;
      try {
        fresh = DezuzaFileIdentity::of(copy);
      } catch (const std::exception&) {
      }
      // The identity is read again because the copy could have been swapped during the playability
      // check. A failed second reading leaves fresh empty, which differs from copyIdentity, so the
      // copy is not used.
      if (copyPlays && fresh == copyIdentity) {
        store.setReadySourceIdentity(source, sourceIdentity);
        store.setState(source, State::ready(copy));
        co_return;
      }
    }
    // Reached by a copy that is unconfirmed, unplayable or changed. The receipt goes with it, so
    // it can't be matched against the next copy of that name.
    HeldFolder::removeFilePath(copy);
    HeldFolder::removeFilePath(receipt);
  }
  if (!atPath) {
    fail(source.filename().string() + " is missing and its preview copy is unreadable. Put the original back in " +
         source.parent_path().string() + " and click Try Again.");
    co_return;
  }

  // 11–13. Plays as it is? Otherwise a scratch folder for the copy.
  AudioChannelRouting routing =
      AudioChannelRouting::decide(probe.firstAudioChannelCount, probe.firstAudioChannelLayout, probe.formatName);
  bool declared = routing.kind == AudioChannelRouting::Kind::declared;
  bool playsAsIs = false;
  // Only a recording whose routing is declared may play untouched. For other kinds the engine
  // isn't even asked, and a copy is made.
  if (declared) {
    auto asking = plays(source, probe.hasVideo, probe.hasAudio);
    playsAsIs = co_await guarded(owner, asking);
  }
  if (!checkpoint()) co_return;
  if (playsAsIs) {
    store.setState(source, State::original());
    co_return;
  }
  // Declared before the folder exists and before the slot is taken, so every later return or
  // exception passes through its destructor.
  BuildCleanup cleanup{store.lifetime_.guard([&store] { store.releaseBuildSlot(); }), std::nullopt, false};
  fs::path scratch = previewFolder / (std::string(DezuzaPreviewScratchHygiene::scratchPrefix) + Uuid::random().text());
  try {
    location.createDirectory(MediaCache::Kind::preview);
    // Recorded before the folder is created, so a failure halfway through creation or while
    // writing the owner record still removes what was made.
    cleanup.scratch = scratch;
    const HeldFolder held = HeldFolder::reach(scratch, HeldFolder::Missing::create);
    // Marks the folder with this process, if its identity can be determined; otherwise the folder
    // stays without a record.
    if (auto owner = DezuzaPreviewScratchHygiene::ScratchOwner::of(static_cast<std::int32_t>(::getpid()))) {
      held.write(std::string(DezuzaPreviewScratchHygiene::ownerFileName), owner->record());
    }
  } catch (const std::exception& error) {
    fail("Couldn't create the preview folder: " + errorText(error));
    co_return;
  }

  // 14. Trials of 8 seconds choose the plan.
  fs::path trialFile = scratch / ("probe-" + copy.filename().string());
  // Makes a short copy with the given plan and asks whether it plays. Making it may fail for any
  // reason; that counts as false and moves the choice to the next plan instead of failing the
  // build.
  auto trial = [&](Plan plan, bool needsVideo, bool needsAudio) {
    MakeRequest request{plan, source, trialFile, probe, routing, 8.0, std::nullopt, {}};
    auto attempt = [request, needsVideo, needsAudio, services](const TaskContext& work) {
      try {
        services.makeCopy(request, work.stopToken);
      } catch (const std::exception&) {
        return false;
      }
      return services.playability(request.output, needsVideo, needsAudio);
    };
    return runInBackground(background, std::move(attempt));
  };
  // Convert is the fallback and has no trial. Declared recordings try rewrap, then copyVideo if
  // they have video; undeclared ones with video try only copyVideo. An undeclared recording with
  // sound alone goes straight to convert.
  Plan plan = Plan::convert;
  if (!declared && probe.hasVideo) {
    auto trying = trial(Plan::copyVideo, true, probe.hasAudio);
    bool good = co_await guarded(owner, trying);
    plan = good ? Plan::copyVideo : Plan::convert;
  } else if (declared) {
    auto trying = trial(Plan::rewrap, probe.hasVideo, probe.hasAudio);
    bool good = co_await guarded(owner, trying);
    if (good) {
      plan = Plan::rewrap;
    } else if (probe.hasVideo) {
      auto tryingAgain = trial(Plan::copyVideo, true, probe.hasAudio);
      bool second = co_await guarded(owner, tryingAgain);
      plan = second ? Plan::copyVideo : Plan::convert;
    }
  }
  // Removed before the wait for the slot and the free space measurement, so the trial takes no
  // room from the real copy.
  removeQuietly(trialFile);

  // 15–16. One copy at a time.
  if (!checkpoint()) co_return;
  // This only chooses what the user sees while waiting; the slot itself is taken by the wait
  // below.
  if (store.isBuildSlotHeld()) {
    CoreLog::info("Preview copy: " + CoreLog::escaped(source.filename().string()) + " waits for the build slot");
    store.setState(source, State::building(std::nullopt, waitingLabel));
  }
  auto waiting = store.waitForBuildSlot();
  if (!co_await guarded(owner, std::move(waiting))) co_return;
  // Set straight after the wait succeeds, before the checkpoint, so that a build found outdated
  // there still gives the slot back.
  cleanup.holdsSlot = true;
  if (!checkpoint()) co_return;

  // 17. Room for it.
  std::int64_t planBytes = 0;
  if (plan == Plan::convert) {
    double estimate = std::ceil(probe.duration * convertBytesPerSecond);
    // The cast below is defined only for values that fit 64 bits, whose limit is about 9.22e18. A
    // duration that is not a number, negative or absurdly long stops here.
    if (!std::isfinite(estimate) || estimate < 0 || estimate >= 9.2e18) {
      fail("Couldn't read this recording: its length is out of range for a preview copy.");
      co_return;
    }
    planBytes = static_cast<std::int64_t>(estimate);
  } else {
    std::error_code error;
    auto size = fs::file_size(source, error);
    // The other plans are expected to need about the size of the recording. An unreadable size
    // counts as 0, and the cap at half the 64-bit range leaves room for adding a margin without
    // overflow.
    planBytes = error ? 0 : static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX / 2));
  }
  auto freeBytes = services.freeBytes(scratch);
  if (!freeBytes) {
    fail("Couldn't measure free space on " + disk + ". Click Try Again once it is reachable.");
    co_return;
  }
  if (auto shortfall = DezuzaPreviewScratchHygiene::capacityShortfall(
          planBytes, *freeBytes, disk,
          VolumeFreeSpace::workingMargin(DezuzaPreviewScratchHygiene::workingMarginBytes))) {
    fail(*shortfall);
    co_return;
  }

  // 18–24. Make, verify and publish the copy with its receipt.
  std::string label =
      plan == Plan::rewrap ? "Copying this recording for preview" : "Converting this recording for preview";
  if (!location.isOnRecordingsDrive)
    label += " on this computer, because the recording's own drive can't be written to";
  store.setState(source, State::building(std::nullopt, label));
  // Written under a temporary name in the scratch folder. The copy's real name appears only
  // through the rename after verification, so an interrupted build leaves no half-written file
  // there.
  fs::path partial = scratch / (hash + ".partial.mp4");
  // Unlike a trial, this has no length limit, and it passes the duration and a progress reporter
  // tied to this generation.
  MakeRequest request{plan,    source,       partial,        probe,
                      routing, std::nullopt, probe.duration, store.progressReporter(source, generation)};
  std::optional<std::string> makeFailure;
  bool diskFull = false;
  try {
    auto making = [request, services](const TaskContext& work) { services.makeCopy(request, work.stopToken); };
    auto makingAwaiter = runInBackground(background, std::move(making));
    co_await guarded(owner, makingAwaiter);
  } catch (const CancelledError&) {
    co_return;
  } catch (const std::exception& error) {
    makeFailure = errorText(error);
    diskFull = isDiskFull(error);
  }
  // Asked before a failure is reported as well, so an outdated build doesn't overwrite the state
  // of its successor.
  if (!current()) co_return;
  if (!makeFailure) {
    auto asking = plays(partial, probe.hasVideo, probe.hasAudio);
    bool verified = co_await guarded(owner, asking);
    if (!checkpoint()) co_return;
    if (!verified) {
      fail(
          "This computer can't play this recording's format, even after converting it. You can still trim clips "
          "with the transcript and export them.");
      co_return;
    }
    try {
      try {
        HeldFolder::reach(partial.parent_path())
            .renameInto(partial.filename().string(), HeldFolder::reach(copy.parent_path()), copy.filename().string());
      } catch (const DurableFileError& error) {
        // Rethrown with its error number so that isDiskFull can recognise a full disk from the
        // code. An error without a number, 0, is given ELOOP, since 0 would mean success.
        throw std::system_error(error.errorNumber() == 0 ? ELOOP : error.errorNumber(), std::generic_category(),
                                "Could not publish the preview copy " + copy.string());
      }
      // The receipt is written after the rename and describes the copy under its final name. If
      // the build ends between the two, the copy has no receipt, and the next build with the
      // recording present replaces it.
      DezuzaPreviewCacheProvenance provenance{receiptIdentity(*sourceIdentity, source),
                                              receiptIdentity(DezuzaFileIdentity::of(copy), copy)};
      provenance.write(receipt);
    } catch (const std::exception& error) {
      makeFailure = errorText(error);
      diskFull = isDiskFull(error);
    }
  }
  // Failures of making and of publishing meet here, so both get the same wording and the same full
  // disk message.
  if (makeFailure) {
    if (diskFull) {
      fail("There was no space left on " + disk +
           " while the preview copy was being written. Free up space and click "
           "Try Again.");
    } else {
      fail("Couldn't make a preview copy: " + *makeFailure);
    }
    co_return;
  }
  // Stored before the ready state is set, so whoever reacts to that state finds the identity that
  // belongs to it.
  store.setReadySourceIdentity(source, sourceIdentity);
  store.setState(source, State::ready(copy));
}

}  // namespace dedava::dezuza
