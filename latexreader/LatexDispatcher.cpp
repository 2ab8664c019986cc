// The parse loop and the command dispatcher: text becomes runs, blank lines
// end paragraphs, $-mathematics becomes equations, braces open groups, and
// every control sequence is offered to the handlers in their fixed order.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

// Commands that act in preamble mode besides groups 1 and 2 and document macros.
constexpr View kPreambleCommands[] = {
    u"begin", u"documentclass", u"usepackage", u"RequirePackage", u"addbibresource", u"DeclareBibliographyCategory",
    u"addtocategory", u"title", u"date", u"author", u"newcommand", u"providecommand", u"renewcommand",
    u"graphicspath", u"input", u"include", u"includeonly", u"bibliographystyle", u"nocite", u"newcolumntype",
    u"newcounter", u"setcounter", u"addtocounter", u"counterwithin", u"counterwithout", u"numberwithin",
    u"LoadClass", u"LoadClassWithOptions", u"RequirePackageWithOptions", u"newenvironment", u"renewenvironment",
    u"DeclareRobustCommand", u"NewDocumentEnvironment", u"RenewDocumentEnvironment", u"ProvideDocumentEnvironment",
    u"DeclareDocumentEnvironment", u"DeclareMathOperator", u"DeclarePairedDelimiter", u"NewDocumentCommand",
    u"RenewDocumentCommand", u"ProvideDocumentCommand", u"DeclareDocumentCommand", u"def", u"edef", u"gdef", u"xdef",
    u"let",
    u"chardef", u"ExplSyntaxOn", u"subtitle", u"affiliation", u"affil", u"newglossaryentry", u"newacronym", u"newtheorem",
    // The title fields of beamer and of the AMS classes.
    u"institute", u"address", u"curraddr", u"email", u"urladdr", u"dedicatory", u"subjclass", u"keywords",
    u"thanks",
    // polyglossia's main language.
    u"setdefaultlanguage", u"setmainlanguage",
    // memoir's numbering and contents depths.
    u"setsecnumdepth", u"maxsecnumdepth", u"settocdepth", u"maxtocdepth"};

// Group 4: the fixed commands, which no document macro replaces.
enum class TFixed { Begin, End, MathParen, MathBracket, Verbatim, Glossary, Expl, ValueTest, Definition };

struct TFixedRow {
  View Name;
  TFixed Kind;
};

constexpr TFixedRow kFixedCommands[] = {
    {u"begin", TFixed::Begin},
    {u"end", TFixed::End},
    {u"(", TFixed::MathParen},
    {u"[", TFixed::MathBracket},
    {u"verb", TFixed::Verbatim},
    {u"lstinline", TFixed::Verbatim},
    {u"url", TFixed::Verbatim},
    {u"nolinkurl", TFixed::Verbatim},
    {u"path", TFixed::Verbatim},
    {u"href", TFixed::Verbatim},
    {u"newglossaryentry", TFixed::Glossary},
    {u"newacronym", TFixed::Glossary},
    {u"gls", TFixed::Glossary},
    {u"Gls", TFixed::Glossary},
    {u"acrshort", TFixed::Glossary},
    {u"acrlong", TFixed::Glossary},
    {u"acrfull", TFixed::Glossary},
    {u"printnoidxglossary", TFixed::Glossary},
    {u"tableofcontents", TFixed::Glossary},
    {u"listoffigures", TFixed::Glossary},
    {u"listoftables", TFixed::Glossary},
    {u"printindex", TFixed::Glossary},
    {u"printglossary", TFixed::Glossary},
    {u"printglossaries", TFixed::Glossary},
    {u"index", TFixed::Glossary},
    {u"ExplSyntaxOn", TFixed::Expl},
    {u"IfNoValueTF", TFixed::ValueTest},
    {u"IfNoValueT", TFixed::ValueTest},
    {u"IfNoValueF", TFixed::ValueTest},
    {u"IfValueTF", TFixed::ValueTest},
    {u"IfValueT", TFixed::ValueTest},
    {u"IfValueF", TFixed::ValueTest},
    {u"IfBooleanTF", TFixed::ValueTest},
    {u"IfBooleanT", TFixed::ValueTest},
    {u"IfBooleanF", TFixed::ValueTest},
    {u"IfBlankTF", TFixed::ValueTest},
    {u"IfBlankT", TFixed::ValueTest},
    {u"IfBlankF", TFixed::ValueTest},
    {u"ifstrempty", TFixed::ValueTest},
    {u"def", TFixed::Definition},
    {u"edef", TFixed::Definition},
    {u"gdef", TFixed::Definition},
    {u"xdef", TFixed::Definition},
    {u"let", TFixed::Definition},
    {u"chardef", TFixed::Definition},
    {u"DeclareMathOperator", TFixed::Definition},
    {u"DeclarePairedDelimiter", TFixed::Definition},
    {u"NewDocumentEnvironment", TFixed::Definition},
    {u"RenewDocumentEnvironment", TFixed::Definition},
    {u"ProvideDocumentEnvironment", TFixed::Definition},
    {u"DeclareDocumentEnvironment", TFixed::Definition},
    {u"newenvironment", TFixed::Definition},
    {u"renewenvironment", TFixed::Definition},
    {u"NewDocumentCommand", TFixed::Definition},
    {u"RenewDocumentCommand", TFixed::Definition},
    {u"ProvideDocumentCommand", TFixed::Definition},
    {u"DeclareDocumentCommand", TFixed::Definition},
    {u"newcommand", TFixed::Definition},
    {u"renewcommand", TFixed::Definition},
    {u"providecommand", TFixed::Definition},
    {u"DeclareRobustCommand", TFixed::Definition},
};

