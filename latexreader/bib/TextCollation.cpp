/*
 * Orders strings by language through an ICU collator that is created and configured once in the
 * constructor. CompareFields applies Compare to pairs of fields until one differs.
 */
#include "latexreader/bib/TextCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "foundation/OvrantErrors.h"

// Defined here so that the header needs no ICU includes.
struct TTextCollator::TImpl {
  std::unique_ptr<icu::Collator> Collator;
};

TTextCollator::TTextCollator(std::string_view Language, bool CaseSensitive) : FImpl(std::make_unique<TImpl>()) {
  UErrorCode Status = U_ZERO_ERROR;
  const icu::Locale Locale(Language == "ru" ? "ru" : "en");
  FImpl->Collator.reset(icu::Collator::createInstance(Locale, Status));
  // U_FAILURE lets ICU warnings pass, such as the use of default locale data.
  if (U_FAILURE(Status) || !FImpl->Collator)
    throw EConvertError(std::string("Cannot create a collator: ") + u_errorName(Status));
  FImpl->Collator->setStrength(CaseSensitive ? icu::Collator::TERTIARY : icu::Collator::SECONDARY);
}

// Must stay in this file, where TImpl is complete and unique_ptr can delete it.
TTextCollator::~TTextCollator() = default;

int TTextCollator::Compare(std::u16string_view A, std::u16string_view B) const {
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R =
      FImpl->Collator->compare(A.data(), static_cast<int32_t>(A.size()), B.data(), static_cast<int32_t>(B.size()), Status);
  // If ICU fails, plain code unit order still gives an answer.
  if (U_FAILURE(Status)) return A < B ? -1 : (B < A ? 1 : 0);
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

int TTextCollator::CompareFields(const std::vector<std::u16string>& A, const std::vector<std::u16string>& B) const {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I)
    if (const int R = Compare(A[I], B[I]); R != 0) return R;
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}
