// One article paragraph as one ParagraphStyleRange: list labels, heading and
// caption numbers, a character range per inline element, footnotes, and the
// paragraph geometry the LaTeX source implies.
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlLinks.h"
#include "idml/IdmlStyles.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/tables/TexTables.h"
#include "storywriter/IdmlWriter.h"

namespace attr = article::attr;
namespace role = article::role;

namespace {

// These separators are raw UTF-8 bytes because they are appended to UTF-8 std::string text. The
// no-break space takes two bytes, so code that strips or measures it must use size() and not
// assume one.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kEnSpace = "\xE2\x80\x82";
// TeX counts 72.27 points to the inch and InDesign 72, so a TeX size is multiplied by this: 10
// becomes about 9.963. The three constants below are 20, 25 and 30 TeX points already converted.
constexpr double kTexPoint = 72.0 / 72.27;
constexpr double kTwentyTexPoints = 19.925280199252803;
constexpr double kTwentyFiveTexPoints = 24.906600249066003;
constexpr double kThirtyTexPoints = 29.8879202988792;
// InDesign numbers nine list levels.
constexpr double kMaxNumberingLevel = 9;

// Words that may stand before a number the text prints itself.
constexpr std::array<std::u16string_view, 16> kLabelWords = {
    u"Part",  u"Chapter", u"Section", u"Figure", u"Fig.",    u"Table", u"Tab.",       u"Часть",
    u"Глава", u"Раздел",  u"Рисунок", u"Рис.",   u"Таблица", u"Табл.", u"Приложение", u"Appendix"};

// Case folding goes through ICU because the label words include Cyrillic, which byte-wise
// lowercasing cannot handle. The first UnicodeString borrows Text without copying, and its false
// flag says that the view need not be null-terminated. Folding can change the length, so the
// result is sized from Copy and not from Text.
std::u16string Folded(std::u16string_view Text) {
  icu::UnicodeString U(false, reinterpret_cast<const UChar*>(Text.data()), static_cast<int32_t>(Text.size()));
  icu::UnicodeString Copy(U);
  Copy.foldCase();
  return std::u16string(reinterpret_cast<const char16_t*>(Copy.getBuffer()), static_cast<size_t>(Copy.length()));
}

bool IsLabelWord(std::u16string_view Word) {
  // Built once, on the first call, with the table entries folded the same way as the word looked
  // up, so "FIGURE" matches "Figure". Punctuation is part of the match: "Fig." is found, "Figure."
  // is not.
  static const std::unordered_set<std::u16string> Words = [] {
    std::unordered_set<std::u16string> Set;
    for (const std::u16string_view W : kLabelWords) Set.insert(Folded(W));
    return Set;
  }();
  return Words.count(Folded(Word)) != 0;
}

// Covers the control characters and space up to 32, then the no-break space, the en space and the
// narrow no-break space.
bool IsNumberBlank(char16_t C) { return C <= 32 || C == 0x00A0 || C == 0x2002 || C == 0x202F; }

// Folds only ASCII letters and compares other bytes exactly, which is enough for the fixed IDML
// keywords it is used with.
bool EqualsIgnoringCase(const std::string& Text, std::string_view Expected) {
  if (Text.size() != Expected.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    char A = Text[I], B = Expected[I];
    if (A >= 'A' && A <= 'Z') A = static_cast<char>(A - 'A' + 'a');
    if (B >= 'A' && B <= 'Z') B = static_cast<char>(B - 'A' + 'a');
    if (A != B) return false;
  }
  return true;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && Text.substr(0, Prefix.size()) == Prefix;
}

// Replaces the whole content, child elements included, with one text node. The first child is
// fetched anew on each pass because the previous one has just been removed.
void SetTextChild(TXmlNode Node, const std::string& Text) {
  while (TXmlNode Child = Node.first_child()) Node.remove_child(Child);
  Node.append_child(pugi::node_pcdata).set_value(Text.c_str());
}

TXmlNode TypedChild(TXmlNode Parent, const char* Name, const char* Type, const std::string& Text) {
  TXmlNode Node = AddChild(Parent, Name);
  SetAttr(Node, "type", Type);
  SetTextChild(Node, Text);
  return Node;
}

// Looks at direct children only; an element nested deeper is not found.
bool HasChildNamed(TXmlNode Node, std::string_view Name) {
  for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling())
    if (Child.type() == pugi::node_element && GetLocalName(Child) == Name) return true;
  return false;
}

// The label that opens a bibliography entry: "[" + number + "]".
std::string BibLabel(const std::string& Number) { return "[" + Number + "]"; }

