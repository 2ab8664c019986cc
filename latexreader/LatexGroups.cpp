// TeX groups and the macro tables: scopes save and restore the reader's
// group-local state; definitions go into the innermost open group.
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

bool TReader::KeepReaderMeaning(std::u16string_view Defined, bool Environment) {
  if (ActivePackage == nullptr && !InPackageHook) return false;
  // Keys that begin with ":" are the reader's own (registers, switches,
  // environment halves, theorems), never a command's name.
  if (Environment ? !IsReaderEnvironment(Defined)
                  : Defined.empty() || Defined[0] == u':' || !IsReaderCommand(Defined))
    return false;
  const std::u16string Key = Environment ? u"{" + std::u16string(Defined) + u"}" : std::u16string(Defined);
  if (KeptMeanings.insert(Key).second && Log != nullptr)
    Log->Add("INFO | " + Name + ": kept the reader's meaning of " +
             (Environment ? "the environment " + U8(Defined) : "\\" + U8(Defined)) +
             ", which a local class or package redefines");
  return true;
}

void TReader::DefineMacro(std::u16string_view Key, TMacroPtr Macro, bool Global) {
  if (KeepReaderMeaning(Key, false)) return;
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
