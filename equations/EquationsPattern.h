#pragma once
// A Perl-compatible pattern (PCRE2, 8-bit, one character per byte), compiled
// once and shared; matching is thread-safe.
#include <string>
#include <string_view>
#include <vector>

namespace equations {

class TPattern {
 public:
  // Raises std::logic_error for a pattern that does not compile (a fault of
  // ours, never of the input).
  explicit TPattern(const char* Source);
  ~TPattern();
  TPattern(const TPattern&) = delete;
  TPattern& operator=(const TPattern&) = delete;

  // The first non-empty match in Subject. Groups[0] is the whole match,
  // Groups[i] capture group i (empty when it did not take part).
  bool Match(std::string_view Subject, std::vector<std::string_view>& Groups) const;

 private:
  void* FCode;  // pcre2_code_8
};

}  // namespace equations
