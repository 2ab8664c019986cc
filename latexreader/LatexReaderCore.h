#pragma once
// The state of one project read (TReader) and everything the reader's units
// share: the include stack, local packages and their options, the builders of
// the article document, the parse loop and command dispatcher, TeX groups and
// macro tables, macro expansion and the finishing pass. One TReader lives for
// one call of ReadLatexProject; no state outlives it.
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"
#include "latexreader/bib/TexBibliography.h"

#include "foundation/OvrantLog.h"

// Limits of a read; each is fatal (EConvertError) or bounds a reader as named.
constexpr uint64_t kMaxSourceBytes = 64ull * 1024 * 1024;
// All reads of source files in one read, the same file counted each time:
// their number and their characters (twice the largest file).
constexpr int32_t kMaxSourceReads = 16384;
constexpr int64_t kMaxSourceUnitsRead = 128ll * 1024 * 1024;
constexpr size_t kMaxIncludeDepth = 48;
constexpr int32_t kMaxParseDepth = 96;
// Calls kept as source because their expansion met the nesting limit; past
// this many the limit is fatal again, since a macro that redefines its
// callee at every level would otherwise meet it for every leaf of a tree.
constexpr int32_t kMaxAbandonedExpansions = 256;
constexpr size_t kMaxOpenGroups = 256;
constexpr int64_t kExpansionBudget = 32000000;
// Expansions parsed into the document (macros, environments, \csname, loops):
// a doubling chain of short macros stays far below the character budget but
// pays the dispatcher's cost once per call.
constexpr int64_t kMaxExpansions = 2000000;
constexpr size_t kBoundedBudget = 1000000;
constexpr size_t kMaxForwardedOptions = 1000000;
constexpr size_t kMaxOptionHandler = 1000000;
constexpr size_t kMaxWarnQuoteUnits = 1024;
// Warning lines of one read: distinct lines per kind (the message without
// the name it reports), and of all kinds; the rest are counted at the end of
// the read. A line identical to one already written is only counted.
constexpr int32_t kMaxWarningsPerKind = 1000;
constexpr int32_t kMaxWarningLines = 10000;
// Distinct ERROR lines, and lines of every kind, one read writes.
constexpr int32_t kMaxErrorLines = 10000;
constexpr int32_t kMaxReadLogLines = 100000;
constexpr int32_t kCancelEvery = 256;
constexpr size_t kMaxExplBlock = 0x4000;
// Macro text looked through to decide whether a definition of a command the
// reader handles relies on code kept as source: per decision, and in all.
constexpr size_t kMaxMeaningScanUnits = 256 * 1024;
constexpr int64_t kMaxMeaningScanTotal = 64ll * 1024 * 1024;
// Cells of all tables of one read (rows x columns, nested tables included),
// sized to what one story holds well inside the package's entry limit.
constexpr int64_t kMaxDocumentTableCells = 100000;
// Text of the document's own environments held at once (each open level
// parses a copy of its body between its begin and end code).
constexpr int64_t kMaxEnvironmentCopyUnits = 64ll * 1024 * 1024;
// Formulas.
constexpr size_t kMaxMathSource = 1000000;
constexpr size_t kMathBudget = 2000000;
constexpr int32_t kMaxMathDepth = 25;
constexpr int32_t kMaxMathExpansions = 2048;
constexpr size_t kMaxMathBody = 100000;
// File-name arguments.
constexpr int32_t kMaxFileNameDepth = 16;
constexpr int32_t kMaxFileNameTexts = 256;
constexpr size_t kMaxFileNameUnits = 32767;

