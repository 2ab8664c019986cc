// \begin{name}: the document environment, the arguments and body of every
// other environment, and what each becomes: beamer frames, TikZ pictures,
// document-defined environments, subequations, theorem-like blocks,
// bibliography sections, display mathematics, tables, floats, panels,
// containers, lists, quotations, verbatim text and alignment blocks. An
// environment the reader does not know stays source.
#include <charconv>
#include <climits>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"
#include "latexreader/tables/TexTablesGrid.h"

using namespace article;
using View = std::u16string_view;

namespace {

// Consulted only while Beamer is set. "column" shares the header syntax of the others but is then
// laid out as a container, not as a titled block.
constexpr View kBeamerBlocks[] = {u"frame", u"columns", u"column", u"block", u"alertblock", u"exampleblock"};
// Environments whose first argument may be a bracketed option. BeginEnvironment reads it ahead of
// the braced argument, so a name that belongs in both tables must be in both.
constexpr View kOptionalFirst[] = {
    u"figure",      u"figure*",   u"table",          u"table*",         u"tabular",    u"tabular*",  u"tabularx",
    u"longtable",   u"itemize",   u"description",    u"enumerate",      u"sidewaystable", u"sidewaysfigure",
    u"threeparttable", u"subfigure", u"subtable",    u"wrapfigure",     u"wraptable",  u"tablenotes", u"lstlisting",
    u"Verbatim",    u"minted",    u"minipage",       u"theorem",        u"definition", u"lemma",     u"corollary",
    u"proof",       u"remark"};
// Environments that take one mandatory braced argument, read last of all. Its absence is warned
// about, and the environment is still read with an empty argument.
constexpr View kBracedArgument[] = {
    u"tabular",   u"tabular*",   u"tabularx",   u"longtable", u"thebibliography", u"subfigure",     u"subtable",
    u"wrapfigure", u"wraptable", u"multicols",  u"multicols*", u"minipage",        u"otherlanguage", u"otherlanguage*",
    u"minted",    u"hyphenrules"};
// Theorem names known without a declaration. Names the document declares are found through their
// ":theorem:" macro instead.
constexpr View kTheorems[] = {u"theorem", u"lemma", u"corollary", u"definition", u"remark", u"proof"};
// "math" is listed for its handling, though it is the one entry that BeginEnvironment emits as
// inline.
constexpr View kDisplayMath[] = {u"math",     u"displaymath", u"equation", u"equation*", u"align",    u"align*",
                                 u"alignat",  u"alignat*",    u"flalign",  u"flalign*",  u"gather",   u"gather*",
                                 u"multline", u"multline*",   u"eqnarray", u"eqnarray*"};
constexpr View kTables[] = {u"tabular", u"tabular*", u"tabularx", u"longtable"};
constexpr View kFloats[] = {u"figure",         u"figure*",        u"table",      u"table*",
                            u"sidewaystable", u"sidewaysfigure", u"wrapfigure", u"wraptable"};
constexpr View kContainers[] = {u"minipage",  u"subfigure",      u"subtable",      u"landscape",
                                u"multicols", u"multicols*",     u"threeparttable", u"otherlanguage",
                                u"otherlanguage*", u"adjustbox"};
// The languages of polyglossia, each also an environment of its own name
// (arabic's is "Arabic", since \arabic is taken) and a \text<language>
// command; babel's environments.
constexpr View kPolyglossiaLanguages[] = {
    u"acadien",    u"afrikaans",  u"albanian",     u"american",     u"amharic",     u"arabic",
    u"armenian",   u"asturian",   u"australian",   u"austrian",     u"bahasa",      u"bahasai",
    u"bahasam",    u"basque",     u"belarusian",   u"bengali",      u"bosnian",     u"brazil",
    u"breton",     u"british",    u"bulgarian",    u"canadian",     u"canadien",    u"catalan",
    u"chinese",    u"coptic",     u"croatian",     u"czech",        u"danish",      u"divehi",
    u"dutch",      u"english",    u"esperanto",    u"estonian",     u"farsi",       u"finnish",
    u"french",     u"friulan",    u"gaelic",       u"galician",     u"georgian",    u"german",
    u"greek",      u"hebrew",     u"hindi",        u"hungarian",    u"icelandic",   u"interlingua",
    u"irish",      u"italian",    u"japanese",     u"kannada",      u"khmer",       u"korean",
    u"kurdish",    u"lao",        u"latin",        u"latvian",      u"lithuanian",  u"lsorbian",
    u"macedonian", u"magyar",     u"malay",        u"malayalam",    u"marathi",     u"mongolian",
    u"naustrian",  u"newzealand", u"ngerman",      u"norsk",        u"norwegian",   u"nswissgerman",
    u"nynorsk",    u"occitan",    u"persian",      u"piedmontese",  u"polish",      u"portuges",
    u"portuguese", u"punjabi",    u"romanian",     u"romansh",      u"russian",     u"sami",
    u"sanskrit",   u"scottish",   u"serbian",      u"slovak",       u"slovenian",   u"sorbian",
    u"spanish",    u"swedish",    u"swissgerman",  u"syriac",       u"tamil",       u"telugu",
    u"thai",       u"tibetan",    u"turkish",      u"turkmen",      u"ukrainian",   u"urdu",
    u"usorbian",   u"uyghur",     u"vietnamese",   u"welsh"};
// These are recognised whether or not polyglossia is loaded. Their language name comes as a braced
// argument, so each is also in kBracedArgument.
constexpr View kBabelLanguageEnvironments[] = {u"otherlanguage", u"otherlanguage*", u"hyphenrules"};
// The classes whose abstract has a heading of its own ("Abstract").
constexpr View kAbstractHeadingClasses[] = {u"article", u"report", u"memoir", u"extarticle", u"extreport"};
// The containers that try to open a panel of their own. Other containers run in reading order,
// apart from multicols with explicit column breaks.
constexpr View kPanelContainers[] = {u"subfigure", u"subtable", u"minipage", u"column"};
constexpr View kLists[] = {u"itemize", u"enumerate", u"description", u"tablenotes"};
// Label forms that print a plain arabic number. An outermost enumerate with one of them can be
// counted from 1 by the reader.
constexpr View kArabicLabels[] = {u"\\arabic*", u"\\arabic*.", u"\\arabic*)", u"(\\arabic*)", u"[\\arabic*]"};

struct TRoleRow {
  View Env;
  View Role;
};

// Maps an environment to the role its paragraphs get. A name missing here has an empty role, which
// RoleEnvironment takes as a text declaration or as unsupported.
constexpr TRoleRow kRoleEnvironments[] = {
    {u"abstract", u"abstract"},         {u"keywords", u"keywords"},     {u"IEEEkeywords", u"keywords"},
    {u"quote", u"quote"},               {u"quotation", u"quote"},       {u"verse", u"quote"},
    {u"itemize", u"listitem"},          {u"description", u"listitem"},  {u"tablenotes", u"listitem"},
    {u"enumerate", u"numberitem"},      {u"thebibliography", u"bibliography"},
    {u"verbatim", u"verbatim"},         {u"verbatim*", u"verbatim"},    {u"Verbatim", u"verbatim"},
    {u"lstlisting", u"verbatim"},       {u"minted", u"verbatim"},       {u"center", u"body"},
    {u"flushleft", u"body"},            {u"flushright", u"body"},
};

template <size_t N>
bool InTable(const View (&Table)[N], View Name) {
  // The match is exact and case-sensitive, so "Verbatim" and "verbatim" need separate entries.
  for (View Entry : Table)
    if (Entry == Name) return true;
  return false;
}

View RoleOf(View Env) {
  for (const TRoleRow& Row : kRoleEnvironments)
    if (Row.Env == Env) return Row.Role;
  return {};
}

// A whole-text decimal number, invariant.
bool ReadDecimal(View Text, double& Value) {
  // The whole text must be consumed: "0.5" is accepted, while "0.5cm", "+0.5" and an empty text
  // are refused. Value may already be overwritten when the result is false, so callers must test
  // the result first.
  const std::string A = U8(Text);
  if (A.empty()) return false;
  const auto [End, Error] = std::from_chars(A.data(), A.data() + A.size(), Value, std::chars_format::fixed);
  return Error == std::errc() && End == A.data() + A.size();
}

// Changes A to Z alone and leaves other letters as they are, so the result doesn't depend on a
// locale.
std::u16string AsciiLower(View Text) {
  std::u16string Result(Text);
  for (char16_t& Ch : Result)
    if (Ch >= u'A' && Ch <= u'Z') Ch = char16_t(Ch + 32);
  return Result;
}

// The body after the blanks a declaration or a control word that leads it
// takes, so that it parses behind the lead as it would in one text.
View AfterLeadBlanks(View Body) {
  TScan After(Body);
  SkipSpacesAfterWord(After);
  return Body.substr(After.P);
}

// The grid parser's notes reach the log under the reader's warning limits;
// its error lines pass as they are.
class TTableNotes : public TStrings {
 public:
  explicit TTableNotes(TReader& AReader) : Reader(AReader) {}
  int Add(const std::string& Line) override {
    // Repetition is tested first and applies to error lines too; the warning limit is asked about
    // other lines only. A dropped line returns -1 in place of an index.
    if (Reader.LineRepeated(Line) || (!Line.starts_with("ERROR") && !Reader.WarningAllowed(Line))) return -1;
    // Log is used without a test here, because EmitTable hands this object to the parser only when
    // there is a log.
    return Reader.Log->Add(Line);
  }

