// Our one compilation of stb_image, reduced to BMP from memory: no stdio, no
// other formats, sides capped, no assertion that could end the process.
#include <cstdint>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16384
#define STBI_ASSERT(x) ((void)0)
#include <stb/stb_image.h>

bool DecodeBmpWithStb(const uint8_t* Bytes, size_t Size, int32_t& Width, int32_t& Height, std::vector<uint8_t>& Rgba) {
  Rgba.clear();
  if (Size > 0x7FFFFFFF) return false;
  int W = 0, H = 0, Channels = 0;
  stbi_uc* Pixels = stbi_load_from_memory(Bytes, int(Size), &W, &H, &Channels, 4);
  if (!Pixels) return false;
  Width = W;
  Height = H;
  Rgba.assign(Pixels, Pixels + size_t(W) * size_t(H) * 4);
  stbi_image_free(Pixels);
  return true;
}
