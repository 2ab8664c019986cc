// The LaTeX table grid parser: column formats (with user column types),
// then the body's rows, cells, rules, spans and longtable zones.
#include "latexreader/tables/TexTablesGrid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"

namespace {

// Limits that bound the work on hostile input.
constexpr size_t kMaxColumns = 200;
// Counts the rows of every longtable zone together, since AddRow raises one counter for the whole
// table.
constexpr int32_t kMaxRows = 10000;
constexpr int64_t kMaxCells = 1000000;  // rows x columns, padding included
constexpr int64_t kMaxRowSpan = 10000;
constexpr int64_t kMaxRepeat = 200;
constexpr int kMaxSpecDepth = 24;
constexpr size_t kMaxSpecChars = 65536;
constexpr int64_t kSpecBudget = 1048576;  // column format characters per table
constexpr size_t kMaxTypeExpansion = 65536;
constexpr size_t kMaxRuleThickness = 128;
constexpr size_t kMaxNumberDigits = 10;  // longer digit runs are no number
// Marks a booktabs default thickness inside the parser only.
constexpr char16_t kDefaultRuleMark = u'\u0001';

using Str = std::u16string;
using View = std::u16string_view;
using TRules = std::vector<Str>;  // one thickness per column, or empty

// ParseTexTable catches this, logs the message and gives up the table. Because it does not return,
// functions with a result may end in a call to it.
[[noreturn]] void Fail(const std::string& Message) { throw ETableSyntax(Message); }

// A false conditional that never ends; the table is refused with an error line.
struct TUnterminatedConditional {};
// The table would take more cells than the read has left.
struct TCellBudgetReached {};

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }
bool IsAsciiLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// Two only for a high surrogate directly followed by a low one. Half a pair counts as one unit, so
// a scan still moves forward over broken text.
size_t CodePointLength(View S, size_t P) {
  if (P + 1 < S.size() && S[P] >= 0xD800 && S[P] <= 0xDBFF && S[P + 1] >= 0xDC00 && S[P + 1] <= 0xDFFF) {
    return 2;
  }
  return 1;
}

// Source text in a message: half a surrogate pair becomes U+FFFD, since the
// message itself must stay valid text.
std::string MessageText(View S) {
  std::u16string Safe;
  for (size_t P = 0; P < S.size(); ++P) {
    char16_t C = S[P];
    if (C >= 0xD800 && C <= 0xDFFF) {
      if (CodePointLength(S, P) == 2) {
        Safe.append(S.substr(P, 2));
        ++P;
        continue;
      }
      C = u'\uFFFD';
    }
    Safe.push_back(C);
  }
  return Utf16ToUtf8(Safe);
}

// The result is a view into S and holds only as long as that text does.
View Trim(View S) {
  size_t B = 0;
  size_t E = S.size();
  while (B < E && IsBlank(S[B])) ++B;
  while (E > B && IsBlank(S[E - 1])) --E;
  return S.substr(B, E - B);
}

// An integer of at most ten digits with an optional sign; anything else is none.
std::optional<int64_t> ParseInteger(View Text) {
  View T = Trim(Text);
  size_t P = 0;
  bool Negative = false;
  if (P < T.size() && (T[P] == u'+' || T[P] == u'-')) {
    Negative = T[P] == u'-';
    ++P;
  }
  // A sign alone is refused here as well as empty text. Ten digits fit easily in 64 bits, which is
  // why the conversion below needs no overflow check. The text " -12 " gives -12.
  if (P == T.size() || T.size() - P > kMaxNumberDigits) return std::nullopt;
  std::string Digits;
  for (; P < T.size(); ++P) {
    if (!IsDigit(T[P])) return std::nullopt;
    Digits.push_back(static_cast<char>(T[P]));
  }
  int64_t Value = 0;
  std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
  return Negative ? -Value : Value;
}

// Signs and blanks are refused too, unlike in ParseInteger, so "1 " is not accepted.
bool IsDigitsOnly(View T) {
  return !T.empty() && std::all_of(T.begin(), T.end(), IsDigit);
}

bool IsSignedInteger(View T) {
  if (!T.empty() && (T[0] == u'+' || T[0] == u'-')) T.remove_prefix(1);
  return IsDigitsOnly(T);
}

bool OneOf(View Name, std::initializer_list<View> Names) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// The parser's cursor over one text.
struct TScanner {
  // The scanner holds a view and a position, so a copy is a cheap way to look ahead; SkipTrueElse
  // does that and takes over the position only when it wants it.
  View S;
  size_t P = 0;

  bool AtEnd() const { return P >= S.size(); }
  // The zero at the end lets callers compare the next character without testing for the end first.
  char16_t Peek() const { return AtEnd() ? u'\0' : S[P]; }

  // From "%" to the end of the line, the line break included.
  void SkipComment() {
    while (P < S.size() && S[P] != u'\n') ++P;
    if (P < S.size()) ++P;
  }
  // Blanks, comments, and the leading blanks of the line after a comment.
  void SkipBlanks() {
    while (P < S.size()) {
      if (IsBlank(S[P])) {
        ++P;
      } else if (S[P] == u'%') {
        SkipComment();
      } else {
        break;
      }
    }
  }
  void SkipPlainBlanks() {
    while (P < S.size() && IsBlank(S[P])) ++P;
  }
  // At a backslash: the control word's name (letters and "@", or one other
  // character), with the cursor behind it.
  View ControlWord() {
    // Blanks behind the name are left in place. A backslash that ends the text gives an empty
    // name.
    ++P;
    size_t Start = P;
    if (P >= S.size()) return View();
    if (IsAsciiLetter(S[P]) || S[P] == u'@') {
      while (P < S.size() && (IsAsciiLetter(S[P]) || S[P] == u'@')) ++P;
    } else {
      // For a row end the name is a single backslash. A surrogate pair is taken whole, so the
      // cursor does not stop inside it.
      P += CodePointLength(S, P);
    }
    return S.substr(Start, P - Start);
  }

  // Moves to the next control word, stepping over comments and other text;
  // false at the end of the text.
  bool NextControlWord(View& Name) {
    while (P < S.size()) {
      if (S[P] == u'%') {
        SkipComment();
      } else if (S[P] == u'\\') {
        // An escaped percent sign is consumed here as a control word, so it does not start a
        // comment.
        Name = ControlWord();
        return true;
      } else {
        ++P;
      }
    }
    return false;
  }

  // A braced argument whose braces nest and in which \\, \{ and \} are
  // escapes; the cursor stands on its "{".
  void SkipLiteralGroup() {
    // A percent sign is ordinary text here, unlike in Group, so an address such as {a%20b} does
    // not lose its closing brace to a comment.
    int Depth = 0;
    while (P < S.size()) {
      char16_t C = S[P];
      if (C == u'\\' && P + 1 < S.size() && (S[P + 1] == u'\\' || S[P + 1] == u'{' || S[P + 1] == u'}')) {
        P += 2;
        continue;
      }
      ++P;
      if (C == u'{') {
        ++Depth;
      } else if (C == u'}' && --Depth == 0) {
        return;
      }
    }
    Fail("unterminated inline literal");
  }

