// Graphics and the files the export makes beside the .tex file: the bytes of
// a placed graphic are found (embedded, linked, inside the package or in a
// relocated folder), decoded as an equation, copied as an image, given a PNG
// preview, or shown as a visible placeholder.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlPackageZip.h"
#include "foundation/OvrantText.h"
#include "latexexport/IdmlToLatex.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using namespace latexexport;
using lumovar::text::LowerText;
using lumovar::text::SameText;

namespace {

// Raised by SaveAsset when the export's assets would pass their budget.
struct EAssetBudgetReached {};

// Messages show a data URI or a very long one by its beginning only.
constexpr size_t kLongUri = 4096;
constexpr size_t kShownUriUnits = 125;
// A linked file may be as large as a package member.
constexpr uint64_t kMaxLinkedBytes = kMaxIdmlMemberBytes;

// Plain substring search with no check of where the command name ends: "cancel" is also found in
// \cancelto. Table entries that need an exact end carry their own "{".
bool ContainsCommand(const std::string& Latex, std::string_view Name) {
  const std::string Command = "\\" + std::string(Name);
  return Latex.find(Command) != std::string::npos;
}

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

bool HasBytes(const std::vector<uint8_t>& B, std::string_view Magic, size_t At = 0) {
  // The size test comes first, so short data cannot be read past its end. The cast matters where
  // char is signed: the magic byte 0x89 would otherwise compare as a negative number.
  return B.size() >= At + Magic.size() && std::equal(Magic.begin(), Magic.end(), B.begin() + At,
                                                     [](char M, uint8_t C) { return uint8_t(M) == C; });
}

// The text after the last "/" or "\".
std::string LeafOf(std::string_view Path) {
  const size_t Cut = Path.find_last_of("/\\");
  return std::string(Cut == std::string_view::npos ? Path : Path.substr(Cut + 1));
}

// ".pdf", ".png" or ".jpg" for bytes XeLaTeX places as they are; else empty.
std::string SniffImageExt(const std::vector<uint8_t>& Bytes) {
  // The bytes decide, not the file name: a JPEG linked as "photo.tif" is placed directly as .jpg.
  if (HasBytes(Bytes, "%PDF-")) return ".pdf";
  if (HasBytes(Bytes, "\x89PNG\r\n\x1a\n")) return ".png";
  if (HasBytes(Bytes, "\xFF\xD8\xFF")) return ".jpg";
  return std::string();
}

// Whether the markup's document element is svg (with or without a prefix):
// the prolog (declaration, comments, processing instructions, a doctype) is
// passed over within the first kilobytes; a page that merely holds an svg
// element somewhere is no picture.
bool IsSvgDocument(const std::vector<uint8_t>& B) {
  constexpr size_t kMaxProlog = 4096;
  // A view of the start of the data; everything below is decided inside these 4096 bytes, so a
  // document element whose name ends later is not recognized.
  const std::string_view Text(reinterpret_cast<const char*>(B.data()), std::min(B.size(), kMaxProlog));
  // Steps over a UTF-8 byte order mark.
  size_t At = Text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (true) {
    while (At < Text.size() && Blank(Text[At])) ++At;
    if (At >= Text.size() || Text[At] != '<') return false;
    const std::string_view Rest = Text.substr(At);
    size_t End = std::string_view::npos;
    if (Rest.substr(0, 4) == "<!--") {
      End = Rest.find("-->", 4);
      if (End != std::string_view::npos) End += 3;
    } else if (Rest.substr(0, 2) == "<?") {
      End = Rest.find("?>", 2);
      if (End != std::string_view::npos) End += 2;
    } else if (Rest.substr(0, 9) == "<!DOCTYPE") {
      // An internal subset in brackets may hold ">".
      const size_t Open = Rest.find_first_of("[>", 9);
      if (Open != std::string_view::npos && Rest[Open] == '[') {
        const size_t Close = Rest.find("]", Open);
        // Looks for the ">" that ends the doctype after the "]" that closes the subset; if either
        // is absent, End stays npos and the answer is no.
        End = Close == std::string_view::npos ? Close : Rest.find('>', Close);
      } else {
        End = Open;
      }
      if (End != std::string_view::npos) End += 1;
    } else {
      size_t NameEnd = 1;
      while (NameEnd < Rest.size() && !Blank(Rest[NameEnd]) && Rest[NameEnd] != '>' && Rest[NameEnd] != '/') ++NameEnd;
      // The name ran into the end of the view, so it may be cut off and is not judged.
      if (NameEnd >= Rest.size()) return false;
      std::string_view Name = Rest.substr(1, NameEnd - 1);
      // Drops a namespace prefix, so "svg:svg" is compared as "svg".
      if (const size_t Colon = Name.find(':'); Colon != std::string_view::npos) Name.remove_prefix(Colon + 1);
      return Name == "svg";
    }
    if (End == std::string_view::npos) return false;
    At += End;
  }
}

// The file extension of a picture kind the exporter knows, from the first
// bytes; empty for anything else. Only such bytes are copied into the output.
std::string GraphicKindExt(const std::vector<uint8_t>& B) {
  if (std::string Ext = SniffImageExt(B); !Ext.empty()) return Ext;
  if (HasBytes(B, "%!PS") || HasBytes(B, "\xC5\xD0\xD3\xC6")) return ".eps";  // also with a DOS header
  if (HasBytes(B, "GIF87a") || HasBytes(B, "GIF89a")) return ".gif";
  // These signatures contain NUL bytes, so their lengths are given: a string_view made from the
  // bare literal would end at the first NUL and match far too much.
  if (HasBytes(B, std::string_view("II*\0", 4)) || HasBytes(B, std::string_view("MM\0*", 4))) return ".tif";
  // Two letters are a weak signature, so a minimum length is asked for as well; a short text that
  // starts with "BM" is not taken for a bitmap.
  if (HasBytes(B, "BM") && B.size() >= 26) return ".bmp";
  if (HasBytes(B, "\xD7\xCD\xC6\x9A")) return ".wmf";  // placeable WMF
  if ((HasBytes(B, std::string_view("\x01\0\x09\0", 4)) || HasBytes(B, std::string_view("\x02\0\x09\0", 4))) &&
      B.size() >= 18)
    return ".wmf";  // plain WMF header
  if (HasBytes(B, std::string_view("\x01\0\0\0", 4)) && HasBytes(B, " EMF", 40)) return ".emf";
  if (HasBytes(B, "8BPS")) return ".psd";
  if (IsSvgDocument(B)) return ".svg";
  return std::string();
}

bool IsKnownGraphicKind(const std::vector<uint8_t>& B) { return !GraphicKindExt(B).empty(); }

// The extension an asset of kind KindExt is saved under: the link's own when
// it is another spelling of that kind, else the kind's.
std::string AssetExt(const std::string& KindExt, const std::string& LeafExt) {
  // Pairs of kind and accepted spelling. EPS bytes linked as "logo.ai" keep ".ai", while WMF bytes
  // linked as "logo.eps" match no pair and are saved as ".wmf".
  static constexpr std::pair<std::string_view, std::string_view> Spellings[] = {
      {".tif", ".tiff"}, {".eps", ".epsf"}, {".eps", ".ps"}, {".eps", ".ai"}, {".svg", ".svgz"}};
  for (const auto& [Kind, Spelling] : Spellings)
    if (KindExt == Kind && LeafExt == Spelling) return LeafExt;
  return KindExt;
}

// Strict Base64; false for any character outside the alphabet or bad padding.
bool DecodeBase64(std::string_view Text, std::vector<uint8_t>& Out) {
  // Out may hold a partial result when false is returned, so the caller has to clear it. Empty
  // text succeeds with no bytes. White space is refused here and must be removed beforehand.
  Out.clear();
  if (Text.size() % 4 != 0) return false;
  auto Value = [](char C) -> int {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
  };
  Out.reserve(Text.size() / 4 * 3);
  for (size_t I = 0; I < Text.size(); I += 4) {
    const bool Last = I + 4 == Text.size();
    int V[4];
    int Pad = 0;
    for (int K = 0; K < 4; ++K) {
      const char C = Text[I + K];
      // "=" is accepted in the last group alone, and there in the third or fourth place.
      if (C == '=' && Last && K >= 2) {
        V[K] = 0;
        ++Pad;
        continue;
      }
      if (Pad > 0) return false;  // data after padding
      V[K] = Value(C);
      if (V[K] < 0) return false;
    }
    // Four 6-bit values make 24 bits, and each padding sign drops one byte from the end. "TWE="
    // gives 19, 22, 4 and 0, that is 0x4D6100 with Pad 1, so the two bytes "Ma" are written.
    const uint32_t N = (uint32_t(V[0]) << 18) | (uint32_t(V[1]) << 12) | (uint32_t(V[2]) << 6) | uint32_t(V[3]);
    Out.push_back(uint8_t(N >> 16));
    if (Pad < 2) Out.push_back(uint8_t(N >> 8));
    if (Pad < 1) Out.push_back(uint8_t(N));
  }
  return true;
}

// The ASCII-case-insensitive match of a missing name: each missing segment
// may stand for the one entry of its folder equal to it ignoring case. Each
// folder is listed once per export (Listings keeps what it held).
fs::path MatchIgnoringCase(const fs::path& Base, const std::string& Relative, TFolderListings& Listings,
                           TStrings* Log) {
  // Walks Relative one segment at a time from Base. An exact name wins over one that differs in
  // case, and an empty result means no match or an ambiguous one.
  fs::path Current = Base;
  size_t From = 0;
  while (From <= Relative.size()) {
    const size_t To = std::min(Relative.find('/', From), Relative.size());
    const std::string Segment = Relative.substr(From, To - From);
    From = To + 1;
    if (Segment.empty()) continue;
    std::error_code Ec;
    // symlink_status does not follow links, so a dangling link counts as present here and the
    // reader of the file decides about it.
    if (fs::exists(fs::symlink_status(Current / Segment, Ec))) {
      Current /= Segment;
      continue;
    }
    // The listing is entered before the folder is read: a folder that cannot be read leaves an
    // empty listing, later lookups find nothing there and do not try the disk again.
    auto [Listing, New] = Listings.try_emplace(Current.string());
    if (New) {
      size_t Entries = 0;
      for (fs::directory_iterator It(Current, Ec), End; !Ec && It != End; It.increment(Ec)) {
        if (++Entries % 1024 == 0) CheckCancel(Log);
        const std::string Name = It->path().filename().string();
        auto [Entry, First] = Listing->second.try_emplace(LowerText(Name), Name);
        // The empty name marks the ambiguity and is treated below like a missing entry, so the
        // choice does not depend on the order in which the folder is listed.
        if (!First) Entry->second.clear();  // two entries equal ignoring case
      }
    }
    auto Match = Listing->second.find(LowerText(Segment));
    if (Match == Listing->second.end() || Match->second.empty()) return fs::path();
    Current /= Match->second;
  }
  return Current;
}

}  // namespace

