// The page tree walk with inherited boxes and rotation, the crop choice, and
// the PDF entry point of IdmlGraphicProbe.
#include "idml/IdmlGraphicProbePdf.h"

#include <algorithm>
#include <charconv>

namespace pdfprobe {

namespace {

// A rotation: an optionally signed decimal integer (no hexadecimal forms).
bool ParseRotation(std::string_view S, int64_t& Value) {
  // std::from_chars does not accept a plus sign, so "+90" is parsed as "90".
  if (!S.empty() && S[0] == '+') S.remove_prefix(1);
  if (S.empty() || S.size() > 17) return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), v);
  if (ec != std::errc() || end != S.data() + S.size()) return false;
  Value = v;
  return true;
}

bool ParseUserUnit(std::string_view S, double& Value) {
  for (char c : S)
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
  return ParsePdfNumber(S, Value) && Value > 0 && Value <= MaxUserUnit;
}

// The page's own box for the trim, bleed and art crops (never inherited).
constexpr struct {
  const char* CropName;
  const char* Key;
} OwnCropBoxes[] = {
    {CropTrimName, "/TrimBox"},
    {CropBleedName, "/BleedBox"},
    {CropArtName, "/ArtBox"},
};

}  // namespace

void TPdfReadState::ReadPageBox(std::string_view Dict, std::string_view Key, TPdfBox& Box) {
  std::string_view raw = PdfDictGet(Dict, Key, "");
  // Without the key, Box keeps what the caller passed in, which is how inherited boxes survive.
  if (raw.empty()) return;
  std::string value = DerefPdfValue(raw);
  if (value.empty() || value[0] != '[') PdfFail("expected page box");
  const std::string invalid = "empty or invalid " + std::string(Key);
  TPdfCursor c(value, 1);
  double v[4];
  for (double& coordinate : v) {
    PdfSkipWhite(c);
    if (c.AtEnd() || c.At(c.Pos) == ']') PdfFail(invalid);
    // Each coordinate may itself be an indirect reference, so it is dereferenced before parsing.
    coordinate = ParsePageCoordinate(DerefPdfValue(ReadPdfObjectText(c)));
  }
  if (PdfNextToken(c) != "]") PdfFail(invalid);
  // Any two opposite corners make the rectangle; it must not be empty.
  double x1 = std::min(v[0], v[2]), x2 = std::max(v[0], v[2]);
  double y1 = std::min(v[1], v[3]), y2 = std::max(v[1], v[3]);
  if (!(x2 > x1) || !(y2 > y1)) PdfFail(invalid);
  // Corners become origin and size: both [0 0 612 792] and [612 792 0 0] give X 0, Y 0, width 612,
  // height 792.
  Box = TPdfBox{x1, y1, x2 - x1, y2 - y1};
}

