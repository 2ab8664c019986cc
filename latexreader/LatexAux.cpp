// The end of a read: page numbers and titles from the project's current AUX
// files, label and hyperlink destinations, and labelled single equations
// whose number and destination IDML can carry itself.
#include <filesystem>
#include <string>
#include <unordered_map>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using namespace article;
using View = std::u16string_view;

namespace {

// Level 0 is the main AUX and only a level above this limit is refused, so levels 0 to 24 are
// read. This bounds the recursion, while kMaxAuxFiles bounds the total number of files.
constexpr int32_t kMaxAuxDepth = 24;
constexpr size_t kMaxAuxFiles = 512;
constexpr size_t kMaxAuxValue = 2048;
constexpr int32_t kMaxUnwrap = 8;
constexpr size_t kMaxMovedCode = 1000000;
constexpr size_t kMaxMovedKey = 128;
constexpr size_t kMaxMovedNumber = 64;

bool HasAuxExtension(const std::string& Path) {
  std::string Ext = fs::path(Path).extension().string();
  for (char& Ch : Ext) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
  return Ext == ".aux";
}

std::string WithAuxExtension(const std::string& Path) { return fs::path(Path).replace_extension(".aux").string(); }

// Gives one spelling per file, so that "a.aux" and "./a.aux" count as the same entry in
// VisitedAux. When the file system cannot resolve the path, it is only normalized as text.
std::string Canonical(const std::string& Path) {
  std::error_code Error;
  fs::path Result = fs::weakly_canonical(fs::path(Path), Error);
  if (Error) return fs::path(Path).lexically_normal().string();
  return Result.string();
}

// While the text is one balanced group, its content.
std::u16string UnwrapBraces(View Text) {
  for (int32_t I = 0; I < kMaxUnwrap && !Text.empty() && Text.front() == u'{'; ++I) {
    TScan Scan(Text);
    View Inner;
    // The group must reach the end of the text: "{{2}}" becomes "2", but "{a}{b}" stays whole,
    // because peeling its first group would lose "b".
    if (!ReadGroup(Scan, Inner, u'{') || Scan.P != Text.size()) break;
    Text = Inner;
  }
  return Str(Text);
}

bool IsPlainAuxValue(View Value) {
  return !TrimView(Value).empty() && Value.size() <= kMaxAuxValue && Value.find_first_of(u"\\{}") == View::npos &&
         Value.find(u"??") == View::npos;
}

// Two records for one key make its value ambiguous: the entry becomes empty.
void PutAuxValue(TTextTable& Table, const std::u16string& Key, View Value) {
  // The emptied entry stays in the table on purpose. Erasing it would let a third record for the
  // key be stored as if it were the only one.
  const auto Found = Table.find(Key);
  if (Found != Table.end()) Found->second.clear();
  else if (IsPlainAuxValue(Value)) Table.emplace(Key, Str(Value));
}

void AppendLinkError(TXmlNode Node, View Marker) {
  SetAttr(Node, attr::kLinkerror, GetAttr(Node, attr::kLinkerror) + " " + U8(Marker));
}

// An empty text passes. Anything beyond ASCII letters, digits, "-", "." and ":" fails, so a tag
// holding a command or math stays in the equation source.
bool IsTagText(View Text) {
  for (char16_t Ch : Text)
    if (!((Ch >= u'0' && Ch <= u'9') || (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || Ch == u'-' ||
          Ch == u'.' || Ch == u':'))
      return false;
  return true;
}

}  // namespace

// ---- AUX import -------------------------------------------------------------------

void TReader::ImportMainAux() {
  // The visited list belongs to one import; entries left from an earlier one would make ImportAux
  // skip those files.
  VisitedAux.clear();
  const std::string Main = Files.empty() ? Name : Files.front();
  const size_t Before = UntrustedLabels.size();
  ImportAux(WithAuxExtension(Main), 0);
  if (UntrustedLabels.size() < Before && Log != nullptr)
    Log->Add("INFO | Label numbers taken from the AUX file because the reader's numbering is untrusted: " +
             (UntrustedReason.empty() ? std::string("an unevaluated command") : U8(UntrustedReason)));
}

// Reads one AUX file and, recursively, those it inputs. Registered labels gain pages, titles and,
// where the reader's own numbering is untrusted, numbers; other labels go to the AuxOnly tables.
// Problems with a file give a warning or a silent return, so the read goes on without it.
void TReader::ImportAux(const std::string& File, int32_t Level) {
  if (Level > kMaxAuxDepth || VisitedAux.size() >= kMaxAuxFiles || File.find('\0') != std::string::npos) return;
  const std::string Path = Canonical(File);
  for (const std::string& Seen : VisitedAux)
    if (Seen == Path) return;
  if (!InsideProject(File) || !HasAuxExtension(File)) return;
  // Recorded before the date check and the read, so a file that is rejected below is not tried
  // again, and files that input each other end the recursion.
  VisitedAux.push_back(Path);
  int64_t Ms = 0;
  platform::LocalTime When{};
  if (!platform::FileModifiedTime(File, Ms, When)) return;
  // An AUX older than the newest source may hold numbers from an earlier state of the text. With
  // the newest source at 2000 ms, an AUX of 1999 is skipped and one of 2000 is read. If the
  // sources have no usable dates, no AUX is accepted.
  if (!SourcesDated || LatestSourceMs > Ms) {
    Warn("Skipped outdated AUX " + File);
    return;
  }
  std::u16string Text;
  try {
    Text = Utf8ToUtf16(ReadDocumentTextFile(File));
  } catch (const Exception& E) {
    Warn("Unreadable AUX " + File + ": " + E.Message());
    return;
  }
  if (Log != nullptr) Log->Add("INFO | Reading label records from " + File);
  const std::string Folder = ProjectFolder();
  size_t LineStart = 0;
  int32_t Steps = 0;
  while (LineStart < Text.size()) {
    if (++Steps % kCancelEvery == 0) CheckCancel(Log);
    size_t LineEnd = LineStart;
    while (LineEnd < Text.size() && !IsLineEnd(Text[LineEnd])) ++LineEnd;
    const View Line = TrimView(View(Text).substr(LineStart, LineEnd - LineStart));
    // Steps over the line end before any "continue" below, so the loop advances whatever the line
    // holds. A two-character line break merely yields an empty line.
    LineStart = LineEnd + 1;
    if (Line.empty() || Line.front() != u'\\') continue;
    constexpr View kInput = u"\\@input";
    if (Line.substr(0, kInput.size()) == kInput) {
      TScan Scan(Line);
      Scan.P = kInput.size();
      SkipBlanks(Scan, true);
      View Sub;
      if (!ReadGroup(Scan, Sub, u'{')) continue;
      // Only plain relative names go on: no drive or URL colon, backslash, parent step, leading
      // slash or NUL. ImportAux still applies its own project and extension checks to the joined
      // path.
      if (Sub.empty() || Sub.find_first_of(u":\\") != View::npos || Sub.find(u"..") != View::npos ||
          Sub.front() == u'/' || Sub.find(u'\0') != View::npos)
        continue;
      // The name is joined to the project folder, not to the folder of the AUX that inputs it,
      // since LaTeX writes these names relative to the main run.
      ImportAux(JoinPath(Folder, U8(Sub)), Level + 1);
      continue;
    }
    TScan Scan(Line);
    View Command;
    ReadControlSequence(Scan, Command);
    if (Command != u"newlabel") continue;
    View KeyArg, Value;
    SkipBlanks(Scan, true);
    if (!ReadGroup(Scan, KeyArg, u'{')) continue;
    SkipBlanks(Scan, true);
    if (!ReadGroup(Scan, Value, u'{')) continue;
    const std::u16string Key(KeyArg);
    const auto Registered = RefValues.find(Key);
    TScan Fields(Value);
    View NumberArg, PageArg, TitleArg;
    // Number and page are required, the title is optional. In \newlabel{sec:a}{{2.1}{14}{Intro}}
    // they are "2.1", "14" and "Intro"; later fields are ignored.
    if (!ReadGroup(Fields, NumberArg, u'{') || !ReadGroup(Fields, PageArg, u'{')) continue;
    bool HasTitle = ReadGroup(Fields, TitleArg, u'{');
    // memoir writes the number as \M@TitleReference{number}{title}.
    constexpr View kTitleReference = u"\\M@TitleReference";
    if (NumberArg.substr(0, kTitleReference.size()) == kTitleReference) {
      TScan Reference(NumberArg);
      Reference.P = kTitleReference.size();
      View Inner, Title;
      SkipBlanks(Reference, true);
      if (!ReadGroup(Reference, Inner, u'{')) continue;
      SkipBlanks(Reference, true);
      // A title in the record's own third field wins; the one inside the memoir wrapper only fills
      // its absence.
      if (ReadGroup(Reference, Title, u'{') && !HasTitle) {
        TitleArg = Title;
        HasTitle = true;
      }
      NumberArg = Inner;
    }
    const std::u16string Number = UnwrapBraces(NumberArg);
    // A label the reader did not register (one inside text kept as source):
    // TeX's number and page are all there is to print.
    if (Registered == RefValues.end()) {
      PutAuxValue(AuxOnlyValues, Key, Number);
      PutAuxValue(AuxOnlyPages, Key, PageArg);
      continue;
    }
    // Only two known numbers can disagree. If the source gave "3" and the AUX says "4", the label
    // is forgotten rather than one of them chosen; an empty number on either side is no conflict.
    if (!Registered->second.empty() && !Number.empty() && Registered->second != Number) {
      Warn(u"Label disagreement with AUX for " + Key + u"; retaining source reference");
      ForgetLabel(Key);
      continue;
    }
    // Numbers the reader could not trust come from TeX's own record.
    if (Registered->second.empty() && UntrustedLabels.count(Key) != 0 && IsPlainAuxValue(Number)) {
      Registered->second = Number;
      UntrustedLabels.erase(Key);
    }
    PutAuxValue(RefPages, Key, PageArg);
    if (HasTitle) PutAuxValue(RefTitles, Key, TitleArg);
  }
}

// ---- link resolution --------------------------------------------------------------

void TReader::ResolveLinks() {
  const std::string Main = Files.empty() ? Name : Files.front();
  std::error_code Error;
  // Heading names serve as titles only when the main AUX does not exist; otherwise the titles come
  // from its records. A failed existence test counts as no AUX.
  const bool NoAux = !fs::exists(fs::path(WithAuxExtension(Main)), Error);
  LabelDestinations.clear();
  for (size_t I = 0; I < Anchors.size(); ++I) {
    if (I % kCancelEvery == 0) CheckCancel(Log);
    TLabelAnchor& Anchor = *Anchors[I];
    if (Anchor.Ambiguous || Anchor.Key.empty()) continue;
    const auto Found = RefValues.find(Anchor.Key);
    // The anchor must still carry the number registered for its key. A label that was forgotten,
    // left without a number or given another one gets no destination.
    if (Found == RefValues.end() || Found->second.empty() || Found->second != Anchor.Number) continue;
    SetAttr(Anchor.Element, attr::kDestkey, U8(Anchor.Key));
    if (GetLocalName(Anchor.Element) == kMath) MoveEquationNumber(Anchor.Element, Anchor.Key, Anchor.Number, Log);
    if (NoAux && !Anchor.HeadingName.empty()) RefTitles[Anchor.Key] = Anchor.HeadingName;
    if (!Anchor.SubNumber.empty()) RefSubNumbers[Anchor.Key] = Anchor.SubNumber;
    LabelDestinations.insert(Anchor.Key);
  }

  // Explicit targets: a name given twice has no destination.
  std::unordered_map<std::u16string, std::u16string> TargetOf;
  for (const auto& Occurrence : HyperLinks) {
    if (Occurrence->Kind != u"hypertarget") continue;
    // The name is entered with an empty key first, so even an unusable target counts as known. A
    // repeat empties the key again, and further repeats find the name still present and leave it
    // empty.
    const auto [It, Inserted] = TargetOf.emplace(Occurrence->Key, std::u16string());
    if (!Inserted) {
      It->second.clear();
      Warn(u"Duplicate explicit hyperlink target: " + Occurrence->Key);
      continue;
    }
    if (!Occurrence->Usable) continue;
    // Labels and explicit targets share one set of destination keys. Target "a" becomes
    // "hypertarget:a", or ":hypertarget:a" if a label already has that name, so the two cannot
    // meet.
    std::u16string Key = u"hypertarget:" + Occurrence->Key;
    while (RefValues.count(Key) != 0) Key.insert(Key.begin(), u':');
    It->second = std::move(Key);
  }

  for (size_t I = 0; I < HyperLinks.size(); ++I) {
    if (I % kCancelEvery == 0) CheckCancel(Log);
    THyperOccurrence& Occurrence = *HyperLinks[I];
    const bool Target = Occurrence.Kind == u"hypertarget";
    const bool Label = Occurrence.Kind == u"hyperref";
    if (!Occurrence.Usable) {
      // An unusable occurrence is reported only if its name is wholly unknown. A target never is,
      // and a name known but ambiguous passes silently here. The marker goes to CaptionEnd, when
      // there is one.
      const bool Unknown = Label ? RefValues.count(Occurrence.Key) == 0
                                 : !Target && TargetOf.find(Occurrence.Key) == TargetOf.end();
      if (!Unknown) continue;
      std::u16string Marker;
      ErrorText(Occurrence.SourceFile, u"не найдена цель ссылки «" + Occurrence.Key + u"»", Marker);
      if (IsNode(Occurrence.CaptionEnd)) AppendLinkError(Occurrence.CaptionEnd, Marker);
      continue;
    }
    std::u16string Destination;
    if (Label && LabelDestinations.count(Occurrence.Key) != 0) {
      Destination = Occurrence.Key;
    } else {
      // A \hyperref whose label has no destination may still reach an explicit target of the same
      // name. The empty key of a duplicate target leaves Destination empty, which leads to the
      // warning or error mark below.
      const auto Found = TargetOf.find(Occurrence.Key);
      if (Found != TargetOf.end()) Destination = Found->second;
    }
    if (!Destination.empty()) {
      SetAttr(Occurrence.Element, Target ? attr::kDestkey : attr::kRefkey, U8(Destination));
    } else if (Target) {
      Warn(u"No unambiguous hyperlink target for " + Occurrence.Key);
    } else {
      std::u16string Marker;
      ErrorText(Occurrence.SourceFile, u"нет однозначной цели ссылки «" + Occurrence.Key + u"»", Marker);
      AppendLinkError(Occurrence.Element, Marker);
    }
  }
}

// ---- equation targets ----------------------------------------------------------

void TReader::MoveEquationNumber(TXmlNode Math, View Key, View Number, TStrings* L) {
  if (!IsNode(Math) || GetLocalName(Math) != kMath) return;
  const std::u16string Code =
      Utf8ToUtf16(HasAttr(Math, attr::kCode) ? GetAttr(Math, attr::kCode) : GetNodeText(Math));
  if (Code.size() > kMaxMovedCode || Key.empty() || Key.size() > kMaxMovedKey || Number.size() > kMaxMovedNumber)
    return;
  // A key with blanks, control characters or TeX specials could be read differently by TeX than by
  // the plain comparison with the \label argument below.
  for (char16_t Ch : Key)
    if (Ch <= u' ' || Ch == u'%' || Ch == u'\\' || Ch == u'{' || Ch == u'}') return;
  View Env;
  if (Code.rfind(u"\\begin{equation}", 0) == 0) Env = u"equation";
  else if (Code.rfind(u"\\begin{equation*}", 0) == 0) Env = u"equation*";
  else return;
  TScan Scan(Code);
  // "\begin{" and "}" make 8 characters, so scanning starts at 16 for "equation" and at 17 for
  // "equation*".
  Scan.P = 8 + Env.size();
  const View S = Scan.S;
  struct TSpan {
    size_t From, To;
  };
  std::vector<TSpan> Cut;
  bool HaveLabel = false, HaveTag = false, BareTag = false, Closed = false;
  int32_t Nesting = 0;
  while (!Scan.AtEnd() && !Closed) {
    const char16_t Ch = S[Scan.P];
    // Comments are skipped so that a \label or brace inside one is not taken for live code.
    if (Ch == u'%') {
      SkipComment(Scan);
      continue;
    }
    if (Ch == u'{') {
      View Group;
      // Groups are passed over whole. A \label inside braces is therefore not found, and the
      // equation stays unchanged for want of one.
      if (!ReadGroup(Scan, Group, u'{')) return;
      continue;
    }
    if (Ch != u'\\') {
      ++Scan.P;
      continue;
    }
    const size_t Start = Scan.P;
    View Command;
    ReadControlSequence(Scan, Command);
    // These commands can suppress the number, change what later commands mean or hide text from
    // this scan, so the equation is left alone.
    if (IsVerbatimCommand(Command) || Command == u"notag" || Command == u"nonumber" || Command == u"def" ||
        Command == u"let" || Command == u"csname")
      return;
    View Arg;
    if (Command == u"begin" || Command == u"end") {
      SkipBlanks(Scan, true);
      if (!ReadGroup(Scan, Arg, u'{')) return;
      if (Command == u"begin") {
        ++Nesting;
      } else if (Nesting > 0) {
        --Nesting;
      } else {
        if (Arg != Env) return;
        while (!Scan.AtEnd() && (IsBlankChar(S[Scan.P]) || IsLineEnd(S[Scan.P]))) ++Scan.P;
        if (!Scan.AtEnd()) return;
        Closed = true;
      }
      continue;
    }
    if (Command == u"label" || Command == u"tag") {
      // Inside a nested environment the label or tag may belong to that environment and not to the
      // whole equation.
      if (Nesting > 0) return;
      const bool Star = Command == u"tag" && ReadStar(Scan);
      SkipBlanks(Scan, true);
      if (!ReadGroup(Scan, Arg, u'{')) return;
      if (Command == u"label") {
        if (HaveLabel || Arg != Key) return;
        HaveLabel = true;
      } else {
        if (HaveTag || Arg != Number || !IsTagText(Arg)) return;
        HaveTag = true;
        BareTag = Star;
      }
      Cut.push_back({Start, Scan.P});
    }
  }
  // A plain equation is numbered by itself, so its label is enough. The starred form has no number
  // unless a \tag supplies one.
  if (!Closed || !HaveLabel || (Env == u"equation*" && !HaveTag)) return;
  std::u16string Moved;
  size_t From = 0;
  for (const TSpan& Span : Cut) {
    Moved.append(View(Code).substr(From, Span.From - From));
    // The space keeps neighbours apart: "\alpha\label{e}x" becomes "\alpha x", where a bare cut
    // would give the different command "\alphax".
    Moved += u' ';
    From = Span.To;
  }
  Moved.append(View(Code).substr(From));
  SetAttr(Math, attr::kCode, U8(Moved));
  SetAttr(Math, attr::kEquationtarget, kFlagOn);
  if (BareTag) SetAttr(Math, attr::kBaretag, kFlagOn);
  if (L != nullptr) L->Add("INFO | Equation number and destination moved to IDML | " + U8(Key) + " | " + U8(Number));
}