// TeX quantities after a command (LatexCommandsText): one dimension (signs, a
// factor and a unit keyword, or a register; Infinite also takes fil, fill and
// filll), and glue (a dimension with optional "plus" and "minus" parts;
// Natural is the dimension's text).
bool ReadTexDimension(TScan& Scan, bool Infinite);
bool ReadTexGlue(TScan& Scan, std::u16string_view& Natural);
// A font, size or family declaration without arguments, which LaTeX also
// takes as an environment (\begin{em}).
bool IsTextDeclaration(std::u16string_view Name);
// The names each unit's own table handles (whatever the document defines).
bool IsDocumentCommandName(std::u16string_view Name);
bool IsReferenceCommandName(std::u16string_view Name);
bool IsInternalCommandName(std::u16string_view Name);
bool IsPackageCommandName(std::u16string_view Name);

// Counter reset and appearance rules (sectioning levels: chapter 0 ..
// subsubsection 3).
struct TCounterRule {
  int32_t ResetMask = 0;
  int32_t Prefix = -1;
  std::u16string Style;
};

struct TGlossaryTerm {
  std::u16string Title;
  std::u16string Description;
  bool Acronym = false;
  bool Used = false;
  std::u16string FirstTarget;
};

// A numbered object that a \label can name.
class TLabelAnchor {
 public:
  TXmlNode Element;
  std::u16string Number;
  std::u16string Key;
  std::u16string HeadingName;
  std::u16string SubNumber;
  bool Ambiguous = false;
};

// One \hypertarget, \hyperlink or \hyperref.
class THyperOccurrence {
 public:
  std::u16string Kind;
  std::u16string Key;
  std::string SourceFile;
  TXmlNode Element;
  TXmlNode CaptionEnd;
  bool Usable = false;
};

// One open TeX group: its macros and the reader state restored at its end.
class TScope {
 public:
  std::map<std::u16string, TMacroPtr, std::less<>> Macros;
  std::u16string PrevFmt;
  std::u16string PrevTarget;
  std::string PrevGraphicsBase;
  TLabelAnchor* PrevAnchor = nullptr;
  std::vector<std::u16string> PrevGraphics;
  bool ExplicitGroup = false;
  size_t PrevColumnCount = 0;
  std::u16string PrevAlignment;
  std::u16string PrevTitleSize;
  std::u16string PrevTitleCommand;
  std::u16string PrevRunFamily;
  std::u16string PrevInk;
  TTableMetrics PrevMetrics{};
};

// Code registered to run later (\AtBeginDocument, \AtEndOfClass).
struct THook {
  std::u16string Code;
};

// A local package or class while it is read.
class TPackageScope {
 public:
  std::vector<std::u16string> Names;
  std::vector<std::u16string> Handlers;
  std::vector<THook> AtEnd;
  std::u16string ExplicitOptions;
  std::u16string DefaultHandler;
  bool IsClass = false;
  bool Processed = false;
};

// Upper-case Roman numeral for 1..3999, else empty.
void RomanNumeral(int32_t N, std::u16string& Text);
// An enumitem label the reader numbers itself: "\roman*)", "\alph*." and the like.
bool IsItemLetterForm(std::u16string_view Print);
// \today's text: "December 19, 2026", or "19 декабря 2026 г." for Russian.
std::u16string LatexDateText(int Year, int Month, int Day, bool Russian);
// One of polyglossia's language names ("russian"), lower-case.
bool IsPolyglossiaLanguage(std::u16string_view Name);

// The panel fields an environment restores when it closes the panel it opened.
struct TPanelState {
  int32_t Panel = 0;
  std::u16string PanelLine, PanelKind, PanelSpec, PanelSide, PanelVAlign;
  int32_t MultiCount = 0, CurrentColumn = 0;
};

// Sectioning level of a counter parent: chapter 0 .. subsubsection 3, else -1.
int32_t SectionLevel(std::u16string_view Name);
// The plain-text name of a heading for \nameref, empty when it has markup.
void HeadingPlainName(std::u16string_view Text, std::u16string& Name);

using TTextTable = std::unordered_map<std::u16string, std::u16string>;

// "The file exists" for names a document gives: a regular file after links
// are followed. Folders, FIFOs and devices never count, and a name the system
// cannot take (NUL, too long) is absent.
bool IsRegularFileAt(const std::string& Path);

