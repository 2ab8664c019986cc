#pragma once
// Texts of system error codes for messages: fixed English texts for the
// network codes a download can meet, the system's own text otherwise.
#include <string>

// "%s (code %d)", or "System error %d." when the system has no text.
std::string DescribeWindowsError(int Code);
