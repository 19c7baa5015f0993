// Launch settings over arguments, environment and the settings file.
#include "appmodel/app_launch_config.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "remotellm/openrouter_endpoint.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Env = std::map<std::string, std::string>;
using Args = std::vector<std::string>;
using Invalid = AppLaunchConfig::InvalidValue;

// The forms below must match the wording in AppLaunchConfig letter for letter, since InvalidValue
// compares them as text. They have static storage, so the table's lambdas can use them without a
// capture.
const std::string seedForm = "an integer in 0...4294967294";
// Both ends are accepted: the table has rows for 0 and for 1e9, and refuses 1000000001.
const std::string quitForm = "a number of seconds in 0...1000000000";
const std::string portForm = "a port in 1...65535";
const std::string backendForm = "local or openrouter";

// A settings file of the test's own, never the user's.
class LaunchSettings : public ::testing::Test {
 protected:
  // Builds a store with the given values already in it. The random file name lets one test hold
  // several stores in the same folder without their sharing a file.
  std::unique_ptr<SettingsStore> store(const std::map<std::string, std::string>& stored = {}) {
    auto settings = std::make_unique<SettingsStore>(folder_.path() / ("settings-" + Uuid::random().text() + ".json"));
    for (const auto& [key, value] : stored) settings->setString(key, value);
    return settings;
  }

  // Takes the environment as a map instead of reading the process's own, so variables set in the
  // shell that runs the tests have no effect on the result.
  AppLaunchConfig read(const Args& arguments, const Env& environment = {},
                       const std::map<std::string, std::string>& stored = {}) {
    // An argument list begins with the program's path, so the rows give the flags alone and this
    // puts the path in front.
    Args withProgram{"/usr/bin/zareve-veduri"};
    withProgram.insert(withProgram.end(), arguments.begin(), arguments.end());
    // The temporary store lives until the end of this statement and is gone when the caller gets
    // the configuration, which therefore must not refer back to it.
    return AppLaunchConfig::fromEnvironment(environment, withProgram, *store(stored));
  }

  testing::ScratchFolder folder_{"launch-settings"};
};

// One row: the three sources of a setting and a check of the configuration read from them. The
// rows are aggregates, so the order of these fields is the order of the values in each row.
struct Case {
  std::string name;
  Args arguments;
  Env environment;
  std::map<std::string, std::string> stored;
  // A std::function, because some rows capture the home folder while the others capture nothing. A
  // failed ASSERT inside leaves this check alone, and the loop goes on with the next row.
  std::function<void(const AppLaunchConfig&)> expect;
};

