#pragma once
// Inside the PDF structure reader of IdmlGraphicProbe: the lexer, the stream
// decoders and the per-call reader state. Not for use outside the unit (the
// unit's tests reach the decoders through it).
#include "idml/IdmlGraphicProbe.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdfprobe {

// Budgets and limits; every one is a fixed number.
inline constexpr int64_t MaxPdfFileBytes = 67108864;          // 64 MiB read at most
inline constexpr int64_t MaxEpsFileBytes = 1048576;           // 1 MiB of an EPS is read
inline constexpr int64_t StructuralWorkBudget = 67108864;     // characters of object text
inline constexpr int64_t StreamByteBudget = 67108864;         // raw and inflated stream bytes
inline constexpr int64_t XrefEntryBudget = 1000000;           // cross-reference entries stored
inline constexpr int64_t MaxObjectChars = 262144;             // one structural object
inline constexpr int MaxObjectNesting = 48;
inline constexpr int64_t MaxPdfNameChars = 1024;
inline constexpr int64_t MaxStreamLength = 16777216;          // 16 MiB per stream
inline constexpr int64_t InflatePieceBytes = 16384;
inline constexpr int64_t MaxXrefObjects = 500000;
inline constexpr int64_t MaxObjectNumber = 499999;
inline constexpr int64_t MaxXrefOffset = 2147483647;
inline constexpr int64_t MaxGeneration = 65535;
inline constexpr int MaxXrefSections = 64;
inline constexpr int64_t StartxrefWindow = 4096;
inline constexpr int64_t MaxXrefFieldWidth = 8;
inline constexpr int64_t XrefCellValueCeiling = 8388608;      // value before shifting in a byte
inline constexpr int64_t MaxObjectStreamCount = 65536;
inline constexpr int64_t MaxPredictor = 15;
inline constexpr int64_t MaxPredictorColumns = 262144;
inline constexpr int MaxPageTreeDepth = 40;
inline constexpr int32_t MaxPageTreeNodes = 50000;
inline constexpr double MaxCoordinate = 10000000.0;
inline constexpr double MaxUserUnit = 75000.0;
inline constexpr int64_t AnyPdfInt = 9999999999999999;        // the largest 16-digit integer

// A structural failure: the short English reason that ends the reading.
class EPdfStructure {
 public:
  explicit EPdfStructure(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string& Message() const { return FMessage; }

 private:
  std::string FMessage;
};

// zlib itself refused the data of a Flate stream.
class EPdfFlateData {};

[[noreturn]] void PdfFail(const std::string& Message);

// A bounds-checked position in a text. Limit, when below the text's end, is a
// budget: reaching it fails with LimitMessage (or, for a soft cursor used to
// look ahead, reads as the end of the text).
struct TPdfCursor {
  std::string_view Text;
  size_t Pos = 0;
  size_t Limit = 0;
  const char* LimitMessage = nullptr;
  bool Soft = false;

  explicit TPdfCursor(std::string_view AText, size_t APos = 0) : Text(AText), Pos(APos), Limit(AText.size()) {}
  // Narrows the limit to Pos + Count characters (never widens it).
  void Restrict(size_t From, int64_t Count, const char* Message);
  bool AtEnd(size_t P) const {
    if (P < Limit) return false;
    if (Limit < Text.size() && !Soft) PdfFail(LimitMessage);
    return true;
  }
  bool AtEnd() const { return AtEnd(Pos); }
  unsigned char At(size_t P) const { return static_cast<unsigned char>(Text[P]); }
};

// Lexical steps.
bool IsPdfWhite(unsigned char C);
bool IsPdfDelimiter(unsigned char C);
void PdfSkipWhite(TPdfCursor& C);
std::string_view PdfNextToken(TPdfCursor& C);
bool IsPdfDigits(std::string_view S);
int64_t ReadPdfInt(std::string_view S, int64_t Max);
std::string DecodePdfName(std::string_view S);
void SkipPdfObject(TPdfCursor& C, int Depth);
std::string_view ReadPdfObjectText(TPdfCursor& C);
// The raw value text of Key (with its "/") in Dict, or Default; a view into
// Dict or into Default.
std::string_view PdfDictGet(std::string_view Dict, std::string_view Key, std::string_view Default);
std::string_view SingleFilterValue(std::string_view Value);
// An invariant (dot-decimal) number, fully consumed, finite.
bool ParsePdfNumber(std::string_view S, double& Value);
double ParsePageCoordinate(std::string_view S);

// Stream decoders.
std::string InflateFlate(std::string_view Data, int64_t Limit);
std::string ApplyPngPredictor(std::string Data, std::string_view Parms);

// One cross-reference entry per object number.
struct TEntry {
  int32_t Kind = 0;        // 0 free, 1 at a byte offset, 2 in an object stream
  int32_t Address = 0;     // offset (1), object stream number (2), next free (0)
  int32_t Generation = 0;  // generation (0, 1), index in the object stream (2)
  int32_t Revision = 0;    // the section that set it, 1 for the newest; 0 never set
  bool Visited = false;    // the page tree walk has been here
};

// The reader's state for one file; one per call, nothing survives it.
class TPdfReadState {
 public:
  TPdfReadState(std::string_view AText, int32_t APage, std::string_view ACropName);

  void ReadXrefChain();
  int32_t ResolvePdfRef(std::string_view Text);
  std::string ReadPdfObject(int32_t Number);
  std::string DerefPdfValue(std::string_view Value);
  bool FindPdfPage(int32_t Number, int Depth, TPdfBox Media, int64_t Rotation, TPdfBox Crop);
  const std::string& Root() const { return FRoot; }
  const TPdfBox& Box() const { return FBox; }

 private:
  struct TObjectText {
    std::string Text;
    size_t After;  // position after the object text
  };

  TPdfCursor FileCursor(size_t Pos) const;
  std::string_view FileToken(size_t& Pos);
  void ChargeWork(size_t From, size_t To);
  std::string ReadXrefTable(TPdfCursor& C);
  std::string ReadXrefStream(int64_t Offset, bool Hybrid);
  void SetXrefEntry(int64_t Number, int64_t Kind, int64_t Address, bool Hybrid, int64_t Generation);
  void GrowEntries(int64_t Count, bool Doubling);
  TObjectText ReadIndirectObject(int64_t Address, int64_t Number, int64_t Generation);
  void LoadObjectStream(int64_t Number);
  std::string ReadStreamData(std::string_view Dict, size_t After, bool AllowIndirectLength);
  void ReadPageBox(std::string_view Dict, std::string_view Key, TPdfBox& Box);

  std::string_view FText;
  std::vector<TEntry> FEntries;
  int32_t FRevision = 0;
  std::string FRoot;
  int64_t FStreamNumber = -1;  // the cached object stream
  std::string FStreamText;
  std::vector<int64_t> FStreamObjects;
  std::vector<size_t> FStreamStarts;  // one extra position after the last object
  int64_t FWorkBudget = StructuralWorkBudget;
  int64_t FStreamBudget = StreamByteBudget;
  int64_t FEntryBudget = XrefEntryBudget;
  int32_t FPage;
  int32_t FPagesMet = 0;
  int32_t FNodesVisited = 0;
  std::string FCropName;
  TPdfBox FBox;
};

}  // namespace pdfprobe