 private:
  TReader& Reader;
};

}  // namespace

TPanelState TReader::SavePanelState() const {
  // The values are matched to the fields of TPanelState by position, so a field added or moved
  // there must be added or moved here. PanelFactor isn't part of the snapshot, since EndPanel
  // resets it to 0.
  return TPanelState{Panel, PanelLine, PanelKind, PanelSpec, PanelSide, PanelVAlign, MultiCount, CurrentColumn};
}

bool IsPolyglossiaLanguage(View Name) { return InTable(kPolyglossiaLanguages, Name); }

// Tells whether BeginEnvironment has a meaning of its own for the name. It has to stay in step
// with the dispatch there: a name left out would skip the KeepReaderMeaning test when the document
// redefines it.
bool TReader::IsReaderEnvironment(View Env) const {
  return Env == u"document" || Env == u"tikzpicture" || Env == u"comment" || Env == u"subequations" ||
         Env == u"refsection" || Env == u"abstract" || (Beamer && InTable(kBeamerBlocks, Env)) ||
         InTable(kTheorems, Env) || InTable(kDisplayMath, Env) || InTable(kTables, Env) || InTable(kFloats, Env) ||
         InTable(kContainers, Env) || IsLanguageEnvironment(Env) || !RoleOf(Env).empty() || IsTextDeclaration(Env);
}

bool TReader::IsLanguageEnvironment(View Env) const {
  if (InTable(kBabelLanguageEnvironments, Env)) return true;
  // "Arabic" isn't in the table and is compared on its own, while the table's "arabic" is shut
  // out, so that only the capitalised form opens an environment.
  return Polyglossia && (Env == u"Arabic" || (Env != u"arabic" && IsPolyglossiaLanguage(Env)));
}

// Opens a panel only at the top level of the article and only when none is open, so panels don't
// nest. The caller must keep the result and pass it to EndPanel, together with a state saved
// before this call.
bool TReader::BeginPanel(View Kind, View Width, View Side, View VAlign) {
  if (Panel != 0 || Parent != Article) return false;
  Panel = ++NextPanel;
  // Panels opened under the same RowSerial get the same line value. Raising RowSerial is therefore
  // what separates two groups of neighbouring panels.
  PanelLine = Utf8ToUtf16(std::to_string(RowSerial));
  PanelKind.assign(Kind);
  PanelSpec.assign(TrimView(Width));
  PanelSide.assign(Side);
  PanelVAlign.assign(VAlign);
  // Records the line factor as it stands now. A caller that narrows the line after this call has
  // to set PanelFactor again, as ContainerEnvironment does.
  PanelFactor = LineFactor;
  return true;
}

void TReader::EndPanel(const TPanelState& Saved, bool Opened) {
  // When the matching BeginPanel refused, the fields belong to an enclosing panel, or to none, and
  // must stay untouched.
  if (!Opened) return;
  PanelFactor = 0;
  Panel = Saved.Panel;
  PanelKind = Saved.PanelKind;
  PanelLine = Saved.PanelLine;
  PanelSpec = Saved.PanelSpec;
  PanelSide = Saved.PanelSide;
  PanelVAlign = Saved.PanelVAlign;
  MultiCount = Saved.MultiCount;
  CurrentColumn = Saved.CurrentColumn;
}

