// Count registers, \csname, \loop unrolling, integer expressions and the
// number scanners they share. What cannot be evaluated stays source text.
#include "latexreader/LatexProgramming.h"

#include <charconv>
#include <string>

#include "foundation/OvrantErrors.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

// Registers are kept in the macro table under this prefix. BuildCsname rejects names with a colon,
// so \csname cannot reach an entry by accident.
constexpr View kRegisterPrefix = u":reg:";

bool IsDigit(char16_t Ch) { return Ch >= u'0' && Ch <= u'9'; }

std::u16string Decimal(int32_t Value) {
  char Buffer[16];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::u16string(Buffer, Result.ptr);
}

// A decimal body as registers store it; false for the empty body of an unknown value.
bool ParseDecimal(View Text, int32_t& Value) {
  // The longest 32-bit value, "-2147483648", has 11 characters. The limit also keeps the 64-bit
  // sum below from overflowing.
  if (Text.empty() || Text.size() > 11) return false;
  size_t P = 0;
  bool Negative = false;
  if (Text[0] == u'-') {
    Negative = true;
    P = 1;
  }
  if (P >= Text.size()) return false;
  int64_t Result = 0;
  for (; P < Text.size(); ++P) {
    if (!IsDigit(Text[P])) return false;
    Result = Result * 10 + (Text[P] - u'0');
  }
  if (Negative) Result = -Result;
  if (Result < INT32_MIN || Result > INT32_MAX) return false;
  Value = int32_t(Result);
  return true;
}

// Adds in 64 bits, where two 32-bit values cannot overflow. Result is untouched on failure, so it
// may be the same variable as an operand.
bool AddChecked(int32_t A, int32_t B, int32_t& Result) {
  const int64_t Sum = int64_t(A) + int64_t(B);
  if (Sum < INT32_MIN || Sum > INT32_MAX) return false;
  Result = int32_t(Sum);
  return true;
}

bool MulChecked(int32_t A, int32_t B, int32_t& Result) {
  const int64_t Product = int64_t(A) * int64_t(B);
  if (Product < INT32_MIN || Product > INT32_MAX) return false;
  Result = int32_t(Product);
  return true;
}

// "\" + Word at P, not followed by a letter.
bool AtControlWord(const TScan& Scan, View Word) {
  const View S = Scan.S;
  if (Scan.P + 1 + Word.size() > S.size() || S[Scan.P] != u'\\') return false;
  if (S.substr(Scan.P + 1, Word.size()) != Word) return false;
  const size_t After = Scan.P + 1 + Word.size();
  return After >= S.size() || !IsLetter(S[After]);
}

// Unsigned digits within 32 bits (at most 10 of them).
bool ReadDigits(TScan& Scan, int64_t& Magnitude) {
  const View S = Scan.S;
  const size_t Start = Scan.P;
  Magnitude = 0;
  while (Scan.P < S.size() && IsDigit(S[Scan.P])) {
    // An eleventh digit fails with Scan in the middle of the number; callers restore the position.
    if (Scan.P - Start >= 10) return false;
    Magnitude = Magnitude * 10 + (S[Scan.P] - u'0');
    ++Scan.P;
  }
  // The bound applies to the magnitude, so -2147483647 is the lowest value that can be read and
  // negating a result is always possible.
  return Scan.P > Start && Magnitude <= INT32_MAX;
}

// One term of an integer expression: an optional sign (blanks may follow) and digits.
bool ReadTerm(TScan& Scan, int32_t& Value) {
  // Leaves Scan moved on failure; ReadNumExpr puts it back.
  SkipBlanks(Scan, true);
  bool Negative = false;
  if (!Scan.AtEnd() && (Scan.Peek() == u'+' || Scan.Peek() == u'-')) {
    Negative = Scan.Peek() == u'-';
    ++Scan.P;
    SkipBlanks(Scan, true);
  }
  int64_t Magnitude = 0;
  if (!ReadDigits(Scan, Magnitude)) return false;
  Value = int32_t(Negative ? -Magnitude : Magnitude);
  return true;
}

