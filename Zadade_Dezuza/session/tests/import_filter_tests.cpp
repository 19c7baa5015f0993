// What a drop offers to import, and the texts about the picks left out.
#include "session/import_filter.h"

#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;

// One small drop that puts something into each list of the selection: recordings, sound files that
// belong to a video, card proxies and skipped picks.
TEST(ImportFilter, SortsTheDropIntoRecordingsSetAsideFilesAndSkippedPicks) {
  dedava::testing::ScratchFolder folder("import-filter");
  fs::create_directories(folder.path() / "Shoot" / "PROXY");
  const fs::path camera = folder.write("Shoot/cam.mp4", "video");
  // Same folder and same name as the video apart from the extension, so it is set aside as the
  // sound of cam.mp4 and not offered as a recording.
  const fs::path cameraSound = folder.write("Shoot/cam.wav", "audio");
  folder.write("Shoot/readme.txt", "inside a folder, never a skipped pick");
  // Also named cam.mp4, but its place in the PROXY folder makes it a proxy.
  const fs::path proxy = folder.write("Shoot/PROXY/cam.mp4", "proxy");
  const fs::path voice = folder.write("voice.m4a", "audio");
  const fs::path notes = folder.write("notes.txt", "notes");
  const fs::path sheet = folder.write("sheet.csv", "a,b");

  const auto selection =
      DezuzaImportFilter::select({folder.path() / "Shoot", notes, voice, notes, sheet, folder.path() / "gone.txt"});
  EXPECT_EQ(selection.media, (std::vector<fs::path>{camera, voice}));
  // Fatal on a mismatch, as the next lines index the first element.
  ASSERT_EQ(selection.audioSidecars.size(), 1u);
  EXPECT_EQ(selection.audioSidecars[0].audio, cameraSound);
  EXPECT_EQ(selection.audioSidecars[0].video, camera);
  EXPECT_EQ(selection.cardProxies, (std::vector<fs::path>{proxy}));
  // A pick that vanished before the filter ran is in no list.
  EXPECT_EQ(selection.skippedPicks, (std::vector<fs::path>{notes, sheet}));
}

