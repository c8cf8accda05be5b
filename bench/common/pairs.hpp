#pragma once

// Paired runs: the two sides of a comparison run one after the other, the side that goes first
// alternating from pair to pair, and the ratios of each pair summarised by their median, minimum
// and maximum.

#include <functional>
#include <string_view>
#include <vector>

namespace bench {

struct Pair {
  double ours = 0;
  double theirs = 0;
};

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

// `rounds` pairs; in even pairs `ours` runs first, in odd pairs `theirs` does. Each side returns
// its measurement (seconds, bytes, ...) and throws to stop the benchmark.
std::vector<Pair> paired(int rounds, const std::function<double()>& ours,
                         const std::function<double()>& theirs);

// The median (the mean of the middle two for an even count), minimum and maximum.
Spread spread(std::vector<double> values);

// Per-pair ours / theirs.
std::vector<double> ratios(const std::vector<Pair>& pairs);

// Prints "label  median M  (min A, max B)" and, when `goal` is positive, whether the median is at
// most the goal (`at_most`) or at least it; returns whether it met the goal (true without one).
bool report(std::string_view label, const Spread& s, double goal = 0, bool at_most = true);

// The number of pairs given as the first argument (`fallback` without one). Anything but a
// positive number (--help among them) prints `usage` on standard error and exits with 2.
int rounds_argument(int argc, char** argv, int fallback, std::string_view usage);

// The median of ours and of theirs, each on its own.
Spread spread_of_ours(const std::vector<Pair>& pairs);
Spread spread_of_theirs(const std::vector<Pair>& pairs);

}  // namespace bench