  // Inline literals are skipped whole, so that their "&", "\\" and braces are
  // never read as structure. False when Name is none of them.
  bool SkipInlineLiteral(View Name) {
    // The cursor must stand directly behind the name, since the next character is the delimiter:
    // in \verb|a&b| it is the bar, and the ampersand stays hidden from ParseBody.
    if (Name == u"verb" || Name == u"lstinline") {
      if (Peek() == u'*') ++P;
      if (Name == u"lstinline" && Peek() == u'[') Group(u'[');
      if (Name == u"lstinline" && Peek() == u'{') {
        SkipLiteralGroup();
        return true;
      }
      if (AtEnd() || S[P] == u'\n' || S[P] == u'\r') Fail("missing inline delimiter");
      size_t Len = CodePointLength(S, P);
      // The delimiter is compared as a whole code point, so half of a surrogate pair cannot close
      // the literal. The search ends at the line break.
      View Delimiter = S.substr(P, Len);
      P += Len;
      while (P < S.size() && S[P] != u'\n' && S[P] != u'\r') {
        if (S.substr(P, Len) == Delimiter) {
          P += Len;
          return true;
        }
        ++P;
      }
      Fail("unterminated inline literal");
    }
    if (OneOf(Name, {u"url", u"path", u"nolinkurl", u"href"})) {
      size_t Save = P;
      SkipPlainBlanks();
      if (Name == u"href") {
        if (Peek() == u'[') {
          Group(u'[');
          SkipPlainBlanks();
        }
        // Only the address of \href is skipped. The link text behind it is read normally, with its
        // braces counted by the caller.
        if (Peek() != u'{') Fail("missing link address");
      } else if (Peek() != u'{') {
        // Without a brace the word is taken as ordinary text, and the blanks go back to the
        // caller.
        P = Save;
        return false;
      }
      SkipLiteralGroup();
      return true;
    }
    return false;
  }

  // A balanced group opened by Open ("{", "[" or "(") after optional blanks;
  // braces nest inside any of them. Returns the text inside.
  View Group(char16_t Open) {
    // Brackets and parentheses do not nest: the first closing one outside braces ends the group.
    // Thus "[a{]}b]" gives "a{]}b". The returned view points into the scanned text, and the cursor
    // ends behind the closing character.
    SkipBlanks();
    if (Peek() != Open) Fail("missing table argument");
    char16_t Close = Open == u'{' ? u'}' : Open == u'[' ? u']' : u')';
    size_t Start = ++P;
    int Depth = 0;
    while (P < S.size()) {
      char16_t C = S[P];
      if (C == u'%') {
        SkipComment();
      } else if (C == u'\\') {
        View Name = ControlWord();
        // The result does not matter: a literal is stepped over with whatever braces it holds, and
        // after another command the cursor already stands behind its name.
        SkipInlineLiteral(Name);
      } else if (C == u'{') {
        ++Depth;
        ++P;
      } else if (C == u'}' && Depth > 0) {
        --Depth;
        ++P;
      } else if (C == Close && Depth == 0) {
        View Inner = S.substr(Start, P - Start);
        ++P;
        return Inner;
      } else {
        ++P;
      }
    }
    Fail("unclosed group in table");
  }

  View Required() {
    SkipBlanks();
    if (Peek() != u'{') Fail("missing table argument");
    return Group(u'{');
  }

  // An optional [...] argument; the cursor stays where it was when none follows.
  std::optional<View> Optional() {
    // The position is restored because the skipped blanks and comments may belong to the cell text
    // that follows.
    size_t Save = P;
    SkipBlanks();
    if (Peek() == u'[') return Group(u'[');
    P = Save;
    return std::nullopt;
  }

  // A braced group or one of "*", a digit, "=" or a letter.
  View Short() {
    SkipBlanks();
    if (Peek() == u'{') return Group(u'{');
    char16_t C = Peek();
    // An unbraced argument is one character long: from "12" this takes "1" and leaves "2" for
    // whatever is read next.
    if (C == u'*' || C == u'=' || IsDigit(C) || IsAsciiLetter(C)) return S.substr(P++, 1);
    Fail("missing or unsupported table argument");
  }
};

// Only blanks and comments.
bool IsBlankText(View Text) {
  TScanner Sc{Text};
  Sc.SkipBlanks();
  return Sc.AtEnd();
}

// Names are matched against a fixed list, not by their first letters, because a math command such
// as \iff also begins with "if" but has no matching \fi.
bool IsConditionalName(View Name) {
  static constexpr std::array<std::u16string_view, 26> kNames = {
      u"iftrue",   u"iffalse",  u"ifnum",   u"ifodd",   u"ifdim",    u"ifx",      u"if",
      u"ifcat",    u"ifcase",   u"ifdefined", u"ifcsname", u"ifPDFTeX", u"ifLuaTeX", u"ifXeTeX",
      u"ifpdftex", u"ifpdf",    u"ifluatex", u"ifxetex", u"ifmmode", u"ifvmode",  u"ifhmode",  u"ifinner",
      u"ifvoid",   u"ifhbox",   u"ifvbox",  u"ifeof"};
  return std::find(kNames.begin(), kNames.end(), Name) != kNames.end();
}

// Skips a conditional branch to the matching \fi (or, when StopAtElse, the
// matching \else), counting nested conditionals.
void SkipConditionalBranch(TScanner& Sc, bool StopAtElse) {
  // The cursor ends behind the \fi or \else that stopped it. Skipping hides the separators of the
  // branch but does not cut it from the cell text, which is still taken from the body by its
  // marks. A branch stopped at \else leaves the part after it to be read as usual.
  int Level = 0;
  View Name;
  while (Sc.NextControlWord(Name)) {
    if (IsConditionalName(Name)) {
      ++Level;
    } else if (Name == u"fi") {
      if (Level == 0) return;
      --Level;
    } else if (Name == u"else" && Level == 0 && StopAtElse) {
      return;
    }
  }
  // A type of its own, since ParseTexTable logs this case as an error line, unlike a syntax
  // failure.
  throw TUnterminatedConditional{};
}

bool IsDroppableSeparator(View Arg) {
  if (Arg.empty() || OneOf(Arg, {u"\\quad", u"\\qquad", u"\\,", u"\\!", u"\\hfill", u"\\enspace"})) return true;
  size_t Brace = Arg.find(u'{');
  if (Brace == View::npos) return false;
  View Head = Arg.substr(0, Brace);
  // The one brace group must end the argument: \hspace{2pt} is dropped, while \hspace{1em}-- is
  // kept as text. The starred form does not match the name and is kept too.
  return (Head == u"\\hspace" || Head == u"\\extracolsep") && Arg.back() == u'}' &&
         Arg.find(u'}') == Arg.size() - 1;
}

// The values index FRows, FTailRules and FSeen, so kZoneCount must cover them. New rows gather
// under zBody until a longtable break moves them to their zone.
enum TZone { zFirst, zHead, zFoot, zLast, zBody };
constexpr int kZoneCount = 5;

// Describes one column as its cells inherit it. Align is l, c or r, an empty Width means that none
// was given, and Separator is the material between this column and the next.
struct TColumn {
  Str Align;
  Str VAlign;
  Str Width;
  Str Color;
  Str Before;
  Str After;
  Str Separator;
};

// Serves one table, then is discarded. The columns are read first because they set the row width
// and the defaults of the cells. Rows are collected by zone while the body is scanned, and only
// then put in order and given their spans and rules. The grid, log and column types are borrowed
// and must outlive the parser.
class TGridParser {
 public:
  TGridParser(TTexGrid& AGrid, TStrings* ALog, const TColumnTypes* ATypes, int64_t ACellBudget)
      : FGrid(AGrid), FLog(ALog), FTypes(ATypes), FCellBudget(ACellBudget) {}