namespace latexexport {

// Whether decoded equation LaTeX can go into the document as it is: one
// outer math delimiter pair, balanced braces, no comment character, no
// ^^ notation and no control characters, so that no equation can end its
// group, the paragraph or the document early.
bool IsSafeMathText(const std::string& Latex) {
  const bool Inline = Latex.rfind("\\(", 0) == 0 && Latex.size() >= 4 && Latex.compare(Latex.size() - 2, 2, "\\)") == 0;
  const bool Display =
      Latex.rfind("\\[", 0) == 0 && Latex.size() >= 4 && Latex.compare(Latex.size() - 2, 2, "\\]") == 0;
  if (!Inline && !Display) return false;
  // The shortest accepted text is the four characters of the two delimiters, so the length cannot
  // go below zero.
  const std::string_view Inner = std::string_view(Latex).substr(2, Latex.size() - 4);
  int64_t Depth = 0;
  for (size_t I = 0; I < Inner.size(); ++I) {
    const char C = Inner[I];
    if (C == '\\') {
      // In "\(x\\)" the last three characters read as a line break and a plain ")", so the formula
      // would stay open; here the inner text "x\" ends in a lone backslash and is refused.
      if (I + 1 >= Inner.size()) return false;  // would escape the closing delimiter
      const char Next = Inner[I + 1];
      if (Next == '(' || Next == ')' || Next == '[' || Next == ']') return false;
      if (static_cast<unsigned char>(Next) < 0x20) return false;
      // Skips the escaped character, so \{ and \} do not count towards the depth and \% is not
      // taken for a comment.
      ++I;
      continue;
    }
    if (C == '{') ++Depth;
    // The depth may not fall below zero even for a moment: "}{" balances in number but would close
    // a group opened outside the formula.
    if (C == '}' && --Depth < 0) return false;
    if (C == '%') return false;
    if (C == '^' && I + 1 < Inner.size() && Inner[I + 1] == '^') return false;
  }
  if (Depth != 0) return false;
  for (size_t At = 0; At < Latex.size();) {
    const char32_t Code = NextUtf8CodePoint(Latex, At);
    // Line ends fall under the control characters, so a formula cannot contain the blank line that
    // ends a paragraph in TeX.
    if (Code < 0x20 || (Code >= 0x7F && Code <= 0x9F) || Code == 0xFFFD) return false;
  }
  return true;
}

bool IsEquationFileName(std::string_view FileName) {
  const size_t Dot = FileName.rfind('.');
  if (Dot == std::string_view::npos) return false;
  const std::string Ext = LowerText(FileName.substr(Dot));
  if (Ext != ".eps" && Ext != ".wmf" && Ext != ".gif") return false;
  const std::string_view Base = FileName.substr(0, Dot);
  // "Eqn" and four or five digits, in any case: "Eqn0012.wmf" passes, "Eqn12.wmf" is too short.
  if (Base.size() < 7 || Base.size() > 8 || !SameText(Base.substr(0, 3), "Eqn")) return false;
  return std::all_of(Base.begin() + 3, Base.end(), [](char C) { return C >= '0' && C <= '9'; });
}

std::string StripEquationQuery(const std::string& Uri) {
  if (StartsWithText(Uri, "data:")) return Uri;
  const size_t Query = Uri.find('?');
  if (Query == std::string::npos) return Uri;
  const std::string Before = Uri.substr(0, Query);
  // The part after "?" is cut off for equation names alone; in any other link the question mark
  // may belong to the file name and stays.
  return IsEquationFileName(LeafOf(Before)) ? Before : Uri;
}

std::string UriToPath(const std::string& Uri) {
  std::string Path = Uri;
  if (StartsWithText(Path, "file:")) {
    Path.erase(0, 5);
    if (StartsWithText(Path, "//localhost/"))
      Path.erase(0, 11);
    else if (Path.rfind("///", 0) == 0)
      Path.erase(0, 2);
    // "/C:/..." is a drive path.
    if (Path.size() >= 3 && Path[0] == '/' && ((Path[1] >= 'A' && Path[1] <= 'Z') || (Path[1] >= 'a' && Path[1] <= 'z')) &&
        Path[2] == ':')
      Path.erase(0, 1);
  }
  if (Path.empty()) return Path;
  std::string Decoded;
  Decoded.reserve(Path.size());
  auto Hex = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  // A plus sign is a plus sign in a file name, never a space.
  for (size_t I = 0; I < Path.size(); ++I) {
    // A percent sign without two hex digits after it is kept as it is, so a file called "50%
    // off.png" can still be found.
    if (Path[I] == '%' && I + 2 < Path.size() + 0 && Hex(Path[I + 1]) >= 0 && Hex(Path[I + 2]) >= 0) {
      Decoded.push_back(char(Hex(Path[I + 1]) * 16 + Hex(Path[I + 2])));
      I += 2;
    } else {
      Decoded.push_back(Path[I]);
    }
  }
  // Escapes are decoded bytewise, so the check has to wait for the whole path: one character may
  // be spread over several escapes.
  if (ValidUtf8(Decoded) != Decoded) throw EConvertError("Invalid UTF-8 in percent-encoded graphic URI");
  return Decoded;
}

bool IsPlainSegment(std::string_view Name) {
  // Refusing a final "." also rules out "." and "..", so a path joined from such segments cannot
  // climb out of its folder.
  if (Name.empty() || Name.size() > 255 || Name.back() == '.' || Name.back() == ' ') return false;
  for (char C : Name) {
    if (static_cast<unsigned char>(C) < 0x20) return false;
    if (std::string_view("\"*/:<>?\\|").find(C) != std::string_view::npos) return false;
  }
  return true;
}

// "C:/Job/Links/a.eps" gives "Links" and "Job/Links" and then stops, because "C:" holds a colon. A
// path without a folder gives 0.
int32_t TrailingFolders(const std::string& Path, std::string (&Folders)[8]) {
  std::string_view Folder(Path);
  const size_t Cut = Folder.find_last_of("/\\");
  if (Cut == std::string_view::npos) return 0;
  Folder = Folder.substr(0, Cut);
  int32_t Count = 0;
  std::string Acc;
  while (Count < 8) {
    const size_t Split = Folder.find_last_of("/\\");
    const std::string_view Segment = Split == std::string_view::npos ? Folder : Folder.substr(Split + 1);
    if (!IsPlainSegment(Segment)) break;
    Acc = Count == 0 ? std::string(Segment) : std::string(Segment) + "/" + Acc;
    Folders[Count++] = Acc;
    if (Split == std::string_view::npos) break;
    Folder = Folder.substr(0, Split);
  }
  return Count;
}

std::string SafeExt(std::string_view FileName) {
  const std::string Leaf = LeafOf(FileName);
  const size_t Dot = Leaf.rfind('.');
  if (Dot == std::string::npos) return ".bin";
  const std::string Ext = LowerText(std::string_view(Leaf).substr(Dot));
  // The size includes the dot, so one to eleven letters or digits pass; anything else, also a name
  // without a dot, becomes ".bin".
  if (Ext.size() < 2 || Ext.size() > 12) return ".bin";
  for (size_t I = 1; I < Ext.size(); ++I)
    if (!((Ext[I] >= '0' && Ext[I] <= '9') || (Ext[I] >= 'a' && Ext[I] <= 'z'))) return ".bin";
  return Ext;
}

}  // namespace latexexport

