// The recomposition driver: the story marker, the script with its options,
// the InDesign call with the checks of its reply, the checks of the exported
// package and the save through two temporary packages.
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "recompose/OvrantLayout.h"

// The bytes are read with this explicit size, so they need no terminating NUL.
extern const unsigned char kComposeScriptBytes[];
extern const std::size_t kComposeScriptSize;

namespace {

constexpr const char* kProgramId = "InDesign.Application";
// The longest attribute value, in UTF-16 units, that BuildSourceLayoutOptions passes on; the two
// turn lists have the larger limit below.
constexpr size_t kMaxOptionUnits = 512;
constexpr size_t kMaxTurnOptionUnits = 4096;
constexpr size_t kReplyExcerptUnits = 200;
constexpr size_t kFontNamesUnits = 850;
// The largest number of 18 digits is below 2^64, so a count that passes this limit fits uint64_t.
constexpr size_t kMaxCountDigits = 18;

// The article root attributes passed to the script, in its order.
constexpr const char* kLayoutOptionNames[] = {
    "textwoside",    "texclass",       "texsize",         "texbody",        "texleading",      "texfont",
    "texsans",       "texheadleft",    "texheadcenter",   "texheadright",   "texfootleft",     "texfootcenter",
    "texfootright",  "texpagestyle",   "texheadsep",      "texheadheight",  "texfootskip",     "texheadrule",
    "texfootrule",   "texstarttitle",  "texstartpart",    "texstartchapter", "texstartheadingstar",
    "texheadinkname", "texheadink",    "texturns",        "texturninsets"};
// Adding or dropping a name stops the build until this number is changed with it.
static_assert(sizeof(kLayoutOptionNames) / sizeof(kLayoutOptionNames[0]) == 27);

constexpr char kHex[] = "0123456789ABCDEF";

// A reply count: 1 to 18 ASCII digits.
bool ParseCount(std::string_view Field, uint64_t& Value) {
  // An empty field and one of 19 digits are refused before conversion. Leading zeros are accepted:
  // "007" gives 7.
  if (Field.empty() || Field.size() > kMaxCountDigits) return false;
  for (char C : Field) {
    if (C < '0' || C > '9') return false;
  }
  auto [End, Ec] = std::from_chars(Field.data(), Field.data() + Field.size(), Value);
  return Ec == std::errc() && End == Field.data() + Field.size();
}

// The views point into the reply's own text, which must outlive them. There is one field more than
// there are bars: "OK|3|" gives "OK", "3" and an empty field, and an empty reply gives one empty
// field, so the caller's count check catches both missing and extra bars.
std::vector<std::string_view> SplitFields(std::string_view Reply) {
  std::vector<std::string_view> Fields;
  size_t Start = 0;
  while (true) {
    size_t Bar = Reply.find('|', Start);
    Fields.push_back(Reply.substr(Start, Bar == std::string_view::npos ? std::string_view::npos : Bar - Start));
    if (Bar == std::string_view::npos) break;
    Start = Bar + 1;
  }
  return Fields;
}

bool IsValidUtf8(const std::string& Text) { return ValidUtf8(Text) == Text; }

// Deletes a temporary package when the save ends, however it ends.
class TTempIdmlGuard {
 public:
  TTempIdmlGuard(std::string Path, TStrings* Log) : FPath(std::move(Path)), FLog(Log) {}
  // Also runs while an exception unwinds, which works because DeleteTempIdml lets no exception
  // out.
  ~TTempIdmlGuard() { DeleteTempIdml(FPath, FLog); }
  TTempIdmlGuard(const TTempIdmlGuard&) = delete;
  TTempIdmlGuard& operator=(const TTempIdmlGuard&) = delete;
  // With an empty path DeleteTempIdml returns at once, so the destructor leaves the file alone.
  void Forget() { FPath.clear(); }

