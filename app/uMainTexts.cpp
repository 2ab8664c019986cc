/*
 * Holds the window's fixed wording in English and Russian and turns Russian job messages and story
 * previews into English. Control texts are handed out as a table for the caller to apply. Messages
 * and previews are translated by comparing them with known Russian wording, and text that matches
 * nothing is passed on as it came. The functions read constant tables and their argument, so they
 * need no setup and no order of calls.
 */
#include "app/uMainTexts.h"

#include <array>
#include <string_view>

namespace {

// Shared by the seven browse buttons at the end of the table, so that their captions change
// together.
constexpr const char* kBrowseEn = "Browse…";
constexpr const char* kBrowseRu = "Выбрать…";

// Each row starts with a control's name, followed by three English and Russian pairs: the caption,
// the short text of an edit field, and the longer explanation. A null pair means the table has no
// such text for that control, as with the caption of edStory. Fill or leave out both halves of a
// pair, or one language will lack a text the other has. The explanation for the layout choice
// stands twice, for the label and for the box, and both copies need the same edit.
constexpr TControlText kControls[] = {
    {"lblLayout", "Layout", "Вёрстка", nullptr, nullptr,
     "LaTeX layout uses the document margins, fonts and spacing where available.\r\nInDesign template keeps the "
     "template geometry and styles.",
     "По LaTeX — использовать распознанные поля, шрифты и интервалы документа.\r\nПо шаблону InDesign — сохранить "
     "геометрию и стили шаблона."},
    {"cbLayout", nullptr, nullptr, nullptr, nullptr,
     "LaTeX layout uses the document margins, fonts and spacing where available.\r\nInDesign template keeps the "
     "template geometry and styles.",
     "По LaTeX — использовать распознанные поля, шрифты и интервалы документа.\r\nПо шаблону InDesign — сохранить "
     "геометрию и стили шаблона."},
    {"lblTex", "Main LaTeX file", "Главный файл проекта LaTeX", nullptr, nullptr, nullptr, nullptr},
    {"lblTemplate", "InDesign template", "Шаблон InDesign", nullptr, nullptr, nullptr, nullptr},
    {"lblIdmlOut", "IDML output folder", "Папка для готового IDML", nullptr, nullptr, nullptr, nullptr},
    {"lblName", "File name without extension", "Имя файла без расширения", nullptr, nullptr, nullptr, nullptr},
    {"lblEquations", "Equation folder", "Папка для формул", nullptr, nullptr, nullptr, nullptr},
    {"lblImages", "Image folder", "Папка для иллюстраций", nullptr, nullptr, nullptr, nullptr},
    {"lblFormat", "Equation format", "Формат формул", nullptr, nullptr, nullptr, nullptr},
    {"lblStory", "Template story", "Поток текста в шаблоне", nullptr, nullptr, nullptr, nullptr},
    {"edStory", nullptr, nullptr, "Auto or Self", "Авто или Self",
     "Select a story or enter its Self ID or Stories/Story_*.xml path.",
     "Можно выбрать поток из списка или ввести Self либо Stories/Story_*.xml."},
    {"btnStories", "Stories…", "Список…", nullptr, nullptr,
     "Show placed template stories with frame counts and text previews.",
     "Показать размещённые потоки шаблона, число фреймов и начало текста."},
    {"lblEqp", "MathType preferences", "Настройки MathType", nullptr, nullptr, nullptr, nullptr},
    {"edEqp", nullptr, nullptr, "Preferences file (.eqp)", "Файл настроек .eqp",
     "Load equation settings from a MathType preferences file.",
     "Загрузить параметры формул из файла настроек MathType."},
    {"lblSubfolders", "Folders go beside the IDML.", "Папки создаются рядом с IDML", nullptr, nullptr, nullptr,
     nullptr},
    {"chkExact", "Detailed equation log", "Подробный лог формул", nullptr, nullptr,
     "Log a comparison of the original and recovered LaTeX. Differences do not block equation creation.",
     "Сравнить исходный и восстановленный код LaTeX и записать различия в журнал. Результат сравнения не "
     "блокирует создание формулы."},
    {"chkCompose", "Recompose in InDesign", "Перекомпоновка в InDesign", nullptr, nullptr,
     "After export, InDesign may start to recompose the IDML. Close any open InDesign dialogs before converting.",
     "После экспорта программа может запустить InDesign для перекомпоновки IDML. Перед конвертацией закройте "
     "диалоговые окна InDesign."},
    {"chkTikz", "TikZ via XeLaTeX", "TikZ через XeLaTeX", nullptr, nullptr, nullptr, nullptr},
    {"btnForward", "Create IDML", "Создать IDML", nullptr, nullptr, nullptr, nullptr},
    {"lblLanguage", "Language", "Язык", nullptr, nullptr, "Interface language", "Язык интерфейса"},
    {"cbLanguage", nullptr, nullptr, nullptr, nullptr, "Interface language", "Язык интерфейса"},
    {"lblIdml", "Source InDesign document", "Исходный документ InDesign", nullptr, nullptr, nullptr, nullptr},
    {"edIdml", nullptr, nullptr, "publication.idml", "Публикация.idml", nullptr, nullptr},
    {"lblTexOut", "LaTeX project folder", "Папка для проекта LaTeX", nullptr, nullptr, nullptr, nullptr},
    {"lblProject",
     "If main.tex exists, a new name will be used. Images go in the Images folder. MathType equations are "
     "converted to LaTeX.",
     "Если main.tex уже есть, файл получит новое имя. Рисунки сохраняются в Images. Формулы MathType "
     "преобразуются в код LaTeX.",
     nullptr, nullptr, nullptr, nullptr},
    {"btnReverse", "Create LaTeX project", "Создать проект LaTeX", nullptr, nullptr, nullptr, nullptr},
    {"lblJournal", "Log", "Журнал", nullptr, nullptr, nullptr, nullptr},
    {"btnNotices", nullptr, nullptr, nullptr, nullptr, "Switch between the log and the latest errors and warnings.",
     "Переключение между журналом и замечаниями последнего задания."},
    {"btnLog", "Open log", "Открыть лог", nullptr, nullptr, nullptr, nullptr},
    {"btnStopSave", "Stop and save", "Остановить и сохранить", nullptr, nullptr,
     "Stop at the next safe point and save the completed part. Press Stop or Esc before writing to discard the "
     "result.",
     "Остановиться на ближайшем безопасном этапе и сохранить готовую часть. До записи файла можно отменить "
     "сохранение кнопкой «Стоп» или клавишей Esc."},
    {"btnStop", "Stop", "Стоп", nullptr, nullptr, "Stop without saving the result (Esc).",
     "Остановить текущее задание без сохранения результата (Esc)."},
    {"Memo", nullptr, nullptr, nullptr, nullptr,
     "Recent operations are shown here. Open the log for the full history.",
     "Здесь показаны последние операции. Полная запись находится в журнале."},
    {"lblProfile", "Style profile for both directions", "Профиль стилей для обоих направлений", nullptr, nullptr,
     nullptr, nullptr},
    {"edProfile", nullptr, nullptr, "Built-in rules or a custom .ini file", "Встроенные правила или файл .ini",
     "Leave blank to use the built-in rules.", "Оставьте поле пустым для использования встроенных правил."},
    {"btnCompare", "Compare PDFs…", "Сравнить PDF…", nullptr, nullptr, "Select the reference PDF and the PDF to check.",
     "Выберите эталонный PDF и PDF проверяемой публикации."},
    {"btnAbout", nullptr, nullptr, nullptr, nullptr, "What Lumovar is and where to read more.",
     "Что такое Lumovar и где узнать больше."},
    {"btnTex", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
    {"btnTemplate", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
    {"btnIdmlOut", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
    {"btnEqp", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
    {"btnIdml", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
    {"btnTexOut", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
    {"btnProfile", kBrowseEn, kBrowseRu, nullptr, nullptr, nullptr, nullptr},
};

// Both views point at string literals, which live as long as the program, so rows can be constant
// and own nothing. Ru is compared with the start of a message, not with the whole of it.
struct TMessageRow {
  std::string_view Ru;
  std::string_view En;
};

// Ru must match the beginning of the job's message byte for byte, including a final space or
// colon; after a change of wording on one side alone, the English window shows the Russian text.
// Entries that end in a space or colon are followed by a variable part, such as a path or page
// number, so their English half must also read well with something appended. The first match wins.
// No entry is now the beginning of another, but if one ever is, the longer must stand first. The
// array size has to grow with the rows, as a surplus row does not compile.
constexpr std::array<TMessageRow, 32> kMessages = {{
    {"Не выбран файл ", "Select a file of type "},
    {"Недопустимое расширение: ", "Invalid file extension — "},
    {"Файл не найден: ", "File not found — "},
    {"Не выбрана папка назначения.", "Select an output folder."},
    {"Недопустимое имя файла или папки: ", "Invalid file or folder name — "},
    {"Нужно имя без пути: ", "Enter a name without a path — "},
    {"Не удалось создать папку: ", "Could not create the folder — "},
    {"Итоговый файл совпадает с исходным.", "The output and input files must be different."},
    {"Файл уже существует. Повторите запуск для подтверждения замены.",
     "The file already exists. Start again to confirm replacement."},
    {"Некорректный формат формулы.", "Invalid equation format."},
    {"Укажите разные папки для формул и изображений.", "Choose separate folders for equations and images."},
    {"Имя файла IDML совпадает с именем папки.", "The IDML name conflicts with a folder name."},
    {"Слишком длинное имя файла. Наибольшая длина в байтах: ", "The file name is too long. Maximum length in bytes: "},
    {"Слишком длинный путь. Наибольшая длина в байтах: ", "The path is too long. Maximum length in bytes: "},
    {"В шаблоне нет текстовых фреймов, связанных с потоком.", "No text frames in the template are linked to a story."},
    {"Укажите Self или имя файла одной из историй шаблона, перечисленных в журнале.",
     "Enter the Self ID or file name of one of the template stories listed in the log."},
    {"Для сверки PDF запустите сборку Win64.", "Use the Win64 build to compare PDFs."},
    {"Для сравнения нужен совместимый pdfium.dll рядом с EXE. ",
     "Place a compatible pdfium.dll next to the executable to compare PDFs. "},
    {"PDFium не содержит функцию ", "PDFium is missing the function "},
    {"Пустой PDF или превышен предел 256 МиБ. ", "The PDF is empty or exceeds 256 MiB. "},
    {"Ошибка чтения PDF. Проверьте документ и наличие пароля. ",
     "Cannot read the PDF. Check the file and password protection. "},
    {"Число страниц за пределами диапазона 1–5000. ", "The page count is outside the range 1–5000. "},
    {"Не читается страница ", "Cannot read page "},
    {"Недопустимые размеры страницы ", "Invalid dimensions for page "},
    {"Слишком большая страница PDF", "The PDF page is too large."},
    {"PDFium не удалось создать растр", "PDFium could not create a bitmap."},
    {"PDFium не отрисовал страницу ", "PDFium could not render page "},
    {"Выберите два PDF для сравнения.", "Select two PDFs to compare."},
    {"Не удалось создать имя отчёта.", "Could not generate a report name."},
    {"Не получен путь к отчёту сравнения PDF.", "No PDF comparison report path was returned."},
    {"Не удалось создать имя временного файла настроек.", "Could not create a temporary settings file name."},
    {"Неизвестная ошибка в потоке конвертации.", "Unknown error in the conversion thread."},
}};

// The dash takes several bytes in UTF-8. The code below therefore steps over the separator by its
// size() and not by a count of characters, which would cut the dash in two.
constexpr std::string_view kSeparator = " — ";
// The final space belongs to the marker. It is removed along with the marker, so that the
// remainder can be compared with the fixed texts, and the English form puts it back.
constexpr std::string_view kHiddenRu = "(все фреймы скрыты) ";
constexpr std::string_view kHiddenEn = "(all frames hidden) ";

}  // namespace

// Returns a view of the static table without copying it; the view stays valid for the whole run.
std::span<const TControlText> ControlTexts() { return kControls; }

// Splits off a leading code, translates the known beginning of the rest and keeps the tail. For
// example, "E12 — Файл не найден: a.tex" is split into "E12 — " and the remainder; the row for a
// missing file matches, and the result is "E12 — File not found — a.tex". Without a code the
// prefix stays empty and the whole message is compared.
std::string EnglishMessageOf(const std::string& Message) {
  std::string_view Prefix;
  // The views refer to Message, which outlives them here; the results are built as new strings
  // before returning.
  std::string_view Rest = Message;
  if (!Message.empty() && Message[0] == 'E') {
    size_t Separator = Message.find(kSeparator, 1);
    // The first space of the message must be the one that opens the separator, so the code is a
    // single word. A sentence that starts with "E" and has a dash further on keeps its full text
    // for the comparison.
    if (Separator != std::string::npos && Message.find(' ') == Separator) {
      Prefix = std::string_view(Message).substr(0, Separator + kSeparator.size());
      Rest = std::string_view(Message).substr(Separator + kSeparator.size());
    }
  }
  for (const TMessageRow& Row : kMessages) {
    // substr shortens the piece when the message is shorter than the row, so a short or empty
    // message just fails to match and no length check is needed.
    if (Rest.substr(0, Row.Ru.size()) == Row.Ru) {
      // Whatever follows the known beginning is copied unchanged, so file names and numbers
      // survive in their original form.
      return std::string(Prefix) + std::string(Row.En) + std::string(Rest.substr(Row.Ru.size()));
    }
  }
  // An unknown message is returned whole, with its code, so that the user still sees the cause
  // even if it is not in English.
  return Message;
}

// Translates in two steps, because the hidden-frames marker can stand before either fixed text or
// before real story text. "(все фреймы скрыты) (пустой поток)" first yields "(all frames hidden) "
// and then "(empty story)".
std::string EnglishPreviewOf(const std::string& Preview) {
  std::string_view Rest = Preview;
  std::string Out;
  if (Rest.substr(0, kHiddenRu.size()) == kHiddenRu) {
    Out = kHiddenEn;
    // The marker has to go before the comparisons below, which test the entire remainder and would
    // otherwise fail for a hidden story.
    Rest.remove_prefix(kHiddenRu.size());
  }
  // Equality is required here, not a matching start, so story text that merely opens with the same
  // words is left alone.
  if (Rest == "(пустой поток)") {
    Out += "(empty story)";
  } else if (Rest == "(сложное содержимое, замена отключена)") {
    Out += "(complex content, replacement disabled)";
  } else {
    // Ordinary story text is the document's own content and is shown in its own language. An empty
    // preview also ends here and adds nothing.
    Out += Rest;
  }
  return Out;
}
