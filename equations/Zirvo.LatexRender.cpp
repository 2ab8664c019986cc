/*
 * Renders MTEF through the MathType SDK into a new graphic file and reports its size and baseline
 * in points. A session takes a lock, loads and connects the SDK, and works in a private folder
 * until its teardown undoes those steps. Each render writes a scratch file, reads it back, checks
 * its container, embedded MTEF and geometry, and only then gives the file its final name.
 * Unreadable output aborts the render, while doubtful geometry or a readback difference is logged
 * and a substitute value used where one is needed. A session must be used on the thread that
 * created it.
 */
#include "equations/Zirvo.LatexRender.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "equations/MT6Err.h"
#include "equations/Zirvo.Core.h"
#include "equations/Zirvo.Latex.h"
#include "equations/Zirvo.MTEFRecords.h"
#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPathLimitBytes = 4096;     // what the SDK's path arguments carry here
constexpr size_t kEpsScanWindow = 1048576;   // comment scans at the start and the end
constexpr size_t kEpsMaxLineBytes = 512;
constexpr size_t kEpsMaxNumberChars = 48;
constexpr double kEpsMaxMagnitude = 1e9;
constexpr uint64_t kMaxPreferenceFileBytes = 16777216;
constexpr double kFallbackWidthPt = 20, kFallbackHeightPt = 12;
constexpr double kGifPointsPerPixel = 0.75;  // 96 dpi

struct TFormatRow {
  const char* Extension;
  int32_t Format;
};
constexpr TFormatRow kFormats[] = {
    {"eps", MTXFormFmtEPS},
    {"wmf", MTXFormFmtWMF},
    {"gif", MTXFormFmtGIF},
};

// Keys are lower case and matched exactly. The result 0 means an unknown extension, which
// TransformEquation refuses.
int32_t FormatNumber(const std::string& Extension) {
  static const std::unordered_map<std::string, int32_t> map = [] {
    std::unordered_map<std::string, int32_t> m;
    for (const TFormatRow& r : kFormats) m.emplace(r.Extension, r.Format);
    return m;
  }();
  auto it = map.find(Extension);
  return it == map.end() ? 0 : it->second;
}

std::string Lower(std::string S) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// to_chars ignores the locale, so the log shows a decimal point everywhere: 12.5 becomes
// "12.5000".
std::string Fixed4(double V) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed, 4);
  return std::string(buf, r.ptr);
}

