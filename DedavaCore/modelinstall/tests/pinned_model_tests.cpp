/*
 * Checks the pinned packs against fixed values: the full pack's names, sizes and pins, the smaller
 * packs cut from it, and the address a file is fetched from. The tests first read the production
 * pack, then use subset on it and on a small handmade pack whose fields are easy to compare whole.
 * The tokenizer pack is held to the same repository and revision as the full pack.
 */
#include "modelinstall/pinned_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace dedava {
namespace {

using PinnedPack = LLMPackBootstrap::PinnedPack;

TEST(PinnedPack, ProductionPackListsItsFifteenFilesUnderThePacksName) {
  const auto& pack = PinnedPack::production();
  EXPECT_EQ(pack.displayName, "Qwen3.8 27B (RAVER Bare Speed, 4-bit MLX)");
  EXPECT_EQ(pack.directoryName, "Qwen3.8-27B-RAVER-Bare-Speed");
  ASSERT_EQ(pack.files.size(), 15u);
  // This total does not fit in 32 bits, so the sum has to be kept in a 64-bit type.
  EXPECT_EQ(pack.expectedBytes(), 15392202076);
  EXPECT_EQ(pack.files.front().filename, "README.md");
  EXPECT_EQ(pack.files.back().filename, "video_preprocessor_config.json");
  for (const auto& file : pack.files) {
    EXPECT_EQ(file.displayName, pack.displayName + ": " + file.filename);
    EXPECT_EQ(file.repo, pack.repo);
    EXPECT_EQ(file.revision, pack.revision);
    // A SHA-256 digest in hex has 64 characters, so a cut-off pin shows up here rather than as a
    // failed download.
    EXPECT_EQ(file.sha256.size(), 64u);
  }
  EXPECT_EQ(pack.revision.size(), 40u);
}

TEST(PinnedModel, DownloadAddressNamesRepositoryRevisionAndFile) {
  // The reference is used after this statement, so production() must return an object that stays
  // alive.
  const auto& file = PinnedPack::production().files.front();
  // The base ends in a slash and the expected address has just one there, so joining must not add
  // a second.
  EXPECT_EQ(file.downloadURL("http://127.0.0.1:8080/"),
            "http://127.0.0.1:8080/" + file.repo + "/resolve/" + file.revision + "/README.md");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(file.downloadURL().rfind("https://", 0), 0u);
}

TEST(PinnedPack, SubsetKeepsTheRequestedOrderAndThePins) {
  const auto& pack = PinnedPack::production();
  const auto subset = pack.subset({"tokenizer.json", "config.json"}, "Small", "small-folder");
  EXPECT_EQ(subset.displayName, "Small");
  EXPECT_EQ(subset.directoryName, "small-folder");
  EXPECT_EQ(subset.repo, pack.repo);
  EXPECT_EQ(subset.revision, pack.revision);
  ASSERT_EQ(subset.files.size(), 2u);
  EXPECT_EQ(subset.files[0].filename, "tokenizer.json");
  EXPECT_EQ(subset.files[0].displayName, "Small: tokenizer.json");
  EXPECT_EQ(subset.files[0].expectedBytes, 19989325);
  EXPECT_EQ(subset.files[1].filename, "config.json");
  EXPECT_EQ(subset.files[1].displayName, "Small: config.json");
  EXPECT_EQ(subset.files[1].expectedBytes, 4922);

  PinnedPack custom{"P",
                    "o/r",
                    "rev",
                    "dir",
                    {{"P: a", "o/r", "rev", "a", 1, "digest-a"}, {"P: b", "o/r", "rev", "b", 2, "digest-b"}}};
  const auto picked = custom.subset({"b"}, "Q", "q");
  ASSERT_EQ(picked.files.size(), 1u);
  // Only the display name is rebuilt, from "P: b" to "Q: b"; the pins, size and digest carry over.
  EXPECT_EQ(picked.files[0], (LLMModelBootstrap::PinnedModel{"Q: b", "o/r", "rev", "b", 2, "digest-b"}));
  // One unknown name refuses the whole request, even though "a" exists.
  EXPECT_THROW((void)custom.subset({"a", "missing"}, "Q", "q"), std::invalid_argument);
}

TEST(PinnedPack, ProductionTokenizerIsTheThreeTokenizerFilesOfThePack) {
  const auto& tokenizer = PinnedPack::productionTokenizer();
  EXPECT_EQ(tokenizer.displayName, "Qwen3.8 27B tokenizer");
  EXPECT_EQ(tokenizer.directoryName, "Qwen3.8-27B-tokenizer");
  EXPECT_EQ(tokenizer.repo, PinnedPack::production().repo);
  EXPECT_EQ(tokenizer.revision, PinnedPack::production().revision);
  ASSERT_EQ(tokenizer.files.size(), 3u);
  EXPECT_EQ(tokenizer.files[0].filename, "chat_template.jinja");
  EXPECT_EQ(tokenizer.files[1].filename, "tokenizer.json");
  EXPECT_EQ(tokenizer.files[2].filename, "tokenizer_config.json");
  EXPECT_EQ(tokenizer.files[0].expectedBytes, 8952);
  EXPECT_EQ(tokenizer.files[2].expectedBytes, 1161);
  EXPECT_EQ(tokenizer.expectedBytes(), 8952 + 19989325 + 1161);
}

}  // namespace
}  // namespace dedava