// The rows fix the precedence: an argument beats the environment, and a stored value counts when
// neither gives one. They also fix the two ways to give a value, after an equals sign or as the
// next argument, and what happens to a value that is refused.
TEST_F(LaunchSettings, TableOfArgumentsEnvironmentAndSettings) {
  const auto home = Locations::home();
  // This user's name and home folder as the user database has them.
  const passwd* user = ::getpwuid(::getuid());
  // Stops here if the user is unknown, as the next lines read through the pointer.
  ASSERT_NE(user, nullptr) << "this user has no entry in the user database";
  // Copied at once: getpwuid returns storage that a later user lookup may overwrite, and the rows
  // with a user's tilde path need such lookups.
  const std::string userName = user->pw_name;
  const std::filesystem::path userHome = user->pw_dir;
  const std::vector<Case> cases = {
      {"nothing given", {}, {}, {}, [](const AppLaunchConfig& c) {
         // One assertion over four flags, so a failure does not say which of them was on.
         EXPECT_FALSE(c.useMocks || c.useEphemeralStore || c.autoResumeAnalysisOnOpen || c.allowServiceMismatch);
         // Each optional counts as true when it holds a value, whatever the value is: a quit timer
         // of 0 would fail here as well.
         EXPECT_FALSE(c.quitAfterSeconds || c.ephemeralStoreRoot || c.transcriptCacheRootOverride || c.libraryRoot ||
                      c.speechModelRoot || c.cannedLLMResponse || c.referenceTranscript || c.llmSeed || c.llmPort ||
                      c.readerTokenizerRoot || c.openRouterEndpointOverride);
         EXPECT_EQ(c.llmBackend, LLMBackend::local);
         // Without a service or account setting, the key comes from the application's own keychain
         // item.
         EXPECT_EQ(c.openRouterKey, OpenRouterKeySource::appKeychain(OpenRouterKeychain::forApp(std::nullopt)));
         EXPECT_TRUE(c.invalidValues.empty());
       }},
      {"stored backend", {}, {}, {{"Dedava.llmBackend", "openrouter"}},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmBackend, LLMBackend::openRouter); }},
      {"bare mocks flag", {"--dedava-use-mocks"}, {}, {}, [](const AppLaunchConfig& c) {
         EXPECT_TRUE(c.useMocks);
         // The mocks flag turns on the throw-away store too, although no setting asks for it.
         EXPECT_TRUE(c.useEphemeralStore);
       }},
      {"argument 0 beats environment 1", {"--dedava-use-mocks=0"}, {{"DEDAVA_USE_MOCKS", "1"}}, {},
       [](const AppLaunchConfig& c) { EXPECT_FALSE(c.useMocks); }},
      {"environment alone", {}, {{"DEDAVA_USE_MOCKS", "1"}, {"DEDAVA_LLM_PORT", "8080"}}, {},
       [](const AppLaunchConfig& c) {
         // Variables carry the same names as the flags, in capitals and with underscores for the
         // hyphens.
         EXPECT_TRUE(c.useMocks);
         EXPECT_EQ(c.llmPort, 8080);
       }},
      {"words of truth in any case",
       {"--dedava-ephemeral-store=TRUE", "--dedava-auto-resume-analysis=Yes", "--dedava-allow-service-mismatch=oN"}, {}, {},
       [](const AppLaunchConfig& c) {
         // TRUE, Yes and oN show that neither the word nor its letter case matters.
         EXPECT_TRUE(c.useEphemeralStore && c.autoResumeAnalysisOnOpen && c.allowServiceMismatch);
       }},
      {"leading space reads false", {"--dedava-use-mocks= 1"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_FALSE(c.useMocks); }},
      {"words neither on nor off are refused and read false",
       {"--dedava-use-mocks=maybe", "--dedava-auto-resume-analysis=maybe", "--dedava-allow-service-mismatch=2"},
       {{"DEDAVA_EPHEMERAL_STORE", "sometimes"}}, {},
       [](const AppLaunchConfig& c) {
         // A refused word does not leave the flag undecided: it reads false and is recorded as
         // invalid besides.
         EXPECT_FALSE(c.useMocks || c.useEphemeralStore || c.autoResumeAnalysisOnOpen || c.allowServiceMismatch);
         const std::string form(AppLaunchConfig::booleanForm);
         // The environment's value comes second, between the arguments, so the list follows the
         // order in which settings are evaluated, not the source they came from.
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_USE_MOCKS", "maybe", form},
                                                          {"DEDAVA_EPHEMERAL_STORE", "sometimes", form},
                                                          {"DEDAVA_AUTO_RESUME_ANALYSIS", "maybe", form},
                                                          {"DEDAVA_ALLOW_SERVICE_MISMATCH", "2", form}}));
         // The message names the setting by its key even though the value came from an argument,
         // so one wording covers both sources.
         EXPECT_EQ(c.invalidValues.at(0).message(),
                   "DEDAVA_USE_MOCKS=maybe is not valid; it must be 1, true, yes, y or on, or 0, false, no, n, off or "
                   "nothing (in any letter case).");
       }},
      {"words of falsehood and nothing read false unrefused",
       {"--dedava-use-mocks=OFF", "--dedava-auto-resume-analysis=No", "--dedava-allow-service-mismatch="},
       {{"DEDAVA_EPHEMERAL_STORE", "0"}}, {},
       [](const AppLaunchConfig& c) {
         EXPECT_FALSE(c.useMocks || c.useEphemeralStore || c.autoResumeAnalysisOnOpen || c.allowServiceMismatch);
         // An empty boolean value is a plain no. For a number, such as the seed further down, an
         // empty value is refused.
         EXPECT_TRUE(c.invalidValues.empty());
       }},
      {"a refused value is one line, its control characters escaped", {"--dedava-llm-port=8\n0"}, {}, {},
       [](const AppLaunchConfig& c) {
         // The argument holds a real line break, while the message shows a backslash and an n, so
         // the refusal cannot spill over into a second line.
         EXPECT_EQ(c.invalidValues.at(0).message(),
                   "DEDAVA_LLM_PORT=8\\n0 is not valid; it must be a port in 1...65535.");
       }},
      {"boolean flags never take the next argument", {"--dedava-use-mocks", "0"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_TRUE(c.useMocks); }},
      {"seed value from the next argument", {"--dedava-llm-seed", "42"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmSeed, 42); }},
      {"name in any letter case", {"--dedava-LLM-Seed=5"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmSeed, 5); }},
      {"only the exact prefix counts", {"--Dedava-use-mocks", "-dedava-use-mocks", "dedava-use-mocks"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_FALSE(c.useMocks); }},
      {"seed flag before another flag", {"--dedava-llm-seed", "--dedava-use-mocks"}, {}, {},
       [](const AppLaunchConfig& c) {
         // The word after the seed flag begins with the flag prefix, so it is not taken as the
         // seed's value. The seed is refused as empty and the mocks flag still takes effect.
         EXPECT_FALSE(c.llmSeed);
         EXPECT_TRUE(c.useMocks);
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_LLM_SEED", "", seedForm}}));
       }},
      {"seed limits", {"--dedava-llm-seed=4294967294"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmSeed, 4294967294); }},
      {"seed zero", {"--dedava-llm-seed=0"}, {}, {}, [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmSeed, 0); }},
      {"seed with a plus", {"--dedava-llm-seed=+7"}, {}, {}, [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmSeed, 7); }},
      {"largest unsigned 32-bit seed refused", {"--dedava-llm-seed=4294967295"}, {}, {},
       [](const AppLaunchConfig& c) {
         // 4294967295 is one above the limit. It still fits an unsigned 32-bit integer, so a check
         // of the type's range alone would let it through.
         EXPECT_FALSE(c.llmSeed);
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_LLM_SEED", "4294967295", seedForm}}));
       }},
      {"negative seed refused", {"--dedava-llm-seed=-1"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.invalidValues.size(), 1u); }},
      {"fractional seed", {"--dedava-llm-seed=1.5"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.invalidValues.at(0).raw, "1.5"); }},
      {"seed with letters", {"--dedava-llm-seed=12abc"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.invalidValues.at(0).raw, "12abc"); }},
      {"seed with two signs", {"--dedava-llm-seed=+-5"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_FALSE(c.llmSeed); }},
      {"ports 1 and 65535", {"--dedava-llm-port=65535"}, {{"DEDAVA_LLM_PORT", "1"}}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmPort, 65535); }},
      {"port 1 from the environment", {}, {{"DEDAVA_LLM_PORT", "1"}}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmPort, 1); }},
      {"port 0 refused", {"--dedava-llm-port=0"}, {}, {}, [](const AppLaunchConfig& c) {
         // A refused number leaves the setting without a value instead of moving it to the nearest
         // limit.
         EXPECT_FALSE(c.llmPort);
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_LLM_PORT", "0", portForm}}));
         EXPECT_EQ(c.invalidValues[0].message(),
                   "DEDAVA_LLM_PORT=0 is not valid; it must be a port in 1...65535.");
       }},
      {"port 65536 refused", {"--dedava-llm-port", "65536"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.invalidValues.at(0).raw, "65536"); }},
      {"quit timers accepted", {"--dedava-quit-after-seconds=2.5"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.quitAfterSeconds, 2.5); }},
      {"quit timer 0", {"--dedava-quit-after-seconds", "0"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.quitAfterSeconds, 0.0); }},
      {"quit timer 1e9", {"--dedava-quit-after-seconds=1e9"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.quitAfterSeconds, 1e9); }},
      {"quit timer nan", {"--dedava-quit-after-seconds=nan"}, {}, {}, [](const AppLaunchConfig& c) {
         // NaN compares false with both limits, so a test for being below 0 or above the maximum
         // would not catch it; it needs a refusal of its own.
         EXPECT_FALSE(c.quitAfterSeconds);
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_QUIT_AFTER_SECONDS", "nan", quitForm}}));
       }},
      {"quit timer too long", {"--dedava-quit-after-seconds=1000000001"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_FALSE(c.quitAfterSeconds); }},
      {"quit timer negative from the next argument", {"--dedava-quit-after-seconds", "-5"}, {}, {},
       [](const AppLaunchConfig& c) {
         // A single hyphen does not make a flag, so -5 is taken as the timer's value and then
         // refused for its range. Were it skipped, the raw value here would be empty.
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_QUIT_AFTER_SECONDS", "-5", quitForm}}));
       }},
      {"quit flag at the end is an empty value", {"--dedava-quit-after-seconds"}, {}, {},
       [](const AppLaunchConfig& c) {
         // With no argument left to take, the flag has an empty value, which is refused as in the
         // seed row above.
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_QUIT_AFTER_SECONDS", "", quitForm}}));
       }},
      {"backend OpenRouter in any case", {"--dedava-llm-backend", "OpenRouter"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmBackend, LLMBackend::openRouter); }},
      {"unknown backend refused and local", {"--dedava-llm-backend=cloud"}, {}, {{"Dedava.llmBackend", "openrouter"}},
       [](const AppLaunchConfig& c) {
         // A refused backend does not fall back to the stored one: the settings hold openrouter,
         // yet the result is local.
         EXPECT_EQ(c.llmBackend, LLMBackend::local);
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_LLM_BACKEND", "cloud", backendForm}}));
       }},
      {"refusals in evaluation order",
       {"--dedava-llm-port=abc", "--dedava-llm-backend=x", "--dedava-quit-after-seconds=-1", "--dedava-llm-seed=y"}, {},
       {}, [](const AppLaunchConfig& c) {
         // The arguments come as port, backend, timer, seed, and the refusals as seed, timer,
         // backend, port. Changing the order in which settings are evaluated changes this list.
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_LLM_SEED", "y", seedForm},
                                                           {"DEDAVA_QUIT_AFTER_SECONDS", "-1", quitForm},
                                                           {"DEDAVA_LLM_BACKEND", "x", backendForm},
                                                           {"DEDAVA_LLM_PORT", "abc", portForm}}));
       }},
      {"the last value wins", {"--dedava-llm-port=10", "--dedava-llm-port=20"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.llmPort, 20); }},
      {"empty path argument falls through to the environment", {"--dedava-library-root="},
       {{"DEDAVA_LIBRARY_ROOT", "/srv/sessions"}}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.libraryRoot, std::filesystem::path("/srv/sessions")); }},
      {"tilde paths",
       {"--dedava-speech-model-root", "~/Models", "--dedava-reader-tokenizer-root=~",
        "--dedava-library-root=~//Sessions"},
       {}, {},
       [home](const AppLaunchConfig& c) {
         // Taking just the first two characters off ~//Sessions would leave /Sessions, and joining
         // an absolute path to the home folder with std::filesystem yields the absolute path
         // alone. The doubled slash in the library root covers that case.
         EXPECT_EQ(c.speechModelRoot, home / "Models");
         // A lone tilde is the home folder itself.
         EXPECT_EQ(c.readerTokenizerRoot, home);
         // A doubled slash after the tilde still leaves the path in the home folder.
         EXPECT_EQ(c.libraryRoot, home / "Sessions");
       }},
      {"a user's tilde paths",
       {"--dedava-library-root=~" + userName + "/Sessions", "--dedava-speech-model-root", "~" + userName,
        "--dedava-reference-transcript=~no-such-user-here/ref.txt"},
       {}, {},
       [userHome](const AppLaunchConfig& c) {
         // The tilde with a name is looked up in the user database, so the expected folder is the
         // one from the passwd entry and not Locations::home().
         EXPECT_EQ(c.libraryRoot, userHome / "Sessions");
         EXPECT_EQ(c.speechModelRoot, userHome);
         // A name that is nobody's stays as it was, a relative path.
         EXPECT_EQ(c.referenceTranscript, std::filesystem::current_path() / "~no-such-user-here" / "ref.txt");
       }},
      {"relative paths from the current folder", {"--dedava-reference-transcript=ref.txt"}, {}, {},
       [](const AppLaunchConfig& c) {
         // The path becomes absolute when it is read, so a later change of the current folder does
         // not move it.
         EXPECT_EQ(c.referenceTranscript, std::filesystem::current_path() / "ref.txt");
       }},
      {"path flags are ignored", {"--dedava-transcript-cache-root"}, {}, {},
       [](const AppLaunchConfig& c) {
         // A path flag with no value counts as not given, with no refusal, unlike a number's flag
         // in the same position.
         EXPECT_FALSE(c.transcriptCacheRootOverride);
         EXPECT_TRUE(c.invalidValues.empty());
       }},
      {"empty canned answer stays empty", {"--dedava-canned-llm-response="}, {{"DEDAVA_CANNED_LLM_RESPONSE", "x"}}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.cannedLLMResponse, std::string()); }},
      {"a held model request by its kind", {}, {{"DEDAVA_MOCK_HELD_REQUEST", "ordering"}}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.mockHeldRequest, std::string("ordering")); }},
      {"an unknown held request is refused", {}, {{"DEDAVA_MOCK_HELD_REQUEST", "sorting"}}, {},
       [](const AppLaunchConfig& c) {
         // The refused name is dropped as well as reported, so no request is held on account of a
         // misspelt kind.
         EXPECT_FALSE(c.mockHeldRequest);
         // Guards the call to front() below, which is undefined on an empty list.
         ASSERT_EQ(c.invalidValues.size(), 1u);
         EXPECT_EQ(c.invalidValues.front().message(),
                   "DEDAVA_MOCK_HELD_REQUEST=sorting is not valid; it must be one of reading, opening-check, "
                   "ending-check and ordering.");
       }},
      {"canned answer keeps its equals signs", {"--dedava-canned-llm-response=a=b"}, {}, {},
       [](const AppLaunchConfig& c) { EXPECT_EQ(c.cannedLLMResponse, std::string("a=b")); }},
      {"service without account", {"--dedava-openrouter-keychain-service", "org.example.shared"}, {}, {},
       [](const AppLaunchConfig& c) {
         // The account may be left out: it becomes an empty string, and the service alone is
         // enough to select the shared item.
         EXPECT_EQ(c.openRouterKey, OpenRouterKeySource::securityItem("org.example.shared", ""));
       }},
      {"service and account", {}, {{"DEDAVA_OPENROUTER_KEYCHAIN_SERVICE", "s"}, {"DEDAVA_OPENROUTER_KEYCHAIN_ACCOUNT", "a"}},
       {}, [](const AppLaunchConfig& c) { EXPECT_EQ(c.openRouterKey, OpenRouterKeySource::securityItem("s", "a")); }},
      {"a test service's address on this computer", {"--dedava-openrouter-endpoint", "http://127.0.0.1:8089/api/v1"},
       {{"DEDAVA_OPENROUTER_ENDPOINT", "http://[::1]:1/api/v1"}}, {},
       [](const AppLaunchConfig& c) {
         // Both sources give a loopback address, so the result shows the argument winning and not
         // the other value being refused. The address is kept exactly as written, port and path
         // included.
         EXPECT_EQ(c.openRouterEndpointOverride, std::string("http://127.0.0.1:8089/api/v1"));
         EXPECT_TRUE(c.invalidValues.empty());
       }},
      {"a service address elsewhere is refused and never used", {},
       {{"DEDAVA_OPENROUTER_ENDPOINT", "https://openrouter.example/api/v1"}}, {},
       [](const AppLaunchConfig& c) {
         // A refused address must leave no override behind, since requests to the service carry
         // the API key.
         EXPECT_FALSE(c.openRouterEndpointOverride);
         ASSERT_EQ(c.invalidValues.size(), 1u);
         EXPECT_EQ(c.invalidValues.front().message(),
                   "DEDAVA_OPENROUTER_ENDPOINT=https://openrouter.example/api/v1 is not valid; it must be an http:// "
                   "address on this computer's loopback interface (127.0.0.1, [::1] or localhost), because the API "
                   "key is never sent to another host from a launch setting.");
       }},
      {"a bare service address flag is refused", {"--dedava-openrouter-endpoint"}, {}, {},
       [](const AppLaunchConfig& c) {
         // The bare flag is refused like an empty address, not ignored as a bare path flag is.
         EXPECT_FALSE(c.openRouterEndpointOverride);
         EXPECT_EQ(c.invalidValues, (std::vector<Invalid>{{"DEDAVA_OPENROUTER_ENDPOINT", "",
                                                           std::string(OpenRouterEndpoint::acceptedLaunchValue)}}));
       }},
      {"empty service falls back to the application's item", {"--dedava-openrouter-keychain-service="}, {}, {},
       [](const AppLaunchConfig& c) {
         // An empty service counts as none, so the result equals the one with nothing given.
         EXPECT_EQ(c.openRouterKey, OpenRouterKeySource::appKeychain(OpenRouterKeychain::forApp(std::nullopt)));
       }},
  };
  // Each row gets a configuration and a settings file of its own, so no row depends on those
  // before it. The trace puts the row's name into a failure message.
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    item.expect(read(item.arguments, item.environment, item.stored));
  }
}

