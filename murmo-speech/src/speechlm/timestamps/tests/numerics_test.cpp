// The fixed numerics of the speaker mapping and output rounding, compared
// bit for bit with NumPy and SciPy (Debian's python3-numpy, python3-scipy)
// or, where NumPy has no such operation, with exact rational arithmetic in
// Python, on seeded random and edge inputs.
#include "speechlm/timestamps/record_alignment.h"
#include "speechlm/timestamps/speaker_mapping.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace ts = murmo_speech::speechlm::timestamps;

namespace {

// Python side: reads "op" lines with hexadecimal float arguments from the
// input file and prints one result line per op.
constexpr const char* kReference = R"PY(
import sys
from fractions import Fraction
import numpy as np
from scipy.optimize import linear_sum_assignment

def floats(parts):
    return [float.fromhex(p) for p in parts]

def f32_hex(values):
    return " ".join(format(int(np.float32(v).view(np.uint32)), "08x") for v in values)

def exact_fma(a, b, c):
    if not all(np.isfinite([a, b, c])):
        return a * b + c
    return float(Fraction(a) * Fraction(b) + Fraction(c))

for line in open(sys.argv[1]):
    parts = line.split()
    op = parts[0]
    if op == "sum":
        print(float(np.sum(np.array(floats(parts[1:]), dtype=np.float64))).hex())
    elif op == "dot":
        n = int(parts[1])
        values = floats(parts[2:])
        a, b = values[:n], values[n:]
        total, first, offset = 0.0, True, 0
        while offset < n:
            r = n - offset
            block = r if r <= 256 else (256 if r >= 512 else ((r // 2 + 3) // 4) * 4)
            s = 0.0
            for i in range(offset, offset + block):
                s = exact_fma(a[i], b[i], s)
            total = s if first else total + s
            first = False
            offset += block
        print(total.hex())
    elif op == "log":
        x = np.array([np.uint32(int(p, 16)) for p in parts[1:]], dtype=np.uint32).view(np.float32)
        with np.errstate(all="ignore"):
            print(f32_hex(np.log(x)))
    elif op == "lsa":
        rows, cols = int(parts[1]), int(parts[2])
        cost = np.array(floats(parts[3:]), dtype=np.float64).reshape(rows, cols)
        r, c = linear_sum_assignment(cost)
        print(" ".join(f"{a},{b}" for a, b in zip(r, c)))
    elif op == "resample":
        n_in, speakers, n_out = int(parts[1]), int(parts[2]), int(parts[3])
        p = np.array([np.uint32(int(v, 16)) for v in parts[4:]], dtype=np.uint32).view(np.float32)
        p = np.clip(p.reshape(n_in, speakers), np.float32(0), np.float32(1))
        out = np.zeros((n_out, speakers), dtype=np.float32)
        c = np.float32(n_in - 1)
        step = c / np.float32(n_out - 1) if n_out > 1 else np.float32(0)
        for i in range(n_out):
            if n_out == 1:
                f = np.float32(0)
            elif i < n_out // 2:
                f = np.float32(step * np.float32(i)) + np.float32(0)
            else:
                # c - step * k rounded once (exact in double for these sizes)
                f = np.float32(float(c) - float(step) * float(n_out - 1 - i))
            if n_in == 1:
                out[i] = p[0]
                continue
            lo, hi = np.floor(f), np.ceil(f)
            w = np.float32(f - lo)
            out[i] = (np.float32(1) - w) * p[int(lo)] + w * p[int(hi)]
        print(f32_hex(out.reshape(-1)))
    elif op == "round":
        print(float(round(float.fromhex(parts[2]), int(parts[1]))).hex())
)PY";

std::string hex(double value) {
  // Hexadecimal notation carries a double to Python without decimal rounding, and comparing it as
  // text also tells -0 from 0.
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

std::string hex32(float value) {
  // The raw bits in eight digits, so 1.0f is 3f800000; NaN, infinities and signed zeros survive
  // the trip as well.
  char text[16];
  std::snprintf(text, sizeof text, "%08x", std::bit_cast<std::uint32_t>(value));
  return text;
}

// Runs the reference over the op lines and returns one output line per op.
std::vector<std::string> reference(const std::vector<std::string>& ops) {
  const auto folder = std::filesystem::temp_directory_path();
  // The process id keeps test processes running at the same time from overwriting each other's
  // files. Calls within one process can reuse the names because both files are removed after each
  // run.
  const auto stem = "murmo-numerics-" + std::to_string(::getpid());
  const auto script = folder / (stem + ".py");
  const auto input = folder / (stem + ".txt");
  // The temporary stream closes at the end of this statement, and the block below closes the input
  // file; both must be flushed to disk before Python starts.
  std::ofstream(script) << kReference;
  {
    std::ofstream out(input);
    for (const std::string& op : ops) out << op << '\n';
  }
  // Error output is merged into the result so that a failure message can show it. Anything extra
  // printed there also adds lines and breaks the count checked at the end.
  const std::string command =
      std::string(MURMO_REFERENCE_PYTHON) + " " + script.string() + " " + input.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + std::string(MURMO_REFERENCE_PYTHON));
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Waits for Python to exit, so the files are deleted only once it no longer needs them.
  const int status = ::pclose(pipe);
  std::filesystem::remove(script);
  std::filesystem::remove(input);
  // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
  // and an empty list returned, and the callers' size checks then stop them before they index it.
  if (status != 0) {
    ADD_FAILURE() << "The NumPy/SciPy reference failed (install Debian's python3, python3-numpy and "
                     "python3-scipy): "
                  << output;
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream stream(output);
  // An op with an empty result still prints a newline and counts as a line, as the resampling
  // shape without speakers does.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), ops.size()) << output;
  return lines;
}

std::vector<double> random_doubles(std::mt19937_64& random, std::size_t n) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> values(n);
  // Scales each value by a power of two from 2^-10 to 2^9. Mixed magnitudes make the rounding
  // depend on the order of additions, so a wrong order is likely to show in the last bits.
  for (double& v : values) v = uniform(random) * std::ldexp(1.0, static_cast<int>(random() % 20) - 10);
  return values;
}

TEST(Numerics, PairwiseSumsAndBlockedDotProducts) {
  std::mt19937_64 random(31);
  // The lengths sit on and around the limits where the summation changes: 8, 128, 256 and 512. For
  // the dot product a remainder between 256 and 512 is halved and rounded up to a multiple of 4:
  // 300 splits into 152 and 148, 257 into 128 and 129.
  const std::size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 127, 128, 129, 200, 255, 256, 257, 300, 511, 512, 513, 1000, 1337};
  std::vector<std::string> ops;
  std::vector<double> sums, dots;
  for (std::size_t n : sizes) {
    const auto a = random_doubles(random, n);
    const auto b = random_doubles(random, n);
    std::string sum_op = "sum", dot_op = "dot " + std::to_string(n);
    for (double v : a) sum_op += " " + hex(v), dot_op += " " + hex(v);
    for (double v : b) dot_op += " " + hex(v);
    ops.push_back(sum_op);
    ops.push_back(dot_op);
    sums.push_back(ts::pairwise_sum(a.data(), n));
    dots.push_back(ts::blocked_dot(a.data(), b.data(), n));
  }
  const auto lines = reference(ops);
  ASSERT_EQ(lines.size(), ops.size());
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    // Each size pushed two ops, the sum at 2i and the dot product at 2i + 1. Python's text is
    // parsed and printed again because it pads hexadecimal floats differently from "%a".
    EXPECT_EQ(hex(sums[i]), hex(std::strtod(lines[2 * i].c_str(), nullptr)));
    EXPECT_EQ(hex(dots[i]), hex(std::strtod(lines[2 * i + 1].c_str(), nullptr)));
  }
}

TEST(Numerics, SinglePrecisionLogMatchesNumpy) {
  std::vector<float> inputs{1.0f, 0.0f, -0.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(), 0x1.fffffep-127f, std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(), 0.70710677f, 0.70710683f, 1e-6f, 0.5f, 2.0f,
                            std::nanf("")};
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    // Clearing the top bit makes the value non-negative. Patterns from 7F800000 up are infinity or
    // NaN; the second mask drops their highest exponent bit and turns them into finite values, so
    // 7F800000 becomes 3F800000, which is 1.0. Negative, infinite and NaN inputs come from the
    // fixed list above.
    std::uint32_t bits = random() & 0x7FFFFFFFu;
    if (bits >= 0x7F800000u) bits &= 0x3FFFFFFFu;
    inputs.push_back(std::bit_cast<float>(bits));
  }
  std::string op = "log";
  for (float x : inputs) op += " " + hex32(x);
  // All inputs travel in one op, so Python starts once and answers with a single line of results.
  const auto lines = reference({op});
  ASSERT_EQ(lines.size(), 1u);
  std::istringstream expected(lines[0]);
  for (float x : inputs) {
    std::string want;
    expected >> want;
    const float got = ts::numpy_log(x);
    if (std::isnan(got)) {
      // For NaN only the kind of value is compared, since sign and payload may differ; other
      // results must agree in every bit.
      EXPECT_TRUE(std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(want, nullptr, 16))))) << x;
    } else {
      EXPECT_EQ(hex32(got), want) << "log of " << hex32(x);
    }
  }
  EXPECT_EQ(ts::numpy_log(1.0f), 0.0f);
  EXPECT_EQ(ts::numpy_log(0.0f), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(ts::numpy_log(-1.0f)));
  // The loop above ignores the sign of a NaN, so the set sign bit for a negative input is pinned
  // here.
  EXPECT_TRUE(std::signbit(ts::numpy_log(-1.0f)));
  // The smallest subnormal is 2^-149, whose logarithm is about -103.3; flushing it to zero would
  // give minus infinity instead.
  EXPECT_TRUE(std::isfinite(ts::numpy_log(std::numeric_limits<float>::denorm_min())));
}

