#pragma once
// Locale-aware ordering of sort texts (bibliographies, indexes, glossaries):
// an ICU collator for an explicit language, never the process locale.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TTextCollator {
 public:
  // "ru" gives Russian collation; any other language English. Case is
  // ignored, accents are not (secondary strength); with CaseSensitive, case
  // decides after letters and accents (tertiary strength, for indexes).
  explicit TTextCollator(std::string_view Language, bool CaseSensitive = false);
  ~TTextCollator();
  TTextCollator(const TTextCollator&) = delete;
  TTextCollator& operator=(const TTextCollator&) = delete;

  // <0, 0, >0.
  int Compare(std::u16string_view A, std::u16string_view B) const;
  // Field by field, a shorter list first when it is a prefix; fields that
  // collate equal fall back to the next field, never to control characters.
  int CompareFields(const std::vector<std::u16string>& A, const std::vector<std::u16string>& B) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
