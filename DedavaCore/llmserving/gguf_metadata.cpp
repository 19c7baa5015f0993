/*
 * Walks the key and value entries at the head of a GGUF file and collects the strings asked for.
 * The walk over a descriptor does the work; the overload for a path opens the file for it, and the
 * two lookups for fixed keys turn a missing entry into an error.
 */
#include "llmserving/gguf_metadata.h"

namespace dedava {

std::map<std::string, std::string> GGUFMetadata::stringValues(int fileDescriptor, const std::set<std::string>& keys) {
  GGUFCursor reader(fileDescriptor);
  (void)reader.readPreamble();
  (void)reader.readUInt64();  // tensor count
  // The cursor only moves forward, so the preamble and tensor count must be read first.
  const auto entryCount = reader.readUInt64();

  std::map<std::string, std::string> found;
  for (std::uint64_t entry = 0; entry < entryCount; ++entry) {
    auto key = reader.readString();
    const auto type = reader.readValueType(key);
    if (keys.contains(key)) {
      if (type != GGUFValueType::string) throw GGUFReadError::malformed(key + " is not a string");
      found[key] = reader.readString();
      // Counts distinct keys, so a repeated key overwrites its value without ending the walk
      // early. An empty key set never gets here, and every entry is skipped.
      if (found.size() == keys.size()) return found;
    } else {
      // The value must be passed over, or the next readString() would start inside it.
      reader.skipValue(type);
    }
  }
  return found;
}

std::map<std::string, std::string> GGUFMetadata::stringValues(const std::filesystem::path& file,
                                                              const std::set<std::string>& keys) {
  GGUFOpenFile open(file);
  return stringValues(open.descriptor(), keys);
}

std::string GGUFMetadata::architecture(const std::filesystem::path& file) {
  static const std::string key = "general.architecture";
  auto values = stringValues(file, {key});
  auto it = values.find(key);
  if (it == values.end()) throw GGUFReadError::keyMissing(key);
  return it->second;
}

GGUFMetadata::DeclaredIdentity GGUFMetadata::declaredIdentity(const std::filesystem::path& file) {
  static const std::string architectureKey = "general.architecture";
  static const std::string nameKey = "general.name";
  // One walk fetches both keys. If both are missing, the error names the architecture.
  auto values = stringValues(file, {architectureKey, nameKey});
  auto architecture = values.find(architectureKey);
  if (architecture == values.end()) throw GGUFReadError::keyMissing(architectureKey);
  auto name = values.find(nameKey);
  if (name == values.end()) throw GGUFReadError::keyMissing(nameKey);
  return {architecture->second, name->second};
}

}  // namespace dedava
