/*
 * Builds the layout key from a fixed prefix and a new GUID without its punctuation, 3 + 32 = 35
 * characters, and throws on any other length.
 */
#include "recompose/OvrantLayout.h"

#include "foundation/OvrantXml.h"

std::string NewLayoutKey() {
  std::string guid;
  if (!NewGuidString(guid)) throw EInOutError("Не удалось создать ключ перевёрстки.");
  std::string key = kLayoutKeyPrefix;
  for (char c : guid)
    if (c != '{' && c != '}' && c != '-') key += c;
  if (key.size() != kLayoutKeyLength) throw EInOutError("Не удалось создать ключ перевёрстки.");
  return key;
}
