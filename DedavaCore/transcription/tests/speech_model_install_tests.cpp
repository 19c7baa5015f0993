/*
 * Checks the installation of the two pinned speech models: the bytes still to fetch, progress over
 * both files, resuming after a failure and clearing old files from the folder. A local fake hub
 * serves small generated files whose pins carry their real digests, so downloads run in full
 * without the network. Tests on the real pins use sparse files of the pinned length instead and
 * download nothing.
 */
#include "foundation/core_log.h"
#include "foundation/digest.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/scratch_folder.h"
#include "transcription/nemotron_speech_models.h"

#include <gtest/gtest.h>

#include <mutex>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using testing::makeSparseFile;
using Fault = FakeModelHub::Fault;
using Progress = NemotronSpeechModels::Progress;
using Reports = testing::ProgressRecorder<Progress>;
using PinnedModel = NemotronSpeechModels::PinnedModel;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr const char* repo = "owner/speech";
constexpr const char* revision = "00112233445566778899aabbccddeeff00112233";

class SpeechModels : public ::testing::Test {
 protected:
  // Puts generated bytes on the hub and returns a pin with their true size and SHA-256, so a
  // finished download passes its check. Different seeds keep the two models' contents apart.
  PinnedModel served(const std::string& displayName, const std::string& name, std::int64_t size, std::uint32_t seed) {
    std::string bytes = FakeModelHub::generated(size, seed);
    hub.addFile(repo, revision, name, bytes);
    return {displayName, repo, revision, name, size, hexString(Sha256::of(bytes))};
  }
  std::shared_ptr<NemotronSpeechModels::Bootstrap> installer(std::vector<PinnedModel> models, bool owns = true) {
    ResumableDownloader downloader;
    // The waits between attempts return at once, so tests with scripted faults do not spend real
    // time on them.
    downloader.sleep = [](double, const std::stop_token&) {};
    return std::make_shared<NemotronSpeechModels::Bootstrap>(folder(), owns, downloader, std::move(models),
                                                             FreeDiskBytes{}, hub.url());
  }
  fs::path folder() const { return scratch.path() / "speech"; }

  // The hub has to be declared before the two models: members are initialised in this order, and
  // served() already adds files to it.
  FakeModelHub hub;
  testing::ScratchFolder scratch{"speech-models"};
  // The odd sizes end off a MiB boundary, so the last piece of each file is a short one.
  PinnedModel decoder = served("Test decoder", "decoder.gguf", MiB + 5, 1);
  PinnedModel encoder = served("Test encoder", "encoder.gguf", 2 * MiB + 9, 2);
};

TEST_F(SpeechModels, PinsNameTheDecoderThenTheEncoder) {
  auto all = NemotronSpeechModels::all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].displayName, "Nemotron 3.5 Transcribe (AD-Q2_0_M)");
  EXPECT_EQ(all[1].filename, "NVIDIA-Nemotron-3.5-Transcribe-30B-A4B-Encoder-F16.gguf");
  EXPECT_EQ(all[0].expectedBytes + all[1].expectedBytes, NemotronSpeechModels::totalBytes);
  EXPECT_EQ(all[0].revision.size(), 40u);
  EXPECT_EQ(NemotronSpeechModels::installDirectory().filename(), "speech");
  // The installer takes the decoder and the encoder together; a list with one model is refused
  // when it is built.
  EXPECT_THROW(installer({decoder}), std::invalid_argument);
}

