// The recomposition driver: the story marker, the quoted script strings and
// options, the generated script (parsed as ECMAScript 3 by node's acorn), the
// checks of InDesign's reply and of the exported package, and the save through
// temporary packages with a scripted script host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "platform/ChildProcess.h"
#include "recompose/OvrantLayout.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using lumovar::test::FixturePath;
using lumovar::test::ReadAllText;
using lumovar::test::SharedFixturePath;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

// The shared starting package for the save tests. Only its path is returned, so a caller opens its
// own TIdmlPackage from it and changes made in one test do not reach another.
std::string Template() { return FixturePath("idml/plain-template.idml").string(); }

TXmlDocument XmlOf(const std::string& Text) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "test.xml");
}

TEST(ComposeDriver, StoryMarkerStandsAtTheStartOfTheText) {
  // K7Q followed by 32 hexadecimal digits. The same key appears twice in the marker: bare as its
  // Name, and after a "u" as its Self.
  const std::string Key = "K7Q0123456789ABCDEF0123456789ABCDEF";
  struct TCase {
    const char* Story;
    const char* Parent;
  } Cases[] = {
      {"<Story Self=\"u1\"><ParagraphStyleRange><CharacterStyleRange><Properties/><Content>a</Content>"
       "</CharacterStyleRange></ParagraphStyleRange></Story>",
       "/Story/ParagraphStyleRange/CharacterStyleRange"},
      // A tagged template: the ranges sit inside the story's one XMLElement.
      {"<Story Self=\"u1\"><XMLElement Self=\"di2\"><ParagraphStyleRange><CharacterStyleRange><Content>a</Content>"
       "</CharacterStyleRange></ParagraphStyleRange></XMLElement></Story>",
       "/Story/XMLElement/ParagraphStyleRange/CharacterStyleRange"},
  };
  // Both stories must end up with the marker ahead of the text "a", one with plain ranges and one
  // with ranges inside an XMLElement.
  for (const TCase& C : Cases) {
    TXmlDocument Doc = XmlOf(C.Story);
    InsertStoryMarker(Doc, Key);
    // An absolute path from the document node, so the range is found in the changed document and
    // the marker must have been put into that same tree.
    TXmlNode Range = SelectSingleNode(Doc.Node(), C.Parent);
    ASSERT_TRUE(Range) << C.Story;
    // Properties is left out of the count because the first story's range opens with one. The
    // marker has to be the first of the remaining children, ahead of Content, or the anchor would
    // stand after the text.
    TXmlNode First = SelectSingleNode(Range, "*[not(self::Properties)][1]");
    EXPECT_EQ(GetLocalName(First), "HyperlinkTextDestination");
    EXPECT_EQ(GetAttr(First, "Self"), "u" + Key);
    EXPECT_EQ(GetAttr(First, "Name"), Key);
    // Exactly Self and Name; an extra attribute on the marker fails here.
    EXPECT_EQ(std::distance(First.attributes_begin(), First.attributes_end()), 2);
  }
  // The range the marker goes into is the first one the union query gives,
  // wherever the other ranges lie.
  const char* Stories[] = {
      "<Story Self=\"u1\"><Table><Cell><ParagraphStyleRange><CharacterStyleRange n=\"cell\"/></ParagraphStyleRange>"
      "</Cell></Table><ParagraphStyleRange><CharacterStyleRange n=\"first\"/></ParagraphStyleRange></Story>",
      "<Story Self=\"u1\"><XMLElement><XMLElement><Note><ParagraphStyleRange><CharacterStyleRange n=\"deep\"/>"
      "</ParagraphStyleRange></Note></XMLElement></XMLElement><ParagraphStyleRange><CharacterStyleRange n=\"later\"/>"
      "</ParagraphStyleRange></Story>",
      "<idPkg:Story xmlns:idPkg=\"urn:p\"><Story Self=\"u1\"><Other><ParagraphStyleRange><CharacterStyleRange n=\"no\"/>"
      "</ParagraphStyleRange></Other><XMLElement><ParagraphStyleRange><CharacterStyleRange n=\"tagged\"/>"
      "</ParagraphStyleRange></XMLElement></Story></idPkg:Story>",
  };
  for (const char* Text : Stories) {
    TXmlDocument Doc = XmlOf(Text);
    // The third story is wrapped in an idPkg:Story element, so the inner Story is a child of the
    // root. In the first two the root is the Story itself, the search finds nothing and the root
    // is taken instead.
    TXmlNode Story = FindChild(Doc.DocumentElement(), "Story");
    if (!Story) Story = Doc.DocumentElement();
    // Read before the marker goes in. A union gives its nodes in document order, so the results
    // are "first", "deep" and "tagged": a range in a table cell or in Other matches neither
    // branch, while the double slash reaches through the nested XMLElement and the Note.
    const std::string Expected = GetAttr(
        SelectSingleNode(Story, "(ParagraphStyleRange/CharacterStyleRange | XMLElement//ParagraphStyleRange/CharacterStyleRange)[1]"),
        "n");
    InsertStoryMarker(Doc, Key);
    TXmlNode Marker = SelectSingleNode(Doc.Node(), "//HyperlinkTextDestination");
    EXPECT_EQ(GetAttr(Marker.parent(), "n"), Expected) << Text;
  }
  // A paragraph range with no character range inside offers no place for the marker. That must be
  // an error, because without the marker there is nothing to find in the text later.
  TXmlDocument Empty = XmlOf("<Story Self=\"u1\"><ParagraphStyleRange/></Story>");
  try {
    InsertStoryMarker(Empty, Key);
    // FAIL returns from the test at once, so the catch below deals only with what
    // InsertStoryMarker threw. An exception of another class is not caught here and also fails the
    // test.
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Нет текстового диапазона для перевёрстки.");
  }
}

