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

// The number a scorer printed as the first group of `pattern`; -1 after a
// test failure when it printed none.
inline double printedPercent(const std::string& output, const std::regex& pattern, const std::string& scorer) {
  std::smatch match;
  if (!std::regex_search(output, match, pattern)) {
    ADD_FAILURE() << scorer << " printed no overall error:\n" << output;
    return -1;
  }
  return std::stod(match[1].str());
}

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
  static const std::regex overall(R"(OVERALL SPEAKER DIARIZATION ERROR = ([0-9.]+) percent)");
  return printedPercent(run.standardOutput, overall, "md-eval");
}

}  // namespace dedava::testing
