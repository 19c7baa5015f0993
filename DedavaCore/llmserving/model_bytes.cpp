/*
 * Turns a path into a declared identity, a fingerprint, a SHA-256 digest or a reason for refusal,
 * whether it names one model file or a pack folder. The path is first classed by isFolder: a
 * single file goes to the GGUF helpers, while a pack is listed by packMembers, except that
 * declaredIdentity reads two JSON files directly. A pack's digest is taken over a text manifest of
 * its members, and the folder is listed again afterwards so that a change during hashing yields no
 * digest.
 */
#include "llmserving/model_bytes.h"

#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a folder counts as a folder. A path whose status cannot be read
// gives false and is handled as a single file.
bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length test must come first: the sizes are unsigned, so a text shorter than the suffix
  // would wrap the subtraction round to a huge offset.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Json readPackJSON(const std::string& pack, const std::string& name) {
  // A pack's small JSON file, which may be a link (a model hub's cache
  // links its files); a FIFO or a device in its place is refused.
  constexpr std::size_t largestPackJSONBytes = std::size_t{64} << 20;
  const fs::path file = fs::path(pack) / name;
  std::string text;
  try {
    text = DurableFile::read(file, {.limit = largestPackJSONBytes, .links = DurableFile::Links::follow});
  } catch (const DurableFileError& error) {
    // An error number of 0 would read as success in a system_error, so EINVAL stands in for it.
    throw std::system_error(error.errorNumber() != 0 ? error.errorNumber() : EINVAL, std::generic_category(),
                            "cannot read " + file.string() + ": " + error.reason());
  }
  Json value = parseJson(text, JsonPath(name));
  if (!value.is_object()) throw PackMetadataError(name + " is not a JSON object");
  return value;
}

std::string nonEmptyString(const Json& object, const char* key, const std::string& missingDetail) {
  auto found = object.find(key);
  // A missing key, a non-string and an empty string all give the same detail. The type is tested
  // before get, so the conversion runs only on a string.
  if (found == object.end() || !found->is_string() || found->get<std::string>().empty()) {
    throw PackMetadataError(missingDetail);
  }
  return found->get<std::string>();
}

}  // namespace

// The base class is initialised before detail_, so the message is built from detail before the
// move empties it.
PackMetadataError::PackMetadataError(std::string detail)
    : std::runtime_error("unreadable MLX pack metadata: " + detail), detail_(std::move(detail)) {}

ModelBytes::PackListing ModelBytes::packMembers(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return "model path '" + path + "' is relative; bytes can only be attested through an absolute path";
  }
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) return "model pack unreadable at " + path;
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the check
  // after the loop is what stops a partial listing from passing as whole.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return "model pack unreadable at " + path;
    std::string name = entries->path().filename().string();
    // Names starting with a dot are left out, so adding or changing such a file alters neither the
    // fingerprint nor the digest.
    if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
  }
  if (error) return "model pack unreadable at " + path;
  // Directory order is unspecified; sorting gives the same manifest for the same members. "B"
  // comes before "a".
  std::sort(names.begin(), names.end());  // char_traits<char> compares bytes as unsigned
  bool hasConfig = std::find(names.begin(), names.end(), "config.json") != names.end();
  bool hasWeights = std::any_of(names.begin(), names.end(),
                                [](const std::string& name) { return endsWith(name, ".safetensors"); });
  if (!hasConfig || !hasWeights) {
    return "model_path is a directory without config.json and safetensors, so not an MLX pack (" + path + ")";
  }
  std::vector<PackMember> members;
  std::int64_t total = 0;
  bool overflowed = false;
  for (const auto& name : names) {
    const std::string member = path + "/" + name;
    auto fingerprint = GGUFFileDigest::Fingerprint::ofPath(member);
    if (!fingerprint) return "model pack member unreadable at " + member;
    if (!fingerprint->isRegularFile) return "model pack member is not a regular file (" + member + ")";
    // The builtin stores the wrapped sum on overflow, so the flag must stay set: a later total
    // could look small again.
    if (__builtin_add_overflow(total, fingerprint->size, &total)) overflowed = true;
    members.push_back({name, *fingerprint});
  }
  // The bound is on the sum: two members of 40 GiB each are refused at 80 GiB, while exactly 64
  // GiB passes.
  if (overflowed || total > forensicHashBound) return "model pack exceeds the forensic hash bound (" + path + ")";
  return members;
}