TEST(Numerics, LinearSumAssignmentMatchesScipy) {
  std::mt19937_64 random(11);
  struct Shape {
    int rows, columns;
  };
  // Square, wide and tall matrices: with unequal sides only as many pairs come back as the shorter
  // side has, and the rest stay unassigned.
  const Shape shapes[] = {{1, 1}, {2, 2}, {3, 3}, {3, 2}, {2, 3}, {5, 5}, {4, 7}, {7, 4}, {6, 6}, {8, 3}};
  std::vector<std::string> ops;
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> results;
  for (int trial = 0; trial < 3; ++trial) {
    for (const Shape& shape : shapes) {
      std::vector<double> cost(static_cast<std::size_t>(shape.rows * shape.columns));
      for (double& c : cost) {
        // Few distinct values make ties, which exercise the tie rules.
        c = trial == 0 ? static_cast<double>(random() % 3) : random_doubles(random, 1)[0];
      }
      std::string op = "lsa " + std::to_string(shape.rows) + " " + std::to_string(shape.columns);
      for (double c : cost) op += " " + hex(c);
      ops.push_back(op);
      results.push_back(ts::linear_sum_assignment(cost, shape.rows, shape.columns));
    }
  }
  const auto lines = reference(ops);
  ASSERT_EQ(lines.size(), ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::string got;
    // Builds the same "row,column" text that the script prints. Order counts, so the pairs must
    // come in row order.
    for (const auto& [r, c] : results[i]) got += (got.empty() ? "" : " ") + std::to_string(r) + "," + std::to_string(c);
    EXPECT_EQ(got, lines[i]) << ops[i];
  }
}