const std::unordered_map<View, TFixed>& FixedCommands() {
  static const std::unordered_map<View, TFixed> Map = [] {
    std::unordered_map<View, TFixed> M;
    for (const TFixedRow& Row : kFixedCommands) M.emplace(Row.Name, Row.Kind);
    return M;
  }();
  return Map;
}

const std::unordered_set<View>& PreambleCommands() {
  static const std::unordered_set<View> Set(std::begin(kPreambleCommands), std::end(kPreambleCommands));
  return Set;
}

// Characters that end a stretch of plain text.
bool EndsText(char16_t Ch) {
  switch (Ch) {
    case u'\t': case u'\n': case u'\r': case u' ': case u'$': case u'%': case u'\\': case u'{': case u'}': case u'~':
      return true;
    default:
      return false;
  }
}

// En and em dashes for "--" and "---", and the quotes TeX makes of "``",
// "''", "`" and "'" (an apostrophe is a closing single quote), built into a
// new text.
bool HasLigature(View Text) {
  return Text.find(u"--") != View::npos || Text.find_first_of(u"`'") != View::npos;
}

std::u16string Ligatures(View Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  for (size_t P = 0; P < Text.size();) {
    if (Text.substr(P, 3) == u"---") {
      Result += u'\u2014';
      P += 3;
    } else if (Text.substr(P, 2) == u"--") {
      Result += u'\u2013';
      P += 2;
    } else if (Text.substr(P, 2) == u"``") {
      Result += u'\u201C';
      P += 2;
    } else if (Text.substr(P, 2) == u"''") {
      Result += u'\u201D';
      P += 2;
    } else if (Text[P] == u'`') {
      Result += u'\u2018';
      ++P;
    } else if (Text[P] == u'\'') {
      Result += u'\u2019';
      ++P;
    } else {
      Result += Text[P++];
    }
  }
  return Result;
}

struct TDepthGuard {
  int32_t& Depth;
  ~TDepthGuard() { --Depth; }
};

// Group 1 commands besides the conditionals: \loop, \csname, the register
// commands, the prefixes and groups, \typeout and \endinput.
constexpr View kProgrammingCommands[] = {
    u"loop", u"repeat", u"csname", u"endcsname", u"expandafter", u"newcount", u"number", u"the", u"advance",
    u"newif", u"else", u"fi", u"or", u"global", u"long", u"begingroup", u"endgroup", u"typeout", u"endinput"};

const std::unordered_set<View>& ProgrammingCommands() {
  static const std::unordered_set<View> Set(std::begin(kProgrammingCommands), std::end(kProgrammingCommands));
  return Set;
}