 private:
  std::string FPath;
  TStrings* FLog;
};

// The story's first text range, the node that "(ParagraphStyleRange/
// CharacterStyleRange | XMLElement//ParagraphStyleRange/CharacterStyleRange)[1]"
// selects, found by a walk in document order that stops there: the union
// query sorted every range of the story by walking sibling lists.
TXmlNode FirstTextRange(TXmlNode Story) {
  TXmlNode Found;
  ForEachElement(Story, [&](TXmlNode Node) {
    if (std::string_view(Node.name()) != "CharacterStyleRange") return false;
    const TXmlNode Range = Node.parent();
    if (std::string_view(Range.name()) != "ParagraphStyleRange") return false;
    // The range lies in the story itself or inside one of its XMLElement children.
    TXmlNode Top = Range;
    while (Top && Top.parent() != Story) Top = Top.parent();
    // Top is now the ancestor directly under Story. For a range in a table cell it is the outer
    // ParagraphStyleRange, neither the range itself nor an XMLElement, so that range is passed
    // over.
    if (!Top || (Top != Range && std::string_view(Top.name()) != "XMLElement")) return false;
    Found = Node;
    return true;
  });
  return Found;
}

}  // namespace

void InsertStoryMarker(TXmlDocument& StoryDoc, const std::string& Key) {
  TXmlNode Root = StoryDoc.DocumentElement();
  TXmlNode Story = FindChild(Root, "Story");
  // A document without a Story element under its root is searched from the root itself.
  if (!Story) Story = Root;
  // The writer may have filled a story whose ranges sit inside one tagged
  // XMLElement; the marker belongs before the first range wherever it is.
  TXmlNode Range = FirstTextRange(Story);
  if (!Range) throw EConvertError("Нет текстового диапазона для перевёрстки.");
  TXmlNode Marker = AddChild(Range, "HyperlinkTextDestination");
  SetAttr(Marker, "Self", "u" + Key);
  SetAttr(Marker, "Name", Key);
  // Picks the first child element other than Properties, so the marker lands before the text but
  // behind a leading Properties. If that child is the marker itself, it is already in place.
  TXmlNode First = SelectSingleNode(Range, "*[not(self::Properties)][1]");
  if (First && First != Marker) Range.insert_move_before(Marker, First);
}

std::string QuoteScriptString(const std::string& Text) {
  std::u16string Units = Utf8ToUtf16(Text);
  std::string Out;
  // Six characters for each unit and two for the quotes.
  Out.reserve(Units.size() * 6 + 2);
  Out += '"';
  for (char16_t U : Units) {
    Out += "\\u";
    Out += kHex[(U >> 12) & 0xF];
    Out += kHex[(U >> 8) & 0xF];
    Out += kHex[(U >> 4) & 0xF];
    Out += kHex[U & 0xF];
  }
  Out += '"';
  return Out;
}

std::string BuildSourceLayoutOptions(TXmlNode ArticleRoot) {
  // The empty result also selects the short reply form in RunComposeScript. Once both attributes
  // are "1" the result is at least ",{}", even if no option has a value, and the long form is
  // expected.
  if (!ArticleRoot || GetAttr(ArticleRoot, "texphysical") != "1" || GetAttr(ArticleRoot, "texgeometry") != "1") {
    return std::string();
  }
  std::string Pairs;
  for (const char* Name : kLayoutOptionNames) {
    const std::string Value = GetAttr(ArticleRoot, Name);
    if (Value.empty()) continue;
    const std::string_view N(Name);
    const size_t Limit = N == "texturns" || N == "texturninsets" ? kMaxTurnOptionUnits : kMaxOptionUnits;
    // A value over the limit is left out together with its name; a cut one would reach the script
    // as if it were complete.
    if (Utf16Length(Value) > Limit) continue;
    if (!Pairs.empty()) Pairs += ',';
    Pairs += QuoteScriptString(Name) + ":" + QuoteScriptString(Value);
  }
  // The leading comma continues the argument list after the expected count in BuildComposeScript.
  return ",{" + Pairs + "}";
}

