// TikZ rendering: a scripted xelatex (a shell program that writes what it is
// asked for, hangs, or leaves a grandchild behind, and records where and how
// it ran), then the real xelatex of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlGraphicProbe.h"
#include "platform/ChildProcess.h"
#include "storywriter/OvrantAssets.h"
#include "storywriter/OvrantTikz.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XeLatex.h"

namespace fs = std::filesystem;
using lumovar::test::ReadAllText;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

namespace {

// Begins with its own separator, so it can be put directly behind the reason in an expected
// warning.
constexpr const char* kKept = " | Сохранён исходный код без подстановки старого PDF";

// Sets an environment variable for one test and restores it afterwards.
class TEnvGuard {
 public:
  TEnvGuard(const char* Name, const std::string& Value) : FName(Name) {
    // The value is copied at once, because the pointer that getenv returns may no longer be valid
    // after the variable has been changed.
    if (const char* Old = std::getenv(Name)) FOld = Old;
    platform::SetEnvironmentValue(Name, Value);
  }
  // Guards for the same variable may be nested. They end in reverse order, so each puts back what
  // it found and the outermost one restores the value from before the test.
  ~TEnvGuard() { platform::SetEnvironmentValue(FName, FOld.value_or("")); }

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Small files beside the script steer it: mode (hang or grandchild), log (text used instead of the
// default log), nopdf and code (the exit status). The default log has the Tightpage line and
// reports one page, so it passes the checks. The script sets its own PATH because the test's PATH
// holds only the fake's folder, where cat, cp and sleep are not found.
const char* kFakeScript = R"SH(#!/bin/sh
PATH=/usr/bin:/bin; export PATH
here=${0%/*}
out=; job=
for a in "$@"; do
  case "$a" in
    -output-directory=*) out=${a#-output-directory=} ;;
    -jobname=*) job=${a#-jobname=} ;;
  esac
done
{ echo "cwd=$(pwd)"; echo "openout_any=$openout_any"; echo "args=$*"; } >> "$here/record"
for a in "$@"; do last=$a; done
cp "$last" "$here/render-$job.tex"
mode=$(cat "$here/mode" 2>/dev/null)
case "$mode" in
  hang) echo $$ > "$here/pid"; sleep 1000 ;;
  grandchild) sleep 1000 & echo $! > "$here/grandchild" ;;
esac
if [ -f "$here/log" ]; then cp "$here/log" "$out/$job.log"
else printf 'Preview: Tightpage -32891 -32891 32891 32891\nOutput written on\n %s.pdf (1 page, 1234 bytes).\n' "$job" > "$out/$job.log"
fi
[ -f "$here/nopdf" ] || echo "%PDF-1.5" > "$out/$job.pdf"
exit $(cat "$here/code" 2>/dev/null || echo 0)
)SH";

// A project with a root file and a fake xelatex on PATH.
struct TFake {
  TempDir Dir;
  fs::path Bin, Project;
  // Optional because the guard can be made only once the bin folder is known. It is declared after
  // Dir and so destroyed before it, which restores PATH while the folder object still exists.
  std::optional<TEnvGuard> Path;
  explicit TFake(const std::string& Root = "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n") {
    Bin = Dir / "bin";
    fs::create_directories(Bin);
    fs::create_directories(Dir / "project");
    Project = Dir / "project/main.tex";
    WriteAllText(Project, Root);
    WriteAllText(Bin / "xelatex", kFakeScript);
    // Without the execute permission FindXeLaTeX would pass over the file.
    fs::permissions(Bin / "xelatex", fs::perms::owner_all);
    // Replaces PATH as a whole and does not extend it, so an xelatex installed on the machine
    // cannot run in place of the script.
    Path.emplace("PATH", Bin.string());
  }
  // Writes one of the script's control files. The script reads them when it starts, so this must
  // come before Prepare.
  void Set(const std::string& Name, const std::string& Text) const { WriteAllText(Bin / Name, Text); }
  // An empty result means that the script was never started.
  std::string Record() const { return fs::exists(Bin / "record") ? ReadAllText(Bin / "record") : ""; }
};

// Each diagram starts with the path of an old PDF. A test can therefore tell that a failed
// rendering cleared src, where an attribute missing from the start would prove nothing.
TXmlDocument Diagrams(const std::vector<std::string>& Raws) {
  TXmlDocument Doc = NewXmlDocument();
  TXmlNode Root = AddChild(Doc.Node(), "article");
  for (const std::string& Raw : Raws) {
    TXmlNode D = AddChild(AddChild(Root, "p"), "diagram");
    SetAttr(D, "raw", Raw);
    SetAttr(D, "src", "/old/stale.pdf");
  }
  return Doc;
}

bool HasLine(const TStrings& Log, const std::string& Line) {
  for (const std::string& L : Log.Lines())
    if (L == Line) return true;
  return false;
}

std::string AllLines(const TStrings& Log) {
  std::string All;
  for (const std::string& L : Log.Lines()) All += L + "\n";
  return All;
}

// Lumovar-* folders left under a temporary root.
size_t WorkFolders(const fs::path& Root) {
  size_t N = 0;
  // Looks only at the direct children of Root. The comparison gives 0 or 1 for each name.
  for (const auto& E : fs::directory_iterator(Root)) N += E.path().filename().string().rfind("Lumovar-", 0) == 0;
  return N;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& Folder) {
  std::vector<std::string> Out;
  for (const auto& E : fs::directory_iterator(Folder)) Out.push_back(E.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(Out.begin(), Out.end());
  return Out;
}

}  // namespace

TEST(TikzRoutines, XelatexIsFoundInAbsolutePathEntriesOnly) {
  TempDir Dir;
  for (const char* Sub : {"a", "b", "c"}) fs::create_directories(Dir / Sub);
  WriteAllText(Dir / "a/xelatex", "#!/bin/sh\n");  // not executable
  WriteAllText(Dir / "b/xelatex", "#!/bin/sh\n");
  WriteAllText(Dir / "c/xelatex", "#!/bin/sh\n");
  fs::permissions(Dir / "b/xelatex", fs::perms::owner_all);
  fs::permissions(Dir / "c/xelatex", fs::perms::owner_all);
  fs::create_directories(Dir / "d/xelatex");  // a folder of that name
  const std::string A = (Dir / "a").string(), B = (Dir / "b").string(), C = (Dir / "c").string(),
                    D = (Dir / "d").string();
  // The first entry is relative and the xelatex in A is not executable, so the search goes on to
  // B.
  EXPECT_EQ(FindXeLaTeX("bin:" + A + ":" + B), B + "/xelatex");
  // Blanks and quotes around an entry are stripped, the folder named xelatex in D is passed over,
  // and the slash at the end of C does not appear twice in the result.
  EXPECT_EQ(FindXeLaTeX(" \"" + D + "\" : \"" + C + "/\" :" + B), C + "/xelatex");
  try {
    // Two relative entries and one file that cannot be executed leave nothing to return, and that
    // is reported by an exception and not by an empty path.
    FindXeLaTeX("bin:relative/" + B + ":" + A);
    FAIL();
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.Message(), "xelatex не найден в PATH");
  }
  EXPECT_THROW(FindXeLaTeX(""), EInOutError);
}

// A \begin{document} in a comment or inside braces does not end the preamble, and
// \begin{documents} is another name. Blanks or a comment may stand between \begin and its group.
// The escaped \% starts no comment and \{ opens no group, so the command after them still counts.
TEST(TikzRoutines, ThePreambleEndsAtTheFirstTopLevelBeginDocument) {
  struct TCase {
    std::string Text, Preamble;
  } Cases[] = {
      {"A%\\begin{document}\n{\\begin{document}}\\begin {document}x", "A%\\begin{document}\n{\\begin{document}}"},
      {"A\\begin%c\n {document}", "A"},
      {"\\%\\begin{document}", "\\%"},
      {"\\{\\begin{document}", "\\{"},
      {"\\begin{documents}\\begin{document}", "\\begin{documents}"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ExtractPreamble(C.Text), C.Preamble) << C.Text;
  // In the fourth text the two backslashes form a line break command, so the word begin after them
  // is plain text.
  for (const char* None : {"", "{\\begin{document}", "%\\begin{document}", "\\\\begin{document", "\\begin"}) {
    try {
      ExtractPreamble(None);
      FAIL() << None;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Нет явного \\begin{document} в корневом файле");
    }
  }
}

// A non-zero code or a missing PDF is reported first, with an excerpt that starts at the file and
// line, else at the "!", else is the trimmed text. Only then come the check for one cropped page
// and the one for unresolved references.
TEST(TikzRoutines, LogChecksInTheirOrder) {
  const std::string Good = "Preview: Tightpage 1 2 3 4Output written on a.pdf (1 page, 99 bytes).";
  struct TCase {
    std::string Log;
    uint32_t Code;
    bool Pdf;
    std::string Message;  // empty: accepted
  } Cases[] = {
      {Good, 0, true, ""},
      {"Preview: Tightpage Output written on a.pdf (1 page).", 0, true, ""},
      {"junk ./render.tex:5: Undefined control sequence. ! more", 1, true,
       "XeLaTeX, код 1 | render.tex:5: Undefined control sequence. ! more"},
      {"junk ! Emergency stop.", 0, false, "XeLaTeX, код 0 | ! Emergency stop."},
      {"  tail only  ", 1, false, "XeLaTeX, код 1 | tail only"},
      {"Preview: Tightpage Output written on a.pdf (2 pages, 9 bytes).", 0, true,
       "Не подтверждена одна обрезанная страница PDF"},
      {"Output written on a.pdf (1 page).", 0, true, "Не подтверждена одна обрезанная страница PDF"},
      {Good + "LaTeX Warning: There were undefined citations.", 0, true, "В рисунке есть неразрешённые ссылки"},
      {Good + "LaTeX Warning: There were undefined references.", 0, true, "В рисунке есть неразрешённые ссылки"},
  };
  for (const TCase& C : Cases) {
    try {
      CheckXeLaTeXLog(C.Log, C.Code, C.Pdf);
      // Reached only when nothing was thrown, so a case that expects a message fails here.
      EXPECT_EQ(C.Message, "") << C.Log;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Message) << C.Log;
    }
  }
  // The excerpts count UTF-16 units and never cut a character.
  const std::string Missing = Good + "Missing character: There is no " + std::string(200, 'x');
  try {
    CheckXeLaTeXLog(Missing, 0, true);
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message().rfind("Missing character: There is no ", 0), 0u);
    // The fixed beginning has 31 characters and 200 follow, 231 in all, of which the excerpt keeps
    // 130.
    EXPECT_EQ(Utf16Length(E.Message()), 130u);
  }
  std::string Long = "render.tex:1: ";
  // The prefix has 14 units and the 400 characters have 800, which is well over the limit of 660.
  // Each character is a pair of units, so a cut that would split a pair has to stop one unit
  // earlier, at 659.
  for (int I = 0; I < 400; ++I) Long += "\xF0\x9D\x90\x80";  // U+1D400, two units each
  try {
    CheckXeLaTeXLog(Long, 1, false);
    FAIL();
  } catch (const EConvertError& E) {
    const std::string Excerpt = E.Message().substr(std::string("XeLaTeX, код 1 | ").size());
    EXPECT_LE(Utf16Length(Excerpt), 660u);
    EXPECT_GE(Utf16Length(Excerpt), 659u);
    EXPECT_EQ(ValidUtf8(Excerpt), Excerpt);
  }
}

TEST(TikzRoutines, LogFilesAreBoundedAndReadTolerantly) {
  TempDir Dir;
  const fs::path Log = Dir / "a.log";
  // A missing log reads as empty text and is not an error. A folder of that name, further down,
  // throws.
  EXPECT_EQ(ReadXeLaTeXLog(Log.string()), "");
  // Exactly the limit is still read, and one byte more is refused. The two sizes fix the boundary.
  lumovar::test::WriteAllBytes(Log, std::vector<uint8_t>(kMaxXeLaTeXLogBytes, 'a'));
  EXPECT_EQ(ReadXeLaTeXLog(Log.string()).size(), kMaxXeLaTeXLogBytes);
  lumovar::test::WriteAllBytes(Log, std::vector<uint8_t>(kMaxXeLaTeXLogBytes + 1, 'a'));
  try {
    ReadXeLaTeXLog(Log.string());
    FAIL();
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.Message(), "Журнал XeLaTeX превысил 8 МиБ");
  }
  lumovar::test::WriteAllBytes(Log, {'a', 0xFF, 'b'});
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD. The literal is split because b is a hex
  // digit and would otherwise be taken into the escape before it.
  EXPECT_EQ(ReadXeLaTeXLog(Log.string()), "a\xEF\xBF\xBD" "b");
  fs::remove(Log);
  fs::create_directories(Log);
  EXPECT_THROW(ReadXeLaTeXLog(Log.string()), EOSError);
  WriteUtf8File((Dir / "e.txt").string(), "");
  EXPECT_EQ(fs::file_size(Dir / "e.txt"), 0u);
}

TEST(Tikz, DiagramsRenderWithTheFakeAndTheWorkFolderGoes) {
  TFake F("\\documentclass{article}\r\n\\usepackage{x}\r\n\\begin{document}\r\nbody\r\n\\end{document}\r\n");
  // Must be in place before the TOvrantTikz below is used, since its work folder is expected under
  // this root.
  TEnvGuard Tmp("TMPDIR", (F.Dir / "tmp").string());
  fs::create_directories(F.Dir / "tmp");
  // The blank diagram in the middle is not rendered but still uses up its number, so the third one
  // is tikz-003.
  TXmlDocument Doc = Diagrams({"\\draw (0,0) -- (1,1);", "  \n ", "\\fill (0,0) circle (1);"});
  TStrings Log;
  // Declared outside the block because the work folder goes with the TOvrantTikz object. What is
  // checked after the block has to be copied out before that.
  std::string Work, RenderTex;
  {
    TOvrantTikz Tikz(F.Project.string(), &Log);
    Tikz.Prepare(Doc.Node());
    Work = Tikz.WorkFolder();
    EXPECT_EQ(fs::path(Work).parent_path(), F.Dir / "tmp");
    // The 8 characters of "Lumovar-" are followed by 36 more.
    EXPECT_EQ(fs::path(Work).filename().string().size(), 8u + 36u);
    EXPECT_EQ(fs::status(Work).permissions() & fs::perms::all, fs::perms::owner_all);
    // Read from the copy that the script made, because render.tex itself has already been removed
    // from the job's folder.
    RenderTex = ReadAllText(F.Bin / "render-tikz-001.tex");
    EXPECT_EQ(ReadAllText(fs::path(Work) / "1-tikz-001/tikz-001.tex"), "\\draw (0,0) -- (1,1);");
    // What the run wrote besides the rendering went at once; a failed job's folder as a whole.
    EXPECT_EQ(Names(fs::path(Work) / "1-tikz-001"),
              (std::vector<std::string>{"tikz-001.pdf", "tikz-001.tex"}));
    EXPECT_FALSE(fs::exists(fs::path(Work) / "1-tikz-002"));
  }
  EXPECT_FALSE(fs::exists(Work));
  EXPECT_EQ(WorkFolders(F.Dir / "tmp"), 0u);
  // The options for preview come before \documentclass, so they apply even if the user's preamble
  // loads that package itself. The preamble keeps its CR LF line ends, and the diagram's code
  // stands alone inside the preview environment.
  EXPECT_EQ(RenderTex,
            "\\PassOptionsToPackage{active,tightpage}{preview}\r\n\\documentclass{article}\r\n\\usepackage{x}\r\n\r\n"
            "\\usepackage{tikz}\r\n\\usepackage{preview}\r\n\\begin{document}\\begin{preview}%\r\n"
            "\\draw (0,0) -- (1,1);\r\n\\end{preview}\\end{document}\r\n");
  const std::vector<TXmlNode> D = SelectNodes(Doc.Node(), "//diagram");
  EXPECT_EQ(GetAttr(D[0], "src"), Work + "/1-tikz-001/tikz-001.pdf");
  EXPECT_EQ(GetAttr(D[1], "src"), "");
  EXPECT_EQ(GetAttr(D[2], "src"), Work + "/1-tikz-003/tikz-003.pdf");
  EXPECT_TRUE(HasLine(Log, "BEGIN | TikZ | " + (F.Bin / "xelatex").string() + " | -no-shell-escape | " +
                               F.Project.string()));
  EXPECT_TRUE(HasLine(Log, "OK | TikZ | tikz-001 | PDF создан"));
  EXPECT_TRUE(HasLine(Log, std::string("WARN | TikZ | tikz-002 | Пустой блок TikZ") + kKept));
  // The fake ran in the project's folder with the write restriction, twice.
  const std::string Record = F.Record();
  EXPECT_NE(Record.find("cwd=" + (F.Dir / "project").string() + "\n"), std::string::npos) << Record;
  EXPECT_NE(Record.find("openout_any=p\n"), std::string::npos);
  // The order matters to the script as well, as it takes the last argument for the file to render.
  EXPECT_NE(Record.find("args=-no-shell-escape -halt-on-error -interaction=nonstopmode -file-line-error "
                        "-output-directory=" + Work + "/1-tikz-001 -jobname=tikz-001 " + Work +
                        "/1-tikz-001/render.tex\n"),
            std::string::npos)
      << Record;
}

TEST(Tikz, FailuresKeepTheCodeWithTheirReason) {
  struct TCase {
    const char* Log;
    const char* Code;
    const char* Warning;
  } Cases[] = {
      {"This is XeTeX ./render.tex:5: Undefined control sequence.\nl.5 \\foo\n", "1",
       "XeLaTeX, код 1 | render.tex:5: Undefined control sequence.l.5 \\foo"},
      {"Preview: Tightpage\nOutput written on tikz-001.pdf (2 pages, 10 bytes).\n", "0",
       "Не подтверждена одна обрезанная страница PDF"},
      {"Preview: Tightpage\nOutput written on x.pdf (1 page).\nMissing character: There is no ж in font cmr10!\n", "0",
       "Missing character: There is no ж in font cmr10!"},
      {"Preview: Tightpage\nOutput written on x.pdf (1 page).\nLaTeX Warning: There were undefined citations.\n", "0",
       "В рисунке есть неразрешённые ссылки"},
  };
  for (const TCase& C : Cases) {
    // A new fake for each case, so that the log and code files of one case cannot reach the next.
    TFake F;
    F.Set("log", C.Log);
    F.Set("code", C.Code);
    TXmlDocument Doc = Diagrams({"\\draw (0,0);"});
    TStrings Log;
    // The temporary object ends with this statement and its work folder with it. The checks below
    // therefore look only at the log and the attributes.
    TOvrantTikz(F.Project.string(), &Log).Prepare(Doc.Node());
    EXPECT_TRUE(HasLine(Log, std::string("WARN | TikZ | tikz-001 | ") + C.Warning + kKept)) << AllLines(Log);
    EXPECT_EQ(GetAttr(SelectSingleNode(Doc.Node(), "//diagram"), "src"), "");
  }
}

TEST(Tikz, SetupFailuresKeepEveryDiagramAndNoDiagramsNeedNoXelatex) {
  {
    TFake F;
    // Laid over the guard inside F, which hides the fake as well. When the block ends, this guard
    // puts the fake's PATH back first, and then F restores the original.
    TEnvGuard Path("PATH", "/nonexistent-folder:relative");
    TXmlDocument Doc = Diagrams({"\\draw (0,0);", "\\draw (1,1);"});
    TStrings Log;
    TOvrantTikz(F.Project.string(), &Log).Prepare(Doc.Node());
    // Compares the complete log. A failure of the setup is reported once for the stage and not
    // once for each of the two diagrams.
    EXPECT_EQ(Log.Lines(), std::vector<std::string>{std::string("WARN | TikZ | xelatex не найден в PATH") + kKept});
    for (TXmlNode D : SelectNodes(Doc.Node(), "//diagram")) EXPECT_EQ(GetAttr(D, "src"), "");
  }
  {
    TFake F("\\documentclass{article}\n{\\begin{document}}\n");
    TXmlDocument Doc = Diagrams({"\\draw (0,0);"});
    TStrings Log;
    TOvrantTikz(F.Project.string(), &Log).Prepare(Doc.Node());
    EXPECT_EQ(Log.Lines(), std::vector<std::string>{std::string(
                               "WARN | TikZ | Нет явного \\begin{document} в корневом файле") + kKept});
  }
  {
    TFake F;
    TXmlDocument Doc = Diagrams({});
    TStrings Log;
    TOvrantTikz(F.Project.string(), &Log).Prepare(Doc.Node());
    EXPECT_TRUE(Log.Lines().empty());
    // With no diagrams xelatex is not started, and the empty log shows that nothing is reported
    // either.
    EXPECT_EQ(F.Record(), "");
  }
}

TEST(Tikz, ARunThatNeverEndsIsStoppedWithItsGroup) {
  TFake F;
  F.Set("mode", "hang");
  TXmlDocument Doc = Diagrams({"\\draw (0,0);"});
  TStrings Log;
  TOvrantTikz Tikz(F.Project.string(), &Log);
  // Long enough for the shell to start and note its id on a loaded machine.
  Tikz.RunLimitMs = 1500;
  Tikz.Prepare(Doc.Node());
  // The wording names 120 seconds even though this run was limited to 1500 ms, so the figure does
  // not follow RunLimitMs.
  EXPECT_TRUE(HasLine(Log, std::string("WARN | TikZ | tikz-001 | XeLaTeX не завершился за 120 секунд") + kKept))
      << AllLines(Log);
  ASSERT_TRUE(fs::exists(F.Bin / "pid"));
  const int Pid = std::stoi(ReadAllText(F.Bin / "pid"));
  // The script writes its own process id before it sleeps, so this shows that the shell itself is
  // gone by the time Prepare returns.
  EXPECT_FALSE(platform::ProcessAlive(Pid));
}

TEST(Tikz, AGrandchildLeftBehindIsEndedWithTheJob) {
  TFake F;
  // The script leaves a sleep of 1000 seconds in the background and then finishes normally. The
  // rendering must count as a success, and the left-over process must be gone when Prepare
  // returns.
  F.Set("mode", "grandchild");
  TXmlDocument Doc = Diagrams({"\\draw (0,0);"});
  TStrings Log;
  TOvrantTikz(F.Project.string(), &Log).Prepare(Doc.Node());
  EXPECT_TRUE(HasLine(Log, "OK | TikZ | tikz-001 | PDF создан")) << AllLines(Log);
  const int Pid = std::stoi(ReadAllText(F.Bin / "grandchild"));
  EXPECT_FALSE(platform::ProcessAlive(Pid));
  EXPECT_FALSE(HasLine(Log, "WARN | TikZ | Не подтверждена остановка XeLaTeX за 5 секунд."));
}

TEST(Tikz, AStopEndsTheStageAndAStopAndSaveMarksTheRest) {
  {
    TFake F;
    F.Set("mode", "hang");
    TOvrantLog Log(30000, (F.Dir / "run.log").string());
    bool Stop = false;
    Log.SetOnCheck([&] {
      // The stop waits until the script has noted its id, so it falls in the middle of a run and
      // not before the start.
      if (fs::exists(F.Bin / "pid")) Stop = true;
      if (Stop) throw EOvrantCancelled("stop");
    });
    TXmlDocument Doc = Diagrams({"\\draw (0,0);"});
    TOvrantTikz Tikz(F.Project.string(), &Log);
    EXPECT_THROW(Tikz.Prepare(Doc.Node()), EOvrantCancelled);
    // A stop by the user is not a failed picture, so no warning may be logged for it.
    for (const std::string& L : Log.Lines()) EXPECT_EQ(L.find("WARN"), std::string::npos) << L;
    EXPECT_FALSE(platform::ProcessAlive(std::stoi(ReadAllText(F.Bin / "pid"))));
  }
  {
    TFake F;
    TOvrantLog Log(30000, (F.Dir / "run.log").string());
    int Done = 0;
    // Counts finished pictures from the log lines as they are written. From the second one on the
    // partial callback answers true, so the stage must leave the third and fourth diagram as code.
    Log.SetOnLine([&](const std::string& L) { Done += L.find("PDF создан") != std::string::npos; });
    Log.SetOnPartial([&] { return Done >= 2; });
    TXmlDocument Doc = Diagrams({"\\draw (0,0);", "\\draw (1,1);", "\\draw (2,2);", "\\draw (3,3);"});
    TOvrantTikz(F.Project.string(), &Log).Prepare(Doc.Node());
    const std::vector<TXmlNode> D = SelectNodes(Doc.Node(), "//diagram");
    EXPECT_NE(GetAttr(D[0], "src"), "");
    EXPECT_NE(GetAttr(D[1], "src"), "");
    EXPECT_EQ(GetAttr(D[0], "graphicpartial"), "");
    for (size_t I = 2; I < 4; ++I) {
      EXPECT_EQ(GetAttr(D[I], "src"), "");
      // The mark sets a diagram left out by the stop apart from one whose rendering failed, as
      // both have an empty src.
      EXPECT_EQ(GetAttr(D[I], "graphicpartial"), "1");
    }
    size_t Info = 0;
    for (const std::string& L : Log.Lines())
      Info += L.find("Остановка с сохранением | Остальные схемы TikZ оставлены кодом") != std::string::npos;
    EXPECT_EQ(Info, 1u);
  }
}

TEST(Tikz, TheResourceStageCopiesTheRenderingsBeforeTheWorkFolderGoes) {
  TFake F;
  // A renderer that produces nothing is enough here, since the document has diagrams and no
  // equations.
  struct TNoEquations : TEquationRenderer {
    bool Render(const std::string&, const std::string&, double&, double&, double&) override { return false; }
  } Renderer;
  TXmlDocument Doc = Diagrams({"\\draw (0,0);", "\\draw (1,1);"});
  TStrings Log;
  {
    // Assets lives outside the block of the TOvrantTikz object and is committed after that object
    // is gone. The renderings must therefore be taken over during Assets.Prepare, while the work
    // folder still exists.
    TOvrantAssets Assets(F.Project.string(), (F.Dir / "out/Equations").string(), (F.Dir / "out/Images").string(),
                         "EPS", &Renderer, &Log);
    {
      TOvrantTikz Tikz(F.Project.string(), &Log);
      Tikz.Prepare(Doc.Node());
      // The second diagram's code changed after its rendering: not placed.
      SetAttr(SelectNodes(Doc.Node(), "//diagram")[1], "raw", "\\draw (2,2);");
      Assets.Prepare(Doc.Node(), &Tikz);
      // Each rendering's work folder went once the resource stage was done with it.
      EXPECT_TRUE(fs::is_empty(Tikz.WorkFolder())) << AllLines(Log);
    }
    Assets.Commit();
  }
  const std::vector<TXmlNode> D = SelectNodes(Doc.Node(), "//diagram");
  // After the commit src points to the copy in the output folder and no longer into the work
  // folder.
  EXPECT_EQ(GetAttr(D[0], "src"), (F.Dir / "out/Images/tikz-001.pdf").string()) << AllLines(Log);
  EXPECT_TRUE(fs::exists(F.Dir / "out/Images/tikz-001.pdf"));
  EXPECT_EQ(GetAttr(D[1], "src"), "");
  EXPECT_EQ(GetAttr(D[1], "graphicerror").rfind("Не совпал исходник рисунка TikZ", 0), 0u);
}

TEST(Tikz, TheWorkFolderIsRemovedWithoutFollowingLinks) {
  TFake F;
  fs::create_directories(F.Dir / "outside");
  WriteAllText(F.Dir / "outside/keep.txt", "keep");
  TXmlDocument Doc = Diagrams({"\\draw (0,0);"});
  TStrings Log;
  std::string Work;
  {
    TOvrantTikz Tikz(F.Project.string(), &Log);
    Tikz.Prepare(Doc.Node());
    Work = Tikz.WorkFolder();
    // The link lies inside the job's folder and points to a folder outside. Removing the work
    // folder must delete the link and leave keep.txt alone.
    fs::create_directory_symlink(F.Dir / "outside", fs::path(Work) / "1-tikz-001/link");
  }
  // symlink_status examines the path itself without following a link, so a link left under that
  // name would also be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Work)));
  EXPECT_EQ(ReadAllText(F.Dir / "outside/keep.txt"), "keep");
}

// ---- the real xelatex ----------------------------------------------------------------

class RealTikz : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so machines without xelatex report
    // these tests as skipped and not as failed.
    if (lumovar::test::FindXeLatex().empty()) GTEST_SKIP() << "xelatex is not installed";
  }
};

TEST_F(RealTikz, ALineBecomesAOnePagePdfWithItsTwin) {
  TempDir Dir;
  // A temporary root with a blank and Cyrillic letters.
  const fs::path Tmp = Dir / "врем папка";
  fs::create_directories(Tmp);
  TEnvGuard Env("TMPDIR", Tmp.string());
  WriteAllText(Dir / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
  const std::string Code = "\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}";
  TXmlDocument Doc = Diagrams({Code});
  TStrings Log;
  TOvrantTikz Tikz((Dir / "main.tex").string(), &Log);
  Tikz.Prepare(Doc.Node());
  const std::string Pdf = GetAttr(SelectSingleNode(Doc.Node(), "//diagram"), "src");
  ASSERT_FALSE(Pdf.empty()) << AllLines(Log);
  // The code is saved beside the PDF under the same name with the extension .tex, and must be the
  // diagram's text unchanged.
  EXPECT_EQ(ReadAllText(fs::path(Pdf).replace_extension(".tex")), Code);
  double Width = 0, Height = 0;
  std::string Reason;
  ASSERT_TRUE(MeasureVectorGraphic(Pdf, 1, Width, Height, Reason, CropMediaName)) << Reason;
  // One centimetre each way, with the line's width around it.
  EXPECT_NEAR(Width, 28.45 + 0.4, 1.0);
  // One centimetre is 72.27 / 2.54 = 28.45 TeX points, and the line adds its default width of 0.4.
  // The tolerance of 1.0 also covers the slightly different PDF point, in which a centimetre is
  // 28.35.
  EXPECT_NEAR(Height, 28.45 + 0.4, 1.0);
}

TEST_F(RealTikz, TheUsersCodeCanNeitherRunCommandsNorWriteOutside) {
  TempDir Dir;
  fs::create_directories(Dir / "project");
  TEnvGuard Env("TMPDIR", Dir.path().string());
  WriteAllText(Dir / "project/main.tex", "\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  const std::string Abs = (Dir / "abs.txt").string();
  // Four attempts: a shell command, and files in the parent folder, at an absolute path and with a
  // name that starts with a dot. Each is followed by a valid picture, so only the forbidden step
  // can make a diagram fail.
  TXmlDocument Doc = Diagrams({
      "\\immediate\\write18{touch pwned}\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}",
      "\\newwrite\\f\\immediate\\openout\\f=../escape.txt\\immediate\\write\\f{x}\\immediate\\closeout\\f\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}",
      "\\newwrite\\f\\immediate\\openout\\f=" + Abs + "\\immediate\\write\\f{x}\\immediate\\closeout\\f\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}",
      "\\newwrite\\f\\immediate\\openout\\f=.hidden\\immediate\\write\\f{x}\\immediate\\closeout\\f\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}",
  });
  TStrings Log;
  {
    // The inner block ends the object, so that the count of work folders at the end sees the state
    // after its removal.
    TOvrantTikz Tikz((Dir / "project/main.tex").string(), &Log);
    Tikz.Prepare(Doc.Node());
  }
  EXPECT_FALSE(fs::exists(Dir / "project/pwned"));
  EXPECT_FALSE(fs::exists(Dir / "escape.txt"));
  EXPECT_FALSE(fs::exists(Abs));
  EXPECT_FALSE(fs::exists(Dir / "project/.hidden"));
  const std::vector<TXmlNode> D = SelectNodes(Doc.Node(), "//diagram");
  // Shell escape is off, so the first renders with its \write18 ignored;
  // each forbidden \openout fails its diagram.
  EXPECT_NE(GetAttr(D[0], "src"), "") << AllLines(Log);
  for (size_t I = 1; I < D.size(); ++I) EXPECT_EQ(GetAttr(D[I], "src"), "") << I << AllLines(Log);
  EXPECT_EQ(WorkFolders(Dir.path()), 0u);
}

// One deadline for all pictures of a pass: two pictures that never end (a
// macro that calls itself) cost the deadline together, not the per-picture
// limit each, and the pictures after it fail alone with the deadline's message.
TEST_F(RealTikz, PicturesThatNeverEndShareOneDeadline) {
  TempDir Dir;
  TEnvGuard Env("TMPDIR", Dir.path().string());
  WriteAllText(Dir / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
  const std::string Loop = "\\def\\loopforever{\\loopforever}\\loopforever";
  TXmlDocument Doc = Diagrams({Loop, Loop, "\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}"});
  TStrings Log;
  TOvrantTikz Tikz((Dir / "main.tex").string(), &Log);
  // Far above the total limit, so that only the shared deadline can end the first picture.
  Tikz.RunLimitMs = 60000;
  Tikz.TotalLimitMs = 6000;
  const auto Start = std::chrono::steady_clock::now();
  Tikz.Prepare(Doc.Node());
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
  // The deadline of 6 seconds plus 7 more for stopping the processes. Running each endless picture
  // up to its own limit would take 120 seconds.
  EXPECT_LT(Took.count(), 6000 + 5000 + 2000) << AllLines(Log);
  const std::string Deadline = "Исчерпано общее время рисунков TikZ: 6 секунд";
  // The first picture was running when the time ran out and the others had none left, yet all
  // three give the same reason. The 6 in the message is TotalLimitMs in seconds.
  for (const char* Job : {"tikz-001", "tikz-002", "tikz-003"})
    EXPECT_TRUE(HasLine(Log, std::string("WARN | TikZ | ") + Job + " | " + Deadline + kKept)) << Job << AllLines(Log);
  for (TXmlNode D : SelectNodes(Doc.Node(), "//diagram")) EXPECT_EQ(GetAttr(D, "src"), "");
  EXPECT_TRUE(fs::is_empty(Tikz.WorkFolder()));
}

// A picture that writes a large file is ended by the file-size limit with
// the message of a failed run, and what it wrote goes at once.
TEST_F(RealTikz, APictureThatWritesALargeFileIsEndedByTheFileSizeLimit) {
  TempDir Dir;
  TEnvGuard Env("TMPDIR", Dir.path().string());
  WriteAllText(Dir / "main.tex", "\\documentclass{article}\n\\begin{document}\nx\n\\end{document}\n");
  // The macro writes 64 digits and then calls itself, so the picture has no end of its own and
  // stops only at a limit.
  const std::string Writer =
      "\\newwrite\\big\\immediate\\openout\\big=big.txt"
      "\\def\\fill{\\immediate\\write\\big{0123456789012345678901234567890123456789012345678901234567890123}\\fill}"
      "\\fill";
  TXmlDocument Doc = Diagrams({Writer, "\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}"});
  TStrings Log;
  TOvrantTikz Tikz((Dir / "main.tex").string(), &Log);
  Tikz.RunLimitMs = 60000;
  // 4 MiB, or 4194304 bytes, which lines of this length fill after about 64500 writes. That should
  // be reached long before the 60 seconds of RunLimitMs.
  Tikz.FileSizeLimit = 4u << 20;
  const auto Start = std::chrono::steady_clock::now();
  Tikz.Prepare(Doc.Node());
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
  EXPECT_LT(Took.count(), 30000);
  const std::string Failed =
      "WARN | TikZ | tikz-001 | XeLaTeX, код " + std::to_string(platform::kSignalExitBase + SIGXFSZ) + " | ";
  EXPECT_NE(AllLines(Log).find(Failed), std::string::npos) << AllLines(Log);
  const std::vector<TXmlNode> D = SelectNodes(Doc.Node(), "//diagram");
  EXPECT_EQ(GetAttr(D[0], "src"), "");
  // The limit counts against the picture that broke it, and the next one still renders.
  EXPECT_NE(GetAttr(D[1], "src"), "") << AllLines(Log);
  EXPECT_FALSE(fs::exists(fs::path(Tikz.WorkFolder()) / "1-tikz-001"));
  EXPECT_FALSE(fs::exists(Dir / "big.txt"));
}
