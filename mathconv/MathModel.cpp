/*
 * Backs the formula tree of one conversion: node memory, budgets, diagnostics, packed colours and
 * the text helpers the passes share. A context takes nodes from its store until the node budget is
 * spent, and they stay at fixed addresses until the store is truncated or destroyed. Passes report
 * through Diagnose, which either records an entry in a bounded list or throws, so a caller cannot
 * count on it returning. Work that may be backed out takes a Checkpoint of the collector first and
 * hands it to Restore. Failures raised here travel as ELatexMTEFError, whose kind separates spent
 * budgets, unsupported input and broken invariants.
 */
#include "mathconv/MathModel.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace {

// Base 1001 gives each component 0..1000 a digit of its own: 1000, 500, 0 packs to 1002001000 +
// 500500 + 0 = 1002501500.
constexpr int32_t ColorRedFactor = 1002001;  // 1001 * 1001
constexpr int32_t ColorGreenFactor = 1001;

// Widening through unsigned char keeps a byte above 0x7F from being sign-extended. Text must end
// in a zero byte.
std::u16string Ascii(const char* Text) {
  std::u16string Result;
  for (; *Text; ++Text) Result.push_back(static_cast<char16_t>(static_cast<unsigned char>(*Text)));
  return Result;
}

// UTF-8 copy of converter text; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::u16string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t Cp = Text[I];
    if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Cp = 0x10000 + ((Cp - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
      Cp = 0xFFFD;
    }
    if (Cp < 0x80) {
      Out.push_back(static_cast<char>(Cp));
    } else if (Cp < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
      Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    }
  }
  return Out;
}

bool IsSurrogate(char16_t Ch) { return Ch >= 0xD800 && Ch <= 0xDFFF; }

}  // namespace

// ---- public records and the exception ----

TMathConversionLimits DefaultMathConversionLimits() {
  // Positional values, so they must follow the declaration order of the fields.
  return TMathConversionLimits{1000000, 4000000, 16777216, 200000, 128};
}

// A value equal to its ceiling is still accepted; zero is refused everywhere.
bool AreMathConversionLimitsValid(const TMathConversionLimits& Limits) {
  return Limits.MaxInputChars > 0 && Limits.MaxOutputChars > 0 && Limits.MaxMTEFBytes > 0 &&
         Limits.MaxNodes > 0 && Limits.MaxDepth > 0 && Limits.MaxDepth <= MaxAcceptedDepth &&
         Limits.MaxInputChars <= MaxAcceptedTextChars && Limits.MaxOutputChars <= MaxAcceptedTextChars &&
         Limits.MaxMTEFBytes <= MaxAcceptedMTEFBytes && Limits.MaxNodes <= MaxAcceptedNodes;
}

// The message spells the ceilings out by hand and must change together with the MaxAccepted
// constants.
void CheckMathConversionLimits(const TMathConversionLimits& Limits) {
  if (!AreMathConversionLimitsValid(Limits))
    throw ELatexMTEFError(meResourceLimit,
                          u"Invalid limits: positive values required; depth <= 256, text <= 64M chars, "
                          u"MTEF <= 256MiB, nodes <= 1000000");
}

bool IsConversionSuccessful(const TMathConversionResult& Result) { return Result.Status != msError; }

ELatexMTEFError::ELatexMTEFError(TMathConversionErrorKind AKind, const std::u16string& AMessage,
                                 int32_t ASourcePosition, int32_t AByteOffset)
    : FKind(AKind), FSourcePosition(ASourcePosition), FByteOffset(AByteOffset), FMessage(AMessage) {
  // Source position 0 means unknown while byte offset 0 is a real place, hence > here and >=
  // below. The UTF-8 copy comes last so that it carries both suffixes.
  if (ASourcePosition > 0) FMessage += u" [LaTeX position " + DecimalText(ASourcePosition) + u"]";
  if (AByteOffset >= 0) FMessage += u" [MTEF byte offset " + DecimalText(AByteOffset) + u"]";
  FMessageUtf8 = ToUtf8(FMessage);
}

