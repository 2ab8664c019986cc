// TeX groups and the macro tables: scopes save and restore the reader's
// group-local state; definitions go into the innermost open group.
#include <unordered_set>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

void TReader::PushScope(bool Explicit) {
  if (Scopes.size() >= kMaxOpenGroups) throw EConvertError("Too many nested TeX groups");
  auto Scope = std::make_unique<TScope>();
  Scope->PrevFmt = Fmt;
  Scope->PrevTarget = Target;
  Scope->PrevGraphicsBase = GraphicsBase;
  Scope->PrevAnchor = CurrentAnchor;
  Scope->PrevGraphics = GraphicsDirs;
  Scope->ExplicitGroup = Explicit;
  Scope->PrevColumnCount = ColumnTypes.size();
  Scope->PrevAlignment = Alignment;
  Scope->PrevTitleSize = TitleSize;
  Scope->PrevTitleCommand = TitleCommand;
  Scope->PrevRunFamily = RunFamily;
  Scope->PrevInk = TextInk;
  Scope->PrevMetrics = Physical.Metrics;
  Scopes.push_back(std::move(Scope));
}

void TReader::PopScope() {
  if (Scopes.empty()) return;
  TScope& Scope = *Scopes.back();
  if (ColumnTypes.size() > Scope.PrevColumnCount) ColumnTypes.resize(Scope.PrevColumnCount);
  CurrentAnchor = Scope.PrevAnchor;
  Alignment = Scope.PrevAlignment;
  if (TitleSize != Scope.PrevTitleSize || TitleCommand != Scope.PrevTitleCommand || RunFamily != Scope.PrevRunFamily ||
      TextInk != Scope.PrevInk)
    FlushRun();
  TextInk = Scope.PrevInk;
  RunFamily = Scope.PrevRunFamily;
  TitleSize = Scope.PrevTitleSize;
  TitleCommand = Scope.PrevTitleCommand;
  Physical.Metrics = Scope.PrevMetrics;
  Fmt = Scope.PrevFmt;
  Target = Scope.PrevTarget;
  GraphicsBase = Scope.PrevGraphicsBase;
  GraphicsDirs = Scope.PrevGraphics;
  if (!Scope.Macros.empty()) ++DefinitionSerial;
  Scopes.pop_back();
}

void TReader::ParseGroup(std::u16string_view Text, std::u16string_view Lead) {
  const size_t Open = Scopes.size();
  auto CloseAbove = [&] {
    while (Scopes.size() > Open) {
      if (Scopes.back()->ExplicitGroup) Warn(std::string("Unclosed \\begingroup"));
      PopScope();
    }
  };
  PushScope(false);
  try {
    if (!Lead.empty()) ParseText(Lead, false);
    ParseText(Text, false);
  } catch (...) {
    // Scopes are closed here, not in a destructor, so the original exception
    // reaches the caller even when closing a scope writes to the document.
    try {
      CloseAbove();
    } catch (...) {
    }
    throw;
  }
  CloseAbove();
}

TMacroPtr TReader::FindMacro(std::u16string_view Key) const {
  for (auto It = Scopes.rbegin(); It != Scopes.rend(); ++It) {
    const auto Found = (*It)->Macros.find(Key);
    if (Found != (*It)->Macros.end()) return Found->second;
  }
  const auto Found = Macros.find(Key);
  return Found != Macros.end() ? Found->second : nullptr;
}

namespace {

// Box and space primitives: they print nothing here, so a meaning made of
// them is kernel code, whatever the reader makes of them elsewhere.
constexpr std::u16string_view kBoxPrimitives[] = {
    u"kern",    u"mkern",   u"hbox",     u"vbox",     u"vtop",    u"vcenter", u"raise",  u"lower",   u"moveleft",
    u"moveright", u"sbox",  u"savebox",  u"setbox",   u"box",     u"copy",    u"usebox", u"unhbox",  u"unvbox",
    u"unhcopy", u"unvcopy", u"wd",       u"ht",       u"dp",      u"vss",     u"hss",    u"vfil",    u"hfil",
    u"vfilneg", u"hfilneg", u"lastbox",  u"vsplit",   u"unskip",  u"unkern",  u"unpenalty", u"lastskip",
};

bool IsBoxPrimitive(std::u16string_view Word) {
  static const std::unordered_set<std::u16string_view> Set(std::begin(kBoxPrimitives), std::end(kBoxPrimitives));
  return Set.count(Word) != 0;
}

// Passes over mathematics at Scan ($...$, $$...$$, \(...\), \[...\] and the
// argument of \ensuremath): its commands are the formula converter's.
bool SkipMath(TScan& Scan, std::u16string_view Word) {
  std::u16string_view Group;
  if (Word == u"(") return FindDelimiter(Scan, u"\\)");
  if (Word == u"[") return FindDelimiter(Scan, u"\\]");
  if (Word == u"ensuremath") return ReadGroup(Scan, Group, u'{');
  return false;
}

}  // namespace