// The definition commands that \global makes global.
bool TakesGlobalPrefix(View Name) {
  return Name == u"def" || Name == u"edef" || Name == u"gdef" || Name == u"xdef" || Name == u"let" ||
         Name == u"chardef";
}

// Raised when the nesting limit is met inside a document macro's expansion;
// Frame is the outermost expansion of the macro whose text was being read,
// whose call is then kept as source. Not an Exception, so no handler on the
// way takes it for a failed read; every restore lets it pass.
struct TRunawayExpansion {
  size_t Frame;
};

}  // namespace

// ---- parse loop ---------------------------------------------------------------

void TReader::ParseText(View Text, bool SyntheticLineBreak) {
  if (Depth + 1 > kMaxParseDepth) {
    if (!ExpansionFrames.empty()) {
      const TMacro* Innermost = ExpansionFrames.back().Macro;
      size_t Frame = 0;
      while (ExpansionFrames[Frame].Macro != Innermost) ++Frame;
      throw TRunawayExpansion{Frame};
    }
    throw EConvertError("LaTeX nesting limit exceeded");
  }
  ++Depth;
  TDepthGuard Guard{Depth};
  TScan Scan(Text, SyntheticLineBreak);
  const View S = Scan.S;
  int64_t Steps = 0;
  while (!Scan.AtEnd() && !EndOfFile && !DocumentDone) {
    if (Steps++ % kCancelEvery == 0) CheckCancel(Log);
    const char16_t Ch = S[Scan.P];
    if (PreambleMode) {
      if (Ch == u'%') {
        SkipComment(Scan);
      } else if (Ch == u'\\') {
        const size_t Start = Scan.P;
        View Name;
        ReadControlSequence(Scan, Name);
        DispatchCommand(Scan, Name, Start);
      } else if (Ch == u'{') {
        View Group;
        if (!ReadGroup(Scan, Group, u'{')) ++Scan.P;
      } else {
        ++Scan.P;
        while (Scan.P < S.size() && S[Scan.P] != u'%' && S[Scan.P] != u'\\' && S[Scan.P] != u'{') ++Scan.P;
      }
      continue;
    }
    switch (Ch) {
      case u'\t': case u'\n': case u'\r': case u' ': case u'%':
        SkipWhitespace(Scan);
        break;
      case u'$': {
        const size_t Start = Scan.P;
        const View Delimiter = Scan.P + 1 < S.size() && S[Scan.P + 1] == u'$' ? View(u"$$") : View(u"$");
        Scan.P += Delimiter.size();
        if (!FindDelimiter(Scan, Delimiter)) {
          Warn(u"Unclosed math delimiter " + Str(Delimiter));
          Scan.P = S.size();
        }
        EmitMath(SourceSince(Scan, Start), Delimiter.size() == 2, View());
        break;
      }
      case u'\\': {
        const size_t Start = Scan.P;
        View Name;
        ReadControlSequence(Scan, Name);
        DispatchCommand(Scan, Name, Start);
        break;
      }
      case u'{': {
        View Group;
        if (ReadGroup(Scan, Group, u'{')) {
          ParseGroup(Group);
        } else {
          ++Scan.P;
          AddText(u"{");
          Warn(std::string("Unbalanced group"));
        }
        break;
      }
      case u'}':
        ++Scan.P;
        AddText(u"}");
        Warn(std::string("Unmatched closing brace"));
        break;
      case u'~':
        ++Scan.P;
        AddText(u"\u00A0");
        break;
      default: {
        const size_t Start = Scan.P;
        while (Scan.P < S.size() && (S[Scan.P] > 0xFF || !EndsText(S[Scan.P]))) ++Scan.P;
        const View Piece = S.substr(Start, Scan.P - Start);
        if (Fmt.find(u't') == std::u16string::npos && HasLigature(Piece)) AddText(Ligatures(Piece));
        else AddText(Piece);
        break;
      }
    }
  }
}

