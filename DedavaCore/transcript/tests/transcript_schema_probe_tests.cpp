/*
 * Checks the verdict on a transcript's schema version that is taken from its raw text, without
 * requiring the rest of the text to be valid JSON. A table pairs texts with verdicts, and a second
 * test checks the errors that the newer and stale verdicts carry.
 */
#include "transcript/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Verdict = TranscriptEnvelopeSchemaVerdict;

TEST(TranscriptSchemaProbe, VerdictTable) {
  // Text after the version is not examined, so garbage there is accepted, and a leading zero is
  // passed over. Only a key at the top level counts: one that is nested, written with an escape or
  // inside a string value is not found, and a complete object without the key is version 1. Unlike
  // full decoding, a null or negative version is unreadable here, not stale. The largest 64-bit
  // number is still read; a longer one is unreadable.
  const std::vector<std::pair<std::string, Verdict>> cases{
      {R"({"schemaVersion":11,"segments":[]})", Verdict::current()},
      {"\n\t \r{ \"schemaVersion\"  \n:\n 11 }", Verdict::current()},
      {R"({"schemaVersion": 11 garbage follows)", Verdict::current()},
      {R"({"segments":[{"id":1}],"schemaVersion":011})", Verdict::current()},
      {R"({"schemaVersion":12})", Verdict::fromNewerApp(12)},
      {R"({"schemaVersion":7})", Verdict::stale(7)},
      {R"({"schemaVersion":0})", Verdict::stale(0)},
      {R"({"schemaVersion":"11"})", Verdict::unreadableEnvelope()},
      {R"({"schemaVersion":-1})", Verdict::unreadableEnvelope()},
      {R"({"schemaVersion":11.0})", Verdict::unreadableEnvelope()},
      {R"({"schemaVersion":1e1})", Verdict::unreadableEnvelope()},
      {R"({"schemaVersion":null})", Verdict::unreadableEnvelope()},
      {R"({"schemaVersion":99999999999999999999})", Verdict::unreadableEnvelope()},
      {R"({"schemaVersion":9223372036854775807})", Verdict::fromNewerApp(9223372036854775807)},
      {R"({"coverage":{"schemaVersion":11},"segments":[{"schemaVersion":11}]})", Verdict::stale(1)},
      {R"({"segments":[],"modelIdentifier":"m"})", Verdict::stale(1)},
      {R"({"schem\u0061Version":11})", Verdict::stale(1)},
      {R"({"note":"schemaVersion","x":1})", Verdict::stale(1)},
      {R"({"note":"a \"schemaVersion\":11"})", Verdict::stale(1)},
      {"", Verdict::unreadableEnvelope()},
      {"   ", Verdict::unreadableEnvelope()},
      {"{", Verdict::unreadableEnvelope()},
      {R"({"segments":[)", Verdict::unreadableEnvelope()},
      {R"({"unterminated)", Verdict::unreadableEnvelope()},
      {"[1,2]", Verdict::unreadableEnvelope()},
      {"not json", Verdict::unreadableEnvelope()},
      {"11", Verdict::unreadableEnvelope()},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Transcript::schemaVerdict(text), expected) << text;
  }
}

TEST(TranscriptSchemaProbe, NewerVerdictCarriesTheStoreMessage) {
  auto verdict = Transcript::schemaVerdict(R"({"schemaVersion":12})");
  ASSERT_EQ(verdict.kind(), Verdict::Kind::fromNewerApp);
  // The pointer is read next, so a null one has to end the test here.
  ASSERT_NE(verdict.newerAppError(), nullptr);
  EXPECT_EQ(verdict.newerAppError()->description(),
            "TranscriptCache: file schema version 12 is newer than this app supports (up to 11). Update the app to "
            "open it.");
  auto stale = Transcript::schemaVerdict(R"({"schemaVersion":3})");
  ASSERT_NE(stale.staleError(), nullptr);
  EXPECT_EQ(stale.staleError()->foundSchemaVersion(), 3);
}

}  // namespace
}  // namespace dedava