void TExporter::IndexLinks(TXmlNode PartRoot) {
  ForEachElement(PartRoot, [&](TXmlNode Node) { IndexLink(Node); });
}

// Fills GraphicNames, which GraphicMarkup asks whether a file name belongs to one link only. A
// link is entered under its bare file name and under each trailing folder path. Links whose
// address cannot be turned into a path are left out, as they name no file.
void TExporter::IndexLink(TXmlNode Node) {
  auto AddGraphicName = [&](const std::string& Key, const std::string& Uri) {
    auto [It, New] = GraphicNames.try_emplace(LowerText(Key), Uri);
    // An entry stays empty once cleared: a URI that gets this far is not empty, so it differs from
    // the cleared value too.
    if (!New && It->second != Uri) It->second.clear();  // reached from two links: ambiguous
  };
  if (LocalNameOf(Node) != "Link" || !HasAttr(Node, "LinkResourceURI")) return;
  const std::string Uri = GetAttr(Node, "LinkResourceURI");
  if (Uri.find("%00") != std::string::npos) return;
  std::string Path;
  try {
    Path = UriToPath(StripEquationQuery(Uri));
  } catch (const EConvertError&) {
    return;
  }
  if (Path.find('\0') != std::string::npos) return;
  const std::string Name = LeafOf(Path);
  if (Name.empty()) return;
  AddGraphicName(Name, Uri);
  std::string Folders[8];
  const int32_t Count = TrailingFolders(Path, Folders);
  // The \x01 in front keeps folder keys apart from bare names. "C:/Job/Links/a.eps" is entered as
  // "a.eps", "\x01links/a.eps" and "\x01job/links/a.eps", all in lower case.
  for (int32_t I = 0; I < Count; ++I) AddGraphicName(std::string(1, '\x01') + Folders[I] + "/" + Name, Uri);
}

