// The faces of the table metrics: candidate file names, the process-wide face
// cache, installed fonts through fontconfig and FreeType, and the estimate.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <unicode/unistr.h>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "latexreader/tables/TexTables.h"
#include "platform/FileOps.h"

namespace {

// Faces past this many bytes are dropped, least recently used first.
constexpr uint64_t kCacheBudgetBytes = 64ull * 1024 * 1024;
// GDI's text extent at a character height of 1024 logical units.
constexpr double kInstalledPixelsPerEm = 1024.0;

// fontconfig's metric aliases: faces drawn to the same advances, so their
// widths stand for the family asked for.
struct TMetricAlias {
  // Both names must be in case-folded form, because AcceptsInstalledFamily compares them by plain
  // equality with the output of Fold.
  std::u16string_view Family;
  std::u16string_view Alias;
};
constexpr TMetricAlias kMetricAliases[] = {
    {u"times new roman", u"liberation serif"},
    {u"arial", u"liberation sans"},
    {u"courier new", u"liberation mono"},
    {u"cambria", u"caladea"},
    {u"calibri", u"carlito"},
};

std::u16string Fold(std::u16string_view Text) {
  // The UnicodeString holds its own copy, so folding leaves the caller's text alone. The length is
  // read back after folding, which can lengthen a text: ß becomes ss.
  icu::UnicodeString U(reinterpret_cast<const UChar*>(Text.data()), static_cast<int32_t>(Text.size()));
  U.foldCase();
  return std::u16string(reinterpret_cast<const char16_t*>(U.getBuffer()), static_cast<size_t>(U.length()));
}

// The alias works in one direction: a request for arial accepts liberation sans, but a request for
// liberation sans does not accept arial.
bool AcceptsInstalledFamily(const std::u16string& FoldedAsked, const std::u16string& FoldedFound) {
  if (FoldedAsked == FoldedFound) return true;
  for (const TMetricAlias& Row : kMetricAliases)
    if (Row.Family == FoldedAsked && Row.Alias == FoldedFound) return true;
  return false;
}

// Names that Windows reserves for devices, compared without regard to ASCII case. Any single
// character after COM or LPT counts, not just a digit.
bool IsDeviceName(std::u16string_view Name) {
  const auto Upper = [](char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; };
  std::u16string U;
  for (const char16_t C : Name) U += Upper(C);
  if (U == u"CON" || U == u"PRN" || U == u"AUX" || U == u"NUL") return true;
  return U.size() == 4 && (U.compare(0, 3, u"COM") == 0 || U.compare(0, 3, u"LPT") == 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// An installed font, opened by FreeType from the file fontconfig matched.

class TInstalledFace {
 public:
  // Takes over Face, which the destructor closes. Bytes is what the cache charges against its
  // budget for keeping it.
  TInstalledFace(FT_Face Face, uint64_t Bytes) : FFace(Face), FBytes(Bytes) {}
  ~TInstalledFace();
  TInstalledFace(const TInstalledFace&) = delete;
  TInstalledFace& operator=(const TInstalledFace&) = delete;
  bool Width(std::u16string_view S, double& Em);
  uint64_t Bytes() const { return FBytes; }

 private:
  FT_Face FFace;
  uint64_t FBytes;
};

namespace {

// Size and modification time belong to the key, so a font file edited in place gets a new entry
// instead of being served from the old parse.
struct TFileKey {
  platform::FileIdentity Id;
  bool operator<(const TFileKey& O) const {
    return std::tie(Id.Device, Id.Inode, Id.Size, Id.ModifiedNs) <
           std::tie(O.Id.Device, O.Id.Inode, O.Id.Size, O.Id.ModifiedNs);
  }
};

using TInstalledKey = std::tuple<std::u16string, bool, bool>;

// One lock guards the cache, fontconfig and every FreeType call (FreeType
// objects are not thread-safe). Recursive, because a face that leaves the
// cache is closed while the lock is held.
class TFaceCache {
 public:
  static TFaceCache& Instance() {
    static TFaceCache Cache;
    return Cache;
  }
  // Public because the cache's other methods do not lock: a caller must hold it around each call,
  // and around direct use of the FT_Library or FcConfig they return.
  std::recursive_mutex Mutex;

  // fontconfig keeps its configuration where a leak checker cannot follow
  // it, so it is given back at exit rather than left to the process's end.
  ~TFaceCache() {
    std::lock_guard<std::recursive_mutex> Lock(Mutex);
    // The cached faces go before the library, since FT_Done_FreeType closes the faces that still
    // belong to it and their own destructors would then close them again.
    FInstalled.clear();
    if (FConfig) FcConfigDestroy(FConfig);
    FConfig = nullptr;
    if (FLibrary) FT_Done_FreeType(FLibrary);
    FLibrary = nullptr;
  }

  std::shared_ptr<const TFontFileFace> FileFace(const TFileKey& Key) {
    const auto Found = FFiles.find(Key);
    if (Found == FFiles.end()) return nullptr;
    Touch(Found->second.Use);
    return Found->second.Face;
  }
  void AddFile(const TFileKey& Key, std::shared_ptr<const TFontFileFace> Face) {
    const uint64_t Bytes = Face->Data.size();
    FUse.push_front(TUse{true, Key, {}});
    FFiles[Key] = TFileEntry{std::move(Face), FUse.begin(), Bytes};
    FBytes += Bytes;
    Trim();
  }
  // Found tells a cached miss (null face) from no entry.
  std::shared_ptr<TInstalledFace> InstalledFace(const TInstalledKey& Key, bool& Found) {
    // Runs before the lookup, so that a face matched under an earlier configuration is not
    // returned.
    CheckConfig();
    const auto It = FInstalled.find(Key);
    Found = It != FInstalled.end();
    if (!Found) return nullptr;
    Touch(It->second.Use);
    return It->second.Face;
  }
  void AddInstalled(const TInstalledKey& Key, std::shared_ptr<TInstalledFace> Face) {
    // A null face is stored too, at no cost, so that a family known to be missing is not searched
    // for again.
    const uint64_t Bytes = Face ? Face->Bytes() : 0;
    FUse.push_front(TUse{false, {}, Key});
    FInstalled[Key] = TInstalledEntry{std::move(Face), FUse.begin(), Bytes};
    FBytes += Bytes;
    Trim();
  }
  FcConfig* Config() {
    CheckConfig();
    // A failed load leaves FConfig null, and the next call tries again; Library treats a failed
    // start of FreeType the same way.
    if (!FConfig) FConfig = FcInitLoadConfigAndFonts();
    return FConfig;
  }
  FT_Library Library() {
    if (!FLibrary && FT_Init_FreeType(&FLibrary) != 0) FLibrary = nullptr;
    return FLibrary;
  }

 private:
  // File tells which of the two keys is filled in. Both kinds of face share one list, with the
  // most recently used at the front, so they compete for the same budget.
  struct TUse {
    bool File;
    TFileKey FileKey;
    TInstalledKey InstalledKey;
  };
  using TUseList = std::list<TUse>;
  struct TFileEntry {
    std::shared_ptr<const TFontFileFace> Face;
    TUseList::iterator Use;
    uint64_t Bytes;
  };
  struct TInstalledEntry {
    std::shared_ptr<TInstalledFace> Face;
    TUseList::iterator Use;
    uint64_t Bytes;
  };

  // Splicing relinks the node without copying it, so the iterators stored in the map entries stay
  // valid.
  void Touch(TUseList::iterator Use) { FUse.splice(FUse.begin(), FUse, Use); }
  // Nine file faces of 8 MiB make 72 MiB, so the least recently used one goes and 64 MiB, which is
  // not over the budget, remain. Dropping an entry releases only the cache's share: a TTableFace
  // that holds the face can go on measuring with it.
  void Trim() {
    // The face just added stays, even when it alone is past the budget.
    while (FBytes > kCacheBudgetBytes && FUse.size() > 1) {
      // A copy, because pop_back destroys the node while its key is still needed for the map.
      const TUse Last = FUse.back();
      FUse.pop_back();
      if (Last.File) {
        const auto It = FFiles.find(Last.FileKey);
        FBytes -= It->second.Bytes;
        FFiles.erase(It);
      } else {
        const auto It = FInstalled.find(Last.InstalledKey);
        FBytes -= It->second.Bytes;
        FInstalled.erase(It);
      }
    }
  }
  // Our own configuration, loaded once; a changed FONTCONFIG_FILE (tests set
  // their own) loads it anew and forgets the installed faces it matched.
  void CheckConfig() {
    const char* Env = std::getenv("FONTCONFIG_FILE");
    const std::string Now = Env ? Env : "";
    if (FConfigLoaded && Now == FConfigEnv) return;
    FConfigLoaded = true;
    FConfigEnv = Now;
    // File faces stay, as they do not depend on fontconfig. The list node is erased before the map
    // entry, which holds the only iterator to it.
    for (auto It = FInstalled.begin(); It != FInstalled.end();) {
      FBytes -= It->second.Bytes;
      FUse.erase(It->second.Use);
      It = FInstalled.erase(It);
    }
    if (FConfig) FcConfigDestroy(FConfig);
    // Left null here; Config loads the new configuration when a search next needs it.
    FConfig = nullptr;
  }

  std::map<TFileKey, TFileEntry> FFiles;
  std::map<TInstalledKey, TInstalledEntry> FInstalled;
  TUseList FUse;
  uint64_t FBytes = 0;
  FcConfig* FConfig = nullptr;
  bool FConfigLoaded = false;
  std::string FConfigEnv;
  FT_Library FLibrary = nullptr;
};

// The installed font of Family in the style, or null: kept only when
// fontconfig's match is that family (or its metric alias).
std::shared_ptr<TInstalledFace> OpenInstalled(const std::u16string& Family, bool Bold, bool Italic) {
  TFaceCache& Cache = TFaceCache::Instance();
  FcConfig* Config = Cache.Config();
  FT_Library Library = Cache.Library();
  if (!Config || !Library) return nullptr;
  std::string Utf8;
  try {
    Utf8 = Utf16ToUtf8(Family);
  } catch (const Exception&) {
    return nullptr;
  }
  FcPattern* Pattern = FcPatternCreate();
  if (!Pattern) return nullptr;
  FcPatternAddString(Pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Utf8.c_str()));
  FcPatternAddInteger(Pattern, FC_WEIGHT, Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(Pattern, FC_SLANT, Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(Pattern, FC_OUTLINE, FcTrue);
  // Both substitutions must come before FcFontMatch, which expects a pattern completed by the
  // configuration's rules and the defaults.
  FcConfigSubstitute(Config, Pattern, FcMatchPattern);
  FcDefaultSubstitute(Pattern);
  FcResult Result = FcResultNoMatch;
  // fontconfig returns the nearest font it has, often of another family, so a match proves nothing
  // until its family name is checked below.
  FcPattern* Match = FcFontMatch(Config, Pattern, &Result);
  FcPatternDestroy(Pattern);
  if (!Match) return nullptr;

  std::shared_ptr<TInstalledFace> Face;
  const std::u16string Asked = Fold(Family);
  bool Accepted = false;
  FcChar8* Name = nullptr;
  // A font can carry several family names, for instance in different languages, so each is tried
  // until one is accepted. A name that fails to convert is passed over.
  for (int I = 0; !Accepted && FcPatternGetString(Match, FC_FAMILY, I, &Name) == FcResultMatch; ++I) {
    try {
      Accepted = AcceptsInstalledFamily(Asked, Fold(Utf8ToUtf16(reinterpret_cast<const char*>(Name))));
    } catch (const Exception&) {
    }
  }
  FcBool Outline = FcFalse;
  FcChar8* File = nullptr;
  int Index = 0;
  if (Accepted && FcPatternGetBool(Match, FC_OUTLINE, 0, &Outline) == FcResultMatch && Outline &&
      FcPatternGetString(Match, FC_FILE, 0, &File) == FcResultMatch) {
    // The index selects one face inside a collection file that holds several.
    if (FcPatternGetInteger(Match, FC_INDEX, 0, &Index) != FcResultMatch) Index = 0;
    FT_Face Ft = nullptr;
    if (FT_New_Face(Library, reinterpret_cast<const char*>(File), Index, &Ft) == 0) {
      // Width looks glyphs up by Unicode code point and divides by units_per_EM, so a face without
      // a Unicode map or with no em size is closed again instead of being wrapped.
      if (FT_Select_Charmap(Ft, FT_ENCODING_UNICODE) == 0 && Ft->units_per_EM > 0) {
        std::error_code Ec;
        const uintmax_t Bytes = std::filesystem::file_size(reinterpret_cast<const char*>(File), Ec);
        // From here the wrapper owns Ft. If the file size cannot be read, the face is still used
        // and charged as 0 bytes.
        Face = std::make_shared<TInstalledFace>(Ft, Ec ? 0 : static_cast<uint64_t>(Bytes));
      } else {
        FT_Done_Face(Ft);
      }
    }
  }
  // File and Name point into Match, so it can be released only after the font has been opened.
  FcPatternDestroy(Match);
  return Face;
}

// Looks the file up by identity before its contents are needed, then parses outside the lock so
// that other threads can go on measuring. A file that fails to read or parse is not remembered,
// unlike a missing installed family.
std::shared_ptr<const TFontFileFace> LoadFontFile(const std::string& Folder, const std::string& Name) {
  TFaceCache& Cache = TFaceCache::Instance();
  std::shared_ptr<const TFontFileFace> Cached;
  std::vector<uint8_t> Data;
  platform::FileIdentity Id;
  const int Error = platform::ReadFolderFile(
      Folder, Name, kFontFileMinBytes, kFontFileMaxBytes,
      [&](const platform::FileIdentity& Found) {
        std::lock_guard<std::recursive_mutex> Lock(Cache.Mutex);
        Cached = Cache.FileFace(TFileKey{Found});
        // False when the cache already has this file; Cached then carries the face out of the
        // callback.
        return Cached == nullptr;
      },
      Data, Id);
  if (Error != 0) return nullptr;
  if (Cached) return Cached;
  auto Face = std::make_shared<TFontFileFace>();
  Face->Data = std::move(Data);
  if (!ParseFont(*Face)) return nullptr;
  std::lock_guard<std::recursive_mutex> Lock(Cache.Mutex);
  Cache.AddFile(TFileKey{Id}, Face);
  return Face;
}

}  // namespace

TInstalledFace::~TInstalledFace() {
  // The last owner may be a TTableFace on any thread rather than the cache, so the lock is taken
  // here as well.
  std::lock_guard<std::recursive_mutex> Lock(TFaceCache::Instance().Mutex);
  FT_Done_Face(FFace);
}

bool TInstalledFace::Width(std::u16string_view S, double& Em) {
  if (S.size() > kMaxInstalledTextUnits) return false;
  std::lock_guard<std::recursive_mutex> Lock(TFaceCache::Instance().Mutex);
  const double Units = FFace->units_per_EM;
  int64_t Sum = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    uint32_t Code = S[I];
    // A surrogate pair is joined into one code point: D83D DE00 gives 10000 + F400 + 200 = 1F600
    // in hexadecimal. An unpaired surrogate is looked up as it stands.
    if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (uint32_t{S[I + 1]} - 0xDC00);
      ++I;
    }
    // A character the font lacks is drawn as glyph 0, as the system extent does.
    const FT_UInt Glyph = FT_Get_Char_Index(FFace, Code);
    FT_Fixed Advance = 0;
    if (FT_Get_Advance(FFace, Glyph, FT_LOAD_NO_SCALE, &Advance) != 0) Advance = 0;
    // Each advance is rounded to a whole pixel before summing. An advance of 1139 in a 2048-unit
    // font gives 569.5, rounded to 570, or about 0.5566 em.
    Sum += std::llround(static_cast<double>(Advance) * kInstalledPixelsPerEm / Units);
  }
  if (Sum < 0) return false;
  Em = static_cast<double>(Sum) / kInstalledPixelsPerEm;
  return true;
}

// ---------------------------------------------------------------------------

double EstimateEm(std::u16string_view Text) {
  double Em = 0;
  // "A 1" comes to 0.67 + 0.33 + 0.62 = 1.62 em. In a surrogate pair the high half falls into the
  // last branch and counts 1.0 while the low half adds nothing, so the pair is one em wide.
  for (const char16_t C : Text) {
    if (C == 0x0020 || C == 0x00A0)
      Em += 0.33;
    else if (C >= u'0' && C <= u'9')
      Em += 0.62;
    else if (C >= 0xDC00 && C <= 0xDFFF)
      Em += 0;
    else if (C < 0x2E80)
      Em += 0.67;
    else
      Em += 1.0;
  }
  return Em;
}

std::vector<std::string> FontFileCandidates(std::u16string_view Family, bool Bold, bool Italic) {
  std::vector<std::string> Result;
  if (Family.empty() || Family.size() > kMaxFontFamilyUnits) return Result;
  std::u16string Name;
  for (const char16_t C : Family) {
    if (C == u' ') continue;
    // Path separators and dots are refused, so the name remains a single path component. One
    // refused character rejects the whole family instead of being dropped, which could turn it
    // into another font's name.
    const bool Allowed = C >= 0x80 || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') ||
                         (C >= u'0' && C <= u'9') || C == u'-' || C == u'_';
    if (!Allowed) return Result;
    Name += C;
  }
  if (Name.empty() || IsDeviceName(Name)) return Result;
  std::string Base;
  try {
    Base = Utf16ToUtf8(Name);
  } catch (const Exception&) {
    return Result;
  }
  std::vector<std::string> Stems;
  // Bold italic "Times New Roman" yields TimesNewRoman-BoldItalic and then
  // TimesNewRoman-BoldOblique, each as .ttf before .otf. The bare family name is tried only for
  // the upright regular style, so a regular file does not stand in for a bold one.
  if (Bold || Italic) {
    Stems.push_back(Base + "-" + (Bold && Italic ? "BoldItalic" : Bold ? "Bold" : "Italic"));
    if (Italic) Stems.push_back(Base + (Bold ? "-BoldOblique" : "-Oblique"));
  } else {
    Stems.push_back(Base);
    Stems.push_back(Base + "-Regular");
  }
  for (const std::string& Stem : Stems) {
    Result.push_back(Stem + ".ttf");
    Result.push_back(Stem + ".otf");
  }
  return Result;
}

TTableFace::TTableFace(const std::string& Folder, const std::u16string& Family, bool Bold, bool Italic) {
  const std::vector<std::string> Candidates = FontFileCandidates(Family, Bold, Italic);
  // A family that cannot name a file is not looked up among the installed fonts either, and the
  // face stays without a font.
  if (Candidates.empty()) return;
  if (!Folder.empty()) {
    const std::string Fonts = (std::filesystem::path(Folder) / "fonts").string();
    for (const std::string& Candidate : Candidates) {
      FFile = LoadFontFile(Fonts, Candidate);
      if (FFile) {
        FFileName = (std::filesystem::path(Fonts) / Candidate).string();
        // The first project file that parses wins, and the installed fonts are then not consulted.
        return;
      }
    }
  }
  if (Family.size() > kMaxInstalledFamilyUnits) return;
  TFaceCache& Cache = TFaceCache::Instance();
  // Held from the lookup through the search to the insertion, so two threads asking for the same
  // family do not both search for it.
  std::lock_guard<std::recursive_mutex> Lock(Cache.Mutex);
  // The folded name lets spellings that differ only in case share one entry.
  const TInstalledKey Key{Fold(Family), Bold, Italic};
  bool Found = false;
  FInstalled = Cache.InstalledFace(Key, Found);
  // Found with a null face is a remembered miss, and FInstalled rightly stays null.
  if (Found) return;
  FInstalled = OpenInstalled(Family, Bold, Italic);
  Cache.AddInstalled(Key, FInstalled);
}

TTableFace::~TTableFace() = default;

bool TTableFace::Width(std::u16string_view S, double& Em) {
  // A project file that cannot measure S does not hand over to an installed font; the caller falls
  // back to the estimate.
  if (FFile) return MeasureFontFile(*FFile, S, Em);
  if (FInstalled) return FInstalled->Width(S, Em);
  return false;
}

// ---------------------------------------------------------------------------

TTexTableMetrics::TTexTableMetrics(const std::string& Folder, const std::u16string& Family, const std::u16string& Mono)
    : FFolder(Folder), FFamily(Family), FMono(Mono) {}

TTexTableMetrics::~TTexTableMetrics() = default;

TTableFace& TTexTableMetrics::Face(int32_t Index) {
  Index &= 7;
  auto& Slot = FFaces[static_cast<size_t>(Index)];
  // The slot is filled even when no font was found, so the search is made once per style for this
  // object.
  if (!Slot) Slot = std::make_unique<TTableFace>(FFolder, (Index & 4) ? FMono : FFamily, (Index & 1) != 0, (Index & 2) != 0);
  return *Slot;
}

double TTexTableMetrics::Width(std::u16string_view Text, std::string_view Fmt, double PointSize) {
  if (Text.empty()) return 0;
  // "bt" gives 1 + 4 = 5, the bold face of the monospace family.
  int32_t Index = 0;
  if (Fmt.find('b') != std::string_view::npos) Index |= 1;
  if (Fmt.find('i') != std::string_view::npos) Index |= 2;
  if (Fmt.find('t') != std::string_view::npos) Index |= 4;
  TTableFace& F = Face(Index);
  double Em = 0;
  if (F.Width(Text, Em)) {
    // A face with a file measures through it alone, so HasFile is enough to tell the source. The
    // flags are not reset between calls: they tell what has served since construction.
    if (F.HasFile())
      FUsedFile = true;
    else
      FUsedGDI = true;
    return Em * PointSize;
  }
  FFallback = true;
  // The whole text is estimated when the face fails, so one width does not mix measured and
  // estimated characters.
  return EstimateEm(Text) * PointSize;
}
