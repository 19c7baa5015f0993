/*
 * Stores and reloads the pair of file identities that ties a preview copy to its recording.
 * Reading turns a missing, oversized or malformed receipt into no value, while writing lets
 * failures reach the caller. Both sides use the same two keys, so a change to one needs the other.
 */
#include "preview/preview_copy_receipt.h"

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"

#include <string>

namespace dedava::dezuza {

std::filesystem::path DezuzaPreviewCacheProvenance::receiptFile(const std::filesystem::path& copy) {
  std::filesystem::path receipt = copy;
  // Only the last extension goes: "a.b.mp4" becomes "a.b.receipt.json".
  receipt.replace_extension("receipt.json");
  return receipt;
}

std::optional<DezuzaPreviewCacheProvenance> DezuzaPreviewCacheProvenance::read(const std::filesystem::path& receipt) {
  // The store's own receipt: a link, a FIFO or a longer file is no receipt,
  // and the copy is made again.
  const std::optional<std::string> bytes = DurableFile::readIfReadable(receipt, {.limit = readLimit});
  if (!bytes) return std::nullopt;
  try {
    Json json = parseJson(*bytes, JsonPath("receipt"));
    if (!json.is_object()) return std::nullopt;
    JsonObjectReader reader(json, JsonPath("receipt"));
    if (!reader.has("source") || !reader.has("preview")) return std::nullopt;
    // Both members have the same type, so swapping these two would still compile and mix up
    // recording and copy.
    return DezuzaPreviewCacheProvenance{fileIdentityFromJson(json["source"], JsonPath("receipt.source")),
                                        fileIdentityFromJson(json["preview"], JsonPath("receipt.preview"))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void DezuzaPreviewCacheProvenance::write(const std::filesystem::path& receipt) const {
  Json json = Json::object();
  json["source"] = fileIdentityJson(source);
  json["preview"] = fileIdentityJson(preview);
  DurableFile::write(dumpJsonCompact(json), receipt);
}

}  // namespace dedava::dezuza
