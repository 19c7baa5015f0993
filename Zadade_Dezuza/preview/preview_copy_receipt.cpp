#include "preview/preview_copy_receipt.h"

#include "foundation/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dezuza {

using dedava::DurableFile;
using dedava::Json;
using dedava::JsonObjectReader;
using dedava::JsonPath;
using dedava::dumpJsonCompact;
using dedava::parseJson;

std::filesystem::path DezuzaPreviewCacheProvenance::receiptFile(const std::filesystem::path& copy) {
  std::filesystem::path receipt = copy;
  receipt.replace_extension("receipt.json");
  return receipt;
}

std::optional<DezuzaPreviewCacheProvenance> DezuzaPreviewCacheProvenance::read(const std::filesystem::path& receipt) {
  int descriptor = ::open(receipt.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string bytes(readLimit + 1, '\0');
  std::size_t filled = 0;
  bool failed = false;
  while (filled < bytes.size()) {
    ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  if (failed || filled > readLimit) return std::nullopt;
  bytes.resize(filled);
  try {
    Json json = parseJson(bytes, JsonPath("receipt"));
    if (!json.is_object()) return std::nullopt;
    JsonObjectReader reader(json, JsonPath("receipt"));
    if (!reader.has("source") || !reader.has("preview")) return std::nullopt;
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

}  // namespace dezuza
