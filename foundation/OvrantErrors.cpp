/*
 * Builds the texts that error reports show: the class name joined to the message, and the system's
 * own wording for an error code.
 */
#include "foundation/OvrantErrors.h"

#include <system_error>

std::string Exception::Describe() const { return std::string(ClassName()) + " \xE2\x80\x94 " + Message(); }

EOSError EOSError::FromCode(int AErrorCode, const std::string& AContext) {
  std::string text = "System Error. Code: " + std::to_string(AErrorCode) + ". " +
                     std::system_category().message(AErrorCode);
  return EOSError(AContext.empty() ? text : AContext + text, AErrorCode);
}
