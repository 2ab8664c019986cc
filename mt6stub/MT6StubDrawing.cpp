#include "mt6stub/MT6StubDrawing.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "equations/EquationFileWriters.h"
#include "equations/Zirvo.MTEFRecords.h"
#include "foundation/OvrantXml.h"
#include "mathconv/LatexMTEF.h"

namespace {

constexpr double kAdvanceEm = 0.6;       // Courier and DejaVu Sans Mono alike
constexpr double kHeightEm = 1.4;
constexpr double kDescentEm = 0.3;
constexpr double kPixelsPerPoint = 4.0 / 3.0;  // GIF at 96 dpi
constexpr int32_t kTwipsPerPoint = 20;
constexpr const char* kMonoFamily = "DejaVu Sans Mono";
constexpr size_t kMaxKeptGlyphs = 2048;  // a few hundred characters at a few sizes; at most about 10 MiB

std::string Ascii(const std::string& Text) {
  // EPS and WMF fonts here carry ASCII; anything else is drawn as "?".
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c < 0x80) {
      out += c < 0x20 ? ' ' : static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';
    }
  }
  return out;
}

std::string Num(double V) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, V);
  return std::string(buf, r.ptr);
}

void PutWord(std::vector<uint8_t>& Out, int32_t V) {
  Out.push_back(static_cast<uint8_t>(V & 0xFF));
  Out.push_back(static_cast<uint8_t>((V >> 8) & 0xFF));
}

// One WMF record: size in words, function, parameters (words).
void PutRecord(std::vector<uint8_t>& Out, uint16_t Function, const std::vector<uint8_t>& Params) {
  const uint32_t words = static_cast<uint32_t>(3 + Params.size() / 2);
  PutWord(Out, static_cast<int32_t>(words & 0xFFFF));
  PutWord(Out, static_cast<int32_t>(words >> 16));
  PutWord(Out, Function);
  Out.insert(Out.end(), Params.begin(), Params.end());
}

// The text characters of the records when no converter reads the stream.
std::string RecordText(const std::vector<uint8_t>& MTEF) {
  TMTEFDocument doc(MTEF, false);
  std::u16string text;
  for (const auto& r : doc.Records)
    if (r->Tag == mtChar && r->HasMTCode && r->MTCode > 0) text += static_cast<char16_t>(r->MTCode);
  return Utf16ToUtf8(text);
}

// One glyph as FreeType renders it at one size: its ink (coverage of at
// least half) and where it sits against the pen.
struct TGlyph {
  bool Loaded = false;  // false when FreeType has no glyph for the character
  int32_t Left = 0;     // bitmap_left
  int32_t Top = 0;      // bitmap_top
  uint32_t Rows = 0;
  uint32_t Width = 0;
  std::vector<uint8_t> Ink;  // Rows x Width, 1 for ink
};

