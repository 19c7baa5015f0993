// How far clip finding has come for one recording of the run: its state, the
// summary of its latest reading and the notes on its proposals and on the
// clips held back. A recording without an entry in the run counts as
// `transcribed` with nothing else.
#pragma once

#include "foundation/uuid.h"
#include "readings/reading_record.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaEnrichmentState {
  enum class Kind {
    transcribed,  // analysed, waiting for clip finding
    clipping,     // being read for clips
    complete,     // read with every section finished
    failed,       // clip finding stopped; `text` says why
    refused,      // nothing to read in it; `text` says why
    outdated,     // its reading no longer fits; `text` says why
  };
  Kind kind = Kind::transcribed;
  std::string text;  // failed, refused and outdated only

  static DezuzaEnrichmentState transcribed() { return {Kind::transcribed, {}}; }
  static DezuzaEnrichmentState clipping() { return {Kind::clipping, {}}; }
  static DezuzaEnrichmentState complete() { return {Kind::complete, {}}; }
  static DezuzaEnrichmentState failed(std::string message) { return {Kind::failed, std::move(message)}; }
  static DezuzaEnrichmentState refused(std::string reason) { return {Kind::refused, std::move(reason)}; }
  static DezuzaEnrichmentState outdated(std::string reason) { return {Kind::outdated, std::move(reason)}; }

  // No more clip finding is expected for the recording in this run.
  bool isTerminal() const { return kind != Kind::transcribed && kind != Kind::clipping; }
  bool operator==(const DezuzaEnrichmentState&) const = default;
};

struct DezuzaSourceEnrichment {
  DezuzaEnrichmentState state;
  std::optional<TranscriptReader::ReadingSummary> reading;
  std::vector<std::string> proposalDetails;  // proposal notes, then check notices
  std::vector<std::string> repeatDetails;    // notes on the clips held back

  bool operator==(const DezuzaSourceEnrichment&) const = default;

  using Map = std::map<Uuid, DezuzaSourceEnrichment>;
  // The recording's summary in a run's map; the default one when it has none.
  static DezuzaSourceEnrichment in(const Map& map, const Uuid& recordingID) {
    const auto entry = map.find(recordingID);
    return entry == map.end() ? DezuzaSourceEnrichment{} : entry->second;
  }
  // One step from the recording's summary (or the default), stored back.
  static void update(Map& map, const Uuid& recordingID, const std::function<void(DezuzaSourceEnrichment&)>& change) {
    DezuzaSourceEnrichment summary = in(map, recordingID);
    change(summary);
    map.insert_or_assign(recordingID, std::move(summary));
  }
};

}  // namespace dedava::dezuza
