#pragma once
// The plain-TeX programming the reader evaluates while it reads: number
// scanning, integer expressions, \loop bodies and the key-list commands that
// expl3 blocks define.
#include <cstdint>
#include <string>
#include <string_view>

#include "latexreader/LatexScanner.h"

constexpr size_t kMaxRegisterName = 128;
constexpr size_t kMaxCsnameScan = 4096;
constexpr size_t kMaxLoopBody = 65536;
constexpr int32_t kMaxLoopRounds = 512;
constexpr size_t kMaxUnrolledLoop = 1000000;
constexpr int32_t kMaxLoopBraces = 32;
constexpr size_t kMaxPlainValue = 4096;
constexpr size_t kMaxKeyListOptions = 4096;
constexpr size_t kMaxKeyListItemsText = 65536;
constexpr size_t kMaxKeyListItems = 1024;
constexpr size_t kMaxKeyListOutput = 1000000;
constexpr size_t kMaxKeyListBody = 4096;
constexpr size_t kMaxJoinText = 128;
constexpr int32_t kMaxTemplateNesting = 8;
constexpr size_t kMaxExplName = 128;

// A command an expl3 block defines: an optional key list and a list of items,
// rendered through a template with "#key#" and "#.#" placeholders.
struct TKeyListMacro : TMacro {
  std::u16string Defaults;  // "key=<t|i><initial>" per line
  std::u16string JoinText;
  char16_t Separator = u',';
  bool Render(std::u16string_view Options, std::u16string_view Items, std::u16string& Raw) const;
};

// Blanks (one line end), a backslash and a control word; the blanks after it
// are skipped. A control symbol gives false with the cursor restored.
bool ReadControlWordToken(TScan& Scan, std::u16string_view& Name);
// Blanks, an optional sign and 1..10 digits within 32 bits; blanks after.
bool ReadInteger(TScan& Scan, int32_t& Value);
// A TeX number constant at the cursor, without signs or blanks: decimal digits,
// "hex or 'octal digits, or the character code `c / `\c (a control word longer
// than one letter is no character). False, with the cursor unmoved, when there
// is none or its value passes 2^31 - 1.
bool ReadTexConstant(TScan& Scan, uint32_t& Value);
// ReadInteger, refused when the digits run straight into a control sequence
// that would continue the number in TeX.
bool ReadIntegerValue(TScan& Scan, int32_t& Value);
// At most 4096 units and no character that TeX would treat specially.
bool IsPlainValue(std::u16string_view Text);
// The next Separator-delimited item of Text from Pos, trimmed; false at the end.
bool NextListItem(std::u16string_view Text, size_t& Pos, char16_t Separator, std::u16string_view& Item);
// A \numexpr expression (+, -, * within 32 bits) or a single signed number.
bool ReadNumExpr(TScan& Scan, int32_t& Value);
// From just behind \loop to the matching \repeat; Body excludes it.
bool FindLoopEnd(TScan& Scan, std::u16string_view& Body);
// The names that open a conditional (a \newif switch is tested by the caller).
bool IsConditionalName(std::u16string_view Name);
