#pragma once

// Whole process trees for the benchmarks: what a user waits for is often a process that starts
// others (the PDF opener starts the worker, which starts its page helpers), and the figures of
// the process alone leave the others out. A tree run starts the command in a process group of its
// own; this process is the subreaper of everything it starts, so a descendant whose parent dies
// (the helpers of a worker its client killed) is handed here, and every process of the group is
// reaped here or by its own parent before the run ends. The tree's CPU time is the user and
// system time of all of them; its memory is the largest sum of their proportional set sizes
// (PSS, from /proc/PID/smaps_rollup, where pages shared between them count once), sampled
// while the tree runs.
//
// A command that times a part of its own run (an opener from the start of the worker it spawns to
// the written file) marks that road with RoadMarks; the tree run's wall time is then the road's,
// and the CPU time the opener spent before the road began is left out.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process.hpp"

namespace bench {

// Makes this process the subreaper of its descendants (once; every tree run calls it).
void become_subreaper();

struct TreeRun {
  double wall = 0;      // the road's seconds when the command marked one, else its own run's
  double cpu = 0;       // user and system seconds of every process of the tree
  double peak_mib = 0;  // the largest summed PSS seen, in MiB (0 unless sampled)
  int adopted = 0;      // orphans of the tree reaped here (their parent died first)
  std::string out;      // the command's standard output, when captured
  int exit_code = 0;
};

struct TreeOptions {
  Io io;
  bool sample_memory = false;  // sampling costs this process time: figures of wall time are
                               // best taken from runs without it
  std::chrono::milliseconds every{5};
  bool must_succeed = true;  // else an exit with a code other than 0 is a figure too (exit_code)
};

// Runs the command to its end and reaps every process of its tree; throws Failure unless the
// command exits with 0 (with any code, unless killed, when it need not succeed).
TreeRun run_tree(const std::vector<std::string>& argv, const TreeOptions& options = {});

// The marks of a road inside a command started by run_tree: `begin` where the wait begins (just
// before the worker is spawned), `end` where it ends (the output written). Without the
// benchmark's BENCH_ROAD_MARKS in the environment the marks are not kept.
class RoadMarks {
 public:
  static void begin();
  static void end();
};

// Paired tree runs: `rounds` pairs, the side that goes first alternating (as bench::paired).
struct TreePairs {
  std::vector<TreeRun> ours;
  std::vector<TreeRun> theirs;
};
TreePairs paired_trees(int rounds, const std::function<TreeRun()>& ours,
                       const std::function<TreeRun()>& theirs);

// One figure of each run, and the per-pair ratios ours / theirs of one figure.
std::vector<double> figures(const std::vector<TreeRun>& runs, double TreeRun::*figure);
std::vector<double> ratios(const std::vector<TreeRun>& ours, const std::vector<TreeRun>& theirs,
                           double TreeRun::*figure);

// The summed PSS of the processes of a process group now, in KiB.
long group_pss_kib(pid_t group);

}  // namespace bench
