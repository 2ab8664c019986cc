#pragma once
// Small equation graphics built byte by byte for the container tests: EPS
// text, WMF records and comments, GIF blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "equations/EquationFileWriters.h"
#include "tests/equations/MTEFBytes.h"

namespace mtef_test {

inline Bytes TextBytes(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }
inline std::string BytesText(const Bytes& Data) { return std::string(Data.begin(), Data.end()); }

inline void Word(Bytes& Out, uint32_t V) {
  Out.push_back(static_cast<uint8_t>(V & 0xFF));
  Out.push_back(static_cast<uint8_t>((V >> 8) & 0xFF));
}
inline void DWord(Bytes& Out, uint32_t V) {
  Word(Out, V & 0xFFFF);
  Word(Out, V >> 16);
}

// The encoded data and the checksum field of MTEF as our EPS writer puts
// them on its comment lines, the lines joined.
struct TEpsEncoded {
  std::string Data;
  std::string Checksum;
};
inline TEpsEncoded EpsEncode(const Bytes& MTEF) {
  const std::string eps = BytesText(WriteEquationEps(MTEF, {}));
  const std::string header = "%MathType!MTEF!1!1!+-\n%";
  const size_t at = eps.find(header) + header.size();
  const size_t bang = eps.find('!', at);
  const size_t close = eps.find('!', bang + 1);
  std::string data = eps.substr(at, bang - at);
  for (size_t br; (br = data.find("\n%")) != std::string::npos;) data.erase(br, 2);
  return {data, eps.substr(bang + 1, close - bang - 1)};
}

// A WMF record: size in words, function, parameters (padded to a word).
inline Bytes WmfRecord(uint16_t Function, Bytes Params, int64_t SizeWords = -1) {
  if (Params.size() % 2) Params.push_back(0);
  Bytes r;
  DWord(r, static_cast<uint32_t>(SizeWords >= 0 ? SizeWords : (6 + Params.size()) / 2));
  Word(r, Function);
  r.insert(r.end(), Params.begin(), Params.end());
  return r;
}
// META_ESCAPE MFCOMMENT with the comment's byte count (or a stated one).
inline Bytes WmfComment(const Bytes& Comment, int64_t StatedCount = -1) {
  Bytes p;
  Word(p, 15);
  Word(p, static_cast<uint32_t>(StatedCount >= 0 ? StatedCount : Comment.size()));
  p.insert(p.end(), Comment.begin(), Comment.end());
  return WmfRecord(0x0626, p);
}
inline const Bytes WmfEnd{3, 0, 0, 0, 0, 0};

// An AppsMFCC comment: total, stated part length, signature, part data.
inline Bytes AppsMFCC(uint32_t Total, uint32_t PartLength, const std::string& Signature, const Bytes& Part) {
  Bytes c = TextBytes("AppsMFCC");
  Word(c, 1);
  DWord(c, Total);
  DWord(c, PartLength);
  c.insert(c.end(), Signature.begin(), Signature.end());
  c.push_back(0);
  c.insert(c.end(), Part.begin(), Part.end());
  return c;
}
inline Bytes MathTypeUU(const Bytes& MTEF, int64_t StatedLength = -1) {
  Bytes c = TextBytes("MathTypeUU");
  Word(c, static_cast<uint32_t>(StatedLength >= 0 ? StatedLength : MTEF.size()));
  c.insert(c.end(), MTEF.begin(), MTEF.end());
  return c;
}

// A metafile of the records: header (type, version, size in words, the real
// size unless stated), optionally behind a placeable header.
inline Bytes Wmf(const Bytes& Records, bool Placeable = false, uint16_t Type = 1, uint16_t Version = 0x0300,
                 int64_t SizeWords = -1) {
  Bytes out;
  if (Placeable) {
    out = {0xD7, 0xCD, 0xC6, 0x9A};
    out.resize(22, 0);
  }
  Word(out, Type);
  Word(out, 9);
  Word(out, Version);
  DWord(out, static_cast<uint32_t>(SizeWords >= 0 ? SizeWords : (18 + Records.size()) / 2));
  Word(out, 0);
  DWord(out, 0);
  Word(out, 0);
  out.insert(out.end(), Records.begin(), Records.end());
  return out;
}

// GIF pieces.
inline Bytes GifHead(uint8_t Packed = 0) {
  Bytes b = TextBytes("GIF89a");
  b.insert(b.end(), {1, 0, 1, 0, Packed, 0, 0});
  if (Packed & 0x80) b.resize(b.size() + 3 * (size_t{1} << ((Packed & 7) + 1)), 0x77);
  return b;
}
inline Bytes GifApp(const std::string& Id, const Bytes& Data) {
  Bytes b{0x21, 0xFF, static_cast<uint8_t>(Id.size())};
  b.insert(b.end(), Id.begin(), Id.end());
  for (size_t at = 0; at < Data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, Data.size() - at);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), Data.begin() + at, Data.begin() + at + n);
  }
  b.push_back(0);
  return b;
}
inline const Bytes GifImage{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
inline const Bytes GifTrailer{0x3B};

}  // namespace mtef_test
