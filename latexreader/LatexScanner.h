#pragma once
// The reader walks LaTeX source with a cursor instead of tokenizing it: a
// TScan is a view of one text and a 0-based position. The primitives below
// read control sequences, groups, comments and raw arguments; each advances
// the cursor past what it read and, where it reports false, leaves the cursor
// where it was. Groups and excerpts are views into the scanned text, so the
// text must outlive them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TGroupMemo;

struct TScan {
  std::u16string_view S;
  size_t P = 0;  // next character; P >= S.size() is the end
  // The last character of S is a line feed appended to an included file.
  bool SyntheticLineBreak = false;
  // Match results kept from a failed group scan, so that a run of unmatched
  // "{" or "[" is not scanned to the end once per character.
  std::shared_ptr<TGroupMemo> Memo;

  TScan() = default;
  explicit TScan(std::u16string_view Text, bool Synthetic = false) : S(Text), SyntheticLineBreak(Synthetic) {}
  bool AtEnd() const { return P >= S.size(); }
  char16_t Peek() const { return P < S.size() ? S[P] : char16_t(0); }
};

// "@" is always a letter of control words.
inline bool IsLetter(char16_t Ch) { return (Ch >= u'@' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z'); }
inline bool IsBlankChar(char16_t Ch) { return Ch == u' ' || Ch == u'\t' || Ch == u'\n' || Ch == u'\r'; }
inline bool IsLineEnd(char16_t Ch) { return Ch == u'\n' || Ch == u'\r'; }
inline bool IsHighSurrogate(char16_t Ch) { return Ch >= 0xD800 && Ch <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t Ch) { return Ch >= 0xDC00 && Ch <= 0xDFFF; }
// UTF-16 units of the character at Pos (2 for a whole surrogate pair).
size_t CharUnits(std::u16string_view S, size_t Pos);

// The cursor is on a backslash. Name: the run of letters, or the one character
// after the backslash (a surrogate pair whole), or empty at the end.
void ReadControlSequence(TScan& Scan, std::u16string_view& Name);
// From "%" through its line end and the spaces and tabs of the next line.
void SkipComment(TScan& Scan);
// Blanks, comments and line ends before an argument. Optional: at most one
// line end (or comment) may stand between a command and its [..] argument.
void SkipBlanks(TScan& Scan, bool Optional);
// Spaces and tabs after a control word and one line end with the blanks of
// the next line, unless that line is blank (then nothing is skipped).
void SkipSpacesAfterWord(TScan& Scan);
// A balanced "{..}" or "[..]" group after blanks; Text is its content.
bool ReadGroup(TScan& Scan, std::u16string_view& Text, char16_t Open);
// The source from Start to the cursor, without a synthetic final line feed.
std::u16string_view SourceSince(const TScan& Scan, size_t Start);
std::u16string StripComments(std::u16string_view Text);
// Name is one entry of the "|"-separated List.
bool InList(std::u16string_view Name, std::u16string_view List);

bool IsVerbatimCommand(std::u16string_view Name);
// The raw argument of a verbatim-like command; the cursor is behind its name.
bool SkipVerbatimArgument(TScan& Scan, std::u16string_view Name, std::u16string_view& Text);
// A "*" and one \verb argument delimited on one line.
bool SkipVerbDelimited(TScan& Scan);
// D at top level (comments, control sequences and groups skipped); the
// cursor ends after D.
bool FindDelimiter(TScan& Scan, std::u16string_view D);
// The body up to the matching \end{Env}; the cursor ends after it. False:
// Body is the rest of the text and the cursor is at the end.
bool FindEnvironmentEnd(TScan& Scan, std::u16string_view Env, std::u16string_view& Body);
// A top-level \begin{document}, with every engine test answered as XeTeX.
bool HasDocumentBegin(std::u16string_view Text);
bool IsReservedName(std::u16string_view Name);
bool IsMathEnvironment(std::u16string_view Name);

// Entries of one option list (a class's, a package's, \geometry's), and the
// units of one entry.
constexpr size_t kMaxOptionEntries = 1024;
constexpr size_t kMaxOptionEntryUnits = 2048;
// Splits an option list at top-level commas; false when it is not usable.
bool ParseOptionList(std::u16string_view Text, std::vector<std::u16string>& List);
// Text ends in a letter run preceded by an odd number of backslashes.
bool EndsWithControlWord(std::u16string_view Text);
// Appends Piece, with a blank first when Result ends in a control word and
// Piece begins with a letter, so that the two stay separate tokens.
void AppendSpaced(std::u16string& Result, std::u16string_view Piece);

// ---- macros -----------------------------------------------------------------

constexpr int32_t kMaxMacroArgs = 9;
constexpr size_t kMaxPatternTokens = 32;
constexpr size_t kMaxPatternTokenUnits = 256;
constexpr size_t kMaxPatternScan = 1000000;

// A document macro, an environment half, a register or a switch. Immutable
// once defined: shared, so an expansion in progress survives a redefinition.
struct TMacro {
  std::u16string Body;
  std::u16string DefaultArg;
  std::u16string CounterKey;
  std::u16string ParentCounter;
  std::u16string LeftDelimiter, RightDelimiter;
  int32_t Count = 0;
  bool HasDefault = false;
  // Slots 1..9 (index 0 unused) as the arguments are numbered.
  std::array<char16_t, 10> ArgKind{};
  std::array<char16_t, 10> ArgOpen{};
  std::array<char16_t, 10> ArgClose{};
  std::array<std::u16string, 10> ArgDefault{};
  std::array<bool, 10> ArgNoSpace{};
  std::array<int32_t, 10> EmbellishmentEnd{};
  std::array<std::vector<std::u16string>, 10> DefPattern{};
  bool HasPattern = false;
  // The file the definition was read from, for the reader's messages.
  std::string Origin;
  // For a document meaning of a command the reader handles: whether it relies
  // on code the reader keeps as source, as decided at the reader's definition
  // serial CheckedSerial (UINT64_MAX: not decided).
  mutable uint64_t CheckedSerial = UINT64_MAX;
  mutable bool ReliesOnKeptSource = false;

  virtual ~TMacro() = default;
};
using TMacroPtr = std::shared_ptr<const TMacro>;

// \let of a command that is no document macro: the body is "\" + Command,
// and a call reaches that command's built-in meaning even after the document
// redefines it (TeX's \let copies a meaning, not a name).
struct TAliasMacro : TMacro {
  std::u16string Command;
};

// One delimiter token of a \def parameter text; false when none can be read
// (Token is then empty for "no token" at a blank that could not be skipped).
bool ReadPatternToken(TScan& Scan, std::u16string& Token);
// Reads items until Tokens follow; Argument is the source before them (one
// braced group without its braces). AtOnce: the tokens must come first.
// Scanned counts the units passed over (also on failure).
bool MatchPattern(TScan& Scan, const std::vector<std::u16string>& Tokens, bool AtOnce, std::u16string& Argument,
                  size_t& Scanned);
// Behind \def\name: parameter text and body into Macro.
bool ReadDefParameters(TScan& Scan, TMacro& Macro);
// Open .. Close at top level after optional blanks.
bool ReadDelimitedArgument(TScan& Scan, char16_t Open, char16_t Close, std::u16string_view& Text);
bool IsValueTest(std::u16string_view Name);
// Reads the test's groups and gives the chosen branch.
bool EvaluateValueTest(TScan& Scan, std::u16string_view Name, std::u16string& Text);
