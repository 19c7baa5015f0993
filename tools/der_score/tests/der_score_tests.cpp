// The der-score program on hand-written RTTM files.
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "speakers/diarization_scorer.h"
#include "testsupport/address_space_limit.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

// What one run left behind. The errors field holds only the tail that runProcess keeps of standard
// error, so tests search it for a phrase instead of comparing the whole text.
struct ToolRun {
  int exitCode;
  std::string output;
  std::string errors;
};

ToolRun derScore(std::vector<std::string> arguments, bool boundedMemory = false) {
  ProcessSpec spec;
  spec.executable = ZAREVE_DER_SCORE;
  spec.arguments = std::move(arguments);
  // The limited spec is built from the one passed in, so the executable and arguments must be set
  // first.
  if (boundedMemory) spec = testing::withAddressSpaceLimit(spec, testing::boundedAddressSpace);
  ProcessResult result = runProcess(spec);
  // A run killed by a signal gets 128 plus the signal number, as shells report it (signal 9 gives
  // 137), so a crash can't pass for the program's own 0, 1 or 2.
  return {result.exit.signaled ? 128 + result.exit.signal : result.exit.exitCode, result.standardOutput,
          result.standardErrorTail};
}

// The report: everything before the DER line.
DiarizationScorer::Report reportOf(const std::string& output) {
  // The search starts from the end and includes the newline, so the cut falls at the last line
  // that begins with DER. Without such a line rfind gives npos and the whole output goes to the
  // JSON parser.
  return decodeJson<DiarizationScorer::Report>(parseJson(output.substr(0, output.rfind("\nDER "))));
}

class DerScore : public ::testing::Test {
 protected:
  // Declared before the two paths because members are initialized in declaration order and both
  // initializers write into this folder.
  testing::ScratchFolder folder{"der-score"};
  std::string reference = folder.write("reference.rttm",
                                       ";; one speaker\n"
                                       "SPEAKER talk 1 0 10 <NA> <NA> A <NA> <NA>\n")
                              .string();
  // RTTM gives a start and a duration, so B speaks from 0 to 4 s and C from 4 to 10 s, together
  // covering the reference's single turn.
  std::string hypothesis = folder.write("hypothesis.rttm",
                                        "SPEAKER talk 1 0 4 <NA> <NA> B <NA> <NA>\n"
                                        "SPEAKER talk 1 4 6 <NA> <NA> C <NA> <NA>\n")
                               .string();
};

TEST_F(DerScore, ScoresConfusionAndCollar) {
  ToolRun plain = derScore({reference, hypothesis});
  // Stops the test here on failure, since reportOf needs a printed report to parse.
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  auto report = reportOf(plain.output);
  // Each reference speaker is matched with one hypothesis speaker. C shares 6 s with A and B only
  // 4 s, so A goes to C and B's 4 s are confusion: 4 / 10 = 0.4.
  EXPECT_EQ(report.confusion, 4);
  EXPECT_DOUBLE_EQ(report.der(), 0.4);
  EXPECT_EQ(report.mapping, (std::map<std::string, std::string>{{"C", "A"}}));
  EXPECT_NE(plain.output.find("\nDER 40.00% (missed 0.00%, false alarm 0.00%, confusion 40.00%)\n"),
            std::string::npos)
      << plain.output;

  ToolRun collared = derScore({"--collar", "0.5", reference, hypothesis});
  ASSERT_EQ(collared.exitCode, 0) << collared.errors;
  // The collar is the full width around a boundary, half on each side: 0.25 s is lost after 0 and
  // 0.25 s before 10, leaving 9.5 s. The hypothesis's change of speaker at 4 s costs nothing.
  EXPECT_EQ(reportOf(collared.output).referenceSpeech, 9.5);
}