void TReader::SkipWhitespace(TScan& Scan) {
  const View S = Scan.S;
  bool BlankSeen = false, ParagraphBreak = false, LineStart = false;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u' ' || Ch == u'\t') {
      ++Scan.P;
      if (!LineStart) BlankSeen = true;
    } else if (Ch == u'\n' || Ch == u'\r') {
      ++Scan.P;
      if (Ch == u'\r' && Scan.P < S.size() && S[Scan.P] == u'\n') ++Scan.P;
      if (LineStart) ParagraphBreak = true;
      if (!LineStart) BlankSeen = true;
      LineStart = true;
    } else if (Ch == u'%') {
      SkipComment(Scan);
      LineStart = true;
    } else {
      break;
    }
  }
  if (ParagraphBreak) {
    EndParagraph();
    if (Panel == 0) ++RowSerial;
  } else if (BlankSeen && !Space) {
    Space = true;
    SpacePosition = TextPosition;
    SpaceFormat = Fmt;
  }
}

// ---- dispatcher -----------------------------------------------------------------

void TReader::DispatchCommand(TScan& Scan, View Name, size_t Start) { Dispatch(Scan, Name, Start, true); }

void TReader::Dispatch(TScan& Scan, View Name, size_t Start, bool WithMacros) {
  using THandler = bool (TReader::*)(TScan&, View, size_t);
  // The order of precedence: programming, package-writer commands and layout
  // directives first; then the preamble filter; the fixed commands; document
  // macros; the built-in document commands, which a macro may replace.
  static constexpr THandler kOrder[] = {
      &TReader::ProgrammingCommand, &TReader::PackageCommand, &TReader::LayoutDirective, &TReader::PreambleFilter,
      &TReader::FixedCommand,       &TReader::MacroCommand,   &TReader::DocumentCommand,
  };
  for (THandler Handler : kOrder) {
    if (!WithMacros && Handler == &TReader::MacroCommand) continue;
    if ((this->*Handler)(Scan, Name, Start)) return;
  }
  PreserveUnsupported(Scan, Name, Start);
}

bool TReader::ProgrammingCommand(TScan& Scan, View Name, size_t Start) {
  if (LoopCommand(Scan, Name, Start)) return true;
  if ((Name == u"csname" || Name == u"expandafter") && CsnameCommand(Scan, Name, Start)) return true;
  if (RegisterCommand(Scan, Name, Start)) return true;
  if (ConditionalCommand(Scan, Name, Start)) return true;
  // Prefixes of a definition or an assignment. \global makes the definition
  // after it (past further prefixes) global; an assignment after it is read
  // as it stands.
  if (Name == u"global" || Name == u"long") {
    SkipSpacesAfterWord(Scan);
    if (Name == u"global") {
      TScan Look = Scan;
      View Next;
      do {
        SkipBlanks(Look, false);
        if (Look.Peek() != u'\\') break;
        ReadControlSequence(Look, Next);
      } while (Next == u"long" || Next == u"global" || Next == u"protected" || Next == u"outer");
      if (TakesGlobalPrefix(Next)) GlobalNext = true;
    }
    return true;
  }
  if (Name == u"begingroup") {
    PushScope(true);
    SkipSpacesAfterWord(Scan);
    return true;
  }
  if (Name == u"endgroup") {
    if (!Scopes.empty() && Scopes.back()->ExplicitGroup) PopScope();
    else Warn(std::string("Unmatched \\endgroup"));
    SkipSpacesAfterWord(Scan);
    return true;
  }
  if (Name == u"typeout") {
    View Text;
    if (!RequireGroup(Scan, Name, Start, Text)) return true;
    Warn(u"\\typeout: " + Str(Text));
    return true;
  }
  if (Name == u"endinput") {
    const View S = Scan.S;
    while (Scan.P < S.size() && (S[Scan.P] == u' ' || S[Scan.P] == u'\t')) ++Scan.P;
    const size_t LineStart = Scan.P;
    while (Scan.P < S.size() && !IsLineEnd(S[Scan.P])) ++Scan.P;
    const std::u16string Rest(S.substr(LineStart, Scan.P - LineStart));
    ParseText(Rest, false);
    EndOfFile = true;
    return true;
  }
  return false;
}

bool TReader::LayoutDirective(TScan& Scan, View Name, size_t) {
  return Physical.Directive(Scan, Name, PreambleMode || InBeginHooks);
}

bool TReader::PreambleFilter(TScan& Scan, View Name, size_t Start) {
  if (!PreambleMode || PreambleCommands().count(Name) != 0 || DocumentMeaning(Name)) return false;
  PreserveUnsupported(Scan, Name, Start);
  return true;
}

