// What the benchmarks share: the worst-case list, a scratch directory on the
// project's disk, and the figure lines that bench/run-all makes a table of.

#ifndef TARNVELD_BENCH_BENCH_SUPPORT_HPP_
#define TARNVELD_BENCH_BENCH_SUPPORT_HPP_

#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"

namespace tarnveld::bench {

// The n-th key of the worst case (n from 1): "QX0001-20-CW" and on, padded
// to 20, so that keys sort in the order of n.
SlotKey ChainKey(int n);

// REQUIRES: `list` freshly initialised. Stores ChainKey(1) to
// ChainKey(count) in that order: a RightLink chain `count` deep.
void FillAscending(DupeList& list, int count);

// A fresh directory named after `purpose` under the scratch directory
// ($TARNVELD_BENCH_WORK, or one inside the build tree), emptied first.
// Exits with a message when it cannot be made.
std::string ScratchDirectory(const std::string& purpose);

// Removes `path` and everything in it.
void RemoveTree(const std::string& path);

// One line of the final table on standard output, tab-separated:
// "FIGURE", the name, the value, the floor or target, and whether the
// target is met ("yes", "NO", or "-" where there is no target).
void PrintFigure(const std::string& name, const std::string& value, const std::string& reference,
                 const std::string& met);

// "12.3 ns", "4.56 us", "7.89 ms": three significant digits.
std::string FormatNanoseconds(double ns);
// "1.23x".
std::string FormatRatio(double ratio);
// "yes" or "NO".
std::string Verdict(bool met);

// The median of `values` (the mean of the middle two for an even count).
// REQUIRES: `values` not empty.
double Median(std::vector<double> values);
// The nearest-rank percentile `p` (0-100) of `values`. REQUIRES: not empty.
double Percentile(std::vector<double> values, double p);

}  // namespace tarnveld::bench

#endif  // TARNVELD_BENCH_BENCH_SUPPORT_HPP_
