// A session for timeline export tests that works on real files: recordings
// made with ffmpeg and copied into a session folder, a project package
// written and read back, clip edits in "moment-edits.json". The folder
// chooser, keep-awake, export history and file-manager reveal record what
// they were asked. Also media tools that count their calls.
#pragma once

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "testsupport/test_folder.h"
#include "testsupport/test_media.h"
#include "timelineexport/timeline_export.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dedava::testing {

namespace fs = std::filesystem;

// 12 s of 29.97 fps picture with stereo sound, starting at 01:00:00;00.
inline fs::path talkVideo() {
  return testMedia("timeline-talk-2997.mov",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=12", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=12", "-ac", "2", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-timecode", "01:00:00;00"});
}

// 10 s of mono sound, no picture.
inline fs::path voiceAudio() {
  return testMedia("timeline-voice-mono.m4a", {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=10",
                                               "-ac", "1", "-c:a", "aac"});
}

// 6 s of 12.5 fps picture with sound: a rate neither Premiere XML nor an EDL can carry.
inline fs::path slowVideo() {
  return testMedia("timeline-slow-125.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25/2:duration=6", "-f", "lavfi", "-i",
                    "sine=frequency=330:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

inline constexpr std::string_view momentEditsFilename = "moment-edits.json";

// The clip edits of a session folder: the file's object of clip UUID to edit.
inline std::map<Uuid, DezuzaMomentEdit> loadMomentEdits(const fs::path& sessionFolder) {
  fs::path file = sessionFolder / momentEditsFilename;
  if (!fs::exists(file)) return {};
  JsonPath path{std::string(momentEditsFilename)};
  Json json = parseJson(DurableFile::read(file, dedava::testing::anyTestFile()), path);
  if (!json.is_object()) throw std::runtime_error("moment-edits.json does not hold an object of clip edits.");
  std::map<Uuid, DezuzaMomentEdit> edits;
  for (const auto& [key, value] : json.items()) {
    std::optional<Uuid> id = Uuid::parse(key);
    if (!id) throw std::runtime_error("moment-edits.json has a non-UUID moment key: " + key);
    edits[*id] = DezuzaMomentEdit::fromJson(value, path.key(key));
  }
  return edits;
}

inline void saveMomentEdits(const std::map<std::string, DezuzaMomentEdit>& edits, const fs::path& sessionFolder) {
  Json json = Json::object();
  for (const auto& [key, edit] : edits) json[key] = edit.toJson();
  DurableFile::write(dumpJsonPretty(json), sessionFolder / momentEditsFilename);
}

inline DezuzaMomentEdit trimmed(double start, double end) {
  return DezuzaMomentEdit::make(start, end, {}, ExportPreset::ID::source, DezuzaMomentFrameChoice::source, false,
                                CaptionStyle::ID::tiktokPop, {});
}

class FileSession : public TimelineExportSession {
 public:
  // The session as the test sets it up.
  bool leaving = false;
  bool hasFlow = true;
  std::vector<DezuzaMoment> moments;
  std::optional<fs::path> packageURL;
  bool generatedWorkIsAuthorized = true;
  std::optional<Project> project;
  bool editsSaved = true;
  std::optional<std::string> blockedReason;
  std::optional<fs::path> destinationOverride;
  std::optional<fs::path> chooserAnswer;
  std::optional<std::string> historyFailure;

  // What the export asked of it.
  std::optional<std::map<Uuid, DezuzaMomentEdit>> presentationEdits;
  std::vector<std::pair<std::string, std::string>> chooserRequests;
  std::vector<std::string> keepAwakeReasons;
  std::vector<KeepAwakeToken> keepAwakeEnded;
  std::vector<DezuzaExportRecord> history;
  std::vector<std::vector<fs::path>> revealed;

  bool isLeavingSession() const override { return leaving; }
  std::optional<DezuzaFlowSnapshot> flow() const override {
    if (!hasFlow) return std::nullopt;
    return DezuzaFlowSnapshot{moments, packageURL, generatedWorkIsAuthorized};
  }
  std::optional<Project> currentProject() const override { return project; }
  bool savePendingEditsIfNeeded() override { return editsSaved; }
  std::optional<std::string> activeEditorExportBlockedReason() const override { return blockedReason; }
  std::map<Uuid, DezuzaMomentEdit> loadMomentEdits(const fs::path& sessionFolder) override {
    return testing::loadMomentEdits(sessionFolder);
  }
  void setPresentationEdits(std::map<Uuid, DezuzaMomentEdit> edits) override { presentationEdits = std::move(edits); }
  std::optional<fs::path> exportDestinationOverride() const override { return destinationOverride; }
  std::optional<fs::path> chooseExportFolder(const std::string& prompt, const std::string& message) override {
    chooserRequests.emplace_back(prompt, message);
    return chooserAnswer;
  }
  KeepAwakeToken beginKeepAwake(const std::string& reason) override {
    keepAwakeReasons.push_back(reason);
    return 100 + keepAwakeReasons.size();
  }
  void endKeepAwake(KeepAwakeToken token) noexcept override { keepAwakeEnded.push_back(token); }
  void recordInLedger(const DezuzaExportRecord& record, const DezuzaFlowSnapshot& flow) override {
    if (!flow.packageURL) return;
    if (historyFailure) throw DezuzaExportLedgerRecordError(record, flow.packageURL->parent_path(), *historyFailure);
    history.push_back(record);
  }
  void reveal(const std::vector<fs::path>& files, const std::optional<std::string>& missingMessage) override {
    EXPECT_FALSE(missingMessage.has_value());
    revealed.push_back(files);
  }

  // Keep-awake was begun once, for exports, and ended with its token.
  bool keptAwakeOnce() const {
    return keepAwakeReasons == std::vector<std::string>{"Exporting clips"} &&
           keepAwakeEnded == std::vector<KeepAwakeToken>{101};
  }
};

// Real media tools that count their calls per file, on a fixed clock.
struct CountingTools {
  std::map<fs::path, int> inspected;
  std::map<fs::path, int> checked;
  std::map<fs::path, int> probed;
  TimelineExportTools tools;

  CountingTools(const CountingTools&) = delete;
  CountingTools& operator=(const CountingTools&) = delete;

  void reset() {
    inspected.clear();
    checked.clear();
    probed.clear();
  }

  CountingTools() {
    TimelineExportTools real;
    tools.inspect = [this, real](const fs::path& url, const std::stop_token& stop) {
      ++inspected[url];
      return real.inspect(url, stop);
    };
    tools.recordingIsUnchanged = [this, real](const SourceAsset& recording, const fs::path& url,
                                              std::optional<double> duration) {
      ++checked[url];
      return real.recordingIsUnchanged(recording, url, duration);
    };
    tools.probe = [this, real](const fs::path& url, const std::stop_token& stop) {
      ++probed[url];
      return real.probe(url, stop);
    };
    tools.now = [] { return TimePoint(std::chrono::seconds(1'746'091'800)); };  // 2025-05-01T09:30:00Z
  }
};

// Every entry of a folder, hidden ones included, sorted; empty when it is missing.
inline std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline DezuzaMoment moment(const SourceAsset& recording, double start, double end, std::optional<std::string> title,
                           std::optional<ClipCandidate::Category> category = ClipCandidate::Category::story) {
  ClipCandidate candidate = ClipCandidate::llm(Uuid::random(), start, end, category, "Why it works",
                                               "A quote / of the clip", title);
  DezuzaMoment clip(recording.id, recording.displayName, recording.duration, candidate);
  // A shown title apart from the candidate's, so that tests see which one is used.
  clip.displayTitle = title ? std::optional<std::string>("Shown " + *title) : std::nullopt;
  return clip;
}

}  // namespace dedava::testing