TEST(ComposeDriver, QuotedStringsAndOptions) {
  // Even plain ASCII is written as a four-digit escape, so no character of a path or key can end
  // the string or depend on the script's encoding.
  EXPECT_EQ(QuoteScriptString("A"), "\"\\u0041\"");
  EXPECT_EQ(QuoteScriptString(""), "\"\"");
  // U+1F600 lies above U+FFFF and needs a surrogate pair: 1F600 less 10000 is F600, whose upper
  // ten bits 3D give D83D and lower ten bits 200 give DE00.
  EXPECT_EQ(QuoteScriptString("\xF0\x9F\x98\x80"), "\"\\uD83D\\uDE00\"");

  // Returns text that begins with a comma, so it can be put into the generated call as one more
  // argument, or empty text when there is no such argument. The document may go away at the end of
  // the lambda because the result is a string of its own.
  auto Options = [](const std::string& Attributes) {
    TXmlDocument Doc = XmlOf("<article " + Attributes + "/>");
    return BuildSourceLayoutOptions(Doc.DocumentElement());
  };
  // texphysical alone yields no argument. With texgeometry as well the argument exists even when
  // it holds no values, and the difference matters: an empty text and ",{}" make RunComposeScript
  // expect replies of different lengths.
  EXPECT_EQ(Options("texphysical=\"1\""), "");
  EXPECT_EQ(Options("texphysical=\"1\" texgeometry=\"1\""), ",{}");
  EXPECT_EQ(Options("texphysical=\"1\" texgeometry=\"1\" texsize=\"10\""),
            ",{\"\\u0074\\u0065\\u0078\\u0073\\u0069\\u007A\\u0065\":\"\\u0031\\u0030\"}");
  // A null node counts as an article without these attributes and does not throw.
  EXPECT_EQ(BuildSourceLayoutOptions(TXmlNode()), "");
  // Tells whether an attribute of the given length is kept. An overlong value is dropped whole,
  // not shortened, which leaves the empty object ",{}".
  auto Has = [&](const char* Name, size_t Units) {
    std::string Value(Units, 'x');
    return Options(std::string("texphysical=\"1\" texgeometry=\"1\" ") + Name + "=\"" + Value + "\"") != ",{}";
  };
  // The limit is inclusive and differs by attribute: 512 is kept and 513 dropped here, while
  // texturns below goes up to 4096.
  EXPECT_TRUE(Has("texheadleft", 512));
  EXPECT_FALSE(Has("texheadleft", 513));
  EXPECT_TRUE(Has("texturns", 4096));
  EXPECT_FALSE(Has("texturns", 4097));
}

