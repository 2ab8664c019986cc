/*
 * Turns the plain text of a PDF into a list of body words and measures how much two such lists
 * share. BodyWords cuts the text into pages of trimmed lines and counts on how many pages each
 * line recurs before it drops anything, since that choice needs the counts of the whole document.
 * What is left of a page goes through Words, and a page whose words recur in the next one is
 * skipped. CommonWords then compares two such lists, and the order of the words matters to it.
 */
#include "tests/app/run/PrintedWords.h"

#include <algorithm>
#include <map>
#include <set>

#include "foundation/OvrantXml.h"

namespace runtest {

namespace {

std::string Trim(const std::string& Line) {
  const size_t First = Line.find_first_not_of(" \t\r");
  if (First == std::string::npos) return std::string();
  return Line.substr(First, Line.find_last_not_of(" \t\r") - First + 1);
}

bool IsFolio(const std::string& Line) {
  // std::all_of is true for an empty range, so an empty line would pass as a number without this.
  if (Line.empty()) return false;
  if (std::all_of(Line.begin(), Line.end(), [](unsigned char C) { return C >= '0' && C <= '9'; })) return true;
  return Line.size() <= 8 && std::all_of(Line.begin(), Line.end(), [](char C) {
           return C == 'i' || C == 'v' || C == 'x' || C == 'l' || C == 'c';
         });
}

// Whether a line has a lower-case letter (Latin, Greek or Cyrillic).
bool HasLowerCase(const std::string& Line) {
  for (size_t At = 0; At < Line.size();) {
    const char32_t C = NextUtf8CodePoint(Line, At);
    if ((C >= 'a' && C <= 'z') || (C >= 0xDF && C <= 0xFF && C != 0xF7) || (C >= 0x3AC && C <= 0x3CE) ||
        (C >= 0x430 && C <= 0x45F))
      return true;
  }
  return false;
}

bool IsWordCharacter(char32_t C) {
  if (C < 0x80) return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
  if (C >= 0xC0 && C <= 0x2AF) return C != 0xD7 && C != 0xF7;  // Latin letters
  if (C >= 0x370 && C <= 0x3FF) return C != 0x37E && C != 0x387;  // Greek
  return C >= 0x400 && C <= 0x52F;                               // Cyrillic
}

const char* Ligature(char32_t C) {
  switch (C) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    default: return nullptr;
  }
}

char32_t Lower(char32_t C) {
  if (C >= 'A' && C <= 'Z') return C + 32;
  if (C >= 0x410 && C <= 0x42F) return C + 32;  // Cyrillic А-Я
  if (C >= 0x400 && C <= 0x40F) return C + 80;  // Ѐ-Џ
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return C + 32;
  if (C >= 0x391 && C <= 0x3AB && C != 0x3A2) return C + 32;  // Greek capitals
  return C;
}

std::vector<std::string> Words(const std::string& Text) {
  std::vector<std::string> Out;
  std::string Word;
  auto Flush = [&] {
    if (!Word.empty()) Out.push_back(Word);
    Word.clear();
  };
  for (size_t At = 0; At < Text.size();) {
    // A hyphen that ends a line after a letter joins the word's two halves,
    // unless a capital follows: "Addison-" and "Wesley" are two words.
    if (Text[At] == '-' && At + 1 < Text.size() && Text[At + 1] == '\n' && !Word.empty() &&
        !(At + 2 < Text.size() && Text[At + 2] >= 'A' && Text[At + 2] <= 'Z')) {
      At += 2;
      continue;
    }
    const char32_t C = NextUtf8CodePoint(Text, At);
    // A combining accent is dropped: one side may give a formula's wide accent
    // as a mark on the letter, the other as a glyph of its own.
    if (C >= 0x300 && C <= 0x36F) continue;
    // Asked before IsWordCharacter, whose ranges leave out U+FB00 to U+FB06: a ligature would
    // otherwise end the word it stands in.
    if (const char* Spelled = Ligature(C)) {
      Word += Spelled;
    } else if (IsWordCharacter(C)) {
      AppendUtf8(Word, Lower(C));
    } else {
      Flush();
    }
  }
  Flush();
  return Out;
}

// Taking the earliest match for each word is enough, because it leaves the longest rest of Whole
// for the words that follow. An empty Part always fits.
bool IsSubsequence(const std::vector<std::string>& Part, const std::vector<std::string>& Whole) {
  size_t J = 0;
  for (const std::string& W : Part) {
    while (J < Whole.size() && Whole[J] != W) ++J;
    if (J == Whole.size()) return false;
    ++J;
  }
  return true;
}

}  // namespace

