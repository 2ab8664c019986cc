// TIdmlLinkWriter on root documents, article documents and story runs built
// in the tests: ids, destinations, sources, queued links and their undoing,
// the names of layout mode, and the stop checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlLinks.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// Layout mode puts this key in front of the destination names it writes. LayoutModeNames spells
// the key out inside its expected strings, so the two must change together.
constexpr const char* kLayoutKey = "K7Q0123456789ABCDEF0123456789ABCDEF";

TXmlDocument Parse(const std::string& Text) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "test.xml");
}

// Children land after the Language element and are direct children of the root, which is where the
// tests later look for the writer's elements.
std::string Design(const std::string& Children) {
  return "<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" Self=\"d\">"
         "<Language Self=\"Language/$ID/English\"/>" +
         Children + "</Document>";
}

// Cuts off the XML declaration when there is one, so expected strings can start at the element
// itself. The 2 skips the characters of "?>".
std::string Serialized(TXmlNode Node) {
  const std::vector<uint8_t> Bytes = SerializeXml(Node);
  std::string Text(Bytes.begin(), Bytes.end());
  const size_t Declaration = Text.find("?>");
  return Declaration == std::string::npos ? Text : Text.substr(Declaration + 2);
}

// Compares whole lines, so a message with one extra word counts as 0. Repeated lines are counted
// separately, which lets tests check for exactly one warning.
int CountLines(const TStrings& Log, const std::string& Line) {
  return static_cast<int>(std::count(Log.Lines().begin(), Log.Lines().end(), Line));
}

// The documents of one story write: the root document, the article, a story
// whose runs receive the writer's elements, and the log.
struct TLinkRun {
  // The writer is given nodes and references into this object, so a TLinkRun has to be declared
  // before its writer and live longer.
  TXmlDocument DesignDoc;
  TXmlDocument Article;
  TXmlDocument Story = Parse("<Story Self=\"u10\"/>");
  // Works in both directions: ids placed here beforehand are avoided by the writer, and the ids it
  // hands out are added.
  TStrings Reserved;
  TStrings Log;

  TLinkRun(const std::string& ArticleText, const std::string& DesignChildren = "")
      : DesignDoc(Parse(Design(DesignChildren))), Article(Parse(ArticleText)) {}