TEST(ComposeDriver, ScriptIsEcmaScript3WithCrLfLines) {
  TempDir Dir;
  const std::string Script = BuildComposeScript("/in/a.idml", "/out/b.idml", "K7QKEY", 3, "");
  // With no options the number is the last argument of the call, and the call closes the function
  // that wraps the whole script.
  const std::string Tail = ",3);\r\n}());\r\n";
  ASSERT_GE(Script.size(), Tail.size());
  EXPECT_EQ(Script.substr(Script.size() - Tail.size()), Tail);
  for (size_t I = 0; I < Script.size(); ++I) {
    if (Script[I] == '\n') EXPECT_TRUE(I > 0 && Script[I - 1] == '\r') << I;
  }
  const std::string WithOptions = BuildComposeScript("/in/a.idml", "/out/b.idml", "K7QKEY", 0, ",{\"\\u0061\":\"\\u0062\"}");
  // Both forms are parsed, since the options add an object literal to the call that the plain
  // script does not have.
  for (const std::string* S : {&Script, &WithOptions}) {
    WriteAllText(Dir / "compose.js", *S);
    platform::ChildProcess Node;
    platform::ChildOptions Options;
    Options.ErrorFile = (Dir / "node-error.txt").string();
    // Clears the error text of the previous round, so a failure message shows only this script's
    // error. Removing a file that is not there is no error.
    fs::remove(Dir / "node-error.txt");
    // With -e, node puts the first argument after the code at argv[1], so that is the script's
    // path. acorn throws on a syntax error, and the uncaught exception gives node a non-zero exit
    // code and a message on its error stream.
    const std::string Check = "require('/usr/share/nodejs/acorn').parse(require('fs').readFileSync(process.argv[1],'utf8'),"
                              "{ecmaVersion:3,allowReturnOutsideFunction:false})";
    ASSERT_EQ(Node.Start("/usr/bin/node", {"node", "-e", Check, (Dir / "compose.js").string()}, Options), 0);
    // An ASSERT, so the exit code is read only once the process has ended.
    ASSERT_TRUE(Node.WaitFor(60000));
    EXPECT_EQ(Node.ExitCode(), 0u) << ReadAllText(Dir / "node-error.txt");
  }
}

// A host whose DoScript is scripted by the test.
struct TFakeHost : TScriptHost {
  // Must be set before DoScript is called, as calling an empty std::function throws
  // std::bad_function_call. Hosts below does this for each host it makes.
  std::function<std::string(const std::string& Script, uint32_t TimeoutMs, const std::function<void()>& Poll)> Run;
  std::string DoScript(const std::string& Script, int32_t Language, uint32_t TimeoutMs,
                       const std::function<void()>& Poll) override {
    EXPECT_EQ(Language, kScriptLanguageJavaScript);
    return Run(Script, TimeoutMs, Poll);
  }
};

TScriptHostFactory Hosts(std::function<std::string(const std::string&, uint32_t, const std::function<void()>&)> Run) {
  // Run is copied into the factory and again into each host, but what a test's lambda captures by
  // reference is not. The factory must therefore not be used after the variables of the test that
  // made it are gone.
  return [Run](const std::string& ProgramId) -> std::unique_ptr<TScriptHost> {
    EXPECT_EQ(ProgramId, "InDesign.Application");
    auto Host = std::make_unique<TFakeHost>();
    Host->Run = Run;
    return Host;
  };
}

// The n-th quoted argument of the generated call, decoded.
std::string CallArgument(const std::string& Script, int Index) {
  // Searching from the end finds the call itself, so quotes earlier in the script are not counted.
  // In the call, argument 0 is the input path, 1 the output path and 2 the key.
  size_t At = Script.rfind("return ovrantCompose(");
  std::u16string Units;
  for (int I = 0; I <= Index; ++I) {
    At = Script.find('"', At) + 1;
    size_t End = Script.find('"', At);
    // Each round starts afresh, so after the loop only the argument asked for is left.
    Units.clear();
    for (size_t P = At; P + 6 <= End; P += 6) Units.push_back(static_cast<char16_t>(std::stoi(Script.substr(P + 2, 4), nullptr, 16)));
    At = End + 1;
  }
  return Utf16ToUtf8(Units);
}

