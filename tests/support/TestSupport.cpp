/*
 * Gives tests scratch folders, fixture paths and whole-file reads and writes. A TempDir claims a
 * folder when built and deletes it with its contents when destroyed. The text helpers go through
 * the byte helpers, so all of them use binary mode and raise std::runtime_error when a file cannot
 * be opened.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lumovar::test {

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("lumovar-test-" + std::to_string(gen()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so another random name is
    // tried; the object never adopts, and later deletes, a folder it did not make.
    if (std::filesystem::create_directory(candidate, ec)) {
      FPath = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary test folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A failed removal lands in ec instead of throwing, since an exception leaving a destructor
  // would end the test binary.
  std::filesystem::remove_all(FPath, ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(FPath)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path FixturePath(const std::string& Relative) {
  return std::filesystem::path(LUMOVAR_TEST_FIXTURES) / Relative;
}

std::filesystem::path SharedFixturePath(const std::string& Relative) {
  return std::filesystem::path(LUMOVAR_SHARED_FIXTURES) / Relative;
}

std::vector<uint8_t> ReadAllBytes(const std::filesystem::path& File) {
  std::ifstream in(File, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + File.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAllBytes(const std::filesystem::path& File, const std::vector<uint8_t>& Data) {
  std::ofstream out(File, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + File.string());
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

void WriteAllText(const std::filesystem::path& File, const std::string& Text) {
  WriteAllBytes(File, std::vector<uint8_t>(Text.begin(), Text.end()));
}

std::string ReadAllText(const std::filesystem::path& File) {
  auto bytes = ReadAllBytes(File);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace lumovar::test
