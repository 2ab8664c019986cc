// Numbering as LaTeX would print it: counters with their reset and appearance
// rules, sectioning numbers and headings, the rows of display equations, and
// the label registry that references are resolved against.
#include <charconv>
#include <cstdint>
#include <string>

#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using namespace article;
using View = std::u16string_view;

namespace {

constexpr size_t kMaxHeadingName = 2048;
constexpr View kCounterStyles[] = {u"\\arabic", u"\\alph", u"\\Alph", u"\\roman", u"\\Roman"};
constexpr View kMultiRow[] = {u"align",   u"align*",   u"alignat", u"alignat*", u"gather",
                              u"gather*", u"flalign",  u"flalign*", u"eqnarray", u"eqnarray*"};

std::u16string Decimal(int64_t Value) {
  char Digits[24];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  return std::u16string(Digits, End);
}

// Outside 1 to 26 the text is empty, which FormatCounter turns into a warning. Value 3 with First
// 'a' gives "c".
std::u16string Letter(int32_t Value, char16_t First) {
  if (Value < 1 || Value > 26) return {};
  return std::u16string(1, char16_t(First + Value - 1));
}

bool OneOf(View Name, const View* Begin, const View* End) {
  for (const View* It = Begin; It != End; ++It)
    if (*It == Name) return true;
  return false;
}

// The braced argument right behind a control word, blanks skipped.
bool ArgumentAfter(TScan& Scan, View& Arg) {
  SkipBlanks(Scan, true);
  return ReadGroup(Scan, Arg, u'{');
}

}  // namespace

// The level doubles as a bit position in ResetMask, so SetCounterRule must turn away -1 before it
// shifts.
int32_t SectionLevel(View Name) {
  if (Name == u"chapter") return 0;
  if (Name == u"section") return 1;
  if (Name == u"subsection") return 2;
  if (Name == u"subsubsection") return 3;
  return -1;
}

