// Commands that reach other files and places: includes, pictures, URLs,
// glossaries, contents lists, indexes and bibliography commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "foundation/OvrantXml.h"
#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/DistributionDocuments.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

namespace fs = std::filesystem;
using readertest::Body;
using readertest::Read;
using readertest::TRead;

namespace {

// Returns the source of the first image, or an empty string if there is none, so a lost image
// shows up as a failed comparison instead of a read from an empty vector.
std::string Src(const TRead& R) {
  const std::vector<TXmlNode> Images = SelectNodes(R.Root(), "//img");
  return Images.empty() ? std::string() : GetAttr(Images.front(), "src");
}

// A reader without a citation session, so that citation and bibliography
// elements stay as the commands wrote them.
struct TBare {
  lumovar::test::TempDir Dir;
  // Declared before R, which holds a pointer to it; members are destroyed in reverse order, so the
  // log outlives the reader.
  TStrings Log;
  TReader R;
  TXmlDocument Doc;
  // Sets the log, layout flag and name before the first read. The file on disk is empty and merely
  // gives the reader a real main file; the LaTeX under test arrives later through Run.
  explicit TBare(bool Layout = false) {
    lumovar::test::WriteAllText(Dir.path() / "main.tex", "");
    R.Log = &Log;
    R.LayoutPages = Layout;
    R.Name = (Dir.path() / "main.tex").string();
    R.ReadSourceFile(R.Name);
  }
  // To be called once, before Root: it finishes the reading and then moves the document out of the
  // reader. Other results, such as Databases, BibLabels and the macros, stay in R and are checked
  // there.
  void Run(std::u16string_view Text) {
    R.ParseText(Text);
    R.Finish();
    Doc = std::move(R.Doc);
  }
  TXmlNode Root() const { return Doc.DocumentElement(); }
  // True if some log line contains Part, so the tests can leave out the changing start of a
  // message.
  bool Logged(const std::string& Part) const {
    for (const std::string& Line : Log.Lines())
      if (Line.find(Part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST(LatexFileCommands, GraphicsSearch) {
  struct TCase {
    const char* Name;
    std::map<std::string, std::string> Files;
    // Relative to the test folder. One case puts it in variants/ to show that a picture in the
    // parent folder is found.
    const char* MainFile;
    const char* Source;
    const char* Found;  // relative to the folder, empty: missing
  } const kCases[] = {
      {"project folder before graphicspath",
       {{"fig.pdf", "x"}, {"figs/fig.png", "x"}},
       "main.tex",
       "\\graphicspath{{figs/}}\\includegraphics{fig}",
       "fig.pdf"},
      {"graphicspath", {{"figs/only.png", "x"}}, "main.tex", "\\graphicspath{{figs/}}\\includegraphics{only}",
       "figs/only.png"},
      {"an extension given is not extended", {{"fig.PNG.pdf", "x"}}, "main.tex", "\\includegraphics{fig.PNG}", ""},
      {"parent of variants", {{"pic.png", "x"}}, "variants/main.tex", "\\includegraphics{pic}", "pic.png"},
      {"upper-case extension", {{"photo.JPG", "x"}}, "main.tex", "\\includegraphics{photo}", "photo.JPG"},
      {"a folder is no picture", {{"pic/x", "x"}, {"pic.eps", "x"}}, "main.tex", "\\includegraphics{pic}",
       "pic.eps"},
  };
  for (const TCase& Case : kCases) {
    SCOPED_TRACE(Case.Name);
    TRead R;
    // The table is const, so the files are copied before the main file with the case's source is
    // added.
    std::map<std::string, std::string> Files = Case.Files;
    Files[Case.MainFile] = Body(Case.Source);
    Read(R, Files, nullptr, false, Case.MainFile);
    if (*Case.Found != 0) {
      EXPECT_EQ(Src(R), R.Path(Case.Found));
      EXPECT_FALSE(R.Logged("Missing graphic"));
    } else {
      EXPECT_TRUE(R.Logged("Missing graphic "));
      // A missing picture still yields an image element whose path is the given name in the main
      // file's folder, with no extension added. The name is fixed here because one case in the
      // table expects a miss.
      EXPECT_EQ(Src(R), (fs::path(R.Main).parent_path() / "fig.PNG").string());
    }
  }
  TRead Options;
  // The last setting, width=4cm, supplies the attribute, while raw keeps the whole option list
  // with its uneven blanks.
  Read(Options, {{"main.tex", Body("\\includegraphics[scale=2, Width = 3cm ,width=4cm]{a}")}});
  const TXmlNode Img = SelectNodes(Options.Root(), "//img").front();
  EXPECT_EQ(GetAttr(Img, "width"), "4cm");
  EXPECT_EQ(GetAttr(Img, "source"), "a");
  EXPECT_EQ(GetAttr(Img, "raw"), "\\includegraphics[scale=2, Width = 3cm ,width=4cm]{a}");
}

TEST(LatexFileCommands, IncludesThatCannotBeReadLetTheReadGoOn) {
  TRead Long;
  // Longer than the 255 bytes that common file systems allow for a name, so the lookup itself can
  // fail, not just find nothing. The read has to report this and go on to "b".
  const std::string Name(300, 'n');
  Read(Long, {{"main.tex", Body("a \\input{" + Name + "} b")}});
  EXPECT_TRUE(Long.Logged("ERROR | LaTeX | " + Long.Main + " | не найден подключаемый файл «" + Name + "»"));
  EXPECT_NE(Long.Text().find("b"), std::string::npos);

  TRead Cycle;
  // a.tex includes itself, and the message must name the file as the source wrote it.
  Read(Cycle, {{"main.tex", Body("\\input{a}")}, {"a.tex", "x \\input{a.tex} y"}});
  EXPECT_TRUE(Cycle.Logged("циклическое подключение файла «a.tex»"));

  // \input{chapters} beside a folder "chapters" reads chapters.tex.
  TRead Folder;
  Read(Folder, {{"main.tex", Body("\\input{chapters}")}, {"chapters.tex", "inside"}, {"chapters/x.tex", ""}});
  EXPECT_EQ(Folder.Text(), "inside");

  TRead Package;
  Read(Package, {{"main.tex", "\\usepackage[opt]{mypkg}\\usepackage[opt]{mypkg}\n" + Body("x")}, {"mypkg.sty", ""}});
  // The package is loaded twice with the same option but its file must be read once, so the count
  // is checked and not just the presence of the line.
  EXPECT_EQ(Package.Lines("INFO | Reading LaTeX source " + Package.Path("mypkg.sty")).size(), 1u);

  TRead Only;
  // \includeonly governs \include and not \input: ch1 is left out the first time and read at the
  // end, which gives "two|one".
  Read(Only, {{"main.tex", "\\includeonly{ch2}\n" + Body("\\include{ch1}\\include{ch2}\\input{ch1}")},
              {"ch1.tex", "one"}, {"ch2.tex", "two"}});
  EXPECT_TRUE(Only.Logged("Omitted by includeonly: ch1; counters saved in auxiliary files are not loaded"));
  EXPECT_EQ(Only.Text(), "two|one");
}

TEST(LatexFileCommands, VerbatimAndUrls) {
  TRead R;
  Read(R, {{"main.tex", Body("\\verb|a  b| \\url{http://x/a_b} \\href{http://x/\\#a}{link} \\nolinkurl{n}")}});
  const std::vector<TXmlNode> Runs = SelectNodes(R.Root(), "//r");
  ASSERT_GE(Runs.size(), 4u);
  // Both blanks inside \verb must survive, whereas ordinary text would reduce them to one.
  EXPECT_EQ(GetNodeText(Runs[0]), "a  b");
  EXPECT_EQ(GetAttr(Runs[0], "fmt"), "t");
  const TXmlNode Url = SelectNodes(R.Root(), "//r[text()='http://x/a_b']").front();
  EXPECT_EQ(GetAttr(Url, "href"), "http://x/a_b");
  // The escaped \# in the address becomes a plain "#" in the link target.
  EXPECT_EQ(GetAttr(SelectNodes(R.Root(), "//r[text()='link']").front(), "href"), "http://x/#a");
  // \nolinkurl prints an address without linking it, so the attribute must be absent.
  EXPECT_FALSE(HasAttr(SelectNodes(R.Root(), "//r[text()='n']").front(), "href"));

  TRead Open;
  Read(Open, {{"main.tex", Body("\\verb|never closed")}});
  EXPECT_TRUE(Open.Logged("Unclosed \\verb"));
}

TEST(LatexFileCommands, GlossaryFirstUseIsTheDestinationOfItsPage) {
  // Turns on LayoutPages, under which a glossary entry gets a page field that points at the first
  // use.
  TBare B(true);
  B.Run(u"\\newacronym{ab}{AB}{Alpha Beta}\\newglossaryentry{t}{name={термин},description={d}}"
        u"\\gls{ab} then \\gls{ab}. \\Gls{t} \\gls{none}\n\n\\printnoidxglossary[type=\\acronymtype]");
  const TXmlNode First = SelectNodes(B.Root(), "//r[text()='Alpha Beta (AB)']").front();
  const std::string Key = GetAttr(First, "destkey");
  // The key contains a GUID, so its form is checked here and its value is compared with the
  // reference below.
  EXPECT_TRUE(std::regex_match(Key, std::regex("^glossary:\\{[0-9A-F-]{36}\\}$"))) << Key;
  const std::vector<TXmlNode> Entry = SelectNodes(B.Root(), "//p[@role='glossary']");
  // Two terms are registered, but the list asks for the acronym type, so the entry for "t" stays
  // out.
  ASSERT_EQ(Entry.size(), 1u);
  const TXmlNode Field = Entry[0].last_child();
  EXPECT_EQ(GetNodeText(Field.previous_sibling()), "\t");
  EXPECT_EQ(GetNodeText(Field), "0");
  EXPECT_EQ(GetAttr(Field, "pageref"), "link");
  // The field and the run of the first use share one key; this is what connects the printed page
  // number with its place in the text.
  EXPECT_EQ(GetAttr(Field, "refkey"), Key);
  EXPECT_TRUE(B.Logged("INFO | Glossary first-use page field | " + Key));
  EXPECT_TRUE(B.Logged("нет определения термина «none»"));
}

TEST(LatexFileCommands, GlossaryTextsAndLists) {
  TRead R;
  Read(R, {{"main.tex", Body("\\newacronym{ab}{AB}{Alpha Beta}\\newglossaryentry{t}{name={термин},description=d}"
                             "\\gls{ab}, \\gls{ab}, \\acrlong{ab}, \\acrfull{ab}, \\Gls{t}, \\acrshort{ab}.\n\n"
                             "\\printnoidxglossary\n\n\\printglossary[type=other]\\printglossaries"
                             "\\newglossaryentry{}{name=x}\\index{a\nb}\\index[names]{c}\\printindex"
                             "\\tableofcontents")}});
  // The first \gls prints the long form with the short one in brackets, the second just "AB".
  // \acrlong and \acrfull give their forms regardless of earlier use, and \Gls capitalises the
  // first letter.
  EXPECT_EQ(R.Paragraphs().front(), "Alpha Beta (AB), AB, Alpha Beta, Alpha Beta (AB), Термин, AB.");
  EXPECT_EQ(R.Paragraphs()[1], "термин \u2014 d");
  EXPECT_TRUE(R.Logged("Unsupported glossary type other"));
  EXPECT_TRUE(R.Logged("Unusable glossary entry "));
  EXPECT_TRUE(R.Logged("Named index requires its own index file: names"));
  const std::vector<TXmlNode> Entries = SelectNodes(R.Root(), "/article/glossary[@type='all']/entry");
  ASSERT_EQ(Entries.size(), 2u);
  EXPECT_EQ(GetAttr(Entries[0], "type"), "acronym");
  EXPECT_EQ(GetAttr(Entries[1], "name"), "термин");
  // The line break inside \index{a\nb} becomes a blank. The entry for the separate index "names"
  // is not in this list; it is reported in the log instead.
  EXPECT_EQ(GetAttr(R.Root(), "indexterms"), "a b\r\n");
  EXPECT_EQ(SelectNodes(R.Root(), "/article/index").size(), 1u);
  EXPECT_EQ(GetAttr(SelectNodes(R.Root(), "/article/contents").front(), "depth"), "3");

  TRead None;
  Read(None, {{"main.tex", Body("\\printnoidxglossary")}});
  EXPECT_TRUE(None.Logged("No registered glossary entries here"));
  // With no entries there is nothing to list, so the command stays visible as source.
  EXPECT_EQ(None.Text(), "\\printnoidxglossary");
}

TEST(LatexFileCommands, CitationsAndBibliographies) {
  TBare B;
  // With two optional arguments the first is the prefix and the second the suffix; a single one,
  // as in \citep[p.~6], is the suffix. The "%x" inside the keys is a comment up to the line end,
  // which leaves "k, l".
  B.Run(u"\\cite[see][p.~5]{k} \\citep[p.~6]{k, %x\nl} \\bibliography{refs}\\bibliography{more}"
        u"\\bibitem{k} one \\bibitem{k} two \\bibitem[X]{m} three");
  const std::vector<TXmlNode> Cites = SelectNodes(B.Root(), "//cite");
  ASSERT_EQ(Cites.size(), 2u);
  EXPECT_EQ(GetAttr(Cites[0], "prefix"), "see");
  EXPECT_EQ(GetAttr(Cites[0], "suffix"), "p.~5");
  EXPECT_EQ(GetAttr(Cites[1], "prefix"), "");
  EXPECT_EQ(GetAttr(Cites[1], "suffix"), "p.~6");
  EXPECT_EQ(GetAttr(Cites[1], "keys"), "k, l");
  EXPECT_TRUE(B.Logged("Only one generated bibliography is supported"));
  EXPECT_TRUE(B.Logged("Duplicate bibliography key k"));
  EXPECT_EQ(SelectNodes(B.Root(), "//bibposition").size(), 1u);
  // The second \bibliography is reported and adds neither a database nor a second position.
  EXPECT_EQ(B.R.Databases, u"refs.bib");
  EXPECT_EQ(B.R.BibLabels.at(u"k"), u"");
  EXPECT_EQ(B.R.BibLabels.at(u"m"), u"X");
  const std::vector<TXmlNode> Items = SelectNodes(B.Root(), "//p[@role='bibliography']");
  // The repeated key k is logged, but its item is still printed and counted, so it has number 2
  // and three items remain.
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_EQ(GetAttr(Items[1], "number"), "2");
  EXPECT_EQ(GetNodeText(Items[2].first_child()), "[X] three");
}

TEST(LatexFileCommands, DeclarationsOfTheoremsAndColumnTypes) {
  TBare B;
  B.Run(u"\\newtheorem{thm}{Theorem}[section]\\newtheorem{lem}[thm]{Lemma}\\newtheorem{cor}[nope]{Corollary}"
        u"\\newtheorem*{rem}{Remark}\\newcolumntype{L}[1]{>{\\raggedright}p{#1}}\\newcolumntype{LL}{c}");
  const TMacroPtr Lemma = B.R.FindMacro(u":theorem:lem");
  ASSERT_TRUE(Lemma);
  EXPECT_EQ(Lemma->Body, u"Lemma");
  // lem is declared with [thm] and so counts with thm's counter; it also takes over section as the
  // parent, which its own declaration does not mention.
  EXPECT_EQ(Lemma->CounterKey, u"thm");
  EXPECT_EQ(Lemma->ParentCounter, u"section");
  EXPECT_TRUE(B.Logged("Unknown theorem counter nope"));
  ASSERT_TRUE(B.R.FindMacro(u":theorem:rem"));
  // The starred form registers the theorem without a counter, so its blocks have no number.
  EXPECT_TRUE(B.R.FindMacro(u":theorem:rem")->CounterKey.empty());
  // An entry is the column letter, the number of arguments and the replacement in one string: "L",
  // "1", then the body. The two-letter name LL leaves no entry.
  EXPECT_EQ(B.R.ColumnTypes, (std::vector<std::u16string>{u"L1>{\\raggedright}p{#1}"}));
}

// Real documents (TeX Live's package documentation) read without a reader
// failure; their references resolve except where a number needs commands the
// reader keeps as source.
TEST(LatexFileCommands, RealDocumentsReadCleanly) {
  const fs::path& Docs = readertest::kDistributionDocs;
  struct TCase {
    const char* File;
    // An upper bound and not an exact count, so a reader that resolves more references still
    // passes.
    size_t MaxUnresolved;
  } const kCases[] = {
      // Its \meta macro tests \ifmmode, which has no value while reading: numbering
      // is untrusted from its first use, and without an AUX file the labels
      // after it stay unresolved.
      {"hyperref/hyperref-doc.tex.gz", 9},
      {"natbib/natnotes.tex.gz", 0},
      {"amsmath/testmath.tex.gz", 0},
  };
  for (const TCase& Case : kCases) {
    SCOPED_TRACE(Case.File);
    std::string Text = readertest::ReadDistributionDocument(Docs / Case.File);
    ASSERT_FALSE(Text.empty());
    // hyperref's licence appendix redefines \section through \let, which
    // only the TeX programming layer follows; without it the redefinition
    // calls itself until the nesting limit ends the read. The licence is read
    // without that block.
    const size_t Block = Text.find("\\begingroup\n  \\makeatletter\n  \\let\\chapter=\\section");
    const size_t BlockEnd = Text.find("\\clearpage", Block);
    // Both ends must be found before anything is cut. A search that starts from npos finds
    // nothing, so a document without the block is read unchanged.
    if (Block != std::string::npos && BlockEnd != std::string::npos) Text.erase(Block, BlockEnd - Block);
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", Text}}, &Error);
    ASSERT_EQ(Error, "");
    EXPECT_FALSE(SelectNodes(R.Root(), "/article/p").empty());
    const size_t Unresolved = R.Lines("не удалось разрешить ссылку").size();
    // Printed on success too, so the counts show how close a document is to its bound.
    std::printf("%s: %zu references, %zu labels, %zu unresolved\n", Case.File, SelectNodes(R.Root(), "//r[@refkey]").size(),
                SelectNodes(R.Root(), "//*[@destkey]").size(), Unresolved);
    EXPECT_LE(Unresolved, Case.MaxUnresolved);
  }
}