// The lines of one read on their way to the run's log: a warning or error
// line identical to one already written is counted instead (progress and
// INFO lines pass), and the ERROR lines and all lines are bounded. Finish
// writes one line per repeated message with its count.
class TReadLog final : public TStringsRelay {
 public:
  using TStringsRelay::TStringsRelay;
  int Add(const std::string& Line) override;
  // True, and counted, when Line was written before.
  bool Repeated(const std::string& Line);
  void Finish(const std::string& File);

 private:
  std::unordered_map<std::string, int64_t> Written;  // each line written, and its repeats
  // The entries of Written repeated, by first repeat (map entries never move).
  std::vector<std::pair<const std::string, int64_t>*> RepeatOrder;
  int32_t ErrorLines = 0, InformationLines = 0;
  int64_t ErrorsPast = 0, LinesPast = 0;
};

class TReader {
 public:
  TReader();
  virtual ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // ---- core and files -------------------------------------------------------
  // Reads the project of main file A into Doc and returns it (moved out).
  TXmlDocument Run(const std::string& A, TStrings* L);
  // SourceText is the command that asked for the file, kept when the file
  // is not read.
  void ReadSourceFile(const std::string& FileName, std::u16string_view SourceText = {});
  std::string ProjectFolder() const;
  static std::string JoinPath(const std::string& Folder, const std::string& Name);
  static std::string ResolveTexPath(const std::string& Folder, const std::string& Name);
  static std::u16string IncludeKey(std::u16string_view Name);
  // Full path inside the project folder (canonical comparison, by components).
  bool InsideProject(const std::string& Path) const;
  void LoadLocalPackage(std::u16string_view Name, std::u16string_view Ext, std::u16string_view Options);
  bool PackageCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  // Whether \usepackage or \RequirePackage named Package.
  bool PackageNamed(std::u16string_view Package) const;
  void ProcessOptions(std::u16string_view List, bool Execute, bool Star);
  void RunOptionHandler(std::u16string_view Option, std::u16string_view Code);
  void RunHooks(std::vector<THook>& List);
  void Finish();

  // ---- builders and messages ------------------------------------------------
  void EnsureParagraph();
  void AddText(std::u16string_view Value, bool Separate = false);
  void FlushSpace();
  void FlushRun();
  void EndParagraph();
  void StampBlock(TXmlNode Block);
  void BreakBefore();
  void EmitRoleBlock(std::u16string_view Text, std::u16string_view Role, std::u16string_view ListTitle);
  void EmitMath(std::u16string_view Source, bool Display, std::u16string_view Code);
  bool EmitLinkRun(std::u16string_view Text, TXmlNode& Run);
  void AddHyperOccurrence(std::u16string_view Kind, std::u16string_view Key, std::u16string_view Text);
  void EmitCitation(std::u16string_view Keys, std::u16string_view Prefix, std::u16string_view Suffix,
                    std::u16string_view Raw);
  // Counts one expansion of Units characters against the read's budgets
  // (fatal past them).
  void CountExpansion(size_t Units);
  void Warn(std::u16string_view Message);
  void Warn(const std::string& Message);
  // LogDetail, when given, follows the message in the log line only.
  void ErrorText(const std::string& File, std::u16string_view Message, std::u16string& Marker,
                 const std::string& LogDetail = {});
  void ReportError(std::u16string_view Message, std::u16string_view SourceText = {},
                   const std::string& LogDetail = {});
  void FlushPreambleIssues();
  // A piece past one of the read's budgets stays source: the first with the
  // ERROR line Error, later ones with the warning.
  void KeepPastBudget(bool& Reported, std::u16string_view Error, std::u16string_view Warning,
                      std::u16string_view Source);
  // One line per warning kind that went past its limit, with the count.
  void LogSuppressedWarnings();
  // Whether a warning line may be written (counted when it may). Kind is the
  // message without the name it reports; the second form derives it.
  bool WarningAllowed(const std::string& Kind, const std::string& Message);
  bool WarningAllowed(const std::string& Message);
  // True, and counted, when this read has written Line before.
  bool LineRepeated(const std::string& Line);
  TLabelAnchor* AddAnchor(TXmlNode Element, std::u16string_view Number);

