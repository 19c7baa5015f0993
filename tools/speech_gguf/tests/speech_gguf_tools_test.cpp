// make-speech-gguf writes what it is asked for, and gguf-info prints every
// key and tensor back as the speech library's loader sees them.
#include "runtime/ggml/loader.h"
#include "speech_gguf_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The -1 stays when the command could not be started or the shell itself ended on a signal.
// WEXITSTATUS yields 0 to 255, so a -1 cannot be mistaken for a program's own exit code.
struct ProgramResult {
  int exit_code = -1;
  std::string output;
};

// Runs a command line of fixed, quoted arguments and collects its output.
ProgramResult run_program(const std::string& command) {
  ProgramResult result;
  // Standard error joins standard output in the one pipe, so a test can look for a refusal's
  // message and for printed lines in the same string.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  // The pipe is read until fread returns 0, before pclose: closing it earlier could end a program
  // that is still printing with SIGPIPE. Appending by count also keeps zero bytes in the output.
  std::array<char, 4096> chunk{};
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) result.output.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  // pclose gives a wait status rather than the exit code: on Linux an exit with 2 arrives as 512,
  // which WEXITSTATUS turns back into 2.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep the shell from splitting "a speech model" into words or taking the brackets
// of "arr[i32]" as a file pattern. The text must hold no single quote itself, as that would end
// the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Gives each test an empty folder and removes it afterwards. The process id in its name keeps test
// processes that run side by side out of each other's files.
class SpeechGgufToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("speech-gguf-tools-" + std::to_string(::getpid()));
    // An earlier process with the same id may have ended before its TearDown, so leftovers go
    // first. A folder that does not exist is no error here.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
};