// ---- diagnostic collector ----

void TDiagnosticCollector::Add(TMathDiagnosticSeverity Severity, const std::u16string& Code,
                               const std::u16string& Encountered, const std::u16string& Action,
                               const std::u16string& Lost, int32_t SourcePosition, int32_t ByteOffset) {
  // Counted before the strict-mode throw, so the call that fails is included.
  ++FAddCalls;
  if (Mode == mcStrict) throw ELatexMTEFError(meUnsupported, Encountered + u": " + Lost, SourcePosition, ByteOffset);
  if (Items.size() < static_cast<size_t>(MaxDiagnosticEntries)) {
    Items.push_back(TMathDiagnostic{Severity, Code, SourcePosition, ByteOffset, Encountered, Action, Lost});
    return;
  }
  ++FOmitted;
  // Exactly this size means no summary exists yet. The 10000th diagnostic appends it with a count
  // of 1, the 10001st finds a longer list and only rewrites it with 2, so Add never grows the list
  // past one extra entry.
  if (Items.size() == static_cast<size_t>(MaxDiagnosticEntries))
    Items.push_back(TMathDiagnostic{Severity, u"diagnostics.summary", 0, -1, {}, {}, {}});
  TMathDiagnostic& Summary = Items.back();
  // Loss is sticky: a milder diagnostic folded in later does not lower the summary's severity.
  if (Severity == mdLoss) Summary.Severity = mdLoss;
  Summary.Encountered = DecimalText(FOmitted) + u" additional diagnostics";
  Summary.Action = u"Continued conversion; aggregated the bounded diagnostic tail";
  Summary.Lost = u"Individual details after the first 9999 messages";
}

TDiagnosticCheckpoint TDiagnosticCollector::Checkpoint() const {
  TDiagnosticCheckpoint Result;
  Result.Count = static_cast<int32_t>(Items.size());
  Result.Omitted = FOmitted;
  if (!Items.empty()) Result.Last = Items.back();
  return Result;
}

// Only shortens: entries already gone before the call are not refilled, so the checkpoint must
// come from this collector and an earlier moment.
void TDiagnosticCollector::Restore(const TDiagnosticCheckpoint& Saved) {
  const size_t Keep = Saved.Count > 0 ? static_cast<size_t>(Saved.Count) : 0;
  if (Items.size() > Keep) Items.resize(Keep);
  // Brings back a summary entry that was updated after the checkpoint.
  if (Keep > 0 && Items.size() == Keep) Items.back() = Saved.Last;
  FOmitted = Saved.Omitted;
}

// ---- node store ----

TMathNode* TMathNodeStore::Add(TNodeKind Kind) {
  // Default-initialised: the bytes are constructed over one node at a time.
  if (FCount == FChunks.size() * ChunkNodes) FChunks.push_back(std::unique_ptr<TChunk>(new TChunk));
  // Index 70 lands in chunk 2, slot 6. FCount rises only after construction, so Truncate never
  // destroys a node that was not built.
  TMathNode* Node = ::new (FChunks[FCount / ChunkNodes]->Bytes + (FCount % ChunkNodes) * sizeof(TMathNode))
      TMathNode(Kind);
  ++FCount;
  return Node;
}

// Runs from the last node backwards; pointers to the destroyed nodes dangle, those to earlier
// nodes stay valid. A Count at or above the size does nothing.
void TMathNodeStore::Truncate(size_t Count) {
  while (FCount > Count) {
    --FCount;
    Slot(FCount)->~TMathNode();
  }
}

// ---- context ----

TMathContext::TMathContext(const TMathConversionLimits& ALimits, TDiagnosticCollector* ADiagnostics)
    : FLimits(ALimits), FDiagnostics(ADiagnostics) {}

