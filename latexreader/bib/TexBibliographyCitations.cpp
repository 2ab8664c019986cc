// Citation texts: joining, sorting and compressing numeric labels, and the
// error text of a missing record.
#include <algorithm>
#include <charconv>

#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"

// Pairs each label with its number, sorts the pairs by it on request, then writes them from left
// to right, folding runs when compressing. The two functions that follow stand apart: one tests a
// label for four digits and a lowercase letter, the other builds the text shown for a key without
// a record.
std::u16string JoinCitationNumbers(const std::vector<std::u16string>& List, bool Sort, bool Compress,
                                   std::u16string_view Sep) {
  std::vector<std::pair<uint64_t, std::u16string>> Items;
  bool Numeric = Sort || Compress;
  for (const std::u16string& Item : List) {
    uint64_t Value = 0;
    // One label that is not a plain positive number turns off sorting and folding for the whole
    // list, which then keeps its input order.
    if (Numeric && !bibtext::PositiveCanonical(Item, Value)) Numeric = false;
    Items.emplace_back(Value, Item);
  }
  if (Numeric && Sort)
    std::stable_sort(Items.begin(), Items.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::u16string Result;
  for (size_t I = 0; I < Items.size();) {
    size_t Run = 1;
    if (Numeric && Compress)
      while (I + Run < Items.size() && Items[I + Run].first == Items[I + Run - 1].first + 1) ++Run;
    if (!Result.empty()) Result += Sep;
    // A range needs three numbers: 1,2,3,5 becomes 1–3 and 5, while 1,2 stays as two items. A
    // repeated number breaks a run.
    if (Run >= 3) {
      Result += Items[I].second + u"\u2013" + Items[I + Run - 1].second;
      I += Run;
    } else {
      Result += Items[I].second;
      ++I;
    }
  }
  return Result;
}

bool IsYearWithLetter(std::u16string_view Text) {
  if (Text.size() != 5) return false;
  for (size_t I = 0; I < 4; ++I)
    if (Text[I] < u'0' || Text[I] > u'9') return false;
  return Text[4] >= u'a' && Text[4] <= u'z';
}

std::u16string MissingRecordText(std::u16string_view Key) {
  return u"[ERROR Не найдена запись библиографии «" + std::u16string(Key) + u"»]";
}