std::string ModelBytes::manifestLine(const std::string& name, std::int64_t size, const std::string& sha256) {
  return name + "\t" + std::to_string(size) + "\t" + sha256 + "\n";
}

std::optional<ModelBytes::Fingerprint> ModelBytes::Fingerprint::ofPath(const std::string& path) {
  if (isFolder(path)) {
    auto listing = packMembers(path);
    auto* members = std::get_if<std::vector<PackMember>>(&listing);
    if (members == nullptr) return std::nullopt;
    Fingerprint fingerprint;
    for (const auto& member : *members) fingerprint.members.emplace(member.name, member.fingerprint);
    return fingerprint;
  }
  auto file = GGUFFileDigest::Fingerprint::ofPath(path);
  if (!file) return std::nullopt;
  // packMembers drops empty names, so this key cannot occur in a pack and a file's fingerprint
  // never equals a pack's.
  return Fingerprint{{{"", *file}}};
}

GGUFMetadata::DeclaredIdentity ModelBytes::declaredIdentity(const std::string& path) {
  if (!isFolder(path)) return GGUFMetadata::declaredIdentity(path);
  Json config = readPackJSON(path, "config.json");
  std::string architecture = nonEmptyString(config, "model_type", "config.json has no model_type");
  Json runtime = readPackJSON(path, "raver_runtime.json");
  std::string name = nonEmptyString(runtime, "base_trunk", "raver_runtime.json has no base_trunk");
  return {architecture, name};
}

std::optional<std::string> ModelBytes::sha256Hex(const std::string& path, const std::stop_token& stopToken) {
  if (!isFolder(path)) {
    return GGUFFileDigest::sha256Hex(path, forensicHashBound, std::nullopt, GGUFFileDigest::magic, stopToken);
  }
  auto first = packMembers(path);
  auto* members = std::get_if<std::vector<PackMember>>(&first);
  if (members == nullptr) return std::nullopt;
  std::string manifest;
  for (const auto& member : *members) {
    // Members such as config.json are not GGUF files, so no magic is asked for here, and the
    // fingerprint from the listing goes along with each one.
    auto digest = GGUFFileDigest::sha256Hex(path + "/" + member.name, forensicHashBound, member.fingerprint,
                                            std::nullopt, stopToken);
    if (!digest) return std::nullopt;
    manifest += manifestLine(member.name, member.fingerprint.size, *digest);
  }
  auto second = packMembers(path);
  auto* again = std::get_if<std::vector<PackMember>>(&second);
  // Names and fingerprints are compared in order, so a member added, removed or changed in
  // fingerprint since the first listing means no digest.
  if (again == nullptr || *again != *members) return std::nullopt;
  return hexString(Sha256::of(manifest));
}

std::optional<std::string> ModelBytes::sha256HexOffPool(const std::string& path, const std::stop_token& stopToken) {
  if (stopToken.stop_requested()) return std::nullopt;
  // The path is captured by copy for the other thread. The token is not handed on, so a stop
  // during hashing takes effect after the digest returns, by discarding it.
  auto digest = offPool([path] { return sha256Hex(path); });
  if (stopToken.stop_requested()) return std::nullopt;
  return digest;
}

std::optional<std::string> ModelBytes::rejection(const std::string& path) {
  if (!isFolder(path)) {
    auto outcome = GGUFFileDigest::openForHashing(path, forensicHashBound, GGUFFileDigest::magic);
    if (auto* refused = std::get_if<GGUFFileDigest::Refused>(&outcome)) return refused->text;
    return std::nullopt;
  }
  auto listing = packMembers(path);
  if (auto* refused = std::get_if<std::string>(&listing)) return *refused;
  // std::get cannot throw here, because the refusal text has already returned above.
  for (const auto& member : std::get<std::vector<PackMember>>(listing)) {
    auto outcome = GGUFFileDigest::openForHashing(path + "/" + member.name, forensicHashBound, std::nullopt);
    if (auto* refused = std::get_if<GGUFFileDigest::Refused>(&outcome)) return refused->text;
  }
  return std::nullopt;
}

}  // namespace dedava