// Reads little-endian and does not check bounds: the caller must know that four bytes exist from
// At on.
uint32_t U32(const std::vector<uint8_t>& B, size_t At) {
  return static_cast<uint32_t>(B[At]) | (static_cast<uint32_t>(B[At + 1]) << 8) |
         (static_cast<uint32_t>(B[At + 2]) << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& B, size_t At) {
  return static_cast<uint16_t>(B[At] | (B[At + 1] << 8));
}
// Metafile coordinates can be negative: the word 0xFFF0 reads as -16.
int16_t S16(const std::vector<uint8_t>& B, size_t At) { return static_cast<int16_t>(U16(B, At)); }

bool StartsWith(const std::vector<uint8_t>& B, size_t At, std::string_view S) {
  return At + S.size() <= B.size() && std::equal(S.begin(), S.end(), B.begin() + static_cast<ptrdiff_t>(At));
}
bool StartsWith(std::string_view S, std::string_view Prefix) { return S.substr(0, Prefix.size()) == Prefix; }

std::string TrimAscii(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return std::string(S.substr(b, e - b));
}

bool IsDosEps(const std::vector<uint8_t>& B) {
  return B.size() >= 4 && B[0] == 0xC5 && B[1] == 0xD0 && B[2] == 0xD3 && B[3] == 0xC6;
}

// The PostScript part of an EPS: the whole data, or the DOS header's section
// when it is sound (offset at least 30, length at least MinLength, inside the
// data). False for an unsound header.
bool PostScriptSection(const std::vector<uint8_t>& B, uint64_t MinLength, size_t& Start, size_t& Length) {
  // Without the DOS signature the whole data counts as PostScript, and MinLength is not applied.
  if (!IsDosEps(B)) {
    Start = 0;
    Length = B.size();
    return true;
  }
  if (B.size() < static_cast<size_t>(DosEpsHeaderBytes)) return false;
  // Held in 64 bits so that the sum of two 32-bit fields cannot wrap and slip past the comparison
  // with the data size.
  const uint64_t offset = U32(B, 4), length = U32(B, 8);
  if (offset < static_cast<uint64_t>(DosEpsHeaderBytes) || length < MinLength || offset + length > B.size())
    return false;
  Start = static_cast<size_t>(offset);
  Length = static_cast<size_t>(length);
  return true;
}

// What the comment scans found.
struct TEpsScan {
  // This flag and the next record that the header deferred a box to the trailer, which permits the
  // trailer pass to read that key.
  bool HiResAtEnd = false;
  bool BoundsAtEnd = false;
  // Some line has already supplied a size; a later plain BoundingBox then no longer counts.
  bool Taken = false;
  bool FromHiRes = false;
  double Width = 0, Height = 0;
  std::string Source;
};

constexpr std::string_view kHiResKey = "%%HiResBoundingBox:";
constexpr std::string_view kBoundsKey = "%%BoundingBox:";

// Header comment lines of Text from its start; TrailerPass takes only the
// keys that said "(atend)".
void ScanEpsComments(std::string_view Text, bool WindowCut, TEpsScan& Scan, bool TrailerPass) {
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      if (WindowCut) return;  // the line runs past what was looked at
      end = Text.size();
    }
    std::string_view raw = Text.substr(pos, end - pos);
    // Stepping over one character is enough for CR LF too: the LF then forms an empty line, which
    // is skipped.
    pos = end + 1;
    // An overlong line is passed over without ending the scan.
    if (raw.size() > kEpsMaxLineBytes) continue;
    std::string line = TrimAscii(raw);
    if (line.empty()) continue;
    // Any of these ends the comment block, so a bounding box inside an embedded document or in the
    // drawing code is not picked up.
    if (line[0] != '%' || line == "%%EndComments" || line == "%%EOF" || line == "%%Trailer" ||
        StartsWith(line, "%%Begin"))
      return;
    const bool hiRes = StartsWith(line, kHiResKey);
    const bool bounds = !hiRes && StartsWith(line, kBoundsKey);
    if (!hiRes && !bounds) continue;
    if (TrailerPass && !(hiRes ? Scan.HiResAtEnd : Scan.BoundsAtEnd)) continue;
    std::string value = TrimAscii(std::string_view(line).substr(hiRes ? kHiResKey.size() : kBoundsKey.size()));
    if (value == "(atend)") {
      (hiRes ? Scan.HiResAtEnd : Scan.BoundsAtEnd) = true;
      continue;
    }
    double w = 0, h = 0;
    // A malformed or implausible box is ignored, leaving a later line free to supply the size.
    if (!ParseEpsBoundsText(value, w, h)) continue;
    // A high-resolution box replaces whatever was taken before, a plain one counts only when
    // nothing was. After "0 0 30 12" and a HiRes "0 0 29.5 11.8", the size is 29.5 x 11.8 in
    // either order.
    if (hiRes || !Scan.Taken) {
      Scan.Taken = true;
      Scan.FromHiRes = Scan.FromHiRes || hiRes;
      Scan.Width = w;
      Scan.Height = h;
      Scan.Source = hiRes ? "EPS HiResBoundingBox" : "EPS BoundingBox";
    }
  }
}

// Removes a file and its staging sibling when a render fails.
class TRenderFiles {
 public:
  TRenderFiles(std::string Scratch, std::string Staging)
      : FScratch(std::move(Scratch)), FStaging(std::move(Staging)) {}
  // The staging file is removed only if this render created it, so a file of the same name made by
  // someone else is left alone.
  ~TRenderFiles() {
    if (!FScratch.empty()) platform::RemoveFile(FScratch);
    if (FStagingCreated) platform::RemoveFile(FStaging);
  }
  const std::string& Scratch() const { return FScratch; }
  const std::string& Staging() const { return FStaging; }
  void StagingCreated() { FStagingCreated = true; }
  // Called once the result has its final name; from then on the destructor has nothing to remove.
  void Done() {
    FScratch.clear();
    FStagingCreated = false;
  }

 private:
  std::string FScratch, FStaging;
  bool FStagingCreated = false;
};

}  // namespace

// ---- measurement ----------------------------------------------------------

bool IsPlausibleSize(double WidthPt, double HeightPt) {
  // NaN fails each comparison, so it counts as implausible without a test of its own.
  return WidthPt >= 1 && WidthPt <= MaxPlausibleSizePt && HeightPt >= 1 && HeightPt <= MaxPlausibleSizePt;
}