// Narrows the current line by a width given relative to it. With LineFactor 0.8, "0.5\linewidth"
// gives 0.4, so nested widths multiply. An absolute width such as "5cm" leaves the factor alone.
void TReader::ApplyWidthFactor(View Width) {
  const View Trimmed = TrimView(Width);
  if (!Trimmed.ends_with(u"\\linewidth") && !Trimmed.ends_with(u"\\textwidth") && !Trimmed.ends_with(u"\\columnwidth"))
    return;
  double Factor = 0;
  // A bare "\linewidth" has nothing before its backslash, so the number is refused and the factor
  // stays, which equals multiplying by 1.
  if (!ReadDecimal(TrimView(Trimmed.substr(0, Trimmed.find(u'\\'))), Factor)) return;
  // The bounds refuse zero, negative and very large factors, and also the infinities and NaN that
  // from_chars can accept.
  if (Factor > 0 && Factor < 10 && Factor * LineFactor < 100) LineFactor = Factor * LineFactor;
}

// Forgets the paragraph being built without finishing it. The exception handlers call this instead
// of EndParagraph, so that unwinding adds no output of its own.
void TReader::DropParagraphState() {
  Para = TXmlNode();
  HaveText = false;
  Space = false;
}

// Reads the arguments in the order LaTeX gives them, finds the matching end, and then hands the
// body to the first branch that fits. The order of the branches matters, since a name can satisfy
// several: the document's own definitions come after beamer blocks and tikzpicture but before
// everything else that produces output. Start is where the source kept for fallbacks begins.
void TReader::BeginEnvironment(TScan& Scan, View EnvName, size_t Start) {
  // Handled before any search for an end: the document's text is simply what the caller goes on to
  // parse.
  if (EnvName == u"document") {
    OpenDocument();
    return;
  }
  const std::u16string Env(EnvName);
  // Taken before any branch can open a panel; the float and container branches give it back
  // through EndPanel.
  const TPanelState SavedPanel = SavePanelState();
  const bool Theorem = InTable(kTheorems, Env) || FindMacro(u":theorem:" + Env) != nullptr;
  View Options, BeamerTitle, Width, Placement, Argument, Ignored;
  bool HasOptions = false;
  if (Beamer && InTable(kBeamerBlocks, Env)) {
    // \begin{frame}<overlay>[<default overlay>][options]{title}: the
    // overlay arguments (<...>) are dropped, as the frames' timing is.
    View Group;
    ReadDelimitedArgument(Scan, u'<', u'>', Group);
    // Bracket groups that hold an overlay are passed over and the last other one is kept. For
    // "[<+->][fragile]{Title}" Options becomes "fragile" and the title "Title".
    while (ReadGroup(Scan, Group, u'[')) {
      if (TrimView(Group).starts_with(u'<')) continue;
      Options = Group;
      HasOptions = true;
    }
    // For "column" this group is the width, not a title, and it is used as such when the container
    // is built.
    if (Env != u"columns") ReadGroup(Scan, BeamerTitle, u'{');
  }
  // The document's own environment, unless it is one the reader reads and
  // its definition relies on code kept as source.
  TMacroPtr BeginHalf = FindMacro(u":begin:" + Env);
  TMacroPtr EndHalf = BeginHalf ? FindMacro(u":end:" + Env) : nullptr;
  // Clearing both halves makes every later test treat the name as the reader's own. They must be
  // cleared before Language is worked out, since that depends on BeginHalf.
  if (BeginHalf && EndHalf && IsReaderEnvironment(Env) && KeepReaderMeaning(Env, true, *BeginHalf, EndHalf.get()))
    BeginHalf = EndHalf = nullptr;
  // A polyglossia language environment takes its options in brackets; an
  // environment the document defines reads its own arguments.
  const bool Language = IsLanguageEnvironment(Env) && !BeginHalf;
  // The options of a polyglossia environment are read to get past them and are then dropped.
  // Babel's environments have a braced argument, which is read below.
  if (Language && !InTable(kBabelLanguageEnvironments, Env)) ReadGroup(Scan, Ignored, u'[');
  // The total width stands before the optional position and the column specification, so it has to
  // be read first.
  if (Env == u"tabular*" || Env == u"tabularx") ReadGroup(Scan, Width, u'{');
  if (InTable(kOptionalFirst, Env) || Theorem) HasOptions = ReadGroup(Scan, Options, u'[');
  // Here the optional line count has been read already. "[12]{r}[5pt]{0.4\textwidth}" leaves "r"
  // in Placement, drops the overhang "5pt", and leaves the width for the braced argument below.
  if (Env == u"wrapfigure" || Env == u"wraptable") {
    ReadGroup(Scan, Placement, u'{');
    ReadGroup(Scan, Ignored, u'[');
  }
  // The first option, the position, is in Options by now. The height and the inner position that
  // may follow are dropped, so that the width is the next group: "[t][5cm][b]{0.5\linewidth}"
  // gives "t" and "0.5\linewidth".
  if (Env == u"minipage") {
    ReadGroup(Scan, Ignored, u'[');
    ReadGroup(Scan, Ignored, u'[');
  }
  if (InTable(kBracedArgument, Env) && !ReadGroup(Scan, Argument, u'{')) Warn(u"Missing environment argument: " + Env);
  View Body;
  // Without an end there is no body to dispatch, so what has been read since Start is kept as
  // source, except in the preamble, where nothing may be output.
  if (!FindEnvironmentEnd(Scan, Env, Body)) {
    Warn(u"Unclosed environment " + Env);
    if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
    return;
  }
  // A view: the text being parsed outlives the environment, and a copy at
  // every level of nesting would make memory depth times size.
  const View Raw = SourceSince(Scan, Start);
  // Tested once the end is found, so that the whole environment is skipped and its body isn't read
  // as preamble code.
  if (PreambleMode) {
    Warn(u"Skipped preamble environment " + Env);
    return;
  }
  // A title becomes a starred heading ahead of the body, and the block itself leaves no node.
  // Coming before the test for the document's own definitions, this branch keeps the reader's
  // handling of these names in beamer.
  if (Beamer && Env != u"column" && InTable(kBeamerBlocks, Env)) {
    EndParagraph();
    try {
      if (!BeamerTitle.empty()) EmitRoleBlock(BeamerTitle, u"headingstar", {});
      ParseGroup(Body);
    } catch (...) {
      DropParagraphState();
      throw;
    }
    EndParagraph();
    return;
  }
  if (Env == u"tikzpicture") {
    EmitDiagram(Raw);
    return;
  }
  if (BeginHalf && EndHalf) {
    DocumentEnvironment(Env, *BeginHalf, *EndHalf, Body, Raw);
    return;
  }
  // The block comment prints nothing, like a "%" comment.
  if (Env == u"comment") return;
  if (Env == u"subequations") {
    Subequations(Body, Raw);
    return;
  }
  if (Theorem) {
    TheoremBlock(Env, HasOptions ? Options : View(), Body);
    return;
  }
  if (Env == u"refsection") {
    EndParagraph();
    if (Bib) Bib->PushSection();
    // EndParagraph belongs inside the try: the last paragraph must be finished while its section
    // is current, and the section must be popped exactly once on either way out.
    try {
      ParseGroup(Body);
      EndParagraph();
    } catch (...) {
      if (Bib) Bib->PopSection();
      throw;
    }
    if (Bib) Bib->PopSection();
    return;
  }
  if (InTable(kDisplayMath, Env)) {
    // Cleared before the labels are collected, so that the anchor of earlier text is no longer
    // current for them.
    CurrentAnchor = nullptr;
    CollectEquationLabels(Env, Body);
    EmitMath(Raw, Env != u"math", {});
    return;
  }
  if (InTable(kTables, Env)) {
    // A table may stand at the top level or inside another table's cell. With any other parent it
    // is kept as source.
    if (Parent == Article || GetLocalName(Parent) == kCell) {
      EmitTable(Env, Argument, Width, Raw, Body);
    } else {
      Warn(std::string("Preserved table nested in note"));
      AddText(Raw, true);
    }
    return;
  }
  if (InTable(kFloats, Env)) {
    FloatEnvironment(Env, HasOptions ? Options : View(), Placement, Argument, Body, SavedPanel);
    return;
  }
  if ((Beamer && Env == u"column") || InTable(kContainers, Env) || Language) {
    const View PanelWidth = Env == u"column" ? BeamerTitle : Argument;
    ContainerEnvironment(Env, PanelWidth, TrimView(Options), Body, SavedPanel);
    return;
  }
  if (Env == u"abstract") {
    // The AMS classes keep an abstract given before \maketitle for the title block.
    if (AmsClass && !DidTitle && !IsTitle) {
      AmsAbstract.assign(Body);
      HasAmsAbstract = true;
      return;
    }
    EmitAbstract(Body);
    return;
  }
  RoleEnvironment(Env, HasOptions, Options, Body, Raw);
}

