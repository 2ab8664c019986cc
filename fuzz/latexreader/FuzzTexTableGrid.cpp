// Arbitrary text as one LaTeX table: the column format, the body and a
// user column type come from the input. The parser must end in a grid or a
// refusal, never a crash, a hang or another exception. The first byte picks
// the environment, how the rest becomes UTF-16 (a unit per byte, so
// commands are easy to reach, or little-endian pairs, so surrogates are)
// and the cell budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/OvrantLog.h"
#include "latexreader/tables/TexTablesGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Options = Data[0];
  std::u16string Text;
  if ((Options & 1) != 0) {
    for (size_t I = 1; I + 1 < Size; I += 2) Text.push_back(static_cast<char16_t>(Data[I] | (Data[I + 1] << 8)));
  } else {
    for (size_t I = 1; I < Size; ++I) Text.push_back(static_cast<char16_t>(Data[I]));
  }
  // "type<TAB>columns<TAB>body": the type's first character names it, the
  // second gives its argument count, the rest is its definition.
  std::u16string Type;
  size_t Tab = Text.find(u'\t');
  if ((Options & 4) != 0 && Tab != std::u16string::npos) {
    Type = Text.substr(0, Tab);
    Text.erase(0, Tab + 1);
  }
  size_t Split = Text.find(u'\t');
  std::u16string Columns = Split == std::u16string::npos ? Text : Text.substr(0, Split);
  std::u16string Body = Split == std::u16string::npos ? std::u16string() : Text.substr(Split + 1);
  TColumnTypes Types;
  if (Type.size() >= 2 && Type[1] >= u'0' && Type[1] <= u'9') {
    RegisterColumnType(&Types, Type.substr(0, 1), Type[1] - u'0', Type.substr(2));
  }
  TStrings Log;
  std::unique_ptr<TTexGrid> Grid;
  // With bit 8, the reader's cell budget is small (the high bits x 16 cells):
  // a table past it is refused without a grid.
  const std::u16string_view Env = (Options & 2) != 0 ? u"longtable" : u"tabular";
  bool Ok = false, OverBudget = false;
  if ((Options & 8) != 0) {
    Ok = ParseTexTable(Env, Columns, Body, Grid, &Log, &Types, int64_t(Options >> 4) * 16, OverBudget);
    if (OverBudget && (Ok || Grid)) __builtin_trap();
  } else {
    Ok = ParseTexTable(Env, Columns, Body, Grid, &Log, &Types);
  }
  if (Ok != static_cast<bool>(Grid)) __builtin_trap();
  if (Grid) {
    for (const TTexRow& Row : Grid->Rows) {
      for (const TTexCell& Cell : Row.Cells) {
        // A finished grid has positive spans and never the internal rule mark.
        if (Cell.RowSpan < 1 || Cell.ColSpan < 1) __builtin_trap();
        if (Cell.RuleTop.find(u'\u0001') != std::u16string::npos) __builtin_trap();
      }
    }
  }
  return 0;
}