// The label followed by a blank or a no-break space at the start of Text;
// Gap is the length of that blank in bytes (0 when the text does not start so).
size_t BibLabelGap(const std::string& Text, const std::string& Label) {
  // For the label "[12]", the text "[12] Title" gives 1, the same with a no-break space gives 2,
  // and "[12]Title" gives 0. Callers use 0 as "not a labelled entry" and otherwise replace exactly
  // that many bytes.
  if (!StartsWith(Text, Label)) return 0;
  const std::string_view Rest = std::string_view(Text).substr(Label.size());
  if (StartsWith(Rest, " ")) return 1;
  if (StartsWith(Rest, kNoBreakSpace)) return kNoBreakSpace.size();
  return 0;
}

// Whether the list item Block (at Level) begins a numbered list that InDesign
// would otherwise continue from an earlier one: the nearest earlier item at
// the same or an outer level is outer or of the other kind, or a heading, a
// paragraph outside every list or a later paragraph of an outer item stands
// between them. The first list of its container needs no restart. Each
// backward walk ends at the previous item of its level or above (or at the
// container's start), so a whole story costs a pass per level at most.
bool StartsNumberedList(TXmlNode Block, double Level) {
  const std::string Role = GetAttr(Block, attr::kRole);
  bool Ended = false;
  for (TXmlNode Earlier = Block.previous_sibling(); Earlier; Earlier = Earlier.previous_sibling()) {
    // Siblings that are not paragraphs, such as tables, are stepped over and do not end a list.
    if (Earlier.type() != pugi::node_element || GetLocalName(Earlier) != article::kP) continue;
    // Tested before the list level, so a heading counts as a break even if it carries a level.
    if (!GetAttr(Earlier, attr::kHeading).empty()) {
      Ended = true;
      continue;
    }
    double EarlierLevel = 0;
    if (ParseStoryNumber(GetAttr(Earlier, attr::kListlevel), EarlierLevel)) {
      // Deeper items belong to lists nested inside an earlier item and say nothing about this
      // level. For a level 1 item after items at 1, 2, 2, the walk passes both inner ones and
      // decides at the level 1 item.
      if (EarlierLevel > Level) continue;
      return Ended || EarlierLevel < Level || GetAttr(Earlier, attr::kRole) != Role;
    }
    double Within = 0;
    // A paragraph continuing an item at this level or deeper leaves the list open. With Level 2, a
    // listcontinue of 2 changes nothing, while 1, or none at all, marks the list as ended.
    if (!ParseStoryNumber(GetAttr(Earlier, attr::kListcontinue), Within) || Within < Level) Ended = true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

bool TextStartsWithNumber(const std::vector<TXmlNode>& Children, const std::string& NumberText) {
  // Decides whether the paragraph already prints its own number, so that ResolveNumberPrefix does
  // not add it a second time. The comparison works on UTF-16 units of the leading text runs joined
  // together, since a number may be split across runs.
  const std::u16string Number = Utf8ToUtf16(NumberText);
  if (Number.empty()) return false;
  std::u16string Text;
  for (const TXmlNode Child : Children) {
    // Joining stops at the first child that is not a text run, or once there is enough text to
    // hold a label word and the number. Together with the cut below, this bounds the work for very
    // long runs.
    if (GetLocalName(Child) != article::kR || Text.size() >= Number.size() + 32) break;
    std::u16string Part = Utf8ToUtf16(GetNodeText(Child));
    if (Part.size() > Number.size() + 64) Part.resize(Number.size() + 64);
    Text += Part;
  }
  // The end of the text counts as a blank, so a paragraph consisting of just the number matches.
  const auto Blank = [&Text](size_t At) { return At >= Text.size() || IsNumberBlank(Text[At]); };

  size_t At = 0;
  while (At < Text.size() && IsNumberBlank(Text[At])) ++At;
  size_t WordEnd = At;
  while (WordEnd < Text.size() && !IsNumberBlank(Text[WordEnd])) ++WordEnd;
  bool Labelled = false;
  // A known label word before the number is skipped along with the blanks after it, so "Figure 3"
  // is compared from the "3". An unknown word leaves At where it was, and the comparison then
  // fails unless the number itself starts there.
  if (WordEnd > At && IsLabelWord(std::u16string_view(Text).substr(At, WordEnd - At))) {
    Labelled = true;
    At = WordEnd;
    while (At < Text.size() && IsNumberBlank(Text[At])) ++At;
  }
  if (Text.compare(At, Number.size(), Number) != 0 || Text.size() - At < Number.size()) return false;
  At += Number.size();
  // One closing mark is accepted if a blank or the end follows. With the number "3", "3. Title"
  // matches but "3.1 Title" does not, because the point is followed by "1".
  if (At < Text.size() && (Text[At] == u')' || Text[At] == u'.' || Text[At] == u':')) return Blank(At + 1);
  if (!Blank(At)) return false;
  if (Labelled || At >= Text.size()) return true;
  // An unlabelled number followed by a plain space must end in a digit. Otherwise the appendix
  // letter "A" would be found in a title such as "A Short History" and the real number would be
  // lost. A no-break space or tab after the letter is taken as deliberate and accepted.
  if (Text[At] == u' ') return Number.back() >= u'0' && Number.back() <= u'9';
  return true;
}

// Returns the text to print before a heading or caption, or an empty string when the number is
// absent, already in the text, or left to the template. It also edits Range, since it may switch
// off automatic numbering, so it has to be called even where the prefix might turn out empty.
std::string TStoryWriter::ResolveNumberPrefix(TXmlNode Range, TXmlNode Block, const std::string& Role,
                                              const std::vector<TXmlNode>& Children) {
  if (GetAttr(Block, attr::kHeading).empty() && Role != role::kFigurecaption && Role != role::kTablecaption) return "";
  std::string Number(GetAttr(Block, attr::kNumber));
  {
    const size_t First = Number.find_first_not_of(" \t\r\n");
    const size_t Last = Number.find_last_not_of(" \t\r\n");
    Number = First == std::string::npos ? std::string() : Number.substr(First, Last - First + 1);
  }
  const std::string ListType = FStyles->ParagraphProperty(Range, "BulletsAndNumberingListType");
  const bool InText = !Number.empty() && TextStartsWithNumber(Children, Number);
  const bool Template = !Number.empty() && !InText && EqualsIgnoringCase(ListType, "NumberedList");
  // The paragraph keeps its NumberedList type here and InDesign generates the number. The source
  // number goes only to the log, for comparison.
  if (Template && FStyles->PreferTemplateNumbering()) {
    if (FLog) FLog->Add("WARN | Template numbers " + Role + "; verify reference value " + Number + ".");
    return "";
  }
  // From here on the number is either printed as text or absent, so an automatic number or bullet
  // from the style would be a duplicate or a stray. This must come before the early return below,
  // which also covers numbers already in the text.
  if (EqualsIgnoringCase(ListType, "NumberedList") || EqualsIgnoringCase(ListType, "BulletList"))
    SetAttr(Range, "BulletsAndNumberingListType", "NoList");
  if (Number.empty() || InText) return "";

  const std::string NBSP(kNoBreakSpace);
  std::string Prefix = Number + NBSP;
  // Outside books, and for subcaptions, the bare number is the whole prefix. The words below are
  // added only for English and Russian; other languages also get the bare number.
  if (GetAttr(FArticle, attr::kBook) != "1" || GetAttr(Block, attr::kSubcaption) == "1") return Prefix;
  const std::string Language = GetAttr(FArticle, attr::kLanguage);
  const bool En = Language == "en", Ru = Language == "ru";
  if (!En && !Ru) return Prefix;
  if (Role == role::kPart) return (En ? "Part" : "Часть") + NBSP + Prefix;
  if (Role == role::kChapter) {
    if (GetAttr(Block, attr::kAppendix) == "1") return (En ? "Appendix" : "Приложение") + NBSP + Prefix;
    return (En ? "Chapter" : "Глава") + NBSP + Prefix;
  }
  // Captions are built from Number and not from Prefix, because the punctuation must touch the
  // number: "2.1" gives "Table 2.1:" in English and "Таблица 2.1." in Russian, each followed by a
  // no-break space.
  if (Role == role::kTablecaption)
    return En ? "Table" + NBSP + Number + ":" + NBSP : "Таблица" + NBSP + Number + "." + NBSP;
  if (Role == role::kFigurecaption)
    return En ? "Figure" + NBSP + Number + ":" + NBSP : "Рис." + NBSP + Number + "." + NBSP;
  return Prefix;
}

// Appends one stop to the paragraph's own tab list, creating the list if needed; repeated calls
// add stops in call order.
void TStoryWriter::AddTabStop(TXmlNode Range, const std::string& Alignment, const std::string& Leader,
                              double Position) {
  // Written as a negated range so that NaN is rejected too.
  if (!(Position >= 2 && Position <= kMaxStoryLength)) return;
  TXmlNode Properties = FindChild(Range, "Properties");
  // Prepended because WriteChild adds stops after character ranges already exist, and Properties
  // has to stand ahead of them.
  if (!IsNode(Properties)) Properties = Range.prepend_child("Properties");
  TXmlNode TabList = FindChild(Properties, "TabList");
  if (!IsNode(TabList)) {
    TabList = AddChild(Properties, "TabList");
    SetAttr(TabList, "type", "list");
  }
  TXmlNode Item = AddChild(TabList, "ListItem");
  SetAttr(Item, "type", "record");
  TypedChild(Item, "Alignment", "enumeration", Alignment);
  TypedChild(Item, "AlignmentCharacter", "string", ".");
  TypedChild(Item, "Leader", "string", Leader);
  TypedChild(Item, "Position", "unit", FormatNumber(Position));
}

// Writes local overrides on the paragraph, and only in physical mode. WriteParagraph calls it
// before its list handling, so list indents set there replace those set here.
void TStoryWriter::ApplyParagraphGeometry(TXmlNode Range, TXmlNode Block, double LineWidth, const std::string& Role) {
  if (!FPhysical) return;
  const double Body = ArticleNumber(attr::kTexbody, 10);
  if (GetAttr(Block, attr::kTexnoindent) == "1") SetAttr(Range, "FirstLineIndent", "0");
  double Before = 0;
  if (ParseStoryNumber(GetAttr(Block, attr::kTexbefore), Before) && Before > 0 && Before < kMaxStoryLength)
    SetAttr(Range, "SpaceBefore", FormatNumber(Before));
  double Indent = 0;
  // Needs MeasureBibliographyIndent to have run, which supplies both FBibWidth and this entry's
  // own width. The limit of half the line keeps wide labels from squeezing the text; WriteChild
  // tests the same limit before it inserts the matching tab.
  if (Role == role::kBibliography && FBibWidth > 0 && FBibWidth < LineWidth / 2 &&
      ParseStoryNumber(GetAttr(Block, attr::kTexbibindent), Indent) && Indent > 0) {
    SetAttr(Range, "LeftIndent", FormatNumber(FBibWidth));
    // The first line is pulled back by this entry's own label width, so labels line up on their
    // right side. With FBibWidth 25 and an own width of 20, the label starts at 5 and its text at
    // 25, where the tab stop stands.
    SetAttr(Range, "FirstLineIndent", FormatNumber(-std::min(FBibWidth, Indent)));
    AddTabStop(Range, "LeftAlign", "", FBibWidth);
  }
  if (Role == role::kContentsentry && LineWidth > 36) {
    const std::string Entry = GetAttr(Block, attr::kTexentry);
    std::string Leader = ". ";
    double EntryIndent = 0;
    if (Entry == "part" || Entry == "chapter") {
      Leader.clear();
      // Replaces a SpaceBefore taken from the source above.
      SetAttr(Range, "SpaceBefore", FormatNumber(Entry == "part" ? Body * 1.8 : Body));
      SetAttr(Range, "KeepWithNext", "1");
    } else if (Entry == "section" && GetAttr(FArticle, attr::kBook) == "1") {
      EntryIndent = Body * 1.5;
    } else if (Entry == "subsection") {
      EntryIndent = Body * 3.8;
    } else if (Entry == "subsubsection") {
      EntryIndent = Body * 7;
    } else if (Entry == "paragraph") {
      EntryIndent = Body * 10;
    } else if (Entry == "subparagraph") {
      EntryIndent = Body * 12;
    }
    // The cap leaves room for the entry on narrow lines: with a body size of 10, a subparagraph
    // asks for 120, but a 200 point line allows 90.
    SetAttr(Range, "LeftIndent", FormatNumber(std::min(EntryIndent, LineWidth * 0.45)));
    SetAttr(Range, "FirstLineIndent", "0");
    SetAttr(Range, "Justification", "LeftAlign");
    SetAttr(Range, "RightIndent", "0");
    // Placed slightly inside the right edge so that the stop still falls within the line.
    AddTabStop(Range, "RightAlign", Leader, LineWidth - 0.2);
  }
  if (GetAttr(Block, attr::kTitleblock) == "1" && Role == role::kAuthor)
    SetAttr(Range, "SpaceAfter", FormatNumber(Body * 1.5));
}

// Stores each entry's label width in its texbibindent attribute and the widest one in FBibWidth.
// It changes the article tree, and both values are read later, so it must run before the
// bibliography paragraphs are written.
void TStoryWriter::MeasureBibliographyIndent() {
  const double Size = ArticleNumber(attr::kTexbody, 0);
  if (!(Size >= 1 && Size <= 512)) return;
  // Created at the first entry that qualifies, so an article without labelled entries never builds
  // it. Being still null at the end means that nothing was measured.
  std::unique_ptr<TTexTableMetrics> Metrics;
  for (const TXmlNode Block : ChildElements(FArticle)) {
    if (GetLocalName(Block) != article::kP || GetAttr(Block, attr::kRole) != role::kBibliography) continue;
    const std::string Number = GetAttr(Block, attr::kNumber);
    const size_t Units = Utf16Length(Number);
    if (Units < 1 || Units > 16) continue;
    const TXmlNode First = Block.find_child([](TXmlNode N) { return N.type() == pugi::node_element; });
    if (GetLocalName(First) != article::kR) continue;
    const std::string Label = BibLabel(Number);
    // Entries without the label and a following blank get no hanging indent, because WriteChild
    // would have no blank to turn into a tab.
    if (BibLabelGap(GetNodeText(First), Label) == 0) continue;
    CheckCancel(FLog);
    if (!Metrics)
      Metrics = std::make_unique<TTexTableMetrics>(FSourceDir, Utf8ToUtf16(GetAttr(FArticle, attr::kTexfont)),
                                                   Utf8ToUtf16(GetAttr(FArticle, attr::kTexmono)));
    // The label is measured in the format of the run that prints it, and half the type size is
    // added as the gap before the text. At size 10, a label 15 wide gives 20.
    const double W = Metrics->Width(Utf8ToUtf16(Label), GetAttr(First, attr::kFmt), Size) + Size * 0.5;
    if (W > 0 && W < kMaxStoryLength) {
      SetAttr(Block, attr::kTexbibindent, FormatNumber(W));
      FBibWidth = std::max(FBibWidth, W);
    }
  }
  if (!Metrics) return;
  if (FLog) {
    FLog->Add("INFO | Bibliography | Hanging indent " + FormatNumber(FBibWidth) + " pt");
    if (Metrics->Fallback()) FLog->Add("WARN | Bibliography | Estimated label width");
  }
}

// Writes the prefix as a character range of its own, ahead of the paragraph's children.
void TStoryWriter::WriteNumberPrefix(TXmlNode Range, TXmlNode Block, const std::string& Role, std::string Prefix) {
  const bool Bold = FPhysical && (Role == role::kTablecaption || Role == role::kFigurecaption) &&
                    GetAttr(FArticle, attr::kTexcaptionbold) == "1";
  TXmlNode Run = NewCharacterRange(Range, Bold ? "b" : "");
  // The link target goes on the number, so a reference lands at the start of the heading or
  // caption. WriteChild then leaves the block's target alone, as HasPrefix is true.
  if (FLinks) FLinks->PlaceTarget(Run, Block);
  if (FPhysical && GetAttr(FArticle, attr::kBook) == "1" && (Role == role::kChapter || Role == role::kPart)) {
    FStyles->ApplyHeadingNumber(Range);
    // The line separator takes over the job of the trailing no-break space, which would otherwise
    // hang at the end of a number set on its own line.
    if (Prefix.size() >= kNoBreakSpace.size() &&
        std::string_view(Prefix).substr(Prefix.size() - kNoBreakSpace.size()) == kNoBreakSpace)
      Prefix.resize(Prefix.size() - kNoBreakSpace.size());
    AddContent(Run, Prefix + std::string(kLineSeparator));
    // The number stands on its own line; the title starts below it at the
    // class's distance.
    TXmlNode Spacer = NewCharacterRange(Range, "");
    SetAttr(Spacer, "PointSize", "1");
    // The maximum keeps the leading positive when a negative texskip outweighs the 20 TeX points.
    SetLeading(Spacer, std::max(1.0, ArticleNumber(attr::kTexskip, 0) + kTwentyTexPoints));
    AddContent(Spacer, std::string(kLineSeparator));
  } else {
    AddContent(Run, Prefix);
  }
}

// Turns one inline element into a character range. Index and HasPrefix tell whether this is the
// very start of the paragraph, and Range is passed because a numbered formula also changes the
// paragraph's alignment and tab stops.
void TStoryWriter::WriteChild(TXmlNode Range, TXmlNode Block, TXmlNode Node, size_t Index, bool HasPrefix, bool InNote,
                              bool TocMajor, double LineWidth, const std::string& Role) {
  std::string Fmt = GetAttr(Node, attr::kFmt);
  if (Fmt.empty() && TocMajor) Fmt = "b";
  TXmlNode Run = NewCharacterRange(Range, Fmt);

  const std::string PointSize = GetAttr(Node, attr::kPointsize);
  double Size = 0;
  const bool TitleBlock = GetAttr(Block, attr::kTitleblock) == "1";
  // Title block sizes are in TeX points and are converted. Leading goes by steps for large type:
  // above 23 it is 30 TeX points, from 20 to 23 it is 25, and below that 1.2 times the size, so 10
  // gives about 11.96.
  if (FPhysical && TitleBlock && ParseStoryNumber(PointSize, Size) && Size >= 1 && Size < 1000) {
    SetAttr(Run, "PointSize", FormatNumber(Size * kTexPoint));
    const double Leading = Size > 23 ? kThirtyTexPoints : Size >= 20 ? kTwentyFiveTexPoints : Size * 1.2 * kTexPoint;
    SetLeading(Run, Leading);
  } else if (!PointSize.empty()) {
    // Copied as written, but only a size InDesign can take.
    if (ParseStoryNumber(PointSize, Size) && IsPositiveFinite(Size) && Size <= kMaxStoryLength)
      SetAttr(Run, "PointSize", PointSize);
  } else if (FPhysical && TitleBlock && GetAttr(Block, attr::kRole) == role::kBody) {
    const double S = GetAttr(FArticle, attr::kTexsize) == "12" ? 14.4 : 12;
    SetAttr(Run, "PointSize", FormatNumber(S * kTexPoint));
    SetLeading(Run, S * 1.2 * kTexPoint);
  }

  const std::string Name = GetLocalName(Node);
  if (FPhysical && Name == article::kR) FStyles->ApplySourceInline(Run, Node, Fmt);
  if (FLinks) {
    // The block's target belongs at the start of the paragraph, so only the first child places it,
    // and only when no prefix has done so already.
    if (Index == 0 && !HasPrefix) FLinks->PlaceTarget(Run, Block);
    FLinks->PlaceTarget(Run, Node);
  }
  const std::string Position = GetAttr(Node, attr::kPosition);
  // Other values are ignored and leave the style's position in force.
  if (Position == "Superscript" || Position == "Subscript" || Position == "Normal") SetAttr(Run, "Position", Position);

  if (Name == article::kR) {
    const std::string Fill = GetAttr(Node, attr::kTexfill);
    if (!Fill.empty()) {
      // The tint is set with the colour so that a tint from the style cannot lighten it.
      SetAttr(Run, "FillColor", Fill);
      SetAttr(Run, "FillTint", "100");
    }
    // Text inside a link goes under whatever node the links object provides; without links it goes
    // straight into the run.
    const TXmlNode Target = FLinks ? FLinks->TextParent(Run, Node) : Run;
    std::string Text = ToLineSeparators(GetNodeText(Node));
    if (FPhysical && Index == 0) {
      if (Role == role::kBibliography && !GetAttr(Block, attr::kTexbibindent).empty() && LineWidth / 2 > FBibWidth) {
        const std::string Label = BibLabel(GetAttr(Block, attr::kNumber));
        const size_t Gap = BibLabelGap(Text, Label);
        // "[7] Title" becomes "[7]", a tab and "Title", which moves the text to the stop set by
        // ApplyParagraphGeometry.
        if (Gap > 0) Text.replace(Label.size(), Gap, "\t");
      }
      if (Role == role::kContentsentry && !GetAttr(Block, attr::kTexentry).empty()) {
        // Leading tabs would carry the entry towards the right-aligned stop set for it, so they
        // are dropped; a text of nothing but tabs becomes empty. Tabs further in are kept.
        const size_t Tabs = Text.find_first_not_of('\t');
        Text.erase(0, Tabs == std::string::npos ? Text.size() : Tabs);
      }
    }
    Text += GetAttr(Node, attr::kLinkerror);
    if (IsNode(Target)) AddContent(Target, Text);
  } else if (Name == article::kBr) {
    AddContent(Run, std::string(kLineSeparator));
  } else if (Name == article::kImg || Name == article::kDiagram || Name == article::kMath) {
    WriteGraphic(Run, Node, LineWidth);
    const std::string Number = GetAttr(Node, attr::kNumber);
    const TXmlNode Frame = FindChild(Run, "Rectangle");
    // The number is written only if WriteGraphic left a Rectangle in the run, as the tab below has
    // to be placed relative to that frame.
    if (Name == article::kMath && !Number.empty() && IsNode(Frame)) {
      std::string Tag = GetAttr(Node, attr::kBaretag) == "1" ? Number : "(" + Number + ")";
      double W = 0;
      bool Centred = false;
      if (FPhysical && Role == role::kDisplaymath && ChildElements(Block).size() == 1 && LineWidth > 48 &&
          ParseStoryNumber(GetAttr(Node, attr::kWidthpt), W) && W > 0) {
        // A rough width for the tag, at three quarters of the type size per character plus two
        // spare ones. "(3)" at size 12 gives 45. It is counted twice because a centred formula
        // needs the same room on both sides: on a 345 point line the formula must be narrower than
        // 255.
        const double E = ArticleNumber(attr::kTexbody, 12) * static_cast<double>(Utf16Length(Tag) + 2) * 0.75;
        Centred = LineWidth > W + 2 * E;
      }
      if (Centred) {
        SetAttr(Range, "Justification", "LeftAlign");
        SetAttr(Range, "FirstLineIndent", "0");
        AddTabStop(Range, "CenterAlign", "", LineWidth / 2);
        AddTabStop(Range, "RightAlign", "", LineWidth - 0.2);
        // The first tab must precede the frame to carry the formula to the centre stop; the tab
        // put before the tag then carries the number to the right edge. The two stops and the two
        // tabs depend on each other.
        TXmlNode Tab = Run.insert_child_before("Content", Frame);
        Tab.append_child(pugi::node_pcdata).set_value("\t");
        Tag = "\t" + Tag;
      } else {
        Tag = std::string(kEnSpace) + Tag;
      }
      AddContent(NewCharacterRange(Range, ""), Tag);
    }
  } else if (Name == article::kNote) {
    if (InNote) throw EConvertError("InDesign cannot nest footnotes.");
    SetAttr(Run, "Position", "Superscript");
    // Passing InNote as true gives the note its marker and makes a note inside it reach the error
    // above.
    WriteNote(AddChild(Run, "Footnote"), Node, true, LineWidth, "");
  } else {
    throw EConvertError("Unsupported inline article element: " + Name);
  }
}

// Builds the range in a fixed order: geometry, list settings, footnote marker, prefix, children,
// closing break. NoteMarker is set for the first paragraph of a footnote, and AppendBreak when
// another block follows in the same container.
void TStoryWriter::WriteParagraph(TXmlNode Parent, TXmlNode Block, bool InNote, bool NoteMarker, bool AppendBreak,
                                  double LineWidth, const std::string& Align) {
  std::string Role = GetAttr(Block, attr::kRole);
  if (Role.empty()) Role = role::kBody;
  // Only plain body text takes the footnote role; a paragraph with another role keeps it inside a
  // note.
  if (InNote && Role == role::kBody) Role = "footnote";
  TXmlNode Range = NewParagraphRange(Parent, Role, Align);
  ApplyParagraphGeometry(Range, Block, LineWidth, Role);
  const std::string Entry = GetAttr(Block, attr::kTexentry);
  const bool TocMajor = FPhysical && Role == role::kContentsentry && (Entry == "part" || Entry == "chapter");

  const std::string ItemPrefix = GetAttr(Block, attr::kItemprefix);
  // The item's label is printed as text or made by hand, so automatic numbering is switched off to
  // avoid a second one.
  if (!ItemPrefix.empty() || GetAttr(Block, attr::kManualitem) == "1")
    SetAttr(Range, "BulletsAndNumberingListType", "NoList");
  double Level = 0;
  const bool Leveled = ParseStoryNumber(GetAttr(Block, attr::kListlevel), Level) && Level >= 1 &&
                       Level == std::floor(Level);
  if (Leveled && Level > 1) {
    // Level 1 keeps the indent of its style. Level 2 gets 36 with the first line starting at 20,
    // and the indent stops growing at 144 from level 8 on.
    SetAttr(Range, "LeftIndent", FormatNumber(18 * std::min(Level, 8.0)));
    SetAttr(Range, "FirstLineIndent", "-16");
    // The level is what makes InDesign number an inner list on its own and
    // what lets a reader of the package nest the lists again.
    SetAttr(Range, "NumberingLevel", FormatNumber(std::min(Level, kMaxNumberingLevel)));
  }
  double Within = 0;
  if (!Leveled && ParseStoryNumber(GetAttr(Block, attr::kListcontinue), Within) && Within >= 1 &&
      Within == std::floor(Within)) {
    // A later paragraph of an item: aligned with the item's text, and
    // marked with its level so that a reader keeps it inside the item.
    // A block with an indent of its own (a quotation) keeps it inside the item.
    double Own = 0;
    if (!ParseStoryNumber(FStyles->ParagraphProperty(Range, "LeftIndent"), Own) || !(Own > 0) ||
        Own > kMaxStoryLength)
      Own = 0;
    // Levels are whole and at least 1 here, so the index runs from 1 to 9. An item at 36 and a
    // quotation with an indent of 20 give 56; if no indent was recorded for the level, 18 per
    // level is used instead.
    const double Indent = FItemIndents[static_cast<size_t>(std::min(Within, kMaxNumberingLevel))];
    SetAttr(Range, "LeftIndent", FormatNumber((Indent > 0 ? Indent : 18 * std::min(Within, 8.0)) + Own));
    SetAttr(Range, "FirstLineIndent", "0");
    SetAttr(Range, "NumberingLevel", FormatNumber(std::min(Within, kMaxNumberingLevel)));
  }
  if (Leveled) {
    double Indent = 0;
    if (!ParseStoryNumber(FStyles->ParagraphProperty(Range, "LeftIndent"), Indent) || !(Indent > 0) ||
        Indent > kMaxStoryLength)
      Indent = 0;
    // Remembered for later paragraphs of this item. It is overwritten by each item at the same
    // level, so blocks must be written in document order. Zero stands for "no usable indent".
    FItemIndents[static_cast<size_t>(std::min(Level, kMaxNumberingLevel))] = Indent;
  }
  // Items with a printed or manual label are left out, since their automatic numbering is already
  // off.
  if (Leveled && Role == role::kNumberitem && ItemPrefix.empty() && GetAttr(Block, attr::kManualitem) != "1" &&
      StartsNumberedList(Block, Level))
    SetAttr(Range, "NumberingContinue", "false");
  // A first-line indent would push the picture sideways.
  if (HasChildNamed(Block, "img") || HasChildNamed(Block, "diagram")) SetAttr(Range, "FirstLineIndent", "0");

  bool Made = false;
  if (NoteMarker) {
    // IDML's footnote number, then the TAB InDesign puts after it.
    TXmlNode Marker = NewCharacterRange(Range, "");
    TXmlNode Content = AddChild(Marker, "Content");
    TXmlNode Number = Content.append_child(pugi::node_pi);
    Number.set_name("ACE");
    Number.set_value("4");
    Content.append_child(pugi::node_pcdata).set_value("\t");
    // Made records that the paragraph has at least one character range; if it stays false, an
    // empty one is added below.
    Made = true;
  }

  const std::vector<TXmlNode> Children = ChildElements(Block);
  std::string Prefix = ResolveNumberPrefix(Range, Block, Role, Children);
  if (FPhysical && GetAttr(Block, attr::kSubcaption) == "1" && !Prefix.empty()) {
    const std::string Number = GetAttr(Block, attr::kNumber);
    // A subcaption shows just its letter: the number "2a" becomes "(a)" and a no-break space. A
    // number not ending in a lowercase Latin letter keeps the prefix it has.
    if (!Number.empty() && Number.back() >= 'a' && Number.back() <= 'z')
      Prefix = "(" + std::string(1, Number.back()) + ")" + std::string(kNoBreakSpace);
  }
  if (!ItemPrefix.empty()) Prefix += ItemPrefix + std::string(kNoBreakSpace);
  if (!Prefix.empty()) {
    WriteNumberPrefix(Range, Block, Role, Prefix);
    Made = true;
  }

  for (size_t I = 0; I < Children.size(); ++I) {
    WriteChild(Range, Block, Children[I], I, !Prefix.empty(), InNote, TocMajor, LineWidth, Role);
    Made = true;
  }
  // An empty paragraph still needs a run with an empty Content, and its link target is placed here
  // because neither the prefix nor a child has done it.
  if (!Made) {
    TXmlNode Run = NewCharacterRange(Range, "");
    if (FLinks) FLinks->PlaceTarget(Run, Block);
    AddChild(Run, "Content");
  }
  if (AppendBreak) {
    // The break that ends the paragraph goes inside the last character range, so that range is
    // searched for after all the content has been written.
    TXmlNode Last;
    for (TXmlNode Child = Range.first_child(); Child; Child = Child.next_sibling())
      if (Child.type() == pugi::node_element && std::string_view(Child.name()) == "CharacterStyleRange") Last = Child;
    if (IsNode(Last)) AddChild(Last, "Br");
  }
  if (FPhysical) {
    if (GetAttr(Block, attr::kSubcaption) == "1") FStyles->MarkSubcaption(Range);
    if (Role == role::kHeadingstar) FStyles->ApplyStarredHeading(Range, GetAttr(Block, attr::kHeading));
  }
}

// Writes the blocks of a container in order, with breaks between them but none after the last. In
// a footnote, the first paragraph alone carries the marker.
void TStoryWriter::WriteNote(TXmlNode Parent, TXmlNode Container, bool InNote, double LineWidth,
                             const std::string& Align) {
  const std::vector<TXmlNode> Children = ChildElements(Container);
  if (Children.empty()) {
    // An empty container still yields one paragraph, so an empty footnote keeps its number. The
    // blank block lives in a temporary document that is destroyed on return, so no node from it
    // may be kept.
    TXmlDocument Own = NewXmlDocument();
    WriteParagraph(Parent, AddChild(Own.Node(), article::kP), InNote, InNote, false, LineWidth, Align);
    return;
  }
  const std::string ContainerName = GetLocalName(Container);
  for (size_t I = 0; I < Children.size(); ++I) {
    const TXmlNode Child = Children[I];
    const std::string Name = GetLocalName(Child);
    const bool More = I + 1 < Children.size();
    // Tables are allowed only outside footnotes; inside one, a table falls through to the error
    // below.
    if (Name == article::kTable && !InNote) {
      WriteTable(Parent, Child, More, LineWidth);
    } else if (Name == article::kP) {
      WriteParagraph(Parent, Child, InNote, InNote && I == 0, More, LineWidth, Align);
    } else {
      throw EConvertError("Expected <p> within <" + ContainerName + ">, found <" + Name + ">.");
    }
  }
}