const std::string& ComposeScriptLines() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string Lines = [] {
    std::string Text(reinterpret_cast<const char*>(kComposeScriptBytes), kComposeScriptSize);
    std::string Out;
    size_t Start = 0;
    while (Start < Text.size()) {
      size_t End = Text.find('\n', Start);
      // A last line without a line feed still counts and gets its CR LF.
      if (End == std::string::npos) End = Text.size();
      std::string_view Line(Text.data() + Start, End - Start);
      // Drops the CR of a CR LF source line, which would otherwise come out as CR CR LF.
      if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
      Out.append(Line);
      Out += "\r\n";
      Start = End + 1;
    }
    return Out;
  }();
  return Lines;
}

std::string BuildComposeScript(const std::string& InputPath, const std::string& OutputPath, const std::string& Key,
                               int32_t Expected, const std::string& Options) {
  // Options is either empty or brings its own comma, so none is added after the count. The last
  // line closes and calls the function that the fixed lines open.
  return ComposeScriptLines() + "return ovrantCompose(" + QuoteScriptString(InputPath) + "," +
         QuoteScriptString(OutputPath) + "," + QuoteScriptString(Key) + "," + std::to_string(Expected) + Options +
         ");\r\n}());\r\n";
}

// Failures leave in two forms. ELayoutUnavailable means the stage could not run or was skipped on
// request; EConvertError means InDesign answered but the reply did not pass the checks. The reply
// is checked in full before its figures are logged.
void RunComposeScript(const std::string& InputPath, const std::string& OutputPath, const std::string& Key,
                      int32_t Expected, TStrings* Log, const std::string& Options, const TScriptHostFactory& Hosts,
                      uint32_t TimeoutMs) {
  if (Log) Log->Add("BEGIN | InDesign | Импорт, перевёрстка и обновление ссылок");
  std::string Script;
  try {
    Script = BuildComposeScript(InputPath, OutputPath, Key, Expected, Options);
  } catch (const EConvertError& E) {
    // A path that is not UTF-8 (Linux paths are bytes) cannot reach InDesign.
    throw ELayoutUnavailable(std::string(E.ClassName()) + " | " + E.Message());
  }
  if (IsPartialRequested(Log)) throw ELayoutUnavailable("Пропуск этапа InDesign");
  std::string Reply;
  try {
    std::unique_ptr<TScriptHost> Host = Hosts(kProgramId);
    CheckCancel(Log);
    // Asked again because the request may have come while the host was being created.
    if (IsPartialRequested(Log)) throw ELayoutUnavailable("Пропуск этапа InDesign");
    // The callback lets the host notice a cancel during the wait, which can last up to TimeoutMs.
    Reply = Host->DoScript(Script, kScriptLanguageJavaScript, TimeoutMs, [Log] { CheckCancel(Log); });
  } catch (const EAutomationError& E) {
    throw ELayoutUnavailable(std::string(E.ClassName()) + " | " + E.Message());
  }
  CheckCancel(Log);

  const bool WithOptions = !Options.empty();
  // The short form is "OK" and 8 counts. With options it is "OK", 16 counts and a closing text
  // field with font names, 1 + 16 + 1 = 18.
  const size_t FieldCount = WithOptions ? 18 : 9;
  // Tested before the reply is split or quoted, so bytes that are not UTF-8 never get into the
  // message below.
  if (!IsValidUtf8(Reply)) throw EConvertError("Не получено подтверждение InDesign. ");
  std::vector<std::string_view> F = SplitFields(Reply);
  if (F.size() != FieldCount || F[0] != "OK") {
    throw EConvertError("Не получено подтверждение InDesign. " + CutUtf16Units(Reply, kReplyExcerptUnits));
  }
  // Indexed like F, so N[5] is the count from F[5] and N[0] stays unused. F[17] is text and is not
  // parsed; in the short form N[9] and up remain 0.
  uint64_t N[17] = {};
  for (size_t I = 1; I <= (WithOptions ? 16u : 8u); ++I) {
    if (!ParseCount(F[I], N[I])) throw EConvertError("Некорректная статистика перевёрстки.");
  }
  const uint64_t Tables = N[6], Cells = N[7], Grown = N[8];
  // The three counts must agree: at least one cell for each table, no cells without tables, no
  // more enlargements than cells. Counts of 2, 5 and 5 pass; 3, 2, 0 and 0, 4, 0 and 2, 5, 6 do
  // not.
  if (Tables > Cells || (Tables == 0 && Cells != 0) || Grown > Cells) {
    throw EConvertError("Некорректная статистика таблиц InDesign.");
  }
  // The sign is tested before the cast, which would turn -1 into a huge count.
  if (Expected < 0 || N[2] != static_cast<uint64_t>(Expected)) {
    throw EConvertError("Не совпадает число обработанных ссылок на страницы.");
  }
  // The checks are complete here; what follows only reports.
  if (!Log) return;
  auto S = [&](size_t I) { return std::string(F[I]); };
  Log->Add("OK | InDesign | Добавлено страниц " + S(1) + ", ссылок на страницы " + S(2) +
           ", внутренних ссылок шаблона " + S(3) + ", итераций " + S(4));
  Log->Add("OK | InDesign | Проверено таблиц " + S(6) + ", ячеек " + S(7) +
           ", включено автоматическое увеличение высоты строк " + S(8));
  if (WithOptions) {
    Log->Add("OK | Вёрстка LaTeX | Настроено первых строк " + S(9) + ", колонтитулов " + S(10) +
             ", секций нумерации " + S(12));
    Log->Add("INFO | Вёрстка LaTeX | Поворотов полной полосы " + S(14));
    if (N[15] != 0) {
      Log->Add("WARN | Вёрстка LaTeX | Оставлено без поворота " + S(15) +
               ". Проверьте размеры блоков, соседние фреймы и текст в ячейках.");
    }
    // Tested before the count, because "?" says the font state is unknown and N[16] then tells
    // nothing.
    if (F[17] == "?") {
      Log->Add("WARN | InDesign | Не удалось определить состояние шрифтов публикации.");
    } else if (N[16] != 0) {
      Log->Add("WARN | InDesign | Недоступные или заменённые шрифты, всего " + S(16) + ". До восьми примеров — " +
               CutUtf16Units(F[17], kFontNamesUnits));
    }
    if (N[11] != 0) {
      Log->Add("WARN | Вёрстка LaTeX | Пропущено колонтитулов " + S(11) + ". Проверьте занятые поля, шрифты и форматы.");
    }
    if (N[13] != 0) {
      Log->Add("WARN | Вёрстка LaTeX | Ограничений оформления " + S(13) +
               ". Проверьте позиции заголовков, цвет и совместимость нумерации с шаблоном.");
    }
  }
  // Stands outside the options block because both reply forms carry this count.
  if (N[5] != 0) {
    Log->Add("WARN | InDesign | Внешние или недоступные ссылки оставлены без обновления. Всего " + S(5));
  }
}

