// A projects root for library tests, written with the real package writer:
// sessions with recordings on disk, side files, reading records and file
// dates set to the second.
#pragma once

#include "foundation/durable_file.h"
#include "media/media_cache.h"
#include "project/project_package.h"
#include "project/source_access.h"
#include "readings/record_store.h"
#include "testsupport/sample_records.h"
#include "testsupport/sample_serving_identity.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace dedava::dezuza::testing {

class LibraryFixture {
 public:
  LibraryFixture() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(recordings());
  }

  const std::filesystem::path& scratch() const { return scratch_.path(); }
  std::filesystem::path root() const { return scratch_.path() / "Library"; }
  std::filesystem::path recordings() const { return scratch_.path() / "Recordings"; }

  static void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Sets a file's modification time to whole seconds since 1970.
  static void date(const std::filesystem::path& file, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
  }

  // A recording file with its content hash and bookmark, as an import makes it.
  SourceAsset recording(const std::string& name, MediaFile::Kind kind = MediaFile::Kind::video,
                        double duration = 600) const {
    const auto file = recordings() / name;
    writeFile(file, "recording " + name);
    SourceAsset asset = dedava::testing::sampleRecording(Uuid::random(), name, kind, std::nullopt);
    asset.url = file;
    asset.duration = duration;
    asset.contentHash = MediaContentHash::compute(file);
    const auto bookmark = SourceBookmark::make(file);
    asset.referenceBookmark = std::vector<std::uint8_t>(bookmark->begin(), bookmark->end());
    asset.analysisState = SourceAsset::AnalysisState::noSpeech;
    return asset;
  }

  // A session folder holding the project's package (with the transcripts of
  // its transcribed recordings), every file dated `dated`; returns the container.
  std::filesystem::path session(const std::string& folder, const Project& project,
                                std::int64_t dated = 1740000000) const {
    const auto container = root() / folder;
    const auto package = container / (folder + ".dedavaproj");
    std::filesystem::create_directories(package);
    DedavaProjectPackage::write(project, package, true);
    for (const auto& item : std::filesystem::recursive_directory_iterator(package)) {
      if (item.is_regular_file()) date(item.path(), dated);
    }
    return container;
  }

  // Marks a recording transcribed, with a transcript to store.
  static SourceAsset transcribed(SourceAsset asset) {
    asset.analysisState = SourceAsset::AnalysisState::transcribed;
    asset.transcript = dedava::testing::sampleTranscript(asset.displayName);
    return asset;
  }

  static std::filesystem::path packageOf(const std::filesystem::path& container) {
    return container / (container.filename().string() + ".dedavaproj");
  }

  // A reading record of one section that has not been read.
  static void readingRecord(const std::filesystem::path& package, const Uuid& recording, bool cancelled,
                            std::string promptRevision = std::string(TranscriptReader::promptRevision)) {
    TranscriptReader::Record record(recording, dedava::testing::sampleServingIdentity());
    record.inputDigest = std::string(64, 'd');
    record.generationDigest = std::string(64, 'e');
    record.isCancelled = cancelled;
    record.promptRevision = std::move(promptRevision);
    TranscriptReader::SectionRecord section;
    section.section = TranscriptReader::Section{0, {0, 4}, {0, 4}, 1000};
    section.renderDigest = std::string(64, '0');
    record.sections = {section};
    TranscriptReader::RecordStore::save(record, package);
  }

 private:
  dedava::testing::ScratchFolder scratch_{"library"};
};

}  // namespace dedava::dezuza::testing
