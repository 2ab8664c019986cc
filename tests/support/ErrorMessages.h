#pragma once
// The message of the error of one kind that a call raises, for tests that
// check the exact text users see.
#include <string>

namespace lumovar::test {

// F's error of kind E, or "<no such error>" when F raises none.
template <class E, class F>
std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no such error>";
}

}  // namespace lumovar::test
