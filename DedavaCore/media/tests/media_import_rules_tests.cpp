/*
 * Checks the rules that pick files for import, using names, leading bytes and folder layout.
 * Candidate cases write small files to a scratch folder and ask about the path. Signature cases
 * pass byte vectors straight to the check, so a wrong sniff can be told from a wrong extension
 * rule. The sidecar and camera card tests work on path values alone. Most tests loop over a table
 * and print the label, name or folder of the failing row.
 */
#include "media/media_import_rules.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Gives three packets' worth of filler after `offset` bytes, with the sync byte 0x47 at the start
// of each packet. For (204, 7) that is 619 bytes with syncs at 7, 211 and 415. The filler 'x' is
// 0x78, so it can't pass for a sync byte.
std::string transportStream(std::size_t packet, std::size_t offset) {
  std::string data(3 * packet + offset, 'x');
  for (int k = 0; k < 3; ++k) data[offset + k * packet] = 0x47;
  return data;
}

// The length is given because the text begins with zero bytes, where a plain C string would end.
// The literal is split after \x18 because the f of ftyp is a hex digit and would be read into the
// escape.
const std::string kQuickTimeHead("\0\0\0\x18" "ftypqt  \0\0\0\0", 16);

TEST(MediaImportRules, ExtensionTables) {
  EXPECT_EQ(MediaFile::audioExtensions().size(), 21u);
  EXPECT_EQ(MediaFile::videoExtensions().size(), 30u);
  // The sum of the two tables, 21 + 30, so a new extension changes two of these three numbers.
  EXPECT_EQ(MediaFile::knownMediaExtensions().size(), 51u);
  EXPECT_EQ(MediaFile::kindNamedBy("/a/Talk.FLAC"), MediaFile::Kind::audio);
  EXPECT_EQ(MediaFile::kindNamedBy("/a/talk.mov"), MediaFile::Kind::video);
  // With no extension to go by, the kind falls back to video.
  EXPECT_EQ(MediaFile::kindNamedBy("/a/talk"), MediaFile::Kind::video);
}

TEST(MediaImportRules, ImportCandidates) {
  testing::ScratchFolder scratch;
  struct Case {
    std::string name;
    std::string bytes;
    bool candidate;
  };
  // The two .ts spellings need their bytes, since the same extension names source code. Talk.MP4
  // and voice.m4a are accepted while empty, on the name alone. A trailing dot, as in dump.bin.,
  // leaves no extension, so the header decides.
  std::vector<Case> cases = {
      {"code.ts", "export const answer: number = 42;\n", false},
      {"recording.ts", transportStream(188, 0), true},
      {"recording.TS", transportStream(204, 7), true},
      {"noextension", kQuickTimeHead, true},
      {"short", std::string("\0\0\0\x08" "ftyp", 8), false},
      {"song.mid", "MThd", false},
      // A registered, non-media type is refused without reading its header.
      {"report.pdf", kQuickTimeHead, false},
      {"notes.txt", kQuickTimeHead, false},
      {"Talk.MP4", "", true},
      {"voice.m4a", "", true},
      {"unregistered.zqxv", kQuickTimeHead, true},
      {"unregistered.zqxw", "plain text that is not media", false},
      {"dump.bin.", kQuickTimeHead, true},
  };
  for (const auto& test : cases) {
    fs::path file = scratch.write(test.name, test.bytes);
    EXPECT_EQ(MediaFile::isImportCandidate(file), test.candidate) << test.name;
  }
  // A file that cannot be read sniffs as nothing.
  EXPECT_FALSE(MediaFile::isImportCandidate(scratch.path() / "missing"));
}