bool IsLoopTextCommand(View Name) {
  return InList(Name, u"textbf|textit|textsl|emph|underline|texttt|textrm|textnormal|mbox|textsf|textsc|textup");
}

bool IsSpacingCommand(View Name) { return InList(Name, u"enspace|enskip|quad|qquad|nobreakspace"); }

}  // namespace

// ---- scanner helpers ----------------------------------------------------------------

bool ReadControlWordToken(TScan& Scan, View& Name) {
  // Accepts a backslash followed by a letter, so \, is refused. Blanks before and behind the word
  // are consumed on success, and on failure Scan returns to its start.
  const size_t Saved = Scan.P;
  SkipBlanks(Scan, true);
  if (Scan.AtEnd() || Scan.Peek() != u'\\' || Scan.P + 1 >= Scan.S.size() || !IsLetter(Scan.S[Scan.P + 1])) {
    Scan.P = Saved;
    return false;
  }
  ReadControlSequence(Scan, Name);
  SkipSpacesAfterWord(Scan);
  return true;
}

// Takes a character code, hexadecimal, octal or decimal: `A gives 65, "1F gives 31, '17 gives 15.
// No sign or leading blank is accepted, and Scan moves only on success.
bool ReadTexConstant(TScan& Scan, uint32_t& Value) {
  const View S = Scan.S;
  const char16_t First = Scan.Peek();
  if (First == u'`') {
    size_t At = Scan.P + 1;
    if (At < S.size() && S[At] == u'\\') {
      ++At;
      // After the backquote an escaped single letter names that character, while a longer control
      // word such as \ab does not.
      if (At + 1 < S.size() && IsLetter(S[At]) && IsLetter(S[At + 1])) return false;
    }
    if (At >= S.size()) return false;
    const size_t Units = CharUnits(S, At);
    // Joins a surrogate pair: D835 DC9C gives 0x10000 + 0xD400 + 0x9C = 0x1D49C. The next branch
    // refuses a lone half.
    if (Units == 2) Value = 0x10000 + ((uint32_t(S[At]) - 0xD800) << 10) + (uint32_t(S[At + 1]) - 0xDC00);
    else if (IsHighSurrogate(S[At]) || IsLowSurrogate(S[At])) return false;
    else Value = S[At];
    Scan.P = At + Units;
    return true;
  }
  uint32_t Base = 10;
  size_t At = Scan.P;
  if (First == u'"' || First == u'\'') {
    Base = First == u'"' ? 16 : 8;
    ++At;
  }
  const size_t Digits = At;
  uint64_t Number = 0;
  for (; At < S.size(); ++At) {
    const char16_t Ch = S[At];
    uint32_t Digit = 0;
    if (Ch >= u'0' && Ch <= u'9') Digit = Ch - u'0';
    else if (Base == 16 && Ch >= u'A' && Ch <= u'F') Digit = Ch - u'A' + 10;
    else break;
    // A digit too large for the base ends the number, so '18 reads as 1 and leaves the 8.
    if (Digit >= Base) break;
    Number = Number * Base + Digit;
    // The largest number TeX allows. Testing at each digit also keeps the 64-bit value from
    // overflowing.
    if (Number > 0x7FFFFFFF) return false;
  }
  if (At == Digits) return false;
  Value = uint32_t(Number);
  Scan.P = At;
  return true;
}

// Blanks may come before the sign but not between it and the digits, unlike in ReadTerm. The
// blanks behind the number are consumed.
bool ReadInteger(TScan& Scan, int32_t& Value) {
  const size_t Saved = Scan.P;
  SkipBlanks(Scan, true);
  bool Negative = false;
  if (!Scan.AtEnd() && (Scan.Peek() == u'+' || Scan.Peek() == u'-')) {
    Negative = Scan.Peek() == u'-';
    ++Scan.P;
  }
  int64_t Magnitude = 0;
  if (!ReadDigits(Scan, Magnitude)) {
    Scan.P = Saved;
    return false;
  }
  Value = int32_t(Negative ? -Magnitude : Magnitude);
  SkipSpacesAfterWord(Scan);
  return true;
}