  // ---- parse loop and dispatcher --------------------------------------------
  void ParseText(std::u16string_view Text, bool SyntheticLineBreak = false);
  void SkipWhitespace(TScan& Scan);
  void DispatchCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  void PreserveUnsupported(TScan& Scan, std::u16string_view Name, size_t Start);
  bool RequireGroup(TScan& Scan, std::u16string_view Name, size_t Start, std::u16string_view& Arg);
  static bool ReadStar(TScan& Scan);
  void BeginEnvironment(TScan& Scan, std::u16string_view Name, size_t Start);

  // ---- groups and macros ----------------------------------------------------
  void PushScope(bool Explicit);
  void PopScope();
  // Parses Text as one TeX group; Lead (a declaration the group begins with)
  // is parsed first in the same group, so Text is not copied behind it.
  void ParseGroup(std::u16string_view Text, std::u16string_view Lead = {});
  TMacroPtr FindMacro(std::u16string_view Name) const;
  // The document macro the dispatcher expands for Name: FindMacro's, unless
  // that is a meaning of a command the reader handles that gives way to the
  // reader's own (KeepReaderMeaning).
  TMacroPtr DocumentMeaning(std::u16string_view Name);
  // Into the innermost open group, or with Global into the outermost table
  // (every group's own meaning of the name is dropped).
  void DefineMacro(std::u16string_view Name, TMacroPtr Macro, bool Global = false);
  // A new macro whose origin is the file being read.
  std::shared_ptr<TMacro> NewMacro() const;
  // Whether the reader handles the command itself (the dispatcher's handlers
  // before and after the document macros), as the document stands now.
  bool IsReaderCommand(std::u16string_view Name) const;
  // Whether BeginEnvironment reads the environment itself.
  bool IsReaderEnvironment(std::u16string_view Env) const;
  // Whether the reader's own meaning of a command or environment it handles
  // stays although the document defines it: Macro (and EndHalf, for an
  // environment) relies on what the reader keeps as source. Decided when the
  // name is used, as the macros stand then; one INFO line per name, naming
  // the file of the definition (NoteKeptMeaning).
  bool KeepReaderMeaning(std::u16string_view Defined, bool Environment, const TMacro& Macro,
                         const TMacro* EndHalf = nullptr);
  void NoteKeptMeaning(std::u16string_view Defined, bool Environment, const std::string& Origin);

  // ---- macro expansion ------------------------------------------------------
  bool ExpandMacro(TScan& Scan, const TMacro& Macro, bool Bounded, std::u16string& Expansion, bool& EndsInWord);
  bool ExpandMathSource(std::u16string_view Source, std::u16string& Expanded);
  bool ResolveFileArgument(std::u16string_view Text, std::u16string& Name);
  bool ParseArgSpec(TMacro& Macro, std::u16string_view Spec, bool IsEnvironment);

