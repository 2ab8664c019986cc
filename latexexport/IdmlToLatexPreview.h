#pragma once
// PNG previews of graphics that XeLaTeX cannot place: GIF, TIFF and BMP are
// decoded here from memory; WMF and EMF are drawn by a child lumovar (the
// metafile parsers are old code facing hostile bytes), started with the
// preview switch that the program's entry checks first.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace latexexport {

// Picture limits, checked from the header before any pixel buffer exists.
inline constexpr int64_t kMaxPreviewSide = 16384;
inline constexpr int64_t kMaxPreviewPixels = 20000000;

// A decoded picture: Width x Height pixels of straight (not premultiplied) RGBA.
struct TPreviewPixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgba;
};

bool PreviewSizeAllowed(int64_t Width, int64_t Height);

// Each is false (and Pixels empty) for anything it cannot decode in full.
bool DecodeGifPreview(std::span<const uint8_t> Bytes, TPreviewPixels& Pixels);
bool DecodeTiffPreview(std::span<const uint8_t> Bytes, TPreviewPixels& Pixels);
bool DecodeBmpPreview(std::span<const uint8_t> Bytes, TPreviewPixels& Pixels);
bool EncodePngPreview(const TPreviewPixels& Pixels, std::vector<uint8_t>& Png);

// The size a metafile is drawn at: the placeable WMF box or the EMF frame at
// 96 dpi, three times larger for small pictures. False without such a box or
// beyond the limits.
bool MetafilePreviewSize(std::span<const uint8_t> Bytes, bool Emf, int32_t& Width, int32_t& Height);
// Draws a metafile in this process (the child's work).
bool DrawMetafilePreview(std::span<const uint8_t> Bytes, bool Emf, TPreviewPixels& Pixels);
// Draws a metafile in a child process: a crash, the memory cap or the time
// limit is this preview's failure.
bool DrawMetafileInChild(std::span<const uint8_t> Bytes, bool Emf, std::vector<uint8_t>& Png,
                         const std::function<void()>& Check = nullptr, uint32_t TimeLimitMs = 20000);

// The command line of a metafile preview child.
bool IsMetafilePreviewCommandLine();
[[noreturn]] void RunMetafilePreviewAndExit();

}  // namespace latexexport
