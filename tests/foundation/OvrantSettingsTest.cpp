/*
 * Checks the settings kept in an INI file: their defaults, the tidying of loaded values, a full
 * round trip, and failed saves that leave nothing behind. It also covers the search for the style
 * profile, beside the executable first and then in a development tree, and the choice of where
 * settings and log go. That choice takes the write check and the user's folders as arguments, so
 * the tests can play through each situation without changing real permissions.
 */
#include "foundation/OvrantSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/IniFiles.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "platform/PlatformInfo.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

namespace {

// Overwrites the same file each time, so no case sees the keys of another. Defaults is not called
// first: keys the text leaves out must still end up with their default values.
TOvrantSettings Loaded(const TempDir& Dir, const std::string& Text) {
  WriteAllText(Dir / "lumovar.ini", Text);
  TOvrantSettings s;
  s.Load((Dir / "lumovar.ini").string());
  return s;
}

// The tuples hold references and compare field by field. ApprovedIdml is left out because it is
// not stored. A new stored field has to be added here, or the round trip test would not notice its
// loss.
bool SameStoredFields(const TOvrantSettings& A, const TOvrantSettings& B) {
  auto tie = [](const TOvrantSettings& s) {
    return std::tie(s.TexFile, s.TemplateFile, s.IdmlOutputDir, s.IdmlName, s.EquationsDirName, s.ImagesDirName,
                    s.EquationFormat, s.EqpFile, s.IdmlFile, s.TexOutputDir, s.TargetStory, s.StyleProfile,
                    s.ReferencePdf, s.ResultPdf, s.Language, s.SourceLayout, s.ComposeInDesign, s.RenderTikz,
                    s.ExactMathOnly, s.ClientWidth96, s.ClientHeight96);
  };
  return tie(A) == tie(B);
}

}  // namespace

TEST(TOvrantSettings, DefaultsAndNormalisedValues) {
  TOvrantSettings d;
  d.Defaults();
  EXPECT_EQ(d.Language, "en");
  EXPECT_TRUE(d.SourceLayout);
  EXPECT_FALSE(d.ComposeInDesign || d.RenderTikz || d.ExactMathOnly);
  EXPECT_EQ(d.EquationFormat, "EPS");
  EXPECT_EQ(d.EquationsDirName, "Equations");
  EXPECT_EQ(d.ImagesDirName, "Images");
  EXPECT_EQ(d.IdmlName, "article");
  EXPECT_EQ(d.ClientWidth96, 0);

  TempDir dir;
  TOvrantSettings s = Loaded(dir, "[Common]\r\nLanguage=  RU  \r\n");
  EXPECT_EQ(s.Language, "ru");
  // Language was the only key in the file; once it is put back, the rest must equal the defaults.
  s.Language = d.Language;
  EXPECT_TRUE(SameStoredFields(s, d));

  struct Case {
    const char* ini;
    std::function<bool(const TOvrantSettings&)> holds;
    const char* what;
  };
  // Text that is no integer gives the key's default: "yes" leaves ComposeInDesign off and "abc"
  // leaves the width 0. Other integers count as true unless they are 0. A key is read only in its
  // own section, though case does not matter in either name.
  const Case cases[] = {
      {"[Common]\nLanguage=de\n", [](auto& x) { return x.Language == "en"; }, "unknown language"},
      {"[LaTeXToIDML]\nEquationFormat= wmf\n", [](auto& x) { return x.EquationFormat == "WMF"; }, "format"},
      {"[LaTeXToIDML]\nSourceLayout=0\n", [](auto& x) { return !x.SourceLayout; }, "stored 0"},
      {"[LaTeXToIDML]\nTexFile=a.tex\n", [](auto& x) { return x.SourceLayout; }, "missing SourceLayout"},
      {"[LaTeXToIDML]\nComposeInDesign=yes\n", [](auto& x) { return !x.ComposeInDesign; }, "yes is no integer"},
      {"[LaTeXToIDML]\nRenderTikz=2\n", [](auto& x) { return x.RenderTikz; }, "any other integer"},
      {"[Window]\nClientWidth96=abc\nClientHeight96=700\n",
       [](auto& x) { return x.ClientWidth96 == 0 && x.ClientHeight96 == 700; }, "not an integer"},
      {"[latextoidml]\nidmlname=book\n", [](auto& x) { return x.IdmlName == "book"; }, "names ignore case"},
      {"[IDMLToLaTeX]\nIdmlName=book\n", [](auto& x) { return x.IdmlName == "article"; }, "wrong section"},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(Loaded(dir, c.ini))) << c.what;
}