  // The later steps build on one another. Upward spans need the final row order, MarkCovered needs
  // spans that run downwards, and AssignRules needs to know which cells are covered. A failure in
  // between leaves a partial grid, which ParseTexTable throws away.
  void Parse(View E, View Columns, View Body) {
    FLongTable = E == u"longtable";
    ParseColumns(Columns);
    FGrid.Glue = FSpecGlue;
    // Widths stay empty unless some column has one; then there is an entry per column, so
    // "p{3cm}lX" gives "3cm;;X".
    if (std::any_of(FColumns.begin(), FColumns.end(), [](const TColumn& C) { return !C.Width.empty(); })) {
      for (size_t I = 0; I < FColumns.size(); ++I) {
        if (I > 0) FGrid.Widths += u';';
        FGrid.Widths += FColumns[I].Width;
      }
    }
    ParseBody(Body);
    AssembleZones();
    ResolveUpwardSpans();
    MarkCovered();
    AssignRules();
    // The default-rule mark is the parser's own; the grid never carries it.
    for (TTexRow& Row : FGrid.Rows) {
      // This comes after AssignRules because EdgeRule tells a default thickness from a written one
      // by the mark.
      for (Str& Rule : Row.BeforeRules) {
        if (!Rule.empty() && Rule[0] == kDefaultRuleMark) Rule.erase(0, 1);
      }
    }
    // The notes come last, so a refused table does not report approximations for a grid that
    // nobody receives. Each flag gives one line however often its case came up.
    Note(FCoveredRule, "horizontal stroke inside a multirow omitted on its covered columns");
    Note(FRuleDefault, "standard horizontal rules retained, booktabs defaults use source em or template 10pt");
    Note(FRuleTrim, "cmidrule endpoint trimming approximated by complete cell edges");
    Note(FRulePartial, "partial stroke on a merged edge omitted; check adjacent cells");
    Note(FRuleOverlap, "overlapping horizontal rules reduced to the last stroke per column");
    Note(FDecoration, "column spacing and rules passed to writer, complex decorations may need review");
    Note(FColors, "cell, row and column colours passed to the IDML writer");
    Note(FRendered, "intercolumn material included in cell text");
    Note(FSimpleNumber, "numeric columns retained as input values without siunitx/dcolumn transformations");
  }

 private:
  void Note(bool Flag, const char* Text) {
    if (Flag && FLog) FLog->Add(std::string("Table: ") + Text);
  }

  size_t ColumnCount() const { return FColumns.size(); }

  // ---- column format ----

  void ParseColumns(View Text) {
    FColumns.clear();
    FSpecGlue = u"1";
    Str Prefix;
    ParseSpec(Text, FColumns, FSpecGlue, 0, Prefix);
    // A prefix left over here is material from ">" or a leading "@" that no column has taken.
    if (FColumns.empty() || !Prefix.empty()) Fail("incomplete column specification");
  }

  // The search runs from the back, so the latest definition of a name wins. An entry must be
  // longer than the name, which guarantees that the argument count digit exists.
  const Str* FindType(View Name) const {
    if (!FTypes) return nullptr;
    for (auto It = FTypes->rbegin(); It != FTypes->rend(); ++It) {
      if (It->size() > Name.size() && View(*It).substr(0, Name.size()) == Name) return &*It;
    }
    return nullptr;
  }

  // An entry holds the name, one digit for the argument count and the definition. With "P1p{#1}"
  // and the argument {3cm} the result is "p{3cm}". The arguments are read from the caller's
  // scanner, which moves behind them.
  Str ExpandColumnType(const Str& Entry, size_t NameLength, TScanner& Sc) {
    char16_t CountDigit = Entry[NameLength];
    if (!IsDigit(CountDigit)) Fail("invalid column definition");
    int Count = CountDigit - u'0';
    std::vector<View> Args;
    for (int I = 0; I < Count; ++I) Args.push_back(Sc.Required());
    View Definition = View(Entry).substr(NameLength + 1);
    Str Out;
    for (size_t I = 0; I < Definition.size(); ++I) {
      char16_t C = Definition[I];
      if (C != u'#') {
        Out += C;
      } else if (I + 1 == Definition.size()) {
        Fail("dangling # in column definition");
      } else if (Definition[I + 1] == u'#') {
        Out += u'#';
        ++I;
      } else if (IsDigit(Definition[I + 1])) {
        int K = Definition[I + 1] - u'0';
        if (K < 1 || K > Count) Fail("column argument is out of range");
        Out += Args[K - 1];
        ++I;
      } else {
        Out += C;
      }
      // Tested inside the loop because one #1 can bring in a long argument, and a definition may
      // repeat it many times.
      if (Out.size() > kMaxTypeExpansion) Fail("column definition too long");
    }
    return Out;
  }

  // Calls itself for user column types and for repeats. Cols, Glue and Prefix are shared by the
  // levels, so a ">" in one expansion can apply to a column that comes after it. Glue has one more
  // entry than Cols throughout.
  void ParseSpec(View Text, std::vector<TColumn>& Cols, Str& Glue, int Depth, Str& Prefix) {
    // A column type that expands to itself ends here instead of recursing without limit.
    if (Depth > kMaxSpecDepth) Fail("recursive or deeply nested column definition");
    // The budget is shared by the whole table, \multicolumn formats included. The added 1 makes an
    // empty format cost something too, so nested repeats of nothing also run out.
    FSpecBudget -= static_cast<int64_t>(Text.size()) + 1;
    if (Text.size() > kMaxSpecChars || FSpecBudget < 0) Fail("table column expansion limit exceeded");
    TScanner Sc{Text};
    while (true) {
      Sc.SkipBlanks();
      if (Sc.AtEnd()) break;
      size_t Len = CodePointLength(Text, Sc.P);
      View Ch = Text.substr(Sc.P, Len);
      // N is the number of columns so far and thus the index of the boundary before the next one
      // in Glue.
      size_t N = Cols.size();
      // User types are looked up before the built-in letters, so a definition can replace a
      // standard column.
      if (const Str* Entry = FindType(Ch)) {
        Sc.P += Len;
        Str Expansion = ExpandColumnType(*Entry, Len, Sc);
        ParseSpec(Expansion, Cols, Glue, Depth + 1, Prefix);
        continue;
      }
      Sc.P += Len;
      // A character of two units becomes zero here and ends in the default case as unsupported.
      char16_t C = Len == 1 ? Ch[0] : u'\0';
      switch (C) {
        case u'!':
        case u'@': {
          View Arg = Trim(Sc.Required());
          // A boundary is 1 when plain, 0 after "@", 2 after a bar and 3 after both. The bar case
          // below mirrors this, so "|@{}" and "@{}|" both end at 3.
          if (C == u'@') Glue[N] = (Glue[N] == u'2' || Glue[N] == u'3') ? u'3' : u'0';
          FDecoration = true;
          // Text before the first column has no column to its left, so it goes into the prefix and
          // becomes part of the first column's cell text.
          if (!IsDroppableSeparator(Arg)) (N > 0 ? Cols.back().Separator : Prefix) += Arg;
          break;
        }
        case u'*': {
          std::optional<int64_t> Count = ParseInteger(Sc.Short());
          View Spec = Sc.Required();
          if (!Count || *Count < 0 || *Count > kMaxRepeat) Fail("invalid column repeat count");
          // The format is parsed again for each repeat, so *{3}{l|} adds three columns and three
          // bars. A count of 0 is valid and adds nothing.
          for (int64_t I = 0; I < *Count; ++I) ParseSpec(Spec, Cols, Glue, Depth + 1, Prefix);
          break;
        }
        case u':':
          FDecoration = true;
          break;
        case u'|':
          FDecoration = true;
          Glue[N] = (Glue[N] == u'0' || Glue[N] == u'3') ? u'3' : u'2';
          break;
        case u'<': {
          View Arg = Sc.Required();
          if (N == 0) Fail("postfix before first column");
          ApplyDecoration(Arg, Cols.back(), false);
          break;
        }
        case u'>':
          // Collected until AddColumn hands it to the next column; several in a row are joined in
          // source order.
          Prefix += Sc.Required();
          break;
        case u'l': case u'c': case u'r': case u'p': case u'm': case u'b':
        case u'X': case u'w': case u'W': case u'D': case u'S':
          AddColumn(C, Sc, Cols, Glue, Prefix);
          break;
        default:
          Fail("unsupported column type " + MessageText(Ch));
      }
    }
  }