TEST_F(SpeechGgufToolsTest, GgufInfoPrintsBackEveryKeyAndTensorWritten) {
  const std::filesystem::path file = folder / "every-type.gguf";
  struct KeyCase {
    const char* argument;
    const char* printed;
  };
  // Many integers lie where a wrong width or sign would show: 250 read as i8 would print -6, and
  // 4000000000 is beyond the i32 maximum of 2147483647. The fractions are exact in binary, so
  // their printed text is short and certain.
  const std::vector<KeyCase> keys = {
      {"k.u8=u8:250", "key k.u8 u8 = 250"},
      {"k.i8=i8:-100", "key k.i8 i8 = -100"},
      {"k.u16=u16:65000", "key k.u16 u16 = 65000"},
      {"k.i16=i16:-32000", "key k.i16 i16 = -32000"},
      {"k.u32=u32:4000000000", "key k.u32 u32 = 4000000000"},
      {"k.i32=i32:-2000000000", "key k.i32 i32 = -2000000000"},
      {"k.u64=u64:18000000000000000000", "key k.u64 u64 = 18000000000000000000"},
      {"k.i64=i64:-9000000000000000000", "key k.i64 i64 = -9000000000000000000"},
      {"k.f32=f32:0.375", "key k.f32 f32 = 0.375"},
      {"k.f64=f64:-2.5", "key k.f64 f64 = -2.5"},
      {"k.bool=bool:false", "key k.bool bool = false"},
      {"k.str=str:a speech model", "key k.str str = a speech model"},
      {"k.arr.i32=arr[i32]:1,-2,3", "key k.arr.i32 arr[i32] = [1, -2, 3]"},
      {"k.arr.f32=arr[f32]:0.5,1.5", "key k.arr.f32 arr[f32] = [0.5, 1.5]"},
      {"k.arr.bool=arr[bool]:true,false", "key k.arr.bool arr[bool] = [true, false]"},
      {"k.arr.str=arr[str]:one,two", "key k.arr.str arr[str] = [one, two]"},
      {"k.arr.empty=arr[u8]:", "key k.arr.empty arr[u8] = []"},
  };
  // Sizes differ so that offsets need padding: enc.codes has 4 rows of 32 values at 34 bytes each,
  // 136 bytes, which GGUF's default alignment of 32 pads to 160. The inner extents of 1 in
  // enc.index must survive the round trip.
  const std::vector<std::string> tensors = {"enc.weight:f16:8x4", "enc.bias:f32:4", "enc.codes:q8_0:32x2x2", "enc.index:i32:5x1x1x2",
                                            "enc.bf:bf16:6"};
  std::string command = quoted(MAKE_SPEECH_GGUF_PROGRAM) + " --out " + quoted(file.string()) +
                        " --architecture ctc_timestamp --components ctc_timestamp,speech_encoder --seed 7";
  for (const KeyCase& key : keys) command += " --key " + quoted(key.argument);
  for (const std::string& tensor : tensors) command += " --tensor " + quoted(tensor);
  const ProgramResult written = run_program(command);
  ASSERT_EQ(written.exit_code, 0) << written.output;

  const ProgramResult info = run_program(quoted(GGUF_INFO_PROGRAM) + " " + quoted(file.string()));
  ASSERT_EQ(info.exit_code, 0) << info.output;
  // The added line break pins the end of the line, so "tensors 5" does not match "tensors 50". The
  // start is not pinned.
  auto printed = [&](const std::string& line) { return info.output.find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(printed("key general.architecture str = ctc_timestamp")) << info.output;
  EXPECT_TRUE(printed("key murmo_speech.components arr[str] = [ctc_timestamp, speech_encoder]")) << info.output;
  for (const KeyCase& key : keys) EXPECT_TRUE(printed(key.printed)) << key.printed << "\n" << info.output;
  // The 2 extra keys are the architecture and the components, set by their own options: 17 cases
  // make 19 keys.
  EXPECT_TRUE(printed("keys " + std::to_string(keys.size() + 2))) << info.output;

  const ggml_runtime::GGUFLoader loader(file.string());
  EXPECT_TRUE(loader.has_component("speech_encoder"));
  // The expected offsets come from the loader, not from fixed numbers, so the test holds gguf-info
  // and the loader to the same view of the file.
  const std::vector<std::string> tensor_lines = {
      "tensor enc.weight type=f16 shape=[8, 4] offset=" + std::to_string(loader.tensor_offset("enc.weight")),
      "tensor enc.bias type=f32 shape=[4] offset=" + std::to_string(loader.tensor_offset("enc.bias")),
      "tensor enc.codes type=q8_0 shape=[32, 2, 2] offset=" + std::to_string(loader.tensor_offset("enc.codes")),
      "tensor enc.index type=i32 shape=[5, 1, 1, 2] offset=" + std::to_string(loader.tensor_offset("enc.index")),
      "tensor enc.bf type=bf16 shape=[6] offset=" + std::to_string(loader.tensor_offset("enc.bf")),
  };
  for (const std::string& line : tensor_lines) EXPECT_TRUE(printed(line)) << line << "\n" << info.output;
  EXPECT_TRUE(printed("tensors 5")) << info.output;

  // The bytes on disk are the seeded ones.
  speech_gguf::TensorEntry bias = speech_gguf::parse_tensor("enc.bias:f32:4");
  // The seed, name, type and shape repeat those of the command line above. Four f32 values make 16
  // bytes to compare.
  const std::vector<std::uint8_t> expected = speech_gguf::tensor_bytes(bias, 7);
  ggml_runtime::GGUFLoader reader(file.string());
  const auto* stored = static_cast<const std::uint8_t*>(reader.read_tensor("enc.bias", expected.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(stored, stored + expected.size()), expected);
}

TEST_F(SpeechGgufToolsTest, LongArraysShowTheirFirst64ElementsAndTheCount) {
  const std::filesystem::path file = folder / "long.gguf";
  std::string values;
  std::string shown;
  // Values 0 to 69 are written, but only 0 to 63 go into the expected text, so the printed list
  // must break off after 63 and still count 70.
  for (int index = 0; index < 70; ++index) {
    values += (index != 0 ? "," : "") + std::to_string(index);
    if (index < 64) shown += (index != 0 ? ", " : "") + std::to_string(index);
  }
  const ProgramResult written = run_program(quoted(MAKE_SPEECH_GGUF_PROGRAM) + " --out " + quoted(file.string()) +
                                            " --key " + quoted("long=arr[i32]:" + values));
  ASSERT_EQ(written.exit_code, 0) << written.output;
  const ProgramResult info = run_program(quoted(GGUF_INFO_PROGRAM) + " " + quoted(file.string()));
  EXPECT_NE(info.output.find("key long arr[i32] = [" + shown + ", ... (70 elements)]\n"), std::string::npos) << info.output;
}

// Exit code 2 stands for arguments refused on their own, 1 for failures that show only later: two
// valid tensors sharing a name, or a file that exists but does not load.
TEST_F(SpeechGgufToolsTest, BadArgumentsAndFilesAreReportedNotCrashedOn) {
  struct Case {
    std::string command;
    int exit_code;
    std::string message;
  };
  const std::string make = quoted(MAKE_SPEECH_GGUF_PROGRAM);
  const std::string out = " --out " + quoted((folder / "x.gguf").string());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before gguf-info reads it.
  std::ofstream(folder / "not-a-model.gguf") << "not a model";
  const std::vector<Case> cases = {
      {make, 2, "--out is needed: the GGUF file to write."},
      {make + out + " --key nonsense", 2, "is not of the form name=type:value"},
      {make + out + " --key k=u8:300", 2, "\"300\" is not a valid value of its type"},
      {make + out + " --key k=zz:1", 2, "unknown type zz"},
      {make + out + " --tensor w:f99:4", 2, "unknown ggml type f99"},
      {make + out + " --tensor w:q8_0:7", 2, "the first extent must be a multiple of 32"},
      {make + out + " --tensor w:f32:4 --tensor w:f32:4", 1, "tensor w is listed twice"},
      {quoted(GGUF_INFO_PROGRAM) + " " + quoted((folder / "missing.gguf").string()), 2,
       "missing.gguf\" does not exist; give a GGUF file."},
      {quoted(GGUF_INFO_PROGRAM) + " " + quoted((folder / "not-a-model.gguf").string()), 1,
       "Failed to load GGML file: "},
      {quoted(GGUF_INFO_PROGRAM), 2, "usage: gguf-info <file.gguf>"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = run_program(c.command);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.command << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.command << "\n" << result.output;
  }
}

// Tensors too large to make are refused before anything is made (before, a
// shape whose size overflowed stopped the program on ggml's assertion and
// left "<out>.partial"), and an output that is not a new or plain file is
// never replaced (before, a FIFO became a plain file).
TEST_F(SpeechGgufToolsTest, RefusesTensorsTooLargeToMakeAndAnOutputThatIsNotAFile) {
  const std::string make = quoted(MAKE_SPEECH_GGUF_PROGRAM);
  const std::filesystem::path file = folder / "d.gguf";
  struct Case {
    std::string arguments;
    int exit_code;
    std::string message;
  };
  // The first shape has 2^96 elements, more than 64 bits can count, so a plain product would wrap.
  // The second has 2^32 elements, 16 GiB as f32, which counts correctly but exceeds the limit of
  // 2^30 bytes.
  const std::vector<Case> cases = {
      {" --tensor w:f32:4294967296x4294967296x4294967296", 2, "(tensor w would hold more than 1 GiB of values)."},
      {" --tensor w:f32:65536x65536", 2, "(tensor w would hold more than 1 GiB of values)."},
  };
  for (const Case& c : cases) {
    const ProgramResult result = run_program(make + " --out " + quoted(file.string()) + c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(folder / "d.gguf.partial"));
  }
  const std::filesystem::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing reads this FIFO, so a program that opened it for plain writing would wait without end,
  // and run_program has no time limit. The refusal has to come before the output is opened.
  const ProgramResult result = run_program(make + " --out " + quoted(fifo.string()) + " --tensor w:f32:4");
  EXPECT_EQ(result.exit_code, 2) << result.output;
  EXPECT_NE(result.output.find("make-speech-gguf: --out \"" + fifo.string() +
                               "\" is a FIFO, which is never replaced; give the GGUF file to write."),
            std::string::npos)
      << result.output;
  // symlink_status does not follow links, so a link put in the FIFO's place would fail here too.
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
}

}  // namespace
