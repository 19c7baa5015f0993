// The starting values of the window's and the core's records, as a table:
// a newly made value holds these before anything replaces them.
#include "clipreader/reader_parameters.h"
#include "llmserving/llama_server_client.h"
#include "remotellm/reader_token_counter.h"
#include "rendering/caption_style.h"
#include "session/tests/model_test_support.h"
#include "timelineexport/timeline_provenance.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dedava::dezuza::testing {

namespace {

// Turns a value into text through its stream operator, so fields of different number types fit one
// table of strings. Default stream formatting applies: a floating-point 90.0 comes out as "90" and
// 0.78 as "0.78", and digits past the sixth significant one are rounded away.
template <typename Value>
std::string text(const Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The expected side is written as text and does not name a field's type, so changing a
// whole-number field from an integer to a floating-point type leaves its row passing as long as
// the value is the same.
TEST(InitialValues, TheCoreRecordsStartWithTheirListedValues) {
  // A const object without an initializer compiles only if its type gives its plain members
  // starting values or has its own constructor, so dropping a default from a simple record can
  // stop the build here before any row is compared.
  const TranscriptReader::Parameters reader;
  const CaptionStyle caption;
  // Each row is the field's name, then the pair of the value found and the value expected, in that
  // order.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> table = {
      {"TranscriptReader.Parameters.sectionTargetInputTokens", {text(reader.sectionTargetInputTokens), "28000"}},
      {"TranscriptReader.Parameters.maximumOwnedUnits", {text(reader.maximumOwnedUnits), "600"}},
      {"TranscriptReader.Parameters.leadingContextSeconds", {text(reader.leadingContextSeconds), "90"}},
      {"TranscriptReader.Parameters.trailingContextSeconds", {text(reader.trailingContextSeconds), "240"}},
      {"TranscriptReader.Parameters.completionAllowanceTokens", {text(reader.completionAllowanceTokens), "20480"}},
      {"TranscriptReader.Parameters.maximumRowWords", {text(reader.maximumRowWords), "400"}},
      {"TranscriptReader.Parameters.correctionReserveTokens", {text(reader.correctionReserveTokens), "3072"}},
      {"TranscriptReader.Parameters.checkBaseAllowanceTokens", {text(reader.checkBaseAllowanceTokens), "4096"}},
      {"TranscriptReader.Parameters.checkAllowanceTokensPerClip", {text(reader.checkAllowanceTokensPerClip), "1024"}},
      {"TranscriptReader.Parameters.checkMinimumAllowanceTokens", {text(reader.checkMinimumAllowanceTokens), "12288"}},
      {"TranscriptReader.Parameters.checkMaximumAllowanceTokens", {text(reader.checkMaximumAllowanceTokens), "28672"}},
      {"CaptionStyle.strokeColor",
       {text(caption.strokeColor.r) + " " + text(caption.strokeColor.g) + " " + text(caption.strokeColor.b) + " " +
            text(caption.strokeColor.a),
        "0 0 0 1"}},
      {"CaptionStyle.verticalAnchor", {text(caption.verticalAnchor), "0.78"}},
      {"CaptionStyle.horizontalMargin", {text(caption.horizontalMargin), "96"}},
      {"LlamaServerClient.boundedRetryMaxAttempts", {text(LlamaServerClient::boundedRetryMaxAttempts), "3"}},
      {"UnavailableReaderTokenCounter.counterIdentity",
       {UnavailableReaderTokenCounter("no tokenizer").counterIdentity(), "unavailable"}},
      {"DezuzaTimelineExportProvenance.generator", {DezuzaTimelineExportProvenance{}.generator, "Zareve Veduri flow"}},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
  // differing field by name.
  for (const auto& [field, values] : table) EXPECT_EQ(values.first, values.second) << field;
}

// Here each check is already a bool when the table is built, so a failing row prints only its
// description and not the value found.
TEST(InitialValues, ANewSessionRunAndSessionModelStartWithTheirListedValues) {
  SessionFixture s;
  // The flow is made before the table, so the model's rows also show that making a flow leaves
  // those members empty or unset. The startedAt row needs the model's now() to give the same
  // moment here and when it is read again below.
  const auto flow = s.model->makeFlow({});
  const DezuzaRunSpend zero;
  // Equality with a default spend would still hold if a default changed, since both sides would
  // change together; the spend row therefore checks the fields of zero one by one as well. For
  // clippingFraction the comparison is with an optional holding 0.0, which an empty optional does
  // not equal.
  const std::vector<std::pair<std::string, bool>> table = {
      {"DezuzaFlow.statusDetail is \"Starting\u2026\"", flow->statusDetail.get() == "Starting\u2026"},
      {"DezuzaFlow.startedAt is the moment it is made", flow->startedAt.get() == s.model->now()},
      {"DezuzaFlow.clippingFraction is 0, not none", flow->clippingFraction.get() == std::optional<double>(0.0)},
      {"DezuzaFlow.spend is zero with no balance", flow->spend() == zero && zero.reportedUSD == 0 &&
                                                       zero.answers == 0 && zero.unreported == 0 && !zero.balanceUSD &&
                                                       zero.recentCharges.empty()},
      {"DezuzaFlow.failure is none", !flow->failure.get()},
      {"DezuzaFlow.packageURL is none", !flow->packageURL.get()},
      {"DezuzaModel.isLeavingSession is false", !s.model->isLeavingSession.get()},
      {"DezuzaModel.isProgramEnding is false", !s.model->isProgramEnding()},
      {"DezuzaModel.recordingsAfterLeaving is empty", s.model->recordingsAfterLeaving.get().empty()},
      {"DezuzaModel.exportTasks is empty", s.model->exportTasks.get().empty()},
      {"DezuzaModel.noticeRetryTasks is empty", s.model->noticeRetryTasks.empty()},
      {"DezuzaModel.writeLock is none", !s.model->writeLock},
      {"DezuzaModel.lastSpend is none", !s.model->lastSpend},
  };
  for (const auto& [field, holds] : table) EXPECT_TRUE(holds) << field;
}

}  // namespace
}  // namespace dedava::dezuza::testing
