#pragma once
// Helpers every test binary shares: a fresh temporary folder that is removed
// again, and the locations of the fixture files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumovar::test {

// A new, empty folder under the system's temporary folder; removed (with all
// it holds) when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }
  // Names of the entries directly in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path FPath;
};

// Our own small fixtures (tests/fixtures/...).
std::filesystem::path FixturePath(const std::string& Relative);
// Real input files kept beside the repository (../shared/fixtures/...).
std::filesystem::path SharedFixturePath(const std::string& Relative);

std::vector<uint8_t> ReadAllBytes(const std::filesystem::path& File);
void WriteAllBytes(const std::filesystem::path& File, const std::vector<uint8_t>& Data);
void WriteAllText(const std::filesystem::path& File, const std::string& Text);
std::string ReadAllText(const std::filesystem::path& File);

}  // namespace lumovar::test