bool TReader::HandlesWord(std::u16string_view Word) const {
  if (IsReaderCommand(Word) || LengthRegisters.count(Word) != 0) return true;
  const std::u16string Name(Word);
  if (FindMacro(u":reg:" + Name) || FindMacro(u":" + Name)) return true;
  // The setters of a \newif switch.
  for (const std::u16string_view Ending : {std::u16string_view(u"true"), std::u16string_view(u"false")})
    if (Word.size() > Ending.size() && Word.ends_with(Ending) &&
        FindMacro(u":if" + std::u16string(Word.substr(0, Word.size() - Ending.size()))))
      return true;
  return false;
}

bool TReader::ReliesOnKeptSource(const TMacro& Root) {
  if (Root.CheckedSerial == DefinitionSerial) return Root.ReliesOnKeptSource;
  // Past the budget of the whole read a meaning is taken as it was last
  // decided, or as the document's when never.
  if (MeaningUnitsScanned > kMaxMeaningScanTotal) return Root.ReliesOnKeptSource;
  // A word that is no document macro: kept as source unless the reader
  // handles it (box and space primitives always: they print nothing here).
  auto KeptWord = [&](std::u16string_view Word) { return IsBoxPrimitive(Word) || !HandlesWord(Word); };
  bool Relies = false;
  size_t Units = 0;
  std::vector<const TMacro*> Pending{&Root};
  std::unordered_set<const TMacro*> Seen{&Root};
  while (!Pending.empty() && !Relies && Units <= kMaxMeaningScanUnits) {
    const TMacro& Macro = *Pending.back();
    Pending.pop_back();
    if (const auto* Alias = dynamic_cast<const TAliasMacro*>(&Macro)) {
      // An alias reaches the command's built-in meaning, whatever macro that
      // name has now.
      Relies = KeptWord(Alias->Command);
      continue;
    }
    Units += Macro.Body.size();
    TScan Scan(Macro.Body);
    while (!Scan.AtEnd() && !Relies) {
      const char16_t Ch = Scan.Peek();
      if (Ch == u'$') {
        const bool Display = Scan.P + 1 < Scan.S.size() && Scan.S[Scan.P + 1] == u'$';
        Scan.P += Display ? 2 : 1;
        if (!FindDelimiter(Scan, Display ? u"$$" : u"$")) break;
        continue;
      }
      if (Ch != u'\\') {
        ++Scan.P;
        continue;
      }
      std::u16string_view Word;
      ReadControlSequence(Scan, Word);
      if (Word.empty() || SkipMath(Scan, Word)) continue;
      if (const TMacroPtr Called = FindMacro(Word)) {
        if (const auto* Alias = dynamic_cast<const TAliasMacro*>(Called.get())) Relies = KeptWord(Alias->Command);
        else if (Seen.insert(Called.get()).second) Pending.push_back(Called.get());
      } else {
        Relies = KeptWord(Word);
      }
    }
  }
  MeaningUnitsScanned += int64_t(Units);
  Root.CheckedSerial = DefinitionSerial;
  Root.ReliesOnKeptSource = Relies;
  return Relies;
}

bool TReader::KeepReaderMeaning(std::u16string_view Defined, bool Environment, const TMacro& Macro,
                                const TMacro* EndHalf) {
  if (!ReliesOnKeptSource(Macro) && (EndHalf == nullptr || !ReliesOnKeptSource(*EndHalf))) return false;
  NoteKeptMeaning(Defined, Environment, Macro.Origin.empty() ? Name : Macro.Origin);
  return true;
}

void TReader::NoteKeptMeaning(std::u16string_view Defined, bool Environment, const std::string& Origin) {
  const std::u16string Key = Environment ? u"{" + std::u16string(Defined) + u"}" : std::u16string(Defined);
  if (KeptMeanings.insert(Key).second && Log != nullptr)
    Log->Add("INFO | " + Origin + ": kept the reader's meaning of " +
             (Environment ? "the environment " + U8(Defined) : "\\" + U8(Defined)) +
             ", since its definition here relies on TeX code the reader does not run");
}

std::shared_ptr<TMacro> TReader::NewMacro() const {
  auto Macro = std::make_shared<TMacro>();
  Macro->Origin = Name;
  return Macro;
}

void TReader::DefineMacro(std::u16string_view Key, TMacroPtr Macro, bool Global) {
  ++DefinitionSerial;
  if (!Global) {
    auto& Table = Scopes.empty() ? Macros : Scopes.back()->Macros;
    Table.insert_or_assign(std::u16string(Key), std::move(Macro));
    return;
  }
  for (const std::unique_ptr<TScope>& Scope : Scopes) {
    const auto Found = Scope->Macros.find(Key);
    if (Found != Scope->Macros.end()) Scope->Macros.erase(Found);
  }
  Macros.insert_or_assign(std::u16string(Key), std::move(Macro));
}
