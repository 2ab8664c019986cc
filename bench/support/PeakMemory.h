#pragma once
// Peak resident memory of the benchmark process, for the figures the
// benchmarks report beside their times (Linux /proc only).
#include <fstream>
#include <string>

namespace lumovar::bench {

// Starts a new peak: Linux resets the high-water mark on writing "5" here.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double PeakRssMiB() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stod(Line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace lumovar::bench
