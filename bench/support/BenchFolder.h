#pragma once
// A fresh folder for the storywriter benchmarks, removed afterwards.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace lumovar::bench {

// A new folder under the temporary folder, removed with everything in it.
struct TBenchFolder {
  std::filesystem::path Dir;
  TBenchFolder() {
    Dir = std::filesystem::temp_directory_path() / ("lumovar-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(Dir);
  }
  ~TBenchFolder() {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  void Write(const std::string& Name, const std::string& Text) const {
    std::ofstream(Dir / Name, std::ios::binary) << Text;
  }
};

}  // namespace lumovar::bench
