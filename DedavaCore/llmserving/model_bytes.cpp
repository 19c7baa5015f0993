#include "llmserving/model_bytes.h"

#include <sys/stat.h>

namespace dedava {

namespace {

bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string packRefusal(const std::string& path) {
  return "'" + path + "' is a model pack folder; model packs are served only on Apple computers, and this computer "
         "serves GGUF model files";
}

}  // namespace

std::optional<ModelBytes::Fingerprint> ModelBytes::Fingerprint::ofPath(const std::string& path) {
  if (isFolder(path)) return std::nullopt;
  auto file = GGUFFileDigest::Fingerprint::ofPath(path);
  if (!file) return std::nullopt;
  return Fingerprint{{{"", *file}}};
}

GGUFMetadata::DeclaredIdentity ModelBytes::declaredIdentity(const std::string& path) {
  if (isFolder(path)) throw std::runtime_error(packRefusal(path));
  return GGUFMetadata::declaredIdentity(path);
}

std::optional<std::string> ModelBytes::sha256Hex(const std::string& path, const std::stop_token& stopToken) {
  if (isFolder(path)) return std::nullopt;
  return GGUFFileDigest::sha256Hex(path, GGUFFileDigest::applicationByteLimit, std::nullopt, GGUFFileDigest::magic,
                                   stopToken);
}

std::optional<std::string> ModelBytes::rejection(const std::string& path) {
  if (isFolder(path)) return packRefusal(path);
  auto outcome = GGUFFileDigest::openForHashing(path, GGUFFileDigest::applicationByteLimit, GGUFFileDigest::magic);
  if (auto* refused = std::get_if<GGUFFileDigest::Refused>(&outcome)) return refused->text;
  return std::nullopt;
}

}  // namespace dedava
