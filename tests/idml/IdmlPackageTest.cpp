// TIdmlPackage on small packages built in the tests: every error of opening,
// reading and saving, the layout of what Save writes, partial names, stops
// during a save, and the ids a package holds.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlPackageZip.h"
#include "tests/idml/IdmlPackageTestZip.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// Builds small ZIP packages from entry lists, changes a few members per test, and drives
// TIdmlPackage on the result. Saves mostly go through SaveAs, which hands the package's own story
// and styles back to Save, so a difference in the output comes from the change under test. Output
// is read in two ways: ReadEntries shows entry order, compression and raw content, while a second
// TIdmlPackage shows what a reader finds. Several tests list the temporary folder afterwards to
// catch leftovers of a failed or stopped save, which is why log files live in a folder of their
// own.
const std::string kStory = "Stories/Story_u10.xml";

// The default name matters: folder listings expect in.idml, and the case that saves onto its own
// template writes to that name. A second package in the same folder needs another name, or it
// overwrites the first.
std::filesystem::path WritePackage(const TempDir& Dir, const std::vector<TRawZipEntry>& Entries,
                                   const std::string& Name = "in.idml") {
  const auto File = Dir / Name;
  WriteAllBytes(File, BuildRawZip(Entries));
  return File;
}

std::string Text(const std::vector<uint8_t>& Data) { return std::string(Data.begin(), Data.end()); }

std::vector<std::string> Lines(const TStrings& List) { return List.Lines(); }

std::vector<std::string> PartsOf(TIdmlPackage& Package, const std::string& LocalName) {
  TStrings List;
  Package.Parts(LocalName, List);
  return List.Lines();
}

// Saves the package's own story and styles under Out.
void SaveAs(TIdmlPackage& Package, const std::filesystem::path& Out, TStrings* Log = nullptr,
            bool FinalOutput = false, bool Replace = false) {
  // The story is a fresh document from Xml, but Styles() below is the one the package keeps, so a
  // change a test made to it reaches the output. Both are read before Save is entered; an error in
  // reading either one surfaces in place of a save error.
  const TXmlDocument Story = Package.Xml(kStory);
  Package.Save(Out.string(), kStory, Story, Package.Styles(), Replace, Log, FinalOutput);
}

// Name, compression method and bytes of every entry, read with the ZIP layer.
struct TWrittenEntry {
  std::string Name;
  // Tells the stored mimetype from the deflated members, which a comparison of content alone
  // cannot do.
  bool Deflated;
  // The inflated bytes, so they compare directly with serialized XML or with TryBytes.
  std::string Content;
};
std::vector<TWrittenEntry> ReadEntries(const std::filesystem::path& File) {
  // Entries are taken by index, from 0 up, and the result keeps that order; the tests on entry
  // order depend on it.
  TIdmlZipReader Reader(File.string());
  std::vector<TWrittenEntry> Result;
  for (int64_t I = 0; I < Reader.Count(); ++I)
    Result.push_back({Reader.Names()[static_cast<size_t>(I)], Reader.IsDeflated(I), Text(Reader.Read(I))});
  return Result;
}

// A log file of its own (outside the folders the tests inspect) with hooks.
struct TTestLog {
  // Must stay declared before Log: the log's initializer uses this folder, and members are
  // destroyed in reverse, so the log goes first while its folder still exists.
  TempDir LogDir;
  TOvrantLog Log{30000, (LogDir / "test.log").string()};
};

}  // namespace

// ---------------------------------------------------------------------------
// Errors: each message produced by a small bad package.