// Waits in slices as a host must, calling Poll, until TimeoutMs.
std::string Hang(uint32_t TimeoutMs, const std::function<void()>& Poll) {
  auto Start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(TimeoutMs)) {
    // Poll may throw, which ends the wait early. The cancellation test depends on this, while the
    // time-out case runs to the end of the loop.
    Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(kScriptPollSliceMs));
  }
  // Whole seconds, rounded down: a timeout of 300 ms is reported as 0 s.
  throw EAutomationError("InDesign did not answer within " + std::to_string(TimeoutMs / 1000) + " s.");
}

TEST(ComposeDriver, ReplyChecks) {
  // Without options a reply is OK and eight numbers; with them it is OK, sixteen numbers and a
  // text. The second number must equal Expected. The numbers must be plain digits, so an empty
  // field, "+1" and a 19-digit value are refused, and so are two cells reported for zero tables. A
  // reply that is not valid UTF-8 is left out of the message.
  struct TCase {
    std::string Reply;
    std::string Options;
    int32_t Expected;
    const char* Error;  // null: passes
  } Cases[] = {
      {"OK|0|0|0|1|0|0|0|0", "", 0, nullptr},
      {"OK|0|0|0|1|0|0|2|0", "", 0, "Некорректная статистика таблиц InDesign."},
      {"OK|0|1|0|1|0|0|0|0", "", 0, "Не совпадает число обработанных ссылок на страницы."},
      {"OK|0|0|0||0|0|0|0", "", 0, "Некорректная статистика перевёрстки."},
      {"OK|0|0|0|1|0|0|0|0|0|0|0|0|0|0|0|0|-", "", 0, "Не получено подтверждение InDesign. OK|0|0|0|1|0|0|0|0|0|0|0|0|0|0|0|0|-"},
      {"ok|0|0|0|1|0|0|0|0", "", 0, "Не получено подтверждение InDesign. ok|0|0|0|1|0|0|0|0"},
      {"OK|0|0|0|1|0|0|0|0", ",{}", 0, "Не получено подтверждение InDesign. OK|0|0|0|1|0|0|0|0"},
      {"OK|0|0|0|1|0|0|0|0|0|0|0|0|0|0|0|0|-", ",{}", 0, nullptr},
      {"OK|0|0|0|1|0|0|0|0|0|0|0|0|0|0|0|0|-", ",{}", -1, "Не совпадает число обработанных ссылок на страницы."},
      {"OK|0|0|0|1|0|0|0|+1", "", 0, "Некорректная статистика перевёрстки."},
      {"OK|0|0|0|1|0|0|0|1234567890123456789", "", 0, "Некорректная статистика перевёрстки."},
      {"OK|0|0|0|1|0|\xff|0|0", "", 0, "Не получено подтверждение InDesign. "},
  };
  for (const TCase& C : Cases) {
    TStrings Log;
    auto Run = [&] {
      RunComposeScript("/in.idml", "/out.idml", "K7QKEY", C.Expected, &Log, C.Options,
                       Hosts([&](const std::string&, uint32_t, const std::function<void()>&) { return C.Reply; }));
    };
    if (!C.Error) {
      EXPECT_NO_THROW(Run()) << C.Reply;
      continue;
    }
    // ADD_FAILURE lets the loop go on to the remaining replies, where FAIL would end the test at
    // the first wrong one.
    try {
      Run();
      ADD_FAILURE() << C.Reply;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Error) << C.Reply;
    }
  }
  TStrings Log;
  RunComposeScript("/in.idml", "/out.idml", "K7QKEY", 0, &Log, "",
                   Hosts([](const std::string&, uint32_t, const std::function<void()>&) { return "OK|0|0|0|1|0|0|0|0"; }));
  ASSERT_EQ(Log.Count(), 3);
  EXPECT_EQ(Log[1], "OK | InDesign | Добавлено страниц 0, ссылок на страницы 0, внутренних ссылок шаблона 0, итераций 1");
  // The long reply's excerpt ends on a character boundary.
  try {
    // "ok|" and 196 letters make 199 characters, so the first "я" is the 200th and the last one
    // kept. It takes two bytes, and a cut at 200 bytes would split it.
    std::string Long = "ok|" + std::string(196, 'x') + "яя";
    RunComposeScript("/in.idml", "/out.idml", "K7QKEY", 0, &Log, "",
                     Hosts([&](const std::string&, uint32_t, const std::function<void()>&) { return Long; }));
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Не получено подтверждение InDesign. ok|" + std::string(196, 'x') + "я");
  }
}

