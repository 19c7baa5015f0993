// A resident transcript store for the application model's tests, over fixed
// transcripts, that notes every read.
#pragma once

#include "appmodel/app_model.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace dedava::testing {

// A resident store over fixed transcripts, so the delivered-speech reads can
// be watched: a recording in `unreadable` stands for a sidecar that can't be
// read, reported as a problem of the project as the store does. Loads of a
// request run off the main thread and note the memo they belong to.
class WatchedStore : public ResidentTranscripts {
 public:
  struct Read {
    Uuid recordingID;
    std::optional<Uuid> projectID;
    int memo = 0;  // 0: a synchronous read
  };

  WatchedStore(AppModel& model, Executor& background) : model_(model), background_(background) {}

  std::optional<Transcript> residentTranscript(const SourceAsset& recording,
                                               const std::optional<Uuid>& projectID) override {
    reads.push_back({recording.id, projectID, 0});
    return lookup(recording, projectID);
  }
  FaultingLoad faultingLoad() override {
    const int memo = ++memos_;
    return [this, memo](SourceAsset recording, std::optional<Uuid> projectID) {
      return load(memo, std::move(recording), std::move(projectID));
    };
  }
  void cacheResidentTranscript(Transcript transcript, const Uuid& recordingID) override {
    transcripts.insert_or_assign(recordingID, std::move(transcript));
  }
  // Answers from the transcripts resident now, for the recordings handed in.
  AudioSourceSyncResolver::TranscriptLookup residentTranscriptLookup(
      const std::optional<Uuid>& projectID, std::map<Uuid, SourceAsset> assetsByID) override {
    lookups.push_back({projectID, assetsByID});
    return [resident = transcripts, assetsByID](const Uuid& id) -> std::optional<Transcript> {
      auto found = resident.find(id);
      if (!assetsByID.count(id) || found == resident.end()) return std::nullopt;
      return found->second;
    };
  }

  std::map<Uuid, Transcript> transcripts;
  std::set<Uuid> unreadable;
  std::vector<Read> reads;
  struct Lookup {
    std::optional<Uuid> projectID;
    std::map<Uuid, SourceAsset> assetsByID;
  };
  std::vector<Lookup> lookups;
  std::function<void(const Uuid&)> onLoadBegin;

 private:
  Task<std::optional<Transcript>> load(int memo, SourceAsset recording, std::optional<Uuid> projectID) {
    reads.push_back({recording.id, projectID, memo});
    if (onLoadBegin) onLoadBegin(recording.id);
    auto offMain = [](const TaskContext&) { return 0; };
    co_await runInBackground(background_, std::move(offMain));
    co_return lookup(recording, projectID);
  }
  std::optional<Transcript> lookup(const SourceAsset& recording, const std::optional<Uuid>& projectID) {
    if (auto found = transcripts.find(recording.id); found != transcripts.end()) return found->second;
    if (recording.transcript) return recording.transcript;
    if (unreadable.count(recording.id)) {
      model_.reportProblem(ProjectProblem::Category::analysis,
                           "The transcript of " + recording.displayName + " couldn't be read.", projectID);
    }
    return std::nullopt;
  }

  AppModel& model_;
  Executor& background_;
  int memos_ = 0;
};

}  // namespace dedava::testing