// A camera card, a GoPro folder, an AVCHD tree, hidden files, the drive's
// cache folder, a session package, a real and a fake transport stream and an
// extensionless MP4 signature, as the user might drop them together.
TEST(ImportFilter, GeneratedTreesKeepWhatTheApplicationCanRead) {
  dedava::testing::ScratchFolder folder("import-filter-trees");
  // A real half-second stream, because the .ts extension alone does not decide: the file of the
  // same kind below that holds only the letter x is skipped.
  const fs::path realStream = dedava::testing::testMedia(
      "real.ts",
      {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=0.5", "-c:v", "mpeg2video", "-f", "mpegts"});
  const fs::path root = folder.path();
  // A file at that place below the scratch folder, its folders made.
  auto put = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories((root / name).parent_path());
    return folder.write(name, bytes);
  };
  const fs::path card = root / "Card";
  const fs::path clip = put("Card/PRIVATE/M4ROOT/CLIP/C0001.MP4", "clip");
  // The SUB folder marks this as a proxy of the card. The .LRV file further down is set aside as a
  // proxy too, there with its full-size video in the same folder.
  const fs::path sub = put("Card/PRIVATE/M4ROOT/SUB/C0001S03.MP4", "proxy");
  const fs::path gopro = put("Card/DCIM/100GOPRO/GOPR0001.MP4", "gopro");
  const fs::path lowRes = put("Card/DCIM/100GOPRO/GOPR0001.LRV", "low");
  put("Card/DCIM/100GOPRO/GOPR0001.THM", "thumb");
  const fs::path stream = put("Card/AVCHD/BDMV/STREAM/00000.MTS", "mts");
  put("Card/AVCHD/BDMV/CLIPINF/00000.CPI", "clip info");
  // Below BDMV only the STREAM folder counts, so this file is left out in spite of its extension.
  put("Card/AVCHD/BDMV/other.mov", "outside the stream folder");
  put("Card/.hidden.mov", "hidden");
  put("Card/Zareve Veduri Cache/preview.mp4", "cache");
  put("Card/Old.dedavaproj/media.mov", "inside a package");
  // Together with a.mov this fixes the order inside a folder: upper-case letters sort before
  // lower-case ones, so B.mov comes before DCIM and a.mov after PRIVATE.
  const fs::path upper = put("Card/B.mov", "B");
  const fs::path lower = put("Card/a.mov", "a");

  const fs::path talk = put("Talk/talk.mov", "talk");
  // The upper-case extension does not keep it from pairing with talk.mov, nor does the fact that
  // it was picked by itself.
  const fs::path talkSound = put("Talk/talk.WAV", "sound");
  // The name matches talk.mov but the folder does not, so it stays a recording of its own.
  const fs::path otherTalk = put("Elsewhere/talk.wav", "sound elsewhere");
  fs::copy_file(realStream, root / "real.ts");
  const fs::path fakeStream = put("fake.ts", std::string(1024, 'x'));
  // Zero bytes with "ftyp" at offset 4, where an MP4 file has it. The file has no extension, so
  // this signature is what gets it accepted.
  std::string signature(64, '\0');
  signature.replace(4, 4, "ftyp");
  const fs::path extensionless = put("recording", signature);
  // Picked directly, a hidden file is reported as skipped, while the hidden file inside the card
  // is passed over without a word.
  const fs::path hiddenPick = put(".hidden.txt", "notes");
  const fs::path vanished = root / "vanished.txt";

  const auto selection = DezuzaImportFilter::select(
      {card, talk, talkSound, otherTalk, root / "real.ts", fakeStream, extensionless, hiddenPick, vanished, clip});
  // Picks keep the order in which they were dropped, and a folder's recordings stand in sorted
  // order at the folder's place.
  EXPECT_EQ(selection.media, (std::vector<fs::path>{stream, upper, gopro, clip, lower, talk, otherTalk,
                                                    root / "real.ts", extensionless}));
  ASSERT_EQ(selection.audioSidecars.size(), 1u);
  EXPECT_EQ(selection.audioSidecars[0].audio, talkSound);
  EXPECT_EQ(selection.audioSidecars[0].video, talk);
  EXPECT_EQ(selection.cardProxies, (std::vector<fs::path>{lowRes, sub}));
  EXPECT_EQ(selection.skippedPicks, (std::vector<fs::path>{fakeStream, hiddenPick}));
  // The plain list applies the same test of contents and keeps the order of the picks, but says
  // nothing about what it leaves out.
  EXPECT_EQ(DezuzaImportFilter::mediaURLs({fakeStream, root / "real.ts", hiddenPick, extensionless}),
            (std::vector<fs::path>{root / "real.ts", extensionless}));
}

TEST(ImportFilter, NoPicksAndOnlyVanishedPicksGiveNothing) {
  EXPECT_EQ(DezuzaImportFilter::select({}), DezuzaImportFilter::Selection{});
  // A missing pick is not reported as skipped, whether or not its name looks like a recording.
  EXPECT_EQ(DezuzaImportFilter::select({"/nowhere/gone.mov", "/nowhere/gone.txt"}), DezuzaImportFilter::Selection{});
}

// A FIFO, a device or a link to one among the picks refuses them all, by
// the first of them, in the command line's words; files, folders and picks
// that are not there refuse nothing.
TEST(ImportFilter, APickThatIsNeitherAFileNorAFolderRefusesThePicks) {
  // The special files have names that end like recordings, so the refusal must come from what the
  // files are and not from their extensions.
  dedava::testing::ScratchFolder folder("import-filter-refusal");
  const fs::path talk = folder.write("talk.mp4", "video");
  const fs::path notes = folder.write("notes.txt", "notes");
  const fs::path fifo = dedava::testing::makeFifoAt(folder.path() / "fifo.mp4");
  const fs::path device = dedava::testing::makeCharacterDevice(folder.path() / "device.mov");
  const fs::path zero = folder.path() / "zero.mp4";
  // The link itself is an ordinary entry in the folder; it is refused for the device it leads to.
  fs::create_symlink("/dev/zero", zero);
  const auto refused = [](const fs::path& pick, const std::string& kind) {
    return "\"" + pick.string() + "\" is " + kind +
           ", neither a file nor a folder; choose a recording, or a folder of them, to open.";
  };
  struct Row {
    std::vector<fs::path> picks;
    std::optional<std::string> refusal;
  };
  // The third row holds two picks to refuse, and the link comes before the FIFO, so the text names
  // the link. The last row shows that a good pick after the device does not save the drop.
  const Row rows[] = {
      {{talk, notes, folder.path(), folder.path() / "gone.mp4"}, std::nullopt},
      {{fifo}, refused(fifo, "a FIFO")},
      {{talk, zero, fifo}, refused(zero, "a character device")},
      {{device, talk}, refused(device, "a character device")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DezuzaImportFilter::refusal(row.picks), row.refusal) << row.picks.size() << " picks";
  }
}

// Checks both texts on the same picks: the message for when nothing could be imported, and the
// note on picks that were left out.
TEST(ImportFilter, TextsNameThePicks) {
  dedava::testing::ScratchFolder folder("import-filter-texts");
  // This folder has to exist, since an existing folder changes the first text to "were found in".
  // The /a, /b and /c paths serve only for their names.
  fs::create_directories(folder.path() / "Holiday");
  const std::string canRead = "Zareve Veduri can read.";
  struct Row {
    std::vector<fs::path> picks;
    std::string nothing;
    std::string skipped;
  };
  // Up to three names are written out and the rest is counted, so five picks give three names and
  // "2 more". Exactly two are joined by "and" in the first text but by a comma in the note. One
  // pick takes the singular, and a folder picked with a trailing slash is still called Holiday.
  const Row rows[] = {
      {{"/a/notes.txt"},
       "notes.txt isn't an audio or video file " + canRead,
       "Not imported, as it isn't an audio or video file: notes.txt."},
      {{"/a/notes.txt", "/b/sheet.csv"},
       "notes.txt and sheet.csv aren't audio or video files " + canRead,
       "Not imported, as they aren't audio or video files: notes.txt, sheet.csv."},
      {{"/a/1.txt", "/a/2.txt", "/a/3.txt", "/a/4.txt", "/a/5.txt"},
       "1.txt, 2.txt, 3.txt, 2 more aren't audio or video files " + canRead,
       "Not imported, as they aren't audio or video files: 1.txt, 2.txt, 3.txt, 2 more."},
      {{folder.path() / "Holiday"},
       "No audio or video files Zareve Veduri can read were found in Holiday.",
       "Not imported, as it isn't an audio or video file: Holiday."},
      {{"/a/notes.txt", "/b/sheet.csv", "/c/slides.pdf"},
       "notes.txt, sheet.csv, slides.pdf aren't audio or video files " + canRead,
       "Not imported, as they aren't audio or video files: notes.txt, sheet.csv, slides.pdf."},
      {{"/a/a1", "/a/a2", "/a/a3", "/a/a4", "/a/a5"},
       "a1, a2, a3, 2 more aren't audio or video files " + canRead,
       "Not imported, as they aren't audio or video files: a1, a2, a3, 2 more."},
      {{folder.path() / "Holiday/", "/a/notes.txt"},
       "No audio or video files Zareve Veduri can read were found in Holiday, notes.txt.",
       "Not imported, as they aren't audio or video files: Holiday, notes.txt."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DezuzaImportFilter::nothingToImportMessage(row.picks), row.nothing);
    EXPECT_EQ(DezuzaImportFilter::skippedPicksNote(row.picks), row.skipped);
  }
}

}  // namespace
}  // namespace dedava::dezuza