  // ---- TeX programming: \loop, \csname/\expandafter, registers, conditionals, expl3
  bool LoopCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool UnrollLoop(std::u16string_view Body);
  bool CsnameCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool GetRegister(std::u16string_view Name, int32_t& Value) const;
  void SetRegister(std::u16string_view Name, int32_t Value, bool Global);
  bool RegisterCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool ConditionalCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  // Skips to the matching \fi (or \else when AtElse is given); false at the end of the text.
  bool SkipConditionalBranch(TScan& Scan, bool* AtElse);
  bool RecognizeExplBlock(std::u16string_view Code);
  // True when Scan reads the own text of the source file being read.
  bool IsFileText(const TScan& Scan) const {
    return Scan.S.data() == FileText.data() && Scan.S.size() == FileText.size();
  }
  // ---- numbering, labels, links and AUX --------------------------------------
  void StepCounter(std::u16string_view Counter, bool Commit, std::u16string& Text);
  void FormatCounter(std::u16string_view Counter, int32_t Value, std::u16string& Text);
  bool SetCounterRule(std::u16string_view Counter, std::u16string_view Within, bool ResetOnly, bool Remove,
                      std::u16string_view Style);
  void ResetCounters(int32_t Level);
  void ChapterLabel(std::u16string& Text) const;
  void PrefixWithChapter(std::u16string_view Text, std::u16string& Result) const;
  void SectionNumber(int32_t Level, std::u16string& Text) const;
  void StartHeading(std::u16string_view Command, std::u16string_view Title, bool Star,
                    std::u16string_view ShortTitle);
  void CollectEquationLabels(std::u16string_view Env, std::u16string_view Body);
  void MoveEquationNumber(TXmlNode Math, std::u16string_view Key, std::u16string_view Number, TStrings* L);
  void RegisterLabel(std::u16string_view Key, std::u16string_view Number);
  void ForgetLabel(std::u16string_view Key);
  // Numbers computed from here on are not trusted; Reason names why.
  void MarkCountersUnknown(std::u16string_view Reason);
  void ImportMainAux();
  void ImportAux(const std::string& File, int32_t Depth);
  void ResolveLinks();
  // Document commands of the files and references unit (group 6) and its
  // fixed verbatim, URL, glossary, contents and index commands (group 4).
  bool ReferencesCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool VerbatimCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool GlossaryCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  void AddGlossaryTerm(std::u16string_view Key, std::u16string_view Title, bool Acronym,
                       std::u16string_view Description);
  std::string FindGraphic(std::u16string_view FileName);
  std::u16string ResolveBibDatabases(std::u16string_view List);
  // Document commands of the text, structure, files and references units.
  bool DocumentCommand(TScan& Scan, std::u16string_view Name, size_t Start);

  // ---- text, structure and layout commands; environments --------------------
  bool TextCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  // Whether TextCommand takes Name in the document as it stands (the AMS,
  // beamer and memoir commands only with their classes).
  bool IsTextCommandName(std::u16string_view Name) const;
  // Register declarations, TeX parameter assignments, package switches, marks.
  bool InternalCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  void EmitTable(std::u16string_view Env, std::u16string_view ColumnSpec, std::u16string_view Width,
                 std::u16string_view Raw, std::u16string_view Body);
  void TheoremHead(std::u16string_view Env, std::u16string_view Title, std::u16string& Head);
  bool InNote() const;