TEST(IdmlPackage, EveryErrorComesFromASmallBadPackage) {
  using TChange = std::function<void(std::vector<TRawZipEntry>&)>;
  using TAct = std::function<void(TIdmlPackage&, const TempDir&)>;
  // The helpers here return a change to be run later, in the case loop. They capture their strings
  // by value because the parameters are gone by then.
  auto Design = [](const std::string& Children) {
    return [Children](std::vector<TRawZipEntry>& E) { SetMember(E, "designmap.xml", TestDesignmap(Children)); };
  };
  auto Container = [](const std::string& Body) {
    return [Body](std::vector<TRawZipEntry>& E) {
      SetMember(E, "META-INF/container.xml",
                "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">" + Body + "</container>");
    };
  };
  auto Member = [](const std::string& Name, const std::string& Content) {
    return [Name, Content](std::vector<TRawZipEntry>& E) { SetMember(E, Name, Content); };
  };
  const std::string Graphic = "<idPkg:Graphic src=\"Resources/Graphic.xml\"/>";
  const std::string StylesRef = "<idPkg:Styles src=\"Resources/Styles.xml\"/>";
  const std::string StoryRef = "<idPkg:Story src=\"Stories/Story_u10.xml\"/>";
  // A null act means that the constructor alone has to fail.
  const TAct Open = nullptr;
  const TAct ListStories = [](TIdmlPackage& P, const TempDir&) { PartsOf(P, "Story"); };
  const TAct ReadStyles = [](TIdmlPackage& P, const TempDir&) { P.Styles(); };
  const TAct Save = [](TIdmlPackage& P, const TempDir& Dir) { SaveAs(P, Dir / "out.idml"); };
  // Saves with the styles member as it is, for packages whose Styles() refuses.
  const TAct SaveRawStyles = [](TIdmlPackage& P, const TempDir& Dir) {
    // Reading the member by name with Xml avoids the reference check of Styles(), so the error has
    // to come from Save itself.
    P.Save((Dir / "out.idml").string(), kStory, P.Xml(kStory), P.Xml("Resources/Styles.xml"), false, nullptr, false);
  };
  struct TCase {
    const char* Label;
    // Null leaves the standard entries as they are; the fault then lies in what Act does.
    TChange Change;
    TAct Act;
    std::string Expected;  // class and message; a trailing "*" matches a beginning
  };
  // The cases go from opening through reading and the graphic part to saving. Each runs on fresh
  // entries in its own folder, so their order has no effect and a new one can go anywhere. The
  // entry doubled by push_back is the last of the standard list, the story, which is why its name
  // stands in that message.
  const std::vector<TCase> Cases = {
      {"no mimetype", [](auto& E) { DropMember(E, "mimetype"); }, Open,
       "EConvertError: The IDML archive has no mimetype entry."},
      {"mimetype with a line break", Member("mimetype", "application/vnd.adobe.indesign-idml-package\n"), Open,
       "EConvertError: The archive does not identify itself as IDML."},
      {"mimetype in other case", Member("mimetype", "Application/vnd.adobe.indesign-idml-package"), Open,
       "EConvertError: The archive does not identify itself as IDML."},
      {"entry twice", [](auto& E) { E.push_back(E.back()); }, Open,
       "EConvertError: The IDML archive holds the entry Stories/Story_u10.xml more than once."},
      {"container without an XML rootfile",
       Container("<rootfiles><rootfile full-path=\"designmap.xml\" media-type=\"text/plain\"/></rootfiles>"), Open,
       "EConvertError: No XML root document in META-INF/container.xml."},
      {"rootfiles in another namespace",
       Member("META-INF/container.xml",
              "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles xmlns=\"urn:x\">"
              "<rootfile full-path=\"designmap.xml\" media-type=\"text/xml\"/></rootfiles></container>"),
       Open, "EConvertError: No XML root document in META-INF/container.xml."},
      {"first XML rootfile without a path",
       Container("<rootfiles><rootfile media-type=\"text/xml\"/>"
                 "<rootfile full-path=\"designmap.xml\" media-type=\"text/xml\"/></rootfiles>"),
       Open, "EConvertError: No XML root document in META-INF/container.xml."},
      {"container names a missing root",
       Container("<rootfiles><rootfile full-path=\"main.xml\" media-type=\"text/xml\"/></rootfiles>"), Open,
       "EConvertError: IDML entry not found: main.xml"},
      {"container that does not parse", Member("META-INF/container.xml", "<container>"), Open,
       "EConvertError: META-INF/container.xml, line 1: *"},
      {"root element in lower case", Member("designmap.xml", TestPart("document", StoryRef)), Open,
       "EConvertError: designmap.xml must contain a Document."},
      {"root document that does not parse", Member("designmap.xml", "<Document>\n<a></b></Document>"), Open,
       "EConvertError: designmap.xml, line 2: *"},
      {"reference without src", Design("<idPkg:Story/>"), ListStories,
       "EConvertError: Missing src on Story in designmap.xml."},
      {"reference to a missing member", Design("<idPkg:Story src=\"Stories/Story_u99.xml\"/>"), ListStories,
       "EConvertError: Entry referenced by designmap.xml is missing: Stories/Story_u99.xml"},
      {"member not found", nullptr, [](TIdmlPackage& P, const TempDir&) { P.Xml("Stories/Story_u99.xml"); },
       "EConvertError: IDML entry not found: Stories/Story_u99.xml"},
      {"styles root of another name",
       Member("Resources/Styles.xml", TestPart("idPkg:Style", "")), ReadStyles,
       "EConvertError: Invalid Styles.xml document element."},
      {"styles root in another namespace",
       Member("Resources/Styles.xml", "<idPkg:Styles xmlns:idPkg=\"urn:other\"/>"), ReadStyles,
       "EConvertError: Invalid Styles.xml document element."},
      {"two styles references", Design(StylesRef + "<idPkg:Styles src=\"Resources/Graphic.xml\"/>" + StoryRef),
       ReadStyles, "EConvertError: Invalid style resource reference in the root document."},
      {"styles reference to another member", Design("<idPkg:Styles src=\"Resources/Graphic.xml\"/>" + StoryRef),
       ReadStyles, "EConvertError: Invalid style resource reference in the root document."},
      {"graphic part under another name", nullptr,
       [](TIdmlPackage& P, const TempDir&) { P.SaveGraphicPart("Resources/Other.xml", P.Xml("Resources/Graphic.xml")); },
       "EConvertError: Unexpected graphic resource part."},
      {"graphic part whose root is not Graphic", nullptr,
       [](TIdmlPackage& P, const TempDir&) { P.SaveGraphicPart("Resources/Graphic.xml", P.Xml(kStory)); },
       "EConvertError: Unexpected graphic resource part."},
      {"graphic part the package lacks", [](auto& E) { DropMember(E, "Resources/Graphic.xml"); },
       [](TIdmlPackage& P, const TempDir&) {
         // Parsed from text because this package has no graphic member that Xml could read; asking
         // for it would raise the not-found error instead of the one expected here.
         TXmlDocument G = ParseXmlBytes(Bytes("<Graphic/>"), "g");
         P.SaveGraphicPart("Resources/Graphic.xml", std::move(G));
       },
       "EConvertError: Unexpected graphic resource part."},
      {"saving onto the template", nullptr, [](TIdmlPackage& P, const TempDir& Dir) { SaveAs(P, Dir / "in.idml"); },
       "EInOutError: The output must differ from the template file."},
      {"destination story missing", nullptr,
       [](TIdmlPackage& P, const TempDir& Dir) {
         // The document is a real story and only the destination name is wrong, so the error can
         // only be about the name.
         P.Save((Dir / "out.idml").string(), "Stories/Story_u99.xml", P.Xml(kStory), P.Styles(), false, nullptr,
                false);
       },
       "EInOutError: Missing destination story: Stories/Story_u99.xml"},
      {"unreferenced styles member", Design(Graphic + StoryRef), Save,
       "EConvertError: An unreferenced Styles.xml already occupies the style resource path."},
      {"story not referenced by the written package", Design(Graphic + StylesRef), Save,
       "EConvertError: Выходной IDML не содержит ссылку на поток Stories/Story_u10.xml"},
      {"written package with two styles references",
       Design(StylesRef + "<idPkg:Styles src=\"Resources/Graphic.xml\"/>" + StoryRef), SaveRawStyles,
       "EConvertError: Отсутствует ссылка на стили выходного IDML."},
      {"styles document without a root", nullptr,
       [](TIdmlPackage& P, const TempDir& Dir) {
         // A default-constructed document has no root element, which is the condition this case
         // needs.
         P.Save((Dir / "out.idml").string(), kStory, P.Xml(kStory), TXmlDocument(), false, nullptr, false);
       },
       "EConvertError: Пустой ресурс стилей выходного IDML."},
      {"layout member the template lacks", nullptr,
       [](TIdmlPackage& P, const TempDir& Dir) {
         // No template entry is called Spread_u9.xml, so the output has nothing under that name
         // for the read-back to match.
         P.SetLayoutParts(TIdmlLayoutParts{{"Spreads/Spread_u9.xml", Bytes("<x/>")}});
         SaveAs(P, Dir / "out.idml");
       },
       "EConvertError: Geometry resource mismatch on read-back: Spreads/Spread_u9.xml"},
      {"empty layout member", nullptr,
       [](TIdmlPackage& P, const TempDir& Dir) {
         // This name does exist in the template, so it is the empty content that gets refused.
         P.SetLayoutParts(TIdmlLayoutParts{{"Spreads/Spread_u1.xml", {}}});
         SaveAs(P, Dir / "out.idml");
       },
       "EConvertError: Geometry resource mismatch on read-back: Spreads/Spread_u1.xml"},
      {"story without Self", Member(kStory, TestPart("idPkg:Story", "<Story><Content>x</Content></Story>")), Save,
       "EConvertError: Идентификатор потока изменился при записи IDML."},
      {"story part whose element is no Story", Member(kStory, TestPart("Foo", "", " Self=\"u10\"")), Save,
       "EConvertError: Идентификатор потока изменился при записи IDML."},
  };
  for (const auto& C : Cases) {
    TempDir Dir;
    auto Entries = TestPackageEntries();
    // An empty std::function must not be called, hence the test here and the one before Act.
    if (C.Change) C.Change(Entries);
    const auto File = WritePackage(Dir, Entries);
    // No expected text equals this, so a case that raises nothing fails with a readable
    // difference.
    std::string Got = "no error";
    try {
      // Opening and acting share one try block: a case pins the class and the message, not which
      // of the two steps raised it.
      TIdmlPackage Package(File.string());
      if (C.Act) C.Act(Package, Dir);
    } catch (const Exception& E) {
      // The catch takes the base class, but ClassName gives the class actually thrown, so a right
      // message on the wrong error type still fails.
      Got = std::string(E.ClassName()) + ": " + E.Message();
    }
    if (!C.Expected.empty() && C.Expected.back() == '*')
      EXPECT_EQ(Got.substr(0, C.Expected.size() - 1), C.Expected.substr(0, C.Expected.size() - 1)) << C.Label;
    else
      EXPECT_EQ(Got, C.Expected) << C.Label;
    // A failed save leaves nothing behind: no output and no temporary package.
    EXPECT_EQ(Dir.entries(), std::vector<std::string>{"in.idml"}) << C.Label;
  }
}

// ---------------------------------------------------------------------------
// Opening and reading

TEST(IdmlPackage, AnEmptyFileNameIsAFileErrorWithItsMessage) {
  std::string Got = "no error";
  try {
    TIdmlPackage Package("");
  } catch (const Exception& E) {
    // The class is part of the check: a file that is not there is an EInOutError, whereas a file
    // that is no proper package gives an EConvertError.
    Got = std::string(E.ClassName()) + ": " + E.Message();
  }
  EXPECT_EQ(Got, "EInOutError: Cannot open the IDML archive : the file does not exist.");
}

TEST(IdmlPackage, RootDocumentComesFromTheContainerOrDefaults) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  // With no container to name a root document, the package has to fall back on designmap.xml.
  DropMember(Entries, "META-INF/container.xml");
  {
    TIdmlPackage Package(WritePackage(Dir, Entries).string());
    EXPECT_EQ(Package.DesignMember(), "designmap.xml");
  }
  // Renamed rather than added, so that no designmap.xml is left and the fallback cannot make the
  // test pass.
  for (auto& E : Entries)
    if (E.Name == "designmap.xml") E.Name = "Main/design.xml";
  // The first rootfile is passed over for its media type, and the second is taken although its
  // type is in capitals. A missing path is treated differently: as the error cases show, an XML
  // rootfile without one ends the search even when a good one follows.
  SetMember(Entries, "META-INF/container.xml",
            "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"Main/other.xml\" media-type=\"text/plain\"/>"
            "<rootfile full-path=\"Main/design.xml\" media-type=\"TEXT/XML\"/></rootfiles></container>");
  TIdmlPackage Package(WritePackage(Dir, Entries, "b.idml").string());
  EXPECT_EQ(Package.DesignMember(), "Main/design.xml");
  EXPECT_EQ(GetLocalName(Package.Design().DocumentElement()), "Document");
  EXPECT_EQ(Package.SourcePath(), (Dir / "b.idml").string());
}

