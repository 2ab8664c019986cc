#pragma once
// The structure of one LaTeX table environment (tabular, tabular*, tabularx,
// longtable and their kin): rows of cells with spans, alignment, colours, rule
// thicknesses, column widths and glue, and the longtable head and foot zones.
// Cell contents are never interpreted: each cell's source is handed on for the
// reader to parse as the cell's paragraphs. A table the parser refuses stays
// LaTeX source; that is not an error of the conversion.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/OvrantErrors.h"

class TStrings;

// Every structural fault of a table; the message is the refusal reason.
LUMOVAR_DECLARE_ERROR(ETableSyntax, Exception);

struct TTexCell {
  int32_t Col = 1;  // first column, 1-based
  int32_t ColSpan = 1;
  int32_t RowSpan = 1;  // >= 1 in a finished grid
  bool Covered = false;  // lies under a row span from above and carries nothing
  bool TightLeft = false;  // no column separation on that side (a decimal split
  bool TightRight = false;  // over two columns)
  std::u16string Text;  // cell source with the column's before/after material
  std::u16string Align;  // "l", "c", "r"
  std::u16string VAlign;  // "top", "center", "bottom" or empty
  std::u16string Color;  // colour argument without its model, empty for none
  std::u16string Separator;  // the @{...} or !{...} after the cell's column
  std::u16string RuleTop = u"0pt";
  std::u16string RuleBottom = u"0pt";
  std::u16string SourceTop;  // a booktabs default rule's width in em, else empty
  std::u16string SourceBottom;
};

struct TTexRow {
  std::vector<TTexCell> Cells;
  // Thickness of the rule above the row, one entry per column ("" none), or
  // empty when no rule stands above it.
  std::vector<std::u16string> BeforeRules;
};

struct TTexGrid {
  std::vector<TTexRow> Rows;  // head, first head, body, last foot, foot
  int32_t HeaderRows = 0;
  int32_t FooterRows = 0;
  bool SkipFirstHeader = false;  // a first head replaces the head on page one
  bool SkipLastFooter = false;  // a last foot replaces the foot on the last page
  std::u16string Caption;  // a longtable's caption row source
  std::u16string Widths;  // per column width texts joined with ";" ("X" for X)
  std::u16string Glue;  // per column boundary: 1 separation, 0 @, 2 rule, 3 both
};

// User column types of \newcolumntype, owned by the reader for the whole
// read: each entry is the type's one character, the digit of its argument
// count and its definition.
using TColumnTypes = std::vector<std::u16string>;

// Parses one table. E is the environment name, Columns its column
// format, Body its body. On success Grid holds the grid and true is
// returned; a refused table logs "Table: " + reason, leaves Grid empty and
// returns false. Other exceptions pass through.
bool ParseTexTable(std::u16string_view E, std::u16string_view Columns, std::u16string_view Body,
                   std::unique_ptr<TTexGrid>& Grid, TStrings* Log, const TColumnTypes* Types);

// The same within a budget of cells (rows x columns) that the reader has
// left for its tables: a table that would need more is not built, nothing is
// logged, and OverBudget is set.
bool ParseTexTable(std::u16string_view E, std::u16string_view Columns, std::u16string_view Body,
                   std::unique_ptr<TTexGrid>& Grid, TStrings* Log, const TColumnTypes* Types, int64_t CellBudget,
                   bool& OverBudget);

// Records a \newcolumntype when Types exists, Name is one character and
// ArgCount is 0..9.
void RegisterColumnType(TColumnTypes* Types, std::u16string_view Name, int32_t ArgCount,
                        std::u16string_view Definition);
