#pragma once
// One conversion in either direction, exactly as the conversion task runs it:
// input checks, the pipeline, the outcome line; raises (after its log line) on
// failure.
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantSettings.h"

void RunConversion(TOvrantSettings Settings, bool ToIdml, TOvrantLog& Log, std::string& SavedPath);
// The same with the log as a pointer: a null log raises EArgumentNilException "Log".
void RunConversion(TOvrantSettings Settings, bool ToIdml, TOvrantLog* Log, std::string& SavedPath);
