/*
 * Checks the inputs of a PDF comparison, logs its start and then ends with the exception that the
 * engine's constructor throws.
 */
#include "app/OvrantVisual.h"

#include <cfenv>
#include <filesystem>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"

namespace {

bool HasPdfExtension(const std::string& Name) {
  std::string Ext = std::filesystem::path(Name).extension().string();
  for (char& C : Ext) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  return Ext == ".pdf";
}

// Restores the floating-point environment the comparison masked, on every way out.
class TFloatMaskScope {
 public:
  // The first call saves the environment as it was; the second clears the exception flags and
  // turns traps off. The destructor puts FSaved back, so flags raised in between are discarded.
  TFloatMaskScope() {
    std::fegetenv(&FSaved);
    std::feholdexcept(&FHeld);
  }
  ~TFloatMaskScope() { std::fesetenv(&FSaved); }
  TFloatMaskScope(const TFloatMaskScope&) = delete;
  TFloatMaskScope& operator=(const TFloatMaskScope&) = delete;

 private:
  std::fenv_t FSaved{};
  std::fenv_t FHeld{};
};

}  // namespace

TProof::TProof(TStrings* /*Log*/) { throw EConvertError("Для сверки PDF запустите сборку Win64."); }

void ComparePdfs(const std::string& ReferencePdf, const std::string& ResultPdf, TStrings* Log,
                 std::string& ReportPath) {
  // Cleared before the first check, so each failure leaves the path empty.
  ReportPath.clear();
  if (!Log) throw EArgumentNilException("Log");
  if (!HasPdfExtension(ReferencePdf) || !HasPdfExtension(ResultPdf)) {
    throw EConvertError("Выберите два PDF для сравнения.");
  }
  std::string Guid;
  if (!NewGuidString(Guid)) throw EInOutError("Не удалось создать имя отчёта.");
  Log->Add("BEGIN | Сверка PDF | " + ReferencePdf + " | " + ResultPdf);
  // Declared before Proof so that the exception from its constructor unwinds through the mask and
  // restores the environment.
  TFloatMaskScope Mask;
  TProof Proof(Log);
}