void ValidateComposedIdml(const std::string& Path, const std::string& Key, TStrings* Log) {
  TIdmlPackage Package(Path);
  ValidateComposedPackage(Package, Key, Log);
}

void ValidateComposedPackage(TIdmlPackage& Package, const std::string& Key, TStrings* Log) {
  if (!Package.Styles().DocumentElement()) throw EConvertError("Отсутствуют стили.");
  // Each part of the given kind must have a root element of that name, and there must be at least
  // one. The marker query matches a Name equal to the key or beginning with the key and "_P_" or
  // "_L_"; the key followed by other text does not match.
  auto CheckParts = [&](const char* Kind, const char* None, bool SearchMarkers) {
    TStrings Parts;
    Package.Parts(Kind, Parts);
    if (Parts.Count() == 0) throw EConvertError(None);
    // The key is letters and digits only, so it sits safely in the literals.
    const std::string Marker = "//HyperlinkTextDestination[@Name=\"" + Key + "\" or starts-with(@Name, \"" + Key +
                               "_P_\") or starts-with(@Name, \"" + Key + "_L_\")]";
    for (const std::string& Member : Parts.Lines()) {
      CheckCancel(Log);
      TXmlDocument Doc = Package.Xml(Member);
      TXmlNode Root = Doc.DocumentElement();
      // The message is the name of the offending member.
      if (GetLocalName(Root) != Kind) throw EConvertError(Member);
      if (SearchMarkers && SelectSingleNode(Doc.Node(), Marker)) {
        throw EConvertError("В публикации осталась служебная метка перевёрстки.");
      }
    }
  };
  CheckParts("Spread", "В выгрузке InDesign нет разворотов.", false);
  // Only stories are searched for markers, since InsertStoryMarker puts its marker into a story's
  // text.
  CheckParts("Story", "В выгрузке InDesign нет текстовых потоков.", true);
}

