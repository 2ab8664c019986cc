// Measuring vector graphics: reading the file, the EPS bounding box, and the
// choice between the EPS and the PDF reader.
#include "idml/IdmlGraphicProbe.h"

#include "foundation/OvrantErrors.h"
#include "idml/IdmlGraphicProbePdf.h"
#include "platform/FileOps.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

using namespace pdfprobe;

constexpr std::string_view CropNames[] = {CropMediaName, CropPdfName, CropTrimName, CropBleedName, CropArtName};

constexpr std::string_view HiResBoundingBoxKeyword = "%%HiResBoundingBox:";
constexpr std::string_view BoundingBoxKeyword = "%%BoundingBox:";
constexpr std::string_view AtEndValue = "(atend)";

bool EndsKeyword(std::string_view Text, size_t After) {
  return After >= Text.size() || IsPdfDelimiter(static_cast<unsigned char>(Text[After]));
}

// The position after the first (or last) occurrence of Keyword that a
// delimiter or the end of the text follows; npos when there is none.
size_t FindDscKeyword(std::string_view Text, std::string_view Keyword, bool Last) {
  size_t at = Last ? Text.rfind(Keyword) : Text.find(Keyword);
  while (at != std::string_view::npos) {
    if (EndsKeyword(Text, at + Keyword.size())) return at + Keyword.size();
    if (Last) {
      if (at == 0) break;
      at = Text.rfind(Keyword, at - 1);
    } else {
      at = Text.find(Keyword, at + 1);
    }
  }
  return std::string_view::npos;
}

bool ParseBoundingBox(std::string_view Text, size_t Pos, TPdfBox& Box) {
  TPdfCursor c(Text, Pos);
  double v[4];
  for (double& value : v)
    if (!ParsePdfNumber(PdfNextToken(c), value) || std::fabs(value) > MaxCoordinate) return false;
  TPdfBox box{v[0], v[1], v[2] - v[0], v[3] - v[1]};
  if (!(box.Width > 0) || !(box.Height > 0)) return false;
  Box = box;
  return true;
}

bool IsAtEnd(std::string_view Text, size_t Pos) {
  while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t')) ++Pos;
  return Text.substr(Pos, AtEndValue.size()) == AtEndValue;
}

// A box from the first comment with Keyword; a header that defers it with
// "(atend)" takes the last one, which the trailer holds.
bool ReadDscBox(std::string_view Text, std::string_view Keyword, TPdfBox& Box) {
  size_t first = FindDscKeyword(Text, Keyword, false);
  if (first == std::string_view::npos) return false;
  if (ParseBoundingBox(Text, first, Box)) return true;
  if (!IsAtEnd(Text, first)) return false;
  size_t last = FindDscKeyword(Text, Keyword, true);
  return last != first && ParseBoundingBox(Text, last, Box);
}

bool MeasureEps(const std::string& Text, int32_t Page, TPdfBox& Box, std::string& Reason) {
  Reason = "EPS without numeric DSC BoundingBox";
  if (Page != 1 || Text.find("%!PS") == std::string::npos) return false;
  return ReadDscBox(Text, HiResBoundingBoxKeyword, Box) || ReadDscBox(Text, BoundingBoxKeyword, Box);
}

bool IsEpsName(const std::filesystem::path& File) {
  std::string ext = File.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == ".eps";
}

}  // namespace

bool MeasureVectorGraphic(const std::string& FileName, int32_t Page, double& Width, double& Height,
                          std::string& Reason, const std::string& CropName) {
  Reason = "Vector file is missing";
  const bool eps = IsEpsName(std::filesystem::path(FileName));
  // Only a regular file is read; a folder, device or pipe counts as missing.
  std::vector<uint8_t> bytes;
  int error = eps ? platform::ReadRegularFileHead(FileName, MaxEpsFileBytes, bytes)
                  : platform::ReadRegularFile(FileName, MaxPdfFileBytes, bytes);
  if (error == ENOENT || error == ENOTDIR || error == EISDIR || error == EINVAL) return false;
  if (error == EFBIG) {
    Reason = "PDF exceeds the 64 MiB built-in geometry limit";
    return false;
  }
  if (error != 0)
    throw EInOutError("Cannot open file \"" + FileName + "\". " + std::system_category().message(error));
  if (bytes.empty()) return false;
  const std::string text(bytes.begin(), bytes.end());

  TPdfBox box;
  if (eps) {
    if (!MeasureEps(text, Page, box, Reason)) return false;
  } else {
    Reason = "Cannot determine PDF page geometry";
    if (std::find(std::begin(CropNames), std::end(CropNames), CropName) == std::end(CropNames)) return false;
    if (!ReadPdfPageSize(text, Page, CropName, Reason, box)) return false;
  }
  Width = box.Width;
  Height = box.Height;
  Reason.clear();
  return true;
}