bool ReadIntegerValue(TScan& Scan, int32_t& Value) {
  const size_t Saved = Scan.P;
  if (!ReadInteger(Scan, Value)) return false;
  const View S = Scan.S;
  // TeX expands what follows a digit in search of more digits, so in "5\x" the value depends on \x
  // and is refused. In "5 \x" the space ends the number, and the character before the backslash is
  // no digit.
  if (Scan.P < S.size() && S[Scan.P] == u'\\' && Scan.P > 0 && IsDigit(S[Scan.P - 1])) {
    // The probe looks ahead so that Scan stays in front of the command when the number is
    // accepted.
    TScan Probe(S);
    Probe.P = Scan.P;
    View Next;
    ReadControlSequence(Probe, Next);
    // These commands do not expand to digits, so they end the number.
    if (!InList(Next, u"relax|advance|endgroup|begingroup|newcount")) {
      Scan.P = Saved;
      return false;
    }
  }
  return true;
}

// Text that TeX would set as it stands: no special characters, no control characters, and within
// the size limit. Empty text passes.
bool IsPlainValue(View Text) {
  if (Text.size() > kMaxPlainValue) return false;
  for (char16_t Ch : Text) {
    if (Ch < 0x20) return false;
    switch (Ch) {
      case u'#': case u'$': case u'%': case u'&': case u'\\': case u'^': case u'_': case u'{': case u'}': case u'~':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Start with Pos at 0 and call until false. "a,,b" gives "a", an empty item and "b", and an empty
// list gives one empty item.
bool NextListItem(View Text, size_t& Pos, char16_t Separator, View& Item) {
  if (Pos > Text.size()) return false;
  const size_t End = std::min(Text.find(Separator, Pos), Text.size());
  Item = TrimView(Text.substr(Pos, End - Pos));
  // After the last item Pos lies one beyond the size, which is what ends the next call.
  Pos = End + 1;
  return true;
}

// Without \numexpr one signed number is read. With it, Product holds back the current term so that
// * binds tighter: 2+3*4-5 goes through Sum 2 with Product 12, then Sum 14 with Product -5, to 9.
// Any failure restores Scan.
bool ReadNumExpr(TScan& Scan, int32_t& Value) {
  const size_t Saved = Scan.P;
  SkipBlanks(Scan, true);
  if (!AtControlWord(Scan, u"numexpr")) {
    if (ReadTerm(Scan, Value)) return true;
    Scan.P = Saved;
    return false;
  }
  // The backslash and the seven letters of numexpr.
  Scan.P += 8;
  int32_t Sum = 0, Product = 0;
  if (!ReadTerm(Scan, Product)) {
    Scan.P = Saved;
    return false;
  }
  for (;;) {
    const size_t BeforeOperator = Scan.P;
    SkipBlanks(Scan, true);
    const char16_t Op = Scan.AtEnd() ? u'\0' : Scan.Peek();
    if (Op != u'+' && Op != u'-' && Op != u'*') {
      // The blanks are given back, since they may be text behind the expression.
      Scan.P = BeforeOperator;
      break;
    }
    ++Scan.P;
    int32_t Term = 0;
    if (!ReadTerm(Scan, Term)) {
      Scan.P = Saved;
      return false;
    }
    bool Fits = true;
    if (Op == u'*') {
      Fits = MulChecked(Product, Term, Product);
    } else {
      Fits = AddChecked(Sum, Product, Sum);
      // The sign moves into the pending term, so a later * multiplies the signed value. Negation
      // cannot overflow, given the bound in ReadDigits.
      Product = Op == u'-' ? -Term : Term;
    }
    if (!Fits) {
      Scan.P = Saved;
      return false;
    }
  }
  if (!AddChecked(Sum, Product, Sum)) {
    Scan.P = Saved;
    return false;
  }
  // A closing \relax belongs to the expression and is consumed; otherwise the position stays as it
  // was.
  const size_t BeforeRelax = Scan.P;
  SkipBlanks(Scan, true);
  if (AtControlWord(Scan, u"relax")) {
    Scan.P += 6;
    SkipSpacesAfterWord(Scan);
  } else {
    Scan.P = BeforeRelax;
  }
  Value = Sum;
  return true;
}

// ---- registers ----------------------------------------------------------------------

bool TReader::GetRegister(View RegName, int32_t& Value) const {
  // A macro of the same name hides the register. An unknown value is stored as an empty body,
  // which ParseDecimal refuses.
  if (RegName.empty() || RegName.size() > kMaxRegisterName || FindMacro(RegName)) return false;
  const TMacroPtr Register = FindMacro(Str(kRegisterPrefix) + Str(RegName));
  return Register && ParseDecimal(Register->Body, Value);
}

void TReader::SetRegister(View RegName, int32_t Value, bool Global) {
  auto Register = std::make_shared<TMacro>();
  Register->Body = Decimal(Value);
  const std::u16string Key = Str(kRegisterPrefix) + Str(RegName);
  if (Global) {
    // The global form writes to the table directly and so has to raise DefinitionSerial itself.
    Macros.insert_or_assign(Key, std::move(Register));
    ++DefinitionSerial;
  } else {
    DefineMacro(Key, std::move(Register));
  }
}

void TReader::MarkRegisterUnknown(View RegName) {
  // The entry stays with an empty body: reads fail, but the name is still a register and a later
  // assignment gives it a value again.
  DefineMacro(Str(kRegisterPrefix) + Str(RegName), std::make_shared<TMacro>());
  Warn(u"Unknown count register value: " + Str(RegName));
}

bool TReader::RegisterCommand(TScan& Scan, View Command, size_t) {
  // False hands the command back with Scan just behind its name. Registers may still have been
  // marked unknown by then.
  const size_t AfterName = Scan.P;
  auto Decline = [&] {
    Scan.P = AfterName;
    return false;
  };
  // Tests for the entry and not its value, so an unknown register can be assigned.
  auto IsRegister = [&](View RegName) {
    return RegName.size() <= kMaxRegisterName && !FindMacro(RegName) && FindMacro(Str(kRegisterPrefix) + Str(RegName));
  };
  if (Command == u"newcount") {
    View RegName;
    // A name already in use is declined, because setting it to 0 would wipe an existing register
    // or hide behind an existing macro.
    if (!ReadControlWordToken(Scan, RegName) || RegName.size() > kMaxRegisterName || IsReservedName(RegName) ||
        FindMacro(RegName) || FindMacro(Str(kRegisterPrefix) + Str(RegName)))
      return Decline();
    SetRegister(RegName, 0, true);
    return true;
  }
  if (Command == u"number" || Command == u"the") {
    View RegName;
    int32_t Value = 0;
    if (!ReadControlWordToken(Scan, RegName) || !GetRegister(RegName, Value)) return Decline();
    if (!PreambleMode) AddText(Decimal(Value));
    return true;
  }
  if (Command == u"advance") {
    View RegName;
    int32_t Value = 0, Amount = 0, Sum = 0;
    if (!ReadControlWordToken(Scan, RegName) || !GetRegister(RegName, Value)) return Decline();
    // The keyword is optional in TeX.
    if (Scan.S.substr(Scan.P, 2) == u"by") Scan.P += 2;
    if (!ReadIntegerValue(Scan, Amount) || !AddChecked(Value, Amount, Sum)) {
      // TeX would change the register here by an amount that cannot be told, so the old value must
      // not be used any longer.
      MarkRegisterUnknown(RegName);
      return Decline();
    }
    SetRegister(RegName, Sum, false);
    return true;
  }
  if (!IsRegister(Command)) return false;
  SkipBlanks(Scan, true);
  // The equals sign is optional: "\n=5" and "\n 5" both assign.
  if (Scan.Peek() == u'=') ++Scan.P;
  int32_t Value = 0;
  if (!ReadIntegerValue(Scan, Value)) {
    MarkRegisterUnknown(Command);
    return Decline();
  }
  SetRegister(Command, Value, false);
  return true;
}

// ---- \csname ------------------------------------------------------------------------

namespace {

// Builds the name up to \endcsname; false when there is none within reach.
template <class TRegisterLookup>
bool BuildCsname(TScan& Scan, size_t Start, const TRegisterLookup& Lookup, std::u16string& Name, bool& Valid) {
  // The result and Valid say different things: false means no \endcsname within reach, while true
  // with Valid false means the end was found but the name cannot be used. With \n at 3,
  // "item\the\n\endcsname" builds "item3".
  const View S = Scan.S;
  const size_t Limit = std::min(S.size(), Start + kMaxCsnameScan);
  Name.clear();
  Valid = true;
  SkipBlanks(Scan, true);
  auto Take = [&](View Piece) {
    // Too long a name is given up but the scan goes on, since the caller needs the position behind
    // \endcsname.
    if (Name.size() + Piece.size() > kMaxRegisterName) {
      Name.clear();
      Valid = false;
      return;
    }
    if (Valid) Name.append(Piece);
  };
  while (Scan.P < Limit) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Cs;
      ReadControlSequence(Scan, Cs);
      // A command that starts within the limit but ends past it is out of reach too.
      if (Scan.P > Limit) return false;
      if (Cs == u"endcsname") {
        if (Name.empty() || IsReservedName(Name)) Valid = false;
        return true;
      }
      View RegName;
      int32_t Value = 0;
      if ((Cs == u"the" || Cs == u"number") && ReadControlWordToken(Scan, RegName) && Lookup(RegName, Value)) {
        Take(Decimal(Value));
      } else {
        Valid = false;
      }
    } else {
      const size_t Units = CharUnits(S, Scan.P);
      if (!(IsLetter(Ch) || IsDigit(Ch) || Ch == u'-' || Ch == u'_')) Valid = false;
      Take(S.substr(Scan.P, Units));
      Scan.P += Units;
    }
  }
  return false;
}

}  // namespace

// Handles the definition \expandafter\def\csname...\endcsname and the plain use
// \csname...\endcsname. False means another form, with Scan back behind the command name.
bool TReader::CsnameCommand(TScan& Scan, View Command, size_t Start) {
  const size_t AfterName = Scan.P;
  auto Lookup = [this](View RegName, int32_t& Value) { return GetRegister(RegName, Value); };
  auto Unresolved = [&] {
    Warn(std::string("Preserved unresolved dynamic command"));
    if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
    return true;
  };
  std::u16string MacroName;
  bool Valid = false;
  if (Command == u"expandafter") {
    View Word;
    if (!ReadControlWordToken(Scan, Word) || Word != u"def" || !ReadControlWordToken(Scan, Word) ||
        Word != u"csname") {
      Scan.P = AfterName;
      return false;
    }
    // ReadControlWordToken skipped the blanks the name reader would skip.
    if (!BuildCsname(Scan, Start, Lookup, MacroName, Valid)) {
      Scan.P = AfterName;
      return false;
    }
    auto Macro = std::make_shared<TMacro>();
    if (!ReadDefParameters(Scan, *Macro)) {
      Scan.P = AfterName;
      return false;
    }
    // Tested only after parameters and body were read, so that an unusable name still preserves
    // the whole definition as source.
    if (!Valid) return Unresolved();
    DefineMacro(MacroName, std::move(Macro));
    return true;
  }
  if (!BuildCsname(Scan, Start, Lookup, MacroName, Valid)) {
    Scan.P = AfterName;
    return false;
  }
  const size_t AfterEnd = Scan.P;
  const TMacroPtr Macro = Valid ? FindMacro(MacroName) : nullptr;
  std::u16string Expansion;
  bool EndsInWord = false;
  if (Macro && ExpandMacro(Scan, *Macro, false, Expansion, EndsInWord)) {
    // Groups behind \endcsname are arguments of the word the expansion ends in, so they must be
    // joined before parsing: an expansion \textbf with {x} behind it becomes \textbf{x}.
    if (EndsInWord) {
      for (;;) {
        View Group;
        if (!ReadGroup(Scan, Group, u'[') && !ReadGroup(Scan, Group, u'{')) break;
        // Group views the text inside the brackets, so one step back includes the opening one.
        const size_t GroupStart = size_t(Group.data() - Scan.S.data()) - 1;
        Expansion.append(Scan.S.substr(GroupStart, Scan.P - GroupStart));
      }
    }
    CountExpansion(Expansion.size());
    ParseText(Expansion, false);
    return true;
  }
  // Drops what a failed expansion may have read, then takes in the following groups so that they
  // stay with the preserved command.
  Scan.P = AfterEnd;
  for (;;) {
    View Group;
    if (!ReadGroup(Scan, Group, u'[') && !ReadGroup(Scan, Group, u'{')) break;
  }
  return Unresolved();
}

// ---- \loop ----------------------------------------------------------------------------

bool FindLoopEnd(TScan& Scan, View& Body) {
  const View S = Scan.S;
  const size_t BodyStart = Scan.P;
  // Each inner \loop claims one \repeat. Groups, comments and verbatim text are skipped whole, so
  // a \repeat inside them does not count. On failure Scan returns to the start of the body.
  int32_t Nested = 0;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      const size_t At = Scan.P;
      View Cs;
      ReadControlSequence(Scan, Cs);
      if (Cs == u"loop") {
        ++Nested;
      } else if (Cs == u"repeat") {
        if (Nested == 0) {
          Body = S.substr(BodyStart, At - BodyStart);
          return true;
        }
        --Nested;
      } else if (IsVerbatimCommand(Cs)) {
        View Raw;
        SkipVerbatimArgument(Scan, Cs, Raw);
      }
    } else if (Ch == u'{') {
      View Group;
      if (!ReadGroup(Scan, Group, u'{')) ++Scan.P;
    } else {
      ++Scan.P;
    }
  }
  Scan.P = BodyStart;
  return false;
}

