// Headings, counters and equation rows until the numbering unit is read:
// headings are written unnumbered, counters give no number (so captions and
// equations carry none and no label names them), and equation rows are not
// collected. The numbering unit replaces this file whole.
#include <string>

#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using namespace article;
using View = std::u16string_view;

void RomanNumeral(int32_t N, std::u16string& Text) {
  struct TDigit {
    int32_t Value;
    View Letters;
  };
  static constexpr TDigit kDigits[] = {{1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"},
                                       {90, u"XC"},  {50, u"L"},   {40, u"XL"}, {10, u"X"},   {9, u"IX"},
                                       {5, u"V"},    {4, u"IV"},   {1, u"I"}};
  Text.clear();
  if (N < 1 || N > 3999) return;
  for (const TDigit& Digit : kDigits)
    for (; N >= Digit.Value; N -= Digit.Value) Text.append(Digit.Letters);
}

void TReader::StepCounter(View, bool, std::u16string& Text) { Text.clear(); }

void TReader::ChapterLabel(std::u16string& Text) const {
  Text.clear();
  if (!AppendixMode) Text = Utf8ToUtf16(std::to_string(ChapterNo));
  else if (ChapterNo >= 1 && ChapterNo <= 26) Text.assign(1, char16_t(u'A' + ChapterNo - 1));
}

void TReader::StartHeading(View Command, View Title, bool Star, View ShortTitle) {
  Target.clear();
  EndParagraph();
  const std::u16string SavedRole = Role;
  Role = Star ? u"headingstar" : Str(Command);
  try {
    EnsureParagraph();
    SetAttr(Para, attr::kHeading, U8(Command));
    if (ShortTitle != Title) SetAttr(Para, attr::kListtitle, U8(ShortTitle));
    if (Star) SetAttr(Para, attr::kStar, kFlagOn);
    CurrentAnchor = nullptr;
    ParseGroup(Title);
  } catch (...) {
    DropParagraphState();
    Role = SavedRole;
    throw;
  }
  EndParagraph();
  Role = SavedRole;
}

void TReader::CollectEquationLabels(View, View) {}
