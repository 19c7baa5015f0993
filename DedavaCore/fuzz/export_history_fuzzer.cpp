// A session's export history (exports.json): the records or an error naming
// the field; decoded records encode again.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "timelineexport/export_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  std::vector<DezuzaExportRecord> records;
  try {
    JsonPath path("exports.json");
    records = decodeJson<std::vector<DezuzaExportRecord>>(parseJson(fuzzing::text(data, size), path), path);
  } catch (const std::exception&) {
    return 0;
  }
  (void)dumpJsonSpacedPretty(encodeJson(records));
  return 0;
}