// The heading has three forms: run into the abstract's own paragraph for the AMS classes, a
// centred paragraph of its own for the classes in the table, and none for the rest. The Russian
// word is used only when the language is exactly "ru".
void TReader::EmitAbstract(View Body) {
  const View Label = GetAttr(Article, attr::kLanguage) == "ru" ? View(u"Аннотация") : View(u"Abstract");
  if (AmsClass) {
    RoleEnvironment(u"abstract", false, {}, u"\\textsc{" + Str(Label) + u".}\\enspace " + Str(Body), {});
    return;
  }
  if (InTable(kAbstractHeadingClasses, ClassName)) {
    // The centring is meant for the heading alone, so the alignment is put back before the body is
    // emitted.
    const std::u16string SavedAlignment = Alignment;
    Alignment = u"c";
    try {
      EmitRoleBlock(u"\\textbf{" + Str(Label) + u"}", u"abstract", {});
    } catch (...) {
      Alignment = SavedAlignment;
      throw;
    }
    Alignment = SavedAlignment;
  }
  RoleEnvironment(u"abstract", false, {}, Body, {});
}

// Puts a diagram node inside the current paragraph, with a numbered file name and the TikZ source
// as attributes. The drawing itself isn't made here.
void TReader::EmitDiagram(View Raw) {
  ++DiagramNo;
  EnsureParagraph();
  // Pending space and text are written out first, so that they stand before the diagram node.
  FlushSpace();
  FlushRun();
  std::string Number = std::to_string(DiagramNo);
  // Pads to at least three digits: 7 gives "tikz-007.pdf", while 1234 keeps its four.
  if (Number.size() < 3) Number.insert(0, 3 - Number.size(), '0');
  TXmlNode Diagram = AddChild(Para, kDiagram);
  SetAttr(Diagram, attr::kSourcefile, Name);
  SetAttr(Diagram, attr::kSrc, "ovrant-assets/tikz-" + Number + ".pdf");
  SetAttr(Diagram, attr::kRaw, U8(Raw));
  // The paragraph now has content even though no text was added to it.
  HaveText = true;
  if (Log != nullptr) Log->Add("INFO | TikZ | \xD0\x9E\xD0\xB1\xD0\xBD\xD0\xB0\xD1\x80\xD1\x83\xD0\xB6\xD0\xB5\xD0\xBD "
                               "\xD1\x80\xD0\xB8\xD1\x81\xD1\x83\xD0\xBD\xD0\xBE\xD0\xBA " + std::to_string(DiagramNo));
}