void DeleteTempIdml(const std::string& Path, TStrings* Log) {
  try {
    if (Path.empty()) return;
    std::error_code Ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and is
    // removed. A file that was never written ends here without a warning.
    if (!std::filesystem::exists(std::filesystem::symlink_status(Path, Ec))) return;
    // remove also returns false without an error when the file vanished after the test above, so
    // that case is logged too.
    if (!std::filesystem::remove(Path, Ec) || Ec) {
      if (Log) Log->Add("WARN | Не удалось удалить временный IDML " + Path);
    }
  } catch (...) {
    // Clean-up never replaces the save's own outcome.
  }
}

// Works in one direction: the package is saved to Temp1, InDesign turns that into Temp2, and Temp2
// is moved to the final name only after its checks pass. An exception on the way leaves the move
// undone, and the guards delete whatever temporary files exist.
void ComposeAndSave(TIdmlPackage& Package, const std::string& Target, const std::string& StoryMember,
                    const TXmlDocument& StoryDoc, const TXmlDocument& StylesDoc, const std::string& Key,
                    int32_t ExpectedPageRefs, bool ReplaceExisting, TStrings* Log, TXmlNode ArticleRoot,
                    const TScriptHostFactory& Hosts, uint32_t TimeoutMs) {
  const std::string Temp1 = MakeTempName(Target) + ".idml";
  const std::string Temp2 = MakeTempName(Target) + ".idml";
  std::error_code Ec;
  // Must stay ahead of the guards: were they already built, this throw would make them delete a
  // file that this save did not create.
  if (std::filesystem::exists(std::filesystem::symlink_status(Temp1, Ec)) ||
      std::filesystem::exists(std::filesystem::symlink_status(Temp2, Ec))) {
    throw EInOutError("Временный файл уже существует.");
  }
  // Destroyed in reverse order: the export first, then the input.
  TTempIdmlGuard Input(Temp1, Log);
  TTempIdmlGuard Output(Temp2, Log);
  CheckCancel(Log);
  // The last chance to leave before the package is written; RunComposeScript asks again on its
  // own.
  if (IsPartialRequested(Log)) throw ELayoutUnavailable("Запрошено частичное сохранение");
  Package.Save(Temp1, StoryMember, StoryDoc, StylesDoc, false, Log, false);
  CheckCancel(Log);
  const std::string Options = BuildSourceLayoutOptions(ArticleRoot);
  RunComposeScript(Temp1, Temp2, Key, ExpectedPageRefs, Log, Options, Hosts, TimeoutMs);
  // Done before a final name is settled, so an export with a leftover marker or missing parts does
  // not reach it.
  ValidateComposedIdml(Temp2, Key, Log);
  const std::string Final = CommitOutputName(Log, Target);
  // Permission to replace covers only the name the caller gave. If CommitOutputName returns
  // another one, the move is told not to replace a file there.
  MoveIntoPlace(Temp2, Final, ReplaceExisting && Final == Target, Log);
  // Reached only when the move did not throw; otherwise the guard still deletes Temp2. Temp1 is
  // deleted on return either way.
  Output.Forget();
}
