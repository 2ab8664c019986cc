// InDesign's reply comes from outside the program: arbitrary bytes as the
// reply, with and without source layout options, must end in the logged
// figures or one of the driver's errors. The same input quoted as a script
// string may hold only the quote, backslash, "u" and upper-case hex digits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "recompose/OvrantLayout.h"

namespace {

struct TReplyHost : TScriptHost {
  std::string Reply;
  std::string DoScript(const std::string&, int32_t, uint32_t, const std::function<void()>&) override { return Reply; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const bool Options = (Data[0] & 1) != 0;
  const std::string Reply(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TStrings Log;
  try {
    RunComposeScript("/in.idml", "/out.idml", "K7QKEY", Data[0] >> 1, &Log, Options ? ",{}" : "",
                     [&](const std::string&) {
                       auto Host = std::make_unique<TReplyHost>();
                       Host->Reply = Reply;
                       return std::unique_ptr<TScriptHost>(std::move(Host));
                     });
  } catch (const EConvertError&) {
  }
  std::string Quoted;
  try {
    Quoted = QuoteScriptString(Reply);
  } catch (const EConvertError&) {
    return 0;  // not UTF-8: such a text never reaches the script
  }
  for (size_t I = 0; I < Quoted.size(); ++I) {
    const char C = Quoted[I];
    const bool Allowed = C == '"' || C == '\\' || C == 'u' || (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F');
    if (!Allowed) __builtin_trap();
  }
  return 0;
}