TEST(IdmlPackage, PartsAreMatchedByNamespaceUriAndListedOnce) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  // A second story member, so that the order of the list can be told from the order of the
  // archive.
  SetMember(Entries, "Stories/Story_u11.xml", TestPart("idPkg:Story", "<Story Self=\"u11\"/>"));
  // The prefix does not matter, the namespace it is bound to does.
  SetMember(Entries, "designmap.xml",
            TestDesignmap(std::string("<pkg:Story xmlns:pkg=\"") + kTestPackagingNs +
                          "\" src=\"Stories/Story_u11.xml\"/>"
                          "<idPkg:Story src=\"Stories/Story_u10.xml\"/>"
                          "<idPkg:Story src=\"Stories/Story_u11.xml\"/>"
                          "<other:Story xmlns:other=\"urn:other\" src=\"Missing.xml\"/>"
                          "<Story src=\"Missing.xml\"/>"
                          "<idPkg:Story xmlns:idPkg=\"urn:other\" src=\"Missing.xml\"/>"
                          "<idPkg:Spread src=\"Spreads/Spread_u1.xml\"/>"));
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  // Story_u11 is referenced first and again third, Story_u10 in between, so the list is u11, u10:
  // the order of first reference, without repeats. The three references to Missing.xml must not
  // count as packaging stories; if one did, Parts would raise the error for a missing entry.
  EXPECT_EQ(PartsOf(Package, "Story"), (std::vector<std::string>{"Stories/Story_u11.xml", "Stories/Story_u10.xml"}));
  EXPECT_EQ(PartsOf(Package, "Spread"), std::vector<std::string>{"Spreads/Spread_u1.xml"});
  // The local name is matched by case as well.
  EXPECT_TRUE(PartsOf(Package, "story").empty());
  TStrings Dest;
  // Filled beforehand to show that Parts replaces the content of the list instead of adding to it.
  Dest.Add("left over");
  Package.Parts("Spread", Dest);
  EXPECT_EQ(Lines(Dest), std::vector<std::string>{"Spreads/Spread_u1.xml"});
}