// Expands the begin code with the arguments at the head of the body, then parses begin code,
// remaining body and end code as one text in a scope of its own. When arguments are missing or the
// copy would be too large, the environment is kept as source.
void TReader::DocumentEnvironment(View Env, const TMacro& BeginHalf, const TMacro& EndHalf, View Body, View Raw) {
  TScan Inner(Body);
  std::u16string BeginText, EndText;
  bool Word = false;
  if (!ExpandMacro(Inner, BeginHalf, false, BeginText, Word)) {
    Warn(u"Missing arguments to environment " + Str(Env));
    AddText(Raw, true);
    return;
  }
  // The expansion moved Inner past the arguments, so the body proper starts here.
  const size_t RestStart = Inner.P;
  EndText = EndHalf.Body;
  // End code that takes arguments reads them again from the start of the body. A second scan is
  // used so that RestStart, found by the first, isn't disturbed.
  if (EndHalf.Count > 0) {
    TScan Again(Body);
    if (!ExpandMacro(Again, EndHalf, false, EndText, Word)) {
      Warn(u"Missing arguments to environment " + Str(Env));
      AddText(Raw, true);
      return;
    }
  }
  CountExpansion(BeginText.size() + EndText.size());
  // One text: a group opened or an environment begun in the begin code may
  // close in the end code, as TeX reads it. Each open level holds such a
  // copy of its body, so the copies alive at once are bounded.
  const View Rest = Body.substr(std::min(RestStart, Body.size()));
  // Begin code of 10 units, a rest of 100 and end code of 5 count as 117. The sum is taken before
  // BeginText is moved from, and the limit is tested before the copy is built.
  const int64_t Copy = int64_t(BeginText.size() + Rest.size() + EndText.size()) + 2;
  if (LiveEnvironmentUnits + Copy > kMaxEnvironmentCopyUnits) {
    KeepPastBudget(EnvironmentBudgetReported,
                   u"превышен объём вложенных окружений документа (" +
                       Utf8ToUtf16(std::to_string(kMaxEnvironmentCopyUnits)) + u" символов), окружение «" + Str(Env) +
                       u"» сохранено как исходный текст",
                   u"Nested environment copies exhausted, kept as source: " + Str(Env), Raw);
    return;
  }
  std::u16string Whole = std::move(BeginText);
  AppendSpaced(Whole, Rest);
  AppendSpaced(Whole, EndText);
  LiveEnvironmentUnits += Copy;
  // Gives the units back on every way out of the function, exceptions included; otherwise the
  // budget would shrink for the rest of the document.
  struct TRelease {
    int64_t& Live;
    int64_t Units;
    ~TRelease() { Live -= Units; }
  } Release{LiveEnvironmentUnits, Copy};
  PushScope(false);
  // Taken after the push, so it includes the new scope. With 3 scopes before, Open is 4, and the
  // loops below pop until 3 are left, which also removes groups the text opened and didn't close.
  const size_t Open = Scopes.size();
  try {
    ParseText(Whole, false);
  } catch (...) {
    while (Scopes.size() >= Open && !Scopes.empty()) Scopes.pop_back();
    throw;
  }
  while (Scopes.size() >= Open && !Scopes.empty()) PopScope();
}

void TReader::Subequations(View Body, View Raw) {
  // There is a single set of subequation fields and no saved outer value, so an inner environment
  // would overwrite the number of the outer one.
  if (InSubEquations) {
    Warn(std::string("Nested subequations preserved"));
    AddText(Raw, true);
    return;
  }
  const std::u16string SavedTarget = Target;
  SubEquationNo = 0;
  CurrentAnchor = nullptr;
  SubEquation.clear();
  // The equation counter is stepped once for the whole group. Its number becomes the target, so
  // that a label placed before the first equation refers to the group.
  StepCounter(u"equation", true, SubEquation);
  Target = SubEquation;
  InSubEquations = true;
  try {
    ParseGroup(Body);
  } catch (...) {
    InSubEquations = false;
    Target = SavedTarget;
    SubEquation.clear();
    throw;
  }
  InSubEquations = false;
  Target = SavedTarget;
  SubEquation.clear();
}

// Emits the head and the body as one group under a theorem role. The role, target and anchor of
// the surrounding text return afterwards, so later labels don't point into the block.
void TReader::TheoremBlock(View Env, View Title, View Body) {
  TLabelAnchor* const SavedAnchor = CurrentAnchor;
  const std::u16string SavedTarget = Target, SavedRole = Role;
  CurrentAnchor = nullptr;
  Target.clear();
  // The preceding paragraph must be finished before Role changes, or it would take the role of the
  // theorem.
  EndParagraph();
  // Lemmas, corollaries, remarks and names declared by the document share the "theorem" role.
  Role = Env == u"proof" ? u"proof" : Env == u"definition" ? u"definition" : u"theorem";
  try {
    std::u16string Head;
    TheoremHead(Env, Title, Head);
    // TheoremHead leaves Target empty for an unnumbered block, which then gets no anchor. The
    // anchor needs a paragraph to sit on, so that is opened first.
    if (CountersKnown && !Target.empty()) {
      EnsureParagraph();
      CurrentAnchor = AddAnchor(Para, Target);
    }
    // The head leads the body in its group; the body is not copied behind it.
    ParseGroup(AfterLeadBlanks(Body), u"\\textbf{" + Head + u".}\\enspace");
    EndParagraph();
  } catch (...) {
    DropParagraphState();
    Target = SavedTarget;
    Role = SavedRole;
    CurrentAnchor = SavedAnchor;
    throw;
  }
  Target = SavedTarget;
  Role = SavedRole;
  CurrentAnchor = SavedAnchor;
}

void TReader::TheoremHead(View Env, View Title, std::u16string& Head) {
  Target.clear();
  if (Env == u"proof") {
    // A proof's title replaces its head.
    if (!Title.empty()) Head.assign(Title);
    else Head = GetAttr(Article, attr::kLanguage) == "ru" ? u"\u0414\u043E\u043A\u0430\u0437\u0430\u0442\u0435\u043B\u044C\u0441\u0442\u0432\u043E" : u"Proof";
    return;
  }
  const TMacroPtr Declaration = FindMacro(u":theorem:" + Str(Env));
  bool Numbered = false;
  std::u16string Prefix, Key;
  if (Declaration) {
    Head = Declaration->Body;
    Key = Declaration->CounterKey;
    // A declaration without a counter (\newtheorem*) heads an unnumbered block.
    Numbered = !Key.empty();
    const std::u16string& ParentCounter = Declaration->ParentCounter;
    if (Numbered && ParentCounter == u"chapter") {
      ChapterLabel(Prefix);
      Prefix += u'.';
    } else if (Numbered && ParentCounter == u"section") {
      if (IsBook) {
        ChapterLabel(Prefix);
        Prefix += u'.';
      }
      Prefix += Utf8ToUtf16(std::to_string(SectionNo)) + u".";
    } else if (Numbered && !ParentCounter.empty()) {
      Warn(u"Unsupported theorem parent " + ParentCounter);
      Numbered = false;
    }
  } else {
    // With no declaration to supply a printed name, the environment's own name serves as the head,
    // without a number.
    Head.assign(Env);
    Warn(u"Theorem numbering not declared: " + Str(Env));
  }
  if (Numbered && CountersKnown) {
    // The prefix is part of the key, so a new section starts a new count at 1 and nothing has to
    // be reset. Environments declared with the same counter key share one sequence.
    int32_t& Value = Counters[u":theorem:" + Key + u":" + Prefix];
    // The count stops at the largest value, since signed overflow would be undefined.
    if (Value < INT32_MAX) ++Value;
    Target = Prefix + Utf8ToUtf16(std::to_string(Value));
    Head += u" " + Target;
  }
  if (!Title.empty()) Head += u" (" + Str(Title) + u")";
}