  // ---- state (declaration order of the reader's data model) -----------------
  TXmlDocument Doc;
  TXmlNode Article;
  TXmlNode Parent;
  TXmlNode Para;
  // The container whose paragraphs the innermost open list holds.
  TXmlNode ListParent;
  TXmlNode PendingNote;
  TSourceLayout Physical;
  bool InBeginHooks = false;
  bool NoIndentNext = false, AfterHeading = false;
  double SpaceNext = 0;
  std::u16string MatterNext, PendingNoteKey, TextPosition, BufferPosition, SpacePosition, Affiliation, Subtitle;
  double LineFactor = 1.0;
  double PanelFactor = 0;
  std::u16string Alignment, ResizeWidth, PanelKind, PanelSide, PanelSpec, PanelVAlign;
  int32_t Panel = 0, NextPanel = 0, RowSerial = 0, FloatSerial = 0, ActiveFloat = 0, MultiCount = 0,
          CurrentColumn = 0, ListLevel = 0;
  bool SplitBefore = false, IsTitle = false, Sideways = false, LandscapeBlock = false;
  std::u16string PanelLine, BoxTint, ItemPrint, SeriesKey, TitleSize, TitleCommand, RunFamily, TextInk;
  std::map<std::u16string, int32_t, std::less<>> SeriesNumbers;
  bool FloatSub = false;
  int32_t FloatSubNo = 0;
  std::u16string FloatNumber;  // the number the open float's caption took
  std::unordered_map<std::u16string, std::unique_ptr<TGlossaryTerm>> Terms;
  std::vector<std::u16string> TermNames;
  std::unordered_set<std::u16string> TermNameSet;  // the keys of TermNames
  std::vector<std::u16string> IndexTerms;
  bool GlossaryNoPages = false;
  TStrings* Log = nullptr;
  TReadLog ReadLog;  // Log during Run
  std::vector<std::u16string> ColumnTypes;
  std::vector<std::string> Files;  // the include stack, outermost first
  std::vector<std::u16string> SelectedIncludes;
  std::unique_ptr<TBibSession> Bib;  // created by Run
  std::map<std::u16string, std::u16string, std::less<>> BibLabels;
  TTextTable RefValues, RefPages, RefTitles, RefSubNumbers;
  std::unordered_set<std::u16string> UntrustedLabels;    // registered while numbers were untrusted
  std::unordered_set<std::u16string> LabelDestinations;  // labels some element carries as destkey
  std::vector<std::string> VisitedAux;
  std::u16string UntrustedReason;  // why CountersKnown became false (first reason)
  int64_t LatestSourceMs = INT64_MIN;  // newest last-write time of the sources read
  platform::LocalTime LatestSource{};
  bool SourcesDated = true;
  bool Beamer = false;
  std::vector<std::u16string> GraphicsDirs;
  std::string GraphicsBase;
  std::u16string Buffer, BufferFormat, SpaceFormat;
  std::u16string FloatKind;
  std::vector<std::unique_ptr<TScope>> Scopes;
  std::map<std::u16string, int32_t, std::less<>> Counters;
  std::map<std::u16string, TCounterRule, std::less<>> CounterRules;
  bool LayoutPages = false;
  bool IsBook = false, AppendixMode = false, UnnumberedMatter = false;
  bool WrapFigures = false;
  std::vector<std::string> LoadedPackages;
  // Every package the document or a local package asked for by name (local
  // or not): what \@ifpackageloaded can know.
  std::vector<std::u16string> NamedPackages;
  std::vector<THook> BeginHooks;
  std::vector<std::u16string> PreambleIssues;
  TPackageScope* ActivePackage = nullptr;
  std::map<std::u16string, std::u16string, std::less<>> Forwarded;
  std::u16string ClassOptions;
  int32_t ChapterNo = 0, PartNo = 0, ParaNo = 0, SubParaNo = 0;
  int32_t Secnumdepth = 3, TocDepth = 3;
  int32_t DiagramNo = 0;
  std::u16string SubEquation, NextMathNumber, NextMathKey;
  int32_t MathKeyCount = 0;
  std::vector<std::unique_ptr<TLabelAnchor>> Anchors;
  TLabelAnchor* CurrentAnchor = nullptr;
  std::vector<std::unique_ptr<THyperOccurrence>> HyperLinks;
  int32_t LinkDepth = 0, LinkSerial = 0, SubEquationNo = 0;
  bool InSubEquations = false;
  int32_t IfDepth = 0;
  bool CountersKnown = true;
  std::map<std::u16string, TMacroPtr, std::less<>> Macros;
  std::string Name;  // full path of the file being read
  std::u16string Fmt, Role = u"body";
  std::u16string Title, Author, PubDate, Databases, BibStyle, Target, ListKind;
  int32_t SectionNo = 0, SubNo = 0, SubSubNo = 0, BibNo = 0, Depth = 0;
  bool Space = false, HaveText = false;
  bool DidTitle = false;
  // Class knowledge of the title block: the class as loaded last, whether
  // \date was given (an empty one included), and the title fields of the AMS
  // classes, which \maketitle prints (the addresses at the document's end).
  std::u16string ClassName;
  bool HasDate = false, AmsClass = false, HasAmsAbstract = false, Polyglossia = false;
  std::u16string Dedicatory, SubjectClass, AmsKeywords, AmsAbstract;
  std::vector<std::u16string> AmsAddresses;
  bool EndOfFile = false;
  bool DocumentDone = false, DocumentOpen = false;
  bool ItemStarts = false;
  bool PreambleMode = false;
  bool HasIncludeSelection = false;
  int32_t ItemNo = 0;
  std::u16string ItemLabel;
  int64_t ExpandedChars = 0, FailedPatternChars = 0, Expansions = 0;
  // Grows with every change of a macro table: a macro that meets the same
  // expansion of itself with no change between can only run away.
  uint64_t DefinitionSerial = 0;
  // \global was read before a definition command: that definition is global.
  bool GlobalNext = false;
  // Labels only a current AUX file knows (no \label the reader registered):
  // their numbers and pages, which references print as plain text.
  TTextTable AuxOnlyValues, AuxOnlyPages;
  std::unordered_set<std::u16string> AuxOnlyReported;  // "type:key" of the references logged
  // Registers declared by \newdimen, \newskip, \newlength, \newmuskip: their value kind.
  std::map<std::u16string, char16_t, std::less<>> LengthRegisters;