TEST(IdmlPackage, TryBytesAndXmlReadMembersOnDemand) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  // Starts with bytes of its own to show that a hit replaces them; the miss below must leave the
  // vector empty, not holding the previous member.
  std::vector<uint8_t> Data{1, 2, 3};
  EXPECT_TRUE(Package.TryBytes("Resources/Graphic.xml", Data));
  // Index 3 is the graphic member: the standard list runs mimetype, root document, container,
  // graphic, styles, spread, story. Other tests index into it too, so a change of that order
  // breaks them.
  EXPECT_EQ(Data, Entries[3].Content);
  EXPECT_FALSE(Package.TryBytes("resources/graphic.xml", Data));  // names are case-sensitive
  EXPECT_TRUE(Data.empty());
  // Each Xml call is a new document: a change to one is not seen by the next.
  TXmlDocument First = Package.Xml(kStory);
  SetAttr(FindChild(First.DocumentElement(), "Story"), "Self", "changed");
  EXPECT_EQ(GetAttr(FindChild(Package.Xml(kStory).DocumentElement(), "Story"), "Self"), "u10");
}

TEST(IdmlPackage, StylesOfATemplateWithoutThemIsANewDocumentSavedSecond) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  DropMember(Entries, "Resources/Styles.xml");
  // Properties, Language, Graphic and Fonts come first and Spread and Story after them, which
  // gives the new styles reference a place in the middle that neither prepending nor appending
  // would hit. Fonts points at the graphic member simply as an entry that exists.
  SetMember(Entries, "designmap.xml",
            TestDesignmap("<Properties/><Language Self=\"L\"/><idPkg:Graphic src=\"Resources/Graphic.xml\"/>"
                          "<idPkg:Fonts src=\"Resources/Graphic.xml\"/><idPkg:Spread src=\"Spreads/Spread_u1.xml\"/>"
                          "<idPkg:Story src=\"Stories/Story_u10.xml\"/>"));
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  // Held by reference: the address is compared below, and the document saved later must be this
  // same one.
  TXmlDocument& Styles = Package.Styles();
  const TXmlNode Root = Styles.DocumentElement();
  EXPECT_EQ(std::string(Root.name()), "idPkg:Styles");
  EXPECT_EQ(GetNamespaceURI(Root), kTestPackagingNs);
  EXPECT_EQ(GetAttr(Root, "DOMVersion"), "7.5");
  EXPECT_FALSE(Root.first_child());
  EXPECT_EQ(&Package.Styles(), &Styles);  // owned by the package, made once

  // Root is a handle into the package's own document, so this child goes into what SaveAs writes
  // and is looked for again in the reopened package.
  AddChild(Root, "RootCharacterStyleGroup");
  SaveAs(Package, Dir / "out.idml");
  const auto Written = ReadEntries(Dir / "out.idml");
  // Asserted because the lines below index into the list.
  ASSERT_GE(Written.size(), 3u);
  EXPECT_EQ(Written[0].Name, "mimetype");
  // The template has no position for this member, so it goes directly after mimetype, which has to
  // stay first.
  EXPECT_EQ(Written[1].Name, "Resources/Styles.xml");
  EXPECT_EQ(Written[1].Content, Text(SerializeXml(Styles)));
  // The reference goes before the first child that is none of Properties,
  // Language, Graphic, Fonts, KinsokuTable and MojikumiTable.
  TIdmlPackage Back((Dir / "out.idml").string());
  std::vector<std::string> Children;
  // The walk visits text and comments as well as elements, so the type is tested before a name is
  // taken.
  for (TXmlNode C = Back.Design().DocumentElement().first_child(); C; C = C.next_sibling())
    if (C.type() == pugi::node_element) Children.push_back(C.name());
  // Traced: Properties, Language, Graphic and Fonts are passed over, Spread is the first child of
  // another kind, and the new reference lands right before it.
  EXPECT_EQ(Children, (std::vector<std::string>{"Properties", "Language", "idPkg:Graphic", "idPkg:Fonts",
                                                "idPkg:Styles", "idPkg:Spread", "idPkg:Story"}));
  EXPECT_EQ(PartsOf(Back, "Styles"), std::vector<std::string>{"Resources/Styles.xml"});
  EXPECT_TRUE(FindChild(Back.Styles().DocumentElement(), "RootCharacterStyleGroup"));
}