// Accepts exactly four blank-separated numbers and returns the differences as width and height.
// The outputs are also written when the box parses but its size is implausible, so callers must
// look at the return value.
bool ParseEpsBoundsText(const std::string& Text, double& WidthPt, double& HeightPt) {
  double v[4];
  int n = 0;
  size_t pos = 0;
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  auto isNumberChar = [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
  };
  for (;;) {
    while (pos < Text.size() && isBlank(Text[pos])) ++pos;
    if (pos == Text.size()) break;
    size_t start = pos;
    while (pos < Text.size() && isNumberChar(Text[pos])) ++pos;
    // The test for n == 4 refuses a fifth number before it could be stored past the end of v.
    if (pos == start || pos - start > kEpsMaxNumberChars || n == 4) return false;
    if (pos < Text.size() && !isBlank(Text[pos])) return false;
    const char* first = Text.data() + start;
    const char* last = Text.data() + pos;
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double value = 0;
    auto r = std::from_chars(first, last, value);
    // Comparing r.ptr with last catches tokens that are numbers only in part: "1-2" passes the
    // character filter but parsing stops after the 1.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(value) || std::fabs(value) > kEpsMaxMagnitude)
      return false;
    v[n++] = value;
  }
  if (n != 4) return false;
  // The order is left, bottom, right, top: "10 20 58 32" gives 48 x 12.
  WidthPt = v[2] - v[0];
  HeightPt = v[3] - v[1];
  return IsPlausibleSize(WidthPt, HeightPt);
}

// Scans the header comments first and goes to the trailer only when the header deferred a box
// there. The outputs are left untouched on failure.
bool ReadEpsSize(const std::vector<uint8_t>& Bytes, double& WidthPt, double& HeightPt, std::string& Source) {
  if (Bytes.size() <= 3) return false;
  size_t start = 0, length = 0;
  if (IsDosEps(Bytes) && Bytes.size() < static_cast<size_t>(DosEpsHeaderBytes)) return false;
  if (!PostScriptSection(Bytes, 4, start, length)) return false;
  if (!StartsWith(Bytes, start, "%!PS")) return false;
  std::string_view ps(reinterpret_cast<const char*>(Bytes.data()) + start, length);
  TEpsScan scan;
  ScanEpsComments(ps.substr(0, kEpsScanWindow), ps.size() > kEpsScanWindow, scan, false);
  // A high-resolution box found in the header is already the preferred source, so the trailer is
  // not searched then.
  if ((scan.HiResAtEnd || scan.BoundsAtEnd) && !scan.FromHiRes) {
    const size_t tailStart = ps.size() > kEpsScanWindow ? ps.size() - kEpsScanWindow : 0;
    std::string_view tail = ps.substr(tailStart);
    // The last line that is exactly "%%Trailer", searched backwards.
    size_t at = tail.size();
    while (at > 0) {
      // Searching from at - 1 makes each round start before the previous match, so the loop ends.
      // A match inside a longer line is rejected by the two line tests below.
      size_t found = tail.rfind("%%Trailer", at - 1);
      if (found == std::string_view::npos) break;
      const size_t after = found + 9;
      const bool lineStart = found == 0 || tail[found - 1] == '\r' || tail[found - 1] == '\n';
      const bool lineEnd = after == tail.size() || tail[after] == '\r' || tail[after] == '\n';
      if (lineStart && lineEnd) {
        // The tail reaches the real end of the data, so a last line without a line break is
        // complete and may be used.
        ScanEpsComments(tail.substr(after), false, scan, true);
        break;
      }
      at = found;
    }
  }
  if (!scan.Taken) return false;
  WidthPt = scan.Width;
  HeightPt = scan.Height;
  Source = scan.Source;
  return true;
}

// Reads the bounding box of a placeable metafile header. The 40 bytes required are the 22-byte
// placeable header plus the 18-byte metafile header behind it.
bool ReadWmfPlaceableSize(const std::vector<uint8_t>& Bytes, double& WidthPt, double& HeightPt) {
  if (Bytes.size() < 40) return false;
  if (!(Bytes[0] == 0xD7 && Bytes[1] == 0xCD && Bytes[2] == 0xC6 && Bytes[3] == 0x9A)) return false;
  const uint16_t unitsPerInch = U16(Bytes, 14);
  if (unitsPerInch == 0) return false;
  uint16_t sum = 0;
  // The checksum is the XOR of the ten words before it. A damaged header is refused here instead
  // of yielding a wrong size.
  for (size_t i = 0; i < 10; ++i) sum ^= U16(Bytes, i * 2);
  if (sum != U16(Bytes, 20)) return false;
  const double left = S16(Bytes, 6), top = S16(Bytes, 8), right = S16(Bytes, 10), bottom = S16(Bytes, 12);
  // With 1440 units per inch, a box from 0 to 960 is 960 * 72 / 1440 = 48 pt wide. An inverted box
  // comes out negative and fails the plausibility test.
  WidthPt = (right - left) * 72 / unitsPerInch;
  HeightPt = (bottom - top) * 72 / unitsPerInch;
  return IsPlausibleSize(WidthPt, HeightPt);
}

