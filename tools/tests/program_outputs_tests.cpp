// What the model-making programs leave when they cannot finish: nothing. A
// shape llama.cpp cannot build is refused with the command line (before, it
// stopped make-tiny-gguf on llama.cpp's assertion), and a tokenizer pack is
// written only once all three of its files are made and fit (before, a vocab
// it could not convert, or a disk that filled, left chat_template.jinja in
// the folder with its pin printed).
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

fs::path programPath(const std::string& wanted) {
  std::ifstream list(ZAREVE_TOOL_PROGRAMS);
  for (std::string name, path; list >> name >> path;) {
    if (name == wanted) return path;
  }
  ADD_FAILURE() << wanted << " is not in the build's list of programs (" << ZAREVE_TOOL_PROGRAMS << ")";
  return wanted;
}

std::string vocab(const std::string& name) { return std::string(ZAREVE_LLAMA_VOCAB_DIR) + "/" + name; }

ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = programPath(program).string();
  spec.arguments = std::move(arguments);
  return runProcess(spec);
}

TEST(MakeTinyGguf, RefusesMoreLayersThanLlamaCppBuilds) {
  testing::ScratchFolder folder("make-tiny-gguf-layers");
  const std::string out = (folder.path() / "model.gguf").string();
  for (const char* layers : {"513", "65536"}) {
    SCOPED_TRACE(layers);
    const auto result =
        run("make-tiny-gguf", {"--vocab", vocab("ggml-vocab-qwen2.gguf"), "--out", out, "--layers", layers});
    EXPECT_FALSE(result.exit.signaled) << result.standardErrorTail;
    EXPECT_EQ(result.exit.exitCode, 2);
    EXPECT_TRUE(result.standardErrorTail.starts_with(
        "make-tiny-gguf: --layers takes transformer blocks, a whole number from 1 to 512 (2 unless given), not \"" +
        std::string(layers) + "\".\n"))
        << result.standardErrorTail;
    EXPECT_EQ(testing::folderState(folder.path()), "");
  }
}

TEST(MakeTokenizerPack, LeavesNothingWhenItCannotMakeThePack) {
  testing::ScratchFolder folder("make-tokenizer-pack");
  const std::string chatTemplate = folder.write("template.jinja", "{{ messages }}").string();
  const fs::path pack = folder.path() / "pack";

  // A vocab that is not byte-level BPE: refused with nothing written.
  auto refused = run("make-tokenizer-pack", {"--vocab", vocab("ggml-vocab-llama-spm.gguf"), "--out", pack.string(),
                                             "--template", chatTemplate});
  EXPECT_EQ(refused.exit.exitCode, 1);
  EXPECT_NE(refused.standardErrorTail.find("only byte-level BPE vocabularies (gpt2) are supported"), std::string::npos)
      << refused.standardErrorTail;
  EXPECT_TRUE(refused.standardOutput.empty()) << refused.standardOutput;
  EXPECT_FALSE(fs::exists(pack));

  // Into a folder that is there: what it held stays, nothing is added.
  fs::create_directories(pack);
  folder.write("pack/notes.txt", "kept");
  const std::string held = testing::folderState(pack);
  refused = run("make-tokenizer-pack",
                {"--vocab", vocab("ggml-vocab-llama-spm.gguf"), "--out", pack.string(), "--template", chatTemplate});
  EXPECT_EQ(refused.exit.exitCode, 1);
  EXPECT_EQ(testing::folderState(pack), held);

  // A disk that fills up part-way (a small tmpfs over the folder, in a mount
  // namespace of the run's own, which needs root as CI has): nothing is left
  // and no pin is printed.
  const fs::path small = folder.path() / "small";
  fs::create_directories(small);
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$0\" || exit 90; \"$@\"; status=$?; echo \"left: $(ls -A \"$0\")\"; "
      "exit $status";
  ProcessSpec full;
  full.executable = "unshare";
  full.arguments = {"--mount",      "bash",
                    "-c",           script,
                    small.string(), programPath("make-tokenizer-pack").string(),
                    "--vocab",      vocab("ggml-vocab-qwen2.gguf"),
                    "--out",        (small / "pack").string()};
  const auto filled = runProcess(full);
  ASSERT_NE(filled.exit.exitCode, 90) << "a tmpfs could not be mounted (this needs root, as CI has): "
                                      << filled.standardErrorTail;
  EXPECT_EQ(filled.exit.exitCode, 1) << filled.standardErrorTail;
  EXPECT_NE(filled.standardErrorTail.find("No space left on device"), std::string::npos) << filled.standardErrorTail;
  EXPECT_EQ(filled.standardOutput, "left: \n");
}

}  // namespace
}  // namespace dedava