TEST(Numerics, LinearSumAssignmentEdgeCases) {
  using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // Every assignment costs 3 here, so the result shows the tie rule alone: the diagonal.
  EXPECT_EQ(ts::linear_sum_assignment(std::vector<double>(9, 1.0), 3, 3), (Pairs{{0, 0}, {1, 1}, {2, 2}}));
  // The rows are {5, 1}, {1, 5} and {0, 0}. Rows 1 and 2 cost 1 + 0 = 1, and so would row 0 on
  // column 1 with row 2 on column 0; the expected pairs fix which of the two wins.
  EXPECT_EQ(ts::linear_sum_assignment({5, 1, 1, 5, 0, 0}, 3, 2), (Pairs{{1, 0}, {2, 1}}));
  EXPECT_TRUE(ts::linear_sum_assignment({}, 0, 3).empty());
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> cost;
    int rows, columns;
    const char* message;
  };
  // NaN and minus infinity are rejected as entries. Plus infinity is accepted as a forbidden pair
  // and fails only when no complete assignment avoids it, as in the last case, where row 1 has no
  // finite cost.
  const Case cases[] = {
      {{1, 2, 3}, 2, 2, "linear_sum_assignment: cost size"},
      {{1, std::nan(""), 3, 4}, 2, 2, "matrix contains invalid numeric entries"},
      {{1, -inf, 3, 4}, 2, 2, "matrix contains invalid numeric entries"},
      {{1, 2, inf, inf}, 2, 2, "cost matrix is infeasible"},
  };
  for (const Case& c : cases) {
    try {
      ts::linear_sum_assignment(c.cost, c.rows, c.columns);
      // Reached only if the call returned. An exception other than std::invalid_argument is not
      // caught and fails the test as well.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(Numerics, ResampledSpeakerProbabilitiesMatchTheRecipe) {
  std::mt19937 random(3);
  // The range goes past 0 and 1 on both sides so that clamping is exercised.
  std::uniform_real_distribution<float> uniform(-0.3f, 1.3f);
  struct Shape {
    int in, speakers, out;
  };
  // Includes one input frame, which is repeated, one output frame, which takes input position 0,
  // equal lengths, and no speakers, which gives an empty result.
  const Shape shapes[] = {{2, 2, 3}, {1, 3, 4}, {5, 2, 5}, {7, 3, 50}, {50, 2, 7}, {13, 4, 1}, {100, 3, 377}, {9, 0, 4}};
  std::vector<std::string> ops;
  std::vector<std::vector<float>> results;
  for (const Shape& s : shapes) {
    std::vector<float> p(static_cast<std::size_t>(s.in * s.speakers));
    for (float& v : p) v = uniform(random);
    std::string op = "resample " + std::to_string(s.in) + " " + std::to_string(s.speakers) + " " + std::to_string(s.out);
    for (float v : p) op += " " + hex32(v);
    ops.push_back(op);
    // The data pointer of an empty vector may be null, and a null input is refused at the end of
    // this test, so a real address is passed.
    const float unused = 0.0f;
    results.push_back(ts::resample_speaker_probs(p.empty() ? &unused : p.data(), s.in, s.speakers, s.out));
  }
  const auto lines = reference(ops);
  ASSERT_EQ(lines.size(), ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::string got;
    for (float v : results[i]) got += (got.empty() ? "" : " ") + hex32(v);
    EXPECT_EQ(got, lines[i]) << "shape " << i;
  }
  // Two frames of two speakers, clamped to {0.2, 0} and {0.6, 1}. Three output frames sit at
  // positions 0, 0.5 and 1, so the middle one averages both. Clamping has to come first: averaging
  // -0.2 and 1.3 would give 0.55 instead of 0.5. The expected average is written as the same float
  // expression to match its rounding.
  const float two[] = {0.2f, -0.2f, 0.6f, 1.3f};
  EXPECT_EQ(ts::resample_speaker_probs(two, 2, 2, 3),
            (std::vector<float>{0.2f, 0.0f, 0.5f * 0.2f + 0.5f * 0.6f, 0.5f, 0.6f, 1.0f}));
  // With one input frame only the first two values are read, and they fill each output frame.
  EXPECT_EQ(ts::resample_speaker_probs(two, 1, 2, 3), (std::vector<float>{0.2f, 0.0f, 0.2f, 0.0f, 0.2f, 0.0f}));
  // Zero input frames and negative counts throw, unlike the zero speakers accepted above.
  for (auto [in, speakers, out] : {std::tuple{0, 1, 1}, std::tuple{1, -1, 1}, std::tuple{1, 1, -1}}) {
    EXPECT_THROW(ts::resample_speaker_probs(two, in, speakers, out), std::invalid_argument);
  }
  EXPECT_THROW(ts::resample_speaker_probs(nullptr, 1, 1, 1), std::invalid_argument);
}

TEST(Numerics, RoundDecimalsIsCorrectlyRounded) {
  std::mt19937_64 random(17);
  std::vector<double> values{2.0005, 1.0005, 0.0005, 0.0015, 2.5e-4, -1.0005, 123456.7895, 1e300, 0.1 + 0.2};
  // Produces multiples of 0.0005 up to 500. The odd ones look like ties at the third decimal, such
  // as 1.0005, but most have no exact double, so the stored value decides the direction.
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<double>(random() % 1000000) / 2000.0 + 0.0005);
  std::vector<std::string> ops;
  for (double v : values) ops.push_back("round 3 " + hex(v));
  const auto lines = reference(ops);
  ASSERT_EQ(lines.size(), ops.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(hex(ts::round_decimals(values[i], 3)), hex(std::strtod(lines[i].c_str(), nullptr))) << values[i];
  }
  // The double nearest 2.0005 lies just above the halfway point and rounds up, while the one
  // nearest 1.0005 lies just below and rounds down. Multiplying by 1000 and rounding could lose
  // that difference.
  EXPECT_EQ(ts::round_decimals(2.0005, 3), 2.001);
  EXPECT_EQ(ts::round_decimals(1.0005, 3), 1.0);
  EXPECT_TRUE(std::isnan(ts::round_decimals(std::nan(""), 3)));
  EXPECT_EQ(ts::round_decimals(-std::numeric_limits<double>::infinity(), 3), -std::numeric_limits<double>::infinity());
}

}  // namespace
