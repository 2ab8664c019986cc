// The definition commands: \def and \edef, \let and \chardef, \newcommand
// and its relatives, \DeclareMathOperator, \DeclarePairedDelimiter, xparse
// commands and environments, \newenvironment. A definition that cannot be
// read exactly is kept as source.
#include <charconv>
#include <unordered_map>
#include <string>

#include "foundation/OvrantErrors.h"
#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

enum class TDefinition { Def, Edef, Let, CharDef, MathOperator, PairedDelimiter, DocumentEnvironment, Environment,
                         DocumentCommand, NewCommand };

struct TDefinitionRow {
  View Name;
  TDefinition Kind;
};

constexpr TDefinitionRow kDefinitions[] = {
    {u"def", TDefinition::Def},
    {u"edef", TDefinition::Edef},
    // \global\def and \global\edef.
    {u"gdef", TDefinition::Def},
    {u"xdef", TDefinition::Edef},
    {u"let", TDefinition::Let},
    {u"chardef", TDefinition::CharDef},
    {u"DeclareMathOperator", TDefinition::MathOperator},
    {u"DeclarePairedDelimiter", TDefinition::PairedDelimiter},
    {u"NewDocumentEnvironment", TDefinition::DocumentEnvironment},
    {u"RenewDocumentEnvironment", TDefinition::DocumentEnvironment},
    {u"ProvideDocumentEnvironment", TDefinition::DocumentEnvironment},
    {u"DeclareDocumentEnvironment", TDefinition::DocumentEnvironment},
    {u"newenvironment", TDefinition::Environment},
    {u"renewenvironment", TDefinition::Environment},
    {u"NewDocumentCommand", TDefinition::DocumentCommand},
    {u"RenewDocumentCommand", TDefinition::DocumentCommand},
    {u"ProvideDocumentCommand", TDefinition::DocumentCommand},
    {u"DeclareDocumentCommand", TDefinition::DocumentCommand},
    {u"newcommand", TDefinition::NewCommand},
    {u"renewcommand", TDefinition::NewCommand},
    {u"providecommand", TDefinition::NewCommand},
    {u"DeclareRobustCommand", TDefinition::NewCommand},
};

constexpr View kCounterAppearances[] = {u"thesection", u"thesubsection", u"thesubsubsection", u"thefigure",
                                        u"thetable"};

// The name of a definition: a braced "\name" or a bare control sequence.
// Name is without the backslash; false when neither follows.
bool ReadDefinedName(TScan& Scan, std::u16string& Name, std::u16string& Written) {
  SkipBlanks(Scan, false);
  if (Scan.Peek() == u'\\') {
    const size_t Start = Scan.P;
    View Cs;
    ReadControlSequence(Scan, Cs);
    Name.assign(Cs);
    Written.assign(Scan.S.substr(Start, Scan.P - Start));
    return true;
  }
  View Group;
  if (!ReadGroup(Scan, Group, u'{')) return false;
  Written.assign(Group);
  const View Trimmed = TrimView(Group);
  Name.clear();
  if (Trimmed.size() < 2 || Trimmed[0] != u'\\') return true;
  TScan Inner(Trimmed);
  View Cs;
  ReadControlSequence(Inner, Cs);
  if (Inner.AtEnd()) Name.assign(Cs);
  return true;
}

// An optional [n] parameter count: absent gives 0, unreadable -1.
int32_t ReadCount(TScan& Scan, bool& Given) {
  View Text;
  Given = ReadGroup(Scan, Text, u'[');
  if (!Given) return 0;
  const std::string Digits = U8(TrimView(Text));
  int32_t Value = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
  if (Error != std::errc() || End != Digits.data() + Digits.size() || Digits.empty()) return -1;
  return Value;
}

// TeX's <equals>: blanks, an optional "=", blanks; a blank line ends it.
void SkipEquals(TScan& Scan) {
  SkipBlanks(Scan, true);
  if (Scan.Peek() == u'=') {
    ++Scan.P;
    SkipBlanks(Scan, true);
  }
}

// The control sequence \let or \chardef defines, and the <equals> after it.
bool ReadAssignedName(TScan& Scan, std::u16string& Name) {
  SkipBlanks(Scan, true);
  if (Scan.Peek() != u'\\') return false;
  View Cs;
  ReadControlSequence(Scan, Cs);
  if (Cs.empty()) return false;
  Name.assign(Cs);
  SkipEquals(Scan);
  return true;
}

// The names \let cannot carry: conditionals and their \else and \fi, which
// the conditional scanner finds by name.
bool IsConditionalWord(View Name) {
  return Name.starts_with(u"if") || Name == u"else" || Name == u"fi" || Name == u"or";
}