 private:
  void MarkRegisterUnknown(std::u16string_view Name);
  void PreserveRestOfText(TScan& Scan, size_t Start, const std::string& Message);
  bool ReadOperand(TScan& Scan, int32_t& Value);
  bool IsDefinedName(std::u16string_view Name) const;
  struct TMathState;
  bool ExpandMathText(std::u16string_view Text, int32_t Level, TMathState& State, std::u16string& Result);
  bool SubstituteBody(const TMacro& Macro, std::u16string_view Body, std::array<std::u16string, 10>& Args,
                      std::array<bool, 10>& Defaulted, std::array<bool, 10>& InDefault, size_t& Budget, bool Bounded,
                      int32_t Nesting, std::u16string& Result, bool& EndsInWord);
  bool ResolveFileText(std::u16string_view Text, int32_t Level, int32_t& Texts, std::u16string& Result);
  bool DefinitionCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  // The dispatcher's order; WithMacros false passes over the document macros.
  void Dispatch(TScan& Scan, std::u16string_view Name, size_t Start, bool WithMacros);
  bool MacroCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  // A document macro's call from Start, arguments included, kept as source.
  void KeepCallSource(TScan& Scan, size_t Start);
  bool FixedCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool ProgrammingCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool LayoutDirective(TScan& Scan, std::u16string_view Name, size_t Start);
  bool PreambleFilter(TScan& Scan, std::u16string_view Name, size_t Start);
  void DefineDef(TScan& Scan, std::u16string_view Command, size_t AfterName, bool Global);
  void DefineNewCommand(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName);
  void DefineLet(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName, bool Global);
  void DefineCharDef(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName, bool Global);
  void DefineDocumentCommand(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName);
  void DefineEnvironment(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName);
  void DefineDocumentEnvironment(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName);
  void DefineMathOperator(TScan& Scan, std::u16string_view Command, size_t Start, size_t AfterName);
  void ExplSyntaxBlock(TScan& Scan, size_t Start);
  void OpenDocument();
  void DropArticleContent();
  void ReplaceReference(TXmlNode Ref, const std::map<std::string, int32_t>& DestinationCount);
  bool ClassOrPackageCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool InputCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  void LanguageAndGlossaryOptions(std::u16string_view Names, std::u16string_view Options);
  bool HyperCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool ReferenceCommand(TScan& Scan, std::u16string_view Name, size_t Start);

