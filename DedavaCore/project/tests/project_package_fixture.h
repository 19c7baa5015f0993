// A package folder in a fresh temporary folder and a project of three
// transcribed recordings with their speakers, shared by the package tests.
#pragma once

#include "project/project_package.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;

inline TimePoint at(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// Reads in binary mode so the bytes come back unchanged. A file that can't be opened gives an
// empty string.
inline std::string readText(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Creates parent folders as needed and replaces any earlier content. The stream is a temporary, so
// the file is flushed and closed when the statement ends and can be read by the very next call.
inline void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class ProjectPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "package-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs a mutable buffer, and root_ can be set
    // only afterwards. The assertion ends SetUp on failure, before any path is derived from a
    // folder that wasn't made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    package_ = root_ / "Session.dedavaproj";
    fs::create_directory(package_);
  }
  // The package lies inside root_, so this one removal also clears everything a test wrote into
  // it.
  void TearDown() override { fs::remove_all(root_); }

  // The seed makes recordings distinguishable: seed 1 gives a hash of 64 times "b", a duration of
  // 61 seconds and the speaker label "speaker-1".
  static SourceAsset recording(const std::string& name, MediaFile::Kind kind, int seed) {
    SourceAsset fields;
    fields.id = Uuid::random();
    fields.url = "/home/user/Videos/" + name;
    fields.contentHash = std::string(64, static_cast<char>('a' + seed));
    fields.kind = kind;
    fields.duration = 60 + seed;
    fields.importedAt = at(1'700'000'000 + seed);
    fields.analysisState = SourceAsset::AnalysisState::transcribed;
    fields.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
    SourceAsset asset = SourceAsset::make(std::move(fields));
    TranscriptSegment segment{1, 0.5, 2.25, "Hello there.", "speaker-" + std::to_string(seed), 0.8,
                              std::vector<TranscriptWord>{{0.5, 1, "Hello", 0.9}, {1, 2.25, "there.", {}}}};
    // Coverage is worked out from the asset's duration, so the transcript is attached after the
    // asset has been made.
    auto coverage = TranscriptCoverage::make(asset.duration, {segment}, {});
    asset.transcript = Transcript({segment}, "en", "speech-model", std::string(64, '9'), coverage);
    return asset;
  }

  // Tests address these by index: 0 is the video, 1 and 2 are audio. Index and seed agree, so
  // roster entry "speaker-1" matches the label inside recording 1's transcript and points at that
  // asset's id. Breaking this link would change the speaker states a read settles on.
  Project threeRecordings() {
    std::vector<SourceAsset> assets{recording("talk.mp4", MediaFile::Kind::video, 0),
                                    recording("lav mic.wav", MediaFile::Kind::audio, 1),
                                    recording("room.m4a", MediaFile::Kind::audio, 2)};
    std::vector<Speaker> speakers;
    for (int i = 0; i < 3; ++i) {
      speakers.push_back({"speaker-" + std::to_string(i), "Speaker " + std::to_string(i), "S" + std::to_string(i),
                          assets[static_cast<std::size_t>(i)].id, std::nullopt, std::nullopt,
                          std::vector<float>{0.25f, -1.5f}});
    }
    auto ordering = ClipOrdering::Record::make("digest", {Uuid::random()});
    return Project::make(Uuid::random(), "My session", "/x", std::nullopt, MediaFile::Kind::audio, 0,
                         at(1'700'000'000), assets, std::nullopt, speakers, {}, Project::PackageProvenance::user,
                         ordering);
  }

  fs::path root_;
  fs::path package_;
};

}  // namespace dedava
