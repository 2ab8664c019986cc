// Conditionals and \newif switches: a conditional with a definite value takes
// its branch; any other is kept whole as source and numbering stops being
// trusted, since the skipped text may have stepped counters.
#include <string>

#include "foundation/OvrantErrors.h"
#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

// Evaluates TeX conditionals while the text is being read, without building a tree.
// ConditionalCommand settles a test to true, false or unknown. For true it only raises IfDepth and
// lets the parse loop read the branch, so the closing \else or \fi comes back to it later as a
// command of its own. For false it jumps ahead with SkipConditionalBranch, and for unknown it
// copies everything through the matching \fi. IfDepth therefore counts the conditionals whose \fi
// has still to be read, and MacroCommand puts it back when it abandons an expansion.
enum class TValue { False, True, Unknown };

}  // namespace

bool IsConditionalName(View Name) {
  return InList(Name,
                u"iftrue|iffalse|ifnum|ifodd|ifdim|ifx|if|ifcat|ifcase|ifdefined|ifcsname|ifPDFTeX|ifLuaTeX|ifXeTeX|"
                u"ifpdftex|ifpdf|ifluatex|ifxetex|ifmmode|ifvmode|ifhmode|ifinner|ifvoid|ifhbox|ifvbox|ifeof");
}

bool TReader::IsDefinedName(View Cs) const {
  int32_t Value = 0;
  if (IsReservedName(Cs) || FindMacro(Cs) || GetRegister(Cs, Value)) return true;
  return WrapFigures && (Cs == u"wrapfigure" || Cs == u"wraptable");
}

// A register name gives its stored value; anything else is rewound and read again from the same
// place as a number expression.
bool TReader::ReadOperand(TScan& Scan, int32_t& Value) {
  const size_t Saved = Scan.P;
  View Cs;
  if (ReadControlWordToken(Scan, Cs)) {
    if (GetRegister(Cs, Value)) return true;
    Scan.P = Saved;
  }
  return ReadNumExpr(Scan, Value);
}

// Scans raw text without expanding macros and stops after the \fi that matches the conditional
// already read. With AtElse given it also stops after an \else at the same level; with null it
// passes over that \else. False means the text ended first.
bool TReader::SkipConditionalBranch(TScan& Scan, bool* AtElse) {
  const View S = Scan.S;
  int32_t Nested = 0;
  if (AtElse != nullptr) *AtElse = false;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
      continue;
    }
    if (Ch != u'\\') {
      ++Scan.P;
      continue;
    }
    View Cs;
    ReadControlSequence(Scan, Cs);
    if (Cs == u"fi") {
      if (Nested-- == 0) return true;
    } else if (Cs == u"else") {
      if (Nested == 0 && AtElse != nullptr) {
        *AtElse = true;
        return true;
      }
    } else if (Cs.size() > 2 && Cs.substr(0, 2) == u"if" &&
               (IsConditionalName(Cs) || FindMacro(u":" + Str(Cs)))) {
      ++Nested;
    } else if (Cs == u"if") {
      ++Nested;
    }
  }
  return false;
}

