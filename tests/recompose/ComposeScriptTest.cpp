// The recomposition script under node: the generated text parsed as
// ECMAScript 3 with its free names checked, the pure helpers, and whole runs
// against a scripted stand-in for InDesign's object model. node's streams go
// to /dev/null, so the harness reports through a result file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "foundation/OvrantXml.h"
#include "platform/ChildProcess.h"
#include "recompose/OvrantLayout.h"
#include "tests/storywriter/IdmlWriterTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using lumovar::test::FixturePath;
using lumovar::test::ReadAllText;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

std::string OptionsOf(const std::string& Attributes) {
  const std::string Text = "<article texphysical=\"1\" texgeometry=\"1\" " + Attributes + "/>";
  TXmlDocument Doc = ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "article.xml");
  return BuildSourceLayoutOptions(Doc.DocumentElement());
}

// The story writer's layout markers and turn widths for a sideways table, as
// the data the script will read.
std::string WriterOutput() {
  const std::string Key = "K7Q0123456789ABCDEF0123456789ABCDEF";
  lumovar::test::TStoryRun Run(
      "<article linewidth=\"300\" texphysical=\"1\" texgeometry=\"1\" texbody=\"10\" "
      "texpaperheight=\"841.889763779528\" textop=\"72\" texbottom=\"72\"><p><r>before</r></p>"
      "<table pagebefore=\"1\" sideways=\"1\" widths=\"2cm;3cm\" texglue=\"111\">"
      "<row><cell><p><r>a</r></p></cell><cell><p><r>b</r></p></cell></row></table>"
      "<p pagebefore=\"1\"><r>after</r></p></article>");
  Run.LinkWriter = std::make_unique<TIdmlLinkWriter>(Run.Design.Node(), Run.Article.Node(), Run.Ids, &Run.Log);
  Run.LinkWriter->SetLayoutKey(Key);
  WriteStory(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, &Run.Ids, Run.LinkWriter.get());
  // Names, key and widths are ASCII without quotes or backslashes.
  std::string Names;
  for (TXmlNode D : SelectNodes(Run.Story.Node(), "//HyperlinkTextDestination")) {
    const std::string Name = GetAttr(D, "Name");
    if (Name.find("_L_") == std::string::npos) continue;
    Names += (Names.empty() ? "\"" : ",\"") + Name + "\"";
  }
  return "{\"key\":\"" + Key + "\",\"names\":[" + Names + "],\"texturns\":\"" + Run.RootAttr("texturns") +
         "\",\"texturninsets\":\"" + Run.RootAttr("texturninsets") + "\"}";
}

TEST(ComposeScript, HelpersRoutinesAndWholeRunsUnderNode) {
  TempDir Dir;
  WriteAllText(Dir / "lines.js", ComposeScriptLines());
  WriteAllText(Dir / "generated.js", BuildComposeScript("/in/a.idml", "/out/b.idml", "K7QKEY", 3, ""));
  // Attributes out of the table's order: the options must follow the table.
  WriteAllText(Dir / "generated-options.js",
               BuildComposeScript("/in/a.idml", "/out/b.idml", "K7QKEY", 0,
                                  OptionsOf("texturns=\"1:120.5,80|2:\" texbody=\"10.5\" texsize=\"10\"")));
  WriteAllText(Dir / "writer.json", WriterOutput());
  const fs::path Result = Dir / "result.txt";
  platform::ChildProcess Node;
  platform::ChildOptions Options;
  Options.ErrorFile = (Dir / "node-error.txt").string();
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_EQ(Node.Start("/usr/bin/node",
                       {"node", FixturePath("recompose/script-harness.js").string(), (Dir / "lines.js").string(),
                        (Dir / "generated.js").string(), (Dir / "generated-options.js").string(),
                        FixturePath("recompose/script-cases.js").string(), Result.string(),
                        (Dir / "writer.json").string()},
                       Options),
            0);
  ASSERT_TRUE(Node.WaitFor(120000));
  const auto Ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  ASSERT_EQ(Node.ExitCode(), 0u) << ReadAllText(Dir / "node-error.txt");
  ASSERT_TRUE(fs::exists(Result)) << ReadAllText(Dir / "node-error.txt");
  const std::string Text = ReadAllText(Result);
  EXPECT_EQ(Text.substr(0, 3), "OK ") << Text;
  std::cout << "[ script ] " << Text.substr(0, Text.find('\n')) << " checks in " << Ms << " ms\n";
}

}  // namespace
