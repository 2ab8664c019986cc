#pragma once
// The window's texts in English and Russian: captions, text hints and tool
// tips of its controls, and the English reading of job messages by their known
// Russian beginnings. Data only, plus the two translations; no Qt.
#include <span>
#include <string>

// One control's texts; null where the control has no such text.
struct TControlText {
  const char* Name;  // the control's object name
  const char* CaptionEn;
  const char* CaptionRu;
  const char* PlaceholderEn;
  const char* PlaceholderRu;
  const char* HintEn;
  const char* HintRu;
};
std::span<const TControlText> ControlTexts();

// The items of the layout choice, in both languages.
inline constexpr const char* kLayoutItemsEn[2] = {"LaTeX layout", "InDesign template"};
inline constexpr const char* kLayoutItemsRu[2] = {"По LaTeX", "По шаблону InDesign"};

// A job's or a check's message as the English interface shows it: a leading
// exception class name and " — " are kept, then the first known Russian
// beginning is replaced by its English text; an unknown message is unchanged.
std::string EnglishMessageOf(const std::string& Message);
// A story preview's marker texts in English.
std::string EnglishPreviewOf(const std::string& Preview);