  void AddColumn(char16_t C, TScanner& Sc, std::vector<TColumn>& Cols, Str& Glue, Str& Prefix) {
    if (Cols.size() >= kMaxColumns) Fail("more than 200 columns");
    TColumn Col;
    Col.Align = u"l";
    switch (C) {
      case u'c': Col.Align = u"c"; break;
      case u'r': Col.Align = u"r"; break;
      case u'p': case u'm': case u'b':
        // The width is kept as source text and is not checked or converted here.
        Col.Width = Str(Trim(Sc.Required()));
        Col.VAlign = C == u'p' ? u"top" : C == u'm' ? u"center" : u"bottom";
        break;
      case u'X':
        Col.VAlign = u"top";
        Col.Width = u"X";
        FDecoration = true;
        break;
      case u'w': case u'W': {
        View A = Trim(Sc.Required());
        if (A != u"l" && A != u"c" && A != u"r") Fail("unknown w column alignment");
        Col.Align = Str(A);
        Col.Width = Str(Trim(Sc.Required()));
        break;
      }
      case u'D':
        // The arguments are read so that the cursor passes them, but their values are not used.
        for (int I = 0; I < 3; ++I) Sc.Required();
        Col.Align = u"r";
        FSimpleNumber = true;
        break;
      case u'S':
        Sc.Optional();
        Col.Align = u"r";
        FSimpleNumber = true;
        break;
      default:
        break;
    }
    // Applied after the type's own alignment, so that >{\centering}p{3cm} ends up centred. The
    // prefix is then emptied, or the following column would get it as well.
    ApplyDecoration(Prefix, Col, true);
    Prefix.clear();
    Cols.push_back(std::move(Col));
    // Adds the boundary to the right of the new column, which keeps Glue one entry longer than
    // Cols.
    Glue += u'1';
  }

  // Material before (">") or after ("<") a column: alignment switches set the
  // alignment, spacing switches vanish, the rest is kept for the cell text.
  void ApplyDecoration(View Text, TColumn& Col, bool Before) {
    TScanner Sc{Text};
    Str Kept;
    while (!Sc.AtEnd()) {
      char16_t C = Sc.Peek();
      if (C == u'\\') {
        View Name = Sc.ControlWord();
        if (Name == u"centering" || Name == u"Centering") {
          Col.Align = u"c";
        } else if (Name == u"raggedright" || Name == u"RaggedRight") {
          Col.Align = u"l";
        } else if (Name == u"raggedleft" || Name == u"RaggedLeft") {
          Col.Align = u"r";
        } else if (OneOf(Name, {u"arraybackslash", u"strut", u"hfill", u"hfil", u"normalbaselines"})) {
          FDecoration = true;
        } else if (Name == u"columncolor") {
          FColors = true;
          Sc.Optional();
          Col.Color = Str(Trim(Sc.Required()));
          Sc.Optional();
          Sc.Optional();
        } else {
          // The blank ends the command name; without it, letters from the cell text could join on
          // and form another command.
          Kept += u'\\';
          Kept += Name;
          Kept += u' ';
        }
      } else if (C == u'{') {
        // The group is copied unread, so an alignment switch inside braces does not change the
        // column.
        View Inner = Sc.Group(u'{');
        Kept += u'{';
        Kept += Inner;
        Kept += u'}';
      } else {
        Kept += C;
        ++Sc.P;
      }
    }
    (Before ? Col.Before : Col.After) += Kept;
  }

  // ---- body ----

  Str PendingText(size_t Upto) const {
    // A cell's text is what FPending has saved plus the body from FMark up to Upto. Nothing is
    // consumed; ResetPending starts the next cell.
    Str T = FPending;
    T.append(FBody.substr(FMark, Upto - FMark));
    return T;
  }
  // Drops the command between Start and the cursor from the cell text.
  void RemoveCommand(size_t Start, size_t End) {
    // With "a\rowcolor{red}b" this saves "a" and moves the mark behind the command, so the cell
    // later reads "ab". Start must not lie before the mark.
    FPending.append(FBody.substr(FMark, Start - FMark));
    FMark = End;
  }
  // True when no cell of the row is finished and only blanks or comments have come since the last
  // mark.
  bool AtRowBoundary(size_t Upto) const { return FCells.empty() && IsBlankText(PendingText(Upto)); }
  void ResetPending(size_t Mark) {
    FPending.clear();
    FMark = Mark;
  }

  // Close is "$", "$$", "\)" or "\]". Ampersands and row ends inside the formula are passed over,
  // and an escaped dollar does not close it because ControlWord takes it as a name.
  void SkipFormula(TScanner& Sc, View Close) {
    while (!Sc.AtEnd()) {
      char16_t C = Sc.Peek();
      if (C == u'%') {
        Sc.SkipComment();
      } else if (C == u'\\') {
        View Name = Sc.ControlWord();
        if (Close.size() == 2 && Close[0] == u'\\' && Name == Close.substr(1)) return;
      } else if (C == u'$' && Close[0] == u'$') {
        if (Close.size() == 1) {
          ++Sc.P;
          return;
        }
        if (Sc.P + 1 < Sc.S.size() && Sc.S[Sc.P + 1] == u'$') {
          Sc.P += 2;
          return;
        }
        // A lone dollar inside a display formula is stepped over, since two are needed to close
        // it.
        ++Sc.P;
      } else {
        ++Sc.P;
      }
    }
    Fail("unterminated formula in cell");
  }

  // Called behind \begin, so a nested table keeps its separators to itself and stays in the cell
  // text as source. Only environments of the same name are counted; others inside may be passed
  // without matching them.
  void SkipNestedEnvironment(TScanner& Sc) {
    Str Name(Sc.Required());
    int Level = 0;
    View Word;
    while (Sc.NextControlWord(Word)) {
      if (Word != u"begin" && Word != u"end") {
        Sc.SkipInlineLiteral(Word);
        continue;
      }
      size_t Save = Sc.P;
      Sc.SkipBlanks();
      if (Sc.Peek() != u'{') {
        Sc.P = Save;
        continue;
      }
      if (Sc.Group(u'{') != Name) continue;
      if (Word == u"begin") {
        // With one inner environment of the same name the level is 1. The first \end brings it to
        // 0 and the second one returns.
        ++Level;
      } else if (Level-- == 0) {
        return;
      }
    }
    Fail("unterminated nested " + MessageText(Name));
  }

  // After \iftrue: when its first control word is \else, the else branch is
  // skipped so that its "&" and "\\" stay hidden.
  void SkipTrueElse(TScanner& Sc) {
    // The look-ahead works on a copy, so the real cursor moves only when an else branch was
    // skipped.
    TScanner Look = Sc;
    while (!Look.AtEnd()) {
      char16_t C = Look.Peek();
      if (C == u'$' || C == u'&' || C == u'{' || C == u'}') return;
      if (C == u'%') {
        Look.SkipComment();
      } else if (C == u'\\') {
        if (Look.ControlWord() == u"else") {
          SkipConditionalBranch(Look, false);
          Sc.P = Look.P;
        }
        return;
      } else {
        ++Look.P;
      }
    }
  }