TEST(IdmlPackage, NewStylesReferenceBindsThePrefixWhenTheRootDoesNot) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  DropMember(Entries, "Resources/Styles.xml");
  // The packaging namespace is bound only to the prefix p, and only on the story reference. A
  // reference written as idPkg:Styles therefore has to bring its own declaration, or the prefix is
  // unbound in the saved document.
  SetMember(Entries, "designmap.xml",
            std::string("<Document DOMVersion=\"8.0\"><p:Story xmlns:p=\"") + kTestPackagingNs +
                "\" src=\"Stories/Story_u10.xml\"/></Document>");
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  SaveAs(Package, Dir / "out.idml");
  TIdmlPackage Back((Dir / "out.idml").string());
  // Parts goes by namespace URI, so finding the reference proves the binding and not just the
  // element's name.
  EXPECT_EQ(PartsOf(Back, "Styles"), std::vector<std::string>{"Resources/Styles.xml"});
  // The version follows the root document: 8.0 is what this one declares, while the new styles of
  // the test before this one carried 7.5.
  EXPECT_EQ(GetAttr(Back.Styles().DocumentElement(), "DOMVersion"), "8.0");
}

// ---------------------------------------------------------------------------
// Saving

TEST(IdmlPackage, SaveWritesStoredMimetypeFirstThenTheTemplateInOrderDeflated) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  // An entry for a folder, with no content; the expected names below leave it out of the output.
  TRawZipEntry Folder;
  Folder.Name = "Stories/";
  Folder.Deflate = false;
  // Inserting at index 2 moves the later entries up by one, so Entries[4] on the next line is the
  // graphic member.
  Entries.insert(Entries.begin() + 2, Folder);
  Entries[4].Deflate = false;  // a stored template member is deflated when written
  // A template whose mimetype is not its first entry still gives one that is.
  std::rotate(Entries.begin(), Entries.begin() + 1, Entries.end());
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  TXmlDocument Story = Package.Xml(kStory);
  // Makes the story differ from the template's, so the comparison below can tell the document
  // passed in from a copy of the stored bytes.
  SetAttr(FindChild(Story.DocumentElement(), "Story"), "AppliedTOCStyle", "n");
  Package.Save((Dir / "out.idml").string(), kStory, Story, Package.Styles(), false, nullptr, false);

  const auto Written = ReadEntries(Dir / "out.idml");
  std::vector<std::string> Names;
  for (const auto& E : Written) Names.push_back(E.Name);
  // After the rotation the template starts with the root document and ends with mimetype. The
  // output moves mimetype to the front, drops the folder entry and keeps the others in template
  // order.
  EXPECT_EQ(Names, (std::vector<std::string>{"mimetype", "designmap.xml", "META-INF/container.xml",
                                             "Resources/Graphic.xml", "Resources/Styles.xml",
                                             "Spreads/Spread_u1.xml", "Stories/Story_u10.xml"}));
  EXPECT_FALSE(Written[0].Deflated);
  EXPECT_EQ(Written[0].Content, "application/vnd.adobe.indesign-idml-package");
  // Starts at 1 because mimetype alone is stored.
  for (size_t I = 1; I < Written.size(); ++I) EXPECT_TRUE(Written[I].Deflated) << Written[I].Name;
  // Unchanged members are the template's bytes; the story is the document given.
  for (const auto& E : Written) {
    if (E.Name == kStory) {
      EXPECT_EQ(E.Content, Text(SerializeXml(Story)));
    } else if (E.Name == "Resources/Styles.xml") {
      // Styles are serialized from the document given to Save even when nobody changed them, so
      // comparing with the template's bytes would be wrong here.
      EXPECT_EQ(E.Content, Text(SerializeXml(Package.Styles())));
    } else if (E.Name != "mimetype") {
      std::vector<uint8_t> Original;
      ASSERT_TRUE(Package.TryBytes(E.Name, Original));
      EXPECT_EQ(E.Content, Text(Original)) << E.Name;
    }
  }
  // The first local header is the stored mimetype with nothing in between, as
  // readers that sniff the type at a fixed offset expect.
  const std::vector<uint8_t> Raw = ReadAllBytes(Dir / "out.idml");
  // A ZIP local header has 30 fixed bytes, followed by the name and any extra field. The 8 letters
  // of mimetype fill 30 to 37 and the 43 bytes of the media type fill 38 to 80, so one byte of
  // extra field would shift the content and fail the next check.
  EXPECT_EQ(Text(std::vector<uint8_t>(Raw.begin() + 30, Raw.begin() + 38)), "mimetype");
  EXPECT_EQ(Text(std::vector<uint8_t>(Raw.begin() + 38, Raw.begin() + 81)),
            "application/vnd.adobe.indesign-idml-package");
}

