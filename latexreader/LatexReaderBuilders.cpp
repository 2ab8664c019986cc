// Builders of the article document: paragraphs, runs, equations, link runs,
// hyper occurrences, citations, label anchors, and the reader's messages.
#include <algorithm>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using namespace article;
using View = std::u16string_view;

// Opens a paragraph only when something is about to be written, so empty input leaves no element
// behind. StampBlock runs here at creation, which means the marks waiting for the next block are
// used up by the first paragraph opened directly under the article.
void TReader::EnsureParagraph() {
  if (IsNode(Para)) return;
  Para = AddChild(Parent, kP);
  StampBlock(Para);
  if (ItemStarts && ListLevel > 0) SetAttr(Para, attr::kListlevel, std::to_string(ListLevel));
  // Only the paragraph that starts an item carries the item role. At ListLevel 2 the first
  // paragraph gets list level 2 and the item role; a second one in the same item gets the body
  // role and list continuation 2.
  const bool Continuation = (Role == u"listitem" || Role == u"numberitem") && !ItemStarts;
  SetAttr(Para, attr::kRole, Continuation ? std::string(role::kBody) : U8(Role));
  // Every later paragraph of an item (its text, a quotation, a centred
  // block, a display) keeps the depth of its list, so that it stays inside
  // the item on both roads; a footnote's or a table cell's own paragraphs
  // belong to their container, not to the list.
  if (!ItemStarts && ListLevel > 0 && Parent == ListParent)
    SetAttr(Para, attr::kListcontinue, std::to_string(ListLevel));
  ItemStarts = false;
}

// Text collects in Buffer until its format or position changes, so neighbouring pieces of one
// style become one run. Separate flushes on both sides, which makes the value a run of its own and
// the last child of Para; ReportError relies on that.
void TReader::AddText(View Value, bool Separate) {
  if (Value.empty()) return;
  EnsureParagraph();
  // The pending blank goes in before the format test because it carries its own format. A plain
  // "a", a plain blank and a bold "b" give the runs "a " and "b".
  FlushSpace();
  if (Separate || BufferFormat != Fmt || BufferPosition != TextPosition) FlushRun();
  BufferPosition = TextPosition;
  BufferFormat = Fmt;
  Buffer.append(Value);
  HaveText = true;
  if (Separate) FlushRun();
}

void TReader::FlushSpace() {
  // A blank before the first text of a paragraph is dropped here, and a series of blanks is a
  // single flag, so it yields one space.
  if (Space && HaveText) {
    if (BufferFormat != SpaceFormat || BufferPosition != SpacePosition) FlushRun();
    BufferFormat = SpaceFormat;
    BufferPosition = SpacePosition;
    Buffer += u' ';
  }
  Space = false;
}

// Format and position come from the buffer's own copies, since Fmt and TextPosition may already
// belong to the next text. Title size, family and ink are read at this moment and AddText does not
// compare them, so text buffered before they change must be flushed before the change.
void TReader::FlushRun() {
  if (Buffer.empty()) return;
  EnsureParagraph();
  TXmlNode Run = AddChild(Para, kR);
  if (!BufferFormat.empty()) SetAttr(Run, attr::kFmt, U8(BufferFormat));
  if (!BufferPosition.empty()) SetAttr(Run, attr::kPosition, U8(BufferPosition));
  if (IsTitle && !TitleSize.empty()) SetAttr(Run, attr::kPointsize, U8(TitleSize));
  if (!TitleCommand.empty()) Physical.RunMetrics(Run, TitleCommand);
  if (!RunFamily.empty()) SetAttr(Run, attr::kTexfamily, U8(RunFamily));
  if (!TextInk.empty()) SetAttr(Run, attr::kTexrgb, U8(TextInk));
  SetNodeText(Run, Buffer);
  Buffer.clear();
}

// A blank still pending is discarded, not written, so no paragraph ends in one. Resetting Para
// leaves the element in the tree and makes the next EnsureParagraph open a new one.
void TReader::EndParagraph() {
  FlushRun();
  Para = TXmlNode();
  HaveText = false;
  Space = false;
}

