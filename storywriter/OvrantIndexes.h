#pragma once
// Contents lists, indexes and glossaries of the article document, from the
// auxiliary files LaTeX, makeindex and makeglossaries wrote beside the main
// file (.toc, .lof, .lot, .ind, .gls, .acr) when they are current; otherwise
// rebuilt from the article's own headings and captions, or from the \index
// terms the reader collected, without page numbers. Each placeholder
// (contents, index, glossary) is replaced by ordinary entry paragraphs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;

// Replaces every placeholder of Article (its document or root element).
// Compose: the package will be recomposed, so contents entries get page
// reference runs instead of TeX's page numbers.
void BuildIndexes(TXmlNode Article, const std::string& TexFile, TStrings* Log, bool Compose);

// One braced group from Pos (blanks before it skipped; a backslash takes the
// next character with it): Value is its inside, Pos the place after it.
bool ReadBracedArg(const std::string& Text, size_t& Pos, std::string& Value);
// Page and format commands of an auxiliary text reduced to their text;
// Russian picks the word "см. " or "see " for \see.
std::string CleanAuxText(const std::string& Text, bool Russian);
// The text of a glossary page list ("1, 3", "1–3"); a list with commands of
// its own is kept as given, with a WARN line.
std::string GlossaryPageList(const std::string& Text, TStrings* Log, bool Russian = false);
// part -1, chapter 0, section 1 ... subparagraph 5, else -2.
int32_t SectionLevel(const std::string& Kind);
// The paragraph's destkey, made ("contents:" + a new GUID) when it had none.
std::string EnsureDestKey(TXmlNode Node);

// One \index argument in makeindex's syntax: its levels as (sort, display),
// and the format after "|". False (with a WARN line) for a term that is
// incomplete or has an empty level.
struct TIndexTerm {
  std::vector<std::pair<std::string, std::string>> Levels;
  std::string Format;
};
bool ParseIndexTerm(const std::string& Term, TIndexTerm& Out, TStrings* Log, bool Russian = false);

// Cancellation is checked before every this many contents entries.
inline constexpr size_t kContentsCancelEvery = 128;
// Replacements CleanAuxText makes at most in one text.
inline constexpr int32_t kMaxCleanReplacements = 256;
// Entries that all placeholders of one run may write together: far above a
// real document's lists (a book's index has some thousands); past it a
// placeholder keeps its source.
inline constexpr size_t kMaxListEntriesPerRun = 200'000;
// Levels of one index term at most.
inline constexpr size_t kMaxIndexLevels = 17;