// A header check, not a full parse. The 14-byte minimum also lets CheckRenderedOutput read the GIF
// dimensions without a further bounds test.
bool OutputLooksComplete(const std::vector<uint8_t>& Bytes, const std::string& Extension) {
  if (Bytes.size() < 14 || SniffEquationContainer(Bytes) != Extension) return false;
  if (Extension == "gif") return U16(Bytes, 6) != 0 && U16(Bytes, 8) != 0;
  if (Extension == "wmf") {
    // A placeable file has its standard header 22 bytes in; otherwise that header starts at 0.
    const size_t h = Bytes[0] == 0xD7 ? static_cast<size_t>(WmfPlaceableHeaderBytes) : 0;
    if (Bytes.size() < h + 24) return false;
    const uint16_t type = U16(Bytes, h), headerSize = U16(Bytes, h + 2);
    // The header size is counted in words: 9 words are the 18 bytes of WmfMetafileHeaderBytes.
    return (type == 1 || type == 2) && headerSize == 9;
  }
  if (Extension == "eps") {
    size_t start = 0, length = 0;
    if (IsDosEps(Bytes) && Bytes.size() < static_cast<size_t>(DosEpsHeaderBytes)) return false;
    if (!PostScriptSection(Bytes, 8, start, length)) return false;
    if (!StartsWith(Bytes, start, "%!PS")) return false;
    // Requires something other than blanks after the first line, so a file cut off behind its
    // "%!PS" line is refused.
    size_t p = start, end = start + length;
    while (p < end && Bytes[p] != '\r' && Bytes[p] != '\n') ++p;
    while (p < end && (Bytes[p] == '\t' || Bytes[p] == '\n' || Bytes[p] == '\r' || Bytes[p] == ' ')) ++p;
    return p < end;
  }
  return false;
}

// Returns an empty string when a root LINE or PILE has content. CheckRenderedOutput tests for the
// prefix "Invalid MTEF record stream" to tell a fatal result from a warning, so that wording must
// change in both places together.
std::string CheckRootRecord(const std::vector<uint8_t>& MTEF) {
  try {
    TMTEFDocument doc(MTEF, false);
    bool haveRoot = false;
    for (size_t i = 0; i < doc.Records.size(); ++i) {
      const TMTEFRecord& r = *doc.Records[i];
      if (r.ParentIndex >= 0 || (r.Tag != mtLine && r.Tag != mtPile)) continue;
      haveRoot = true;
      // A list holding at least one record before its END.
      if (r.OpensList && r.EndIndex > static_cast<int32_t>(i) + 1) return {};
    }
    return haveRoot ? "MathType output contains an empty root LINE or PILE"
                    : "MathType output has no root LINE or PILE record";
  } catch (const EMTEFEditError& E) {
    return "Invalid MTEF record stream: " + E.Message();
  }
}

// ---- paths and ids --------------------------------------------------------

std::string ToMathTypeAnsiPath(const std::string& Path) {
  // The SDK here takes UTF-8 paths as they are; only what a C string or the
  // system cannot carry is refused.
  if (Path.find('\0') != std::string::npos || Path.size() >= kPathLimitBytes)
    throw EMTLatexRenderError("MATHTYPE_PATH", "Path cannot be represented by the MathType ANSI API: " + Path);
  return Path;
}

std::string NewOperationId() {
  std::string guid;
  if (!NewGuidString(guid))
    throw EMTLatexRenderError("INTERNAL_ERROR", "Cannot create an operation identifier");
  // Drops the first and last character, the braces of the usual GUID notation, leaving an id fit
  // for file names.
  return guid.substr(1, guid.size() - 2);
}

// ---- session --------------------------------------------------------------

