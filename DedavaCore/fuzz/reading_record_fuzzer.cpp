// A stored clip-reader record ("clip-reader/<UUID>.json"): any bytes give a
// current or stale record, or the store's refusal or a decoding error naming
// the field, never a crash. A current record encodes and reads back equal.
#include "foundation/json_codec.h"
#include "fuzz/fuzz_input.h"
#include "readings/record_store.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dedava;
  using TranscriptReader::RecordStore;
  static const Uuid source = *Uuid::parse("6F1E2D3C-4B5A-4978-8877-665544332211");
  const std::string bytes(fuzzing::text(data, size));
  std::optional<RecordStore::Loaded> loaded;
  try {
    loaded = RecordStore::decode(bytes, "record.json", source);
  } catch (const TranscriptReader::RecordStoreError&) {
    return 0;
  } catch (const JsonDecodeError&) {
    return 0;
  }
  if (const auto* record = loaded->currentRecord()) {
    const auto again = RecordStore::decode(dumpJsonPretty(record->toJson()), "record.json", source);
    if (!again.currentRecord() || !(*again.currentRecord() == *record)) std::abort();
  }
  return 0;
}