// A character code as \chardef reads it: a TeX constant up to U+10FFFF; one
// blank after it is part of it.
bool ReadCharCode(TScan& Scan, char32_t& Code) {
  const size_t Saved = Scan.P;
  uint32_t Value = 0;
  if (!ReadTexConstant(Scan, Value)) return false;
  if (Value > 0x10FFFF) {
    Scan.P = Saved;
    return false;
  }
  Code = char32_t(Value);
  if (Scan.Peek() == u' ') ++Scan.P;
  return true;
}

// Source text that prints the character Code; empty for control characters
// and surrogate code points.
std::u16string CharacterBody(char32_t Code) {
  if (Code < 0x20 || Code == 0x7F || (Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) return {};
  switch (Code) {
    case U'\\': return u"\\textbackslash{}";
    case U'^': return u"\\textasciicircum{}";
    case U'~': return u"\\textasciitilde{}";
    case U'{': case U'}': case U'$': case U'&': case U'#': case U'%': case U'_':
      return std::u16string(u"\\") + char16_t(Code);
    default:
      break;
  }
  std::u16string Body;
  if (Code >= 0x10000) {
    Body += char16_t(0xD800 + ((Code - 0x10000) >> 10));
    Body += char16_t(0xDC00 + ((Code - 0x10000) & 0x3FF));
  } else {
    Body += char16_t(Code);
  }
  return Body;
}

}  // namespace

bool TReader::DefinitionCommand(TScan& Scan, View Name, size_t Start) {
  static const std::unordered_map<View, TDefinition> Map = [] {
    std::unordered_map<View, TDefinition> M;
    for (const TDefinitionRow& Row : kDefinitions) M.emplace(Row.Name, Row.Kind);
    return M;
  }();
  const auto Found = Map.find(Name);
  if (Found == Map.end()) return false;
  const size_t AfterName = Scan.P;
  // A \global before the command, or \gdef and \xdef themselves.
  const bool Global = GlobalNext || Name == u"gdef" || Name == u"xdef";
  GlobalNext = false;
  switch (Found->second) {
    case TDefinition::Def:
    case TDefinition::Edef:
      DefineDef(Scan, Name, AfterName, Global);
      break;
    case TDefinition::Let:
      DefineLet(Scan, Name, Start, AfterName, Global);
      break;
    case TDefinition::CharDef:
      DefineCharDef(Scan, Name, Start, AfterName, Global);
      break;
    case TDefinition::MathOperator:
    case TDefinition::PairedDelimiter:
      DefineMathOperator(Scan, Name, Start, AfterName);
      break;
    case TDefinition::DocumentEnvironment:
      DefineDocumentEnvironment(Scan, Name, Start, AfterName);
      break;
    case TDefinition::Environment:
      DefineEnvironment(Scan, Name, Start, AfterName);
      break;
    case TDefinition::DocumentCommand:
      DefineDocumentCommand(Scan, Name, Start, AfterName);
      break;
    case TDefinition::NewCommand:
      DefineNewCommand(Scan, Name, Start, AfterName);
      break;
  }
  return true;
}

void TReader::DefineDef(TScan& Scan, View Command, size_t AfterName, bool Global) {
  const size_t Start = AfterName - Command.size() - 1;
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
  };
  SkipBlanks(Scan, false);
  if (Scan.Peek() != u'\\') return FallBack();
  View Cs;
  ReadControlSequence(Scan, Cs);
  if (Cs.empty()) return FallBack();
  const std::u16string MacroName(Cs);
  const size_t AfterMacroName = Scan.P;
  auto Macro = NewMacro();
  if ((Command == u"def" || Command == u"gdef") && IsLetter(Cs[0])) {
    if (ReadDefParameters(Scan, *Macro)) {
      DefineMacro(MacroName, std::move(Macro), Global);
      return;
    }
    Scan.P = AfterMacroName;
    const View S = Scan.S;
    while (Scan.P < S.size()) {
      const char16_t Ch = S[Scan.P];
      if (IsLineEnd(Ch) || Ch == u'$' || Ch == u'%' || Ch == u'{' || Ch == u'}') break;
      if (Ch == u'\\') {
        View Skipped;
        ReadControlSequence(Scan, Skipped);
      } else {
        ++Scan.P;
      }
    }
    View Body;
    ReadGroup(Scan, Body, u'{');
    Warn(u"Unsupported definition parameter text for \\" + MacroName);
    if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
    return;
  }
  // \edef, or \def of a control symbol: "#1" .. "#9" in order, then the body.
  const View S = Scan.S;
  for (;;) {
    SkipBlanks(Scan, false);
    if (Scan.P + 1 < S.size() && S[Scan.P] == u'#' && Macro->Count < kMaxMacroArgs &&
        S[Scan.P + 1] == char16_t(u'1' + Macro->Count)) {
      ++Macro->Count;
      Scan.P += 2;
      continue;
    }
    break;
  }
  View Body;
  if (!ReadGroup(Scan, Body, u'{')) return FallBack();
  Macro->Body.assign(Body);
  const bool Expanded = Command == u"edef" || Command == u"xdef";
  if (Expanded && !Body.empty() && Body[0] == u'\\') {
    TScan Inner(Body);
    View Word;
    ReadControlSequence(Inner, Word);
    const TMacroPtr Source = Inner.AtEnd() ? FindMacro(Word) : nullptr;
    if (!Source || Source->Count != 0 || Source->HasPattern || Source->HasDefault) {
      Warn(u"Cannot statically expand \\" + Str(Command) + u"\\" + MacroName);
      return;
    }
    Macro->Body = Source->Body;
  }
  DefineMacro(MacroName, std::move(Macro), Global);
}

