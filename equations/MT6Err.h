#pragma once
// Negative results of the MathType SDK as an exception with their texts.
#include <cstdint>
#include <string>

#include "foundation/OvrantErrors.h"

struct TExceptRec {
  std::string Message;
  int32_t MTResult;
};

// The text of an SDK result from the table, or "Unexpected error".
std::string MathTypeResultText(int32_t MTResult);

// "MathType Error %d. %s." with the result and its text.
class EMathType : public Exception {
 public:
  explicit EMathType(int32_t AMTResult);
  int32_t MTResult() const { return FMTResult; }
  const char* ClassName() const override { return "EMathType"; }

 private:
  int32_t FMTResult;
};
