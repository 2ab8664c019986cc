#pragma once
// Measuring EPS and PDF graphics: the size in points that InDesign will give a
// placed graphic for a chosen page and PDF crop. The PDF side is a narrow,
// strict and bounded reader of the file structure only (cross references,
// object streams, Flate streams, the page tree); it never reads page content.
#include <cstdint>
#include <string>

// A page box in points: lower-left corner and extent.
struct TPdfBox {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
};

// The IDML PDF crop names accepted by MeasureVectorGraphic.
inline constexpr const char* CropMediaName = "CropMedia";
inline constexpr const char* CropPdfName = "CropPDF";
inline constexpr const char* CropBleedName = "CropBleed";
inline constexpr const char* CropTrimName = "CropTrim";
inline constexpr const char* CropArtName = "CropArt";

// Measures the graphic in FileName: an EPS (by the extension ".eps", any case)
// by its DSC bounding box, anything else as a PDF by the box of page Page
// (1-based) that CropName selects. True with Width and Height in points and an
// empty Reason; false with Width and Height untouched and Reason saying why.
// A file that cannot be opened or read raises EInOutError.
bool MeasureVectorGraphic(const std::string& FileName, int32_t Page, double& Width, double& Height,
                          std::string& Reason, const std::string& CropName);

// The PDF part: Text holds the file's bytes, one character per byte.
// True with Box set; false with Reason "Cannot determine PDF page geometry",
// optionally followed by " (" and the structural reason and ")".
bool ReadPdfPageSize(const std::string& Text, int32_t Page, const std::string& CropName, std::string& Reason,
                     TPdfBox& Box);

// Raster images: the natural size in points (pixels × 72 / resolution), the
// resolution in pixels per inch and the IDML image type name.
struct TRaster {
  double Width = 0;
  double Height = 0;
  double DpiX = 72;
  double DpiY = 72;
  std::string Kind;
};

// Probes a PNG, JPEG, GIF, TIFF or BMP file by its headers only (nothing is
// decoded). True with Info set; false with Error saying why.
bool ProbeImage(const std::string& FileName, TRaster& Info, std::string& Error);
// The same over bytes in memory; FileName gives only the extension.
bool ProbeImageBytes(const uint8_t* Data, size_t Size, const std::string& FileName, TRaster& Info,
                     std::string& Error);