// \let\a=\b: \a takes the meaning \b has now. A document macro is shared
// (macros never change once defined, so a later redefinition of \b leaves \a
// as it was); any other control sequence makes \a an alias of that command.
// A character token falls back; a conditional or a register cannot be
// carried either, and the whole statement is kept as source, so that the
// conditional it names is not run.
void TReader::DefineLet(TScan& Scan, View Command, size_t Start, size_t AfterName, bool Global) {
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
  };
  std::u16string MacroName;
  if (!ReadAssignedName(Scan, MacroName)) return FallBack();
  if (Scan.Peek() != u'\\') return FallBack();
  View Target;
  ReadControlSequence(Scan, Target);
  if (Target.empty()) return FallBack();
  if (IsConditionalWord(MacroName) || IsConditionalWord(Target) || FindMacro(u":reg:" + std::u16string(Target))) {
    if (PreambleMode) {
      Warn(u"Skipped preamble command \\" + Str(Command));
    } else {
      Warn(u"Preserved unsupported command \\" + Str(Command));
      AddText(SourceSince(Scan, Start), true);
    }
    return;
  }
  if (IsLetter(Target[0])) SkipSpacesAfterWord(Scan);
  // \let\maketitle\relax is how a class switches a command off once it has
  // run; met while the class itself is read (a branch of a conditional the
  // reader could not decide), it would take the command from the whole
  // document, so the reader's meaning stays.
  if (ActivePackage != nullptr && Target == u"relax" && IsReaderCommand(MacroName)) {
    NoteKeptMeaning(MacroName, false, Name);
    return;
  }
  // A command the reader handles keeps its built-in meaning in the copy when
  // the document's meaning of it relies on code kept as source.
  if (TMacroPtr Meaning = DocumentMeaning(Target)) {
    DefineMacro(MacroName, std::move(Meaning), Global);
    return;
  }
  auto Alias = std::make_shared<TAliasMacro>();
  Alias->Origin = Name;
  Alias->Command.assign(Target);
  Alias->Body = u"\\" + Alias->Command;
  DefineMacro(MacroName, std::move(Alias), Global);
}

// \chardef\a=<code>: \a prints that one character.
void TReader::DefineCharDef(TScan& Scan, View Command, size_t Start, size_t AfterName, bool Global) {
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
  };
  std::u16string MacroName;
  if (!ReadAssignedName(Scan, MacroName)) return FallBack();
  char32_t Code = 0;
  if (!ReadCharCode(Scan, Code)) return FallBack();
  auto Macro = NewMacro();
  Macro->Body = CharacterBody(Code);
  if (Macro->Body.empty()) return FallBack();
  DefineMacro(MacroName, std::move(Macro), Global);
}

void TReader::DefineNewCommand(TScan& Scan, View Command, size_t Start, size_t AfterName) {
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
  };
  ReadStar(Scan);
  std::u16string MacroName, Written;
  if (!ReadDefinedName(Scan, MacroName, Written) || MacroName.empty()) return FallBack();
  bool CountGiven = false;
  const int32_t Count = ReadCount(Scan, CountGiven);
  if (Count < 0 || Count > kMaxMacroArgs) return FallBack();
  View Default;
  const bool HasDefault = ReadGroup(Scan, Default, u'[');
  if (HasDefault && Count == 0) return FallBack();
  View Body;
  if (!ReadGroup(Scan, Body, u'{')) return FallBack();
  if (Command == u"providecommand" && (FindMacro(MacroName) || IsReservedName(MacroName))) return;
  for (View Appearance : kCounterAppearances) {
    if (MacroName == Appearance) {
      MarkCountersUnknown(u"\\" + std::u16string(MacroName) + u" was redefined");
      Warn(std::string("Custom counter appearance: following references may retain their source"));
      break;
    }
  }
  if (Count == 0 && (MacroName == u"arraystretch" || PreambleMode || InBeginHooks)) Physical.Definition(MacroName, Body);
  auto Macro = NewMacro();
  Macro->Count = Count;
  Macro->HasDefault = HasDefault;
  Macro->DefaultArg.assign(Default);
  Macro->Body.assign(Body);
  DefineMacro(MacroName, std::move(Macro));
}