  // One pass over the body. Cell text is not gathered character by character but cut out between
  // marks, so the skipping methods need only move the cursor. Depth counts open braces, and
  // ampersands and row commands act only at depth 0.
  void ParseBody(View Body) {
    FBody = Body;
    ResetPending(0);
    TScanner Sc{Body};
    int Depth = 0;
    while (!Sc.AtEnd()) {
      char16_t C = Sc.Peek();
      if (C == u'%') {
        Sc.SkipComment();
      } else if (C == u'$') {
        bool Double = Sc.P + 1 < Body.size() && Body[Sc.P + 1] == u'$';
        Sc.P += Double ? 2 : 1;
        SkipFormula(Sc, Double ? View(u"$$") : View(u"$"));
      } else if (C == u'{') {
        ++Depth;
        ++Sc.P;
      } else if (C == u'}') {
        if (Depth == 0) Fail("unbalanced groups");
        --Depth;
        ++Sc.P;
      } else if (C == u'&' && Depth == 0) {
        FCells.push_back(PendingText(Sc.P));
        // Tested after the push because an ampersand promises one more cell: with three columns
        // the third ampersand fails.
        if (FCells.size() >= ColumnCount()) Fail("too many cells in a row");
        ++Sc.P;
        ResetPending(Sc.P);
      } else if (C == u'\\') {
        size_t Start = Sc.P;
        View Name = Sc.ControlWord();
        BodyCommand(Sc, Start, Name, Depth);
      } else {
        ++Sc.P;
      }
    }
    if (Depth != 0) Fail("unbalanced groups");
    Str Rest = PendingText(Body.size());
    // A last row need not end in a row command. If only blanks or comments remain, no empty row is
    // added.
    if (!FCells.empty() || !IsBlankText(Rest)) EndRow(Rest);
    // Rules after the last row have no row to stand above, so they are kept as the body's closing
    // rules.
    FTailRules[zBody] = std::move(FPendingRules);
    FPendingRules.clear();
  }

  // Formulas, literals, conditionals and nested environments are handled at any brace depth,
  // because their contents must be skipped there as well. The commands after the depth test shape
  // the row and count only outside braces. An unknown command just stays in the cell text.
  void BodyCommand(TScanner& Sc, size_t Start, View Name, int Depth) {
    if (Name == u"(") return SkipFormula(Sc, u"\\)");
    if (Name == u"[") return SkipFormula(Sc, u"\\]");
    if (Sc.SkipInlineLiteral(Name)) return;
    if (Name == u"iffalse") return SkipConditionalBranch(Sc, true);
    if (Name == u"iftrue") return SkipTrueElse(Sc);
    if (Name == u"begin") return SkipNestedEnvironment(Sc);
    if (Depth > 0) return;
    if (OneOf(Name, {u"\\", u"tabularnewline", u"cr", u"crcr"})) {
      if (Sc.Peek() == u'*') ++Sc.P;
      // The extra row spacing is read and dropped, leaving only a note.
      if (Sc.Optional()) FDecoration = true;
      // The text must be taken before ResetPending clears it.
      Str Text = PendingText(Start);
      ResetPending(Sc.P);
      EndRow(Text);
      return;
    }
    if (OneOf(Name, {u"hline", u"toprule", u"midrule", u"bottomrule", u"cline", u"cmidrule", u"specialrule"})) {
      if (!AtRowBoundary(Start)) Fail("horizontal rule inside an unfinished table row");
      HorizontalRule(Name, Sc);
      // Moving the mark drops the rule command from the text of the coming row, along with blanks
      // or comments before it.
      ResetPending(Sc.P);
      return;
    }
    if (OneOf(Name, {u"addlinespace", u"morecmidrules", u"hdashline", u"cdashline"})) {
      FDecoration = true;
      if (Name == u"cdashline") Sc.Required();
      if (Name != u"morecmidrules") Sc.Optional();
      RemoveCommand(Start, Sc.P);
      return;
    }
    if (Name == u"rowcolor") {
      FColors = true;
      Sc.Optional();
      // The colour holds for the row being read and is cleared when EndRow finishes it.
      FRowColor = Str(Trim(Sc.Required()));
      Sc.Optional();
      Sc.Optional();
      RemoveCommand(Start, Sc.P);
      return;
    }
    if (FLongTable) {
      static constexpr std::array<std::pair<std::u16string_view, TZone>, 4> kBreaks = {{
          {u"endfirsthead", zFirst}, {u"endhead", zHead}, {u"endfoot", zFoot}, {u"endlastfoot", zLast}}};
      for (const auto& [BreakName, Zone] : kBreaks) {
        if (Name != BreakName) continue;
        // A break may occur once per zone and must stand between rows.
        if (FSeen[Zone] || !AtRowBoundary(Start)) Fail("unexpected longtable break");
        FSeen[Zone] = true;
        FTailRules[Zone] = std::move(FPendingRules);
        FPendingRules.clear();
        FRows[Zone] = std::move(FRows[zBody]);
        FRows[zBody].clear();
        ResetPending(Sc.P);
        return;
      }
    }
  }

  // Stores the stroke in FPendingRules, one thickness per column, where it waits for the next row.
  // AddRow takes it as the rules above that row.
  void HorizontalRule(View Name, TScanner& Sc) {
    Str Thickness;
    if (OneOf(Name, {u"toprule", u"midrule", u"bottomrule", u"cmidrule"})) {
      if (auto T = Sc.Optional()) Thickness = Str(Trim(*T));
    }
    if (Name == u"cmidrule") {
      size_t Save = Sc.P;
      Sc.SkipBlanks();
      if (Sc.Peek() == u'(') {
        Sc.Group(u'(');
        FRuleTrim = true;
      } else {
        // The blanks go back when no trimming argument follows.
        Sc.P = Save;
      }
    }
    size_t First = 1;
    size_t Last = ColumnCount();
    if (Name == u"cline" || Name == u"cmidrule") {
      View Range = Trim(Sc.Required());
      size_t Dash = Range.find(u'-');
      std::optional<int64_t> A;
      std::optional<int64_t> B;
      // Both ends must be plain digits, so "1 - 3" and "1-3-5" are refused. The range counts from
      // 1 and includes both ends: "2-3" fills entries 1 and 2 below.
      if (Dash != View::npos && IsDigitsOnly(Range.substr(0, Dash)) && IsDigitsOnly(Range.substr(Dash + 1))) {
        A = ParseInteger(Range.substr(0, Dash));
        B = ParseInteger(Range.substr(Dash + 1));
      }
      if (!A || !B || *A < 1 || *A > *B || *B > static_cast<int64_t>(ColumnCount())) {
        Fail("invalid horizontal rule range");
      }
      First = static_cast<size_t>(*A);
      Last = static_cast<size_t>(*B);
    }
    if (Name == u"specialrule") {
      Thickness = Str(Trim(Sc.Required()));
      // The spacing above and below the rule is read to pass it, but not kept.
      Sc.Required();
      Sc.Required();
      FDecoration = true;
    }
    if (Thickness.empty()) {
      if (Name == u"specialrule") Fail("empty specialrule thickness");
      FRuleDefault = true;
      if (Name == u"toprule" || Name == u"bottomrule") {
        // The mark tells EdgeRule that this width is a default and not one from the source. \hline
        // and \cline get 0.4pt without a mark.
        Thickness = Str(1, kDefaultRuleMark) + u"0.8pt";
      } else if (Name == u"midrule") {
        Thickness = Str(1, kDefaultRuleMark) + u"0.5pt";
      } else if (Name == u"cmidrule") {
        Thickness = Str(1, kDefaultRuleMark) + u"0.3pt";
      } else {
        Thickness = u"0.4pt";
      }
    }
    if (Thickness.size() > kMaxRuleThickness) Fail("horizontal rule thickness is too long");
    if (FPendingRules.empty()) FPendingRules.resize(ColumnCount());
    for (size_t Col = First - 1; Col < Last; ++Col) {
      // The later stroke replaces the earlier one, so a double \hline leaves one line and a note.
      if (!FPendingRules[Col].empty()) FRuleOverlap = true;
      FPendingRules[Col] = Thickness;
    }
  }

  // A longtable row made only of \caption and \label commands; CaptionText
  // receives the first caption's text.
  static bool IsCaptionRow(View Text, Str& CaptionText) {
    TScanner Sc{Text};
    bool Caption = false;
    try {
      while (true) {
        Sc.SkipBlanks();
        if (Sc.AtEnd()) break;
        if (Sc.Peek() != u'\\') return false;
        View Name = Sc.ControlWord();
        if (Name == u"caption") {
          if (Sc.Peek() == u'*') ++Sc.P;
          Sc.Optional();
          View T = Trim(Sc.Required());
          if (!Caption) CaptionText = Str(T);
          Caption = true;
        } else if (Name == u"label") {
          Sc.Required();
        } else {
          return false;
        }
      }
    } catch (const ETableSyntax&) {
      // A missing argument means that this is not a caption row; the text then goes through the
      // normal cell path.
      return false;
    }
    // A row with only a \label is not a caption row.
    return Caption;
  }