TRenderSession::TRenderSession(const std::string& PreferenceFile, TStrings* Log, const std::string& ScratchDir)
    : FThread(std::this_thread::get_id()), FLog(Log), FIsolated(!ScratchDir.empty()) {
  // A destructor does not run when its constructor throws, so the handler below calls Teardown
  // itself. Each flag is set right after its step succeeds and tells Teardown how far the setup
  // got.
  try {
    // Taken before the SDK is looked at, so a competing session is turned away before it loads or
    // connects anything.
    AcquireRenderMutex();
    if (IsMT6ApiLoaded())
      throw EMTLatexRenderError("MATHTYPE_BUSY", "A MathType SDK session is already active");
    // The SDK's apartment: nothing to enter on this platform, but the pairing
    // with the teardown stays visible.
    FComInitialized = true;
    FindMT6Library(FLog);
    FLoaded = true;
    CheckMTResult(MT6().MTAPIConnect(1, 20));
    FConnected = true;

    fs::path work = FIsolated ? fs::path(ScratchDir) / "session"
                              : fs::temp_directory_path() / ("IDML-MT-" + NewOperationId());
    if (int rc = platform::CreateFolderNew(work.string()))
      throw EOSError::FromCode(rc, "Cannot create the MathType scratch folder " + work.string());
    FWorkDir = work.string() + "/";
    if (!PreferenceFile.empty()) {
      std::vector<uint8_t> prefs;
      if (int rc = platform::ReadRegularFile(PreferenceFile, kMaxPreferenceFileBytes, prefs))
        throw EOSError::FromCode(rc, "Cannot read the MathType preferences " + PreferenceFile);
      // The session works from its own copy, so later changes to the caller's file do not affect
      // renders still to come. Without a preference file the name stays empty and the SDK is
      // merely reset.
      FLocalPrefs = FWorkDir + "style.eqp";
      WriteNewFile(FLocalPrefs, prefs);
    }
    ApplyPreferences(FLocalPrefs);
    // Tells the first transform that the preferences are already in force.
    FConfigured = true;
    SessionLog("OK | MathType SDK connected, preferences applied: " + PreferenceFile);
  } catch (...) {
    Teardown();
    throw;
  }
}

TRenderSession::~TRenderSession() { Teardown(); }

// Undoes the setup in reverse and can run after a partial setup or twice. It serves the
// destructor, so a disconnect error is logged rather than passed on.
void TRenderSession::Teardown() {
  if (FConnected && MT6().MTAPIDisconnect) {
    // Cleared before the call, so a failing disconnect is not tried again.
    FConnected = false;
    try {
      CheckMTResult(MT6().MTAPIDisconnect());
      SessionLog("OK | MathType SDK disconnected");
    } catch (const Exception& E) {
      SessionLog("WARN | MathType disconnect: " + E.Message());
    }
  }
  FConnected = false;
  if (FLoaded) UnloadMT6Api();
  FLoaded = false;
  FComInitialized = false;
  // Released after the SDK is unloaded, so the next holder does not meet a session still
  // connected.
  ReleaseRenderMutex();
  if (!FWorkDir.empty()) {
    if (!FLocalPrefs.empty()) DeleteTempFile(FWorkDir + "style.eqp");
    std::error_code ec;
    // FWorkDir ends in a slash, so parent_path yields the folder itself. The removal is not
    // recursive: a leftover file keeps the folder in place and leads to the warning.
    fs::remove(fs::path(FWorkDir).parent_path(), ec);
    if (ec) SessionLog("WARN | MathType temporary folder: " + FWorkDir);
    FWorkDir.clear();
  }
}

void TRenderSession::AcquireRenderMutex() {
  auto mutex = std::make_unique<platform::NamedLock>();
  if (int rc = mutex->Open(RenderMutexName)) throw EOSError::FromCode(rc, "Cannot open the MathType session lock");
  int error = 0;
  switch (mutex->Wait(0, error)) {
    case platform::LockWait::Acquired:
      // The lock becomes a member only once acquired; on the other paths the local pointer
      // destroys it.
      FMutex = std::move(mutex);
      return;
    case platform::LockWait::TimedOut:
      throw EMTLatexRenderError("MATHTYPE_BUSY", RenderSessionBusyMessage);
    case platform::LockWait::Failed:
      break;
  }
  throw EOSError::FromCode(error, "Cannot take the MathType session lock");
}

void TRenderSession::ReleaseRenderMutex() { FMutex.reset(); }

void TRenderSession::SessionLog(const std::string& Line) {
  if (!FLog) return;
  try {
    FLog->Add(Line);
  } catch (...) {
    // A log that fails must not turn a teardown into a failure.
  }
}

void TRenderSession::DeleteTempFile(const std::string& Path) {
  // A leftover temporary file is worth a warning but does not fail the render.
  if (platform::RemoveFile(Path) != 0) SessionLog("WARN | MathType temporary file: " + Path);
}

void TRenderSession::WarnMathType(const std::string& Tag, const std::string& Text) {
  if (FLog) SessionLog("WARN | MathType | " + Tag + " | " + Text);
}