// The face fontconfig finds for the monospaced family, loaded once, and the
// glyphs it rendered, kept by size and character: a formula's characters come
// back in every formula. Both belong to the face and are used under its lock.
class TMonoFace {
 public:
  static TMonoFace& Get() {
    static TMonoFace face;
    return face;
  }
  FT_Face Face() const { return FFace; }
  std::mutex& Lock() { return FLock; }
  // The glyph of C at SizePt, rendered when it was not kept; under Lock().
  // Raises when the face refuses the size.
  template <typename TUse>
  void WithGlyph(int32_t SizePt, char32_t C, TUse&& Use) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(SizePt)) << 32) | C;
    if (auto it = FGlyphs.find(key); it != FGlyphs.end()) return Use(it->second);
    if (FSizePt != SizePt) {
      FSizePt = 0;
      if (FT_Set_Char_Size(FFace, 0, static_cast<FT_F26Dot6>(SizePt * 64), 96, 96) != 0)
        throw std::runtime_error("font size refused");
      FSizePt = SizePt;
    }
    TGlyph glyph;
    if (FT_Load_Char(FFace, C, FT_LOAD_RENDER) == 0) {
      const FT_Bitmap& bm = FFace->glyph->bitmap;
      glyph.Loaded = true;
      glyph.Left = FFace->glyph->bitmap_left;
      glyph.Top = FFace->glyph->bitmap_top;
      glyph.Rows = bm.rows;
      glyph.Width = bm.width;
      glyph.Ink.resize(static_cast<size_t>(bm.rows) * bm.width);
      for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x)
          glyph.Ink[static_cast<size_t>(y) * bm.width + x] = bm.buffer[y * static_cast<unsigned>(bm.pitch) + x] >= 128;
    }
    Use(glyph);
    if (FGlyphs.size() < kMaxKeptGlyphs) FGlyphs.emplace(key, std::move(glyph));
  }

 private:
  TMonoFace() {
    if (FT_Init_FreeType(&FLibrary) != 0) return;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kMonoFamily));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        strcasecmp(reinterpret_cast<const char*>(family), kMonoFamily) == 0)
      FT_New_Face(FLibrary, reinterpret_cast<const char*>(file), 0, &FFace);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  FT_Library FLibrary = nullptr;
  FT_Face FFace = nullptr;
  std::mutex FLock;
  int32_t FSizePt = 0;  // the size the face is set to, 0 when unknown
  std::unordered_map<uint64_t, TGlyph> FGlyphs;
};

}  // namespace

std::string StubDrawnText(const std::vector<uint8_t>& MTEF, int32_t TextSizePt) {
  std::string text;
  TLatexMTEFConverter converter;
  TMathConversionResult r = converter.MTEFToLatexEx(MTEF, mcBestEffort);
  if (r.Status != msError) text = Utf16ToUtf8(r.CanonicalLatex);
  if (text.empty()) text = RecordText(MTEF);
  if (text.empty()) text.push_back('?');
  // Cut after as many code points as fit, leaving room for "...".
  const TStubGeometry g = StubGeometryFor(std::string(), TextSizePt);
  const size_t fit = static_cast<size_t>((StubMaxWidthPt - 2 * g.MarginPt) / g.AdvancePt);
  const size_t limit = std::min(StubMaxDrawnChars, fit - 3);
  size_t points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++points > limit) {
      text.resize(i);
      text.append("...");
      return text;
    }
  }
  return text;
}

TStubGeometry StubGeometryFor(const std::string& Text, int32_t TextSizePt) {
  TStubGeometry g;
  g.TextSizePt = TextSizePt;
  size_t points = 0;
  for (unsigned char c : Text)
    if ((c & 0xC0) != 0x80) ++points;
  g.AdvancePt = kAdvanceEm * TextSizePt;
  g.WidthPt = 2 * g.MarginPt + static_cast<int32_t>(std::ceil(g.AdvancePt * static_cast<double>(points)));
  g.HeightPt = 2 * g.MarginPt + static_cast<int32_t>(std::ceil(kHeightEm * TextSizePt));
  g.BaselinePt = g.MarginPt + static_cast<int32_t>(std::ceil(kDescentEm * TextSizePt));
  return g;
}

std::vector<uint8_t> StubDrawEps(const std::vector<uint8_t>& MTEF, const std::string& Text, const TStubGeometry& G) {
  std::string escaped;
  for (char c : Ascii(Text)) {
    if (c == '(' || c == ')' || c == '\\') escaped += '\\';
    escaped += c;
  }
  TEpsEquationOptions o;
  o.WidthPt = G.WidthPt;
  o.HeightPt = G.HeightPt;
  o.BaselinePt = G.BaselinePt;
  o.Drawing = "/Courier findfont " + Num(G.TextSizePt) + " scalefont setfont\n" + Num(G.MarginPt) + " " +
              Num(G.BaselinePt) + " moveto (" + escaped + ") show\nshowpage\n";
  return WriteEquationEps(MTEF, o);
}