TEST(ComposeDriver, APathThatIsNotUtf8NeverReachesInDesign) {
  bool Called = false;
  try {
    // Byte E9 opens a three-byte UTF-8 sequence but a full stop follows, so the path cannot be
    // converted for the script.
    RunComposeScript("/in/caf\xe9.idml", "/out.idml", "K7QKEY", 0, nullptr, "",
                     Hosts([&](const std::string&, uint32_t, const std::function<void()>&) {
                       Called = true;
                       return std::string("OK|0|0|0|1|0|0|0|0");
                     }));
    FAIL();
  } catch (const ELayoutUnavailable& E) {
    // The conversion error arrives as ELayoutUnavailable, with the class and text of the first
    // error joined in its message. ComposeAndSave's callers see errors of the script host in the
    // same form.
    EXPECT_EQ(E.Message(), "EConvertError | The input contains invalid UTF-8.");
  }
  EXPECT_FALSE(Called);
}

TEST(ComposeDriver, SourceLayoutReplyLines) {
  TStrings Log;
  // The lines do not follow the order of the numbers. The first four fill the second line, but the
  // fifth, 4, is reported last, after the warnings about fonts and layout.
  RunComposeScript("/in.idml", "/out.idml", "K7QKEY", 2, &Log, ",{}",
                   Hosts([](const std::string&, uint32_t, const std::function<void()>&) {
                     return std::string("OK|1|2|0|3|4|1|6|2|5|2|1|2|1|3|1|2|Times, Minion");
                   }));
  std::vector<std::string> Want = {
      "BEGIN | InDesign | Импорт, перевёрстка и обновление ссылок",
      "OK | InDesign | Добавлено страниц 1, ссылок на страницы 2, внутренних ссылок шаблона 0, итераций 3",
      "OK | InDesign | Проверено таблиц 1, ячеек 6, включено автоматическое увеличение высоты строк 2",
      "OK | Вёрстка LaTeX | Настроено первых строк 5, колонтитулов 2, секций нумерации 2",
      "INFO | Вёрстка LaTeX | Поворотов полной полосы 3",
      "WARN | Вёрстка LaTeX | Оставлено без поворота 1. Проверьте размеры блоков, соседние фреймы и текст в ячейках.",
      "WARN | InDesign | Недоступные или заменённые шрифты, всего 2. До восьми примеров — Times, Minion",
      "WARN | Вёрстка LaTeX | Пропущено колонтитулов 1. Проверьте занятые поля, шрифты и форматы.",
      "WARN | Вёрстка LaTeX | Ограничений оформления 1. Проверьте позиции заголовков, цвет и совместимость нумерации с "
      "шаблоном.",
      "WARN | InDesign | Внешние или недоступные ссылки оставлены без обновления. Всего 4"};
  // The whole list is compared, so an extra, missing or moved line fails as well as a wrong
  // number.
  EXPECT_EQ(Log.Lines(), Want);
}

// A package saved from the template with its story text replaced by Content.
std::string PackageWithStory(const TempDir& Dir, const std::string& Name, const std::string& Extra) {
  TIdmlPackage Package(Template());
  TXmlDocument Story = Package.Xml("Stories/Story_u1.xml");
  TXmlNode Range = SelectSingleNode(Story.Node(), "//CharacterStyleRange");
  // Extra is the Name of a marker to leave in the story. When it is empty, the package is saved
  // without one, which is what ExportClean needs.
  if (!Extra.empty()) {
    TXmlNode Marker = AddChild(Range, "HyperlinkTextDestination");
    SetAttr(Marker, "Self", "uMarker");
    SetAttr(Marker, "Name", Extra);
  }
  const std::string Path = (Dir / Name).string();
  Package.Save(Path, "Stories/Story_u1.xml", Story, Package.Styles(), false, nullptr, false);
  return Path;
}