bool TReader::ConditionalCommand(TScan& Scan, View Command, size_t Start) {
  const size_t AfterName = Scan.P;
  // A switch is stored as a macro with body 1 or 0 under a colon key, so \ifdraft lives at
  // ":ifdraft", apart from any macro named ifdraft.
  auto SetSwitch = [&](View Switch, bool On) {
    auto Macro = std::make_shared<TMacro>();
    Macro->Body = On ? u"1" : u"0";
    DefineMacro(u":" + Str(Switch), std::move(Macro));
  };
  // A skip that runs off the end of its text: fatal in a file's own text,
  // otherwise the rest of the text stays source and the read goes on.
  auto RanOff = [&] {
    if (IsFileText(Scan)) throw EConvertError("Unterminated conditional in " + Name);
    Target.clear();
    MarkCountersUnknown(u"\\" + Str(Command) + u" could not be evaluated");
    PreserveRestOfText(Scan, Start, Utf16ToUtf8(u"Unevaluated conditional preserved: \\" + Str(Command)));
    return true;
  };
  if (Command == u"newif") {
    SkipBlanks(Scan, true);
    View Switch;
    if (Scan.Peek() == u'\\' && Scan.P + 1 < Scan.S.size() && IsLetter(Scan.S[Scan.P + 1])) {
      ReadControlSequence(Scan, Switch);
      if (Switch.size() >= 3 && Switch.substr(0, 2) == u"if") {
        SetSwitch(Switch, false);
        SkipSpacesAfterWord(Scan);
        return true;
      }
    }
    Scan.P = AfterName;
    Warn(std::string("Invalid \\newif"));
    return true;
  }
  // \drafttrue loses its ending and becomes the key ":ifdraft"; the setter applies only if that
  // switch exists, so \iftrue normally falls through to the tests below.
  for (const View Ending : {View(u"true"), View(u"false")}) {
    if (Command.size() > Ending.size() && Command.substr(Command.size() - Ending.size()) == Ending) {
      const std::u16string Key = u":if" + Str(Command.substr(0, Command.size() - Ending.size()));
      if (FindMacro(Key)) {
        SetSwitch(View(Key).substr(1), Ending == u"true");
        SkipSpacesAfterWord(Scan);
        return true;
      }
    }
  }
  if (Command == u"else" || Command == u"fi") {
    if (IfDepth == 0) {
      Warn(u"Unmatched \\" + Str(Command));
      SkipSpacesAfterWord(Scan);
      return true;
    }
    // An \else met here ends a branch that was taken, so the other branch is skipped through its
    // \fi and the conditional closes at once.
    if (Command == u"else" && !SkipConditionalBranch(Scan, nullptr)) {
      --IfDepth;
      return RanOff();
    }
    --IfDepth;
    SkipSpacesAfterWord(Scan);
    return true;
  }
  const TMacroPtr Switch =
      Command.size() > 2 && Command.substr(0, 2) == u"if" ? FindMacro(u":" + Str(Command)) : nullptr;
  // False hands the command on to the dispatcher's later handlers.
  if (!Switch && !IsConditionalName(Command)) return false;
  TValue Value = TValue::Unknown;
  if (Switch) {
    Value = Switch->Body == u"1" ? TValue::True : TValue::False;
  } else if (InList(Command, u"iftrue|ifXeTeX|ifxetex")) {
    Value = TValue::True;
  } else if (InList(Command, u"iffalse|ifPDFTeX|ifpdftex|ifpdf|ifLuaTeX|ifluatex")) {
    Value = TValue::False;
  } else if (Command == u"ifdefined") {
    SkipBlanks(Scan, true);
    if (Scan.Peek() == u'\\' && Scan.P + 1 < Scan.S.size()) {
      View Cs;
      ReadControlSequence(Scan, Cs);
      if (!Cs.empty()) {
        Value = IsDefinedName(Cs) ? TValue::True : TValue::False;
        if (IsLetter(Cs[0])) SkipSpacesAfterWord(Scan);
      }
    }
  } else if (Command == u"ifcsname") {
    const size_t End = Scan.S.find(u"\\endcsname", Scan.P);
    if (End != View::npos) {
      const View Cs = TrimView(Scan.S.substr(Scan.P, End - Scan.P));
      Value = !Cs.empty() && IsDefinedName(Cs) ? TValue::True : TValue::False;
      // The 10 is the length of \endcsname with its backslash.
      Scan.P = End + 10;
      SkipSpacesAfterWord(Scan);
    }
  } else if (Command == u"ifodd") {
    int32_t N = 0;
    // Comparing with zero also covers negatives: -3 % 2 is -1, which still counts as odd.
    if (ReadOperand(Scan, N)) Value = N % 2 != 0 ? TValue::True : TValue::False;
  } else if (Command == u"ifnum") {
    int32_t Left = 0, Right = 0;
    if (ReadOperand(Scan, Left)) {
      SkipBlanks(Scan, true);
      const char16_t Relation = Scan.AtEnd() ? u'\0' : Scan.Peek();
      if (Relation == u'<' || Relation == u'=' || Relation == u'>') {
        ++Scan.P;
        if (ReadOperand(Scan, Right))
          Value = (Relation == u'<' ? Left < Right : Relation == u'=' ? Left == Right : Left > Right) ? TValue::True
                                                                                                       : TValue::False;
      }
    }
  }
  if (Value == TValue::True) {
    ++IfDepth;
    SkipSpacesAfterWord(Scan);
    return true;
  }
  if (Value == TValue::False) {
    bool AtElse = false;
    if (!SkipConditionalBranch(Scan, &AtElse)) return RanOff();
    // The \else branch is now read as ordinary text, so its \fi must find an open level; a skip
    // that ended at \fi leaves none.
    if (AtElse) ++IfDepth;
    SkipSpacesAfterWord(Scan);
    return true;
  }
  // A failed test may have consumed part of its operands, so the skip restarts right after the
  // name. It takes in the \fi as well, which is why IfDepth stays unchanged.
  Scan.P = AfterName;
  if (!SkipConditionalBranch(Scan, nullptr)) return RanOff();
  Warn(u"Unevaluated conditional preserved: \\" + Str(Command));
  if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
  Target.clear();
  MarkCountersUnknown(u"\\" + Str(Command) + u" could not be evaluated");
  return true;
}