// Flags and variables meet in one key: the hyphens become underscores and the letters capitals.
// This is why the table can give a flag in mixed case and still expect the same key in the
// refusals.
TEST_F(LaunchSettings, ArgumentKeysAndValueKeys) {
  EXPECT_EQ(LaunchArguments::key("dedava-llm-seed"), "DEDAVA_LLM_SEED");
  EXPECT_EQ(LaunchArguments::key("dedava-LLM-Seed"), "DEDAVA_LLM_SEED");
  // The keys whose flags take a value from the next argument. A new setting of that kind has to
  // raise this count.
  EXPECT_EQ(LaunchArguments::valueKeys().size(), 14u);
  // Boolean flags are left out, which is why --dedava-use-mocks followed by 0 reads as on in the
  // table.
  EXPECT_EQ(LaunchArguments::valueKeys().count("DEDAVA_USE_MOCKS"), 0u);
  // Compared as a whole set, so adding or removing a key has to be done here as well.
  EXPECT_EQ(AppLaunchConfig::leaseRefusingKeys(),
            (std::set<std::string>{"DEDAVA_LLM_SEED", "DEDAVA_LLM_PORT", "DEDAVA_LLM_BACKEND"}));
}

// A stored language counts under two conditions: the store is not a throw-away one, and the value
// is a language setting the code accepts. The name German is returned as stored, while the code
// de, an empty value and a missing entry all read as no language.
TEST_F(LaunchSettings, SourceLanguageIsIgnoredUnderAThrowAwayStore) {
  const auto german = store({{"dezuza.sourceLanguage", "German"}});
  const auto code = store({{"dezuza.sourceLanguage", "de"}});
  const auto automatic = store({{"dezuza.sourceLanguage", ""}});
  AppLaunchConfig kept;
  AppLaunchConfig throwAway;
  // The one difference between the two configurations, so the different answers for the same
  // German store come from this flag.
  throwAway.useEphemeralStore = true;
  EXPECT_EQ(SourceLanguageSetting::current(kept, *german), std::string("German"));
  // The settings file still holds German; the throw-away store alone makes the answer empty.
  EXPECT_EQ(SourceLanguageSetting::current(throwAway, *german), std::nullopt);
  EXPECT_EQ(SourceLanguageSetting::current(kept, *code), std::nullopt);
  EXPECT_EQ(SourceLanguageSetting::current(kept, *automatic), std::nullopt);
  EXPECT_EQ(SourceLanguageSetting::current(kept, *store()), std::nullopt);
}

}  // namespace
}  // namespace dedava