void TRenderSession::ApplyPreferences(const std::string& FileName) {
  // The reset comes even without a preference file, so settings of an earlier transform do not
  // carry over.
  CheckMTResult(MT6().MTXFormReset());
  if (FileName.empty()) return;
  const std::string path = ToMathTypeAnsiPath(FileName);
  char none[1] = {0};
  // The first call, with length 0, asks for the size; the second fetches the data. The range test
  // stands between them because n sizes the buffer.
  const int32_t n = CheckMTResult(MT6().MTGetPrefsFromFile(path.c_str(), none, 0));
  if (n < 1 || n > MaxPreferenceBytes)
    throw EMTLatexRenderError("MATHTYPE_PREFERENCES", "Invalid MathType preference length");
  // The extra zero byte keeps the text terminated even if the SDK fills all n bytes.
  std::vector<char> buffer(static_cast<size_t>(n) + 1, 0);
  CheckMTResult(MT6().MTGetPrefsFromFile(path.c_str(), buffer.data(), n));
  CheckMTResult(MT6().MTXFormSetPrefs(MTPrefsKindData, buffer.data()));
}

void TRenderSession::TransformEquation(const std::vector<uint8_t>& MTEF, const std::string& ScratchFile,
                                       const std::string& Extension, TMTDimensions& Dimensions) {
  // The upper limit also keeps the size within the 32-bit length passed to the SDK.
  if (MTEF.empty() || static_cast<int64_t>(MTEF.size()) > MaxRenderMTEFBytes)
    throw EMTLatexRenderError("MTEF_ENCODING", "MathType binary input is empty or exceeds 16 MiB");
  const std::string path = ToMathTypeAnsiPath(ScratchFile);
  const int32_t format = FormatNumber(Extension);
  if (format == 0) throw EMTLatexRenderError("INVALID_FORMAT", "Unsupported MathType export format");
  // The first transform uses the preferences the constructor applied. The flag is then cleared, so
  // later transforms apply them again, including one that follows a failure.
  if (!FConfigured) ApplyPreferences(FLocalPrefs);
  FConfigured = false;
  Dimensions = TMTDimensions{};
  char none[1] = {0};
  // No dimension record is requested for EPS, so it stays zeroed and the size is later read from
  // the file's own comments.
  const int32_t rc = MT6().MTXFormEqn(MTXFormSrcMTEF, MTXFormSrcFmtMTEF, reinterpret_cast<const char*>(MTEF.data()),
                                      static_cast<int32_t>(MTEF.size()), MTXFormDstFile, format, none, 0,
                                      path.c_str(), Extension == "eps" ? nullptr : &Dimensions);
  if (rc >= 0) return;
  std::error_code ec;
  if (fs::exists(ScratchFile, ec)) {
    // A file left by a failed transform may be half written: it is never
    // delivered.
    SessionLog("WARN | MathType | SDK_STATUS | MTXFormEqn=" + std::to_string(rc) + " | output discarded");
    DeleteTempFile(ScratchFile);
  }
  // These two codes raise a type of their own, so a caller can tell a lost connection from an
  // equation the SDK refused.
  if (rc == -5 || rc == -6)
    throw EMTSessionLost("MathType connection lost during export, code=" + std::to_string(rc));
  throw EMathType(rc);
}