// Greedy from the largest value down, with the subtractive pairs as entries of their own: 1994
// takes M, CM, XC, IV. Outside 1 to 3999 Text is left empty.
void RomanNumeral(int32_t N, std::u16string& Text) {
  static constexpr struct {
    int32_t Value;
    View Digits;
  } kDigits[] = {{1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"}, {90, u"XC"}, {50, u"L"},
                 {40, u"XL"},  {10, u"X"},   {9, u"IX"},   {5, u"V"},    {4, u"IV"},   {1, u"I"}};
  Text.clear();
  if (N < 1 || N > 3999) return;
  for (const auto& Digit : kDigits) {
    while (N >= Digit.Value) {
      Text.append(Digit.Digits);
      N -= Digit.Value;
    }
  }
}

// Gives a name of plain characters or none: whatever the scan cannot turn into text empties Name
// instead of leaving half a title. "Cost \& time\label{s}." becomes "Cost & time".
void HeadingPlainName(View Text, std::u16string& Name) {
  Name.clear();
  if (Text.size() > kMaxHeadingName) return;
  const std::u16string Clean = StripComments(Text);
  TScan Scan(Clean);
  const View S = Scan.S;
  bool Blank = false;
  while (!Scan.AtEnd()) {
    const char16_t Ch = S[Scan.P];
    if (IsBlankChar(Ch) || IsLineEnd(Ch)) {
      Blank = true;
      ++Scan.P;
      continue;
    }
    // Blanks are held back until the next character, so a run becomes one space and leading or
    // trailing ones vanish.
    auto Put = [&](char16_t Out) {
      if (Blank && !Name.empty()) Name += u' ';
      Blank = false;
      Name += Out;
    };
    if (Ch == u'\\') {
      View Command;
      ReadControlSequence(Scan, Command);
      if (Command == u"label") {
        View Arg;
        if (!ArgumentAfter(Scan, Arg)) {
          Name.clear();
          return;
        }
        continue;
      }
      if (Command.size() == 1 && View(u"%$&#_{}").find(Command[0]) != View::npos) {
        Put(Command[0]);
        continue;
      }
      Name.clear();
      return;
    }
    // Unescaped, these stand for math, grouping or alignment, which have no plain form. Even a
    // braced word gives up the name.
    if (View(u"#$&^_{}").find(Ch) != View::npos) {
      Name.clear();
      return;
    }
    ++Scan.P;
    Put(Ch == u'~' ? u'\u00A0' : Ch);
  }
  if (!Name.empty() && Name.back() == u'.') Name.pop_back();
  if (Name.find(u"??") != std::u16string::npos) Name.clear();
}

// ---- counters -------------------------------------------------------------------

void TReader::MarkCountersUnknown(View Reason) {
  // The first reason is kept: once counters are unknown, a later call sets it only if it was
  // empty.
  if (CountersKnown || UntrustedReason.empty()) UntrustedReason.assign(Reason);
  CountersKnown = false;
}

// Gives the text of the next value but stores that value only with Commit, so a number can be
// previewed. A counter not in the map counts as 0, and its first step yields 1.
void TReader::StepCounter(View Counter, bool Commit, std::u16string& Text) {
  Text.clear();
  auto Found = Counters.find(Counter);
  const int32_t Value = Found == Counters.end() ? 0 : Found->second;
  // Tested before the addition because signed overflow is undefined. The counter keeps its value
  // and Text stays empty.
  if (Value == INT32_MAX) {
    Warn(u"Counter increment outside supported range: " + Str(Counter));
    MarkCountersUnknown(u"counter " + Str(Counter) + u" overflowed");
    return;
  }
  if (Commit) {
    if (Found == Counters.end()) Found = Counters.emplace(Str(Counter), 0).first;
    Found->second = Value + 1;
  }
  FormatCounter(Counter, Value + 1, Text);
}

// A \theequation macro wins, then a rule with a style, then the chapter prefix for equations,
// figures and tables. With equation ruled by section in \arabic, value 3 in section 2 of an
// article gives "2.3".
void TReader::FormatCounter(View Counter, int32_t Value, std::u16string& Text) {
  if (Counter == u"equation" && FindMacro(u"theequation")) {
    Warn(std::string("Custom appearance of counter equation requires explicit reference"));
    Text.clear();
    return;
  }
  Text = Decimal(Value);
  const auto Rule = CounterRules.find(Counter);
  // A rule made only for resets has an empty style and drops through to the default appearance
  // below.
  if (Rule != CounterRules.end() && !Rule->second.Style.empty()) {
    const View Style = Rule->second.Style;
    if (Style == u"\\alph") Text = Letter(Value, u'a');
    else if (Style == u"\\Alph") Text = Letter(Value, u'A');
    else if (Style == u"\\roman" || Style == u"\\Roman") {
      RomanNumeral(Value, Text);
      if (Style == u"\\roman")
        for (char16_t& Ch : Text) Ch = char16_t(Ch + (u'a' - u'A'));
    }
    // Prefix is -1 after a removal, so the style then applies without a section number. Empty text
    // gets no prefix, so the test below still sees it.
    if (!Text.empty() && Rule->second.Prefix >= 0) {
      std::u16string Prefix;
      SectionNumber(Rule->second.Prefix, Prefix);
      Text = Prefix + u'.' + Text;
    }
    if (Text.empty()) Warn(u"Counter outside supported format range: " + Str(Counter));
    return;
  }
  if (Counter == u"equation" || Counter == u"figure" || Counter == u"table") {
    std::u16string Result;
    PrefixWithChapter(Text, Result);
    Text = std::move(Result);
  }
}

bool TReader::SetCounterRule(View Counter, View Within, bool ResetOnly, bool Remove, View Style) {
  const int32_t Level = SectionLevel(Within);
  // The checks come first because the CounterRules lookup below inserts: a refused call must not
  // leave an empty rule behind.
  if (Level < 0 || (Level == 0 && !IsBook) || Counters.find(Counter) == Counters.end() ||
      Style.find(u'|') != View::npos)
    return false;
  if (!ResetOnly && !OneOf(Style, std::begin(kCounterStyles), std::end(kCounterStyles))) return false;
  TCounterRule& Rule = CounterRules[Str(Counter)];
  // One bit per level: section is bit 1, value 2. Removal clears this bit alone, so resets by
  // other levels stay.
  if (Remove) Rule.ResetMask &= ~(1 << Level);
  else Rule.ResetMask |= 1 << Level;
  if (!ResetOnly) {
    Rule.Prefix = Remove ? -1 : Level;
    Rule.Style.assign(Style);
  }
  return true;
}

void TReader::ResetCounters(int32_t Level) {
  if (Level < 0 || Level > 3) return;
  for (const auto& [Counter, Rule] : CounterRules) {
    // A counter is zeroed if its rule names this level or a deeper one. Mask 4 (subsection) at a
    // section step gives 4 >> 1 = 2 and resets; at a subsubsection step 4 >> 3 = 0 and it is kept.
    if ((Rule.ResetMask >> Level) == 0) continue;
    const auto Found = Counters.find(Counter);
    if (Found != Counters.end()) Found->second = 0;
  }
}

// ---- sectioning -------------------------------------------------------------------

void TReader::ChapterLabel(std::u16string& Text) const {
  if (AppendixMode) Text = Letter(ChapterNo, u'A');
  else Text = Decimal(ChapterNo);
}

void TReader::PrefixWithChapter(View Text, std::u16string& Result) const {
  // Before the first chapter the number stands bare, "3" and not "0.3"; in chapter 2 it becomes
  // "2.3".
  if (IsBook && ChapterNo > 0) {
    ChapterLabel(Result);
    Result += u'.';
    Result.append(Text);
  } else {
    Result.assign(Text);
  }
}

// Reads the current counters, so they must be stepped first. Level 2 in a book at chapter 3,
// section 1, subsection 4 gives "3.1.4"; an article leaves out the chapter.
void TReader::SectionNumber(int32_t Level, std::u16string& Text) const {
  Text.clear();
  if (Level <= 0) {
    ChapterLabel(Text);
    return;
  }
  if (IsBook) {
    ChapterLabel(Text);
    Text += u'.';
  }
  if (AppendixMode && !IsBook && SectionNo >= 1 && SectionNo <= 26) Text += Letter(SectionNo, u'A');
  else Text += Decimal(SectionNo);
  const int32_t Deeper[] = {SubNo, SubSubNo, ParaNo, SubParaNo};
  for (int32_t N = 2; N <= Level && N <= 5; ++N) Text += u'.' + Decimal(Deeper[N - 2]);
}

// Counters are stepped and dependent ones reset before the title is parsed, so the title is read
// with its own number in Target. Target stays empty for starred and unnumbered headings.
void TReader::StartHeading(View Command, View Title, bool Star, View ShortTitle) {
  Target.clear();
  int32_t Level = 0;
  if (Command == u"part") Level = -1;
  else if (Command == u"section") Level = 1;
  else if (Command == u"subsection") Level = 2;
  else if (Command == u"subsubsection") Level = 3;
  else if (Command == u"paragraph") Level = 4;
  else if (Command == u"subparagraph") Level = 5;

  // Secnumdepth is the deepest level that gets a number. UnnumberedMatter holds back level 0
  // alone.
  if (!Star && Level <= Secnumdepth && !(Level == 0 && UnnumberedMatter)) {
    std::u16string Number;
    if (Level == -1) {
      if (PartNo < INT32_MAX) ++PartNo;
      RomanNumeral(PartNo, Number);
    } else if (Level == 0) {
      if (ChapterNo < INT32_MAX) ++ChapterNo;
      SectionNo = SubNo = SubSubNo = ParaNo = SubParaNo = 0;
      ChapterLabel(Number);
    } else {
      int32_t* Numbers[] = {&SectionNo, &SubNo, &SubSubNo, &ParaNo, &SubParaNo};
      if (*Numbers[Level - 1] < INT32_MAX) ++*Numbers[Level - 1];
      // Entries from index Level on are the deeper counters: a new section (1) zeroes subsection
      // down to subparagraph.
      for (int32_t N = Level; N < 5; ++N) *Numbers[N] = 0;
      SectionNumber(Level, Number);
    }
    ResetCounters(Level);
    Target = std::move(Number);
  }

  EndParagraph();
  const std::u16string SavedRole = Role;
  const bool InArticle = Parent == Article;
  Role = Star ? std::u16string(u"headingstar") : Str(Command);
  try {
    EnsureParagraph();
    SetAttr(Para, attr::kHeading, U8(Command));
    if (IsBook && Level <= 0 && InArticle) {
      SetAttr(Para, attr::kPagebefore, kFlagOn);
      if (Level == 0 && AppendixMode) SetAttr(Para, attr::kAppendix, kFlagOn);
    }
    if (ShortTitle != Title) SetAttr(Para, attr::kListtitle, U8(ShortTitle));
    if (Star) SetAttr(Para, attr::kStar, kFlagOn);
    CurrentAnchor = nullptr;
    // With counters unknown the heading gets neither number nor anchor, though Target keeps its
    // text.
    if (CountersKnown && !Target.empty()) {
      SetAttr(Para, attr::kNumber, U8(Target));
      CurrentAnchor = AddAnchor(Para, Target);
      HeadingPlainName(ShortTitle, CurrentAnchor->HeadingName);
    }
    ParseGroup(Title);
  } catch (...) {
    DropParagraphState();
    // Role must be put back on this path too, or text after the failed heading would carry the
    // heading's role.
    Role = SavedRole;
    throw;
  }
  EndParagraph();
  Role = SavedRole;
  if (Level == -1 && IsBook && InArticle) BreakBefore();
  if (Physical.Standard && !Physical.FirstIndent && Level >= 0 && Level <= 3 && InArticle) AfterHeading = true;
}

// ---- equation rows ------------------------------------------------------------

void TReader::CollectEquationLabels(View Env, View Body) {
  if (Env == u"math" || Env == u"displaymath") return;
  const bool MultiRow = OneOf(Env, std::begin(kMultiRow), std::end(kMultiRow));
  const bool Starred = Env.find(u'*') != View::npos;
  struct TRow {
    std::u16string Label, Tag;
    bool HasLabel = false, HasTag = false, NoNumber = false, Content = false;
  } Row;
  auto Finish = [&] {
    // An empty row, such as the one after a trailing \\, must not use up a number.
    if (!Row.Content && !Row.HasLabel && !Row.HasTag) {
      Row = TRow();
      return;
    }
    std::u16string Number;
    // A tag replaces the number without stepping the counter, and it holds in starred environments
    // and beside \nonumber too.
    if (Row.HasTag) {
      Number = Row.Tag;
    } else if (!Row.NoNumber && !Starred) {
      if (InSubEquations) {
        if (SubEquationNo < INT32_MAX) ++SubEquationNo;
        // With SubEquation "3" the second row becomes "3b". Past 26 rows there is no letter and
        // the row has no number.
        if (!SubEquation.empty() && SubEquationNo <= 26) Number = SubEquation + char16_t(u'a' + SubEquationNo - 1);
      } else {
        StepCounter(u"equation", true, Number);
      }
    }
    if (Row.HasLabel) RegisterLabel(Row.Label, Number);
    if (!Number.empty() && CountersKnown) {
      if (!NextMathNumber.empty()) NextMathNumber += u", ";
      NextMathNumber += Number;
    }
    Row = TRow();
  };
  TScan Scan(Body);
  const View S = Scan.S;
  int32_t Nesting = 0;
  while (!Scan.AtEnd()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Command;
      ReadControlSequence(Scan, Command);
      View Arg;
      if (Command == u"label") {
        if (ArgumentAfter(Scan, Arg)) {
          Row.Label = StripComments(Arg);
          Row.HasLabel = true;
          ++MathKeyCount;
          // Each label read is counted, but a second one in the same row overwrites the first in
          // Row and NextMathKey.
          NextMathKey = Row.Label;
        }
      } else if (Command == u"tag") {
        ReadStar(Scan);
        if (ArgumentAfter(Scan, Arg)) {
          Row.Tag.assign(Arg);
          Row.HasTag = true;
        }
      } else if (Command == u"nonumber" || Command == u"notag") {
        Row.NoNumber = true;
      } else if (Command == u"begin" || Command == u"end") {
        Nesting += Command == u"begin" ? 1 : -1;
        ArgumentAfter(Scan, Arg);
        Row.Content = true;
      } else if (Command == u"\\" && MultiRow && Nesting == 0) {
        Finish();
        // The star and the spacing in \\*[2pt] belong to the break; left in place, they would
        // count as content of the next row.
        ReadStar(Scan);
        ReadGroup(Scan, Arg, u'[');
      } else if (IsVerbatimCommand(Command)) {
        SkipVerbatimArgument(Scan, Command, Arg);
        Row.Content = true;
      } else {
        Row.Content = true;
      }
    } else if (Ch == u'{') {
      View Group;
      // A group is skipped whole, so labels and breaks inside it are not seen. The single step
      // past an unmatched brace keeps the loop moving.
      if (!ReadGroup(Scan, Group, u'{')) ++Scan.P;
      Row.Content = true;
    } else {
      if (!IsBlankChar(Ch) && !IsLineEnd(Ch)) Row.Content = true;
      ++Scan.P;
    }
  }
  Finish();
}

// ---- labels ---------------------------------------------------------------------

void TReader::RegisterLabel(View Key, View Number) {
  const std::u16string K(Key);
  // A repeated key loses its value for both uses, since neither number can be preferred. The
  // emptied entry stays, so a third use is again a duplicate.
  if (RefValues.count(K) != 0) {
    ForgetLabel(K);
    Warn(u"Duplicate label " + K);
    return;
  }
  if (CountersKnown && !Number.empty()) {
    RefValues.emplace(K, Str(Number));
  } else {
    // An entry without a number still claims the key, so duplicates are found. UntrustedLabels
    // marks only those whose number was lost to unknown counters.
    RefValues.emplace(K, std::u16string());
    if (!CountersKnown) UntrustedLabels.insert(K);
    Warn(u"Unresolved label " + K);
  }
}

void TReader::ForgetLabel(View Key) {
  const std::u16string K(Key);
  // Empty entries, not removed ones: a later record for the key must not
  // bring a number, page or title back.
  RefValues[K].clear();
  RefPages[K].clear();
  RefTitles[K].clear();
  UntrustedLabels.erase(K);
}
