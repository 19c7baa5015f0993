// A session model over the application model in mock mode with an attached
// session, its recordings as real files in the scratch folder, and stand-in
// preview store, file-manager and locate-panel neighbours that log what they
// are asked. The trash of this user is a scratch folder.
#pragma once

#include "library/dezuza_recording_availability.h"
#include "media/media_cache.h"
#include "project/source_access.h"
#include "session/tests/model_test_support.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

struct AvailabilityRig {
  struct Reveal {
    std::vector<std::filesystem::path> files;
    std::optional<std::string> missingMessage;
    bool operator==(const Reveal&) const = default;
  };

  explicit AvailabilityRig(double recheckIntervalSeconds = 2.0) {
    flow = s.attachSession();
    DezuzaConfiguration configuration = s.model->configuration();
    configuration.recordingRecheckInterval = DezuzaConfiguration::Seconds(recheckIntervalSeconds);
    DezuzaModel::Neighbours neighbours;
    neighbours.preparePreview = [this](const SourceAsset& r) { previewCalls.push_back("prepare " + r.url.string()); };
    neighbours.retryPreview = [this](const SourceAsset& r) { previewCalls.push_back("retry " + r.url.string()); };
    neighbours.markPreviewUnavailable = [this](const SourceAsset& r, const DezuzaRecordingAvailability& verdict) {
      previewCalls.push_back("unavailable " + r.url.string() + " " + std::string(toString(verdict.kind())));
    };
    neighbours.previewState = [this](const std::filesystem::path& url) -> std::optional<DezuzaPreviewMediaState> {
      const auto found = previewStates.find(url);
      if (found == previewStates.end()) return std::nullopt;
      return found->second;
    };
    neighbours.observePreviewAvailability = [this](DezuzaModel::Neighbours::PreviewAvailabilityObserver observer) {
      previewObserver = std::move(observer);
    };
    neighbours.revealFiles = [this](const std::vector<std::filesystem::path>& files,
                                    const std::optional<std::string>& message) {
      reveals.push_back({files, message});
    };
    neighbours.chooseLocatePlaces = [this](const std::string& prompt, const std::string& message) {
      panels.push_back(prompt + ": " + message);
      return chosenPlaces;
    };
    model = DezuzaModel::make(s.appModel, std::move(configuration), std::move(neighbours));
    s.model->flow.set(nullptr);
    model->flow.set(flow);
  }

  ~AvailabilityRig() {
    for (auto* task : {&model->recordingRecheckTask, &model->locateTask}) {
      if (!*task) continue;
      (*task)->cancel();
      s.main.pumpUntil([&] { return (*task)->isDone(); }, std::chrono::minutes(1));
    }
  }

  std::filesystem::path recordings() const { return s.folder.path() / "Recordings"; }

  static void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  // A recording of the session as an import makes it: saved at `file`, with
  // its fingerprint and bookmark when the file exists.
  SourceAsset addRecording(const std::filesystem::path& file, double durationSeconds = 600) {
    SourceAsset recording;
    recording.id = Uuid::random();
    recording.url = file;
    recording.displayName = file.filename().string();
    recording.kind = MediaFile::Kind::audio;
    recording.duration = durationSeconds;
    recording.analysisState = SourceAsset::AnalysisState::transcribed;
    if (std::filesystem::exists(file)) {
      recording.contentHash = MediaContentHash::compute(file);
      const auto bookmark = SourceBookmark::make(file);
      if (bookmark) recording.referenceBookmark = std::vector<std::uint8_t>(bookmark->begin(), bookmark->end());
    }
    return add(recording);
  }

  SourceAsset add(SourceAsset recording) {
    s.appModel->mutateProject(s.project.id, [&](Project& project) {
      project.sourceAssets.push_back(recording);
      return true;
    });
    return recording;
  }

  std::optional<SourceAsset> current(const Uuid& id) const { return model->sessionAsset(id, *flow); }

  // A clip of the recording, and the run's report of it.
  void addClipAndReport(const SourceAsset& recording) {
    auto clips = flow->moments.get();
    clips.emplace_back(recording.id, recording.displayName, recording.duration,
                       ClipCandidate::llm(Uuid::random(), 10, 20, std::nullopt, "", "", "A moment"));
    flow->moments.set(std::move(clips));
    auto reports = flow->sourceReports.get();
    DezuzaSourceReport report;
    report.id = recording.id;
    report.displayName = recording.displayName;
    report.state = DezuzaSourceReport::State::clipped(1);
    reports.push_back(report);
    flow->sourceReports.set(std::move(reports));
  }

  std::optional<DezuzaRecordingAvailability> statusOf(const Uuid& id) const {
    const auto& statuses = flow->recordingStatuses.get();
    const auto found = statuses.find(id);
    if (found == statuses.end()) return std::nullopt;
    return found->second.availability;
  }

  // Moves the virtual clock on (by the rest of a recheck interval) and waits
  // until the recheck has recorded its verdicts and sleeps again.
  void recheck(std::chrono::duration<double> interval) {
    s.main.runUntilIdle();  // a recheck just started goes to sleep
    const auto timers = s.main.pendingTimerCount();
    ASSERT_GT(timers, 0u) << "no recheck sleeps";
    s.main.advance(std::chrono::duration_cast<MainExecutor::SteadyClock::duration>(interval));
    ASSERT_TRUE(s.main.pumpUntil([&] { return s.main.pendingTimerCount() == timers; }, std::chrono::minutes(1)));
  }

  template <typename T>
  T run(Task<T> task) {
    return s.run(std::move(task));
  }

  // The data folder is set before the session starts its threads and put
  // back after they end: they read the environment (the logs' folder) while
  // they start the application model.
  dedava::testing::ScratchFolder dataFolder{"availability-data"};
  dedava::testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", (dataFolder.path() / "data").string()};
  SessionFixture s;
  std::shared_ptr<DezuzaModel> model;
  std::shared_ptr<DezuzaFlow> flow;
  std::vector<std::string> previewCalls;
  std::map<std::filesystem::path, DezuzaPreviewMediaState> previewStates;
  DezuzaModel::Neighbours::PreviewAvailabilityObserver previewObserver;
  std::vector<Reveal> reveals;
  std::vector<std::string> panels;
  std::vector<std::filesystem::path> chosenPlaces;
};

}  // namespace dedava::dezuza::testing