bool TReader::FixedCommand(TScan& Scan, View Name, size_t Start) {
  const auto Found = FixedCommands().find(Name);
  if (Found == FixedCommands().end()) return false;
  const size_t AfterName = Scan.P;
  switch (Found->second) {
    case TFixed::Begin: {
      View Env;
      if (!RequireGroup(Scan, Name, Start, Env)) return true;
      BeginEnvironment(Scan, Env, Start);
      return true;
    }
    case TFixed::End: {
      View Env;
      if (DocumentOpen && ReadGroup(Scan, Env, u'{') && Env == u"document") {
        EmitAmsAddresses();
        EndParagraph();
        DocumentOpen = false;
        DocumentDone = true;
        return true;
      }
      Scan.P = AfterName;
      return false;
    }
    case TFixed::MathParen:
    case TFixed::MathBracket: {
      const bool Display = Found->second == TFixed::MathBracket;
      if (!FindDelimiter(Scan, Display ? View(u"\\]") : View(u"\\)"))) {
        Warn(Display ? std::string("Unclosed math delimiter \\[") : std::string("Unclosed math delimiter \\("));
        Scan.P = Scan.S.size();
      }
      EmitMath(SourceSince(Scan, Start), Display, View());
      return true;
    }
    case TFixed::Verbatim:
      return VerbatimCommand(Scan, Name, Start);
    case TFixed::Glossary:
      return GlossaryCommand(Scan, Name, Start);
    case TFixed::Expl:
      ExplSyntaxBlock(Scan, Start);
      return true;
    case TFixed::ValueTest: {
      std::u16string Branch;
      if (!EvaluateValueTest(Scan, Name, Branch)) {
        Scan.P = AfterName;
        PreserveUnsupported(Scan, Name, Start);
        return true;
      }
      ParseText(Branch, false);
      return true;
    }
    case TFixed::Definition:
      return DefinitionCommand(Scan, Name, Start);
  }
  return false;
}

bool TReader::MacroCommand(TScan& Scan, View Name, size_t Start) {
  // The macro stays alive while its expansion is parsed, even if the
  // expansion redefines it.
  const TMacroPtr Macro = DocumentMeaning(Name);
  if (!Macro) return false;
  // An alias made by \let reaches its command's built-in meaning, never a
  // document macro of that name (which may itself call the alias).
  if (const auto* Alias = dynamic_cast<const TAliasMacro*>(Macro.get())) {
    Dispatch(Scan, Alias->Command, Start, false);
    return true;
  }
  const size_t Saved = Scan.P;
  std::u16string Expansion;
  bool EndsInWord = false;
  if (!ExpandMacro(Scan, *Macro, false, Expansion, EndsInWord)) {
    Scan.P = Saved;
    PreserveUnsupported(Scan, Name, Start);
    return true;
  }
  if (EndsInWord) {
    // A star right after the call belongs to that control word too
    // (\section* through a macro that ends in a copy of \section).
    if (Scan.Peek() == u'*') {
      Expansion += u'*';
      ++Scan.P;
    }
    for (;;) {
      View Group;
      if (ReadGroup(Scan, Group, u'[') || ReadGroup(Scan, Group, u'{')) {
        const size_t GroupStart = size_t(Group.data() - Scan.S.data()) - 1;
        Expansion.append(Scan.S.substr(GroupStart, Scan.P - GroupStart));
        continue;
      }
      break;
    }
  }
  // The same expansion of the same macro met again inside itself, with no
  // definition made in between, would only repeat itself (the fallback of a
  // command the reader cannot evaluate leaves the macro's name to be read
  // again): the call is kept as source.
  for (const TExpansionFrame& Frame : ExpansionFrames) {
    if (Frame.Macro == Macro.get() && Frame.Serial == DefinitionSerial && Frame.Expansion == View(Expansion)) {
      Warn(u"Preserved self-re-entering macro \\" + Str(Name));
      KeepCallSource(Scan, Start);
      return true;
    }
  }
  CountExpansion(Expansion.size());
  const size_t Frame = ExpansionFrames.size();
  ExpansionFrames.push_back({Macro.get(), Expansion, DefinitionSerial, Scopes.size(), IfDepth});
  try {
    ParseText(Expansion, false);
  } catch (const TRunawayExpansion& Runaway) {
    const TExpansionFrame Abandoned = ExpansionFrames.back();
    ExpansionFrames.pop_back();
    if (Runaway.Frame != Frame) throw;
    if (++AbandonedExpansions > kMaxAbandonedExpansions) throw EConvertError("LaTeX nesting limit exceeded");
    // The groups and conditionals the abandoned expansion opened end with it.
    while (Scopes.size() > Abandoned.Scopes) PopScope();
    IfDepth = Abandoned.IfDepth;
    Warn(u"Nesting limit reached inside the expansion of \\" + Str(Name) + u"; the call was preserved");
    KeepCallSource(Scan, Start);
    return true;
  } catch (...) {
    ExpansionFrames.pop_back();
    throw;
  }
  ExpansionFrames.pop_back();
  return true;
}