std::vector<uint8_t> StubDrawWmf(const std::vector<uint8_t>& MTEF, const std::string& Text, const TStubGeometry& G) {
  const std::string text = Ascii(Text);
  std::vector<uint8_t> r, p;
  p.clear();
  PutWord(p, 0);
  PutWord(p, 0);
  PutRecord(r, 0x020B, p);  // SETWINDOWORG y, x
  p.clear();
  PutWord(p, G.HeightPt * kTwipsPerPoint);
  PutWord(p, G.WidthPt * kTwipsPerPoint);
  PutRecord(r, 0x020C, p);  // SETWINDOWEXT height, width
  p.clear();
  PutWord(p, -G.TextSizePt * kTwipsPerPoint);  // LOGFONT: height as the em
  for (int i = 0; i < 3; ++i) PutWord(p, 0);   // width, escapement, orientation
  PutWord(p, 400);                             // weight
  for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0x31}) p.push_back(b);  // ... fixed pitch, modern family
  const std::string face = "Courier New";
  p.insert(p.end(), face.begin(), face.end());
  p.push_back(0);
  if (p.size() % 2) p.push_back(0);
  PutRecord(r, 0x02FB, p);  // CREATEFONTINDIRECT
  p.clear();
  PutWord(p, 0);
  PutRecord(r, 0x012D, p);  // SELECTOBJECT 0
  p.clear();
  PutWord(p, 1);
  PutRecord(r, 0x0102, p);  // SETBKMODE transparent
  p.clear();
  PutWord(p, 24);
  PutRecord(r, 0x012E, p);  // SETTEXTALIGN baseline
  p.clear();
  PutWord(p, static_cast<int32_t>(text.size()));
  p.insert(p.end(), text.begin(), text.end());
  if (p.size() % 2) p.push_back(0);
  PutWord(p, (G.HeightPt - G.BaselinePt) * kTwipsPerPoint);  // y of the baseline, from the top
  PutWord(p, G.MarginPt * kTwipsPerPoint);
  PutRecord(r, 0x0521, p);  // TEXTOUT
  TWmfEquationOptions o;
  o.WidthPt = G.WidthPt;
  o.HeightPt = G.HeightPt;
  o.BaselinePt = G.BaselinePt;
  o.DrawingRecords = std::move(r);
  return WriteEquationWmf(MTEF, o);
}

std::vector<uint8_t> StubDrawGif(const std::vector<uint8_t>& MTEF, const std::string& Text, const TStubGeometry& G) {
  const int32_t width = static_cast<int32_t>(std::lround(G.WidthPt * kPixelsPerPoint));
  const int32_t height = static_cast<int32_t>(std::lround(G.HeightPt * kPixelsPerPoint));
  const int32_t baselineFromTop = static_cast<int32_t>(std::lround((G.HeightPt - G.BaselinePt) * kPixelsPerPoint));
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  TMonoFace& mono = TMonoFace::Get();
  if (!mono.Face()) throw std::runtime_error("no monospaced font");
  {
    std::lock_guard<std::mutex> hold(mono.Lock());
    const std::u16string text = Utf8ToUtf16(Text);
    double penX = G.MarginPt * kPixelsPerPoint;
    const double advance = G.AdvancePt * kPixelsPerPoint;  // the grid the size was taken from
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      mono.WithGlyph(G.TextSizePt, c, [&](const TGlyph& Glyph) {
        if (!Glyph.Loaded) return;
        const int32_t left = static_cast<int32_t>(std::lround(penX)) + Glyph.Left;
        const int32_t top = baselineFromTop - Glyph.Top;
        for (unsigned y = 0; y < Glyph.Rows; ++y)
          for (unsigned x = 0; x < Glyph.Width; ++x) {
            const int32_t px = left + static_cast<int32_t>(x), py = top + static_cast<int32_t>(y);
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            if (Glyph.Ink[static_cast<size_t>(y) * Glyph.Width + x])
              pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)] = 1;
          }
      });
      penX += advance;
    }
  }
  TGifEquationOptions o;
  o.Width = width;
  o.Height = height;
  o.Pixels = std::move(pixels);
  o.Baseline = static_cast<uint16_t>(std::lround(G.BaselinePt * kPixelsPerPoint));
  return WriteEquationGif(MTEF, o);
}