  // Text is the last cell of the row; the cells before it are already in FCells. A caption row
  // uses up neither a grid row nor the pending rules, which therefore stay for the next row.
  void EndRow(const Str& Text) {
    Str CaptionText;
    View Trimmed = Trim(Text);
    if (FLongTable && FCells.empty() && IsCaptionRow(Trimmed, CaptionText)) {
      // True between \endfirsthead and the next break, where a caption is repeated as a row of its
      // own across all columns. ParseCell reads the command built here like one from the source.
      bool OnlyFirstHead = FSeen[zFirst] && !FSeen[zHead] && !FSeen[zFoot] && !FSeen[zLast];
      if (OnlyFirstHead && !CaptionText.empty()) {
        std::string Count = std::to_string(ColumnCount());
        FCells.push_back(u"\\multicolumn{" + Str(Count.begin(), Count.end()) + u"}{c}{" + CaptionText + u"}");
        AddRow();
      } else if (FGrid.Caption.empty()) {
        // The trimmed source is stored with its commands, not just the caption text.
        FGrid.Caption = Str(Trimmed);
      } else if (Trimmed.substr(0, 6) == u"\\label") {
        FGrid.Caption += Trimmed;
      } else if (FLog) {
        FLog->Add("Table: additional table caption could not be placed");
      }
      FRowColor.clear();
      return;
    }
    FCells.push_back(Text);
    AddRow();
    FRowColor.clear();
  }

  void AddRow() {
    if (++FRowCount > kMaxRows) Fail("more than 10000 table rows");
    if (static_cast<int64_t>(FRowCount) * static_cast<int64_t>(ColumnCount()) > kMaxCells) {
      Fail("more than 1000000 table cells");
    }
    // Reported by an exception of its own, so ParseTexTable can set OverBudget and the caller can
    // tell a spent budget from a faulty table.
    if (static_cast<int64_t>(FRowCount) * static_cast<int64_t>(ColumnCount()) > FCellBudget)
      throw TCellBudgetReached{};
    TTexRow Row;
    Row.Cells.reserve(ColumnCount());
    Row.BeforeRules = std::move(FPendingRules);
    FPendingRules.clear();
    size_t Col = 0;
    for (const Str& Text : FCells) {
      Row.Cells.push_back(ParseCell(Text, Col));
      // The next cell starts behind the columns this one spans, so a span of 2 at index 1 puts the
      // following cell at index 3.
      Col += static_cast<size_t>(Row.Cells.back().ColSpan);
    }
    while (Col < ColumnCount()) {
      // Short rows are filled up with empty cells, which still take the alignment, colour and
      // separator of their columns.
      Row.Cells.push_back(ParseCell(Str(), Col));
      Col += static_cast<size_t>(Row.Cells.back().ColSpan);
    }
    FCells.clear();
    // Separators are added after the row is complete because the test below needs the cell to the
    // right.
    for (size_t I = 0; I < Row.Cells.size(); ++I) {
      TTexCell& Cell = Row.Cells[I];
      if (Cell.Separator.empty()) continue;
      if ((Cell.Separator == u"," || Cell.Separator == u".") && I + 1 < Row.Cells.size()) {
        TTexCell& Next = Row.Cells[I + 1];
        // Recognises a number split at its decimal sign, as with r@{.}l: "12" and "5" become "12."
        // and "5", marked to stand close together. The test comes before the separator is
        // appended, which would stop "12" from being an integer.
        if (Cell.ColSpan == 1 && Cell.RowSpan == 1 && Next.ColSpan == 1 && Next.RowSpan == 1 &&
            Cell.Align == u"r" && Next.Align == u"l" && IsSignedInteger(Cell.Text) && IsDigitsOnly(Next.Text)) {
          Cell.TightRight = true;
          Next.TightLeft = true;
        }
      }
      Cell.Text += Cell.Separator;
      FRendered = true;
    }
    FRows[zBody].push_back(std::move(Row));
  }

  // The remainder after a spanning command may hold blanks only.
  static void RequireBlankRest(TScanner& Sc) {
    Sc.SkipBlanks();
    if (!Sc.AtEnd()) Fail("additional text after spanning cell");
  }

  // Takes the spanning and colour commands off the front of the cell, then fills in what the
  // column provides. ColIndex counts from 0, while Cell.Col counts from 1.
  TTexCell ParseCell(const Str& Source, size_t ColIndex) {
    if (ColIndex >= ColumnCount()) Fail("row exceeds column specification");
    // Cells share their column's description; a \multicolumn brings its own.
    const TColumn* Column = &FColumns[ColIndex];
    TColumn Spanning;
    TTexCell Cell;
    Cell.Col = static_cast<int32_t>(ColIndex) + 1;
    Str CellColor;
    Str MultirowVAlign;
    bool Multicolumn = false;
    bool Multirow = false;
    View Text = Source;
    // Each turn removes one command and goes on with its content.
    // \multicolumn{2}{c}{\multirow{2}{*}{A}} thus gives a span of 2 by 2 with the text A.
    while (true) {
      TScanner Sc{Text};
      Sc.SkipBlanks();
      if (Sc.Peek() != u'\\') break;
      View Name = Sc.ControlWord();
      if (Name == u"cellcolor") {
        FColors = true;
        Sc.Optional();
        CellColor = Str(Trim(Sc.Required()));
        Sc.Optional();
        Sc.Optional();
        Text = Text.substr(Sc.P);
      } else if (Name == u"multicolumn") {
        if (Multicolumn) Fail("duplicate multicolumn command");
        Multicolumn = true;
        std::optional<int64_t> Span = ParseInteger(Sc.Short());
        // The span must fit into the columns that are left: at index 2 of 4, at most 2.
        if (!Span || *Span < 1 || *Span > static_cast<int64_t>(ColumnCount() - ColIndex)) {
          Fail("invalid multicolumn span");
        }
        View Spec = Sc.Required();
        std::vector<TColumn> One;
        // This boundary string is local, so bars in the format of a \multicolumn do not alter the
        // grid's own boundaries.
        Str Glue = u"1";
        Str Prefix;
        ParseSpec(Spec, One, Glue, 0, Prefix);
        if (One.size() != 1 || !Prefix.empty()) Fail("invalid multicolumn specification");
        // Spanning is declared outside the loop because Column points to it until the end of the
        // method.
        Spanning = std::move(One[0]);
        Column = &Spanning;
        View Content = Sc.Required();
        RequireBlankRest(Sc);
        Cell.ColSpan = static_cast<int32_t>(*Span);
        Text = Content;
      } else if (Name == u"multirow") {
        if (Multirow) Fail("duplicate multirow command");
        Multirow = true;
        std::optional<View> Position = Sc.Optional();
        View Pos = Position ? Trim(*Position) : View();
        // Without a position, or with an unknown one, the content is centred.
        MultirowVAlign = Pos == u"t" ? u"top" : Pos == u"b" ? u"bottom" : u"center";
        std::optional<int64_t> Count = ParseInteger(Sc.Short());
        // A negative count means that the content stands in the lowest row and reaches upwards;
        // ResolveUpwardSpans turns it round later.
        if (!Count || *Count == 0 || *Count < -kMaxRowSpan || *Count > kMaxRowSpan) {
          Fail("unsupported or invalid multirow span");
        }
        Sc.Optional();
        View Width = Trim(Sc.Short());
        if (Width != u"*" && Width != u"=") FDecoration = true;
        Sc.Optional();
        View Content = Sc.Required();
        RequireBlankRest(Sc);
        Cell.RowSpan = static_cast<int32_t>(*Count);
        Text = Content;
      } else {
        break;
      }
    }
    Cell.Align = Column->Align;
    Cell.VAlign = Multirow ? MultirowVAlign : Column->VAlign;
    // The cell's own colour comes first, then the row's, then the column's.
    Cell.Color = !CellColor.empty() ? CellColor : !FRowColor.empty() ? FRowColor : Column->Color;
    View Content = Trim(Text);
    // An empty cell does not receive the column's extra material. It must stay blank to serve as
    // an anchor or as a covered cell later.
    if (!Content.empty()) {
      Cell.Text.reserve(Column->Before.size() + Content.size() + Column->After.size());
      Cell.Text.append(Column->Before).append(Content).append(Column->After);
    }
    Cell.Separator = Column->Separator;
    return Cell;
  }

