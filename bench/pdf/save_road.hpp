#pragma once

// A PDF Save as the user waits for it against gs pdfwrite of the same file:
// the bench's own opener (run as SELF --save PROGRAM PDF OUT) from the
// worker's spawn to the written file, and gs as a whole process, both as
// process trees (tree.hpp) in alternating pairs; then the peak summed PSS of
// each in sampled runs of their own. Both outputs are checked with qpdf;
// TOLVANE_BENCH_KEEP names a folder that keeps them.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "opener.hpp"
#include "pairs.hpp"
#include "process.hpp"
#include "tree.hpp"

namespace bench {

inline std::vector<std::string> pdfwrite(const std::filesystem::path& pdf, const std::filesystem::path& out) {
  return {"gs",
          "-q",
          "-dNOPAUSE",
          "-dBATCH",
          "-dSAFER",
          "-sDEVICE=pdfwrite",
          "-sOutputFile=" + out.string(),
          pdf.string()};
}

struct SaveRoad {
  TreePairs pairs;
  std::vector<double> our_peaks, their_peaks;
  std::string said;
};

inline SaveRoad measure_save(const std::string& self, const std::string& executable,
                             const std::filesystem::path& pdf, const std::filesystem::path& dir, int rounds) {
  const std::filesystem::path ours_out = dir / (pdf.stem().string() + "-ours.pdf");
  const std::filesystem::path theirs_out = dir / (pdf.stem().string() + "-pdfwrite.pdf");
  const std::vector<std::string> ours = {self, "--save", executable, pdf.string(), ours_out.string()};
  SaveRoad m;
  TreeOptions quiet;
  quiet.io = captured();
  m.pairs = paired_trees(
      rounds, [&] { return run_tree(ours, quiet); }, [&] { return run_tree(pdfwrite(pdf, theirs_out)); });
  m.said = fmt::format("{}; {} helpers left by the killed worker reaped here",
                       first_line(m.pairs.ours.back().out), m.pairs.ours.back().adopted);
  TreeOptions sampled = quiet;
  sampled.sample_memory = true;
  for (int i = 0; i < std::min(rounds, 3); ++i) {
    m.our_peaks.push_back(run_tree(ours, sampled).peak_mib);
    TreeOptions theirs;
    theirs.sample_memory = true;
    m.their_peaks.push_back(run_tree(pdfwrite(pdf, theirs_out), theirs).peak_mib);
  }
  run({"qpdf", "--check", ours_out.string()}, captured());
  run({"qpdf", "--check", theirs_out.string()}, captured());
  if (const char* keep = std::getenv("TOLVANE_BENCH_KEEP")) {
    std::filesystem::copy_file(ours_out, std::filesystem::path(keep) / ours_out.filename(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(theirs_out, std::filesystem::path(keep) / theirs_out.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return m;
}

// The figures of one file; with goals, whether both are met.
inline bool report_save(const SaveRoad& m, double wall_goal, double cpu_goal) {
  report("  open+save road wall, s", spread(figures(m.pairs.ours, &TreeRun::wall)));
  report("  gs pdfwrite wall, s", spread(figures(m.pairs.theirs, &TreeRun::wall)));
  report("  open+save tree CPU, s", spread(figures(m.pairs.ours, &TreeRun::cpu)));
  report("  gs pdfwrite CPU, s", spread(figures(m.pairs.theirs, &TreeRun::cpu)));
  report("  open+save tree peak PSS, MiB", spread(m.our_peaks));
  report("  gs pdfwrite peak PSS, MiB", spread(m.their_peaks));
  bool met = report("  wall ours / gs", spread(ratios(m.pairs.ours, m.pairs.theirs, &TreeRun::wall)),
                    wall_goal, true);
  met = report("  tree CPU ours / gs", spread(ratios(m.pairs.ours, m.pairs.theirs, &TreeRun::cpu)), cpu_goal,
               true) &&
        met;
  return met;
}

}  // namespace bench