// Opens the asset folder on the first call, looks for the same bytes among the files already
// saved, checks the budget and then writes under the next free number. A repeated picture returns
// before the budget check, so it costs nothing.
std::string TExporter::SaveAsset(std::span<const uint8_t> Bytes, const std::string& Ext) {
  CheckCancel(Log);
  if (AssetName.empty()) {
    // Opened once, never through a link: every file lands in this very folder.
    const std::string Folder = (fs::path(OutDir) / "Images").string();
    bool Created = false;
    int Error = OutFolder.Open(OutDir);
    if (Error == 0) Error = AssetFolder.OpenChild(OutFolder, "Images", true, Created);
    // Records whether this export made the folder; RollbackAssets leaves a folder that was there
    // before.
    OwnAssetDirectory = Created;
    if (Error == ELOOP) throw EInOutError("Refusing a resource directory that is a symbolic link: " + Folder);
    if (Error != 0) throw EInOutError("Cannot create resource directory " + Folder);
    // Doubles as the sign that the folder is open, so it is set after both errors are ruled out.
    AssetName = "Images";
  }
  // The same bytes are written once: a later request gets the first name.
  const std::string_view View(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  const std::string Key =
      Ext + '\x01' + std::to_string(Bytes.size()) + '\x01' + std::to_string(std::hash<std::string_view>{}(View));
  // This reference stays valid while other keys are added, because unordered_map does not move its
  // elements.
  std::vector<std::string>& Same = SavedAssets[Key];
  // The key holds just a hash, and two different pictures may share it, so the saved file is read
  // back and compared. A file changed or removed meanwhile does not match, and the bytes are
  // written again.
  for (const std::string& Name : Same) {
    std::vector<uint8_t> Held;
    if (platform::ReadRegularFile((fs::path(OutDir) / Name).string(), Bytes.size(), Held) == 0 &&
        std::equal(Held.begin(), Held.end(), Bytes.begin(), Bytes.end()))
      return Name;
  }
  // The inner min keeps the unsigned subtraction from wrapping when the budget is lower than what
  // was already written. The refusal concerns these bytes alone: a smaller picture later may still
  // fit.
  if (Bytes.size() > AssetBudget - std::min<uint64_t>(AssetBytes, AssetBudget)) throw EAssetBudgetReached();
  for (;;) {
    if (ImageNumber == INT32_MAX) throw EInOutError("Cannot create a resource file name.");
    // Counted up before each attempt, so a name taken by an earlier export is skipped, not
    // overwritten. Numbers are padded to five digits: 7 gives "img-00007", and 123456 keeps its
    // six.
    ++ImageNumber;
    std::string Number = std::to_string(ImageNumber);
    if (Number.size() < 5) Number.insert(0, 5 - Number.size(), '0');
    const std::string File = "img-" + Number + Ext;
    const std::string Full = (fs::path(OutDir) / AssetName / File).string();
    if (int Error = AssetFolder.WriteNewFile(File, Bytes.data(), Bytes.size()); Error == EEXIST)
      continue;
    else if (Error != 0)
      throw EOSError::FromCode(Error, "Cannot create file \"" + Full + "\". ");
    // Noted after the write succeeded, so a rollback does not remove a file that someone else put
    // there.
    MadeFiles.push_back(Full);
    MadeNames.push_back(File);
    AssetBytes += Bytes.size();
    if (Log) Log->Add("Saved " + std::to_string(Bytes.size()) + " bytes: " + Full);
    Same.push_back(AssetName + "/" + File);
    return Same.back();
  }
}

std::string TExporter::PreviewAsset(const std::vector<uint8_t>& Bytes, const std::string& Ext) {
  // Tested before drawing starts. The caller stores the empty result for this asset, so the same
  // picture is not tried again.
  if (PreviewSpentMs >= PreviewBudgetMs) {
    Note("ERROR | LaTeX export | Previews used the " + std::to_string(PreviewBudgetMs / 1000) +
         " s this export allows them; later pictures keep only their originals");
    return std::string();
  }
  const auto Start = std::chrono::steady_clock::now();
  std::vector<uint8_t> Png;
  // A metafile gets the smaller of its own limit and what is left: with 115000 of 120000 ms used,
  // 5000 ms remain for it.
  const bool Made = MakePngPreview(Bytes, Ext, Png, [this] { CheckCancel(Log); },
                                   static_cast<uint32_t>(std::min<uint64_t>(kMetafilePreviewMs, PreviewBudgetMs - PreviewSpentMs)));
  PreviewSpentMs += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count());
  return Made ? SaveAsset(Png, ".png") : std::string();
}

