#pragma once
// amsmath's testmath.tex from Debian's TeX Live documentation, unpacked into
// a folder: the real document the run benchmarks convert.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumovar::bench {

// The path of Dir/testmath.tex; empty when the documentation is not installed.
inline std::string TestMath(const std::filesystem::path& Dir) {
  std::filesystem::create_directories(Dir);
  gzFile In = gzopen("/usr/share/doc/texlive-doc/latex/amsmath/testmath.tex.gz", "rb");
  if (!In) return std::string();
  std::string Text;
  char Buffer[65536];
  for (int N; (N = gzread(In, Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(N));
  gzclose(In);
  std::ofstream(Dir / "testmath.tex", std::ios::binary) << Text;
  return (Dir / "testmath.tex").string();
}

}  // namespace lumovar::bench