void TReader::StampBlock(TXmlNode Block) {
  // Blocks inside a nested container return before anything is consumed, so one-time marks such as
  // SpaceNext or SplitBefore wait for the next block of the article itself. Alignment, float and
  // panel values are not cleared here and go on every such block while they are set.
  if (Parent != Article) return;
  // Must come before the NoIndentNext test, which it feeds. Whatever block follows the heading
  // clears AfterHeading, so when a float comes first, the body paragraph after it is not marked.
  if (AfterHeading) {
    if (Role == u"body" && GetLocalName(Block) == kP && FloatKind.empty() && Panel == 0) NoIndentNext = true;
    AfterHeading = false;
  }
  if (!MatterNext.empty()) {
    SetAttr(Block, attr::kTexmatter, U8(MatterNext));
    MatterNext.clear();
  }
  if (NoIndentNext) {
    SetAttr(Block, attr::kTexnoindent, kFlagOn);
    NoIndentNext = false;
  }
  if (SpaceNext != 0) {
    SetAttr(Block, attr::kTexbefore, FormatTexNumber(SpaceNext));
    SpaceNext = 0;
  }
  if (SplitBefore) {
    SetAttr(Block, attr::kPagebefore, kFlagOn);
    SplitBefore = false;
  }
  if (!Alignment.empty()) SetAttr(Block, attr::kAlignment, U8(Alignment));
  if (IsTitle) SetAttr(Block, attr::kTitleblock, kFlagOn);
  if (Sideways) SetAttr(Block, attr::kSideways, kFlagOn);
  if (LandscapeBlock) SetAttr(Block, attr::kLandscape, kFlagOn);
  if (!FloatKind.empty()) {
    SetAttr(Block, attr::kFloat, U8(FloatKind));
    if (ActiveFloat > 0) SetAttr(Block, attr::kFloatid, std::to_string(ActiveFloat));
  }
  if (Panel != 0) {
    SetAttr(Block, attr::kPanel, std::to_string(Panel));
    SetAttr(Block, attr::kPanelline, U8(PanelLine));
    SetAttr(Block, attr::kPanelkind, U8(PanelKind));
    SetAttr(Block, attr::kPanelwidth, U8(PanelSpec));
    if (!PanelSide.empty()) SetAttr(Block, attr::kPanelside, U8(PanelSide));
    if (!PanelVAlign.empty()) SetAttr(Block, attr::kPanelalign, U8(PanelVAlign));
  }
}

void TReader::BreakBefore() {
  if (Parent != Article || Panel != 0) return;
  // The open paragraph is closed first, so that the break lands on the block that follows and the
  // text already collected stays in front of it.
  EndParagraph();
  ++RowSerial;
  SplitBefore = true;
}

void TReader::EmitRoleBlock(View Given, View NewRole, View ListTitle) {
  // Parsed from a copy: the text is often a field of the reader (a title,
  // an affiliation) that a command inside it replaces or extends.
  const std::u16string Text(Given);
  // Earlier text is closed before Role changes, and Role is put back on both the normal and the
  // throwing path, so a failed parse cannot leave later paragraphs with the caption's or title's
  // role.
  EndParagraph();
  const std::u16string SavedRole = Role;
  Role.assign(NewRole);
  try {
    if (NewRole == u"figurecaption" || NewRole == u"tablecaption") {
      // Cleared before the number is known, so an unnumbered caption leaves no anchor of an
      // earlier element current.
      CurrentAnchor = nullptr;
      if (CountersKnown && !Target.empty()) {
        // The paragraph is opened ahead of its text so that number and anchor exist while
        // ParseGroup reads the caption; the text then goes into this same paragraph.
        EnsureParagraph();
        SetAttr(Para, attr::kNumber, U8(Target));
        CurrentAnchor = AddAnchor(Para, Target);
        if (FloatSub) {
          SetAttr(Para, attr::kSubcaption, kFlagOn);
          // FloatSubNo 3 gives the letter "c"; values outside 1 to 26 leave SubNumber unset.
          if (FloatSubNo >= 1 && FloatSubNo <= 26) CurrentAnchor->SubNumber = std::u16string(1, char16_t(u'a' + FloatSubNo - 1));
        }
        if (!ListTitle.empty()) SetAttr(Para, attr::kListtitle, U8(ListTitle));
      }
    }
    ParseGroup(Text);
  } catch (...) {
    EndParagraph();
    Role = SavedRole;
    throw;
  }
  EndParagraph();
  Role = SavedRole;
}

