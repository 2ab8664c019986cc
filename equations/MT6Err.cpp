/*
 * Turns a negative MathType SDK result into an exception whose message carries the number and its
 * text. The text comes from a map built once from the static table. A number outside the table
 * still gives a complete message with a general text.
 */
#include "equations/MT6Err.h"

#include <unordered_map>

namespace {

struct TResultRow {
  int32_t MTResult;
  const char* Message;
};

constexpr TResultRow kResultTexts[] = {
    {-1, "Cannot find MathType"},
    {-2, "Cannot start MathType"},
    {-3, "Unsupported MathType version"},
    {-4, "MathType is already in use"},
    {-5, "MathType is not running"},
    {-6, "Timed out waiting for MathType to start"},
    {-7, "No equation on the clipboard"},
    {-8, "File not found or invalid path"},
    {-9, "Insufficient memory"},
    {-10, "Bad file"},
    {-11, "Requested data does not exist"},
    {-12, "Too many open server sessions"},
    {-13, "Could not perform one or more substitutions"},
    {-14, "Could not convert the equation"},
    {-15, "Could not apply preferences, or the preference data is invalid"},
    {-16, "Bad path"},
    {-17, "File access error"},
    {-18, "File write error"},
    {-9999, "Unknown error"},
};

// Filled on the first call and only read afterwards; C++ makes the initialisation of a static
// local thread-safe.
const std::unordered_map<int32_t, const char*>& ResultTexts() {
  static const std::unordered_map<int32_t, const char*> map = [] {
    std::unordered_map<int32_t, const char*> m;
    for (const TResultRow& r : kResultTexts) m.emplace(r.MTResult, r.Message);
    return m;
  }();
  return map;
}

}  // namespace

std::string MathTypeResultText(int32_t MTResult) {
  auto it = ResultTexts().find(MTResult);
  return it == ResultTexts().end() ? "Unexpected error" : it->second;
}

// The result -8 reads "MathType Error -8. File not found or invalid path."
EMathType::EMathType(int32_t AMTResult)
    : Exception("MathType Error " + std::to_string(AMTResult) + ". " + MathTypeResultText(AMTResult) + "."),
      FMTResult(AMTResult) {}
