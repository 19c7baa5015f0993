// A processing-timeline record of a package: a record or an error naming
// the field; a decoded record encodes again.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "project/processing_timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  std::optional<ProcessingTimeline::Record> record;
  try {
    JsonPath path("processing-timeline record");
    record = ProcessingTimeline::Record::fromJson(parseJson(fuzzing::text(data, size), path), path);
  } catch (const std::exception&) {
    return 0;
  }
  (void)dumpJsonCompact(record->toJson());
  return 0;
}
