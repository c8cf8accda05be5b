/*
 * Finds runs of consecutive lines that look like paragraph text and measures the usual baseline
 * step from them. A run grows while neighbouring lines agree in size, style, left edge and step,
 * and is kept only if its line ends show the shape of a paragraph. The steps inside the kept runs
 * of all pages are then tallied, and the commonest one, with a small margin, becomes the pitch.
 */
#include "files/pdf/layout/line_runs.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace files::pdf::layout {

namespace {

bool continues(const LayoutLine& a, const LayoutLine& b) {
  if (a.formula || b.formula) return false;
  // Twelve characters are asked of the upper line only, so a short last line can still close a
  // run.
  if (a.char_count < 12 || b.char_count == 0) return false;
  if (!(std::fabs(b.size - a.size) <= 0.15 * a.size)) return false;
  if (a.bold != b.bold || a.monospace != b.monospace) return false;
  if (!(std::fabs(b.x0 - a.x0) <= 2.0 * a.size)) return false;
  // The step is in font sizes and y grows downwards, so a line higher up, such as the top of a
  // next column, gives a negative step and ends the run.
  const double step = (b.y - a.y) / a.size;
  if (!(step >= 0.5 && step <= 3.0)) return false;
  return !starts_with_list_marker(line_text(b));
}

bool keeps_run(const std::vector<LayoutLine>& lines, const LineRun& run) {
  if (run.count < 3) return false;
  const LayoutLine& f = lines[run.first];
  double r = NAN, m = NAN;
  for (std::size_t i = run.first; i < run.first + run.count; ++i) {
    r = std::fmax(r, lines[i].x1);
    m = std::fmin(m, lines[i].x0);
  }
  std::size_t full = 0, short_lines = 0;
  // A line is full when it ends within one font size of the run's right edge. Two full lines and
  // either a shorter one or an indented first line are needed, so a block of equal lines is
  // dropped.
  for (std::size_t i = run.first; i < run.first + run.count; ++i)
    (lines[i].x1 >= r - f.size ? full : short_lines) += 1;
  return full >= 2 && (short_lines > 0 || f.x0 > m + 0.8 * f.size);
}

}  // namespace

std::vector<LineRun> split_line_runs(const std::vector<LayoutLine>& lines) {
  std::vector<LineRun> runs;
  if (lines.empty()) return runs;
  LineRun current{0, 1};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (continues(lines[i - 1], lines[i])) {
      ++current.count;
      continue;
    }
    if (keeps_run(lines, current)) runs.push_back(current);
    current = LineRun{i, 1};
  }
  if (keeps_run(lines, current)) runs.push_back(current);
  return runs;
}

double dominant_gap_ratio(const std::vector<std::vector<LayoutLine>>& pages) {
  std::map<std::int32_t, std::size_t> tally;
  std::size_t samples = 0;
  for (const auto& lines : pages)
    for (const LineRun& run : split_line_runs(lines))
      for (std::size_t i = run.first + 1; i < run.first + run.count; ++i) {
        const LayoutLine& a = lines[i - 1];
        const LayoutLine& b = lines[i];
        if (b.char_count < 12) continue;
        // Steps are counted in buckets of 0.05 font sizes: 17 points at size 10 is 1.7, bucket 34.
        const double k = std::round((b.y - a.y) / a.size / 0.05);
        if (!std::isfinite(k)) continue;
        ++tally[static_cast<std::int32_t>(std::clamp(k, -2.0e9, 2.0e9))];
        ++samples;
      }
  if (samples <= 18) return 1.75;
  std::int32_t mode = 0;
  std::size_t best = 0;
  // The map runs upwards and the test is strict, so a tie goes to the smaller step.
  for (const auto& [k, n] : tally)
    if (n > best) {
      best = n;
      mode = k;
    }
  // The margin of 8 percent lets slightly wider steps pass: bucket 34 gives 1.7 * 1.08 = 1.836.
  return std::max(mode * 0.05 * 1.08, 1.75);
}
}  // namespace files::pdf::layout
