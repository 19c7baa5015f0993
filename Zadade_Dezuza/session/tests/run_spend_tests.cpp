// The run's spend: what its texts say in each state, how balance readings
// are judged against recent charges, and money in the user's locale.
#include "session/run_spend.h"

#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace dedava::dezuza {

namespace {

using Clock = DezuzaRunSpend::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed moment, 56 years of 365 days after the clock's epoch, so the results do not depend on
// when the test runs.
const Clock::time_point start = Clock::time_point{} + std::chrono::hours(24 * 365 * 56);

DezuzaRunSpend spendOf(std::vector<std::optional<double>> answers, std::optional<double> balance = std::nullopt) {
  DezuzaRunSpend spend;
  // The balance is read before the answers come in, a second later, so billed answers are taken
  // off it: 10.00 with one answer of 0.30 leaves 9.70.
  if (balance) spend.balanceRead(*balance, start);
  for (const auto& cost : answers) {
    spend.add(cost ? OpenRouterSpend::billed(*cost) : OpenRouterSpend::unreported(), start + seconds(1));
  }
  return spend;
}

std::string shown(const std::optional<std::string>& text) { return text.value_or("<none>"); }

TEST(RunSpendTest, TextsInEachState) {
  // The expected texts hold for US money, and the locale is looked up at the call, so it has to
  // stay set for the whole test.
  dedava::testing::ScopedEnvironmentValue english("LC_ALL", "en_US.UTF-8");
  struct Case {
    const char* name;
    DezuzaRunSpend spend;
    bool streaming;
    std::optional<double> estimate;
    const char* soFar;
    const char* left;
    const char* total;
  };
  // "About" marks a sum with an estimate in it, and "at least" takes its place once an answer is
  // unreported. The streaming balance is 10.00 - 0.30 - 0.05 = 9.65, while the total leaves the
  // estimate out. Amounts under a dollar show four decimals.
  const Case cases[] = {
      {"local model, idle", spendOf({}), false, std::nullopt, "<none>", "<none>", "<none>"},
      {"local model, streaming", spendOf({}), true, std::nullopt, "<none>", "<none>", "<none>"},
      {"first answer streaming with an estimate", spendOf({}), true, 0.0012, "about $0.0012 spent so far", "<none>",
       "<none>"},
      {"streaming without estimate, balance known", spendOf({}, 10.0), true, std::nullopt, "nothing charged yet",
       "$10.00 left on OpenRouter", "<none>"},
      {"two unreported, idle", spendOf({std::nullopt, std::nullopt}), false, std::nullopt, "cost not reported yet",
       "<none>", "cost not reported"},
      {"two unreported, third streaming", spendOf({std::nullopt, std::nullopt}), true, 0.004,
       "at least $0.0040 spent so far", "<none>", "cost not reported"},
      {"billed and unreported", spendOf({0.25, 1.75, std::nullopt}), false, std::nullopt, "at least $2.00 spent so far",
       "<none>", "at least $2.00 spent"},
      {"billed only, streaming", spendOf({0.25}), true, 0.5, "about $0.7500 spent so far", "<none>", "$0.2500 spent"},
      {"balance while streaming", spendOf({0.30}, 10.0), true, 0.05, "about $0.3500 spent so far",
       "about $9.65 left on OpenRouter", "$0.3000 spent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag goes in beside the estimate because streaming without an estimate has a text of its
    // own, "nothing charged yet", when the balance is known.
    EXPECT_EQ(shown(c.spend.soFar(c.streaming, c.estimate)), c.soFar);
    EXPECT_EQ(shown(c.spend.left(c.streaming ? c.estimate : std::nullopt)), c.left);
    EXPECT_EQ(shown(c.spend.total()), c.total);
  }
}

TEST(RunSpendTest, BalanceReadingsAreJudgedAgainstRecentCharges) {
  struct Step {
    enum { read, charge } kind;
    Clock::duration at;
    double usd;
    double balanceAfter;
    std::size_t chargesAfter;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool balanceKnownAtFirst;
  };
  // A reading is passed over when a charge the service may not have seen explains it: 9.95 lies
  // between 9.70 and 9.70 + 0.30 = 10.00. The lower 9.60 is taken, and so is 25.00, which is above
  // 9.60 + 0.30 = 9.90. A charge made at 10 s is exactly 180 s old at 190 s and still counts; one
  // millisecond later it is gone from the list.
  const std::vector<Case> cases = {
      {"readings after a charge",
       {{Step::read, seconds(0), 10.00, 10.00, 0},
        {Step::charge, seconds(10), 0.30, 9.70, 1},
        {Step::read, seconds(20), 9.95, 9.70, 1},  // the service has not seen the charge yet
        {Step::read, seconds(30), 9.60, 9.60, 1},
        {Step::read, seconds(40), 25.00, 25.00, 1}},
       true},
      {"a charge exactly 180 s old still counts",
       {{Step::read, seconds(0), 10.00, 10.00, 0},
        {Step::charge, seconds(10), 0.30, 9.70, 1},
        {Step::read, seconds(190), 9.95, 9.70, 1}},
       true},
      {"a charge 180.001 s old is dropped, so the reading is taken",
       {{Step::read, seconds(0), 10.00, 10.00, 0},
        {Step::charge, seconds(10), 0.30, 9.70, 1},
        {Step::read, seconds(190) + milliseconds(1), 9.95, 9.95, 0}},
       true},
      {"readings that are not finite numbers are ignored",
       {{Step::read, seconds(0), nan, 0, 0},
        {Step::read, seconds(1), infinity, 0, 0},
        {Step::read, seconds(2), 10.00, 10.00, 0},
        {Step::read, seconds(3), nan, 10.00, 0},
        {Step::read, seconds(4), -infinity, 10.00, 0},
        {Step::read, seconds(5), infinity, 10.00, 0}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DezuzaRunSpend spend;
    for (std::size_t index = 0; index < c.steps.size(); ++index) {
      const Step& step = c.steps[index];
      SCOPED_TRACE("step " + std::to_string(index));
      if (step.kind == Step::read)
        spend.balanceRead(step.usd, start + step.at);
      else
        spend.add(OpenRouterSpend::billed(step.usd), start + step.at);
      // In the row where the balance starts unknown, index 2 is the first finite reading; the two
      // before it must leave the balance unset.
      if (!c.balanceKnownAtFirst && index < 2) {
        EXPECT_FALSE(spend.balanceUSD.has_value());
      } else {
        // An unset optional must not be read, so a failure here ends the test.
        ASSERT_TRUE(spend.balanceUSD.has_value());
        EXPECT_NEAR(*spend.balanceUSD, step.balanceAfter, 1e-9);
      }
      EXPECT_EQ(spend.recentCharges.size(), step.chargesAfter);
    }
  }
}

TEST(RunSpendTest, CountsAndEquality) {
  DezuzaRunSpend spend = spendOf({0.25, std::nullopt, 1.75});
  EXPECT_EQ(spend.answers, 3);
  EXPECT_EQ(spend.unreported, 1);
  EXPECT_DOUBLE_EQ(spend.reportedUSD, 2.0);
  // An unreported answer adds to the counts but not to the recent charges, so three answers leave
  // two.
  ASSERT_EQ(spend.recentCharges.size(), 2u);

  DezuzaRunSpend other = spend;
  EXPECT_EQ(other, spend);
  other.recentCharges[1].at += milliseconds(1);
  EXPECT_NE(other, spend) << "recent charges compare by time as well as amount";
}

TEST(RunSpendTest, MoneyFollowsTheLocaleAtEachCall) {
  {
    dedava::testing::ScopedEnvironmentValue english("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(DezuzaRunSpend::money(0.0123), "$0.0123");
    EXPECT_EQ(DezuzaRunSpend::money(12.5), "$12.50");
    // The four decimals are chosen from the amount before rounding, so 0.99999 does not show as
    // "$1.00".
    EXPECT_EQ(DezuzaRunSpend::money(0.99999), "$1.0000");
  }
  {
    dedava::testing::ScopedEnvironmentValue german("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(DezuzaRunSpend::money(12.5), "12,50\u00a0$");
  }
  // A locale the process set wins over the environment.
  dedava::testing::ScopedEnvironmentValue english("LC_ALL", "en_US.UTF-8");
  ASSERT_NE(std::setlocale(LC_MONETARY, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing; scripts/setup.sh generates it (Debian package locales)";
  const std::string german = DezuzaRunSpend::money(12.5);
  // The locale belongs to the whole process, so it goes back to "C" before the checks and does not
  // reach later tests. With "C" set, the environment decides again, hence the US format in the
  // last check.
  std::setlocale(LC_MONETARY, "C");
  EXPECT_EQ(german, "12,50\u00a0$");
  EXPECT_EQ(DezuzaRunSpend::money(12.5), "$12.50");
}

}  // namespace
}  // namespace dedava::dezuza