// Checks the request, transforms into a scratch file, verifies the bytes and then names the
// result. If anything throws, the guard object removes the scratch file and any staging file it
// made.
void TRenderSession::RenderToNewFile(const std::vector<uint8_t>& MTEF, const std::string& Destination,
                                     const std::string& Extension, double& WidthPt, double& HeightPt,
                                     double& BaselinePt, bool ExactOnly) {
  WidthPt = HeightPt = BaselinePt = 0;
  if (std::this_thread::get_id() != FThread)
    throw EMTLatexRenderError("MATHTYPE_THREAD", "The SDK session belongs to another thread");
  const fs::path dest(Destination);
  // Extension is expected in lower case without a dot: "eq1.EPS" matches "eps".
  if (Lower(dest.extension().string()) != "." + Extension)
    throw EMTLatexRenderError("INVALID_PATH", "Mismatched equation format: " + Destination);
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as an existing file.
  if (fs::exists(fs::symlink_status(dest, ec)))
    throw EMTLatexRenderError("FILE_EXISTS", "Refusing to overwrite an equation: " + Destination);

  const std::string folder = dest.parent_path().empty() ? std::string(".") : dest.parent_path().string();
  // The scratch file lies in the session folder and the staging file beside the destination, which
  // keeps the final rename within one folder.
  TRenderFiles files(FWorkDir + NewOperationId() + "." + Extension,
                     folder + "/.mt-" + NewOperationId() + ".tmp");
  const std::vector<uint8_t> sent(MTEF);
  TMTDimensions dims{};
  TransformEquation(sent, files.Scratch(), Extension, dims);

  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  platform::FileIdentity scratch;
  // Asking for one byte more than the limit reveals an oversized file without reading all of it.
  int rc = platform::ReadRegularFileHead(files.Scratch(), static_cast<uint64_t>(MaxInspectedOutputBytes) + 1, bytes,
                                         &scratch);
  if (rc != 0) throw EOSError::FromCode(rc, "Cannot read the rendered equation " + files.Scratch());
  size = bytes.size();
  if (size == 0) throw EMTLatexRenderError("INVALID_OUTPUT", "Empty native equation");
  const bool large = size > static_cast<uint64_t>(MaxInspectedOutputBytes);
  // Runs before the destination exists, so a rejected rendering never appears under the final
  // name.
  CheckRenderedOutput(bytes, sent, Extension, dims, WidthPt, HeightPt, BaselinePt, large, ExactOnly);
  SessionLog("INFO | MathType graphic bytes=" + std::to_string(size));

  // The SDK's own file becomes the equation when it is still exactly the one
  // read and checked (same file, size and time): its bytes are synced before
  // it gets the name, and no second file is written and no first one deleted.
  // Otherwise, or when that fails, the bytes checked are written anew.
  if (size == scratch.Size && platform::SyncAndMoveNew(files.Scratch(), scratch, Destination) == 0) {
    files.Done();
    return;
  }
  platform::FileHandle staging;
  if (int e = staging.CreateNew(files.Staging()))
    throw EOSError::FromCode(e, "Cannot create the equation file " + files.Staging());
  // Set only after the exclusive creation succeeded; earlier, the guard could remove a file that
  // is not its own.
  files.StagingCreated();
  if (int e = staging.WriteAll(bytes.data(), bytes.size()))
    throw EOSError::FromCode(e, "Cannot write the equation file " + files.Staging());
  if (int e = staging.Sync()) throw EOSError::FromCode(e, "Cannot flush the equation file " + files.Staging());
  if (int e = staging.Close()) throw EOSError::FromCode(e, "Cannot close the equation file " + files.Staging());
  DeleteTempFile(files.Scratch());
  // The bytes were synced above, before the file has a name. The name is
  // not made durable here: the session writes only into the worker's private
  // folder, whose result the client moves on into the equation folder, and
  // that folder is synced once before any package refers to its files.
  int folderSync = 0;
  if (int e = platform::MoveFile(files.Staging(), Destination, false, folderSync, platform::MoveSyncs::None))
    throw EOSError::FromCode(e, "Cannot move the equation file to " + Destination);
  files.Done();
}

