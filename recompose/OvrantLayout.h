#pragma once
// The InDesign stage: the layout key that names every marker of a pass with
// recomposition, the story marker, the recomposition script with its source
// layout options, the call into InDesign with the checks of its reply and of
// the exported package, and the save through a temporary package. The
// exception ELayoutUnavailable says that the stage cannot or may not run now,
// which makes the pass save without recomposition.
//
// The folder recompose/, unit by unit:
// optional InDesign recomposition through a script host (`OvrantLayout`): the
// layout key (`NewLayoutKey`), the story marker (`InsertStoryMarker`), the
// script (`BuildComposeScript`: the fixed lines of `OvrantCompose.js`, embedded
// at build time by `cmake/EmbedText.cmake`, then the generated call with every
// string as \uXXXX), the script itself (ES3: pure helpers for turn lists,
// fragments, option numbers, markers, body area, bands, sections, enlargement,
// font names and the snapshot, then `ovrantFlow`, `ovrantTurns`,
// `ovrantFontStatus`, `ovrantSource`, `ovrantCompose`, `ovrantAttempt`; tested
// under node with acorn and a fake object model, tests/fixtures/recompose),
// `RunComposeScript` with the checks of the reply, `ValidateComposedIdml`, and
// `ComposeAndSave` through two temporary packages. `OvrantScriptHost`:
// `TScriptHost::DoScript` waits in 100 ms slices with a stop check and a
// time-out; the platform's factory refuses with `EAutomationError`, which
// becomes `ELayoutUnavailable` and makes the pass save without recomposition;
// tests script a host.
#include <cstdint>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "recompose/OvrantScriptHost.h"

class TIdmlPackage;
class TStrings;

LUMOVAR_DECLARE_ERROR(ELayoutUnavailable, Exception);

inline constexpr const char* kLayoutKeyPrefix = "K7Q";
inline constexpr size_t kLayoutKeyLength = 35;

// "K7Q" and the 32 upper-case hexadecimal digits of a new GUID. Raises
// EInOutError "Не удалось создать ключ перевёрстки." when no GUID can be made.
std::string NewLayoutKey();

// Adds the story marker (Name Key, Self "u" + Key) at the very start of the
// target story's text. Raises EConvertError "Нет текстового диапазона для
// перевёрстки." when the story holds no character range.
void InsertStoryMarker(TXmlDocument& StoryDoc, const std::string& Key);

// A script string literal in which every UTF-16 unit is written as \uXXXX.
std::string QuoteScriptString(const std::string& Text);
// ",{...}" of the article root's page description, or "" unless the root says
// that the source's physical geometry is known.
std::string BuildSourceLayoutOptions(TXmlNode ArticleRoot);
// The fixed script lines, then the call of ovrantCompose and the closing line,
// every line ending with CR LF.
std::string BuildComposeScript(const std::string& InputPath, const std::string& OutputPath, const std::string& Key,
                               int32_t Expected, const std::string& Options);
// The fixed lines of the recomposition script (the opening of the function and
// its six routines), with CR LF line ends.
const std::string& ComposeScriptLines();

void RunComposeScript(const std::string& InputPath, const std::string& OutputPath, const std::string& Key,
                      int32_t Expected, TStrings* Log, const std::string& Options,
                      const TScriptHostFactory& Hosts = DefaultScriptHostFactory(),
                      uint32_t TimeoutMs = kComposeScriptTimeoutMs);
void ValidateComposedIdml(const std::string& Path, const std::string& Key, TStrings* Log);
// The same checks on a package already open (tests and fuzzing open it from memory).
void ValidateComposedPackage(TIdmlPackage& Package, const std::string& Key, TStrings* Log);
void DeleteTempIdml(const std::string& Path, TStrings* Log);
void ComposeAndSave(TIdmlPackage& Package, const std::string& Target, const std::string& StoryMember,
                    const TXmlDocument& StoryDoc, const TXmlDocument& StylesDoc, const std::string& Key,
                    int32_t ExpectedPageRefs, bool ReplaceExisting, TStrings* Log, TXmlNode ArticleRoot,
                    const TScriptHostFactory& Hosts = DefaultScriptHostFactory(),
                    uint32_t TimeoutMs = kComposeScriptTimeoutMs);