TEST_F(SpeechModels, RemainingBytesCountCompleteAndPartialFiles) {
  auto all = NemotronSpeechModels::all();
  EXPECT_EQ(NemotronSpeechModels::remainingBytes(all, folder()), 15'242'618'880);
  makeSparseFile(folder() / (all[0].filename + ".partial"), 1'000'000'000);
  // The partial file's 1,000,000,000 bytes are taken off: 15,242,618,880 becomes 14,242,618,880.
  EXPECT_EQ(NemotronSpeechModels::remainingBytes(all, folder()), 14'242'618'880);
  makeSparseFile(folder() / all[0].filename, all[0].expectedBytes);
  makeSparseFile(folder() / all[1].filename, all[1].expectedBytes);
  // The decoder's partial file is still there beside the complete one. It must not be subtracted
  // as well, or the sum would fall below zero.
  EXPECT_EQ(NemotronSpeechModels::remainingBytes(all, folder()), 0);
}

TEST_F(SpeechModels, CompleteFilesEndWithTheFinalReport) {
  auto all = NemotronSpeechModels::all();
  // These files have the pinned length but not the pinned content, so a file already in place is
  // accepted by its size and the hub gets no request.
  for (const auto& model : all) makeSparseFile(folder() / model.filename, model.expectedBytes);
  Reports reports;
  auto installed = installer(all)->ensureAvailable(reports.callback(), {});
  EXPECT_EQ(installed, (NemotronSpeechModels::Installed{folder() / all[0].filename, folder() / all[1].filename}));
  EXPECT_EQ(reports.taken().back(), (Progress{15'242'618'880, 15'242'618'880, std::nullopt, std::nullopt}));
  EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(SpeechModels, EncoderProgressCountsTheDecoderAndNamesTheEncoder) {
  Reports reports;
  installer({decoder, encoder})->ensureAvailable(reports.callback(), {});
  const std::int64_t total = decoder.expectedBytes + encoder.expectedBytes;
  bool sawEncoderMiB = false;
  for (const auto& p : reports.taken()) {
    EXPECT_EQ(p.totalBytes, total);
    // The count runs over both files: one MiB into the encoder it stands at 1,048,581 + 1,048,576
    // = 2,097,157 of 3,145,742. A report at exactly this point is required, as the flag below
    // shows.
    if (p.completedBytes == decoder.expectedBytes + MiB) {
      EXPECT_EQ(p.currentFile, "Test encoder");
      sawEncoderMiB = true;
    }
  }
  EXPECT_TRUE(sawEncoderMiB);
  EXPECT_EQ(reports.taken().back(), (Progress{total, total, std::nullopt, std::nullopt}));
}

TEST_F(SpeechModels, AFailedEncoderKeepsTheDecoderAndTheNextCallResumes) {
  makeSparseFile(folder() / "older-model.gguf", 10);
  // The first request breaks off after MiB + 4096 bytes and the attempt to go on gets a 404, which
  // ends the call. What had arrived stays on disk.
  hub.script(repo, revision, "encoder.gguf", {Fault::droppingAfter(MiB + 4096), Fault::answering(404)});
  auto speech = installer({decoder, encoder});
  EXPECT_THROW(speech->ensureAvailable({}, {}), DownloadError);
  EXPECT_EQ(ResumableDownloader::fileSize(folder() / "decoder.gguf"), decoder.expectedBytes);
  // Old files go only after both models are in place, so a failed install leaves the older model
  // where it was.
  EXPECT_TRUE(fs::exists(folder() / "older-model.gguf"));
  speech->ensureAvailable({}, {});
  EXPECT_EQ(hub.ranges(repo, revision, "decoder.gguf").size(), 1u);
  // The second call asks for the rest from byte 1,052,672, while the single decoder request above
  // shows that the finished file was not fetched again.
  EXPECT_EQ(hub.ranges(repo, revision, "encoder.gguf").back(), "bytes=" + std::to_string(MiB + 4096) + "-");
  EXPECT_FALSE(fs::exists(folder() / "older-model.gguf"));
}

TEST_F(SpeechModels, AnOwnedFolderKeepsOnlyPinnedFilesTheirCompanionsAndHiddenEntries) {
  std::vector<std::string> lines;
  // The sink refers to the local list, so it has to be reset before the test ends. Cutting at the
  // newline keeps the first line of a message, or all of it when it has none.
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line.substr(0, line.find('\n'))); });
  makeSparseFile(folder() / "decoder.gguf", decoder.expectedBytes);
  makeSparseFile(folder() / "encoder.gguf", encoder.expectedBytes);
  for (std::string name : {"decoder.gguf.partial", "encoder.gguf.lock", ".hidden", "old.gguf", "older/x.bin"}) {
    makeSparseFile(folder() / name, 1);
  }
  installer({decoder, encoder}, false)->ensureAvailable({}, {});
  EXPECT_TRUE(fs::exists(folder() / "old.gguf"));  // a folder named in the settings is not ours
  EXPECT_TRUE(lines.empty());

  // The same folder, now owned by the application: this second call finds both models complete and
  // still does the clearing.
  installer({decoder, encoder})->ensureAvailable({}, {});
  CoreLog::setSinkForTesting({});
  for (std::string kept : {"decoder.gguf", "encoder.gguf", "decoder.gguf.partial", "encoder.gguf.lock", ".hidden"}) {
    EXPECT_TRUE(fs::exists(folder() / kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(folder() / "old.gguf"));
  EXPECT_FALSE(fs::exists(folder() / "older"));
  // A folder's entries come in no fixed order, so the messages are sorted before the comparison.
  // The folder "older" gives one message under its own name, and the file inside it gives none.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"NemotronSpeechModels: removed old.gguf, not a pinned speech model",
                                             "NemotronSpeechModels: removed older, not a pinned speech model"}));
}

}  // namespace
}  // namespace dedava