TMathContext::~TMathContext() = default;

TMathNode* TMathContext::NewNode(TNodeKind Kind, TMathStyle MathStyle) {
  // A negative limit is taken as 0; cast directly to size_t it would become a huge budget.
  if (FNodes.size() >= static_cast<size_t>(FLimits.MaxNodes > 0 ? FLimits.MaxNodes : 0))
    throw ELatexMTEFError(meResourceLimit, u"Node count limit exceeded");
  TMathNode* Node = FNodes.Add(Kind);
  Node->MathStyle = MathStyle;
  return Node;
}

// EnterLevel calls this before raising FDepth, and a guard whose constructor throws runs no
// destructor, so the counter stays balanced.
void TMathContext::FailDepth() { throw ELatexMTEFError(meResourceLimit, u"Nesting depth limit exceeded"); }

void TMathContext::Diagnose(TMathDiagnosticSeverity Severity, const std::u16string& Code,
                            const std::u16string& Encountered, const std::u16string& Action,
                            const std::u16string& Lost, int32_t SourcePosition, int32_t ByteOffset) {
  // Same wording as the collector's strict mode; Code and Action do not reach the message.
  if (FDiagnostics == nullptr)
    throw ELatexMTEFError(meUnsupported, Encountered + u": " + Lost, SourcePosition, ByteOffset);
  FDiagnostics->Add(Severity, Code, Encountered, Action, Lost, SourcePosition, ByteOffset);
}

// Works from the node down, one depth level per generation. Literal red text keeps its colour and
// loses only its style.
void TMathContext::ForceBlack(TMathNode* Node) {
  if (Node == nullptr) return;
  TMathLevelGuard Level(*this);
  if (IsDiagnosticRedText(Node)) {
    Node->Style = ssDefault;
  } else {
    // Only a real colour is reported; inherit (-1) turns black silently. If Diagnose throws, the
    // node still has its old colour.
    if (Node->Color > ColorBlack)
      Diagnose(mdSimplification, u"color.force-black", u"RGB " + ColorToRGBText(Node->Color),
               u"Used black for ordinary formula content", u"Original nonblack color", 0, -1);
    Node->Color = ColorBlack;
  }
  // Most slots are empty; skipping them here saves a call each.
  for (TMathNode* Child : {Node->OperatorBody, Node->A, Node->B, Node->C})
    if (Child != nullptr) ForceBlack(Child);
  for (TMathNode* Item : Node->Items)
    if (Item != nullptr) ForceBlack(Item);
}

// ---- colours ----

int32_t PackColor(int32_t R, int32_t G, int32_t B) {
  // Summed in 64 bits so the range test sees the true value. Components are not checked one by
  // one: 3000, 0, 0 fails as 3006003000, but a slightly excessive one spills into its neighbour.
  const int64_t Packed = int64_t{R} * ColorRedFactor + int64_t{G} * ColorGreenFactor + int64_t{B};
  if (Packed < std::numeric_limits<int32_t>::min() || Packed > std::numeric_limits<int32_t>::max())
    throw ELatexMTEFError(meResourceLimit, u"Packed color arithmetic overflow");
  return static_cast<int32_t>(Packed);
}

std::u16string FormatThousandths(int32_t Value) {
  // 64 bits, because negating the smallest int32_t would overflow.
  int64_t V = Value;
  std::u16string Result;
  if (V < 0) {
    Result = u"-";
    V = -V;
  }
  Result += DecimalText(V / 1000);
  if (const int64_t Rest = V % 1000; Rest != 0) {
    // Zeros are padded in front before trailing ones are cut: 1050 leaves 50, then "050", then
    // "05", giving "1.05". Rest is not zero, so the cutting stops at a digit.
    std::u16string Digits = DecimalText(Rest);
    Digits.insert(0, 3 - Digits.size(), u'0');
    while (Digits.back() == u'0') Digits.pop_back();
    Result += u"." + Digits;
  }
  return Result;
}

