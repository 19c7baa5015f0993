/*
 * Checks the text a finished timeline export reports, the files it lists and when two results are
 * equal, on values built by hand without touching the disk.
 */
#include "timelineexport/timeline_export_result.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Path = std::filesystem::path;

// Each optional file gets either a path or a reason for being left out, never both and never
// neither. The report takes its wording from that choice.
DezuzaTimelineExportResult result(std::int64_t cuts, bool xml, bool edl) {
  DezuzaTimelineExportResult value;
  value.fcpxmlURL = "/out/Talk.fcpxml";
  if (xml) {
    value.xmlURL = Path("/out/Talk.xml");
  } else {
    value.xmlLeftOutReason = "XML refused.";
  }
  if (edl) {
    value.edlURL = Path("/out/Talk.edl");
  } else {
    value.edlLeftOutReason = "EDL refused.";
  }
  value.provenanceURL = "/out/Talk.provenance.json";
  value.cutCount = cuts;
  value.timelineFPS = 30000.0 / 1001.0;
  value.edlDropFrame = true;
  return value;
}

TEST(TimelineExportResult, ReportAndOutputsForEachSetOfFiles) {
  struct Case {
    std::int64_t cuts;
    bool xml;
    bool edl;
    std::string report;
    std::vector<Path> outputs;
  };
  const std::string open = " Open the FCPXML in Final Cut Pro or DaVinci Resolve.";
  // Covers the four combinations of XML and EDL. The counts test the wording too: 1 gives "1 cut",
  // 0 gives "0 cuts", and 12000 is written without a thousands separator. The sentence that the
  // EDL covers Premiere appears only when the EDL stands in for a missing XML. Outputs run FCPXML,
  // XML, EDL, provenance.
  const std::vector<Case> cases{
      {3, true, true,
       "3 cuts \u2192 Talk.fcpxml + Talk.xml + Talk.edl (+ provenance sidecar)." + open +
           " Import the .xml into Premiere Pro. The EDL is a plain cut list for other editors.",
       {"/out/Talk.fcpxml", "/out/Talk.xml", "/out/Talk.edl", "/out/Talk.provenance.json"}},
      {1, false, true,
       "1 cut \u2192 Talk.fcpxml + Talk.edl (+ provenance sidecar)." + open +
           " The EDL covers Premiere. No Premiere XML was written: XML refused.",
       {"/out/Talk.fcpxml", "/out/Talk.edl", "/out/Talk.provenance.json"}},
      {12000, true, false,
       "12000 cuts \u2192 Talk.fcpxml + Talk.xml (+ provenance sidecar)." + open +
           " Import the .xml into Premiere Pro. No EDL was written: EDL refused.",
       {"/out/Talk.fcpxml", "/out/Talk.xml", "/out/Talk.provenance.json"}},
      {0, false, false,
       "0 cuts \u2192 Talk.fcpxml (+ provenance sidecar)." + open +
           " No Premiere XML was written: XML refused. No EDL was written: EDL refused.",
       {"/out/Talk.fcpxml", "/out/Talk.provenance.json"}},
  };
  for (const auto& c : cases) {
    auto value = result(c.cuts, c.xml, c.edl);
    EXPECT_EQ(value.userReport(), c.report);
    EXPECT_EQ(value.outputURLs(), c.outputs) << c.report;
  }
}

TEST(TimelineExportResult, EqualOnlyWhenEveryFieldIs) {
  auto base = result(2, true, true);
  EXPECT_EQ(base, result(2, true, true));
  auto other = base;
  other.edlDropFrame = false;
  EXPECT_NE(base, other);
  // Starts again from base, so that the frame rate is the only difference.
  other = base;
  other.timelineFPS = 30;
  EXPECT_NE(base, other);
}

}  // namespace
}  // namespace dedava