TEST(TOvrantSettings, SaveThenLoadReproducesEveryStoredField) {
  TempDir dir;
  const std::string file = (dir / "lumovar.ini").string();
  // Save must replace a file that is already there, whatever it holds.
  WriteAllText(file, "old");
  TOvrantSettings s;
  s.Defaults();
  s.TexFile = "/w/main.tex";
  s.TemplateFile = "/w/t.idml";
  s.IdmlOutputDir = "/w/out";
  s.IdmlName = "book";
  s.EquationsDirName = "Eq";
  s.ImagesDirName = "Img";
  s.EquationFormat = "GIF";
  // The leading blank has to survive the round trip: paths are not trimmed, while Language and
  // EquationFormat are.
  s.EqpFile = " /w/prefs.eqp";
  s.IdmlFile = "/w/in.idml";
  s.TexOutputDir = "/w/tex";
  s.TargetStory = "Story u1a";
  s.StyleProfile = "/w/styles.ini";
  s.ReferencePdf = "/w/ref.pdf";
  s.ResultPdf = "/w/res.pdf";
  s.Language = "ru";
  // Set only to show that it is not stored: it must be empty after loading, and its key must not
  // appear in the file.
  s.ApprovedIdml = "/w/out/book.idml";
  s.SourceLayout = false;
  s.ComposeInDesign = s.RenderTikz = s.ExactMathOnly = true;
  s.ClientWidth96 = 1200;
  // A negative size is stored and read back as it is, without being clamped.
  s.ClientHeight96 = -1;
  s.Save(file);
  // The settings file is the only entry, so a successful save leaves no helper file beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"lumovar.ini"});

  TOvrantSettings back;
  back.Load(file);
  EXPECT_TRUE(SameStoredFields(back, s));
  EXPECT_EQ(back.ApprovedIdml, "");

  std::string text = lumovar::test::ReadAllText(file);
  // Pins the order of the first keys and the CRLF endings, which the comparison of loaded fields
  // would not show.
  EXPECT_EQ(text.rfind("[LaTeXToIDML]\r\nTexFile=/w/main.tex\r\nTemplateFile=", 0), 0u);
  for (const char* key : {"SourceLayout=0", "RenderTikz=1", "[IDMLToLaTeX]", "[Common]\r\nLanguage=ru\r\nStyleProfile=",
                          "[Window]\r\nClientWidth96=1200\r\nClientHeight96=-1\r\n"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_EQ(text.find("ApprovedIdml"), std::string::npos);

  TOvrantSettings empty;
  empty.Defaults();
  empty.TexFile.clear();
  empty.Save(file);
  // An empty value is still written as a key with nothing after the equals sign, not left out.
  EXPECT_NE(lumovar::test::ReadAllText(file).find("TexFile=\r\n"), std::string::npos);
}

TEST(TOvrantSettings, AFailedSaveLeavesNoTemporaryFile) {
  TempDir dir;
  // A file cannot take the place of a folder, so the save fails at its target although the folder
  // around it is writable.
  std::filesystem::create_directories(dir / "lumovar.ini" / "busy");  // the name is a non-empty folder
  TOvrantSettings s;
  s.Defaults();
  EXPECT_THROW(s.Save((dir / "lumovar.ini").string()), EOSError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"lumovar.ini"});
  // Save does not create missing folders; it fails, and none of them is left behind.
  EXPECT_THROW(s.Save((dir / "no" / "such" / "x.ini").string()), EOSError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"lumovar.ini"});
}

TEST(TOvrantSettings, AnUnreadableFileRaisesTheReadersError) {
  TempDir dir;
  // The byte FF never occurs in UTF-8, so the text cannot be decoded.
  WriteAllText(dir / "lumovar.ini", "[Common]\nLanguage=\xFF\n");
  TOvrantSettings s;
  EXPECT_THROW(s.Load((dir / "lumovar.ini").string()), EConvertError);
  TOvrantSettings missing;
  // A file that does not exist is no error and gives the defaults, unlike one that cannot be read.
  missing.Load((dir / "none.ini").string());
  EXPECT_EQ(missing.IdmlName, "article");
}

TEST(DefaultStyleProfile, BesideTheExecutableOrInTheDevelopmentTree) {
  TempDir dir;
  // The executable sits in build/bin, so two levels up is the temporary folder itself, which plays
  // the root of the source tree.
  const auto exe = dir / "build" / "bin";
  std::filesystem::create_directories(exe);
  EXPECT_EQ(DefaultStyleProfile(exe.string()), "");

  WriteAllText(dir / "styles.ini", "[Roles]\n");
  EXPECT_EQ(DefaultStyleProfile(exe.string()), "") << "no project file two levels up";
  // A project file alone is not enough; it has to declare this project, or a stranger's styles.ini
  // could be picked up.
  WriteAllText(dir / "CMakeLists.txt", "project(Other)\n");
  EXPECT_EQ(DefaultStyleProfile(exe.string()), "") << "another project";
  WriteAllText(dir / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.22)\nproject(Lumovar VERSION 0.1)\n");
  EXPECT_EQ(DefaultStyleProfile(exe.string()), (dir / "styles.ini").string());

  WriteAllText(exe / "styles.ini", "[Roles]\n");
  // The profile beside the executable wins, although the one in the tree is still there and would
  // match.
  EXPECT_EQ(DefaultStyleProfile(exe.string()), (exe / "styles.ini").string());
  EXPECT_EQ(DefaultStyleProfile(""), "") << "the executable's folder is unknown";
}

