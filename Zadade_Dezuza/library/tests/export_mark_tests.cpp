/*
 * Checks how a clip's export mark follows from its saved edit, the export records and a test for
 * which media files still exist. A record counts for a clip when it is a clip record, carries that
 * moment's id and has its media on disk; without such a record there is no mark. Otherwise the
 * mark tells whether a counted record matches the present edit. Records are built in memory and
 * the disk is a function over paths, so no file is touched.
 */
#include "library/dezuza_export_mark.h"

#include <gtest/gtest.h>

#include <set>

namespace dedava::dezuza {

namespace {

using Mark = DezuzaExportMark::Kind;

// The clip runs from 10 to 25 seconds, the range the tests also pass to savedEdit. Its ids are
// random, so a second call gives another clip, which the last test uses for a foreign record.
DezuzaMoment clip() {
  DezuzaMoment moment;
  moment.sourceAssetID = Uuid::random();
  moment.candidate = ClipCandidate::llm(Uuid::random(), 10.0, 25.0, std::nullopt, "reason", "quote", "Title");
  moment.sourceDuration = 600;
  return moment;
}

// Captions are off, which the case about a changed caption style depends on, and there are two
// word edits so that a case can swap them.
DezuzaMomentEdit savedEdit(double start, double end) {
  return DezuzaMomentEdit::make(start, end, {{2, 5, "b", "B"}, {1, 9, "a", "A"}}, ExportPreset::ID::youtube,
                                DezuzaMomentFrameChoice::source, false, CaptionStyle::ID::boldBlock, {});
}

// Records the edit as it stood at export, including its rendering, which later edits are compared
// with. The cases then take away the rendering or the id, or change the kind, to see what each is
// needed for.
DezuzaExportRecord exportOf(const DezuzaMoment& moment, const DezuzaMomentEdit& edit, std::string mediaPath,
                            std::int64_t at = 1740821400) {
  DezuzaExportRecord record;
  record.exportedAt = TimePoint(std::chrono::seconds(at));
  record.mediaPath = std::move(mediaPath);
  record.provenancePath = record.mediaPath + ".provenance.json";
  record.preset = std::string(enumName(edit.exportPresetID));
  record.momentID = moment.id();
  record.exportedStart = edit.trimStart;
  record.exportedEnd = edit.trimEnd;
  record.rendering = DezuzaExportRendering(edit);
  return record;
}

// The returned function owns the set, which is moved into it, so it stays usable after the
// argument is gone.
auto onDisk(std::set<std::string> paths) {
  return [paths = std::move(paths)](const std::string& path) { return paths.contains(path); };
}

TEST(ExportMarkTests, MarksAClipByItsExportsOnDisk) {
  const DezuzaMoment moment = clip();
  const DezuzaMomentEdit atExport = savedEdit(10.0, 25.0);
  const DezuzaExportRecord exported = exportOf(moment, atExport, "/Clips/a.mp4");
  auto withoutRendering = exported;
  withoutRendering.rendering.reset();
  auto timeline = exported;
  timeline.kind = DezuzaExportRecord::Kind::timeline;
  auto withoutID = exported;
  withoutID.momentID.reset();

  // Works on a copy of the exported edit, so a case differs from the export only in what its
  // change touches.
  auto edited = [&](auto change) {
    DezuzaMomentEdit edit = atExport;
    change(edit);
    return std::optional(edit);
  };
  // Both the record and the present edit of the x case need this preset, since under youtube a
  // different frame choice leaves the mark at exported.
  auto xEdit = [&](DezuzaMomentFrameChoice frame) {
    DezuzaMomentEdit edit = atExport;
    edit.exportPresetID = ExportPreset::ID::x;
    edit.frameChoice = frame;
    return edit;
  };

  // An empty savedNow means the clip was never edited; it must then match an export made with the
  // clip's default edit. An empty mark means that no export counts.
  struct Case {
    const char* name;
    std::optional<DezuzaMomentEdit> savedNow;
    std::vector<DezuzaExportRecord> records;
    std::optional<Mark> mark;
  };
  // The trim tolerance lies between half a millisecond and two: a start of 10.0005 against 10.0
  // still counts as exported, 10.002 does not. The order of word edits and a caption style with
  // captions off make no difference either. A record without rendering cannot be matched and gives
  // editedSinceExport, while deleted media gives no mark at all.
  const std::vector<Case> cases{
      {"no exports", atExport, {}, std::nullopt},
      {"unchanged", atExport, {exported}, Mark::exported},
      {"start moved half a millisecond", edited([](auto& e) { e.trimStart = 10.0005; }), {exported}, Mark::exported},
      {"start moved two milliseconds",
       edited([](auto& e) { e.trimStart = 10.002; }),
       {exported},
       Mark::editedSinceExport},
      {"fixes made in another order",
       edited([](auto& e) { std::swap(e.captionWordEdits[0], e.captionWordEdits[1]); }),
       {exported},
       Mark::exported},
      {"style changed while captions are off",
       edited([](auto& e) { e.captionStyleID = CaptionStyle::ID::neonBurst; }),
       {exported},
       Mark::exported},
      {"frame choice outside x",
       edited([](auto& e) { e.frameChoice = DezuzaMomentFrameChoice::square11; }),
       {exported},
       Mark::exported},
      {"frame choice under x",
       xEdit(DezuzaMomentFrameChoice::square11),
       {exportOf(moment, xEdit(DezuzaMomentFrameChoice::source), "/Clips/a.mp4")},
       Mark::editedSinceExport},
      {"preset changed",
       edited([](auto& e) { e.exportPresetID = ExportPreset::ID::source; }),
       {exported},
       Mark::editedSinceExport},
      {"trim under a second", edited([](auto& e) { e.trimEnd = 10.5; }), {exported}, Mark::editedSinceExport},
      {"recorded without rendering", atExport, {withoutRendering}, Mark::editedSinceExport},
      {"media deleted", atExport, {exportOf(moment, atExport, "/Clips/deleted.mp4")}, std::nullopt},
      {"timeline and id-less records", atExport, {timeline, withoutID}, std::nullopt},
      {"never edited, exported as it was found",
       std::nullopt,
       {exportOf(moment, DezuzaExportMark::defaultEdit(moment), "/Clips/a.mp4")},
       Mark::exported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaExportMark::mark(moment, c.savedNow, c.records, onDisk({"/Clips/a.mp4"})), c.mark) << c.name;
  }
}

TEST(ExportMarkTests, ShowsTheNewestMatchingExportElseTheNewestOnDisk) {
  const DezuzaMoment moment = clip();
  const DezuzaMomentEdit edit = savedEdit(10.0, 25.0);
  const auto older = exportOf(moment, edit, "/Clips/a.mp4", 1000);
  const auto tieFirst = exportOf(moment, edit, "/Clips/b.mp4", 2000);
  const auto tieSecond = exportOf(moment, edit, "/Clips/c.mp4", 2000);
  auto newestUnmatched = exportOf(moment, edit, "/Clips/d.mp4", 3000);
  // Without a rendering the newest record matches no edit, so it must be passed over although its
  // time is the latest.
  newestUnmatched.rendering.reset();
  const auto files = onDisk({"/Clips/a.mp4", "/Clips/b.mp4", "/Clips/c.mp4", "/Clips/d.mp4"});
  const std::vector records{older, tieFirst, tieSecond, newestUnmatched};

  // Two matching records share the time 2000, and the one that comes first in the list wins: b.mp4
  // over c.mp4, with a.mp4 at 1000 behind both.
  EXPECT_EQ(DezuzaExportMark::shownExport(moment, edit, records, files), tieFirst);
  // When nothing matches, the newest export on disk is still shown, and the mark tells that the
  // clip has changed since.
  EXPECT_EQ(DezuzaExportMark::shownExport(moment, edit, {newestUnmatched}, files), newestUnmatched);
  EXPECT_EQ(DezuzaExportMark::mark(moment, edit, {newestUnmatched}, files), Mark::editedSinceExport);
  EXPECT_EQ(DezuzaExportMark::shownExport(moment, edit, {}, files), std::nullopt);
}

TEST(ExportMarkTests, ChecksOnlyThisClipsClipRecordsOnDisk) {
  const DezuzaMoment moment = clip();
  const DezuzaMomentEdit edit = savedEdit(10.0, 25.0);
  auto timeline = exportOf(moment, edit, "/Clips/timeline.fcpxml");
  timeline.kind = DezuzaExportRecord::Kind::timeline;
  const std::vector records{exportOf(clip(), edit, "/Clips/other.mp4"), timeline,
                            exportOf(moment, edit, "/Clips/mine.mp4")};
  std::vector<std::string> asked;
  // Answers yes to each path, so a record can only drop out by its moment or its kind. The list of
  // paths asked for shows that this happens before the disk is consulted.
  const auto recordAsked = [&](const std::string& path) {
    asked.push_back(path);
    return true;
  };
  EXPECT_EQ(DezuzaExportMark::delivered(records, moment.id(), recordAsked).size(), 1u);
  EXPECT_EQ(asked, std::vector<std::string>{"/Clips/mine.mp4"});
}

}  // namespace
}  // namespace dedava::dezuza
