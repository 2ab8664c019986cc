/*
 * Compiles a Perl-compatible pattern once and then runs it against byte strings, handing back the
 * capture groups as views. The compiled code is only read while matching, and the changing match
 * data lives in one block per thread, so one pattern can serve several threads. The views point
 * into the caller's subject, which must outlive them.
 */
#include "equations/EquationsPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace equations {

namespace {

constexpr uint32_t MaxGroups = 16;

struct TMatchDataFree {
  void operator()(pcre2_match_data* Data) const { pcre2_match_data_free(Data); }
};

// One block of match data per thread, reused by every pattern.
pcre2_match_data* ThreadMatchData() {
  thread_local std::unique_ptr<pcre2_match_data, TMatchDataFree> data(pcre2_match_data_create(MaxGroups, nullptr));
  if (!data) throw std::bad_alloc();
  return data.get();
}

}  // namespace

TPattern::TPattern(const char* Source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Source), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
  if (!code) throw std::logic_error(std::string("pattern does not compile: ") + Source);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // interpreted when JIT is unavailable
  FCode = code;
}

TPattern::~TPattern() { pcre2_code_free(static_cast<pcre2_code*>(FCode)); }

bool TPattern::Match(std::string_view Subject, std::vector<std::string_view>& Groups) const {
  Groups.clear();
  pcre2_match_data* md = ThreadMatchData();
  static const char Empty[1] = {0};
  // An empty view may hold a null pointer, so a real address with length 0 is passed instead.
  if (Subject.empty()) Subject = std::string_view(Empty, 0);
  const int rc = pcre2_match(static_cast<pcre2_code*>(FCode), reinterpret_cast<PCRE2_SPTR>(Subject.data()),
                             Subject.size(), 0, PCRE2_NOTEMPTY, md, nullptr);
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // The result is the highest matched group plus one, so later groups have no entry: if only group
  // 1 of three matched, it is 2 and Groups holds two views. A 0 means more groups than the 16
  // pairs can hold.
  const uint32_t pairs = rc == 0 ? MaxGroups : static_cast<uint32_t>(rc);
  for (uint32_t i = 0; i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) {
      Groups.emplace_back();
    } else {
      Groups.push_back(Subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  return true;
}

}  // namespace equations
