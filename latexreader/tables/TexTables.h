#pragma once
// LaTeX tables: the text metrics that size table columns and the
// bibliography's hanging indent.
//
// The folder latexreader/tables/, unit by unit:
// `TexTables`: `ParseTexTable` (`TexTablesGrid`) turns one table environment's
// column format and body into a `TTexGrid` of rows and cells with spans, rules,
// colours, widths, glue and longtable zones, bounded by named limits and by the
// cells the read has left for all its tables; a refused table is logged with
// its reason and stays LaTeX source. Table text metrics (`TexTables.h`, metrics
// block: `TTexTableMetrics`/`TTableFace` measure from the project's `fonts`
// files with a bounded sfnt reader in `TexTablesFontFile`, else the installed
// family through fontconfig + FreeType, else a per-character estimate; faces
// shared process-wide in `TexTablesFaces`).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The table grid parser.
#include "latexreader/tables/TexTablesGrid.h"

// ===========================================================================
// Table text metrics
//
// Widths come, in this order, from the font files of the project's "fonts"
// folder (read directly), from the installed font of the same family
// (FreeType and fontconfig), and from a fixed estimate per character. Faces
// are shared process-wide: file faces by the file's identity, installed ones
// by family and style.

inline constexpr uint64_t kFontFileMinBytes = 12;
inline constexpr uint64_t kFontFileMaxBytes = 8388608;
inline constexpr size_t kMaxFontFamilyUnits = 128;     // longer family names measure nothing
inline constexpr size_t kMaxInstalledFamilyUnits = 31;  // an installed family must be shorter than 32
inline constexpr size_t kMaxInstalledTextUnits = 32767;

// One parsed sfnt file (TrueType or OpenType). Offsets are into Data; all
// values in the file are big-endian.
struct TFontFileFace {
  std::vector<uint8_t> Data;
  uint32_t CMap = 0;     // start of the chosen character-map subtable
  uint32_t CMapEnd = 0;  // its end (exclusive)
  int32_t CMapFormat = 0;  // 4 or 12
  int32_t Segments = 0;    // its segment (format 4) or group (format 12) count
  uint32_t MetricsOffset = 0;
  int32_t MetricsCount = 0;
  int32_t Units = 0;
  int32_t Glyphs = 0;
  uint32_t PairOffset = 0;
  int32_t PairCount = 0;
};

// The table Tag among the table records: true with its offset and length
// when it lies inside the file and is at least MinLength long.
bool FindTable(const std::vector<uint8_t>& Data, uint32_t Tag, uint32_t MinLength, uint32_t& Offset,
               uint32_t& Length);
// Parses Face.Data into the other fields; false when the file cannot measure.
bool ParseFont(TFontFileFace& Face);
// The glyph of a code point, 0 when missing (also for one not below Glyphs).
uint32_t GlyphOf(const TFontFileFace& Face, uint32_t Code);
// The advance of S in ems, with kerning; false when a glyph is missing or the
// sum is implausible.
bool MeasureFontFile(const TFontFileFace& Face, std::u16string_view S, double& Em);
// The per-character estimate in ems.
double EstimateEm(std::u16string_view Text);
// The file names tried for a family and style, in order ("TimesNewRoman-Bold.ttf",
// ...); empty when the family cannot name a file (nor an installed font).
std::vector<std::string> FontFileCandidates(std::u16string_view Family, bool Bold, bool Italic);

class TInstalledFace;

// One family, weight and slant.
class TTableFace {
 public:
  TTableFace(const std::string& Folder, const std::u16string& Family, bool Bold, bool Italic);
  ~TTableFace();
  TTableFace(const TTableFace&) = delete;
  TTableFace& operator=(const TTableFace&) = delete;

  // The advance of S in ems; false when this face cannot measure S.
  bool Width(std::u16string_view S, double& Em);
  bool HasFile() const { return FFile != nullptr; }
  bool HasInstalled() const { return FInstalled != nullptr; }
  // The file that served, for messages and tests; empty without one.
  const std::string& FileName() const { return FFileName; }

 private:
  std::shared_ptr<const TFontFileFace> FFile;
  std::shared_ptr<TInstalledFace> FInstalled;
  std::string FFileName;
};

class TTexTableMetrics {
 public:
  // Folder: the LaTeX source folder (the one holding "fonts"); Family and Mono:
  // the article's main and monospace families. Loads nothing yet.
  TTexTableMetrics(const std::string& Folder, const std::u16string& Family, const std::u16string& Mono);
  virtual ~TTexTableMetrics();
  TTexTableMetrics(const TTexTableMetrics&) = delete;
  TTexTableMetrics& operator=(const TTexTableMetrics&) = delete;

  // The advance of Text in points at PointSize; Fmt's letters b, i and t
  // choose the face, others are ignored. Empty text is 0 and sets no flag.
  double Width(std::u16string_view Text, std::string_view Fmt, double PointSize);

  bool UsedFile() const { return FUsedFile; }
  bool UsedGDI() const { return FUsedGDI; }
  bool Fallback() const { return FFallback; }
  // The face for a slot (1 bold + 2 italic + 4 typewriter), made on first use.
  TTableFace& Face(int32_t Index);

 private:
  std::array<std::unique_ptr<TTableFace>, 8> FFaces;
  std::string FFolder;
  std::u16string FFamily;
  std::u16string FMono;
  bool FUsedFile = false;
  bool FUsedGDI = false;
  bool FFallback = false;
};