bool TReader::LoopCommand(TScan& Scan, View Command, size_t Start) {
  if (Command != u"loop") return false;
  View Body;
  if (!FindLoopEnd(Scan, Body)) {
    // A loop that runs past an expansion or a group's text cannot be
    // evaluated, but the rest of that text is still the document's.
    if (IsFileText(Scan)) throw EConvertError("Unterminated TeX loop: " + Name);
    PreserveRestOfText(Scan, Start, "Preserved unexpanded \\loop");
    return true;
  }
  // Loops in the preamble are never run, only reported. A loop that cannot be unrolled goes to the
  // output as source.
  if (!PreambleMode && UnrollLoop(Body)) {
    SkipSpacesAfterWord(Scan);
    return true;
  }
  Warn(std::string("Preserved unexpanded \\loop"));
  if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
  return true;
}

void TReader::PreserveRestOfText(TScan& Scan, size_t Start, const std::string& Message) {
  // Moved first, because the preserved source runs from Start to the current position.
  Scan.P = Scan.S.size();
  Warn(Message);
  if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
}

// Accepts one shape only: text, an \advance of one register, and a closing \ifnum on it. Output is
// built in full before it is parsed, so false leaves the document untouched. With \n at 1,
// "x\the\n,\advance\n by 1 \ifnum\n<3" gives "x1,x2," and leaves 3.
bool TReader::UnrollLoop(View Body) {
  if (Body.size() > kMaxLoopBody || Body.find(u'\x01') != View::npos) return false;
  TScan Scan(Body);
  SkipBlanks(Scan, false);
  const View S = Scan.S;
  // The template: literal pieces with a placeholder between each two.
  std::vector<View> Pieces;
  size_t PieceStart = Scan.P;
  std::u16string RegName;
  // The first register met fixes the name; a second one would need values this template does not
  // track.
  auto SameRegister = [&](View Candidate) {
    if (RegName.empty()) RegName.assign(Candidate);
    return RegName == Candidate;
  };
  int32_t Braces = 0;
  bool AtAdvance = false;
  while (Scan.P < S.size() && !AtAdvance) {
    const char16_t Ch = S[Scan.P];
    switch (Ch) {
      case u'#': case u'$': case u'&': case u'^': case u'_':
        return false;
      case u'{':
        if (++Braces > kMaxLoopBraces) return false;
        ++Scan.P;
        break;
      case u'}':
        if (--Braces < 0) return false;
        ++Scan.P;
        break;
      case u'%':
        SkipComment(Scan);
        break;
      case u'\\': {
        const size_t At = Scan.P;
        View Cs;
        ReadControlSequence(Scan, Cs);
        // Only at the outer level; inside braces \advance falls through to the refusal below. The
        // template is therefore balanced when it ends here.
        if (Cs == u"advance" && Braces == 0) {
          Pieces.push_back(S.substr(PieceStart, At - PieceStart));
          AtAdvance = true;
        } else if (Cs == u"the" || Cs == u"number") {
          View Reg;
          if (!ReadControlWordToken(Scan, Reg) || !SameRegister(Reg)) return false;
          // The placeholder is the gap between two pieces, so N uses of the register give N + 1
          // pieces.
          Pieces.push_back(S.substr(PieceStart, At - PieceStart));
          PieceStart = Scan.P;
        } else if (Cs.size() == 1 && !IsLetter(Cs[0])) {
          if (View(u", %&#_{}").find(Cs[0]) == View::npos) return false;
        } else if (FindMacro(Cs)) {
          // A local definition may change the meaning of any command, even a listed one, or touch
          // the register.
          return false;
        } else if (IsLoopTextCommand(Cs)) {
          if (Scan.Peek() != u'{') return false;
        } else if (!IsSpacingCommand(Cs)) {
          return false;
        }
        break;
      }
      default:
        ++Scan.P;
        break;
    }
  }
  if (!AtAdvance) return false;
  View Reg;
  int32_t Value = 0, Step = 0, Bound = 0;
  // The start value must be known, as the rounds are computed here and not by the parser.
  if (!ReadControlWordToken(Scan, Reg) || !SameRegister(Reg) || !GetRegister(Reg, Value)) return false;
  if (S.substr(Scan.P, 2) == u"by") Scan.P += 2;
  // With step 0 the test would give the same answer in every round.
  if (!ReadIntegerValue(Scan, Step) || Step == 0) return false;
  View Word;
  if (!ReadControlWordToken(Scan, Word)) return false;
  if (Word == u"relax" && !ReadControlWordToken(Scan, Word)) return false;
  if (Word != u"ifnum" || !ReadControlWordToken(Scan, Reg) || Reg != RegName) return false;
  SkipBlanks(Scan, true);
  const char16_t Relation = Scan.AtEnd() ? u'\0' : Scan.Peek();
  if (Relation != u'<' && Relation != u'=' && Relation != u'>') return false;
  ++Scan.P;
  if (!ReadInteger(Scan, Bound)) return false;
  SkipBlanks(Scan, false);
  // Nothing may stand between the test and \repeat, since such code would run only in rounds that
  // continue.
  if (!Scan.AtEnd()) return false;
  auto Holds = [&](int32_t V) { return Relation == u'<' ? V < Bound : Relation == u'=' ? V == Bound : V > Bound; };
  std::u16string Unrolled;
  // The text comes before the test, so it is set once even if the condition fails at the start.
  // Reaching the round limit gives up the loop.
  for (int32_t Round = 0; Round < kMaxLoopRounds; ++Round) {
    const std::u16string Number = Decimal(Value);
    for (size_t I = 0; I < Pieces.size(); ++I) {
      if (I > 0) Unrolled += Number;
      Unrolled.append(Pieces[I]);
      if (Unrolled.size() > kMaxUnrolledLoop) return false;
    }
    // Advances before testing, in the order of the source.
    if (!AddChecked(Value, Step, Value)) return false;
    if (Holds(Value)) continue;
    CountExpansion(Unrolled.size());
    ParseText(Unrolled, false);
    // The register keeps the value that ended the loop, as code behind it may read it.
    SetRegister(RegName, Value, false);
    return true;
  }
  return false;
}