TEST(MediaImportRules, MediaSignatures) {
  auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Fills up to 16 bytes so that a short signature isn't refused for its length. The RIFF and FORM
  // sizes use 0x10 rather than zero, so those literals need no explicit length.
  auto padded = [&](std::string text) {
    text.resize(16, '\0');
    return bytes(text);
  };
  struct Case {
    std::string label;
    std::vector<std::uint8_t> data;
    bool media;
  };
  // The lower bounds are exact: eleven bytes are refused although ftyp is in place, and 563 bytes
  // are refused although the third sync at 376 is there, because three packets of 188 take 564.
  std::vector<Case> cases = {
      {"mp4", padded(std::string("\0\0\0\x18" "ftyp", 8)), true},
      {"quicktime wide atom", padded(std::string("\0\0\0\x08" "wide", 8)), true},
      {"mxf", padded("\x06\x0E\x2B\x34"), true},
      {"asf", padded("\x30\x26\xB2\x75\x8E\x66\xCF\x11"), true},
      {"matroska", padded("\x1A\x45\xDF\xA3"), true},
      {"program stream", padded(std::string("\0\0\x01\xBA", 4)), true},
      {"wave", padded("RIFF\x10\x10\x10\x10WAVE"), true},
      {"rf64", padded("RF64\x10\x10\x10\x10WAVE"), true},
      {"avi", padded("RIFF\x10\x10\x10\x10" "AVI "), true},
      {"riff of another kind", padded("RIFF\x10\x10\x10\x10WEBP"), false},
      {"aiff", padded("FORM\x10\x10\x10\x10" "AIFC"), true},
      {"ogg", padded("OggS"), true},
      {"flac", padded("fLaC"), true},
      {"caf", padded("caff"), true},
      {"mp3 with tags", padded("ID3\x04"), true},
      {"flv", padded("FLV"), true},
      {"amr", padded("#!AMR\n"), true},
      {"pdf", padded("%PDF-1.7"), false},
      {"eleven bytes", bytes(std::string("\0\0\0\x18" "ftypis", 11)), false},
      {"transport stream", bytes(transportStream(188, 0)), true},
      {"timestamped transport stream", bytes(transportStream(192, 4)), true},
      {"too short for three packets", bytes(transportStream(188, 0).substr(0, 563)), false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(MediaFile::hasMediaSignature(test.data), test.media) << test.label;
  }
}

TEST(MediaImportRules, RedundantAudioSidecars) {
  using Sidecar = MediaFile::RedundantAudioSidecar;
  // Stems match without regard to case, and the pair names the sound file first, then the video
  // that makes it redundant.
  auto same = MediaFile::partitioningRedundantAudioSidecars({"/card/Clip.MOV", "/card/clip.wav", "/card/other.wav"});
  EXPECT_EQ(same.kept, (std::vector<fs::path>{"/card/Clip.MOV", "/card/other.wav"}));
  EXPECT_EQ(same.sidecars, (std::vector<Sidecar>{{"/card/clip.wav", "/card/Clip.MOV"}}));

  // An equal stem in another folder is no match.
  auto apart = MediaFile::partitioningRedundantAudioSidecars({"/card/Clip.MOV", "/desk/Clip.wav"});
  EXPECT_EQ(apart.kept, (std::vector<fs::path>{"/card/Clip.MOV", "/desk/Clip.wav"}));
  EXPECT_TRUE(apart.sidecars.empty());

  // The sound file comes before its videos here, so pairing can't depend on input order. With two
  // videos of the same stem, the first one listed is named.
  auto first = MediaFile::partitioningRedundantAudioSidecars({"/f/A.wav", "/f/A.mov", "/f/A.mp4", "/f/notes.txt"});
  EXPECT_EQ(first.kept, (std::vector<fs::path>{"/f/A.mov", "/f/A.mp4", "/f/notes.txt"}));
  EXPECT_EQ(first.sidecars, (std::vector<Sidecar>{{"/f/A.wav", "/f/A.mov"}}));
}

TEST(MediaImportRules, CameraCardFolders) {
  struct Case {
    fs::path folder;
    bool skipped;
  };
  // SUB counts under M4ROOT but not directly under the card, so some names need their parent
  // folder. The trailing slash of "/x/Proxy Media/" matters because std::filesystem gives such a
  // path an empty filename.
  std::vector<Case> cases = {
      {"/Volumes/card/Proxy", true},          {"/x/PROXIES", true},
      {"/x/Proxy Media/", true},              {"/card/PRIVATE/M4ROOT/SUB", true},
      {"/card/XDROOT/Thmbnl", true},          {"/card/M4ROOT/CLIP", false},
      {"/card/Contents/ICON", true},          {"/card/CONTENTS/voice", true},
      {"/card/CONTENTS/CLIPS001", false},     {"/card/SUB", false},
      {"/card/DCIM/100GOPRO", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(CameraCardLayout::isProxyOrThumbnailFolder(test.folder), test.skipped) << test.folder;
  }
  EXPECT_TRUE(CameraCardLayout::isSidecar("/card/GL010012.LRV"));
  EXPECT_TRUE(CameraCardLayout::isSidecar("/card/GOPR0012.thm"));
  EXPECT_FALSE(CameraCardLayout::isSidecar("/card/GOPR0012.MP4"));
}

}  // namespace
}  // namespace dedava
