#pragma once
// Writers of equation graphics that carry MTEF exactly where and how the
// container readers of Zirvo.Core look for it: the EPS comment block with its
// checksum, WMF comments (multi-part AppsMFCC or a single MathTypeUU block),
// GIF application extensions, each with the recorded baseline. The MathType
// stand-in library writes its files with them, and the readers' tests build
// their inputs with them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TEpsEquationOptions {
  double WidthPt = 1;
  double HeightPt = 1;
  bool WriteBaseline = true;
  double BaselinePt = 0;        // written as "%%Baseline: " in its shortest exact form
  std::string Drawing;          // PostScript that draws the equation
  bool DosHeader = false;       // wrap in the binary DOS EPS header
};

enum TWmfMTEFForm {
  wfAppsMFCC,    // "AppsMFCC" comments of at most 32,766 bytes, as many as needed
  wfMathTypeUU   // one "MathTypeUU" comment; MTEF of at most 65,523 bytes
};

struct TWmfEquationOptions {
  double WidthPt = 1;
  double HeightPt = 1;
  bool WriteBaseline = true;
  double BaselinePt = 0;        // recorded in 1/16 pt: 0 .. 4095.9375
  bool Placeable = true;        // the 22-byte placeable header first
  TWmfMTEFForm Form = wfAppsMFCC;
  std::string Producer = "Design Science, Inc./MTEF";
  std::vector<uint8_t> DrawingRecords;  // whole metafile records, placed after the comments
};

struct TGifEquationOptions {
  int32_t Width = 1;
  int32_t Height = 1;
  std::vector<uint8_t> Pixels;  // Width x Height, 0 white and 1 black; empty: all white
  bool WriteBaseline = true;
  uint16_t Baseline = 0;        // the raw recorded word
};

// Each raises EArgumentException for MTEF or options the file cannot carry
// (no MTEF, a size beyond the form, a baseline outside its range).
std::vector<uint8_t> WriteEquationEps(std::span<const uint8_t> MTEF, const TEpsEquationOptions& Options);
std::vector<uint8_t> WriteEquationWmf(std::span<const uint8_t> MTEF, const TWmfEquationOptions& Options);
std::vector<uint8_t> WriteEquationGif(std::span<const uint8_t> MTEF, const TGifEquationOptions& Options);