// Undoes PackColor: for 1002501500, R is 1000, G is 1001500 - 1001000 = 500 and B is 0. Expects a
// colour from black up, not the inherit value.
std::u16string ColorToRGBText(int32_t Color) {
  const int32_t R = Color / ColorRedFactor;
  const int32_t G = Color / ColorGreenFactor - R * ColorGreenFactor;
  const int32_t B = Color % ColorGreenFactor;
  return FormatThousandths(R) + u"," + FormatThousandths(G) + u"," + FormatThousandths(B);
}

// Exact matches only, so inherited and other colours must have been resolved beforehand, as
// ForceBlack does.
std::u16string ColorToCMYKText(int32_t Color) {
  if (Color == ColorBlack) return u"0,0,0,1";
  if (Color == DiagnosticRed) return u"0,1,1,0";
  throw ELatexMTEFError(meInvariant, u"Unprepared formula color");
}

// ---- text helpers ----

std::u16string DecimalText(int64_t Value) {
  char Buffer[24];
  // to_chars writes no terminator and Ascii stops only at one; the longest value takes 20
  // characters, which leaves room for it.
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  (void)Ec;  // 24 bytes always hold a 64-bit integer
  *End = '\0';
  return Ascii(Buffer);
}

bool TryParseDecimal(const std::u16string& Text, double& Value) {
  Value = 0;
  size_t First = 0;
  size_t Last = Text.size();
  while (First < Last && Text[First] <= u' ') ++First;
  while (Last > First && Text[Last - 1] <= u' ') --Last;
  if (First == Last) return false;
  std::string Ascii;
  // This filter keeps out "inf" and "nan", which from_chars would accept, and makes the narrowing
  // cast lossless.
  for (size_t I = First; I < Last; ++I) {
    const char16_t Ch = Text[I];
    if (Ch != u'+' && Ch != u'-' && Ch != u'.' && !(Ch >= u'0' && Ch <= u'9')) return false;
    Ascii.push_back(static_cast<char>(Ch));
  }
  // from_chars takes no "+" sign; one leading "+" is allowed, a second sign is not.
  size_t Start = 0;
  if (Ascii[0] == '+') {
    Start = 1;
    if (Ascii.size() == 1 || Ascii[1] == '+' || Ascii[1] == '-') return false;
  }
  double Parsed = 0;
  const char* Begin = Ascii.data() + Start;
  const char* End = Ascii.data() + Ascii.size();
  const auto [Ptr, Ec] = std::from_chars(Begin, End, Parsed, std::chars_format::fixed);
  // from_chars stops at the first character that does not fit, so "1.2.3" and "1-2" are caught by
  // Ptr != End; out-of-range numbers fail through Ec.
  if (Ec != std::errc() || Ptr != End) return false;
  Value = Parsed;
  return true;
}

// "\alpha\," passes; "\alpha x" fails, since a space after a control word is not a new backslash.
bool IsLiteralCommandRun(const std::u16string& Text) {
  if (Text.empty()) return false;
  size_t I = 0;
  while (I < Text.size()) {
    if (Text[I] != u'\\') return false;
    ++I;
    if (I >= Text.size()) return false;
    if (IsAsciiLetter(Text[I])) {
      while (I < Text.size() && IsAsciiLetter(Text[I])) ++I;
    } else {
      // A control symbol is a single UTF-16 unit, so half of a surrogate pair cannot be one. A
      // backslash followed by a space is accepted.
      if (Text[I] < u' ' || IsSurrogate(Text[I])) return false;
      ++I;
    }
  }
  return true;
}

// ForceBlack exempts exactly these nodes; red text with ordinary words does not qualify and turns
// black.
bool IsDiagnosticRedText(const TMathNode* Node) {
  return Node != nullptr && Node->Kind == nkText && Node->Color == DiagnosticRed && IsLiteralCommandRun(Node->Text);
}