// The table is parsed into a grid before anything is written, so a table that can't be read leaves
// the tree as it was and is kept as source. The caption comes out first, then the table node, and
// each cell's text is parsed with that cell as the parent.
void TReader::EmitTable(View Env, View ColumnSpec, View Width, View Raw, View Body) {
  std::unique_ptr<TTexGrid> Grid;
  bool OverBudget = false;
  TTableNotes Notes(*this);
  // The parser is given only the cells still left in the document's budget, and OverBudget tells
  // that limit from other failures.
  if (!ParseTexTable(Env, ColumnSpec, Body, Grid, Log != nullptr ? &Notes : nullptr, &ColumnTypes,
                     kMaxDocumentTableCells - TableCells, OverBudget) ||
      !Grid) {
    if (OverBudget) {
      KeepPastBudget(TableBudgetReported,
                     u"превышено число ячеек таблиц документа (" +
                         Utf8ToUtf16(std::to_string(kMaxDocumentTableCells)) + u"), таблица сохранена как исходный текст",
                     u"Preserved complete table: " + Str(Env), Raw);
      return;
    }
    Warn(u"Preserved complete table: " + Str(Env));
    AddText(Raw, true);
    return;
  }
  // Counted before the cells are parsed, so that tables nested in them get the reduced budget.
  for (const TTexRow& GridRow : Grid->Rows) TableCells += int64_t(GridRow.Cells.size());
  EndParagraph();
  if (!Grid->Caption.empty()) {
    const std::u16string SavedKind = FloatKind, SavedTarget = Target;
    // The caption is read as a table's even when no float surrounds it, or when the surrounding
    // float is a figure.
    FloatKind = u"table";
    Target.clear();
    try {
      ParseGroup(Grid->Caption);
      EndParagraph();
    } catch (...) {
      FloatKind = SavedKind;
      Target = SavedTarget;
      throw;
    }
    FloatKind = SavedKind;
    Target = SavedTarget;
  }
  TXmlNode Table = AddChild(Parent, kTable);
  StampBlock(Table);
  SetAttr(Table, attr::kTexenv, U8(Env));
  if (!Grid->Glue.empty()) SetAttr(Table, attr::kTexglue, U8(Grid->Glue));
  SetAttr(Table, attr::kTexarraystretch, FormatTexNumber(Physical.Metrics.Stretch));
  SetAttr(Table, attr::kTexcolsep, FormatTexNumber(Physical.Metrics.ColSep));
  SetAttr(Table, attr::kTexextrarow, FormatTexNumber(Physical.Metrics.ExtraRow));
  // The resize width applies to a table at the top level; one nested in a cell must not take it
  // over.
  if (!ResizeWidth.empty() && Parent == Article) SetAttr(Table, attr::kResizewidth, U8(ResizeWidth));
  if (!Width.empty()) SetAttr(Table, attr::kWidth, U8(Width));
  if (Grid->HeaderRows > 0) SetAttr(Table, attr::kHeaderrows, std::to_string(Grid->HeaderRows));
  if (Grid->FooterRows > 0) SetAttr(Table, attr::kFooterrows, std::to_string(Grid->FooterRows));
  if (!Grid->Widths.empty()) SetAttr(Table, attr::kWidths, U8(Grid->Widths));
  if (Grid->SkipFirstHeader) SetAttr(Table, attr::kSkipfirstheader, kFlagOn);
  if (Grid->SkipLastFooter) SetAttr(Table, attr::kSkiplastfooter, kFlagOn);
  const TXmlNode SavedParent = Parent;
  const std::u16string SavedRole = Role;
  Role = u"body";
  try {
    for (const TTexRow& GridRow : Grid->Rows) {
      // Cancellation is polled once for each row.
      CheckCancel(Log);
      TXmlNode Row = AddChild(Table, kRow);
      for (const TTexCell& GridCell : GridRow.Cells) {
        TXmlNode Cell = AddChild(Row, kCell);
        SetAttr(Cell, attr::kColspan, std::to_string(GridCell.ColSpan));
        SetAttr(Cell, attr::kAlign, U8(GridCell.Align));
        // A covered cell keeps its node, so the row still has an entry for it, but its text isn't
        // parsed.
        if (GridCell.Covered) {
          SetAttr(Cell, attr::kCovered, kFlagOn);
          continue;
        }
        if (GridCell.RowSpan > 1) SetAttr(Cell, attr::kRowspan, std::to_string(GridCell.RowSpan));
        if (!GridCell.VAlign.empty()) SetAttr(Cell, attr::kValign, U8(GridCell.VAlign));
        if (!GridCell.Color.empty()) SetAttr(Cell, attr::kColor, U8(GridCell.Color));
        if (GridCell.TightLeft) SetAttr(Cell, attr::kTightleft, kFlagOn);
        if (GridCell.TightRight) SetAttr(Cell, attr::kTightright, kFlagOn);
        if (!GridCell.RuleTop.empty()) SetAttr(Cell, attr::kRuletop, U8(GridCell.RuleTop));
        if (!GridCell.RuleBottom.empty()) SetAttr(Cell, attr::kRulebottom, U8(GridCell.RuleBottom));
        if (!GridCell.SourceTop.empty()) SetAttr(Cell, attr::kTexruletop, U8(GridCell.SourceTop));
        if (!GridCell.SourceBottom.empty()) SetAttr(Cell, attr::kTexrulebottom, U8(GridCell.SourceBottom));
        Parent = Cell;
        // Done after Parent moves and before the text is parsed, so that the cell starts without
        // an open paragraph.
        EndParagraph();
        ParseGroup(TrimView(GridCell.Text));
        // Pending text must become a node before the test below, or a cell with text could be
        // taken for empty. A cell that is really empty still gets one paragraph.
        FlushRun();
        if (!IsNode(Cell.first_child())) EnsureParagraph();
        EndParagraph();
      }
    }
  } catch (...) {
    Parent = SavedParent;
    Role = SavedRole;
    DropParagraphState();
    throw;
  }
  Parent = SavedParent;
  Role = SavedRole;
  EndParagraph();
}