// Blanks around the value and its case are ignored. A blank inside or a further letter makes it
// another word, and that falls back to "en".
TEST(NormalizeLanguage, OnlyRussianIsKept) {
  for (const char* ru : {"ru", "RU", " Ru ", "rU"}) EXPECT_EQ(NormalizeLanguage(ru), "ru") << ru;
  for (const char* en : {"", "en", "de", "r u", "rus"}) EXPECT_EQ(NormalizeLanguage(en), "en") << en;
}

TEST(GetSettingsFileName, TheExecutableWithIni) {
  std::filesystem::path p(GetSettingsFileName());
  EXPECT_EQ(p.extension(), ".ini");
  // The stem is the name of the test program itself, so renaming that program means changing this
  // line.
  EXPECT_EQ(p.stem(), "foundation_tests");
}

// Installed where the user cannot write (a system folder, another account's
// build), the settings and the log go to the user's own folders, made
// owner-only; a folder the user can write keeps both beside the executable.
// The tests run as root, for whom every folder is writable: the write check
// is refused here instead.
TEST(FilePlaces, BesideTheExecutableOnlyWhereTheUserCanWrite) {
  TempDir dir;
  const std::filesystem::path exe = dir / "opt" / "lumovar";
  const std::string home = (dir / "home").string();
  const std::string config = (dir / "cfg").string();
  const std::string state = (dir / "st").string();
  struct Case {
    const char* what;
    bool writable;
    TUserFolders user;
    std::string settings, log;
  };
  // The folders are given in the order config, state, home. With none of them usable the files
  // stay beside the executable even though it cannot write there, as there is nowhere else to go.
  const Case cases[] = {
      {"writable folder", true, {config, state, home}, (dir / "opt" / "lumovar.ini").string(),
       (dir / "opt" / "Lumovar.log").string()},
      {"XDG folders", false, {config, state, home}, config + "/lumovar/lumovar.ini", state + "/lumovar/Lumovar.log"},
      {"home defaults", false, {"", "", home}, home + "/.config/lumovar/lumovar.ini",
       home + "/.local/state/lumovar/Lumovar.log"},
      {"relative XDG values are ignored", false, {"cfg", "st", home}, home + "/.config/lumovar/lumovar.ini",
       home + "/.local/state/lumovar/Lumovar.log"},
      {"no home at all", false, {"", "", ""}, (dir / "opt" / "lumovar.ini").string(),
       (dir / "opt" / "Lumovar.log").string()},
  };
  for (const Case& c : cases) {
    // Records what the write check is asked: exactly once, and for the executable's folder, in
    // each case.
    std::vector<std::filesystem::path> asked;
    TFilePlaces places = DecideFilePlaces(exe, [&](const std::filesystem::path& F) {
      asked.push_back(F);
      return c.writable;
    }, c.user);
    EXPECT_EQ(places.SettingsFile, c.settings) << c.what;
    EXPECT_EQ(places.LogFile, c.log) << c.what;
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{dir / "opt"}) << c.what;
    for (const std::string& file : {places.SettingsFile, places.LogFile}) {
      const std::filesystem::path folder = std::filesystem::path(file).parent_path();
      // Files kept beside the executable need no new folder, so there are no permissions to check.
      if (folder == dir / "opt") continue;
      ASSERT_TRUE(std::filesystem::is_directory(folder)) << c.what;
      EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all)
          << c.what << " " << folder;
    }
  }
  // The levels made for the defaults are owner-only too.
  EXPECT_EQ(std::filesystem::status(dir / "home" / ".local").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A second decision finds the folders made and keeps them as they are.
  TFilePlaces again = DecideFilePlaces(exe, [](const std::filesystem::path&) { return false; }, {config, state, home});
  // Finding the folders already there is no error, and the answer stays the same.
  EXPECT_EQ(again.SettingsFile, config + "/lumovar/lumovar.ini");
}

// Settings saved and loaded in the user's folder, and the log written there.
TEST(FilePlaces, SettingsAndLogWorkInTheUsersFolders) {
  TempDir dir;
  TFilePlaces places = DecideFilePlaces(dir / "ro" / "lumovar", [](const std::filesystem::path&) { return false; },
                                        {"", "", (dir / "home").string()});
  TOvrantSettings s;
  s.Defaults();
  s.TexFile = "/w/main.tex";
  // Save makes no folders, so this works only because the decision has already created the one for
  // the settings.
  s.Save(places.SettingsFile);
  TOvrantSettings back;
  back.Load(places.SettingsFile);
  EXPECT_EQ(back.TexFile, "/w/main.tex");
  {
    // The log's lock lives in the runtime folder, which other tests of this
    // program may have pointed elsewhere.
    const std::string runtime = platform::EnvironmentValue("XDG_RUNTIME_DIR");
    std::filesystem::create_directory(dir / "run");
    // Has to come before the log is made, since its constructor already takes the lock.
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    TOvrantLog log(1000, places.LogFile);
    log.Add("UI | OPEN");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  EXPECT_NE(lumovar::test::ReadAllText(places.LogFile).find("UI | OPEN"), std::string::npos);
  // Deciding the places must not create the executable's folder, which was never made here.
  EXPECT_FALSE(std::filesystem::exists(dir / "ro"));
}