// Removes files by the names noted in SaveAsset, the latest first, and then the folder if this
// export created it. Clearing the lists makes a second call remove no files.
void TExporter::RollbackAssets() {
  for (auto It = MadeNames.rbegin(); It != MadeNames.rend(); ++It) AssetFolder.RemoveFile(*It);
  MadeFiles.clear();
  MadeNames.clear();
  if (OwnAssetDirectory && !AssetName.empty()) OutFolder.RemoveEmptyFolder(AssetName);  // only an empty folder goes
}

std::string TExporter::GraphicText(TXmlNode Graphic) {
  // Past the output's bounds nothing is read or written for a graphic.
  if (OutputFull) return std::string();
  return ChargedText(GraphicMarkup(Graphic));
}

// Finds the bytes and decides what is written for them: embedded content first, then the linked
// file, then relocated copies. Whatever was found goes through Write as an equation, a directly
// placed picture or a preview. A failed search ends in a visible placeholder instead of stopping
// the export; cancelling and lack of memory still pass through.
std::string TExporter::GraphicMarkup(TXmlNode Graphic) {
  CheckCancel(Log);
  HasPrintableContent = true;
  PendingFootnoteTab = false;

  // 1. The link and how messages show it.
  const TXmlNode Link = FindChild(Graphic, "Link");
  const std::string Uri = GetAttr(Link, "LinkResourceURI");
  const bool Embedded = SameText(GetAttr(Link, "StoredState"), "Embedded");
  std::string Shown;
  // Shown identifies the graphic in messages and placeholders. A data URI holds the whole picture,
  // so only its first 125 units are used.
  if (Uri.empty())
    Shown = GetLocalName(Graphic) + " " + GetAttr(Graphic, "Self");
  else if (StartsWithText(Uri, "data:") || Utf16Length(Uri) > kLongUri)
    Shown = CutUtf16Units(Uri, kShownUriUnits) + "...";
  else
    Shown = Uri;

  // 2. Names.
  std::string NameLeaf = LeafOf(GetAttr(Link, "Name"));
  if (NameLeaf.empty()) NameLeaf = LeafOf(GetAttr(Graphic, "Name"));
  const std::string Clean = StripEquationQuery(Uri);
  const std::string UriLeaf = LeafOf(Clean);
  std::string EqName;
  // A first guess from the raw link, with the name in the URI going before the Name attribute. The
  // decoded file name may replace it in step 5.
  if (IsPlainSegment(UriLeaf) && IsEquationFileName(UriLeaf))
    EqName = UriLeaf;
  else if (IsEquationFileName(NameLeaf))
    EqName = NameLeaf;

  auto Placeholder = [&](const std::string& Reason) {
    // However long the URI, the placeholder shows its beginning.
    const std::string Head = Utf16Length(Shown) > kMaxPlaceholderUriUnits
                                     ? CutUtf16Units(Shown, kMaxPlaceholderUriUnits) + "..."
                                     : Shown;
    std::string Visible;
    for (char C : EscapeLatex(Head, false)) {
      Visible.push_back(C);
      // Lets TeX break a long path after each slash; otherwise it would run into the margin as one
      // unbreakable word.
      if (C == '/') Visible += "\\allowbreak{}";
    }
    Note(Reason + " [" + Shown + "]");
    return "\\textit{[Graphic: " + Visible + "]}";
  };
  auto EquationError = [&](const std::string& Reason) {
    ++EquationsFailed;
    if (Log) Log->Add("ERROR | MathType -> LaTeX | " + EqName + " | " + Reason + " | " + Shown);
    return "\\textit{[ERROR MathType " + EscapeLatex(EqName, false) + "]}";
  };
  auto GraphicPlaceholder = [&](const std::string& Reason) {
    // One exit for all failures: whether EqName is set at that moment decides between an equation
    // error, which is counted, and a picture placeholder. Write clears EqName when it goes on with
    // the bytes as a picture.
    return EqName.empty() ? Placeholder(Reason) : EquationError(Reason);
  };

  // 3. Embedded bytes.
  std::vector<uint8_t> Bytes;
  TXmlNode Contents = FindChild(Graphic, "Contents");
  // The content may sit directly below the graphic or inside its Properties element.
  if (!Contents) Contents = FindChild(FindChild(Graphic, "Properties"), "Contents");
  if (Contents) {
    std::string Text = GetNodeText(Contents);
    // Embedded data is usually broken into lines, and DecodeBase64 refuses white space.
    Text.erase(std::remove_if(Text.begin(), Text.end(),
                              [](char C) { return C == '\r' || C == '\n' || C == '\t' || C == ' '; }),
               Text.end());
    // Broken embedded data is not the end: with no bytes left, the linked file below is tried as
    // well, unless the link is marked as embedded.
    if (!DecodeBase64(Text, Bytes)) {
      Bytes.clear();
      Note("Embedded graphic content is not valid Base64; ignored [" + Shown + "]");
    }
  }
  const bool Have = !Bytes.empty();

  // 4. The linked path.
  std::string Path;
  std::string Leaf;
  try {
    // An escaped NUL is caught before decoding and a raw one after it; a NUL would cut the name
    // short in the system calls.
    if (Uri.find("%00") != std::string::npos) throw EConvertError("Invalid NUL in graphic URI");
    Path = UriToPath(Clean);
    if (Path.find('\0') != std::string::npos) throw EConvertError("Invalid NUL in graphic URI");
    Leaf = LeafOf(Path);
  } catch (const EConvertError& E) {
    // With embedded bytes in hand the address serves for naming alone, so a bad one is tolerated;
    // without them there is nothing to show.
    if (!Have) return GraphicPlaceholder(E.Message());
    Path.clear();
    Leaf = IsPlainSegment(UriLeaf) && UriLeaf.find("%00") == std::string::npos ? UriLeaf : std::string();
    Note("Invalid original URI, using embedded content: " + Shown);
  }

  // 5. Whether the leaf names one graphic only.
  if (Leaf.empty()) Leaf = NameLeaf;
  if (IsEquationFileName(Leaf)) EqName = Leaf;
  auto Named = GraphicNames.find(LowerText(Leaf));
  // A name absent from the index has no rival. A cleared entry differs from Uri, so a name shared
  // by two links is not unique and the usual folders are not searched for it.
  const bool Unique = Named == GraphicNames.end() || Named->second == Uri;

  // 6. Linked bytes.
  const bool LocalUri =
      StartsWithText(Uri, "file:") || (Uri.find("://") == std::string::npos && !StartsWithText(Uri, "data:"));
  // Looked up when there are no embedded bytes and the link is not marked as embedded. A web
  // address contains "://" and is not fetched.
  if (!Have && !Embedded && !Path.empty() && LocalUri) {
    const fs::path PackageFolder = fs::path(Pkg.SourcePath()).parent_path();
    bool Ambiguous = false;
    std::string TakenFrom;
    // A file outside the package: only a regular file of a graphic kind we
    // know is taken; anything else counts as missing.
    auto ReadOutside = [&](const fs::path& File, std::vector<uint8_t>& Data) -> bool {
      Data.clear();
      const int Rc = platform::ReadRegularFile(File.string(), kMaxLinkedBytes, Data);
      if (Rc == EFBIG) throw EInOutError("file larger than " + std::to_string(kMaxLinkedBytes) + " bytes: " + File.string());
      // These codes mean that no usable file is there, so the search goes on at the next place.
      // Other errors, such as denied access, throw and end the search for this graphic.
      if (Rc == ENOENT || Rc == ENOTDIR || Rc == EINVAL || Rc == EISDIR || Rc == ELOOP || Rc == ENAMETOOLONG) {
        Data.clear();
        return false;
      }
      if (Rc != 0) throw EOSError::FromCode(Rc, "Cannot read " + File.string() + ". ");
      if (Log) Log->Add("Read graphic: " + File.string());
      if (!IsKnownGraphicKind(Data)) {
        if (Log) Log->Add("WARN | LaTeX export | Linked file is not a known graphic kind; treated as missing: " +
                          File.string());
        Data.clear();
        return false;
      }
      return true;
    };
    auto OfferRelocated = [&](const std::string& Source, std::vector<uint8_t>& Data) {
      // The first copy found is taken. Later copies are compared with it: equal bytes are welcome,
      // different ones make the graphic ambiguous, since nothing tells which copy is right.
      if (Bytes.empty() && TakenFrom.empty()) {
        Bytes = std::move(Data);
        TakenFrom = Source;
        Note("OK | Resolved relocated resource: " + Source);
      } else if (Data != Bytes) {
        Note("Conflicting relocated resources: " + TakenFrom + " / " + Source);
        Ambiguous = true;
      }
    };
    // Asks the package and then the disk for the same relative path, even when the package had it,
    // so two differing copies are noticed. An empty Folder means the package's own folder and
    // skips the look inside the package.
    auto TryRelocated = [&](const std::string& Folder) {
      if (Ambiguous || !IsPlainSegment(Leaf)) return;
      const std::string Relative = Folder.empty() ? Leaf : Folder + "/" + Leaf;
      std::vector<uint8_t> Data;
      if (!Folder.empty() && Pkg.TryBytes(Relative, Data) && !Data.empty()) OfferRelocated("IDML/" + Relative, Data);
      if (Ambiguous || Pkg.SourcePath().empty()) return;
      fs::path File = PackageFolder / Relative;
      std::error_code Ec;
      // The spelling as given is tried first; listing folders is the costlier way and serves names
      // that differ in case.
      if (!fs::exists(fs::symlink_status(File, Ec))) File = MatchIgnoringCase(PackageFolder, Relative, FolderListings, Log);
      if (!File.empty() && ReadOutside(File, Data)) OfferRelocated(File.string(), Data);
    };
    try {
      std::string Slashed = Path;
      std::replace(Slashed.begin(), Slashed.end(), '\\', '/');
      // Network and drive paths are not opened themselves; their trailing folders still feed steps
      // 6.3 to 6.5.
      const bool Network = Slashed.rfind("//", 0) == 0;
      const bool Drive = Slashed.size() >= 2 && Slashed[1] == ':';
      bool Parent = false;
      for (size_t From = 0; From <= Slashed.size();) {
        const size_t To = std::min(Slashed.find('/', From), Slashed.size());
        // Compares whole segments, so "a/../b" counts as climbing and "a..b" does not.
        if (Slashed.compare(From, To - From, "..") == 0 && To - From == 2) Parent = true;
        From = To + 1;
      }
      std::vector<uint8_t> Data;
      if (!Network && !Drive && !Slashed.empty() && Slashed[0] == '/') {
        // 6.1 An absolute path.
        if (ReadOutside(fs::path(Slashed), Data)) Bytes = std::move(Data);
      } else if (!Network && !Drive && !Parent && Slashed.find(':') == std::string::npos) {
        // 6.2 Inside the package, then beside it.
        if (Pkg.TryBytes(Slashed, Data) && !Data.empty())
          Bytes = std::move(Data);
        else if (!Pkg.SourcePath().empty() && ReadOutside(PackageFolder / Slashed, Data))
          Bytes = std::move(Data);
      }
      // 6.3 Folders that the package's own links name for this file.
      std::string Folders[8];
      const int32_t Count = Leaf.empty() ? 0 : TrailingFolders(Path, Folders);
      // From the longest folder path to the shortest, stopping at the first hit: for
      // ".../Job/Links/a.eps" the folder "Job/Links" is tried before "Links", because more
      // matching folders make a mix-up less likely.
      for (int32_t I = Count - 1; I >= 0 && Bytes.empty() && !Ambiguous; --I) {
        auto Key = GraphicNames.find(LowerText(std::string(1, '\x01') + Folders[I] + "/" + Leaf));
        // The entry must still hold this very URI; a cleared one was reached from two links and
        // says nothing about this graphic.
        if (Key != GraphicNames.end() && Key->second == Uri) TryRelocated(Folders[I]);
      }
      // 6.4-6.5 The usual folders beside the package.
      if (!Leaf.empty() && !Unique) Note("Ambiguous Links fallback for duplicate filename " + Leaf);
      if (!Leaf.empty() && Unique && Bytes.empty() && !Ambiguous) {
        // Links, Equations and Images are all tried even after a hit, so that differing copies
        // show up. The package's own folder is a last resort for when they hold nothing.
        TryRelocated("Links");
        if (IsEquationFileName(Leaf)) TryRelocated("Equations");
        TryRelocated("Images");
        if (Bytes.empty()) TryRelocated("");
      }
    } catch (const EOvrantCancelled&) {
      // Rethrown ahead of the general handler, which would turn a cancelled export into one more
      // placeholder and carry on.
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const Exception& E) {
      return GraphicPlaceholder("Graphic could not be read: " + E.Message());
    }
    if (Ambiguous) return GraphicPlaceholder("Ambiguous relocated graphic");
  }

  // 7. Nothing found.
  if (Bytes.empty()) return GraphicPlaceholder("Graphic bytes unavailable");

  // 8-10 write assets; past the export's budget for them the graphic is a placeholder.
  auto Write = [&]() -> std::string {
    // 8. Equations.
    std::string Ext = SafeExt(Leaf);
    // The engine is asked when a name points to an equation, when there is no name to go by, or
    // when the format is WMF or GIF. If it returns an empty name, the bytes are treated as a
    // picture.
    if (Engine && (!EqName.empty() || Leaf.empty() || Ext == ".wmf" || Ext == ".gif"))
      EqName = Engine->ResolveIdmlEquation(Bytes, EqName, Leaf);
    else if (!Engine)
      EqName.clear();
    const std::string ImageExt = SniffImageExt(Bytes);
    if (!EqName.empty()) {
      std::string Latex;
      bool NeedsReview = false;
      bool Decoded = false;
      // One equation referred to many times is decoded once.
      std::string CacheKey;
      // The key holds the name and all the bytes, so equal keys mean equal input. Bytes past the
      // limit leave it empty, which turns the cache off for them.
      if (Bytes.size() <= kMaxCachedEquationBytes) CacheKey = EqName + '\0' + std::string(Bytes.begin(), Bytes.end());
      if (auto Known = DecodedEquations.find(CacheKey); !CacheKey.empty() && Known != DecodedEquations.end()) {
        Decoded = Known->second.Decoded;
        Latex = Known->second.Latex;
        NeedsReview = Known->second.NeedsReview;
      } else {
        // Output without printable text counts as a failure. The cache keeps failures too, so they
        // are not decoded again.
        Decoded = Engine->DecodeForIdml(Bytes, EqName, Latex, NeedsReview) && HasPrintableText(Latex);
        if (!CacheKey.empty())
          DecodedEquations.emplace(std::move(CacheKey), TDecodedEquation{Decoded, Latex, NeedsReview});
      }
      if (Decoded && !IsSafeMathText(Latex)) {
        Note("Decoded equation text is not safe to insert; the original is kept: " + EqName);
        Decoded = false;
      }
      if (Decoded) {
        // Called also for a cached result; Include lists a package or fallback once, so repeating
        // it changes nothing.
        MathPreamble->Include(Latex);
        if (NeedsReview) {
          ++EquationsForReview;
          // A doubtful formula is inserted, but the original is saved beside it and named in the
          // log so that someone can compare the two.
          const std::string Asset = SaveAsset(Bytes, SafeExt(EqName));
          if (Log)
            Log->Add("WARN | MathType -> LaTeX | " + EqName + " | LATEX_PARTIAL | Проверить формулу. Оригинал " + Asset +
                     " | " + Shown);
        } else {
          ++EquationsDecoded;
          if (Log) Log->Add("MathType -> LaTeX: " + Shown);
        }
      if (!NumberedHeading) return Latex;
        std::string Plain = Latex;
        // The bookmark text loses its \( and \) and is escaped: \(x^2\) is passed on as x^2.
        if (Plain.rfind("\\(", 0) == 0 && Plain.size() >= 4 && Plain.compare(Plain.size() - 2, 2, "\\)") == 0)
          Plain = Plain.substr(2, Plain.size() - 4);
        return "\\texorpdfstring{" + Latex + "}{" + EscapeLatex(Plain, false) + "}";
      }
      // No picture can stand in for the formula here, so the original is saved for manual work.
      // When the bytes are really a PDF, PNG or JPEG, the code below places them as a picture.
      if (ImageExt.empty()) {
        const std::string Asset = SaveAsset(Bytes, SafeExt(EqName));
        return EquationError("Не получен код формулы. Оригинал " + Asset);
      }
      Note("MathType conversion failed; actual " + ImageExt + " image retained: " + Shown);
      // From here on a failure is reported as a picture, not as an equation.
      EqName.clear();
    }

    auto ImageCall = [&](const std::string& Asset, const std::string& Options) {
      std::string Text, FrameNote;
      GraphicFrameText(Graphic, Asset, Options, Text, FrameNote);
      if (!FrameNote.empty()) Note(FrameNote + " [" + Shown + "]");
      return Text;
    };
    auto Finish = [&](const std::string& Asset, const std::string& Options) {
      std::string Text = ImageCall(Asset, Options);
      if (NumberedHeading) Text = "\\texorpdfstring{" + Text + "}{[Image]}";
      if (Log) Log->Add("Graphic: " + Shown + " -> " + Asset);
      return Text;
    };

    // 9. Pictures XeLaTeX places as they are.
    if (!ImageExt.empty()) {
      const std::string Asset = SaveAsset(Bytes, ImageExt);
      std::string Options;
      if (ImageExt == ".pdf") {
        const TXmlNode Pdf = FindChild(Graphic, "PDFAttribute");
        int64_t Page = 0;
        if (ParseWholeInt(GetAttr(Pdf, "PageNumber"), Page) && Page > 1) Options = "page=" + std::to_string(Page);
        const std::string Crop = LowerText(GetAttr(Pdf, "PDFCrop"));
        if (IsOneOf(Crop, {"cropmedia", "croptrim", "cropbleed", "cropart"})) {
          if (!Options.empty()) Options += ",";
          // substr(4) drops "crop": page 3 with CropTrim gives "page=3,pagebox=trimbox". Page 1
          // needs no option, being the default.
          Options += "pagebox=" + Crop.substr(4) + "box";
        } else if (!Crop.empty() && Crop != "croppdf") {
          Note("Unmapped PDF crop box " + GetAttr(Pdf, "PDFCrop") + "; using default PDF crop box.");
        }
      }
      return Finish(Asset, Options);
    }

    // 10. Other formats: the original kept, a PNG preview when one can be drawn;
    // only bytes of a picture kind we know are copied.
    const std::string KindExt = GraphicKindExt(Bytes);
    // Concerns embedded bytes and those from inside the package; files read from disk passed this
    // test in ReadOutside.
    if (KindExt.empty()) return GraphicPlaceholder("Graphic is not a picture of a known kind");
    Ext = AssetExt(KindExt, SafeExt(Leaf));
    const std::string Asset = SaveAsset(Bytes, Ext);
    auto Drawn = Previews.find(Asset);
    // SaveAsset gives equal bytes the same name, so a picture used many times is drawn once. An
    // empty result is stored as well and stops further attempts.
    if (Drawn == Previews.end()) Drawn = Previews.emplace(Asset, PreviewAsset(Bytes, Ext)).first;
    if (!Drawn->second.empty()) {
      Note("Using a PNG preview. Preserved the original file: " + Asset);
      return Finish(Drawn->second, std::string());
    }
    const std::string Text = GraphicPlaceholder("Original copied to " + Asset + "; format requires conversion for XeLaTeX");
    const std::string Preview = Asset + ".preview.pdf";
    std::error_code Ec;
    // A file that already stands under the preview name at export time is not referred to; the
    // plain placeholder is written instead.
    if (fs::exists(fs::symlink_status(fs::path(OutDir) / Preview, Ec))) return Text;
    Note("Optional PDF preview: " + Preview);
    // Lets a hand-made PDF be added later without a new export: once
    // "Images/img-00001.psd.preview.pdf" exists, the next XeLaTeX run shows it in place of the
    // placeholder.
    return "\\IfFileExists{" + Preview + "}{" + ImageCall(Preview, std::string()) + "}{" + Text +
           " {\\ttfamily\\detokenize{" + Asset + "}}}";
  };
  try {
    return Write();
  } catch (const EAssetBudgetReached&) {
    Note("ERROR | LaTeX export | Pictures past " + std::to_string(AssetBudget) +
         " bytes of assets in this export are left as placeholders");
    // With EqName still set this becomes an equation error; otherwise it is a picture placeholder.
    // The export itself goes on.
    return GraphicPlaceholder("Asset budget of this export reached");
  }
}

