// The stand-in for the MathType SDK library: the 22 entry points of
// equations/MT6Api.h with C linkage. It takes MTEF 5, checks it with our own
// header check and record model, and writes EPS, WMF or GIF files that carry
// the MTEF byte for byte where the container readers find it, drawing the
// formula's canonical LaTeX on one line. Every failure is a negative result
// and leaves no file.
//
// The folder mt6stub/, unit by unit:
// the stand-in MathType SDK, `libmt6.so` beside the executable: checks the MTEF
// with our header check and record model, draws the canonical LaTeX on one line
// in a monospaced font (EPS Courier, WMF text records, GIF rasterised with
// FreeType from the face fontconfig finds) and writes the file with the MTEF
// embedded by the mirror writers. Test programs in `build/tests` get their own
// copy with a fault switch (`LUMOVAR_MT6_FAULT`: crash, crash-once, hang, -5,
// -14, file-14, no-dims).
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "equations/MT6Api.h"
#include "equations/Zirvo.Core.h"
#include "equations/Zirvo.MTEFRecords.h"
#include "foundation/OvrantXml.h"
#include "mt6stub/MT6StubDrawing.h"
#include "platform/ChildProcess.h"
#include "platform/FileOps.h"

#define MT6_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kMTOk = 0;
constexpr int32_t kNotRunning = -5;
constexpr int32_t kBadFile = -10;
constexpr int32_t kNoData = -11;
constexpr int32_t kNotConverted = -14;
constexpr int32_t kBadPrefs = -15;
constexpr int32_t kBadPath = -16;
constexpr int32_t kFileAccess = -17;
constexpr int32_t kFileWrite = -18;
constexpr uint64_t kMaxPrefFileBytes = 16777216;
constexpr int32_t kMaxMTEFBytes = 16777216;
constexpr int32_t kApiVersion = 0x0600;

struct TStubState {
  std::mutex Lock;
  bool Connected = false;
  int32_t TextSizePt = 10;  // applied preferences; a transform consumes them
  int32_t LastStatus = 0;
};
TStubState& State() {
  static TStubState state;
  return state;
}

// Preferences: lines of Name=Value; "TextSize" (points) is understood,
// anything else is ignored and its default kept.
int32_t TextSizeFrom(const char* Prefs) {
  int32_t size = 10;
  std::string_view text(Prefs);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    constexpr std::string_view key = "TextSize=";
    if (line.substr(0, key.size()) != key) continue;
    int32_t v = 0;
    std::string_view value = line.substr(key.size());
    auto r = std::from_chars(value.data(), value.data() + value.size(), v);
    if (r.ec == std::errc() && r.ptr == value.data() + value.size() && v >= StubMinTextSizePt &&
        v <= StubMaxTextSizePt)
      size = v;
  }
  return size;
}

#ifdef LUMOVAR_MT6_FAULTS
// Test builds only: LUMOVAR_MT6_FAULT makes MTXFormEqn crash ("crash", or
// "crash-once:<marker file>" the first time only), hang ("hang"), return -5
// or -14 without a file, write a file and return -14 ("file-14"), or render
// but leave the dimensions record empty ("no-dims").
// Returns true with Result set when a fault replaces the transform.
bool InjectFault(const char* Path, int32_t& Result) {
  const char* fault = std::getenv("LUMOVAR_MT6_FAULT");
  if (!fault || !*fault) return false;
  std::string f(fault);
  if (f.rfind("crash-once:", 0) == 0) {
    platform::FileHandle marker;
    if (marker.CreateNew(f.substr(11)) != 0) return false;  // crashed before: render
    f = "crash";
  }
  if (f == "crash") std::raise(SIGSEGV);
  if (f == "hang")
    for (;;) platform::SleepMilliseconds(1000);
  if (f == "-5") return Result = kNotRunning, true;
  if (f == "-14") return Result = kNotConverted, true;
  if (f == "no-dims") return false;
  if (f == "file-14") {
    WriteNewFile(Path, std::vector<uint8_t>{'%', '!', 'P', 'S'});
    return Result = kNotConverted, true;
  }
  return false;
}
#endif

int32_t Transform(const std::vector<uint8_t>& MTEF, int32_t DstFmt, const std::string& Path, TMTDimensions* Dims,
                  int32_t TextSize) {
  TMTEFBlock block;
  try {
    CheckMTEFHeader(MTEF, block);
    if (block.Version != 5) return kNotConverted;
    TMTEFDocument check(MTEF, false);
  } catch (const Exception&) {
    return kNotConverted;
  }
  const std::string text = StubDrawnText(MTEF, TextSize);
  const TStubGeometry g = StubGeometryFor(text, TextSize);
  std::vector<uint8_t> bytes;
  switch (DstFmt) {
    case MTXFormFmtEPS: bytes = StubDrawEps(MTEF, text, g); break;
    case MTXFormFmtWMF: bytes = StubDrawWmf(MTEF, text, g); break;
    case MTXFormFmtGIF: bytes = StubDrawGif(MTEF, text, g); break;
    default: return kNoData;
  }
  // Created exclusively, so an existing file is never replaced; a failed
  // write removes what it created. Neither a temporary name nor a sync: the
  // caller reads the file only after this returns and makes its own durable
  // copy.
  WriteNewFile(Path, bytes);
  if (Dims) *Dims = TMTDimensions{g.BaselinePt, 0, 0, g.WidthPt, g.HeightPt};
  return kMTOk;
}

}  // namespace

MT6_EXPORT int32_t MTAPIVersion(int32_t) { return kApiVersion; }

MT6_EXPORT int32_t MTAPIConnect(int32_t, int32_t) {
  std::lock_guard<std::mutex> hold(State().Lock);
  State().Connected = true;
  return kMTOk;
}

