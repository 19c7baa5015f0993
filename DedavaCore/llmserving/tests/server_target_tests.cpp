/*
 * Tests the pieces that tie a client to a server launched by this process: endpoint keys, API
 * keys, the shared target and the spawn bindings. Configs hold a pointer to a target, so a launch
 * recorded there reaches each config that shares it. Bindings live in process-wide state under a
 * host:port key and are compared with what /props reports and with the model file on disk. Tests
 * that use them must remove what they insert.
 */
#include "llmserving/llama_server_client_config.h"
#include "llmserving/llama_server_target.h"
#include "llmserving/tests/test_files.h"

#include "foundation/digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace dedava {
namespace {

using testing::ScratchFolder;

// The key is host:port with scheme, user, path, query and IPv6 brackets removed and the host in
// lower case. A missing port becomes 443 for https and 80 otherwise. Text without a scheme yields
// an empty host, hence ":80".
TEST(ServerTargetTest, EndpointKeys) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://127.0.0.1:18142", "127.0.0.1:18142"},
      {"http://127.0.0.1:18142/v1/", "127.0.0.1:18142"},
      {"https://Models.EXAMPLE.org/x", "models.example.org:443"},
      {"http://localhost", "localhost:80"},
      {"HTTPS://user@host:8443?q", "host:8443"},
      {"http://[::1]:9000/", "::1:9000"},
      {"no-scheme", ":80"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(LauncherSpawnBinding::endpointKey(url), key) << url;
}

TEST(ServerTargetTest, KeysAreFreshHex) {
  // The set drops duplicates, so a size of 8 after eight inserts means that no key was repeated.
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = LlamaServerAPIKey::generate();
    EXPECT_TRUE(isSha256Hex(key)) << key;  // 64 lower-case hex characters
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

// A list of header pairs is all that authorized needs from a request type.
struct Request {
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST(ServerTargetTest, TargetSharedByConfigs) {
  // Before a launch the target has port 0 and no key, so no Authorization header is added.
  auto target = LlamaServerTarget::unstarted();
  EXPECT_EQ(target->endpoint(), "http://127.0.0.1:0");
  EXPECT_TRUE(target->authorized(Request{}).headers.empty());

  auto sampling = ModelSamplingProfile::qwen38_27B_UDQ3KXL();
  // A config that is given a target ignores its URL argument: both configs report the target's
  // endpoint, whatever address they were made with.
  auto first = LlamaServerClientConfig::make("http://ignored:1", target, "local", true, 60, 600, true, 0, sampling);
  auto second = LlamaServerClientConfig::make("http://ignored:2", target, "local", true, 60, 600, true, 0, sampling);
  EXPECT_EQ(first.endpoint(), "http://127.0.0.1:0");

  target->setLaunched("http://127.0.0.1:40123", "k1");
  EXPECT_EQ(first.endpoint(), "http://127.0.0.1:40123");
  EXPECT_EQ(second.target->apiKey(), "k1");
  auto request = second.target->authorized(Request{});
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>("Authorization", "Bearer k1")));

  // Clearing the key keeps the last endpoint, so configs still name the same address but no longer
  // hold a key for it.
  target->clearKey();
  EXPECT_EQ(first.endpoint(), "http://127.0.0.1:40123");
  EXPECT_FALSE(first.target->apiKey());

  // A null target makes the config create its own from the URL, here without a key.
  auto own = LlamaServerClientConfig::make(LlamaServerClientConfig::operatorEndpoint, nullptr, "local", true, 60, 600,
                                           true, std::nullopt, sampling);
  EXPECT_EQ(own.endpoint(), "http://127.0.0.1:18142");
  EXPECT_FALSE(own.target->apiKey());
}

// Surrounding blanks and letter case are ignored, so " Off \n" turns the setting off. An empty or
// unset variable leaves it on.
TEST(ServerTargetTest, SendThinkingKwargFromEnvironment) {
  const std::vector<std::pair<const char*, bool>> cases{
      {" Off \n", false}, {"FALSE", false}, {"0", false}, {"no", false},
      {"yes", true},      {"1", true},      {"true", true}, {"", true},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv(LlamaServerClientConfig::sendThinkingKwargVariable, value, 1);
    EXPECT_EQ(LlamaServerClientConfig::defaultSendThinkingKwarg(), expected) << '"' << value << '"';
  }
  ::unsetenv(LlamaServerClientConfig::sendThinkingKwargVariable);
  EXPECT_TRUE(LlamaServerClientConfig::defaultSendThinkingKwarg());
}

TEST(ServerTargetTest, SpawnBindingProblems) {
  ScratchFolder folder("binding");
  const auto model = folder.write("model.gguf", "GGUF v1").string();
  auto fingerprint = ModelBytes::Fingerprint::ofPath(model);
  ASSERT_TRUE(fingerprint);

  // The counter is shared by the process, so the test measures from its current value.
  const auto counterBefore = LauncherSpawnBinding::changeCounter();
  LauncherSpawnBinding::insert({"127.0.0.1:41001", model, 4001, *fingerprint, "q8_0"});
  LauncherSpawnBinding::insert({"127.0.0.1:41002", model, 4002, *fingerprint, std::nullopt});
  EXPECT_EQ(LauncherSpawnBinding::changeCounter(), counterBefore + 2);
  EXPECT_TRUE(LauncherSpawnBinding::capture("http://127.0.0.1:41001"));

  // An endpoint that this process did not launch has no binding to contradict, so any path is
  // accepted.
  EXPECT_FALSE(LauncherSpawnBinding::problem("127.0.0.1:41999", "/anything"));
  EXPECT_FALSE(LauncherSpawnBinding::problem("127.0.0.1:41001", model));
  EXPECT_EQ(LauncherSpawnBinding::problem("127.0.0.1:41001", "/other.gguf"),
            "this process launched the server at 127.0.0.1:41001 with model '" + model +
                "', but /props reports '/other.gguf' — the two cannot describe one served model");

  // The path still matches, so it is the fingerprint taken before the insert that exposes the
  // rewritten file.
  folder.write("model.gguf", "GGUF v2 with other bytes");
  EXPECT_EQ(LauncherSpawnBinding::problem("127.0.0.1:41001", model),
            "the model at " + model +
                " changed since this process launched the server — the running server is still serving the bytes it "
                "loaded, so its identity cannot be measured from disk");
  // A deleted file gets its own message, since there is no longer a fingerprint to compare.
  std::filesystem::remove(model);
  EXPECT_EQ(LauncherSpawnBinding::problem("127.0.0.1:41001", model),
            "the model this process launched with is no longer readable at " + model);

  // A stop removes only the capture of the process that stopped.
  LauncherSpawnBinding::remove("127.0.0.1:41001", 9999);
  EXPECT_TRUE(LauncherSpawnBinding::capture("http://127.0.0.1:41001"));
  LauncherSpawnBinding::remove("127.0.0.1:41001", 4001);
  EXPECT_FALSE(LauncherSpawnBinding::capture("http://127.0.0.1:41001"));
  EXPECT_TRUE(LauncherSpawnBinding::capture("http://127.0.0.1:41002"));
  LauncherSpawnBinding::remove("127.0.0.1:41002", 4002);
  // Two inserts and two effective removals make 4. The removal with the wrong process number 9999
  // changed nothing and is not counted.
  EXPECT_EQ(LauncherSpawnBinding::changeCounter(), counterBefore + 4);
}

}  // namespace
}  // namespace dedava
