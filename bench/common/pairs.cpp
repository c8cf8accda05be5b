/*
 * Runs two measurements in alternating order and reduces the results to a median, minimum and
 * maximum, which report() prints and holds against a goal. The pairs from paired() pass through
 * ratios() or one of the spread_of functions, which take one number from each pair, and end in
 * spread(). An exception from a measurement leaves paired() and drops the pairs gathered so far.
 */
#include "pairs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace bench {

int rounds_argument(int argc, char** argv, int fallback, std::string_view usage) {
  if (argc < 2) return fallback;
  const std::string_view text = argv[1];
  int rounds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rounds);
  // from_chars reports overflow as an error and accepts no leading space or plus sign; the end
  // check refuses trailing text. So "7" gives 7, while "7x", "0" and "-3" print the usage.
  if (error == std::errc() && end == text.data() + text.size() && rounds > 0) return rounds;
  fmt::print(stderr, "usage:\n{}", usage);
  std::exit(2);
}

std::vector<Pair> paired(int rounds, const std::function<double()>& ours,
                         const std::function<double()>& theirs) {
  std::vector<Pair> pairs;
  for (int i = 0; i < rounds; ++i) {
    Pair p;
    if (i % 2 == 0) {
      p.ours = ours();
      p.theirs = theirs();
    } else {
      p.theirs = theirs();
      p.ours = ours();
    }
    pairs.push_back(p);
  }
  return pairs;
}

Spread spread(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("no values");
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // For 1, 2, 4, 9 the median is (values[1] + values[2]) / 2 = 3; for three values it is
  // values[1].
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{median, values.front(), values.back()};
}

std::vector<double> ratios(const std::vector<Pair>& pairs) {
  std::vector<double> out;
  for (const Pair& p : pairs) out.push_back(p.ours / p.theirs);
  return out;
}

Spread spread_of_ours(const std::vector<Pair>& pairs) {
  std::vector<double> v;
  for (const Pair& p : pairs) v.push_back(p.ours);
  return spread(std::move(v));
}

Spread spread_of_theirs(const std::vector<Pair>& pairs) {
  std::vector<double> v;
  for (const Pair& p : pairs) v.push_back(p.theirs);
  return spread(std::move(v));
}

bool report(std::string_view label, const Spread& s, double goal, bool at_most) {
  fmt::print("{:<34} median {:.3f}  (min {:.3f}, max {:.3f})", label, s.median, s.min, s.max);
  if (goal <= 0) {
    fmt::print("\n");
    return true;
  }
  const bool met = at_most ? s.median <= goal : s.median >= goal;
  fmt::print("  goal {} {:.2f}: {}\n", at_most ? "<=" : ">=", goal, met ? "PASS" : "FAIL");
  return met;
}

}  // namespace bench
