/*
 * Holds the operations on the reader's tuning record: the production set, the bounded answer
 * allowance for a boundary check, the identity texts for digests, and the JSON form. Reading JSON
 * applies no range checks, so a loaded set may hold unusable bounds until one of the require
 * methods is called. A new tunable field has to be added to the writer, the reader and, if it
 * affects results, the digest texts, because nothing here ties those lists together.
 */
#include "clipreader/reader_parameters.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "llmserving/model_sampling_profile.h"
#include "transcript/clip_tail.h"

namespace dedava::TranscriptReader {

namespace {

// The smallest accepted value is 1; 0 and negatives throw with the field's name and the value
// found.
void requireAtLeastOne(std::int64_t value, std::string_view field) {
  if (value >= 1) return;
  throw InvalidParametersError("The clip reader's parameter " + std::string(field) + " is " + formatInteger(value) +
                               "; it must be at least 1.");
}

}  // namespace

// The values come from the member initializers in the header, so a default changed there changes
// this set too. The object lives until program exit, and callers may keep the reference.
const Parameters& Parameters::production() {
  static const Parameters parameters{};
  return parameters;
}

// With the default numbers, 0 clips give 4096, raised to 12288; 10 clips give 4096 + 10240 =
// 14336, unchanged; 30 clips give 34816, lowered to 28672.
std::int64_t Parameters::checkAllowanceTokens(std::int64_t clips) const {
  const std::int64_t count = clips < 0 ? 0 : clips;
  std::int64_t perClip = 0;
  std::int64_t allowance = 0;
  // Each builtin returns true on overflow. The addition runs only if the product fitted, and the
  // throw path uses neither result, so a wrapped number does not get out.
  if (__builtin_mul_overflow(checkAllowanceTokensPerClip, count, &perClip) ||
      __builtin_add_overflow(checkBaseAllowanceTokens, perClip, &allowance)) {
    throw InvalidParametersError("The clip reader's check allowance for " + formatInteger(count) + " clips (" +
                                 formatInteger(checkBaseAllowanceTokens) + " + " +
                                 formatInteger(checkAllowanceTokensPerClip) +
                                 " per clip) does not fit a 64-bit token count.");
  }
  // The maximum is applied last and therefore wins if a loaded set has its minimum above its
  // maximum. With a minimum of 30000 and a maximum of 28672, the answer is 28672.
  if (allowance < checkMinimumAllowanceTokens) allowance = checkMinimumAllowanceTokens;
  if (allowance > checkMaximumAllowanceTokens) allowance = checkMaximumAllowanceTokens;
  return allowance;
}

// These texts identify the set, so altering a prefix, a number format or the order changes the
// identity even if the tuning is the same. The two unit-splitting constants are included here
// although toJson leaves them out. The four check numbers share one text.
std::vector<std::string> Parameters::digestComponents() const {
  return {
      "target:" + formatInteger(sectionTargetInputTokens),
      "maxOwnedUnits:" + formatInteger(maximumOwnedUnits),
      "leading:" + formatPolicyDouble(leadingContextSeconds),
      "trailing:" + formatPolicyDouble(trailingContextSeconds),
      "allowance:" + formatInteger(completionAllowanceTokens),
      std::string("thinking:") + (enableThinking ? "true" : "false"),
      "rowWords:" + formatInteger(maximumRowWords),
      "correctionReserve:" + formatInteger(correctionReserveTokens),
      "checkAllowance:" + formatInteger(checkBaseAllowanceTokens) + "+" + formatInteger(checkAllowanceTokensPerClip) +
          "/clip," + formatInteger(checkMinimumAllowanceTokens) + "..." + formatInteger(checkMaximumAllowanceTokens),
      "minUnitWords:" + formatInteger(minimumUnitWords),
      "unitPause:" + formatPolicyDouble(unitPauseSeconds),
      WordTailPad::digestComponent(),
  };
}

// Each of these two methods checks just its own bound, so a set with a bad maximumOwnedUnits still
// passes here.
void Parameters::requireUsableRowWords() const { requireAtLeastOne(maximumRowWords, "maximumRowWords"); }

void Parameters::requireUsableOwnedUnits() const { requireAtLeastOne(maximumOwnedUnits, "maximumOwnedUnits"); }

Json Parameters::toJson() const {
  return JsonObjectWriter()
      .set("sectionTargetInputTokens", sectionTargetInputTokens)
      .set("maximumOwnedUnits", maximumOwnedUnits)
      .set("leadingContextSeconds", leadingContextSeconds)
      .set("trailingContextSeconds", trailingContextSeconds)
      .set("completionAllowanceTokens", completionAllowanceTokens)
      .set("enableThinking", enableThinking)
      .set("maximumRowWords", maximumRowWords)
      .set("correctionReserveTokens", correctionReserveTokens)
      .set("checkBaseAllowanceTokens", checkBaseAllowanceTokens)
      .set("checkAllowanceTokensPerClip", checkAllowanceTokensPerClip)
      .set("checkMinimumAllowanceTokens", checkMinimumAllowanceTokens)
      .set("checkMaximumAllowanceTokens", checkMaximumAllowanceTokens)
      .take();
}

// The local starts out with the production defaults and then has its twelve fields overwritten. A
// field added to the struct but not read here would silently keep its default instead of the
// stored value.
Parameters Parameters::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  Parameters parameters;
  parameters.sectionTargetInputTokens = reader.required<std::int64_t>("sectionTargetInputTokens");
  parameters.maximumOwnedUnits = reader.required<std::int64_t>("maximumOwnedUnits");
  parameters.leadingContextSeconds = reader.required<double>("leadingContextSeconds");
  parameters.trailingContextSeconds = reader.required<double>("trailingContextSeconds");
  parameters.completionAllowanceTokens = reader.required<std::int64_t>("completionAllowanceTokens");
  parameters.enableThinking = reader.required<bool>("enableThinking");
  parameters.maximumRowWords = reader.required<std::int64_t>("maximumRowWords");
  parameters.correctionReserveTokens = reader.required<std::int64_t>("correctionReserveTokens");
  parameters.checkBaseAllowanceTokens = reader.required<std::int64_t>("checkBaseAllowanceTokens");
  parameters.checkAllowanceTokensPerClip = reader.required<std::int64_t>("checkAllowanceTokensPerClip");
  parameters.checkMinimumAllowanceTokens = reader.required<std::int64_t>("checkMinimumAllowanceTokens");
  parameters.checkMaximumAllowanceTokens = reader.required<std::int64_t>("checkMaximumAllowanceTokens");
  return parameters;
}

}  // namespace dedava::TranscriptReader