  // ---- zones, spans and rules ----

  // Adds the rules carried over from a zone boundary to a row's own; where both
  // rule a column the row's own stands.
  void MergeRules(TRules& Into, const TRules& From) {
    if (From.empty()) return;
    if (Into.empty()) {
      Into = From;
      return;
    }
    for (size_t C = 0; C < Into.size() && C < From.size(); ++C) {
      if (From[C].empty()) continue;
      if (!Into[C].empty()) {
        FRuleOverlap = true;
        continue;  // the row's own rule stands
      }
      Into[C] = From[C];
    }
  }

  void MoveZone(TZone Zone, TRules& Pending) {
    std::vector<TTexRow>& Rows = FRows[Zone];
    int64_t N = static_cast<int64_t>(Rows.size());
    for (int64_t R = 0; R < N; ++R) {
      for (const TTexCell& Cell : Rows[static_cast<size_t>(R)].Cells) {
        int64_t K = Cell.RowSpan;
        // With three rows, a span of 3 from index 1 reaches index 3 and fails, as does a span of
        // -2 from index 0.
        if ((K > 0 && R + K - 1 >= N) || (K < 0 && R + K + 1 < 0)) Fail("multirow crosses a table section");
      }
    }
    if (Rows.empty()) {
      // A zone without rows cannot hold the rules from above, so they travel on with the zone's
      // own closing rules. Where both have a stroke, the earlier one stays.
      TRules Carried = std::move(Pending);
      MergeRules(Carried, FTailRules[Zone]);
      Pending = std::move(Carried);
      return;
    }
    MergeRules(Rows.front().BeforeRules, Pending);
    Pending = std::move(FTailRules[Zone]);
    for (TTexRow& Row : Rows) FGrid.Rows.push_back(std::move(Row));
    Rows.clear();
  }

  // Puts the zones in the order head, first head, body, last foot, foot, whatever their order in
  // the source. Pending carries the closing rules of one zone to the first row of the next.
  void AssembleZones() {
    if (FRows[zBody].empty()) Fail("no body rows");
    TRules Pending;
    MoveZone(zHead, Pending);
    FGrid.HeaderRows = static_cast<int32_t>(FGrid.Rows.size());
    if (FSeen[zFirst]) {
      FGrid.SkipFirstHeader = FGrid.HeaderRows > 0;
      // The rules below the repeated head are set aside, since the next row in the grid is the
      // first head and would otherwise take them as its top edge. BoundaryRules gives them back
      // for the head's lower edge.
      if (FGrid.SkipFirstHeader) FRepeatBottom = std::exchange(Pending, TRules());
      MoveZone(zFirst, Pending);
    }
    MoveZone(zBody, Pending);
    if (FSeen[zLast]) MoveZone(zLast, Pending);
    // Counted before MoveZone, which empties the zone.
    FGrid.FooterRows = static_cast<int32_t>(FRows[zFoot].size());
    FGrid.SkipLastFooter = FSeen[zLast] && FGrid.FooterRows > 0;
    if (FGrid.SkipLastFooter) FBodyBottom = std::exchange(Pending, TRules());
    MoveZone(zFoot, Pending);
    // What is left lies below the last row; from here on FPendingRules has that meaning.
    FPendingRules = std::move(Pending);
  }

  void ResolveUpwardSpans() {
    std::vector<TTexRow>& Rows = FGrid.Rows;
    for (size_t R = 0; R < Rows.size(); ++R) {
      for (TTexCell& Cell : Rows[R].Cells) {
        if (Cell.RowSpan == -1) Cell.RowSpan = 1;
        if (Cell.RowSpan >= 0) continue;
        int64_t N = -static_cast<int64_t>(Cell.RowSpan);
        // In row index 4 with a count of -3 the anchor is row index 2, so the span covers rows 2
        // to 4.
        int64_t AnchorRow = static_cast<int64_t>(R) - N + 1;
        if (AnchorRow < 0) Fail("multirow begins before table");
        TTexCell* Anchor = nullptr;
        for (TTexCell& Candidate : Rows[static_cast<size_t>(AnchorRow)].Cells) {
          // Cells are matched by column number, because a \multicolumn shifts their positions in
          // the row.
          if (Candidate.Col == Cell.Col) Anchor = &Candidate;
        }
        if (!Anchor || Anchor->ColSpan != Cell.ColSpan || Anchor->RowSpan != 1 || !Trim(Anchor->Text).empty()) {
          Fail("upward multirow has no empty matching anchor");
        }
        // The content moves to the top cell, which then spans downwards. The source cell is left
        // blank with a span of 1, as MarkCovered demands of a covered cell.
        Anchor->Text = std::move(Cell.Text);
        Anchor->RowSpan = static_cast<int32_t>(N);
        Anchor->VAlign = Cell.VAlign;
        Anchor->Align = Cell.Align;
        if (!Cell.Color.empty()) Anchor->Color = Cell.Color;
        Cell.Text.clear();
        Cell.RowSpan = 1;
      }
    }
  }

  // Goes through the rows from the top and keeps, for each column, the last row that a cell above
  // has taken. A cell in row 1 with a span of 3 sets this to 3, so the cells below it in rows 2
  // and 3 become covered.
  void MarkCovered() {
    std::vector<TTexRow>& Rows = FGrid.Rows;
    int64_t RowCount = static_cast<int64_t>(Rows.size());
    int64_t FootStart = RowCount - FGrid.FooterRows;
    std::vector<int64_t> OccupiedTo(ColumnCount(), 0);  // last occupied 1-based row
    for (int64_t I = 1; I <= RowCount; ++I) {
      for (TTexCell& Cell : Rows[static_cast<size_t>(I - 1)].Cells) {
        int64_t E = I + Cell.RowSpan - 1;
        // A span may not leave the header or run into the footer. With two header rows, a span of
        // 2 from row 2 would end in row 3 and fails.
        if (E > RowCount || (FGrid.HeaderRows >= I && FGrid.HeaderRows < E) || (FootStart >= I && FootStart < E)) {
          Fail("multirow crosses a table section");
        }
        size_t From = static_cast<size_t>(Cell.Col - 1);
        size_t To = std::min(From + static_cast<size_t>(Cell.ColSpan), ColumnCount());
        bool Any = false;
        bool All = true;
        for (size_t C = From; C < To; ++C) {
          if (OccupiedTo[C] >= I) {
            Any = true;
          } else {
            All = false;
          }
        }
        if (Any) {
          // A covered cell must lie wholly under the span, be blank and have no row span of its
          // own; otherwise content would be lost without a message.
          if (!All || Cell.RowSpan != 1 || !Trim(Cell.Text).empty()) Fail("overlapping or nonempty covered cell");
          Cell.Covered = true;
          continue;
        }
        for (size_t C = From; C < To; ++C) OccupiedTo[C] = E;
      }
    }
  }