MT6_EXPORT int32_t MTAPIDisconnect(void) {
  std::lock_guard<std::mutex> hold(State().Lock);
  if (!State().Connected) return kNotRunning;
  State().Connected = false;
  return kMTOk;
}

MT6_EXPORT int32_t MTEquationOnClipboard(void) { return 0; }
MT6_EXPORT int32_t MTClearClipboard(void) { return kMTOk; }
MT6_EXPORT int32_t MTGetLastDimension(int32_t) { return kNoData; }
MT6_EXPORT int32_t MTOpenFileDialog(int32_t, const char*, const char*, char*, int32_t) { return kNoData; }
MT6_EXPORT int32_t MTGetPrefsFromClipboard(char*, int32_t) { return kNoData; }

MT6_EXPORT int32_t MTGetPrefsFromFile(const char* PrefFile, char* Prefs, int32_t PrefsLen) {
  if (!PrefFile || PrefsLen < 0) return kBadPath;
  std::vector<uint8_t> data;
  if (platform::ReadRegularFile(PrefFile, kMaxPrefFileBytes, data) != 0) return kFileAccess;
  const int32_t size = static_cast<int32_t>(data.size());
  if (PrefsLen == 0) return size;  // the length the caller must provide
  if (!Prefs) return kBadPrefs;
  const int32_t n = std::min(size, PrefsLen);
  std::memcpy(Prefs, data.data(), static_cast<size_t>(n));
  return n;
}

MT6_EXPORT int32_t MTConvertPrefsToUIForm(const char*, char*, int32_t) { return kNoData; }
MT6_EXPORT int32_t MTGetPrefsMTDefault(char*, int32_t) { return kNoData; }
MT6_EXPORT int32_t MTSetMTPrefs(int32_t, const char*, int32_t) { return kMTOk; }

MT6_EXPORT int32_t MTGetTranslatorsInfo(int32_t* Total, int32_t* MaxName, int32_t* MaxDesc, int32_t* MaxFile) {
  for (int32_t* p : {Total, MaxName, MaxDesc, MaxFile})
    if (p) *p = 0;
  return kMTOk;
}

MT6_EXPORT int32_t MTEnumTranslators(int32_t, char*, int32_t, char*, int32_t, char*, int32_t) { return kNoData; }

MT6_EXPORT int32_t MTXFormReset(void) {
  std::lock_guard<std::mutex> hold(State().Lock);
  State().TextSizePt = 10;
  return kMTOk;
}

MT6_EXPORT int32_t MTXFormAddVarSub(int32_t, int32_t, const char*, int32_t, int32_t, const char*, int32_t, int32_t) {
  return kMTOk;
}
MT6_EXPORT int32_t MTXFormSetTranslator(int32_t, const char*) { return kMTOk; }

MT6_EXPORT int32_t MTXFormSetPrefs(int32_t PrefType, const char* Prefs) {
  if (PrefType != MTPrefsKindData || !Prefs) return kBadPrefs;
  std::lock_guard<std::mutex> hold(State().Lock);
  State().TextSizePt = TextSizeFrom(Prefs);
  return kMTOk;
}

MT6_EXPORT int32_t MTXFormEqn(int32_t Src, int32_t SrcFmt, const char* SrcData, int32_t SrcDataLen, int32_t Dst,
                              int32_t DstFmt, char*, int32_t, const char* DstPath, TMTDimensions* Dims) {
  int32_t textSize;
  {
    std::lock_guard<std::mutex> hold(State().Lock);
    if (!State().Connected) return kNotRunning;
    textSize = State().TextSizePt;
    State().TextSizePt = 10;  // a transform consumes the preferences
  }
  if (Dims) *Dims = TMTDimensions{};
  if (Src != MTXFormSrcMTEF || SrcFmt != MTXFormSrcFmtMTEF || Dst != MTXFormDstFile) return kNoData;
  if (!SrcData || SrcDataLen <= 0 || SrcDataLen > kMaxMTEFBytes) return kBadFile;
  if (!DstPath || !*DstPath) return kBadPath;
  if ((DstFmt == MTXFormFmtWMF || DstFmt == MTXFormFmtGIF) && !Dims) return kNoData;
  int32_t rc = kMTOk;
#ifdef LUMOVAR_MT6_FAULTS
  if (InjectFault(DstPath, rc)) return State().LastStatus = rc;
#endif
  try {
    const std::vector<uint8_t> mtef(reinterpret_cast<const uint8_t*>(SrcData),
                                    reinterpret_cast<const uint8_t*>(SrcData) + SrcDataLen);
    rc = Transform(mtef, DstFmt, DstPath, Dims, textSize);
#ifdef LUMOVAR_MT6_FAULTS
    const char* fault = std::getenv("LUMOVAR_MT6_FAULT");
    if (Dims && fault && std::string_view(fault) == "no-dims") *Dims = TMTDimensions{};
#endif
  } catch (const EOSError&) {
    rc = kFileWrite;
  } catch (...) {
    rc = kNotConverted;
  }
  if (rc < 0 && Dims) *Dims = TMTDimensions{};
  State().LastStatus = rc;
  return rc;
}

MT6_EXPORT int32_t MTXFormGetStatus(int32_t) { return State().LastStatus; }
MT6_EXPORT int32_t MTPreviewDialog(void*, const char*, const char*, const char*, const char*, int32_t, void*) {
  return kNoData;
}
MT6_EXPORT int32_t MTGetPathToMathType(char* Path, int32_t PathLen) {
  if (!Path || PathLen <= 0) return kBadPath;
  Path[0] = 0;
  return kNoData;
}