// Sorts problems into two classes. A wrong container, excess size or unreadable MTEF throws; an
// empty root record, a readback difference, or a bad size or baseline is logged and the render
// goes on.
void TRenderSession::CheckRenderedOutput(const std::vector<uint8_t>& Bytes, const std::vector<uint8_t>& Sent,
                                         const std::string& Extension, const TMTDimensions& Dimensions,
                                         double& WidthPt, double& HeightPt, double& BaselinePt, bool Large,
                                         bool ExactOnly) {
  if (!OutputLooksComplete(Bytes, Extension))
    throw EMTLatexRenderError("INVALID_OUTPUT", "Not a usable " + Extension + " graphic or truncated header");
  // An equation file whose MTEF cannot be read back could never be decoded
  // again: such a rendering fails, and the formula stays LaTeX text.
  if (Large)
    throw EMTLatexRenderError("INVALID_OUTPUT", "File exceeds metadata limit; its MTEF cannot be read back");
  TMTInspection inspection;
  try {
    InspectEquationFile(Bytes, inspection);
  } catch (const EMTCoreError& E) {
    throw EMTLatexRenderError("INVALID_OUTPUT", "No readable MTEF in graphic: " + E.Message());
  }
  if (inspection.Extension != Extension || inspection.MTEF.empty())
    throw EMTLatexRenderError("INVALID_OUTPUT", "No readable MTEF in graphic: " + inspection.Reason);
  const std::string root = CheckRootRecord(inspection.MTEF);
  if (StartsWith(root, "Invalid MTEF record stream"))
    throw EMTLatexRenderError("INVALID_OUTPUT", "No readable MTEF in graphic: " + root);
  if (!root.empty()) {
    WarnMathType("INVALID_OUTPUT", root);
  } else {
    try {
      // Padding after the MTEF is tolerated for EPS alone, and ExactOnly serves as the verbose
      // switch.
      CheckRenderReadback(Sent, inspection.MTEF, Extension == "eps", FLog, ExactOnly);
    } catch (const std::bad_alloc&) {
      // Running out of memory says nothing about the graphic, so it is passed on instead of being
      // logged as a readback warning.
      throw;
    } catch (const Exception& E) {
      WarnMathType("INVALID_OUTPUT", "MTEF readback: " + E.Message());
    } catch (const std::exception& E) {
      WarnMathType("INVALID_OUTPUT", std::string("MTEF readback: ") + E.what());
    }
  }
  TMTBaseline baseline;
  std::string baselineReason;
  try {
    ReadEquationBaseline(Bytes, Extension, baseline);
    if (!baseline.Found) baselineReason = "No baseline recorded";
  } catch (const Exception& E) {
    baselineReason = E.Message();
    // Discards whatever the failed read may have left in the record.
    baseline = TMTBaseline{};
  }

  // Size.
  std::string source;
  // These flags remember which source gave the size, because the GIF baseline below must use the
  // same scale.
  bool plausible = false, recordPlausible = false, gifEstimate = false;
  if (Extension == "eps") {
    plausible = ReadEpsSize(Bytes, WidthPt, HeightPt, source);
  } else {
    // The absolute value accepts either axis direction, and subtracting as doubles avoids integer
    // overflow.
    WidthPt = std::abs(static_cast<double>(Dimensions.Right) - Dimensions.Left);
    HeightPt = std::abs(static_cast<double>(Dimensions.Bottom) - Dimensions.Top);
    source = "MT6.dll";
    recordPlausible = plausible = IsPlausibleSize(WidthPt, HeightPt);
    if (!plausible && Extension == "wmf") {
      plausible = ReadWmfPlaceableSize(Bytes, WidthPt, HeightPt);
      source = "WMF placeable header";
    } else if (!plausible && Extension == "gif") {
      // At 96 dpi a pixel is 72 / 96 = 0.75 pt, so a GIF 64 pixels wide is taken as 48 pt.
      WidthPt = U16(Bytes, 6) * kGifPointsPerPixel;
      HeightPt = U16(Bytes, 8) * kGifPointsPerPixel;
      gifEstimate = plausible = IsPlausibleSize(WidthPt, HeightPt);
      source = "GIF estimate at 96 dpi";
    }
  }
  if (!plausible) {
    WidthPt = kFallbackWidthPt;
    HeightPt = kFallbackHeightPt;
    source = "fallback 20x12 pt";
  }
  // Also warns when a substitute source worked, because the SDK's own record was unusable.
  if (!plausible || (Extension != "eps" && !recordPlausible))
    WarnMathType("INVALID_DIMENSIONS", Extension + " bounds=(" + std::to_string(Dimensions.Left) + "," +
                                           std::to_string(Dimensions.Top) + "," + std::to_string(Dimensions.Right) +
                                           "," + std::to_string(Dimensions.Bottom) + "), using " + source);

  // Baseline.
  bool haveBaseline = baseline.Found;
  double value = baseline.Value;
  // A GIF records its baseline as a raw word. With a usable SDK record the SDK's baseline is
  // taken; with the pixel estimate the word is scaled, 8 becoming 6 pt; with the fallback size no
  // scale is known and it is dropped.
  if (Extension == "gif" && haveBaseline) {
    if (recordPlausible)
      value = Dimensions.Baseline;
    else if (gifEstimate)
      value = baseline.Value * kGifPointsPerPixel;
    else
      haveBaseline = false;
  }
  // A missing or unusable baseline becomes 0 with a warning, so callers receive a finite value
  // within the plausible range.
  if (!haveBaseline || !std::isfinite(value) || std::fabs(value) > MaxPlausibleSizePt) {
    if (haveBaseline) baselineReason = "Baseline out of range";
    value = 0;
    WarnMathType("INVALID_BASELINE", Extension + " using 0 pt. " + baselineReason);
  }
  BaselinePt = value;
  SessionLog("INFO | MathType graphic format=" + Extension + " MTEF=" + std::to_string(inspection.Version) +
             " geometry=" + Fixed4(WidthPt) + " x " + Fixed4(HeightPt) + " pt baseline=" + Fixed4(BaselinePt) +
             " pt source=" + source);
}