void TReader::DefineMathOperator(TScan& Scan, View Command, size_t Start, size_t AfterName) {
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
  };
  const bool Star = ReadStar(Scan);
  std::u16string MacroName, Written;
  if (!ReadDefinedName(Scan, MacroName, Written) || MacroName.empty()) return FallBack();
  View Second;
  if (!ReadGroup(Scan, Second, u'{') || Second.empty()) return FallBack();
  auto Macro = NewMacro();
  if (Command == u"DeclareMathOperator") {
    Macro->Body = (Star ? u"\\operatorname*{" : u"\\operatorname{") + Str(Second) + u"}";
  } else {
    View Third;
    if (Star || !ReadGroup(Scan, Third, u'{') || Third.empty()) return FallBack();
    Macro->LeftDelimiter.assign(Second);
    Macro->RightDelimiter.assign(Third);
    Macro->Count = 3;
    Macro->ArgKind[1] = u's';
    Macro->ArgKind[2] = u'O';
    Macro->ArgKind[3] = u'm';
  }
  DefineMacro(MacroName, std::move(Macro));
}

void TReader::DefineDocumentEnvironment(TScan& Scan, View Command, size_t Start, size_t) {
  View EnvName, Signature, BeginCode, EndCode;
  if (!RequireGroup(Scan, Command, Start, EnvName) || !RequireGroup(Scan, Command, Start, Signature) ||
      !RequireGroup(Scan, Command, Start, BeginCode) || !RequireGroup(Scan, Command, Start, EndCode))
    return;
  const std::u16string Key(TrimView(EnvName));
  if (Command == u"ProvideDocumentEnvironment" && FindMacro(u":begin:" + Key)) return;
  auto Begin = NewMacro();
  if (!ParseArgSpec(*Begin, Signature, true)) {
    Warn(u"Unsupported environment signature " + Key);
    return;
  }
  auto End = std::make_shared<TMacro>(*Begin);
  Begin->Body.assign(BeginCode);
  End->Body.assign(EndCode);
  DefineMacro(u":begin:" + Key, std::move(Begin));
  DefineMacro(u":end:" + Key, std::move(End));
}

void TReader::DefineEnvironment(TScan& Scan, View Command, size_t Start, size_t) {
  ReadStar(Scan);
  View EnvName;
  if (!RequireGroup(Scan, Command, Start, EnvName)) return;
  bool CountGiven = false;
  int32_t Count = ReadCount(Scan, CountGiven);
  if (Count < 0) Count = 0;
  View Default;
  const bool HasDefault = ReadGroup(Scan, Default, u'[');
  View BeginCode, EndCode;
  if (!RequireGroup(Scan, Command, Start, BeginCode) || !RequireGroup(Scan, Command, Start, EndCode)) return;
  const std::u16string Key(TrimView(EnvName));
  if (Count > kMaxMacroArgs) {
    Warn(u"Unsupported environment signature " + Key);
    return;
  }
  auto Begin = NewMacro();
  Begin->Count = Count;
  Begin->HasDefault = HasDefault && Count > 0;
  Begin->DefaultArg.assign(Default);
  Begin->Body.assign(BeginCode);
  auto End = NewMacro();
  End->Body.assign(EndCode);
  DefineMacro(u":begin:" + Key, std::move(Begin));
  DefineMacro(u":end:" + Key, std::move(End));
}

void TReader::DefineDocumentCommand(TScan& Scan, View Command, size_t Start, size_t AfterName) {
  std::u16string MacroName, Written;
  if (!ReadDefinedName(Scan, MacroName, Written)) {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
    return;
  }
  View Signature, Body;
  if (!RequireGroup(Scan, Command, Start, Signature) || !RequireGroup(Scan, Command, Start, Body)) return;
  if (MacroName.empty()) {
    Warn(u"Malformed document command " + Written);
    return;
  }
  if (Command == u"ProvideDocumentCommand" && (FindMacro(MacroName) || IsReservedName(MacroName))) return;
  auto Macro = NewMacro();
  if (!ParseArgSpec(*Macro, Signature, false)) {
    Warn(u"Unsupported document command signature: " + Str(Signature));
    return;
  }
  Macro->Body.assign(Body);
  DefineMacro(MacroName, std::move(Macro));
}