// Walks the tree depth first. Media, Rotation and Crop are passed by value, so what a node
// overrides reaches its own kids but not its siblings.
bool TPdfReadState::FindPdfPage(int32_t Number, int Depth, TPdfBox Media, int64_t Rotation, TPdfBox Crop) {
  ++FNodesVisited;
  if (Depth > MaxPageTreeDepth || FNodesVisited > MaxPageTreeNodes || FEntries[static_cast<size_t>(Number)].Visited)
    PdfFail("cyclic or oversized page tree");
  // Marked before descending and never cleared, so a node reached a second time fails, whether
  // through a cycle or through two parents.
  FEntries[static_cast<size_t>(Number)].Visited = true;
  std::string node = ReadPdfObject(Number);
  std::string type = DecodePdfName(PdfDictGet(node, "/Type", ""));
  ReadPageBox(node, "/MediaBox", Media);
  ReadPageBox(node, "/CropBox", Crop);
  std::string_view rotate = PdfDictGet(node, "/Rotate", "");
  if (!rotate.empty()) {
    // A node's rotation replaces the inherited one rather than adding to it; -90 is accepted as a
    // multiple of 90.
    if (!ParseRotation(DerefPdfValue(rotate), Rotation) || Rotation % 90 != 0) PdfFail("invalid page rotation");
  }

  if (type != "/Page") {
    std::string_view kids = PdfDictGet(node, "/Kids", "");
    if (type != "/Pages" || kids.empty() || kids[0] != '[') PdfFail("invalid Pages node");
    // The cursor views node, which stays alive in this frame while the kids are walked.
    TPdfCursor c(kids, 1);
    for (;;) {
      PdfSkipWhite(c);
      if (c.AtEnd() || c.At(c.Pos) == ']') return false;
      int32_t kid = ResolvePdfRef(ReadPdfObjectText(c));
      if (FindPdfPage(kid, Depth + 1, Media, Rotation, Crop)) return true;
    }
  }

  // Pages are counted from 1 in tree order. Earlier pages have had their boxes and rotation
  // checked by now, so a bad one there ends the search.
  if (++FPagesMet != FPage) return false;
  // ReadPageBox stores only positive widths, so a width that is not positive means no box was
  // found on the way down.
  if (!(Media.Width > 0)) PdfFail("missing MediaBox");
  TPdfBox box = Media;
  if (FCropName != CropMediaName) {
    // The page's own trim, bleed or art box replaces the crop box; without one, the crop box
    // stands, and failing that the media box.
    if (Crop.Width > 0) box = Crop;
    for (const auto& own : OwnCropBoxes)
      if (FCropName == own.CropName) ReadPageBox(node, own.Key, box);
    // Clips to the media box: a box from -10 to 600 on media from 0 to 612 becomes 0 to 600. Boxes
    // that do not overlap give a size of zero or less and fail below.
    double left = std::max(box.X, Media.X);
    double right = std::min(box.X + box.Width, Media.X + Media.Width);
    double bottom = std::max(box.Y, Media.Y);
    double top = std::min(box.Y + box.Height, Media.Y + Media.Height);
    box = TPdfBox{left, bottom, right - left, top - bottom};
    if (!(box.Width > 0) || !(box.Height > 0)) PdfFail("empty PDF page intersection");
  }
  double unit = 1;
  if (!ParseUserUnit(DerefPdfValue(PdfDictGet(node, "/UserUnit", "1")), unit)) PdfFail("invalid UserUnit");
  box.Width *= unit;
  box.Height *= unit;
  // Quarter turns such as 90, 270 or -90 swap the sides, so 612 by 792 becomes 792 by 612.
  if (Rotation % 180 != 0) std::swap(box.Width, box.Height);
  FBox = box;
  return true;
}

}  // namespace pdfprobe

bool ReadPdfPageSize(const std::string& Text, int32_t Page, const std::string& CropName, std::string& Reason,
                     TPdfBox& Box) {
  using namespace pdfprobe;
  // Set before anything is tried, so Reason has meaning only when the result is false; Box is
  // written only on success.
  Reason = "Cannot determine PDF page geometry";
  if (Page < 1 || Text.compare(0, 5, "%PDF-") != 0) return false;
  try {
    TPdfReadState state(Text, Page, CropName);
    state.ReadXrefChain();
    std::string catalog = state.ReadPdfObject(state.ResolvePdfRef(state.Root()));
    if (DecodePdfName(PdfDictGet(catalog, "/Type", "")) != "/Catalog") PdfFail("invalid PDF catalog");
    int32_t pages = state.ResolvePdfRef(PdfDictGet(catalog, "/Pages", ""));
    // False means the tree was sound but held fewer pages than asked for; structural faults arrive
    // as exceptions.
    if (!state.FindPdfPage(pages, 0, TPdfBox{}, 0, TPdfBox{})) {
      Reason += " (page not found)";
      return false;
    }
    Box = state.Box();
    return true;
  } catch (const EPdfStructure& e) {
    Reason += " (" + e.Message() + ")";
  } catch (const EPdfFlateData&) {
    Reason += " (invalid Flate data)";
  }
  return false;
}