TEST(IdmlPackage, ACorruptMemberCopiedAsItIsFailsTheReadBack) {
  // The member is never read before the save, which copies its compressed
  // bytes unchanged; only the read-back inflates it and finds the bad CRC.
  TempDir Dir;
  auto Entries = TestPackageEntries();
  SetMember(Entries, "XML/Tags.xml", TestPart("idPkg:Tags", "<XMLTag Self=\"XMLTag/Root\"/>"));
  // back() is the tags member just added. Its content is intact and only the declared checksum
  // disagrees, so nothing shows until the bytes are inflated and checked.
  Entries.back().DeclaredCrc = 0x12345678;
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  try {
    SaveAs(Package, Dir / "out.idml");
    ADD_FAILURE() << "saved";
  } catch (const EConvertError& E) {
    // rfind with position 0 tests for a beginning. What follows the colon is the reason given by
    // the layer below and is not pinned.
    EXPECT_EQ(E.Message().rfind("IDML entry XML/Tags.xml cannot be read: ", 0), 0u) << E.Message();
  }
  // The error comes after an output package has been written, so this also shows that the written
  // file is removed.
  EXPECT_EQ(Dir.entries(), std::vector<std::string>{"in.idml"});
}

TEST(IdmlPackage, DeclarationAndProcessingInstructionsSurviveReadAndWrite) {
  TempDir Dir;
  TIdmlPackage Package(WritePackage(Dir, TestPackageEntries()).string());
  // Without the mark the root document would be copied from the template and the test would prove
  // nothing about parsing and writing it. The story needs no mark, as Save always serializes the
  // one it is given.
  Package.SetDesignChanged(true);
  SetAttr(Package.Design().DocumentElement(), "ActiveLayer", "ub3");
  SaveAs(Package, Dir / "out.idml");
  TIdmlPackage Back((Dir / "out.idml").string());
  // c_str() gives both items of the braced list the same type, which the loop needs to deduce it;
  // each is then turned into a string.
  for (const std::string Member : {"designmap.xml", kStory.c_str()}) {
    std::vector<uint8_t> Data;
    ASSERT_TRUE(Back.TryBytes(Member, Data));
    const std::string Xml = Text(Data);
    const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    EXPECT_EQ(Xml.substr(0, Declaration.size()), Declaration) << Member;
    const size_t Aid = Xml.find("<?aid style=\"50\" type=\"document\" readerVersion=\"6.0\"");
    ASSERT_NE(Aid, std::string::npos) << Member;
    // Finding the instruction is not enough: it has to stand before the root element, whose tag
    // differs between the two members.
    EXPECT_LT(Aid, Xml.find(Member == kStory ? "<idPkg:Story" : "<Document")) << Member;
  }
  EXPECT_EQ(GetAttr(Back.Design().DocumentElement(), "ActiveLayer"), "ub3");
}

TEST(IdmlPackage, ChangedDesignGraphicAndLayoutMembersAreWrittenAsKept) {
  TempDir Dir;
  TIdmlPackage Package(WritePackage(Dir, TestPackageEntries()).string());
  // Not marked as changed: the stored root document is written.
  SetAttr(Package.Design().DocumentElement(), "Unmarked", "1");
  TXmlDocument Graphic = Package.Xml("Resources/Graphic.xml");
  AddChild(Graphic.DocumentElement(), "Color");
  // Taken before the move on the next line, after which Graphic must not be read.
  const std::vector<uint8_t> GraphicBytes = SerializeXml(Graphic);
  Package.SaveGraphicPart("Resources/Graphic.xml", std::move(Graphic));
  // Differs from the template's spread by the Fitted attribute, so the read-back below can tell
  // the replacement from the original.
  const std::vector<uint8_t> Spread = Bytes("<idPkg:Spread xmlns:idPkg=\"x\"><Spread Self=\"u1\" Fitted=\"1\"/></idPkg:Spread>");
  Package.SetLayoutParts(TIdmlLayoutParts{{"Spreads/Spread_u1.xml", Spread}});
  SaveAs(Package, Dir / "out.idml");
  TIdmlPackage Back((Dir / "out.idml").string());
  std::vector<uint8_t> Data;
  ASSERT_TRUE(Back.TryBytes("designmap.xml", Data));
  // Index 1 is the root document. Equality with the template's bytes shows that the Unmarked
  // attribute was not written.
  EXPECT_EQ(Data, TestPackageEntries()[1].Content);
  ASSERT_TRUE(Back.TryBytes("Resources/Graphic.xml", Data));
  EXPECT_EQ(Data, GraphicBytes);
  ASSERT_TRUE(Back.TryBytes("Spreads/Spread_u1.xml", Data));
  EXPECT_EQ(Data, Spread);
  // Saving again from the same package works the same way.
  SaveAs(Package, Dir / "again.idml");
  // The first save must not use up the kept graphic and layout members. Only the number of entries
  // is compared here, not their content.
  EXPECT_EQ(ReadEntries(Dir / "again.idml").size(), ReadEntries(Dir / "out.idml").size());
}

TEST(IdmlPackage, SavingOntoTheTemplateUnderAnotherNameIsRefused) {
  TempDir Dir;
  const auto File = WritePackage(Dir, TestPackageEntries());
  std::filesystem::create_directory(Dir / "sub");
  std::filesystem::create_symlink(File, Dir / "link.idml");
  std::filesystem::create_hard_link(File, Dir / "hard.idml");
  // Kept so that a refusal that came too late, after the template had been touched, would show.
  const std::vector<uint8_t> Before = ReadAllBytes(File);
  TIdmlPackage Package(File.string());
  // Two spellings of the same path, a symbolic link and a hard link. The hard link is a full name
  // of its own that no cleaning up of paths leads back to in.idml, so the check has to compare the
  // files themselves and not just their names.
  for (const std::string& Name : {(Dir / "sub" / ".." / "in.idml").string(), (Dir / "." / "in.idml").string(),
                                 (Dir / "link.idml").string(), (Dir / "hard.idml").string()}) {
    try {
      SaveAs(Package, Name);
      ADD_FAILURE() << Name;
    } catch (const EInOutError& E) {
      EXPECT_EQ(E.Message(), "The output must differ from the template file.") << Name;
    }
  }
  EXPECT_EQ(ReadAllBytes(File), Before);
  // The links and the folder were made above; anything more would be a leftover of one of the four
  // refused saves.
  EXPECT_EQ(Dir.entries(), (std::vector<std::string>{"hard.idml", "in.idml", "link.idml", "sub"}));
  // Names that differ only in letter case are other files here.
  SaveAs(Package, Dir / "IN.idml");
  EXPECT_EQ(ReadAllBytes(File), Before);
}