// Gives the body its own float kind, serial and caption state, and puts back those of the
// surroundings afterwards, so that floats can nest. The placement options are only reported.
void TReader::FloatEnvironment(View Env, View Options, View Placement, View Width, View Body,
                               const TPanelState& SavedPanel) {
  if (!Options.empty()) Warn(u"Float placement [" + Str(Options) + u"] delegated to IDML template");
  const std::u16string SavedTarget = Target, SavedKind = FloatKind, SavedNumber = FloatNumber;
  const bool SavedSub = FloatSub, SavedSideways = Sideways;
  const int32_t SavedSubNo = FloatSubNo, SavedActive = ActiveFloat;
  const double SavedLine = LineFactor;
  Target.clear();
  // Raised here and again after the body, so that panels inside the float don't share a line with
  // panels before or after it. From 7, the body starts at 8 and the following text at 9.
  ++RowSerial;
  ActiveFloat = ++FloatSerial;
  const bool Turned = Env == u"sidewaystable" || Env == u"sidewaysfigure";
  auto Restore = [&] {
    Target = SavedTarget;
    FloatKind = SavedKind;
    FloatNumber = SavedNumber;
    FloatSub = SavedSub;
    FloatSubNo = SavedSubNo;
    LineFactor = SavedLine;
  };
  bool Opened = false;
  try {
    // The break is asked for before Sideways is set, and the closing one after it is restored, so
    // the flag is on only between the two.
    if (Turned) {
      BreakBefore();
      Sideways = true;
    }
    if (Env == u"wrapfigure" || Env == u"wraptable") {
      // The width goes first, because BeginPanel records the line factor it finds. The placement
      // is lowered, so "R" and "r" are treated alike.
      ApplyWidthFactor(Width);
      Opened = BeginPanel(u"wrap", Width, AsciiLower(TrimView(Placement)), u"t");
    }
    FloatSub = false;
    FloatSubNo = 0;
    FloatNumber.clear();
    // Any name containing "figure", such as "sidewaysfigure" or "figure*", is a figure; the other
    // floats are tables.
    FloatKind = Env.find(u"figure") != View::npos ? u"figure" : u"table";
    EndParagraph();
    ParseGroup(Body);
    EndParagraph();
  } catch (...) {
    Restore();
    EndPanel(SavedPanel, Opened);
    Sideways = SavedSideways;
    ActiveFloat = SavedActive;
    DropParagraphState();
    throw;
  }
  Restore();
  EndPanel(SavedPanel, Opened);
  Sideways = SavedSideways;
  ++RowSerial;
  ActiveFloat = SavedActive;
  if (Turned) BreakBefore();
}

// Lays out a container as a panel, as a landscape section, as the first column of a multicolumn
// set, or simply in reading order. The body is parsed in all of these cases.
void TReader::ContainerEnvironment(View Env, View Width, View Position, View Body, const TPanelState& SavedPanel) {
  const bool SavedSub = FloatSub, SavedLandscape = LandscapeBlock;
  const double SavedLine = LineFactor;
  const bool Multi = Env == u"multicols" || Env == u"multicols*";
  bool Opened = false;
  auto Restore = [&] {
    FloatSub = SavedSub;
    LineFactor = SavedLine;
    EndPanel(SavedPanel, Opened);
    LandscapeBlock = SavedLandscape;
  };
  try {
    // Hides the member PanelKind until the end of the try block; the member itself is set by
    // BeginPanel.
    const bool PanelKind = InTable(kPanelContainers, Env);
    if (PanelKind) {
      // Inside another panel or a cell this opens nothing, and the body flows into its
      // surroundings. The width is still applied further down.
      Opened = BeginPanel(Env, Width, {}, Position);
    } else if (Env == u"landscape") {
      BreakBefore();
      LandscapeBlock = true;
    } else {
      double Columns = 0;
      // Accepts whole counts from 2 to 6. The range is tested before the cast, so the cast can't
      // overflow, and 2.5 fails the final comparison.
      const bool Count = ReadDecimal(TrimView(Width), Columns) && Columns >= 2 && Columns <= 6 &&
                         Columns == double(int32_t(Columns));
      // Columns become panels only when the source says where they break. Two columns get 0.47 of
      // the line each, since 0.94 is divided by the count.
      if (Multi && Count && Body.find(u"\\columnbreak") != View::npos) {
        ++RowSerial;
        Opened = BeginPanel(u"multicols", Utf8ToUtf16(FormatTexNumber(0.94 / Columns)) + u"\\linewidth", {}, u"t");
        if (Opened) {
          MultiCount = int32_t(Columns);
          CurrentColumn = 1;
        }
      } else if (!IsLanguageEnvironment(Env)) {
        Warn(u"Imported container in reading order: " + Str(Env));
      }
    }
    if (Env == u"subfigure" || Env == u"subtable") FloatSub = true;
    if (PanelKind) ApplyWidthFactor(Width);
    // BeginPanel stored the factor before the width was applied. With a full line and a width of
    // "0.48\textwidth" this changes PanelFactor from 1 to 0.48.
    if (Opened) PanelFactor = LineFactor;
    EndParagraph();
    ParseGroup(Body);
    EndParagraph();
  } catch (...) {
    Restore();
    DropParagraphState();
    throw;
  }
  Restore();
  if (Env == u"landscape") BreakBefore();
  // Keeps later panels off the line value that the columns used.
  if (Multi) ++RowSerial;
}