// A display formula closes the paragraph before and after itself and so stands alone in one with
// the display role; an inline formula joins the current paragraph, after the pending blank and
// buffered text are flushed to keep their order.
void TReader::EmitMath(View Source, bool Display, View Code) {
  if (Display) EndParagraph();
  EnsureParagraph();
  FlushSpace();
  FlushRun();
  if (Display) SetAttr(Para, attr::kRole, role::kDisplaymath);
  TXmlNode Math = AddChild(Para, kMath);
  SetAttr(Math, attr::kSourcefile, Name);
  SetAttr(Math, attr::kDisplay, Display ? "1" : "0");
  if (!Fmt.empty()) SetAttr(Math, attr::kFmt, U8(Fmt));
  if (!TextPosition.empty()) SetAttr(Math, attr::kPosition, U8(TextPosition));
  if (!NextMathNumber.empty()) SetAttr(Math, attr::kNumber, U8(NextMathNumber));
  // An anchor needs exactly one key and one number: "3" gets one, while "3,4" does not, because a
  // single key could not be tied to one of the two.
  if (MathKeyCount == 1 && !NextMathNumber.empty() && NextMathNumber.find(u',') == std::u16string::npos) {
    TLabelAnchor* Anchor = AddAnchor(Math, NextMathNumber);
    Anchor->Key = NextMathKey;
  }
  const View Render = Code.empty() ? Source : Code;
  std::u16string Expanded;
  ExpandMathSource(Render, Expanded);
  // The node's text stays the source as written; the expanded form is stored beside it only when
  // it differs.
  if (Expanded != Source) SetAttr(Math, attr::kCode, U8(Expanded));
  SetNodeText(Math, Source);
  HaveText = true;
  // Number and keys serve one formula only; left set, they would be given to the next one as well.
  NextMathNumber.clear();
  NextMathKey.clear();
  MathKeyCount = 0;
  if (Display) EndParagraph();
}

// True only when Text became exactly one run that can carry a link. Run is set even on false, to
// the first node the text produced or to a null node, and AddHyperOccurrence uses it for its
// fallback.
bool TReader::EmitLinkRun(View Text, TXmlNode& Run) {
  EnsureParagraph();
  FlushSpace();
  FlushRun();
  const TXmlNode LinkPara = Para;
  const TXmlNode Before = Para.last_child();
  // A link inside Text raises LinkSerial past Serial, so the outer call returns false; the inner
  // call returns false because LinkDepth is still above zero.
  const int32_t Serial = ++LinkSerial;
  ++LinkDepth;
  try {
    ParseGroup(Text);
    FlushRun();
  } catch (...) {
    --LinkDepth;
    throw;
  }
  --LinkDepth;
  // A link text is no file's own text, so a document opening inside it never
  // removes this paragraph.
  Run = IsNode(Before) ? Before.next_sibling() : LinkPara.first_child();
  return LinkDepth == 0 && LinkSerial == Serial && IsNode(Run) && GetLocalName(Run) == kR &&
         !IsNode(Run.next_sibling()) && !IsNode(LinkPara.next_sibling()) && !HasAttr(Run, attr::kHref);
}

void TReader::AddHyperOccurrence(View Kind, View Key, View Text) {
  // Stored before the text is parsed, so an outer link precedes those nested in it. Each record is
  // allocated separately, which keeps Occurrence valid when nested calls extend HyperLinks.
  HyperLinks.push_back(std::make_unique<THyperOccurrence>());
  THyperOccurrence* Occurrence = HyperLinks.back().get();
  Occurrence->Kind.assign(Kind);
  Occurrence->Key.assign(Key);
  Occurrence->SourceFile = Name;
  TXmlNode Run;
  const bool Found = EmitLinkRun(Text, Run);
  Occurrence->Element = Run;
  const View Trimmed = TrimView(Key);
  // A key that still holds a backslash or brace is unexpanded source and cannot serve as a
  // destination.
  Occurrence->Usable = Found && !Trimmed.empty() && Trimmed.find_first_of(u"\\{}") == View::npos;
  if (!Occurrence->Usable) {
    if (IsNode(Run) && IsNode(Para) && IsNode(Para.last_child()) && GetLocalName(Para.last_child()) == kR)
      Occurrence->CaptionEnd = Para.last_child();
    std::u16string Message = u"No unique link range for \\";
    Message.append(Kind);
    Message += u'{';
    Message.append(Key);
    Message += u"}; text retained";
    Warn(Message);
  }
}

void TReader::EmitCitation(View Keys, View Prefix, View Suffix, View Raw) {
  if (Bib) Bib->Cite(Keys);
  FlushSpace();
  EnsureParagraph();
  FlushRun();
  Space = false;
  TXmlNode Cite = AddChild(Para, kCite);
  SetAttr(Cite, attr::kKeys, U8(Keys));
  if (Bib) Bib->Stamp(Cite, u"");
  SetAttr(Cite, attr::kRaw, U8(Raw));
  SetAttr(Cite, attr::kPrefix, U8(Prefix));
  SetAttr(Cite, attr::kSuffix, U8(Suffix));
  SetAttr(Cite, attr::kFmt, U8(Fmt));
  HaveText = true;
}