TEST(IdmlPackage, AnExistingTargetIsReplacedOnlyWhenAllowed) {
  TempDir Dir;
  TIdmlPackage Package(WritePackage(Dir, TestPackageEntries()).string());
  // Not a package, so a later successful opening of this name proves that it was replaced.
  WriteAllText(Dir / "out.idml", "old");
  // Both flags are given for contrast with the second save, where only Replace differs.
  EXPECT_THROW(SaveAs(Package, Dir / "out.idml", nullptr, false, false), EOSError);
  EXPECT_EQ(ReadAllText(Dir / "out.idml"), "old");
  EXPECT_EQ(Dir.entries(), (std::vector<std::string>{"in.idml", "out.idml"}));
  SaveAs(Package, Dir / "out.idml", nullptr, false, true);
  // The text "old" would be refused on opening, so this passes only with the new package in place.
  EXPECT_NO_THROW(TIdmlPackage((Dir / "out.idml").string()));
}

TEST(IdmlPackage, PartialResultGetsAFreeNameAndNeverReplaces) {
  TempDir Dir;
  TIdmlPackage Package(WritePackage(Dir, TestPackageEntries()).string());
  TTestLog Log;
  // Makes each save under this log count as a partial result, which is what changes the output
  // name.
  Log.Log.SetOnPartial([] { return true; });
  WriteAllText(Dir / "article.idml", "kept");
  // Replacement is allowed in both calls, and still neither article.idml nor the earlier partial
  // result may be overwritten. The first call gives article_partial.idml; the second finds that
  // name taken and gives article_partial-2.idml.
  SaveAs(Package, Dir / "article.idml", &Log.Log, true, true);
  SaveAs(Package, Dir / "article.idml", &Log.Log, true, true);
  EXPECT_EQ(ReadAllText(Dir / "article.idml"), "kept");
  // The -2 name comes first because a hyphen sorts before a dot.
  EXPECT_EQ(Dir.entries(),
            (std::vector<std::string>{"article.idml", "article_partial-2.idml", "article_partial.idml", "in.idml"}));
  // The log holds the path really used by the latest save, which the caller cannot work out from
  // the name it asked for.
  EXPECT_EQ(GetOutputPath(&Log.Log, ""), (Dir / "article_partial-2.idml").string());
  EXPECT_NO_THROW(TIdmlPackage((Dir / "article_partial-2.idml").string()));
}

TEST(IdmlPackage, AStopAtAnyPointOfSaveLeavesNoOutputAndNoTemporaryFile) {
  // The check hook stops the job at its N-th call, for every N until a save
  // runs through: the entry loop, the archive write, the read-back and the commit.
  TempDir Dir;
  TIdmlPackage Package(WritePackage(Dir, TestPackageEntries()).string());
  // Adds a layout member, so the checks made for those are among the points where the job is
  // stopped.
  Package.SetLayoutParts(TIdmlLayoutParts{{"Spreads/Spread_u1.xml", Bytes("<x/>")}});
  int Stops = 0;
  // If a save makes n checks, rounds 1 to n are stopped and round n + 1 runs through and leaves
  // the loop, so Stops ends as n. The bound only keeps the loop finite.
  for (int StopAt = 1; StopAt < 1000; ++StopAt) {
    // A new log for each round, so nothing recorded during a stopped save carries over into the
    // next.
    TTestLog Log;
    int Calls = 0;
    bool Committed = false;
    Log.Log.SetOnCheck([&] {
      if (++Calls == StopAt) throw EOvrantCancelled("stopped");
    });
    Log.Log.SetOnCommit([&] { Committed = true; });
    try {
      SaveAs(Package, Dir / "out.idml", &Log.Log, true, false);
    } catch (const EOvrantCancelled&) {
      ++Stops;
      // The commit hook must not have run when a stop is still possible; otherwise a job could be
      // reported as committed and then cancelled.
      EXPECT_FALSE(Committed) << StopAt;
      EXPECT_EQ(Dir.entries(), std::vector<std::string>{"in.idml"}) << StopAt;
      continue;
    }
    // Reached only by the round that was not stopped.
    EXPECT_TRUE(Committed);
    break;
  }
  // One check per template entry, per read-back entry and per layout member at least.
  EXPECT_GT(Stops, 2 * static_cast<int>(TestPackageEntries().size()));
  // Replacement is off in every round, so the last save could not have succeeded had a stopped one
  // left an out.idml behind.
  EXPECT_EQ(Dir.entries(), (std::vector<std::string>{"in.idml", "out.idml"}));
}

// ---------------------------------------------------------------------------
// Ids