// ---------------------------------------------------------------------------
// Math preamble

namespace {

// A package and the command names that call for it. Unused places in Commands stay empty and have
// to be skipped when searching.
struct TMathPackage {
  std::string_view Package;
  std::string_view Commands[6];
};

// The braket names include the "{" because "bra" alone would also be found in \brace.
constexpr TMathPackage MathPackages[] = {
    {"cancel", {"cancel", "bcancel", "xcancel"}},
    {"braket", {"bra{", "ket{", "braket{", "Bra{", "Ket{", "Braket{"}},
    {"nicefrac", {"nicefrac"}},
    {"xfrac", {"sfrac"}},
    {"accents", {"underaccent", "accentset"}},
    {"arydshln", {"hdashline", "cdashline"}},
};

struct TMathFallback {
  std::string_view Command;
  std::string_view Body;
};

// Replacements for alphabet commands that the base packages may not define; #1 is the command's
// argument.
constexpr TMathFallback MathFallbacks[] = {
    {"mathscr", "\\mathcal{#1}"},
    {"mathpzc", "\\mathcal{#1}"},
    {"symbfcal", "\\boldsymbol{\\mathcal{#1}}"},
    {"symbffrak", "\\boldsymbol{\\mathfrak{#1}}"},
    {"symbfsfup", "\\boldsymbol{\\mathsf{#1}}"},
    {"symsfit", "\\mathsf{#1}"},
    {"symbfsfit", "\\boldsymbol{\\mathsf{#1}}"},
};

// Keeps the order of first use, so the same document gives the same preamble.
void AddOnce(std::vector<std::string>& List, std::string Item) {
  for (const std::string& Existing : List)
    if (Existing == Item) return;
  List.push_back(std::move(Item));
}

}  // namespace