TEST(ComposeDriver, ExportedPackageChecks) {
  TempDir Dir;
  const std::string Key = "K7Q0123456789ABCDEF0123456789ABCDEF";
  for (const char* Fixture : {"article-1photo.idml", "4-pages.idml", "magazineA-courrier-des-lecteurs.idml"}) {
    EXPECT_NO_THROW(ValidateComposedIdml(SharedFixturePath("idml/" + std::string(Fixture)).string(), Key, nullptr));
  }
  struct TCase {
    // Whether a name counts as left over depends on the key and on what follows it. The bare key
    // and the key with _L_ or _P_ are refused; the key with _T, and names built on another key,
    // may stay.
    std::string Marker;
    bool Passes;
  } Cases[] = {{Key + "_L_chapter_3", false}, {Key, false}, {Key + "_P_link_uOvrantLink1_uOvrantLink2", false},
               {Key + "_TuOvrantLink3", true}, {"K7QOTHER_L_chapter_3", true}};
  int N = 0;
  for (const TCase& C : Cases) {
    // The counter gives each case its own file, so no package is saved over one already checked.
    const std::string Path = PackageWithStory(Dir, "p" + std::to_string(N++) + ".idml", C.Marker);
    if (C.Passes) {
      EXPECT_NO_THROW(ValidateComposedIdml(Path, Key, nullptr)) << C.Marker;
      continue;
    }
    try {
      ValidateComposedIdml(Path, Key, nullptr);
      ADD_FAILURE() << C.Marker;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "В публикации осталась служебная метка перевёрстки.");
    }
  }
}

// Everything one save needs, with the marker already in the story. The order of the members
// matters: Package is built before Story, which is read from it, and Dir comes first so that it is
// destroyed last.
struct TSaveFixture {
  TempDir Dir;
  std::string Key = NewLayoutKey();
  std::string Target() const { return (Dir / "out.idml").string(); }
  std::unique_ptr<TIdmlPackage> Package = std::make_unique<TIdmlPackage>(Template());
  TXmlDocument Story = Package->Xml("Stories/Story_u1.xml");
  TSaveFixture() { InsertStoryMarker(Story, Key); }
  void Save(TStrings* Log, const TScriptHostFactory& Hosts, uint32_t TimeoutMs = kComposeScriptTimeoutMs) {
    ComposeAndSave(*Package, Target(), "Stories/Story_u1.xml", Story, Package->Styles(), Key, 0, false, Log,
                   TXmlNode(), Hosts, TimeoutMs);
  }
  // Lists the folder of the target, so tests can prove what a save left behind as well as what it
  // wrote.
  std::vector<std::string> Files() const { return Dir.entries(); }
};

// An export InDesign would make: the input with the markers gone.
std::string ExportClean(const std::string& Script, const TempDir& Dir) {
  // Built under another name and then moved to the output path named in the script. Moving takes
  // it out of the folder, so it does not show up among the files the tests count.
  const std::string Clean = PackageWithStory(Dir, "clean.export", "");
  fs::rename(Clean, CallArgument(Script, 1));
  // Fits a save with no expected page links and no options, which is how TSaveFixture calls
  // ComposeAndSave.
  return "OK|0|0|0|1|0|0|0|0";
}

TEST(ComposeDriver, SaveLeavesOnlyTheFinalOutput) {
  TSaveFixture F;
  TStrings Log;
  std::string Input;
  F.Save(&Log, Hosts([&](const std::string& Script, uint32_t, const std::function<void()>&) {
           // Kept for after the save: the input package must exist while the script runs and be
           // gone once the save returns.
           Input = CallArgument(Script, 0);
           EXPECT_TRUE(fs::exists(Input));
           EXPECT_EQ(CallArgument(Script, 2), F.Key);
           return ExportClean(Script, F.Dir);
         }));
  EXPECT_EQ(F.Files(), std::vector<std::string>{"out.idml"});
  // Opening the result shows it is a readable package and not merely a file of the right name.
  EXPECT_NO_THROW(TIdmlPackage(F.Target()));
  // Files covers only the target's folder, so the input is checked by its own path, wherever it
  // was put.
  EXPECT_FALSE(fs::exists(Input));
}

