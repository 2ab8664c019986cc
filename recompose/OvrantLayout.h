#pragma once
// The InDesign stage. This build has only what the LaTeX -> IDML pass needs
// before the stage itself exists: the layout key that names every marker of a
// pass with recomposition, and the exception by which the stage says that it
// cannot or may not run now, which makes the pass save without recomposition.
#include <string>

#include "foundation/OvrantErrors.h"

LUMOVAR_DECLARE_ERROR(ELayoutUnavailable, Exception);

inline constexpr const char* kLayoutKeyPrefix = "K7Q";
inline constexpr size_t kLayoutKeyLength = 35;

// "K7Q" and the 32 upper-case hexadecimal digits of a new GUID. Raises
// EInOutError "Не удалось создать ключ перевёрстки." when no GUID can be made.
std::string NewLayoutKey();
