/*
 * Builds reproducible identifiers by hashing ordered lists of text. inputDigest hashes what
 * inputDigestComponents returns, and generationDigest takes such a digest and adds the serving
 * identity. Order, number formatting and separators are all part of the result, so changing any of
 * them changes the digests. clipID stands apart and needs only the recording and two word
 * addresses.
 */
#include "clipreader/reader_digests.h"

#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/params_hash.h"
#include "llmserving/model_sampling_profile.h"

namespace dedava::TranscriptReader {

std::vector<std::string> inputDigestComponents(const Source& source, const Uuid& sourceAssetID,
                                               const std::optional<std::string>& contentHash,
                                               const std::optional<std::string>& transcriptionGenerationDigest,
                                               const Parameters& parameters) {
  std::vector<std::string> clockLines;
  clockLines.reserve(source.words.size());
  // Word texts are not included here; these lines cover index and clocks, so a shift in timing
  // alone changes the digest.
  for (const auto& word : source.words) {
    clockLines.push_back(formatInteger(word.index) + ":" + formatPolicyDouble(word.start) + ":" +
                         formatPolicyDouble(word.end));
  }
  std::vector<std::string> refusedLines;
  for (const auto& range : source.unselectable) {
    refusedLines.push_back(formatPolicyDouble(range.lower) + ":" + formatPolicyDouble(range.upper));
  }
  const std::string rendered = source.rendered();
  const std::string clocks = joined(clockLines, "\n");
  const std::string refused = joined(refusedLines, "\n");
  // Counts bytes, not characters. Each count precedes its text, so the extent of a multi-line text
  // is fixed whatever it contains.
  auto byteCount = [](const std::string& text) { return formatInteger(static_cast<std::int64_t>(text.size())); };
  // A missing hash or generation digest is hashed like an empty one, which keeps every later
  // component in its place.
  std::vector<std::string> components{
      std::string(inputDigestTag),
      sourceAssetID.text(),
      contentHash.value_or(""),
      transcriptionGenerationDigest.value_or(""),
      formatPolicyDouble(source.mediaDuration),
      std::string(promptRevision),
      byteCount(rendered),
      rendered,
      byteCount(clocks),
      clocks,
      byteCount(refused),
      refused,
  };
  // The parameters follow the twelve fixed components, so their number can vary without moving
  // those.
  for (auto& component : parameters.digestComponents()) components.push_back(std::move(component));
  return components;
}

std::string inputDigest(const Source& source, const Uuid& sourceAssetID, const std::optional<std::string>& contentHash,
                        const std::optional<std::string>& transcriptionGenerationDigest,
                        const Parameters& parameters) {
  return ParamsHash::digest(
      inputDigestComponents(source, sourceAssetID, contentHash, transcriptionGenerationDigest, parameters));
}

std::string generationDigest(const std::string& inputDigest, const LLMServingIdentity& serving) {
  return GenerationDigest::digest({inputDigest}, serving, std::string(promptRevision));
}

Uuid clipID(const Uuid& sourceAssetID, const std::string& opening, const std::string& ending) {
  const std::string separator(ParamsHash::componentSeparator);
  const auto digest =
      Sha256::of(std::string(clipIDTag) + separator + sourceAssetID.text() + separator + opening + separator + ending);
  // Keeps the first 16 bytes of the SHA-256 digest.
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  // Sets the version digit and keeps the low four bits: 0xA7 becomes 0x57.
  bytes[6] = static_cast<std::uint8_t>(0x50 | (bytes[6] & 0x0F));
  // Sets the top two bits to the standard UUID variant: 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid(bytes);
}

}  // namespace dedava::TranscriptReader