TEST(ComposeDriver, FailuresLeaveNoTemporaryPackage) {
  struct TCase {
    const char* Name;
    // The folder is passed in as an argument because each case gets a new fixture, made only when
    // the loop reaches it.
    std::function<std::string(const std::string&, uint32_t, const std::function<void()>&, const TempDir&)> Run;
    const char* Class;
    const char* Message;
  } Cases[] = {
      {"script threw",
       [](const std::string&, uint32_t, const std::function<void()>&, const TempDir&) -> std::string {
         throw EAutomationError("Lumovar: recomposition script missing");
       },
       "ELayoutUnavailable", "EAutomationError | Lumovar: recomposition script missing"},
      {"input exported unchanged",
       [](const std::string& Script, uint32_t, const std::function<void()>&, const TempDir&) {
         // The input still carries the marker, so a copy of it passes the reply checks and is
         // stopped only by the check of the exported package.
         fs::copy_file(CallArgument(Script, 0), CallArgument(Script, 1));
         return std::string("OK|0|0|0|1|0|0|0|0");
       },
       "EConvertError", "В публикации осталась служебная метка перевёрстки."},
      {"time-out",
       [](const std::string&, uint32_t TimeoutMs, const std::function<void()>& Poll, const TempDir&) {
         return Hang(TimeoutMs, Poll);
       },
       "ELayoutUnavailable", "EAutomationError | InDesign did not answer within 0 s."},
  };
  for (const TCase& C : Cases) {
    TSaveFixture F;
    TStrings Log;
    try {
      // The 300 ms matter only to the case that hangs; the other two return or throw at once.
      F.Save(&Log, Hosts([&](const std::string& S, uint32_t T, const std::function<void()>& P) { return C.Run(S, T, P, F.Dir); }),
             300);
      ADD_FAILURE() << C.Name;
    } catch (const Exception& E) {
      // The catch takes the common base class, so the exact class is compared by name. Failures of
      // the host become ELayoutUnavailable, while a bad package stays an EConvertError.
      EXPECT_STREQ(E.ClassName(), C.Class) << C.Name;
      EXPECT_EQ(E.Message(), C.Message) << C.Name;
    }
    // Neither a temporary package nor an unfinished target may remain after a failure.
    EXPECT_TRUE(F.Files().empty()) << C.Name;
  }
  // The platform's own host refuses, which takes the plain save.
  TSaveFixture F;
  try {
    F.Save(nullptr, DefaultScriptHostFactory());
    FAIL();
  } catch (const ELayoutUnavailable& E) {
    EXPECT_EQ(E.Message(), "EAutomationError | InDesign automation is not available on this platform.");
  }
  EXPECT_TRUE(F.Files().empty());
}

TEST(ComposeDriver, PartialRequestDuringTheCallAndStopDuringAHang) {
  TSaveFixture F;
  std::atomic<bool> Partial{false};
  std::atomic<bool> Stop{false};
  // The log writes its file into the same folder, which is why job.log appears in the list at the
  // end.
  TOvrantLog Log(30000, (F.Dir / "job.log").string());
  Log.SetOnPartial([&] { return Partial.load(); });
  // Throws only once Stop is set. The second save sets it inside the host, so the exception can
  // come out of the Poll calls in Hang.
  Log.SetOnCheck([&] {
    if (Stop) throw EOvrantCancelled("stop");
  });
  F.Save(&Log, Hosts([&](const std::string& Script, uint32_t, const std::function<void()>&) {
           Partial = true;  // asked while InDesign runs: the stage goes on
           return ExportClean(Script, F.Dir);
         }));
  // The request does not interrupt the running script. Its result is kept, but under the partial
  // name, and the normal target is not written.
  EXPECT_TRUE(fs::exists(F.Dir / "out_partial.idml"));
  EXPECT_FALSE(fs::exists(F.Target()));

  // Without this reset the second save would still be answering the earlier request.
  Partial = false;
  auto Started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point Asked;
  // The default timeout applies here, so only the cancellation can end the hang in time. It must
  // come through as EOvrantCancelled and not be turned into ELayoutUnavailable like other failures
  // during the call.
  EXPECT_THROW(F.Save(&Log, Hosts([&](const std::string&, uint32_t TimeoutMs, const std::function<void()>& Poll) {
                        Asked = std::chrono::steady_clock::now();
                        Stop = true;
                        return Hang(TimeoutMs, Poll);
                      })),
               EOvrantCancelled);
  // Timed from the moment the host was entered, so preparing the package does not count. Five poll
  // slices leave room for the check, the unwinding and the clean-up.
  EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::milliseconds(5 * kScriptPollSliceMs));
  (void)Started;
  std::vector<std::string> Left = F.Files();
  // out_partial.idml is from the first save; the cancelled one adds nothing.
  EXPECT_EQ(Left, (std::vector<std::string>{"job.log", "out_partial.idml"}));
}

}  // namespace