  // The thickness a cell's edge takes from one row boundary's rules.
  std::pair<Str, Str> EdgeRule(const TRules& Rules, const TTexCell& Cell) {
    if (Rules.empty()) return {u"0pt", Str()};
    size_t From = static_cast<size_t>(Cell.Col - 1);
    size_t To = std::min(From + static_cast<size_t>(Cell.ColSpan), Rules.size());
    const Str& First = Rules[From];
    for (size_t C = From + 1; C < To; ++C) {
      // A merged cell gets a stroke only if its columns agree. A \cline{1-1} under a cell two
      // columns wide is left out and noted.
      if (Rules[C] != First) {
        FRulePartial = true;
        return {u"0pt", Str()};
      }
    }
    if (First.empty()) return {u"0pt", Str()};
    if (First[0] != kDefaultRuleMark) return {First, Str()};
    Str Plain = First.substr(1);
    // A default width is paired with its em value, so 0.8pt comes with 0.08em. A width of 0.8pt
    // written in the source has no mark and gets an empty second value.
    Str Source = Plain == u"0.8pt" ? u"0.08em" : Plain == u"0.5pt" ? u"0.05em" : Plain == u"0.3pt" ? u"0.03em" : u"";
    return {Plain, Source};
  }

  // Index is the row below the boundary, and the row count stands for the lower edge of the table.
  // The two rule sets saved by AssembleZones are tried first, because the row at those places
  // holds the rules of another neighbour.
  const TRules& BoundaryRules(size_t Index) const {
    size_t RowCount = FGrid.Rows.size();
    if (FGrid.SkipFirstHeader && Index == static_cast<size_t>(FGrid.HeaderRows)) return FRepeatBottom;
    if (FGrid.SkipLastFooter && Index == RowCount - static_cast<size_t>(FGrid.FooterRows)) return FBodyBottom;
    if (Index >= RowCount) return FPendingRules;
    return FGrid.Rows[Index].BeforeRules;
  }

  void AssignRules() {
    bool AnyRules = !FPendingRules.empty() || !FRepeatBottom.empty() || !FBodyBottom.empty() ||
                    std::any_of(FGrid.Rows.begin(), FGrid.Rows.end(),
                                [](const TTexRow& R) { return !R.BeforeRules.empty(); });
    // Without a single rule the edge fields of the cells are left as they are.
    if (!AnyRules) return;
    for (size_t R = 0; R < FGrid.Rows.size(); ++R) {
      TTexRow& Row = FGrid.Rows[R];
      for (TTexCell& Cell : Row.Cells) {
        // A covered cell draws no edge. A stroke across it is only recorded for the note, while
        // the spanning cell above draws its own edges.
        if (Cell.Covered) {
          size_t From = static_cast<size_t>(Cell.Col - 1);
          size_t To = std::min(From + static_cast<size_t>(Cell.ColSpan), Row.BeforeRules.size());
          for (size_t C = From; C < To; ++C) {
            if (!Row.BeforeRules[C].empty()) FCoveredRule = true;
          }
          continue;
        }
        std::tie(Cell.RuleTop, Cell.SourceTop) = EdgeRule(Row.BeforeRules, Cell);
        // The lower edge lies below the last spanned row: a cell in row index 1 with a span of 2
        // takes boundary 3.
        std::tie(Cell.RuleBottom, Cell.SourceBottom) =
            EdgeRule(BoundaryRules(R + static_cast<size_t>(Cell.RowSpan)), Cell);
      }
    }
  }

  TTexGrid& FGrid;
  TStrings* FLog;
  const TColumnTypes* FTypes;
  int64_t FCellBudget;
  std::vector<TColumn> FColumns;
  Str FSpecGlue;
  // Goes down with each call of ParseSpec and is not refilled between formats.
  int64_t FSpecBudget = kSpecBudget;

  View FBody;
  Str FPending;  // cell text already taken out of the body around removed commands
  size_t FMark = 0;  // behind the last body text handed to the current cell
  std::vector<Str> FCells;  // the current row's finished cells
  Str FRowColor;
  std::array<std::vector<TTexRow>, kZoneCount> FRows;
  // Strokes that stood after the last row of each zone; MoveZone passes them on to what follows.
  std::array<TRules, kZoneCount> FTailRules;
  // Rules waiting for the next row while the body is read, and the rules below the table once the
  // zones are assembled.
  TRules FPendingRules;
  TRules FRepeatBottom;
  TRules FBodyBottom;
  std::array<bool, kZoneCount> FSeen{};
  int32_t FRowCount = 0;

  // Chooses whether captions and the head and foot breaks are recognised; the flags after it
  // record cases for the notes at the end of Parse.
  bool FLongTable = false;
  bool FCoveredRule = false;
  bool FRuleOverlap = false;
  bool FRulePartial = false;
  bool FRuleTrim = false;
  bool FRuleDefault = false;
  bool FDecoration = false;
  bool FColors = false;
  bool FRendered = false;
  bool FSimpleNumber = false;
};

}  // namespace

// With the full cell limit as budget, AddRow's own limit fails first, so the OverBudget result
// dropped here would stay false.
bool ParseTexTable(std::u16string_view E, std::u16string_view Columns, std::u16string_view Body,
                   std::unique_ptr<TTexGrid>& Grid, TStrings* Log, const TColumnTypes* Types) {
  bool OverBudget = false;
  return ParseTexTable(E, Columns, Body, Grid, Log, Types, kMaxCells, OverBudget);
}

// Grid is null unless the result is true. Each refusal caught here is logged if there is a log,
// except a spent budget, which is reported through OverBudget alone.
bool ParseTexTable(std::u16string_view E, std::u16string_view Columns, std::u16string_view Body,
                   std::unique_ptr<TTexGrid>& Grid, TStrings* Log, const TColumnTypes* Types, int64_t CellBudget,
                   bool& OverBudget) {
  Grid.reset();
  OverBudget = false;
  // The parser marks default rule widths with a control character that a
  // source file cannot hold (the reader makes such characters blanks); text
  // that holds it anyway is refused, so no mark of the input passes as ours.
  const auto HoldsMark = [](std::u16string_view Text) { return Text.find(kDefaultRuleMark) != Text.npos; };
  if (HoldsMark(Columns) || HoldsMark(Body) ||
      (Types && std::any_of(Types->begin(), Types->end(), [&](const std::u16string& T) { return HoldsMark(T); }))) {
    if (Log) Log->Add("Table: control character U+0001 in the table");
    return false;
  }
  // The grid is built aside and handed over at the end, so an exception frees the partial one.
  auto NewGrid = std::make_unique<TTexGrid>();
  try {
    TGridParser Parser(*NewGrid, Log, Types, CellBudget);
    Parser.Parse(E, Columns, Body);
  } catch (const TCellBudgetReached&) {
    OverBudget = true;
    return false;
  } catch (const ETableSyntax& Error) {
    if (Log) Log->Add("Table: " + Error.Message());
    return false;
  } catch (const TUnterminatedConditional&) {
    // Valid LaTeX may open a conditional in one cell and close it after the
    // table; such a table stays source and the read goes on.
    if (Log) Log->Add("ERROR | Table: Unterminated conditional in table");
    return false;
  }
  Grid = std::move(NewGrid);
  return true;
}

// Stores the entry in the form that FindType and ExpandColumnType read: name, count digit,
// definition. A later entry for the same name takes precedence over an earlier one, which stays in
// the list.
void RegisterColumnType(TColumnTypes* Types, std::u16string_view Name, int32_t ArgCount,
                        std::u16string_view Definition) {
  // The name must be one code point because ParseSpec looks up one character at a time, and the
  // count must fit a single digit. A definition that breaks either rule is ignored without a
  // message.
  if (!Types || Name.empty() || CodePointLength(Name, 0) != Name.size() || ArgCount < 0 || ArgCount > 9) return;
  std::u16string Entry(Name);
  Entry += static_cast<char16_t>(u'0' + ArgCount);
  Entry += Definition;
  Types->push_back(std::move(Entry));
}
