#pragma once
// Documents that TeX Live installs under its documentation folder, read as
// text (gzip-compressed ones unpacked).
#include <zlib.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace readertest {

inline const std::filesystem::path kDistributionDocs = "/usr/share/doc/texlive-doc/latex";

inline std::string ReadDistributionDocument(const std::filesystem::path& File) {
  if (File.extension() != ".gz") return lumovar::test::ReadAllText(File);
  gzFile In = gzopen(File.c_str(), "rb");
  if (In == nullptr) return {};
  std::string Text;
  char Buffer[65536];
  int Count = 0;
  while ((Count = gzread(In, Buffer, sizeof Buffer)) > 0) Text.append(Buffer, size_t(Count));
  gzclose(In);
  return Text;
}

}  // namespace readertest