// Anchors owns the record; the returned pointer is for filling in further fields and stays valid
// while the list grows.
TLabelAnchor* TReader::AddAnchor(TXmlNode Element, View Number) {
  Anchors.push_back(std::make_unique<TLabelAnchor>());
  TLabelAnchor* Anchor = Anchors.back().get();
  Anchor->Element = Element;
  Anchor->Number.assign(Number);
  return Anchor;
}

void TReader::Warn(View Message) { Warn(U8(Message)); }

namespace {

// The fixed part of a warning, which names its kind: the text up to the first
// backslash or ": ", else without its last word (the name it reports). The
// table parser's notes are kinds of their own after their "Table: ".
std::string WarningKind(const std::string& Message) {
  constexpr std::string_view kTableNote = "Table: ";
  if (Message.starts_with(kTableNote))
    return std::string(kTableNote) + WarningKind(Message.substr(kTableNote.size()));
  const size_t Slash = Message.find('\\');
  const size_t Colon = Message.find(": ");
  // An absent mark is npos, the largest value, so the minimum picks whichever mark comes first.
  // "No unique link range for \href{x}" is cut to "No unique link range for \", one kind for every
  // key.
  const size_t Cut = std::min(Slash == std::string::npos ? Slash : Slash + 1,
                              Colon == std::string::npos ? Colon : Colon + 1);
  if (Cut != std::string::npos) return Message.substr(0, Cut);
  const size_t First = Message.find(' ');
  const size_t Last = Message.rfind(' ');
  // With fewer than two blanks the whole message is its own kind, since dropping a word would
  // leave too little to tell kinds apart. "Missing file a.tex" becomes "Missing file".
  if (First == std::string::npos || First == Last) return Message;
  return Message.substr(0, Last);
}

}  // namespace

bool TReader::WarningAllowed(const std::string& Kind, const std::string& Message) {
  // A source that repeats one fault a million times gets its first lines
  // and, at the end of the read, the number of the others.
  if (WarningLines >= kMaxWarningLines) {
    ++WarningsPastTotal;
    return false;
  }
  TWarningKind& Count = WarningKinds[Kind];
  if (Count.Written >= kMaxWarningsPerKind) {
    // The first message held back is kept as the sample for the closing summary, and
    // SuppressedKinds preserves the order in which kinds reached their cap.
    if (Count.Suppressed++ == 0) SuppressedKinds.emplace_back(Kind, CutUtf16Units(Message, kMaxWarnQuoteUnits));
    return false;
  }
  ++Count.Written;
  ++WarningLines;
  return true;
}

bool TReader::WarningAllowed(const std::string& Message) { return WarningAllowed(WarningKind(Message), Message); }

void TReader::Warn(const std::string& Message) {
  if (Log == nullptr) return;
  std::string Line = Name + ": " + CutUtf16Units(Message, kMaxWarnQuoteUnits);
  if (Line.size() < Name.size() + 2 + Message.size()) Line += "\xE2\x80\xA6";
  // A repeat is only counted, so it takes no place under the caps.
  if (LineRepeated(Line) || !WarningAllowed(Message)) return;
  Log->Add(Line);
}

bool TReader::LineRepeated(const std::string& Line) { return Log == &ReadLog && ReadLog.Repeated(Line); }

namespace {

bool IsErrorLine(const std::string& Line) { return Line.starts_with("ERROR") || Line.starts_with("BIB ERROR"); }

// Progress and information lines pass as they are; only warnings and errors
// are written once.
bool IsInformation(const std::string& Line) {
  for (const std::string_view Tag : {"INFO |", "OK |", "BEGIN |", "END |", "START |", "UI |", "ROLLBACK |"})
    if (Line.starts_with(Tag)) return true;
  return false;
}

std::string Quoted(const std::string& Line) {
  std::string Quote = CutUtf16Units(Line, kMaxWarnQuoteUnits);
  if (Quote.size() < Line.size()) Quote += "\xE2\x80\xA6";
  return "\"" + Quote + "\"";
}

}  // namespace

// Written maps a line to its repeats, starting at 0. RepeatOrder points into that map, so entries
// must neither move nor be erased before Finish. Lines refused by a cap are never entered and do
// not count as repeats.
bool TReadLog::Repeated(const std::string& Line) {
  const auto Found = Written.find(Line);
  if (Found == Written.end()) return false;
  if (Found->second++ == 0) RepeatOrder.push_back(&*Found);
  return true;
}

