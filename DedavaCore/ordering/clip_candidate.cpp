/*
 * Builds, compares, hashes and serializes a proposed clip. Equality and hashing put reason, quote
 * and title through the same NFC step, so texts that compare equal also add the same text to the
 * hash. A field that takes part in one must take part in the other, and toJson and fromJson
 * likewise have to agree on their keys.
 */
#include "ordering/clip_candidate.h"

#include "foundation/json_codec.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

namespace dedava {

std::string canonicalComposition(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // Without the NFC data the text comes back unchanged, so comparing and hashing fall back to the
  // exact bytes instead of failing.
  if (U_FAILURE(status)) return std::string(text);
  icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  // ICU calls do nothing when they are handed a status that already holds a failure, so an error
  // left by the check above would keep normalizeUTF8 from running.
  status = U_ZERO_ERROR;
  std::string normalized;
  icu::StringByteSink<std::string> sink(&normalized);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return normalized;
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
  // Identical bytes settle the common case without normalizing either text.
  return a == b || canonicalComposition(a) == canonicalComposition(b);
}

namespace {

bool canonicallyEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // The dedava:: prefix is needed: inside this namespace the plain name finds only the optional
  // overload, and since a string converts to an optional the function would call itself without
  // end.
  return !a || dedava::canonicallyEqual(*a, *b);
}

}  // namespace

ClipCandidate ClipCandidate::llm(Uuid id, double start, double end, std::optional<Category> category,
                                 std::string reason, std::string quote, std::optional<std::string> title) {
  return {id, start, end, Provenance::llm, category, std::move(reason), std::move(quote), std::move(title)};
}

ClipCandidate ClipCandidate::manual(Uuid id, double start, double end, std::optional<Category> category,
                                    std::string reason, std::string quote, std::optional<std::string> title) {
  return {id, start, end, Provenance::manual, category, std::move(reason), std::move(quote), std::move(title)};
}

double ClipCandidate::duration() const {
  double difference = end - start;
  return difference >= 0 ? difference : 0;  // a NaN difference fails the test too
}

// Identity, provenance and texts carry over. The new times are not checked: a reversed pair is
// stored as given and duration() then reports 0.
ClipCandidate ClipCandidate::retimed(double newStart, double newEnd) const {
  ClipCandidate copy = *this;
  copy.start = newStart;
  copy.end = newEnd;
  return copy;
}

bool ClipCandidate::operator==(const ClipCandidate& other) const {
  return id == other.id && start == other.start && end == other.end && provenance == other.provenance &&
         category == other.category && canonicallyEqual(reason, other.reason) &&
         canonicallyEqual(quote, other.quote) && canonicallyEqual(title, other.title);
}

void ClipCandidate::hashInto(HashBuilder& hash) const {
  hash.add(id).add(start).add(end).add(enumName(provenance));
  // A 1 or 0 goes in ahead of each optional value, so that an absent title (0) hashes differently
  // from an empty one (1, then the empty text).
  if (category) hash.add(1).add(enumName(*category));
  else hash.add(0);
  hash.add(canonicalComposition(reason)).add(canonicalComposition(quote));
  if (title) hash.add(1).add(canonicalComposition(*title));
  else hash.add(0);
}

Json ClipCandidate::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("start", start)
      .set("end", end)
      .set("provenance", provenance)
      .set("category", category)
      .set("reason", reason)
      .set("quote", quote)
      .set("title", title)
      .take();
}

ClipCandidate ClipCandidate::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // The times are taken as read; nothing here requires start to lie before end.
  ClipCandidate clip;
  clip.id = reader.required<Uuid>("id");
  clip.start = reader.required<double>("start");
  clip.end = reader.required<double>("end");
  clip.provenance = reader.required<Provenance>("provenance");
  clip.category = reader.optional<Category>("category");
  clip.reason = reader.required<std::string>("reason");
  clip.quote = reader.required<std::string>("quote");
  clip.title = reader.optional<std::string>("title");
  return clip;
}

}  // namespace dedava