std::vector<std::string> BodyWords(const std::string& PdfText, int& Pages) {
  std::vector<std::vector<std::string>> PageLines;
  size_t Start = 0;
  // A page counts only once a form feed ends it, so Pages equals the number of form feeds.
  for (size_t End; (End = PdfText.find('\f', Start)) != std::string::npos; Start = End + 1) {
    std::vector<std::string> Lines;
    size_t LineStart = Start;
    for (size_t LineEnd; LineStart < End; LineStart = LineEnd + 1) {
      // The next newline may lie on a later page or be missing (npos); the minimum keeps the line
      // within this page.
      LineEnd = std::min(PdfText.find('\n', LineStart), End);
      Lines.push_back(Trim(PdfText.substr(LineStart, LineEnd - LineStart)));
    }
    PageLines.push_back(std::move(Lines));
  }
  Pages = static_cast<int>(PageLines.size());

  std::map<std::string, int> PagesWithLine;
  for (const std::vector<std::string>& Lines : PageLines)
    for (const std::string& Line : std::set<std::string>(Lines.begin(), Lines.end()))
      if (!Line.empty()) ++PagesWithLine[Line];
  auto Furniture = [&](const std::string& Line) {
    // In ten pages a line found on three stays (9 < 10) and one found on four goes (12 >= 10). A
    // line repeated within one page counts once, through the set above.
    const int N = PagesWithLine[Line];
    return N >= 3 && 3 * N >= Pages;
  };

  std::vector<std::vector<std::string>> PageWords;
  for (const std::vector<std::string>& Lines : PageLines) {
    std::vector<size_t> Filled;
    for (size_t I = 0; I < Lines.size(); ++I)
      if (!Lines[I].empty()) Filled.push_back(I);
    std::vector<bool> Drop(Lines.size(), false);
    for (size_t I : Filled) Drop[I] = Furniture(Lines[I]);
    // A page number stands alone among the first or the last two lines; a
    // running head in capitals beside it (memoir's "CHAPTER 1. TERMINOLOGY"
    // over "2") changes from page to page, so it is known by that place.
    const size_t N = Filled.size();
    // With one filled line N - 2 wraps round to a huge index, and with none N - 1 does too; the
    // comparisons with N reject both before Filled is read.
    for (const auto& [A, B] : {std::pair<size_t, size_t>{0, 1}, std::pair<size_t, size_t>{N - 1, N - 2}}) {
      if (A >= N) continue;
      for (const auto& [Folio, Head] : {std::pair{A, B}, std::pair{B, A}}) {
        if (Folio >= N || !IsFolio(Lines[Filled[Folio]])) continue;
        Drop[Filled[Folio]] = true;
        if (Head < N && Head != Folio && !HasLowerCase(Lines[Filled[Head]])) Drop[Filled[Head]] = true;
        break;
      }
    }
    std::string Body;
    for (size_t I : Filled) {
      if (Drop[I]) continue;
      Body += Lines[I];
      Body += '\n';
    }
    PageWords.push_back(Words(Body));
  }
  std::vector<std::string> Out;
  for (size_t P = 0; P < PageWords.size(); ++P) {
    // Only neighbours are compared, yet a chain of growing steps shrinks to its last one, as each
    // step is contained in the next. The last page is always kept.
    if (P + 1 < PageWords.size() && IsSubsequence(PageWords[P], PageWords[P + 1])) continue;
    Out.insert(Out.end(), PageWords[P].begin(), PageWords[P].end());
  }
  return Out;
}

size_t CommonWords(const std::vector<std::string>& A, const std::vector<std::string>& B) {
  std::vector<size_t> Row(B.size() + 1, 0), Next(B.size() + 1, 0);
  for (const std::string& W : A) {
    // Row[J] holds the best length for the words of A handled so far against the first J words of
    // B. A match extends the diagonal value; otherwise the better neighbour is carried on. Next[0]
    // stays 0, the value for an empty B.
    for (size_t J = 0; J < B.size(); ++J) Next[J + 1] = W == B[J] ? Row[J] + 1 : std::max(Row[J + 1], Next[J]);
    std::swap(Row, Next);
  }
  return Row[B.size()];
}

}  // namespace runtest