int TReadLog::Add(const std::string& Line) {
  const bool Information = IsInformation(Line);
  // Repeats are sorted out before the caps, and the error cap before the line cap, so a refused
  // line raises just one counter. The result -1 means that nothing was written.
  if (!Information && Repeated(Line)) return -1;
  const bool Error = !Information && IsErrorLine(Line);
  if (Error && ErrorLines >= kMaxErrorLines) {
    ++ErrorsPast;
    return -1;
  }
  if (Written.size() + size_t(InformationLines) >= size_t(kMaxReadLogLines)) {
    ++LinesPast;
    return -1;
  }
  if (Information) ++InformationLines;
  else Written.emplace(Line, 0);
  if (Error) ++ErrorLines;
  return TStringsRelay::Add(Line);
}

// Writes through the base class, so these closing lines escape the caps and the repeat test.
// Counts are reset but the lines stay in Written, so a later call reports only what was repeated
// since.
void TReadLog::Finish(const std::string& File) {
  for (auto* Entry : RepeatOrder) {
    auto& [Line, Repeats] = *Entry;
    if (Repeats > 0)
      TStringsRelay::Add("INFO | " + File + ": the line " + Quoted(Line) + " was repeated " +
                         std::to_string(Repeats) + " more times");
    Repeats = 0;
  }
  RepeatOrder.clear();
  if (ErrorsPast > 0)
    TStringsRelay::Add("ERROR | LaTeX | " + File + " | " + std::to_string(ErrorsPast) + " more error lines past " +
                       std::to_string(kMaxErrorLines) + " were not logged");
  if (LinesPast > 0)
    TStringsRelay::Add(File + ": " + std::to_string(LinesPast) + " more lines past " +
                       std::to_string(kMaxReadLogLines) + " were not logged");
  ErrorsPast = LinesPast = 0;
}

void TReader::LogSuppressedWarnings() {
  if (Log == nullptr) return;
  for (const auto& [Kind, First] : SuppressedKinds) {
    const auto Found = WarningKinds.find(Kind);
    if (Found == WarningKinds.end() || Found->second.Suppressed == 0) continue;
    Log->Add(Name + ": " + std::to_string(Found->second.Suppressed) + " more warnings like \"" + First +
             "\" were not logged");
    // Only the held-back count is reset; Written keeps its value, so the kind stays capped and a
    // further warning of it is registered anew.
    Found->second.Suppressed = 0;
  }
  SuppressedKinds.clear();
  if (WarningsPastTotal > 0)
    Log->Add(Name + ": " + std::to_string(WarningsPastTotal) + " more warnings past " +
             std::to_string(kMaxWarningLines) + " lines were not logged");
  WarningsPastTotal = 0;
}

void TReader::ErrorText(const std::string& File, View Message, std::u16string& Marker, const std::string& LogDetail) {
  std::u16string Clean(Message);
  // Line ends become blanks so that an error takes one log line. Marker is built even without a
  // log, because it also goes into the document.
  for (char16_t& Ch : Clean)
    if (Ch == u'\r' || Ch == u'\n') Ch = u' ';
  if (Log != nullptr)
    Log->Add("ERROR | LaTeX | " + (File.empty() ? Name : File) + " | " + U8(Clean) +
             (LogDetail.empty() ? std::string() : " | " + LogDetail));
  Marker = u"[ERROR " + Clean + u"]";
}

void TReader::ReportError(View Message, View SourceText, const std::string& LogDetail) {
  std::u16string Marker;
  ErrorText(Name, Message, Marker, LogDetail);
  // In the preamble the marker waits in PreambleIssues and the source text is not emitted. In the
  // body, source text is kept as its own run with the marker as an attribute; without source, the
  // marker itself becomes visible text.
  if (PreambleMode) {
    PreambleIssues.push_back(Marker);
  } else if (!SourceText.empty()) {
    AddText(SourceText, true);
    SetAttr(Para.last_child(), attr::kLinkerror, std::string(1, ' ').append(U8(Marker)));
  } else {
    AddText(Marker, true);
  }
}

// The caller's flag makes the first overrun an error and each later one a warning. The source is
// kept as text each time, except in the preamble.
void TReader::KeepPastBudget(bool& Reported, View Error, View Warning, View Source) {
  if (!Reported) {
    Reported = true;
    ReportError(Error, Source);
    return;
  }
  Warn(Warning);
  if (!PreambleMode && !Source.empty()) AddText(Source, true);
}

void TReader::FlushPreambleIssues() {
  for (const std::u16string& Marker : PreambleIssues) {
    // Built directly instead of through EnsureParagraph, so these paragraphs do not use up the
    // marks waiting for the first real block.
    TXmlNode P = AddChild(Article, kP);
    SetAttr(P, attr::kRole, role::kBody);
    SetNodeText(AddChild(P, kR), Marker);
  }
  PreambleIssues.clear();
}