TEST(IdmlPackage, CollectIdsGathersEverySelfOnceAndReservesOldLinkNames) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  std::string Many;
  // I % 550 gives i0 to i549 once and then i0 to i49 again, so the 600 elements hold 550 different
  // ids. The number also takes the walk past 512 elements, as the count of checks below needs.
  for (int I = 0; I < 600; ++I) Many += "<Item Self=\"i" + std::to_string(I % 550) + "\"/>";
  SetMember(Entries, "designmap.xml",
            TestDesignmap(kTestDesignChildren + Many + "<CrossReferenceSource Self=\"c1\" Name=\"wezl UOVRANTLINKcd\"/>" +
                          "<Other Self=\"\" Name=\"WEZL uOvrantLinkzz\"/><idPkg:Preferences src=\"Pref.XML\"/>"));
  // Repeats u10, the id of the story, so duplicates are tried across parts and not only within
  // one. The upper-case extension must not keep the part from being read.
  SetMember(Entries, "Pref.XML", TestPart("idPkg:Preferences", "<P Self=\"u10\"/><P Self=\"p1\"/>"));
  TIdmlPackage Package(WritePackage(Dir, Entries).string());
  TTestLog Log;
  int Checks = 0;
  Log.Log.SetOnCheck([&] { ++Checks; });
  TStrings Ids;
  // Already in the list before the call, and also the id of the root element: what the caller put
  // in stays and is not doubled.
  Ids.Add("d");
  Package.CollectIds(Ids, &Log.Log);
  const std::vector<std::string> Got = Ids.Lines();
  // designmap: 605 elements with Self (checks at 0, 256, 512); then Graphic,
  // Styles, Spread, Story and Pref.XML: one check each.
  EXPECT_EQ(Checks, 3 + 5);
  EXPECT_EQ(std::count(Got.begin(), Got.end(), "d"), 1);
  EXPECT_EQ(std::count(Got.begin(), Got.end(), "i549"), 1);
  EXPECT_EQ(std::count(Got.begin(), Got.end(), "u10"), 1);
  // uOvrantLinkCD comes from a Name and not from a Self: the text "wezl UOVRANTLINKcd" on the
  // cross-reference source gives the prefix in its fixed spelling and the rest in capitals. The
  // source's own id c1 is gathered as well.
  for (const char* Id : {"Language/$ID/English", "u90", "uOvrantLinkAB12", "c1", "uOvrantLinkCD", "Color/Black",
                         "u6a", "u1", "u20", "p1"})
    EXPECT_EQ(std::count(Got.begin(), Got.end(), Id), 1) << Id;
  EXPECT_EQ(std::count(Got.begin(), Got.end(), "uOvrantLinkZZ"), 0);  // not a link element
  // The element Other has an empty Self, which must not enter the list as an id.
  EXPECT_EQ(std::count(Got.begin(), Got.end(), ""), 0);
}

TEST(IdmlPackage, ReserveLinkNameKeepsOnlyIdsOfEarlierLinks) {
  struct TCase {
    const char* Name;
    const char* Reserved;  // empty: nothing reserved
  };
  // The first row keeps the prefix and turns 3fa9 into 3FA9. The second matches in any letter case
  // and stops at the space, so "ab cd" gives AB. The third shows that nothing needs to follow the
  // prefix. The last three reserve nothing: the prefix is one letter short, the leading word
  // differs, or it is absent.
  const TCase Cases[] = {
      {"WEZL uOvrantLink3fa9", "uOvrantLink3FA9"},
      {"wezl UOVRANTLINKab cd", "uOvrantLinkAB"},
      {"WEZL uOvrantLink", "uOvrantLink"},
      {"WEZL uOvrantLin", ""},
      {"XEZL uOvrantLink12", ""},
      {"uOvrantLink12", ""},
  };
  for (const auto& C : Cases) {
    TStrings Reserved;
    // Called twice on purpose, as a second call with the same name must not add a second line.
    ReserveLinkName(Reserved, C.Name);
    ReserveLinkName(Reserved, C.Name);
    EXPECT_EQ(Lines(Reserved), std::string(C.Reserved).empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{C.Reserved})
        << C.Name;
  }
}

TEST(IdmlPackage, OpensAPackageHeldInMemoryWithTheSameChecks) {
  using lumovar::test::Bytes;
  // As small as a package can be here: no container, so the root document is found by its default
  // name, and no styles, which opening does not ask for. The story part binds its prefix to
  // another namespace, which does no harm because Parts looks at the reference in the root
  // document.
  const std::vector<uint8_t> Good = lumovar::test::BuildRawZip({
      {"mimetype", Bytes("application/vnd.adobe.indesign-idml-package"), false},
      {"designmap.xml", Bytes("<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" "
                              "DOMVersion=\"8.0\"><idPkg:Story src=\"Stories/a.xml\"/></Document>")},
      {"Stories/a.xml", Bytes("<idPkg:Story xmlns:idPkg=\"x\"><Story Self=\"a\"/></idPkg:Story>")},
  });
  // The second argument serves as a label: it comes back from SourcePath unchanged, and no file of
  // that name exists.
  TIdmlPackage Pkg(Good, "memory.idml");
  EXPECT_EQ(Pkg.SourcePath(), "memory.idml");
  TStrings Parts;
  Pkg.Parts("Story", Parts);
  // Asserted because the next line takes Parts[0].
  ASSERT_EQ(Parts.Count(), 1);
  EXPECT_EQ(GetAttr(FindChild(Pkg.Xml(Parts[0]).DocumentElement(), "Story"), "Self"), "a");

  // A ZIP archive keeps its directory of entries at the end, so the first half has lost it and
  // cannot be opened as an archive.
  std::vector<uint8_t> Cut(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(Good.size() / 2));
  EXPECT_THROW(TIdmlPackage(Cut, "cut.idml"), EConvertError);
  // A well-formed archive this time, so the refusal comes from the check of the mimetype content
  // and not from the ZIP layer.
  const std::vector<uint8_t> NotIdml =
      lumovar::test::BuildRawZip({{"mimetype", Bytes("application/zip"), false}});
  EXPECT_THROW(TIdmlPackage(NotIdml, "zip.idml"), EConvertError);
}
