/*
 * Prepares the benchmarks' inputs and words their results. Samples are reduced by Median or
 * Percentile, formatted as text, and printed by PrintFigure. A failed setup step ends the process
 * with status 1, so that no figure is taken on a half-built list or without a directory.
 */
#include "bench_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dupelist/lookup.hpp"

namespace tarnveld::bench {

SlotKey ChainKey(int n) {
  char text[32];
  // Four zero-padded digits keep text order equal to numeric order up to 9999.
  std::snprintf(text, sizeof text, "QX%04d-20-CW", n);
  return MakeEntryKey(text);
}

void FillAscending(DupeList& list, int count) {
  for (int n = 1; n <= count; ++n) {
    if (AddEntry(list, ChainKey(n)) != AddResult::kStored) {
      std::fprintf(stderr, "bench: entry %d of the chain was not stored\n", n);
      std::exit(1);
    }
  }
}

std::string ScratchDirectory(const std::string& purpose) {
  const char* root = std::getenv("TARNVELD_BENCH_WORK");
  const std::filesystem::path dir =
      std::filesystem::path(root != nullptr && *root != '\0' ? root : TARNVELD_BENCH_WORK_DIR) /
      purpose;
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "bench: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
    std::exit(1);
  }
  // Absolute, because the harness starts programs with it as their directory.
  return std::filesystem::absolute(dir).string();
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void PrintFigure(const std::string& name, const std::string& value, const std::string& reference,
                 const std::string& met) {
  std::printf("FIGURE\t%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), reference.c_str(),
              met.c_str());
  // Sent at once, so that finished figures survive if a later measurement dies.
  std::fflush(stdout);
}

std::string FormatNanoseconds(double ns) {
  const char* unit = "ns";
  double value = ns;
  if (value >= 1e6) {
    value /= 1e6;
    unit = "ms";
  } else if (value >= 1e3) {
    value /= 1e3;
    unit = "us";
  }
  char text[32];
  std::snprintf(text, sizeof text,
                value >= 100  ? "%.0f %s"
                : value >= 10 ? "%.1f %s"
                              : "%.2f %s",
                value, unit);
  return text;
}

std::string FormatRatio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

std::string Verdict(bool met) { return met ? "yes" : "NO"; }

double Median(std::vector<double> values) {
  // Sorts its own copy, so the caller's samples keep their order.
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // For 151 values and p = 90 the rank is ceil(135.9) = 136, index 135. With p = 0 the rank is
  // raised to 1, giving the minimum; p = 100 gives the maximum.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const std::size_t index = static_cast<std::size_t>(std::max(1.0, rank)) - 1;
  // On an empty vector size() - 1 would wrap around, hence the precondition.
  return values[std::min(index, values.size() - 1)];
}

}  // namespace tarnveld::bench