void TExportMathPreamble::Include(const std::string& Latex) {
  // Set for any formula, even one that needs no extra package: the base math packages in Build
  // depend on it.
  FAny = true;
  for (const TMathPackage& Row : MathPackages) {
    bool Used = false;
    // The empty entries must be skipped, since an empty name would search for a lone backslash,
    // which occurs in any formula with its delimiters.
    for (std::string_view Command : Row.Commands)
      if (!Command.empty() && ContainsCommand(Latex, Command)) Used = true;
    // A dashed column separator in an array preamble needs it too.
    if (Row.Package == "arydshln" && Latex.find("\\begin{array}{") != std::string::npos &&
        Latex.find(':') != std::string::npos)
      Used = true;
    if (Used) AddOnce(FPackages, std::string(Row.Package));
  }
  if (Latex.find("\\enclose{") != std::string::npos) FEnclose = true;
  for (const TMathFallback& Row : MathFallbacks)
    if (ContainsCommand(Latex, Row.Command))
      AddOnce(FFallbacks, "\\providecommand{\\" + std::string(Row.Command) + "}[1]{" + std::string(Row.Body) + "}");
}

std::string TExportMathPreamble::Build(TStrings* Log) const {
  if (!FAny) return std::string();
  std::string Out = std::string("\\usepackage{amsmath,amssymb,mathtools,xcolor}") + kCrLf;
  // The packages come before the fallback lines, so that \providecommand sees what they define.
  for (const std::string& Package : FPackages) Out += "\\usepackage{" + Package + "}" + kCrLf;
  if (FEnclose) {
    Out += std::string("% Extended MTEF enclosure notation is preserved. Box is a visual fallback.") + kCrLf;
    // \enclose takes the notation and the content; the substitute boxes the content and drops the
    // notation from the printed page, while the formula's source still holds both.
    Out += std::string("\\providecommand{\\enclose}[2]{\\boxed{#2}}") + kCrLf;
    if (Log) Log->Add("MTEF enclosure code retained. A boxed substitute is used for typesetting.");
  }
  if (!FFallbacks.empty()) {
    for (const std::string& Line : FFallbacks) Out += Line + kCrLf;
    if (Log) Log->Add("Some math alphabets use approximate font fallbacks in the TeX preamble.");
  }
  return Out;
}
