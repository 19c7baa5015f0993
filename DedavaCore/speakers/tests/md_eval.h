// NIST's md-eval (Debian's sctk), the reference scorer the diarization tests
// hold der-score and DiarizationScorer against.
#pragma once

#include "foundation/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace dedava::testing {

inline constexpr const char* mdEvalScript = "/usr/lib/sctk/bin/md-eval.pl";

// md-eval's overall DER in percent of the RTTM files within the UEM file,
// collar 0.25 s on each side of every reference boundary, overlapped speech
// scored; -1 after a test failure when it cannot run.
inline double mdEvalPercent(const std::filesystem::path& reference, const std::filesystem::path& hypothesis,
                            const std::filesystem::path& uem) {
  ProcessSpec score;
  score.executable = "perl";
  score.arguments = {mdEvalScript, "-c", "0.25", "-r", reference.string(), "-s", hypothesis.string(), "-u",
                     uem.string()};
  auto run = runProcess(score);
  EXPECT_TRUE(run.exit.succeeded()) << "md-eval.pl of Debian's sctk is needed (apt-get install sctk): "
                                    << run.standardErrorTail;
  std::smatch match;
  static const std::regex overall(R"(OVERALL SPEAKER DIARIZATION ERROR = ([0-9.]+) percent)");
  if (!std::regex_search(run.standardOutput, match, overall)) {
    ADD_FAILURE() << "md-eval printed no overall error:\n" << run.standardOutput;
    return -1;
  }
  return std::stod(match[1].str());
}

}  // namespace dedava::testing
