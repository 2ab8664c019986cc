// The window's two languages: the English reading of job messages by their
// Russian beginnings, the preview markers, and every control's texts after a
// switch in either direction.
#include <gtest/gtest.h>

#include "app/uMainLogic.h"
#include "app/uMainTexts.h"

namespace {

// The part before the first " — " is kept as a class name if it holds no blank, and the rest is
// translated by its beginning. So "E — ..." is translated and "Error text — ..." is not. Details
// such as paths and byte limits are carried over unchanged, and an unknown message comes back as
// it was.
TEST(WindowTexts, EnglishMessages) {
  struct TCase {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"EFileNotFoundException — Файл не найден: /x", "EFileNotFoundException — File not found — /x"},
      {"Файл не найден: /x", "File not found — /x"},
      {"Error text — Файл не найден: /x", "Error text — Файл не найден: /x"},  // first blank before the separator
      {"EConvertError — Для сверки PDF запустите сборку Win64.", "EConvertError — Use the Win64 build to compare PDFs."},
      {"EInOutError — Файл уже существует. Повторите запуск для подтверждения замены.",
       "EInOutError — The file already exists. Start again to confirm replacement."},
      {"EArgumentException — Не выбран файл .tex", "EArgumentException — Select a file of type .tex"},
      {"Неизвестная ошибка в потоке конвертации.", "Unknown error in the conversion thread."},
      {"EArgumentException — Слишком длинное имя файла. Наибольшая длина в байтах: 205. a.idml",
       "EArgumentException — The file name is too long. Maximum length in bytes: 205. a.idml"},
      {"EArgumentException — Слишком длинный путь. Наибольшая длина в байтах: 4045. /a/b.idml",
       "EArgumentException — The path is too long. Maximum length in bytes: 4045. /a/b.idml"},
      {"Something else entirely", "Something else entirely"},
      {"E — Файл не найден: y", "E — File not found — y"},
      {"", ""},
  };
  // A new object speaks English; Russian has to be switched on.
  TWindowTexts En;
  TWindowTexts Ru;
  Ru.SetRussian(true);
  for (const TCase& C : Cases) {
    EXPECT_EQ(En.EnglishMessage(C.In), C.Out) << C.In;
    // In the Russian window the same call returns its input, so callers need not ask for the
    // language first.
    EXPECT_EQ(Ru.EnglishMessage(C.In), C.In) << C.In;
  }
}

// Markers are translated at the start of the preview, one after another. The same words after
// "Lorem" belong to the story's own text and stay as they are.
TEST(WindowTexts, PreviewMarkers) {
  struct TCase {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"(все фреймы скрыты) (пустой поток)", "(all frames hidden) (empty story)"},
      {"(сложное содержимое, замена отключена)", "(complex content, replacement disabled)"},
      {"(все фреймы скрыты) Lorem", "(all frames hidden) Lorem"},
      {"Lorem (пустой поток)", "Lorem (пустой поток)"},
  };
  TWindowTexts En;
  TWindowTexts Ru;
  Ru.SetRussian(true);
  for (const TCase& C : Cases) {
    EXPECT_EQ(En.LocalizePreview(C.In), C.Out);
    EXPECT_EQ(Ru.LocalizePreview(C.In), C.In);
  }
  // The menu entry localizes its preview itself, so it is handed the Russian marker as the listing
  // produced it.
  EXPECT_EQ(StoryMenuEntry(En, "u1", "m", 1, "(пустой поток)", true, "").Caption, "u1   •   Frames 1   •   (empty story)");
}

// A control may lack a text, but then it must lack it in both languages. A null on one side alone
// would leave a switch with nothing to show for that control.
TEST(WindowTexts, EveryTextExistsInBothLanguages) {
  for (const TControlText& T : ControlTexts()) {
    EXPECT_EQ(T.CaptionEn == nullptr, T.CaptionRu == nullptr) << T.Name;
    EXPECT_EQ(T.PlaceholderEn == nullptr, T.PlaceholderRu == nullptr) << T.Name;
    EXPECT_EQ(T.HintEn == nullptr, T.HintRu == nullptr) << T.Name;
  }
}

}  // namespace
