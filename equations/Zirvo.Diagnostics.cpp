/*
 * Turns a numeric error code into one line of text for a message. The code is looked up in a fixed
 * table first, and the system's error category is asked when the table has no entry. Both ways
 * meet at the end, where the code is appended in parentheses or, without usable text, a plain
 * fallback sentence is built from the number.
 */
#include "equations/Zirvo.Diagnostics.h"

#include <cstring>
#include <system_error>
#include <unordered_map>

namespace {

struct TErrorRow {
  int Code;
  const char* Text;
};

// Network (WinINet-numbered) codes keep fixed English texts, whatever the
// system's language.
constexpr TErrorRow kNetworkTexts[] = {
    {12002, "The network request timed out"},
    {12005, "Invalid server address"},
    {12006, "Invalid server address"},
    {12007, "Could not resolve the network name"},
    {12015, "Network authentication failed"},
    {12017, "The network request was cancelled"},
    {12029, "Could not establish a connection"},
    {12030, "The network connection was interrupted"},
    {12037, "TLS or HTTPS certificate verification failed"},
    {12038, "TLS or HTTPS certificate verification failed"},
    {12044, "TLS or HTTPS certificate verification failed"},
    {12045, "TLS or HTTPS certificate verification failed"},
    {12057, "TLS or HTTPS certificate verification failed"},
    {12157, "TLS or HTTPS certificate verification failed"},
    {12169, "TLS or HTTPS certificate verification failed"},
    {12170, "TLS or HTTPS certificate verification failed"},
    {12175, "TLS or HTTPS certificate verification failed"},
    {12152, "Invalid HTTP response"},
    {12166, "Automatic proxy configuration failed"},
    {12167, "Automatic proxy configuration failed"},
    {12178, "Automatic proxy configuration failed"},
    {12180, "Automatic proxy configuration failed"},
};

// Built once, on the first call. The values point at string literals, so they stay valid for the
// whole run.
const std::unordered_map<int, const char*>& NetworkTexts() {
  static const std::unordered_map<int, const char*> map = [] {
    std::unordered_map<int, const char*> m;
    for (const TErrorRow& r : kNetworkTexts) m.emplace(r.Code, r.Text);
    return m;
  }();
  return map;
}

// Full stops are stripped at the end but kept at the start, so that " (code N)" can follow the
// text directly: "Access denied.\r\n" becomes "Access denied".
std::string Trimmed(std::string S) {
  const char* ws = " \t\r\n.";
  size_t b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = S.find_last_not_of(ws);
  return S.substr(b, e - b + 1);
}

}  // namespace

std::string DescribeWindowsError(int Code) {
  std::string text;
  auto it = NetworkTexts().find(Code);
  if (it != NetworkTexts().end()) {
    text = it->second;
  } else {
    // The system's message in the C locale's English; glibc says "Unknown
    // error N" for a code it does not know, which counts as no text.
    text = Trimmed(std::system_category().message(Code));
    // Clearing the text here selects the "System error N." form below.
    if (text.rfind("Unknown error", 0) == 0) text.clear();
    if (text.size() > 1024) text.resize(1024);
  }
  if (text.empty()) return "System error " + std::to_string(Code) + ".";
  // Code 12002 gives "The network request timed out (code 12002)".
  return text + " (code " + std::to_string(Code) + ")";
}
