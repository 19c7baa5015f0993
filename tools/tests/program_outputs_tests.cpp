// What the programs that write files leave when they cannot finish: nothing
// of their own, and nothing of the user's removed or written through. A
// shape llama.cpp cannot build is refused with the command line (before, it
// stopped make-tiny-gguf on llama.cpp's assertion), and a tokenizer pack is
// written only once all three of its files are made and fit (before, a vocab
// it could not convert, or a disk that filled, left chat_template.jinja in
// the folder with its pin printed). A full disk is said in words naming the
// folder, a signal removes what was begun, and the desktop's files are never
// written through a link, a FIFO or a device at their names.
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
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

// A run that waits is stopped after 30 s, as a fault of its own (its result
// then says `cancelled`).
ProcessResult run(const std::string& program, std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = programPath(program).string();
  spec.arguments = std::move(arguments);
  std::stop_source stop;
  std::jthread watchdog([&stop](std::stop_token done) {
    for (int tick = 0; tick < 300 && !done.stop_requested(); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.stop_requested()) stop.request_stop();
  });
  return runProcess(spec, stop.get_token());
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

// Runs the program with a small tmpfs over `small`, in a mount namespace of
// the run's own (which needs root, as CI has), gone when the run ends; what
// the folder holds after the run follows its standard output ("left: ...").
ProcessResult runOnASmallDisk(const fs::path& small, const std::string& size, const std::string& program,
                              std::vector<std::string> arguments) {
  const std::string script = "mount -t tmpfs -o size=" + size +
                             " tmpfs \"$0\" || exit 90; \"$@\"; status=$?; echo \"left: $(ls -A \"$0\")\"; "
                             "exit $status";
  ProcessSpec full;
  full.executable = "unshare";
  full.arguments = {"--mount", "bash", "-c", script, small.string(), programPath(program).string()};
  full.arguments.insert(full.arguments.end(), arguments.begin(), arguments.end());
  const auto result = runProcess(full);
  EXPECT_NE(result.exit.exitCode, 90) << "a tmpfs could not be mounted (this needs root, as CI has): "
                                      << result.standardErrorTail;
  return result;
}

// A disk that fills up while a model is written is said in words that name
// the folder on it, and the folder is left as it was: no half-written model,
// no temporary file.
TEST(ModelOutputs, ADiskThatFillsUpIsSaidToBeFullAndLeavesNothing) {
  testing::ScratchFolder folder("model-outputs-full");
  const fs::path small = folder.path() / "small";
  fs::create_directories(small);
  const struct {
    std::string program;
    std::string size;
    std::vector<std::string> arguments;
  } cases[] = {
      {"make-speech-gguf", "1m", {"--out", (small / "m.gguf").string(), "--tensor", "w:f32:1000000"}},
      {"make-tiny-gguf", "8m", {"--vocab", vocab("ggml-vocab-qwen2.gguf"), "--out", (small / "m.gguf").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto filled = runOnASmallDisk(small, c.size, c.program, c.arguments);
    EXPECT_EQ(filled.exit.exitCode, 1) << filled.standardErrorTail;
    EXPECT_TRUE(filled.standardErrorTail.ends_with(
        c.program + ": The disk holding " + small.string() + " is full, so " + (small / "m.gguf").string() +
        " could not be written there (No space left on device). Free some space on it, or write into a folder "
        "on another disk.\n"))
        << filled.standardErrorTail;
    EXPECT_EQ(filled.standardOutput, "left: \n");
  }
}

// An output that is the input is refused before anything is written: the
// vocab given as the model to write stays as it was.
TEST(MakeTinyGguf, RefusesToWriteTheModelOverItsVocab) {
  testing::ScratchFolder folder("make-tiny-gguf-over-vocab");
  const fs::path copy = folder.path() / "v2.gguf";
  fs::copy_file(vocab("ggml-vocab-qwen2.gguf"), copy);
  const std::string before = testing::fileContents(copy);
  const auto result = run("make-tiny-gguf", {"--vocab", copy.string(), "--out", copy.string(), "--layers", "1"});
  EXPECT_EQ(result.exit.exitCode, 2) << result.standardErrorTail;
  EXPECT_TRUE(result.standardErrorTail.starts_with("make-tiny-gguf: --out \"" + copy.string() +
                                                   "\" is the file --vocab \"" + copy.string() + "\" reads"))
      << result.standardErrorTail;
  EXPECT_TRUE(testing::fileContents(copy) == before) << "the vocab was changed";
}

// SIGINT or SIGTERM while the model is written ends the program with 128 +
// the signal's number, and what it had begun is gone: the folder is empty.
TEST(MakeTinyGguf, ASignalWhileTheModelIsWrittenRemovesWhatWasBegun) {
  testing::ScratchFolder folder("make-tiny-gguf-signal");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    ProcessSpec spec;
    spec.executable = programPath("make-tiny-gguf").string();
    spec.arguments = {"--vocab",        vocab("ggml-vocab-qwen2.gguf"),
                      "--out",          (folder.path() / "big.gguf").string(),
                      "--layers",       "4",
                      "--feed-forward", "16384"};
    spec.standardError.mode = OutputMode::capture;
    ChildProcess child(spec);
    // As soon as anything of the model is in the folder.
    bool begun = false;
    while (!begun && child.isRunning()) {
      begun = !fs::is_empty(folder.path());
      if (!begun) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(begun) << "the model was never begun: " << child.standardErrorTail();
    child.sendSignal(signal);
    const ProcessExit ended = child.wait();
    EXPECT_FALSE(ended.signaled) << "it died of the signal, leaving what it had begun";
    EXPECT_EQ(ended.exitCode, 128 + signal) << child.standardErrorTail();
    EXPECT_EQ(testing::folderState(folder.path()), "");
  }
}

// What zareve-desktop-files writes never goes through what stands at one of
// its names, and its failure removes only what it made: a link to a file
// outside, a folder of the user's with a file in it, a FIFO (not waited on)
// and a device at one of the three names are each refused in words that
// name it, with the folder left exactly as it was; a disk that fills up is
// said to be full, leaving no file half written (a whole icon is 8488 bytes).
TEST(ZareveDesktopFiles, WhatStandsAtANameIsNeverWrittenThroughAndOnlyWhatItMadeIsRemoved) {
  testing::ScratchFolder folder("desktop-files");
  const std::string id = "org.zareveveduri.ZareveVeduri";
  const fs::path outside = folder.write("outside.txt", "the user's own text");
  const fs::path into = folder.path() / "desktop";
  const struct {
    std::string name;
    std::string stands;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {id + ".desktop", "is a link", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {id + ".xml", "is a folder",
       [&](const fs::path& at) {
         fs::create_directory(at);
         folder.write("desktop/" + id + ".xml/notes.txt", "kept");
       }},
      {id + ".xml", "is a FIFO", [&](const fs::path& at) { testing::makeFifoAt(at); }},
      {id + ".png", "is a character device", [&](const fs::path& at) { testing::makeCharacterDevice(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.stands);
    fs::remove_all(into);
    fs::create_directories(into);
    c.make(into / c.name);
    const std::string before = testing::folderState(folder.path());
    const auto result = run("zareve-desktop-files", {into.string()});
    EXPECT_FALSE(result.cancelled) << "it waited, and was stopped after 30 s";
    EXPECT_EQ(result.exit.exitCode, 1) << result.standardErrorTail;
    EXPECT_NE(result.standardErrorTail.find((into / c.name).string() + " " + c.stands), std::string::npos)
        << result.standardErrorTail;
    EXPECT_EQ(testing::folderState(folder.path()), before);
    EXPECT_EQ(testing::fileContents(outside), "the user's own text");
  }

  const fs::path small = folder.path() / "small";
  fs::create_directories(small);
  const auto filled = runOnASmallDisk(small, "8k", "zareve-desktop-files", {small.string()});
  EXPECT_EQ(filled.exit.exitCode, 1) << filled.standardErrorTail;
  EXPECT_NE(filled.standardErrorTail.find("zareve-desktop-files: The disk holding " + small.string() + " is full"),
            std::string::npos)
      << filled.standardErrorTail;
  EXPECT_EQ(filled.standardOutput, "left: \n");
}

// A file given as the root is said on standard error, where a failure is
// looked for, as well as in the JSON the scan prints.
TEST(LibraryScan, AFileGivenAsTheRootIsSaidOnStandardError) {
  testing::ScratchFolder folder("library-scan-file");
  const fs::path file = folder.write("notes.txt", "not a library");
  const auto result = run("library-scan", {file.string()});
  EXPECT_EQ(result.exit.exitCode, 1);
  const std::string said = "The clip library at " + file.string() + " could not be read: Not a directory.";
  EXPECT_NE(result.standardOutput.find("\"problem\": \"" + said + "\""), std::string::npos) << result.standardOutput;
  EXPECT_EQ(result.standardErrorTail, "library-scan: " + said + "\n");
}

}  // namespace
}  // namespace dedava