// Runs the body under the role of its environment, with list state of its own, and restores the
// outer state on both ways out. A text declaration is turned into a group led by its command; any
// other name without a role is kept as source.
void TReader::RoleEnvironment(View Env, bool HasOptions, View Options, View Body, View Raw) {
  const View NewRole = RoleOf(Env);
  if (NewRole.empty() && IsTextDeclaration(Env)) {
    // The environment is a group holding the declaration, which takes the
    // blanks after it as it does after its name in the text.
    ParseGroup(AfterLeadBlanks(Body), u"\\" + Str(Env));
    return;
  }
  if (NewRole.empty()) {
    Warn(u"Preserved unsupported environment " + Str(Env));
    AddText(Raw, true);
    return;
  }
  const std::u16string SavedRole = Role, SavedListKind = ListKind, SavedFmt = Fmt, SavedLabel = ItemLabel;
  const bool SavedStarts = ItemStarts;
  const int32_t SavedItemNo = ItemNo, SavedLevel = ListLevel;
  const TXmlNode SavedListParent = ListParent;
  EndParagraph();
  // Set once the previous paragraph is finished, which would otherwise get the new role. For the
  // same reason the last paragraph of the body is ended before Restore.
  Role.assign(NewRole);
  const std::u16string SavedAlignment = Alignment, SavedPrint = ItemPrint, SavedSeries = SeriesKey;
  auto Restore = [&] {
    Role = SavedRole;
    ListKind = SavedListKind;
    Fmt = SavedFmt;
    ItemStarts = SavedStarts;
    ItemNo = SavedItemNo;
    ItemLabel = SavedLabel;
    Alignment = SavedAlignment;
    ItemPrint = SavedPrint;
    SeriesKey = SavedSeries;
    ListLevel = SavedLevel;
    ListParent = SavedListParent;
  };
  try {
    if (Env == u"center") Alignment = u"c";
    else if (Env == u"flushleft") Alignment = u"l";
    else if (Env == u"flushright") Alignment = u"r";
    const bool List = InTable(kLists, Env);
    const bool Enumerate = Env == u"enumerate";
    if (List) {
      // An empty kind outside means that no list is open yet. It has to be read from the saved
      // value, since ListKind is replaced below.
      const bool Outermost = SavedListKind.empty();
      ++ListLevel;
      ListParent = Parent;
      ItemPrint = OptionValue(Options, u"label");
      const std::u16string StartText = OptionValue(Options, u"start");
      // A start value without a label still needs a printed form, so plain arabic numbers with a
      // period are used.
      if (ItemPrint.empty() && !StartText.empty()) ItemPrint = u"\\arabic*.";
      SeriesKey = OptionValue(Options, u"series");
      if (Env == u"description") Warn(std::string("Description labels are rendered as list text"));
      ListKind.assign(NewRole);
      ItemStarts = false;
      // ItemNo holds the number before the next item's: 0 makes the first item 1, and -1 means
      // that the reader doesn't know the number.
      ItemNo = -1;
      ItemLabel.clear();
      // An outermost enumerate is counted when it has no options, or when its ref or label is a
      // plain arabic form: "label=(\arabic*)" starts at 0, while "leftmargin=*" stays at -1.
      if (Enumerate && Outermost) {
        if (!HasOptions) {
          ItemNo = 0;
        } else if (Options.find(u"start=") == View::npos && Options.find(u"resume") == View::npos) {
          ItemLabel = OptionValue(Options, u"ref");
          if (ItemLabel.empty()) ItemLabel = OptionValue(Options, u"label");
          if (InTable(kArabicLabels, ItemLabel)) ItemNo = 0;
        }
      }
      if (Enumerate) {
        if (IsItemLetterForm(ItemPrint)) ItemNo = 0;
        const std::u16string Resume = OptionValue(Options, u"resume");
        // A resumed list goes on from the number stored under its name, and taking that name as
        // its own series key makes it store its end there as well. After a series that ended at 3,
        // its first item is 4. An unknown name leaves the number unknown. Resuming wins over a
        // start value.
        if (!Resume.empty()) {
          SeriesKey = Resume;
          const auto Stored = SeriesNumbers.find(Resume);
          ItemNo = Stored != SeriesNumbers.end() ? Stored->second : -1;
        } else if (!StartText.empty()) {
          int32_t First = 0;
          const std::string A = U8(TrimView(StartText));
          const auto [End, Error] = std::from_chars(A.data(), A.data() + A.size(), First);
          // "start=5" stores 4, so that the first item is 5. A value that isn't a whole number
          // from 1 to 999999 leaves ItemNo as it was.
          if (Error == std::errc() && End == A.data() + A.size() && First >= 1 && First <= 999999) ItemNo = First - 1;
        }
      }
      // Reached with an unknown number and no printed form, when the options can't be carried out
      // here.
      if (HasOptions && ItemNo < 0 && ItemPrint.empty()) Warn(u"List layout delegated to template: " + Str(Options));
    }
    if (Env == u"thebibliography") BibNo = 0;
    // The body is added as text and not parsed, so its backslashes and braces stay as written.
    if (NewRole == u"verbatim") {
      Fmt = u"t";
      AddText(Body, true);
    } else {
      ParseGroup(Body);
    }
    if (List) {
      // The last number must be stored before Restore puts back the count of the outer list.
      if (Enumerate && !SeriesKey.empty() && ItemNo >= 0) SeriesNumbers[SeriesKey] = ItemNo;
    }
    EndParagraph();
  } catch (...) {
    Restore();
    DropParagraphState();
    throw;
  }
  Restore();
}

// Ends the preamble and runs the begin-document hooks. PreambleMode is cleared before the hooks,
// because an environment begun by a hook would otherwise be skipped as preamble.
void TReader::OpenDocument() {
  EndParagraph();
  // Content made before an included file opens the document is discarded,
  // but only when every open parse level is a file's own text: inside a
  // group or a link text the nodes may still be in use.
  if (!PreambleMode && !DocumentOpen && IsNode(Article.first_child()) && Depth == FileLevels) {
    Warn(std::string("Discarded preamble output before the included document opening"));
    DropArticleContent();
  }
  PreambleMode = false;
  DocumentOpen = true;
  FlushPreambleIssues();
  InBeginHooks = true;
  try {
    RunHooks(BeginHooks);
  } catch (...) {
    InBeginHooks = false;
    throw;
  }
  InBeginHooks = false;
}

void TReader::DropArticleContent() {
  // Every reference into the removed nodes goes first.
  Para = TXmlNode();
  ListParent = TXmlNode();
  PendingNote = TXmlNode();
  CurrentAnchor = nullptr;
  // Saved anchors in the open scopes are nulled along with the current one before the anchor list
  // is cleared, so that closing a scope can't bring back an anchor that is gone.
  for (auto& Scope : Scopes) Scope->PrevAnchor = nullptr;
  Anchors.clear();
  // The link records stay in the list but lose their nodes and are marked unusable.
  for (auto& Occurrence : HyperLinks) {
    Occurrence->Element = TXmlNode();
    Occurrence->CaptionEnd = TXmlNode();
    Occurrence->Usable = false;
  }
  // Text still waiting in the buffer belongs to the discarded content and would otherwise turn up
  // in the first paragraph of the document.
  Buffer.clear();
  HaveText = false;
  Space = false;
  while (IsNode(Article.first_child())) Article.remove_child(Article.first_child());
}
