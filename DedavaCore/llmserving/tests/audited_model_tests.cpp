/*
 * Measures a metadata-only GGUF on disk and checks which registry entries the digest and declared
 * identity together may claim. The fixture writes the file, hashes it and builds a private
 * registry around that digest. Tests pass this registry explicitly, and calls that leave it out
 * fall back to the live one. Refusals are caught as values, so their kind, payload and text can be
 * compared after the call.
 */
#include "llmserving/audited_model.h"
#include "llmserving/model_bytes.h"
#include "llmserving/tests/test_files.h"

#include <gguf.h>
#include <gtest/gtest.h>

namespace dedava {
namespace {

using testing::ScratchFolder;

// A tiny GGUF written by llama.cpp and a registry entry for it that only
// these tests know.
class AuditedModelTest : public ::testing::Test {
 protected:
  // The file has to be complete before it is hashed, because the entry is keyed by the digest of
  // exactly these bytes. Any change to the metadata strings changes the digest, and the
  // architecture and name set on the entry below must change with them.
  void SetUp() override {
    model_ = (folder_.path() / "tiny.gguf").string();
    gguf_context* context = gguf_init_empty();
    gguf_set_val_str(context, "general.architecture", "qwen2");
    gguf_set_val_str(context, "general.name", "Zareve Tiny");
    ASSERT_TRUE(gguf_write_to_file(context, model_.c_str(), /*only_meta=*/true));
    gguf_free(context);
    auto digest = ModelBytes::sha256Hex(model_);
    ASSERT_TRUE(digest);
    // Starts from a shipped entry and overwrites four fields. Everything else, such as the
    // sampling profile and its id, stays that of the shipped model.
    entry_ = AuditedModel::qwen38_27B_UDQ3KXL();
    entry_.id = "test-tiny";
    entry_.sha256 = *digest;
    entry_.architecture = "qwen2";
    entry_.name = "Zareve Tiny";
    // The entry under test stands second, so a lookup that just took the first one would fail.
    registry_ = {AuditedModel::qwen38_27B_RAVERBareSpeed(), entry_};
  }

  // Catches only this error type; any other exception leaves the helper and fails the test.
  // ADD_FAILURE does not stop the test, so the value returned after it merely lets the caller's
  // checks run on.
  AuditedModelResolutionError failureOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const AuditedModelResolutionError& error) {
      return error;
    }
    ADD_FAILURE() << "no refusal";
    return AuditedModelResolutionError::digestUnavailable("none");
  }

  ScratchFolder folder_{"registry"};
  std::string model_;
  AuditedModel entry_;
  std::vector<AuditedModel> registry_;
};

TEST_F(AuditedModelTest, LiveRegistryIsData) {
  const auto& live = AuditedModel::live();
  // Fatal on purpose: the lines below index both entries.
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].id, "qwen3.8-27b-raver-bare-speed");
  EXPECT_EQ(live[0].engine, LLMServingEngine::raver);
  // Being in the registry and being servable here are separate questions; this entry is audited
  // although its engine cannot run on this computer.
  EXPECT_FALSE(isServableOnThisComputer(live[0].engine));
  EXPECT_EQ(live[0].servedContextSize, 77824);
  EXPECT_EQ(live[1].id, "qwen3.8-27b-ud-q3kxl");
  EXPECT_EQ(live[1].architecture, "qwen35");
  EXPECT_EQ(live[1].servedContextSize, 131072);
  for (const auto& entry : live) {
    EXPECT_EQ(entry.id, entry.sampling.id);
    // A SHA-256 is 32 bytes, hence 64 hex digits.
    EXPECT_EQ(entry.sha256.size(), 64u);
  }
  // The product registry never holds a test entry.
  EXPECT_EQ(AuditedModel::declaring({"qwen2", "Zareve Tiny"}), std::nullopt);
}

TEST_F(AuditedModelTest, ResolvesRegisteredBytes) {
  EXPECT_EQ(AuditedModel::resolve(model_, registry_), entry_);
}

TEST_F(AuditedModelTest, Refusals) {
  // The same file resolves in the test above; only the registry differs here.
  auto unregistered = failureOf([&] { AuditedModel::resolve(model_); });
  EXPECT_EQ(unregistered.kind(), AuditedModelResolutionError::Kind::unregisteredBytes);
  const std::string text = unregistered.what();
  EXPECT_TRUE(text.starts_with("No audited model entry for the bytes at " + model_ + " (SHA-256 " + entry_.sha256 +
                               ", architecture 'qwen2', name 'Zareve Tiny'). The app refuses"));
  EXPECT_TRUE(text.ends_with("Audited models: qwen3.8-27b-raver-bare-speed (Qwen/Qwen3.8-27B), "
                             "qwen3.8-27b-ud-q3kxl (Qwen3.8-27B)."));

  // Same bytes, a name differing only in case: a mismatch, never normalised.
  auto mismatch = failureOf([&] { AuditedModel::authorize(entry_.sha256, {"qwen2", "zareve tiny"}, "/m", registry_); });
  // The name pair is passed with the audited value first and the declared one second, while the
  // message prints them the other way round.
  EXPECT_EQ(mismatch, AuditedModelResolutionError::metadataMismatch(entry_.sha256, "qwen2", "qwen2", "Zareve Tiny",
                                                                    "zareve tiny", "/m"));
  EXPECT_STREQ(mismatch.what(),
               ("Model /m has an AUDITED SHA-256 (" + entry_.sha256 +
                ") but its declared metadata does not match that entry: architecture 'qwen2' (audited entry says "
                "'qwen2'), name 'zareve tiny' (audited entry says 'Zareve Tiny'). The registry and the file disagree "
                "about what this file is — that is a corrupted entry or a swapped file, not a new model, and it is "
                "refused rather than reconciled.")
                   .c_str());

  // Declaring an entry's identity does not authorise other bytes.
  const GGUFMetadata::DeclaredIdentity declared{"qwen35", "Qwen3.8-27B"};
  // A digest of the right length that matches no entry. The identity is that of a shipped entry,
  // so only the digest can cause the refusal.
  EXPECT_EQ(failureOf([&] { AuditedModel::authorize(std::string(64, 'e'), declared, "/m"); }).kind(),
            AuditedModelResolutionError::Kind::unregisteredBytes);
  EXPECT_EQ(AuditedModel::declaring(declared), AuditedModel::qwen38_27B_UDQ3KXL());

  auto unreadable = failureOf([&] { AuditedModel::resolve(folder_.write("plain.txt", "hello").string()); });
  EXPECT_EQ(unreadable.kind(), AuditedModelResolutionError::Kind::unreadableModelMetadata);
  EXPECT_EQ(unreadable.payload().at(1), "not a GGUF file (bad magic)");

  // A model pack folder is not served on this computer.
  auto pack = failureOf([&] { AuditedModel::resolve(folder_.path().string()); });
  EXPECT_EQ(pack.kind(), AuditedModelResolutionError::Kind::unreadableModelMetadata);

  // Declared identity readable, bytes not measurable (relative path).
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back right after the call.
  // The private registry does hold this file's digest, which leaves the relative path as the only
  // reason for refusal.
  std::filesystem::current_path(folder_.path());
  auto relative = failureOf([&] { AuditedModel::resolve("tiny.gguf", registry_); });
  std::filesystem::current_path(previous);
  EXPECT_EQ(relative, AuditedModelResolutionError::digestUnavailable("tiny.gguf"));
  EXPECT_TRUE(std::string(relative.what()).starts_with("Cannot compute the SHA-256 of the model at tiny.gguf. "));
}

}  // namespace
}  // namespace dedava