  bool BoxCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool FootnoteCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool ItemCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool AmsTitleCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  bool LanguageTextCommand(TScan& Scan, std::u16string_view Name, size_t Start);
  void EmitTitleBlock();
  // The AMS classes print the authors' addresses at the end of the document.
  void EmitAmsAddresses();
  // The abstract's label as the class prints it ("Abstract." of the AMS
  // classes starts the first paragraph; the standard classes head it).
  void EmitAbstract(std::u16string_view Body);
  void AddVerticalSpace(double Amount);
  TPanelState SavePanelState() const;
  bool BeginPanel(std::u16string_view Kind, std::u16string_view Width, std::u16string_view Side,
                  std::u16string_view VAlign);
  void EndPanel(const TPanelState& Saved, bool Opened);
  void ApplyWidthFactor(std::u16string_view Width);
  // Forgets the current paragraph without flushing: the restore on an exception.
  void DropParagraphState();
  void EmitDiagram(std::u16string_view Raw);
  void DocumentEnvironment(std::u16string_view Env, const TMacro& BeginHalf, const TMacro& EndHalf,
                           std::u16string_view Body, std::u16string_view Raw);
  void Subequations(std::u16string_view Body, std::u16string_view Raw);
  void TheoremBlock(std::u16string_view Env, std::u16string_view Title, std::u16string_view Body);
  void FloatEnvironment(std::u16string_view Env, std::u16string_view Options, std::u16string_view Placement,
                        std::u16string_view Width, std::u16string_view Body, const TPanelState& SavedPanel);
  void ContainerEnvironment(std::u16string_view Env, std::u16string_view Width, std::u16string_view Position,
                            std::u16string_view Body, const TPanelState& SavedPanel);
  void RoleEnvironment(std::u16string_view Env, bool HasOptions, std::u16string_view Options,
                       std::u16string_view Body, std::u16string_view Raw);
  // A language environment of babel, or of polyglossia (\begin{russian})
  // once that package is loaded.
  bool IsLanguageEnvironment(std::u16string_view Env) const;

  struct TWarningKind {
    int32_t Written = 0;
    int64_t Suppressed = 0;
  };
  std::unordered_map<std::string, TWarningKind> WarningKinds;
  std::vector<std::pair<std::string, std::string>> SuppressedKinds;  // kind and its first suppressed message
  int32_t WarningLines = 0;
  int64_t WarningsPastTotal = 0;

  // Reads past the source budget keep their command; the first logs the error.
  bool SourceBudgetAllows(const std::string& Path, std::u16string_view SourceText);
  int32_t SourceReads = 0;
  int64_t SourceUnitsRead = 0;
  bool SourceBudgetReported = false;
  std::vector<std::string> OpenResolved;  // Files with links resolved
  int64_t TableCells = 0;
  bool TableBudgetReported = false;
  int64_t LiveEnvironmentUnits = 0;
  bool EnvironmentBudgetReported = false;

  int32_t FileLevels = 0;  // parse levels that are a file's own text
  // The document macros whose expansions are being parsed, outermost first;
  // Expansion views the text MacroCommand keeps alive while it is parsed.
  // Scopes and IfDepth are restored when the expansion is abandoned.
  struct TExpansionFrame {
    const TMacro* Macro;
    std::u16string_view Expansion;
    uint64_t Serial;
    size_t Scopes;
    int32_t IfDepth;
  };
  std::vector<TExpansionFrame> ExpansionFrames;
  int32_t AbandonedExpansions = 0;
  // The names whose reader's meaning stayed (logged once each; environments
  // in braces).
  std::unordered_set<std::u16string> KeptMeanings;
  bool ReliesOnKeptSource(const TMacro& Macro);
  // Whether a control word that is no document macro gives no source text:
  // the reader's commands, registers and \newif switches.
  bool HandlesWord(std::u16string_view Word) const;
  int64_t MeaningUnitsScanned = 0;  // by ReliesOnKeptSource in this read
  std::u16string_view FileText;  // the own text of the file being read
};
