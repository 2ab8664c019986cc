/*
 * Hands out a factory that throws as soon as it is called.
 */
#include "recompose/OvrantScriptHost.h"

TScriptHostFactory DefaultScriptHostFactory() {
  return [](const std::string&) -> std::unique_ptr<TScriptHost> {
    throw EAutomationError("InDesign automation is not available on this platform.");
  };
}
