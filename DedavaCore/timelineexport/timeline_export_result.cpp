/*
 * Turns a finished export's paths and left-out reasons into the list of written files and the text
 * shown to the user. Both methods test the same optional paths, so a format that was not written
 * is missing from the list and from the report's names.
 */
#include "timelineexport/timeline_export_result.h"

#include "foundation/format.h"

namespace dedava {

std::vector<std::filesystem::path> DezuzaTimelineExportResult::outputURLs() const {
  std::vector<std::filesystem::path> urls{fcpxmlURL};
  if (xmlURL) urls.push_back(*xmlURL);
  if (edlURL) urls.push_back(*edlURL);
  urls.push_back(provenanceURL);
  return urls;
}

std::string DezuzaTimelineExportResult::userReport() const {
  std::vector<std::string> names{fcpxmlURL.filename().string()};
  if (xmlURL) names.push_back(xmlURL->filename().string());
  if (edlURL) names.push_back(edlURL->filename().string());

  std::vector<std::string> sentences;
  // With one cut and all three formats this reads "1 cut → a.fcpxml + a.xml + a.edl (+ provenance
  // sidecar)."; zero cuts would take the plural.
  sentences.push_back(formatInteger(cutCount) + (cutCount == 1 ? " cut" : " cuts") + " \u2192 " +
                      joined(names, " + ") + " (+ provenance sidecar).");
  sentences.emplace_back("Open the FCPXML in Final Cut Pro or DaVinci Resolve.");
  if (xmlURL) sentences.emplace_back("Import the .xml into Premiere Pro.");
  if (edlURL) {
    // Without a Premiere XML the EDL is the file Premiere can use, so the sentence says so.
    sentences.emplace_back(xmlURL ? "The EDL is a plain cut list for other editors." : "The EDL covers Premiere.");
  }
  if (xmlLeftOutReason) sentences.push_back("No Premiere XML was written: " + *xmlLeftOutReason);
  if (edlLeftOutReason) sentences.push_back("No EDL was written: " + *edlLeftOutReason);
  return joined(sentences, " ");
}

}  // namespace dedava