TEST_F(DerScore, SkipsReferenceOverlap) {
  const std::string overlapping = folder.write("overlap.rttm",
                                               "SPEAKER talk 1 0 6 <NA> <NA> A\n"
                                               "SPEAKER talk 1 4 6 <NA> <NA> B\n")
                                      .string();
  const std::string single = folder.write("single.rttm", "SPEAKER talk 1 0 10 <NA> <NA> x\n").string();
  ToolRun counted = derScore({overlapping, single});
  ToolRun skipped = derScore({"--skip-overlap", overlapping, single});
  ASSERT_EQ(counted.exitCode, 0) << counted.errors;
  ASSERT_EQ(skipped.exitCode, 0) << skipped.errors;
  // Speech is summed per speaker. A (0 to 6) and B (4 to 10) give 6 + 6 = 12 s; dropping the
  // shared stretch from 4 to 6 takes 2 s from each, leaving 8 s.
  EXPECT_EQ(reportOf(counted.output).referenceSpeech, 12);
  EXPECT_EQ(reportOf(skipped.output).referenceSpeech, 8);
}

TEST_F(DerScore, RefusesBadInput) {
  const std::string broken = folder.write("broken.rttm",
                                          "SPEAKER talk 1 0 1 <NA> <NA> A\n"
                                          "\n"
                                          "SPEAKER talk 1 0 1 <NA> <NA>\n")
                                 .string();
  ToolRun parseError = derScore({reference, broken});
  EXPECT_EQ(parseError.exitCode, 1);
  EXPECT_NE(parseError.errors.find("RTTM line 3: expected at least 8 fields, got 7"), std::string::npos)
      << parseError.errors;
  // Both files are parsed before anything is printed, so a bad hypothesis leaves standard output
  // empty.
  EXPECT_TRUE(parseError.output.empty());

  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  // These are refused as usage errors: a missing positional, a collar below 0, one that is no
  // number, an unknown option, and a path that doesn't exist. A file that is there but doesn't
  // parse gives 1, as above.
  const std::vector<Case> cases{{{reference}, 2},
                                {{"--collar", "-1", reference, hypothesis}, 2},
                                {{"--collar", "wide", reference, hypothesis}, 2},
                                {{"--frobnicate", reference, hypothesis}, 2},
                                {{reference, (folder.path() / "missing.rttm").string()}, 2}};
  for (const auto& c : cases) {
    ToolRun run = derScore(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.front();
    EXPECT_FALSE(run.errors.empty());
  }
}

// A reference that leaves no speech to score has no error rate: the program
// says so, exits 1 and prints no report, never "DER 0.00%" (an empty
// reference, one that is not RTTM, and a collar that covers all of one).
TEST_F(DerScore, AReferenceWithoutSpeechHasNoErrorRate) {
  const std::string empty = folder.write("empty.rttm", "").string();
  // Lines that aren't SPEAKER records yield no turns instead of a parse error, so this file ends
  // up in the same refusal as the empty one.
  const std::string notRttm = folder.write("notes.txt", "Alice: hello there\nBob: hi\n").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  // The collar of 100 s reaches 50 s to each side of the boundaries at 0 and 10, which covers the
  // whole turn.
  const std::vector<Case> cases = {
      {{empty, hypothesis},
       "The reference \"" + empty +
           "\" holds no speaker turns (SPEAKER records), so there is no "
           "error rate to give"},
      {{notRttm, hypothesis}, "The reference \"" + notRttm + "\" holds no speaker turns"},
      {{"--collar", "100", reference, hypothesis},
       "The reference \"" + reference +
           "\" leaves no speech to score once the collar of 100 s is left out, so "
           "there is no error rate to give; give a narrower collar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ToolRun run = derScore(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.empty()) << run.output;
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("0.00%"), std::string::npos) << run.errors;
  }
}

// An input that never ends (/dev/zero, as a FIFO could) is read only up to
// what an RTTM file holds, and refused naming it.
TEST_F(DerScore, AnEndlessInputIsReadOnlyUpToWhatAnRttmFileHolds) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"/dev/zero", hypothesis}, "<reference.rttm>"}, {{reference, "/dev/zero"}, "<hypothesis.rttm>"}};
  // The reference is read first, so the second case shows that the limit also holds for the
  // hypothesis, after a good reference has been parsed.
  for (const auto& [arguments, name] : cases) {
    // With the address space bounded, a program that tried to hold the endless input would run out
    // of memory and miss the expected message.
    ToolRun run = derScore(arguments, true);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_NE(run.errors.find("der-score: " + name + " \"/dev/zero\" holds more than 64 MB, too much for "),
              std::string::npos)
        << run.errors;
    EXPECT_TRUE(run.output.empty());
  }
}

}  // namespace
}  // namespace dedava
