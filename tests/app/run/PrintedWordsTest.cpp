// The word extraction that the documents' comparison rests on: what counts as
// body text, and how two typesettings of one text are made comparable.
#include "tests/app/run/PrintedWords.h"

#include <gtest/gtest.h>

using runtest::BodyWords;

namespace {

std::string Joined(const std::vector<std::string>& Words) {
  std::string Out;
  for (const std::string& W : Words) Out += (Out.empty() ? "" : " ") + W;
  return Out;
}

// Each text closes its pages with \f, without which BodyWords would see no page. In the ligature
// case the literal is split after \x83 because the c that follows is a hexadecimal digit and would
// be read into the escape.
TEST(PrintedWords, BodyTextOfPages) {
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Words;
    int Pages;
  } Cases[] = {
      {"words are lower-cased runs of letters and digits",
       "Don\xE2\x80\x99t stop\xE2\x80\x94now, 3.5 \xC3\x89t\xC3\xA9 \xD0\x9C\xD0\xB8\xD1\x80!\n\f", "don t stop now 3 5 \xC3\xA9t\xC3\xA9 \xD0\xBC\xD0\xB8\xD1\x80", 1},
      {"ligatures are spelled out and hyphenated words joined",
       "e\xEF\xAC\x83" "cient hyphen-\nated Addison-\nWesley\n\f", "efficient hyphenated addison wesley", 1},
      {"combining accents are dropped", "d\xCC\x83u x\xCC\x82\n\f", "du x", 1},
      {"a running head on every page and a lone page number are furniture",
       "Head\nOne body line\n1\n\fHead\nTwo\n2\n\fHead\nThree\n3\n\f", "one body line two three", 3},
      {"a running head in capitals beside the page number is furniture, in lower case it is not",
       "CHAPTER 1. TERMINOLOGY\n2\nBody one\n\f1.1. UNITS\n3\nBody two\n\fA head\n4\nBody three\n\f",
       "body one body two a head body three", 3},
      {"a line on two pages of three is body text, a number inside the page too",
       "Same\na\n12\nb\nw\n\fSame\ny\n\fz\n\f", "same a 12 b w same y z", 3},
      {"an overlay step is counted once, at its last step",
       "First item.\n\fFirst item.\nSecond item.\n\fOther frame\n\f", "first item second item other frame", 3},
      {"an empty output has no pages", "", "", 0},
  };
  for (const TCase& C : Cases) {
    // Starts at a value no page count can have, so the case with 0 pages shows that BodyWords sets
    // it even for empty input.
    int Pages = -1;
    EXPECT_EQ(Joined(BodyWords(C.Text, Pages)), C.Words) << C.Name;
    EXPECT_EQ(Pages, C.Pages) << C.Name;
  }
}

TEST(PrintedWords, CommonWordsIsTheLongestCommonSubsequence) {
  // The common words in order are b and d. The a of the second list comes after its d, so it
  // cannot lengthen the sequence.
  EXPECT_EQ(runtest::CommonWords({"a", "b", "c", "d"}, {"b", "x", "d", "a"}), 2u);
  EXPECT_EQ(runtest::CommonWords({}, {"a"}), 0u);
  // Each occurrence is matched at most once: two against three give 2.
  EXPECT_EQ(runtest::CommonWords({"a", "a"}, {"a", "a", "a"}), 2u);
}

}  // namespace