TMacroPtr TReader::DocumentMeaning(View Name) {
  TMacroPtr Macro = FindMacro(Name);
  // The document's meaning of a command the reader handles gives way to the
  // reader's own when it relies on code the reader keeps as source.
  if (Macro && IsReaderCommand(Name) && KeepReaderMeaning(Name, false, *Macro)) return nullptr;
  return Macro;
}

void TReader::CountExpansion(size_t Units) {
  ExpandedChars += int64_t(Units);
  if (ExpandedChars > kExpansionBudget || ++Expansions > kMaxExpansions)
    throw EConvertError("LaTeX macro expansion limit exceeded");
}

void TReader::KeepCallSource(TScan& Scan, size_t Start) {
  // The blanks the call skipped after its name or arguments are read again
  // as blanks, as after any command kept as source.
  while (Scan.P > Start && IsBlankChar(Scan.S[Scan.P - 1])) --Scan.P;
  if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
}

bool TReader::IsReaderCommand(View Name) const {
  return FixedCommands().count(Name) != 0 || ProgrammingCommands().count(Name) != 0 || IsConditionalName(Name) ||
         IsPackageCommandName(Name) || TSourceLayout::IsDirectiveName(Name) || IsDocumentCommandName(Name) ||
         IsTextCommandName(Name) || IsReferenceCommandName(Name) || IsInternalCommandName(Name);
}

void TReader::PreserveUnsupported(TScan& Scan, View Name, size_t Start) {
  ReadStar(Scan);
  for (;;) {
    View Group;
    if (ReadGroup(Scan, Group, u'[') || ReadGroup(Scan, Group, u'{')) continue;
    break;
  }
  if (PreambleMode) {
    Warn(u"Skipped preamble command \\" + Str(Name));
    return;
  }
  Warn(u"Preserved unsupported command \\" + Str(Name));
  AddText(SourceSince(Scan, Start), true);
}

bool TReader::RequireGroup(TScan& Scan, View Name, size_t Start, View& Arg) {
  if (ReadGroup(Scan, Arg, u'{')) return true;
  if (!PreambleMode) AddText(SourceSince(Scan, Start));
  Warn(u"Missing argument of \\" + Str(Name));
  return false;
}

bool TReader::ReadStar(TScan& Scan) {
  if (Scan.Peek() != u'*') return false;
  ++Scan.P;
  return true;
}

void TReader::ExplSyntaxBlock(TScan& Scan, size_t Start) {
  constexpr View kOff = u"\\ExplSyntaxOff";
  const View S = Scan.S;
  const size_t CodeStart = Scan.P;
  const size_t Off = S.find(kOff, CodeStart);
  const size_t CodeEnd = Off == View::npos ? S.size() : Off;
  const size_t BlockEnd = Off == View::npos ? S.size() : Off + kOff.size();
  const View Code = S.substr(CodeStart, CodeEnd - CodeStart);
  if (Off != View::npos && BlockEnd - Start <= kMaxExplBlock && RecognizeExplBlock(Code)) {
    Scan.P = BlockEnd;
    return;
  }
  Scan.P = BlockEnd;
  Warn(std::string("No execution of expl3 implementation code"));
  if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
}
