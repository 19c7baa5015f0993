/*
 * Checks how a build identity is made from a JSON dictionary, turned into a one-line summary and
 * carried through JSON and back. Fields that are missing or malformed end up absent, and the
 * summary leaves them out or says the build is unstamped. The last test reads the identity of the
 * running test program.
 */
#include "foundation/json_codec.h"
#include "runtime/build_identity.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TEST(BuildIdentity, SummaryFromAnInformationDictionary) {
  Json info = {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"},
               {"DedavaGitCommit", "0123456789abcdef"}, {"DedavaGitDirty", true}};
  auto identity = BuildIdentity::make("App", info, std::nullopt);
  // The commit is cut to its first 12 characters, and the dirty flag adds the suffix.
  EXPECT_EQ(identity.commitLabel(), "0123456789ab+dirty");
  EXPECT_EQ(identity.summary(), "App 1.4 (212), commit 0123456789ab+dirty");
}

TEST(BuildIdentity, WrongTypesAndBadDatesGiveAbsentFields) {
  // Three values are refused: text where a boolean belongs, a date with fractional seconds, and a
  // number where text belongs.
  Json info = {{"DedavaGitCommit", "abc"}, {"DedavaGitDirty", "true"}, {"DedavaBuildDate", "2025-03-01T09:30:00.5Z"},
               {"CFBundleVersion", 212}};
  auto identity = BuildIdentity::make("App", info, std::nullopt);
  EXPECT_EQ(identity.commitLabel(), "abc");  // short commits are shown whole, no +dirty
  EXPECT_FALSE(identity.builtAt);
  EXPECT_FALSE(identity.buildNumber);
  EXPECT_EQ(identity.summary(), "App, commit abc");

  auto unstamped = BuildIdentity::make("App", Json::object(), std::nullopt);
  EXPECT_FALSE(unstamped.commitLabel());
  EXPECT_EQ(unstamped.summary(), "App, unstamped (no commit recorded)");

  // A date without a zone is refused as well.
  auto noZone = BuildIdentity::make("App", Json{{"DedavaBuildDate", "2025-03-01T09:30:00"}}, std::nullopt);
  EXPECT_FALSE(noZone.builtAt);
}

TEST(BuildIdentity, DatesInSummaryAndJsonRoundTrip) {
  Json info = {{"DedavaBuildDate", "2025-03-01T09:30:00Z"}};
  auto identity = BuildIdentity::make("App", info, parseIso8601("2025-03-02T00:00:00Z"));
  EXPECT_EQ(identity.summary(),
            "App, unstamped (no commit recorded), built 2025-03-01T09:30:00Z, binary modified 2025-03-02T00:00:00Z");
  Json json = identity.toJson();
  // An absent field has no key in the JSON, not a null.
  EXPECT_FALSE(json.contains("gitCommit"));
  EXPECT_EQ(json["builtAt"], "2025-03-01T09:30:00Z");
  EXPECT_EQ(decodeJson<BuildIdentity>(json), identity);
  EXPECT_THROW(decodeJson<BuildIdentity>(Json::object()), JsonDecodeError);
}

TEST(BuildIdentity, CurrentCarriesTheCompiledStamp) {
  auto identity = BuildIdentity::current();
  EXPECT_FALSE(identity.executableName.empty());
  EXPECT_TRUE(identity.marketingVersion);
  EXPECT_TRUE(identity.builtAt);
  EXPECT_TRUE(identity.executableModifiedAt);
}

}  // namespace
}  // namespace dedava