  // Runs are appended to the same story, so the order of the calls is the order of the text. Tests
  // use that to put a reference before its label.
  TXmlNode NewRun() { return Story.DocumentElement().append_child("CharacterStyleRange"); }
  // The article element whose attribute Name has Value.
  TXmlNode Element(const std::string& Name, const std::string& Value, int Index = 0) {
    // Seen advances only on nodes whose value matches, because the second half of the condition is
    // skipped otherwise. With two labels "dup", Index 0 gives the first and Index 1 the second,
    // whatever other keys lie between them.
    int Seen = 0;
    for (const TXmlNode Node : SelectNodes(Article.Node(), "//*[@" + Name + "]"))
      if (GetAttr(Node, Name) == Value && Seen++ == Index) return Node;
    // Marks the test as failed but lets it go on with an empty node, so a mistyped key shows this
    // message and perhaps further failures after it.
    ADD_FAILURE() << "no article element with " << Name << "=" << Value;
    return TXmlNode();
  }
  // Looks at direct children in document order and compares names without their prefix. Elements
  // nested deeper are not found.
  std::vector<TXmlNode> DesignChildren(const std::string& LocalName) {
    std::vector<TXmlNode> Result;
    for (TXmlNode Child = DesignDoc.DocumentElement().first_child(); Child; Child = Child.next_sibling())
      if (GetLocalName(Child) == LocalName) Result.push_back(Child);
    return Result;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Destinations: duplicates, unreferenced labels, equation targets

TEST(IdmlLinks, DuplicateDestinationWarnsOnceAndEveryReferenceStaysText) {
  TLinkRun R(
      "<article><p destkey=\"dup\">A</p><p destkey=\"dup\">B</p>"
      "<r refkey=\"dup\">1</r><r refkey=\"dup\">2</r></article>");
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
  // The warning is already there before anything is placed: the writer gathers the labels while it
  // is constructed.
  EXPECT_EQ(CountLines(R.Log, "WARN | Duplicate link destination: dup"), 1);

  const TXmlNode Run = R.NewRun();
  Writer.PlaceTarget(Run, R.Element("destkey", "dup", 0));
  Writer.PlaceTarget(Run, R.Element("destkey", "dup", 1));
  // Neither of the two labels is chosen as the target, since a link to either could lead the
  // reader to the wrong place.
  EXPECT_FALSE(Run.first_child()) << "no destination for an ambiguous key";
  // Getting the run itself back means that no link was made and the caller writes its text
  // straight into the run.
  EXPECT_EQ(Writer.TextParent(Run, R.Element("refkey", "dup", 0)), Run);
  EXPECT_EQ(Writer.TextParent(Run, R.Element("refkey", "dup", 1)), Run);
  // Unlike the warning about the key, this one comes once for each reference.
  EXPECT_EQ(CountLines(R.Log, "WARN | Reference kept as text. No unique destination: dup"), 2);
  EXPECT_EQ(Writer.Count(), 0);
  Writer.Verify();
  EXPECT_EQ(Serialized(R.Story.DocumentElement()), "<Story Self=\"u10\"><CharacterStyleRange/></Story>");
}

TEST(IdmlLinks, LabelsGetDestinationsOnlyWhenReferencedOrEquationTargets) {
  struct TCase {
    const char* Element;
    const char* Expected;  // the run after PlaceTarget
  };
  // A label needs a reference or the equationtarget mark to get a destination. The equation label
  // adds its key to the name, "WEZL uOvrantLink1 eq", while the referenced one has the id alone.
  // An empty key matches nothing, even when an equally empty reference exists.
  const TCase Cases[] = {
      {"<p destkey=\"lonely\"/>", "<CharacterStyleRange/>"},
      {"<p destkey=\"eq\" equationtarget=\"1\"/>",
       "<CharacterStyleRange><HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"WEZL uOvrantLink1 eq\"/>"
       "</CharacterStyleRange>"},
      {"<p destkey=\"sec\"/><r refkey=\"sec\"/>",
       "<CharacterStyleRange><HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"WEZL uOvrantLink1\"/>"
       "</CharacterStyleRange>"},
      {"<p destkey=\"\"/><r refkey=\"\"/>", "<CharacterStyleRange/>"},
  };
  for (const TCase& C : Cases) {
    TLinkRun R(std::string("<article>") + C.Element + "</article>");
    TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
    const TXmlNode Run = R.NewRun();
    const TXmlNode Label = SelectSingleNode(R.Article.Node(), "//*[@destkey]");
    Writer.PlaceTarget(Run, Label);
    Writer.PlaceTarget(Run, Label);  // a second placing never adds a second destination
    const std::string Got = Serialized(Run);
    EXPECT_EQ(Got, C.Expected) << C.Element;
  }
}

// ---------------------------------------------------------------------------
// Internal links, queued before their target, and Verify

TEST(IdmlLinks, InternalLinkWritesSourceHyperlinkAndLog) {
  // The two design children stand for a root document that already has elements which must follow
  // the hyperlinks. With them present the new Hyperlink can't simply go at the end.
  TLinkRun R("<article><p destkey=\"sec\"/><r refkey=\"sec\">1</r></article>",
             "<Assignment Self=\"a1\"/><IndexingSortOption Self=\"i1\"/>");
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
  const TXmlNode Run = R.NewRun();
  Writer.PlaceTarget(Run, R.Element("destkey", "sec"));
  const TXmlNode Parent = Writer.TextParent(Run, R.Element("refkey", "sec"));
  ASSERT_TRUE(Parent);
  // The source comes back empty. The caller puts the visible text inside it, and that makes the
  // text clickable.
  EXPECT_EQ(Serialized(Parent), "<HyperlinkTextSource Self=\"uOvrantLink2\" Name=\"WEZL uOvrantLink2\"/>");
  EXPECT_EQ(Parent.parent(), Run);
  // The Hyperlink goes before the first marker element of the root document.
  const TXmlNode Link = R.DesignDoc.DocumentElement().child("Hyperlink");
  ASSERT_TRUE(Link);
  EXPECT_EQ(GetLocalName(Link.next_sibling()), "Assignment");
  // The ids chain the three parts together: Source names the text source uOvrantLink2 in the
  // story, and Destination names the label uOvrantLink1. If either id differed from the element in
  // the story, the link would lead nowhere.
  EXPECT_EQ(Serialized(Link),
            "<Hyperlink Self=\"uOvrantLink3\" Name=\"WEZL uOvrantLink3\" Source=\"uOvrantLink2\" Visible=\"false\">"
            "<Properties><Destination type=\"object\">uOvrantLink1</Destination></Properties></Hyperlink>");
  EXPECT_EQ(CountLines(R.Log, "OK | IDML hyperlink | uOvrantLink2 -> uOvrantLink1"), 1);
  EXPECT_EQ(Writer.Count(), 1);
  // The ids are recorded in the order they were given out: destination, source, then Hyperlink.
  EXPECT_EQ((std::vector<std::string>{"uOvrantLink1", "uOvrantLink2", "uOvrantLink3"}), R.Reserved.Lines());
  // The label was placed before the check, so the queued link is confirmed and the count stays at
  // 1.
  Writer.Verify();
  EXPECT_EQ(Writer.Count(), 1);
}

TEST(IdmlLinks, DanglingLinksBecomeVisibleErrorTextWhileLateTargetsKeepTheirLinks) {
  struct TCase {
    const char* Name;
    bool PlaceLabel;     // the label follows later in the story
    bool Layout;         // layout mode with a page reference
    const char* Story;   // the story after Verify
    // Expected after Verify. Before it, the two counts add up to 1 in each case, because a link
    // counts as soon as it is queued.
    int Count, PageCount;
  };
  // In the first case the destination has the lower id, 1, although its label is placed after the
  // source with id 2: the target's id is settled by the time the reference is written. In the
  // other two the link is taken back and an error text stands in the story, behind the kept word
  // "see" or in place of the page number.
  const TCase Cases[] = {
      {"label after the reference", true, false,
       "<Story Self=\"u10\"><CharacterStyleRange><HyperlinkTextSource Self=\"uOvrantLink2\" "
       "Name=\"WEZL uOvrantLink2\">see</HyperlinkTextSource></CharacterStyleRange><CharacterStyleRange>"
       "<HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"WEZL uOvrantLink1\"/></CharacterStyleRange></Story>",
       1, 0},
      {"label never placed", false, false,
       "<Story Self=\"u10\"><CharacterStyleRange>see<Content> [ERROR не размещена цель ссылки «k»]</Content>"
       "</CharacterStyleRange><CharacterStyleRange/></Story>",
       0, 0},
      {"page reference whose label never comes", false, true,
       "<Story Self=\"u10\"><CharacterStyleRange><Content>[ERROR не размещена цель ссылки «k»]</Content>"
       "</CharacterStyleRange><CharacterStyleRange/></Story>",
       0, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLinkRun R(std::string("<article><r refkey=\"k\"") + (C.Layout ? " pageref=\"link\"" : "") +
               ">see</r><p destkey=\"k\"/></article>");
    TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
    // Has to come before the reference is handled, because the key decides whether pageref yields
    // a page reference or an ordinary link.
    if (C.Layout) Writer.SetLayoutKey(kLayoutKey);
    const TXmlNode First = R.NewRun();
    TXmlNode Parent = Writer.TextParent(First, R.Element("refkey", "k"));
    // A page reference returns an empty node, which tells the caller to write no text of its own.
    // Ordinary links get the word that must survive when the link is undone.
    if (Parent) Parent.append_child(pugi::node_pcdata).set_value("see");
    EXPECT_EQ(Writer.Count() + Writer.PageCount(), 1);
    const TXmlNode Second = R.NewRun();
    if (C.PlaceLabel) Writer.PlaceTarget(Second, R.Element("destkey", "k"));
    // Compares what was queued with what was placed. A link whose label never came loses its
    // source element, its text moves up into the run, and the count drops back to 0.
    Writer.Verify();
    EXPECT_EQ(Serialized(R.Story.DocumentElement()), C.Story);
    EXPECT_EQ(Writer.Count(), C.Count);
    EXPECT_EQ(Writer.PageCount(), C.PageCount);
    // A missing label is logged twice from different sides: as an error for the reference that was
    // replaced, and as a warning for the label itself.
    const int Errors = CountLines(R.Log, "ERROR | IDML | не размещена цель ссылки «k» | Ссылка заменена текстом");
    const int Unplaced = CountLines(R.Log, "WARN | IDML | Не размещена цель «k»");
    EXPECT_EQ(Errors, C.PlaceLabel ? 0 : 1);
    EXPECT_EQ(Unplaced, C.PlaceLabel ? 0 : 1);
    // An undone link leaves no Hyperlink behind in the root document.
    EXPECT_EQ(R.DesignChildren("Hyperlink").size(), static_cast<size_t>(C.Count));
  }
}

TEST(IdmlLinks, VerifyEmptiesThePendingListSoASecondVerifyChangesNothing) {
  TLinkRun R("<article><r refkey=\"k\">x</r><p destkey=\"k\"/></article>");
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
  // The label exists in the article but is never placed, so this link is certain to be undone by
  // the first Verify.
  Writer.TextParent(R.NewRun(), R.Element("refkey", "k"));
  Writer.Verify();
  const std::string After = Serialized(R.Story.DocumentElement());
  const int Lines = R.Log.Count();
  Writer.Verify();
  EXPECT_EQ(Serialized(R.Story.DocumentElement()), After);
  EXPECT_EQ(Writer.Count(), 0);
  // The list of pending links is empty by now, so no second error text is added to the story. The
  // search for labels that were never placed runs again, which accounts for the one extra line.
  EXPECT_EQ(R.Log.Count(), Lines + 1) << "only the unplaced-target warning is repeated";
}

TEST(IdmlLinks, UnknownReferenceStaysTextWithAWarning) {
  TLinkRun R("<article><r refkey=\"nowhere\">1</r></article>");
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
  const TXmlNode Run = R.NewRun();
  EXPECT_EQ(Writer.TextParent(Run, R.Element("refkey", "nowhere")), Run);
  // The key has no label in the article at all, so this is settled at once and nothing is queued
  // for Verify.
  EXPECT_EQ(CountLines(R.Log, "WARN | Reference kept as text. No unique destination: nowhere"), 1);
  const TXmlNode Plain = R.Article.DocumentElement();
  EXPECT_EQ(Writer.TextParent(Run, Plain), Run) << "an element without refkey or href";
}

// ---------------------------------------------------------------------------
// Addresses

TEST(IdmlLinks, AddressSchemesDecideBetweenLinkAndVisibleText) {
  struct TCase {
    const char* Href;
    bool Linked;
  };
  const TCase Cases[] = {
      {"https://example.org/a", true},  {"http://example.org/", true},   {"mailto:a@example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},   {"MailTo:b@example.org", true},  {"ftp://example.org/", false},
      {"https://a.org/\nb", false},     {"http://a.org/\rb", false},     {"javascript:alert(1)", false},
      {"example.org", false},           {"https:/example.org", false},   {"file:///etc/passwd", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Href);
    TLinkRun R("<article><r/></article>");
    // Set on the parsed tree, not written into the XML text, because a parser turns line breaks
    // inside an attribute into spaces and the two line-break cases would lose their point.
    SetAttr(R.Article.DocumentElement().first_child(), "href", C.Href);
    TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
    const TXmlNode Run = R.NewRun();
    const TXmlNode Parent = Writer.TextParent(Run, R.Article.DocumentElement().first_child());
    // Any node other than the run is a new text source; the run itself means the address stays
    // plain text.
    EXPECT_EQ(Parent != Run, C.Linked);
    EXPECT_EQ(Writer.Count(), C.Linked ? 1 : 0);
    EXPECT_EQ(CountLines(R.Log, "WARN | Kept visible text of address without supported scheme"), C.Linked ? 0 : 1);
    const auto Destinations = R.DesignChildren("HyperlinkURLDestination");
    // Also guards the index below, since an empty list would otherwise be read past its end.
    ASSERT_EQ(Destinations.size(), C.Linked ? 1u : 0u);
    if (C.Linked) {
      EXPECT_EQ(GetAttr(Destinations[0], "DestinationURL"), C.Href);
    }
  }
}

TEST(IdmlLinks, OneUrlDestinationPerAddressIncludingTheTemplatesOwn) {
  // The template offers two destinations for the same address, so the test can also see which of
  // them is reused.
  TLinkRun R(
      "<article><r href=\"https://a.org/\">1</r><r href=\"https://a.org/\">2</r>"
      "<r href=\"https://old.org/\">3</r><r href=\"https://A.org/\">4</r></article>",
      "<HyperlinkURLDestination Self=\"u77\" Name=\"Old\" DestinationURL=\"https://old.org/\"/>"
      "<HyperlinkURLDestination Self=\"u78\" Name=\"Older\" DestinationURL=\"https://old.org/\"/>");
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
  const TXmlNode Run = R.NewRun();
  for (const TXmlNode Node : SelectNodes(R.Article.Node(), "//r")) Writer.TextParent(Run, Node);
  EXPECT_EQ(Writer.Count(), 4);
  // a.org once, A.org once (addresses compare exactly), old.org reused from the template.
  EXPECT_EQ(R.DesignChildren("HyperlinkURLDestination").size(), 4u);
  // Collected in document order, which here is also the order of the four references, so the
  // indexes below correspond to the r elements.
  std::vector<std::string> Targets;
  for (const TXmlNode Link : R.DesignChildren("Hyperlink"))
    Targets.push_back(GetNodeText(Link.child("Properties").child("Destination")));
  ASSERT_EQ(Targets.size(), 4u);
  EXPECT_EQ(Targets[0], Targets[1]);
  EXPECT_EQ(Targets[2], "u77") << "the first template destination of an address wins";
  // Host names don't depend on case, yet the addresses are compared as plain strings. Two
  // spellings therefore get two destinations.
  EXPECT_NE(Targets[3], Targets[0]);
  // Addresses are never queued: Verify changes nothing.
  Writer.Verify();
  EXPECT_EQ(Writer.Count(), 4);
}

// ---------------------------------------------------------------------------
// Ids

TEST(IdmlLinks, NewIdsSkipReservedOnes) {
  struct TCase {
    const char* Name;
    const char* DesignChildren;
    // Placed in the shared list before the writer is constructed, as if other code had already
    // claimed these ids.
    std::vector<std::string> Reserved;
    std::vector<std::string> Expected;  // the first new ids, in order
  };
  // An id is also taken from a Name that starts with the WEZL prefix, even if Self is something
  // else: "WEZL uOvrantLink3 x" blocks serial 3, so the third id is 4. The prefix and id are
  // recognised in lower case too. A Name without the prefix blocks nothing. The reserved
  // uOvrantLinkA is serial 10 and is not reached here.
  const TCase Cases[] = {
      {"link of an earlier run", "<Hyperlink Self=\"u5\" Name=\"WEZL uOvrantLink3 x\"/>", {}, {"uOvrantLink1", "uOvrantLink2", "uOvrantLink4"}},
      {"lower-case name", "<HyperlinkTextSource Self=\"u5\" Name=\"wezl uovrantlink2\"/>", {}, {"uOvrantLink1", "uOvrantLink3", "uOvrantLink4"}},
      {"ids already collected", "", {"uOvrantLink1", "uOvrantLinkA"}, {"uOvrantLink2", "uOvrantLink3", "uOvrantLink4"}},
      {"other names are no reservation", "<Hyperlink Self=\"u5\" Name=\"uOvrantLink1\"/>", {}, {"uOvrantLink1", "uOvrantLink2", "uOvrantLink3"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLinkRun R("<article><r href=\"https://a.org/1\"/><r href=\"https://a.org/2\"/><r href=\"https://a.org/3\"/>"
               "</article>",
               C.DesignChildren);
    for (const std::string& Id : C.Reserved) R.Reserved.Add(Id);
    TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
    const TXmlNode Run = R.NewRun();
    Writer.TextParent(Run, R.Element("href", "https://a.org/1"));
    // The first link takes three ids: its URL destination, its source and the Hyperlink.
    std::vector<std::string> Got;
    for (const TXmlNode Child : R.DesignChildren("HyperlinkURLDestination")) Got.push_back(GetAttr(Child, "Self"));
    Got.push_back(GetAttr(Run.child("HyperlinkTextSource"), "Self"));
    // With no marker elements in these documents the new Hyperlink is appended at the end, so the
    // last child is the one just made, even where the template brings a Hyperlink of its own.
    Got.push_back(GetAttr(R.DesignDoc.DocumentElement().last_child(), "Self"));
    EXPECT_EQ(Got, C.Expected);
  }
}

TEST(IdmlLinks, SerialsRunInUpperCaseHexadecimalAroundAReservedOne) {
  std::string Article = "<article>";
  // Equation targets get a destination without any reference, so each of the 40 labels uses up
  // exactly one serial.
  for (int I = 0; I < 40; ++I) Article += "<p destkey=\"k" + std::to_string(I) + "\" equationtarget=\"1\"/>";
  Article += "</article>";
  TLinkRun R(Article, "<HyperlinkURLDestination Self=\"u5\" Name=\"WEZL uOvrantLink1F\"/>");
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
  const TXmlNode Run = R.NewRun();
  for (const TXmlNode Node : SelectNodes(R.Article.Node(), "//p")) Writer.PlaceTarget(Run, Node);
  std::vector<std::string> Ids;
  for (const TXmlNode Child : Run.children()) Ids.push_back(GetAttr(Child, "Self"));
  ASSERT_EQ(Ids.size(), 40u);
  // Serials start at 1, so index 9 is serial 10, written A, and index 29 is serial 30, written 1E.
  // Serial 31 would be 1F, which the template's name has taken, so index 30 moves on to 32,
  // written 20.
  EXPECT_EQ(Ids[0], "uOvrantLink1");
  EXPECT_EQ(Ids[9], "uOvrantLinkA");
  EXPECT_EQ(Ids[29], "uOvrantLink1E");
  EXPECT_EQ(Ids[30], "uOvrantLink20");
  EXPECT_EQ(std::count(Ids.begin(), Ids.end(), "uOvrantLink1F"), 0);
}

// ---------------------------------------------------------------------------
// Layout mode

TEST(IdmlLinks, LayoutModeNames) {
  struct TCase {
    const char* Name;
    const char* Article;
    bool Layout;
    const char* Run;  // the run after placing the label (when any) and asking for the reference's parent
    bool TextWritten;
    int Count, PageCount;
  };
  const std::string K = kLayoutKey;
  // A label's name is the key, "_T" and its own id. A page reference becomes a destination too,
  // named by the key, "_P_", the pageref value, its own id and the id of its target, so both ends
  // can be read from the name. Text sources keep the WEZL name in layout mode, and an equation
  // label no longer carries its key.
  const TCase Cases[] = {
      {"label", "<p destkey=\"s\"/><r refkey=\"s\"/>", true,
       "<HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"K7Q0123456789ABCDEF0123456789ABCDEF_TuOvrantLink1\"/>"
       "<HyperlinkTextSource Self=\"uOvrantLink2\" Name=\"WEZL uOvrantLink2\"/>",
       true, 1, 0},
      {"equation target in layout mode", "<p destkey=\"s\" equationtarget=\"1\"/>", true,
       "<HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"K7Q0123456789ABCDEF0123456789ABCDEF_TuOvrantLink1\"/>",
       true, 0, 0},
      {"page reference", "<p destkey=\"s\"/><r refkey=\"s\" pageref=\"link\">0</r>", true,
       "<HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"K7Q0123456789ABCDEF0123456789ABCDEF_TuOvrantLink1\"/>"
       "<HyperlinkTextDestination Self=\"uOvrantLink2\" "
       "Name=\"K7Q0123456789ABCDEF0123456789ABCDEF_P_link_uOvrantLink2_uOvrantLink1\"/>",
       false, 0, 1},
      {"starred page reference", "<p destkey=\"s\"/><r refkey=\"s\" pageref=\"star\">0</r>", true,
       "<HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"K7Q0123456789ABCDEF0123456789ABCDEF_TuOvrantLink1\"/>"
       "<HyperlinkTextDestination Self=\"uOvrantLink2\" "
       "Name=\"K7Q0123456789ABCDEF0123456789ABCDEF_P_star_uOvrantLink2_uOvrantLink1\"/>",
       false, 0, 1},
      {"page reference without layout key is a link", "<p destkey=\"s\"/><r refkey=\"s\" pageref=\"link\">0</r>", false,
       "<HyperlinkTextDestination Self=\"uOvrantLink1\" Name=\"WEZL uOvrantLink1\"/>"
       "<HyperlinkTextSource Self=\"uOvrantLink2\" Name=\"WEZL uOvrantLink2\"/>",
       true, 1, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLinkRun R(std::string("<article>") + C.Article + "</article>");
    TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &R.Log);
    if (C.Layout) Writer.SetLayoutKey(K);
    // Without SetLayoutKey the key is an empty string, and that is the state in which pageref is
    // treated as an ordinary link.
    EXPECT_EQ(Writer.LayoutKey(), C.Layout ? K : std::string());
    const TXmlNode Run = R.NewRun();
    Writer.PlaceTarget(Run, R.Element("destkey", "s"));
    // One case has no reference, so this node may be empty and has to be tested before use.
    const TXmlNode Ref = SelectSingleNode(R.Article.Node(), "//r");
    // Stays true when there is no reference. False means that TextParent returned an empty node,
    // as it does for page references.
    bool TextWritten = true;
    if (Ref) TextWritten = static_cast<bool>(Writer.TextParent(Run, Ref));
    std::string Got;
    for (const TXmlNode Child : Run.children()) {
      Got += Serialized(Child);
    }
    EXPECT_EQ(Got, C.Run);
    EXPECT_EQ(TextWritten, C.TextWritten);
    EXPECT_EQ(Writer.Count(), C.Count);
    EXPECT_EQ(Writer.PageCount(), C.PageCount);
    Writer.Verify();
    // The label was placed before the reference, so Verify has nothing to undo. Both counts have
    // to be the same as before.
    EXPECT_EQ(Writer.Count(), C.Count);
    EXPECT_EQ(Writer.PageCount(), C.PageCount);
  }
}

// ---------------------------------------------------------------------------
// Stops

TEST(IdmlLinks, CreateAndVerifyCheckForAStopEvery256Items) {
  TempDir Dir;
  TOvrantLog Log(30000, (Dir / "test.log").string());
  int Checks = 0;
  // Counts the stop checks as they happen; the total shows how often long loops give a cancel the
  // chance to get through.
  Log.SetOnCheck([&] { ++Checks; });
  std::string Article = "<article>";
  // 300 references pass index 256 once. The 257 labels are the smallest number that reaches index
  // 256, so a check shifted by a single item would change the count.
  for (int I = 0; I < 300; ++I) Article += "<r refkey=\"k" + std::to_string(I) + "\"/>";
  for (int I = 0; I < 257; ++I) Article += "<p destkey=\"k" + std::to_string(I) + "\"/>";
  Article += "</article>";
  TLinkRun R(Article);
  TIdmlLinkWriter Writer(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &Log);
  EXPECT_EQ(Checks, 2 + 2) << "refkeys at 0 and 256, destkeys at 0 and 256";

  Checks = 0;
  const TXmlNode Run = R.NewRun();
  // References k0 to k256 have labels and are queued, which makes 257 pending links. The remaining
  // 43 stay text. Handling one reference never checks for a stop itself.
  for (const TXmlNode Node : SelectNodes(R.Article.Node(), "//r")) Writer.TextParent(Run, Node);
  EXPECT_EQ(Checks, 0);
  Writer.Verify();
  EXPECT_EQ(Checks, 2) << "pending links at 0 and 256";

  // A callback that throws stands for a user's cancel. The exception must pass out of the
  // constructor unchanged, and not be turned into a warning or a half-built writer.
  Log.SetOnCheck([] { throw EOvrantCancelled("stop"); });
  EXPECT_THROW({ TIdmlLinkWriter Stopped(R.DesignDoc.Node(), R.Article.Node(), R.Reserved, &Log); }, EOvrantCancelled);
}
