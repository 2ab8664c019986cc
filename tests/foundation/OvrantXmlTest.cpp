/*
 * Feeds literal bytes, trees and files to the text, XML and save helpers and compares whole
 * results or error messages. The parsing tests hand their text to ParseXmlBytes, and where a round
 * trip matters they serialise the tree and parse the bytes again, so both directions must agree.
 * Refusals are turned into strings by ConvertErrorOf and matched as text. The tests at the end
 * work on real files in a temporary folder, and the save tests share a fixture that prepares an
 * old target and a private runtime folder before each one.
 */
#include "foundation/OvrantXml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "tests/foundation/TaskDouble.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;

namespace {

// The view carries its own length, so bytes after a NUL are kept when the argument is a
// std::string. A plain literal is measured up to its first NUL, which is why the UTF-16 cases
// below build strings with an explicit size.
std::vector<uint8_t> Bytes(std::string_view S) { return std::vector<uint8_t>(S.begin(), S.end()); }
std::string Text(const std::vector<uint8_t>& B) { return std::string(B.begin(), B.end()); }

// The fixed name is the one that would appear in front of an error message; tests that check the
// name call ParseXmlBytes themselves.
TXmlDocument Parse(std::string_view S) { return ParseXmlBytes(Bytes(S), "test.xml"); }

// Returns the message of the EConvertError that F throws. Without a throw it returns a marker text
// that no expected message equals, so the comparison fails and prints why. Exceptions of other
// types are not caught and end the test as a failure.
std::string ConvertErrorOf(auto&& F) {
  try {
    F();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "<no EConvertError>";
}

}  // namespace

// A byte order mark decides the encoding and is dropped from the result. Without one, a "<" paired
// with a zero byte decides: zero second means little-endian, zero first means big-endian.
TEST(DecodeTextBytes, ByteOrderMarksAndUtf16Sniffing) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // After the mark FF FE, the bytes ED A0 80 00 are the units A0ED and 0080, which become EA 83 AD
  // and C2 80 in UTF-8. In the surrogate case, 3D D8 00 DE is the pair D83D DE00, that is U+1F600.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFk\xC3\xA9", "k\xC3\xA9"},
      {std::string("<\0a\0/\0>\0", 8), "<a/>"},
      {std::string("\0<\0a\0/\0>", 8), "<a/>"},
      {std::string("<\0a", 3), std::string("<\0a", 3)},  // too short for the UTF-16 test
      {std::string("\xFF\xFE\xE9\0", 4), "\xC3\xA9"},
      {std::string("\xFE\xFF\0\xE9", 4), "\xC3\xA9"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\xFF\xFE\xED\xA0\x80\0", 6), "\xEA\x83\xAD\xC2\x80"},  // UTF-8 surrogate bytes, read as UTF-16
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                              // U+10FFFF
  };
  // Both sides are std::string, so the comparison covers embedded NULs and the full length.
  for (const Case& c : cases) EXPECT_EQ(DecodeTextBytes(Bytes(c.bytes)), c.text) << c.bytes;
}

// The encoding is settled first and selects the message: FF FE C3 is reported as UTF-16 because of
// its mark, although C3 alone is reported as UTF-8.
TEST(DecodeTextBytes, InvalidInputIsRefusedNotReplaced) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const char* utf8 = "The input contains invalid UTF-8.";
  const char* utf16 = "The input contains invalid UTF-16.";
  const Case cases[] = {
      {"\xC3", utf8},                      // lone lead byte
      {"a\xED\xA0\x80", utf8},             // encoded surrogate
      {"\xC0\x80", utf8},                  // overlong
      {"\xF4\x90\x80\x80", utf8},          // above U+10FFFF
      {"\xEF\xBB\xBF\x80", utf8},          // continuation after the mark
      {"\xFF\xFE\xC3", utf16},             // odd trailing byte
      {std::string("\xFF\xFE\x00\xD8", 4), utf16},        // lone high surrogate
      {std::string("\xFE\xFF\xDC\x00\0a", 6), utf16},     // lone low surrogate
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertErrorOf([&] { DecodeTextBytes(Bytes(c.bytes)); }), c.message) << c.bytes;
}

// Utf16Length must give the unit count that the conversion really produces: U+1D400 followed by
// "x" is five bytes of UTF-8 but three units. The last sample is U+FFFD itself, which is valid
// text and must not be mistaken for a sign of broken input.
TEST(Utf16Conversion, RoundTripsAndRefusesBrokenText) {
  const std::string samples[] = {"", "plain", "\xD0\x96\xC3\xA9", "\xF0\x9D\x90\x80x", "\xEF\xBF\xBD"};
  for (const std::string& s : samples) {
    std::u16string u = Utf8ToUtf16(s);
    EXPECT_EQ(u.size(), Utf16Length(s)) << s;
    EXPECT_EQ(Utf16ToUtf8(u), s);
  }
  // U+1D400 less 0x10000 is 0xD400. Its upper ten bits are 0x35 and give D835, its lower ten bits
  // are 0 and give DC00.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9D\x90\x80"), (std::u16string{0xD835, 0xDC00}));
  EXPECT_THROW(Utf8ToUtf16("\xC3"), EConvertError);
  EXPECT_THROW(Utf16ToUtf8(std::u16string{0xD835}), EConvertError);
  EXPECT_THROW(Utf16ToUtf8(std::u16string{0xDC00, 'a'}), EConvertError);
}

// The limit counts UTF-16 units while the text goes in and comes out as UTF-8. A character that
// would pass the limit is left out whole, so the result may be one unit shorter than allowed.
TEST(Utf16Conversion, CutsNeverSplitACharacter) {
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
  };
  // The literals are split before "b" because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  const Case cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"a\xD0\x96" "b", 2, "a\xD0\x96"},
      {"a\xF0\x9D\x90\x80" "b", 2, "a"},  // the pair would need units 2 and 3
      {"a\xF0\x9D\x90\x80" "b", 3, "a\xF0\x9D\x90\x80"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CutUtf16Units(c.text, c.max), c.cut) << c.text << " " << c.max;
}

// The byte order mark is no part of the returned text. A missing file has an exception type of its
// own, so callers can tell it from other read failures.
TEST(ReadTextFile, ReadsRegularFilesAndNamesWhatIsMissing) {
  TempDir dir;
  lumovar::test::WriteAllText(dir / "a.tex", "\xEF\xBB\xBF\\section{x}");
  EXPECT_EQ(ReadTextFile((dir / "a.tex").string()), "\\section{x}");
  EXPECT_THROW(ReadTextFile((dir / "missing.tex").string()), EFileNotFoundException);
  EXPECT_THROW(ReadTextFile(dir.path().string()), Exception);  // a folder is no text file
}

// The declaration says UTF-16 while the bytes are plain ASCII, and the parse must still succeed:
// the bytes decide, not the declared name.
TEST(ParseXmlBytes, KeepsWhitespaceAndNormalisesAttributes) {
  TXmlDocument doc = Parse("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a x='1\t2' y='1&#x9;2'> <b/>\r\n</a>");
  TXmlNode a = doc.DocumentElement();
  ASSERT_TRUE(IsNode(a));
  EXPECT_EQ(GetLocalName(a), "a");
  EXPECT_EQ(GetAttr(a, "x"), "1 2");   // literal TAB: normalised as XML requires
  EXPECT_EQ(GetAttr(a, "y"), "1\t2");  // character reference survives
  int children = 0;
  for (TXmlNode c = a.first_child(); c; c = c.next_sibling()) ++children;
  // The blank before <b/>, the element and the line break after it. Whitespace-only text must stay
  // as nodes, and CR LF arrives as a single LF in the text below.
  EXPECT_EQ(children, 3);
  EXPECT_EQ(GetNodeText(a), " \n");
}

// Each message starts with the name passed in, then the line of the fault, then the reason.
// Patterns are used so that some cases can fix the whole reason and others only its beginning or
// its presence.
TEST(ParseXmlBytes, ErrorsNameMemberLineAndReason) {
  struct Case {
    const char* xml;
    const char* expected;  // regular expression over the message
  };
  const Case cases[] = {
      {"<a>", "^m\\.xml, line 1: .+"},
      {"<a>\n<b></a>", "^m\\.xml, line 2: .+"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]>\n<a>&e;</a>", "^m\\.xml, line 1: DTD is prohibited\\.$"},
      {"<a>\n\n&nbsp;</a>", "^m\\.xml, line 3: Reference to undefined entity 'nbsp'\\.$"},
      {"<a x='&bogus;'/>", "^m\\.xml, line 1: Reference to undefined entity 'bogus'\\.$"},
      {"<a>AT&T</a>", "^m\\.xml, line 1: .*'&'.*"},
      {"<a>&#0;</a>", "^m\\.xml, line 1: Invalid character reference.*"},
      {"<a>\x01</a>", "^m\\.xml, line 1: An invalid character.*"},
      {"<a x='<'/>", "^m\\.xml, line 1: The character '<'.*"},
      {"<a/>\n<b/>", "^m\\.xml, line 2: Only one top level element is allowed\\.$"},
      {"text<a/>", "^m\\.xml, line 1: Invalid at the top level of the document\\.$"},
      {"", "^m\\.xml, line 1: XML document must have a top level element\\.$"},
      {"<!-- only a comment -->", "^m\\.xml, line 1: XML document must have a top level element\\.$"},
      {"<p:a/>", "^m\\.xml, line 1: Reference to undeclared namespace prefix: 'p'\\.$"},
      {"<a q:x='1'/>", "^m\\.xml, line 1: Reference to undeclared namespace prefix: 'q'\\.$"},
      // a declaration holds only inside the element that makes it
      {"<a><b xmlns:p='u'/>\n<p:c/></a>", "^m\\.xml, line 2: Reference to undeclared namespace prefix: 'p'\\.$"},
      {"<a><b xmlns:q='u'><c/></b><d q:x='1'/></a>", "^m\\.xml, line 1: Reference to undeclared namespace prefix: 'q'\\.$"},
      {"<a xmlns:p='u'><b xmlns:p=''><p:c/></b></a>", "^m\\.xml, line 1: Reference to undeclared namespace prefix: 'p'\\.$"},
      {"<a x='1' x='2'/>", "^m\\.xml, line 1: Duplicate attribute 'x'\\.$"},
      {"<a><!-- open </a>", "^m\\.xml, line 1: Unterminated comment\\.$"},
  };
  for (const Case& c : cases) {
    std::string message = ConvertErrorOf([&] { ParseXmlBytes(Bytes(c.xml), "m.xml"); });
    EXPECT_TRUE(std::regex_search(message, std::regex(c.expected))) << c.xml << " -> " << message;
  }
  // Text that cannot be decoded is refused with the decoder's own message, which carries neither
  // the member name nor a line.
  EXPECT_EQ(ConvertErrorOf([&] { ParseXmlBytes(Bytes("<a>\xC3</a>"), "m.xml"); }),
            "The input contains invalid UTF-8.");
}

// The prefix p is bound only at the root, more than fifty levels above its use, while q is bound
// again at every seventh level and once more on the element that uses it. The prefix xml needs no
// declaration. The closing <p:d/> checks that leaving the inner elements does not drop the root's
// binding.
TEST(ParseXmlBytes, PrefixesBoundByAnAncestorOrTheElementItselfAreAccepted) {
  std::string deep = "<r xmlns:p='u'>";
  for (int i = 0; i < 50; ++i) deep += "<x" + std::string(i % 7 == 0 ? " xmlns:q='v'" : "") + ">";
  deep += "<p:a p:k='1'/><q:b xmlns:q='w' q:k='2'/><xml:c xml:lang='en'/>";
  for (int i = 0; i < 50; ++i) deep += "</x>";
  deep += "<p:d/></r>";
  TXmlDocument doc = Parse(deep);
  EXPECT_EQ(SelectNodes(doc.Node(), "//*[@p:k or @q:k]").size(), 2u);
  // The enclosing elements bind q to "v"; the nearest declaration, on q:b itself, must win.
  EXPECT_EQ(GetNamespaceURI(SelectSingleNode(doc.Node(), "//q:b")), "w");
}

// The input is well formed, so depth is the only ground for refusal. If it were accepted, the
// marker text of ConvertErrorOf would lack the phrase and the test would fail.
TEST(ParseXmlBytes, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  EXPECT_NE(ConvertErrorOf([&] { Parse(deep); }).find("nested too deeply"), std::string::npos);
}

// Inside CDATA "&nbsp;" is plain text and must not reach the check that refuses undefined entities
// elsewhere.
TEST(ParseXmlBytes, AcceptsWhatXmlAllows) {
  const char* cases[] = {
      "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F600;</a>",
      "<p:a xmlns:p='urn:p' p:x='1' xml:lang='en'/>",
      "<!-- c --><?pi x?><a><![CDATA[&nbsp; <x>]]></a>\n",
      "\xEF\xBB\xBF<a/>",
  };
  for (const char* xml : cases) EXPECT_NO_THROW(Parse(xml)) << xml;
  // The temporary document lives until the end of the full expression, so the node is still valid
  // while its text is read. Text and CDATA are joined in order.
  EXPECT_EQ(GetNodeText(Parse("<a>&#x1F600;<![CDATA[&nbsp;]]></a>").DocumentElement()),
            "\xF0\x9F\x98\x80&nbsp;");
}

TEST(SerializeXml, WritesOurDeclarationOnly) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // A declaration node in the tree is dropped for ours.
  TXmlDocument doc = Parse("<a/>");
  // The declaration is put straight into the pugixml tree, so the serialiser meets one that
  // disagrees with its own output on encoding and standalone.
  pugi::xml_node d = doc.Dom().prepend_child(pugi::node_declaration);
  d.append_attribute("version") = "1.0";
  d.append_attribute("encoding") = "UTF-16";
  d.append_attribute("standalone") = "yes";
  EXPECT_EQ(Text(SerializeXml(doc)), decl + "<a/>");
  // A stylesheet instruction is no declaration and stays.
  EXPECT_EQ(Text(SerializeXml(Parse("<?xml-stylesheet href='s.xsl'?><a/>"))),
            decl + "<?xml-stylesheet href='s.xsl'?><a/>");
  // Escaping and round trip of a TAB and a line break in an attribute value.
  TXmlDocument built = NewXmlDocument();
  TXmlNode root = AddChild(built.Node(), "r");
  SetAttr(root, "v", "a\tb\nc");
  root.append_child(pugi::node_pcdata).set_value("x<y&z");
  std::vector<uint8_t> bytes = SerializeXml(built);
  // A raw TAB would be turned into a space by the next parse, so the value can only come back
  // whole if it was written as a reference.
  EXPECT_EQ(Text(bytes).find('\t'), std::string::npos);
  TXmlDocument back = ParseXmlBytes(bytes, "back.xml");
  EXPECT_EQ(GetAttr(back.DocumentElement(), "v"), "a\tb\nc");
  EXPECT_EQ(GetNodeText(back.DocumentElement()), "x<y&z");
  // Serialising the top element alone gives the same bytes as the whole document, declaration
  // included.
  EXPECT_EQ(Text(SerializeXml(back.DocumentElement())), Text(bytes));
}

// An XML parser turns a literal carriage return into a line feed, so these comparisons hold only
// if the serialiser writes it as a character reference, in text as well as in attribute values.
// The "3" belongs to <b> and is not part of the text of <a>.
TEST(SerializeXml, ACarriageReturnInTextSurvivesTheRoundTrip) {
  TXmlDocument doc = Parse("<a x='&#13;'>1&#13;2<!-- c --><b>3&#xD;</b></a>");
  EXPECT_EQ(GetNodeText(doc.DocumentElement()), "1\r2");
  TXmlDocument back = ParseXmlBytes(SerializeXml(doc), "back.xml");
  EXPECT_EQ(GetNodeText(back.DocumentElement()), "1\r2");
  EXPECT_EQ(GetAttr(back.DocumentElement(), "x"), "\r");
  EXPECT_EQ(GetNodeText(FindChild(back.DocumentElement(), "b")), "3\r");
  // A second trip must not change anything further: the bytes are equal, not just the values.
  EXPECT_EQ(SerializeXml(back), SerializeXml(doc));
}

// Works on serialised text, not on a tree, so it has to tell values from everything else by
// following quotes and markup. Only the quote that opened a value closes it, as "it's" within
// double quotes shows.
TEST(EscapeAttributeTabs, OnlyInsideAttributeValues) {
  struct Case {
    std::string in, out;
  };
  // Text with a DOCTYPE or an unterminated comment comes back unchanged as a whole, including TABs
  // in values that stand before the open comment.
  const Case cases[] = {
      {"<a x=\"1\t2\"/>", "<a x=\"1&#x9;2\"/>"},
      {"<a x='1\t2' y=\"\t\"/>", "<a x='1&#x9;2' y=\"&#x9;\"/>"},
      {"<a\tx='1'\t/>", "<a\tx='1'\t/>"},
      {"<a>\t</a>", "<a>\t</a>"},
      {"<a><!--\t--><![CDATA[\t]]><?p \t?><b c='\t'/></a>", "<a><!--\t--><![CDATA[\t]]><?p \t?><b c='&#x9;'/></a>"},
      {"<a x=\"it's\t\"/>", "<a x=\"it's&#x9;\"/>"},
      {"<!DOCTYPE a><a x='\t'/>", "<!DOCTYPE a><a x='\t'/>"},
      {"<a x='\t'/><!-- open", "<a x='\t'/><!-- open"},
      {"no tags\t", "no tags\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeAttributeTabs(c.in), c.out) << c.in;
}

// A null node gives an empty string, a null node or an empty list instead of an error, so lookups
// can be chained without a check at each step.
TEST(XmlNodeHelpers, TolerateMissingNodesAndIgnorePrefixes) {
  TXmlDocument doc = Parse(
      "<idPkg:Story xmlns:idPkg='http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging' DOMVersion='8.0'>"
      "<Story Self='u1'>head<Para>inner</Para>tail<![CDATA[!]]></Story></idPkg:Story>");
  TXmlNode root = doc.DocumentElement();
  EXPECT_EQ(GetLocalName(root), "Story");
  EXPECT_EQ(GetNamespaceURI(root), "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging");
  TXmlNode story = FindChild(root, "Story");
  EXPECT_EQ(GetAttr(story, "Self"), "u1");
  // Only a prefix is bound at the root, not a default namespace, so the unprefixed Story is in
  // none.
  EXPECT_EQ(GetNamespaceURI(story), "");
  EXPECT_FALSE(IsNode(FindChild(root, "story")));
  EXPECT_FALSE(IsNode(FindChild(TXmlNode(), "Story")));
  EXPECT_TRUE(IsNode(FindChild(doc.Node(), "Story")));  // the prefixed root, by its local name
  // Joins the node's own text and CDATA: "head", "tail" and "!". The "inner" of the child element
  // is left out, and the root, which holds only an element, yields nothing.
  EXPECT_EQ(GetNodeText(story), "headtail!");
  EXPECT_EQ(GetNodeText(root), "");
  EXPECT_EQ(GetAttr(story.first_child(), "Self"), "");  // a text node
  EXPECT_EQ(GetAttr(TXmlNode(), "Self"), "");
  EXPECT_EQ(GetLocalName(TXmlNode()), "");
  EXPECT_EQ(GetNodeType(story.first_child()), ntText);
  EXPECT_EQ(GetNodeType(doc.Node()), ntDocument);
  EXPECT_FALSE(HasAttr(story, "Missing"));

  TXmlNode added = AddChild(story, "Para");
  SetAttr(added, "Self", "u2");
  // Setting a name again replaces its value rather than adding a second attribute.
  SetAttr(added, "Self", "u3");
  EXPECT_EQ(GetAttr(story.last_child(), "Self"), "u3");
  // The new node has no declarations, so the lookup must climb through Story to the root.
  EXPECT_EQ(LookupNamespaceURI(added, "idPkg"), GetNamespaceURI(root));
}

TEST(XmlXPath, SelectsInDocumentOrder) {
  TXmlDocument doc = Parse(
      "<r xmlns:idPkg='urn:p'><idPkg:Story src='a'/><x><idPkg:Story src='b'/></x><Story src='c'/></r>");
  TXmlNode root = doc.DocumentElement();
  // Joins the src values in the order of the result, so one string checks both which nodes were
  // selected and their order.
  auto srcs = [&](const std::string& xpath) {
    std::string out;
    for (TXmlNode n : SelectNodes(root, xpath)) out += GetAttr(n, "src");
    return out;
  };
  // The prefix is used as the document writes it, with no registration beforehand; the plain Story
  // with src "c" does not match.
  EXPECT_EQ(srcs("//idPkg:Story"), "ab");
  EXPECT_EQ(srcs("//*[local-name()='Story']"), "abc");
  EXPECT_EQ(srcs("//*[namespace-uri()='urn:p']"), "ab");
  EXPECT_EQ(srcs("//@src"), "");  // attributes are not nodes here
  EXPECT_EQ(GetAttr(SelectSingleNode(root, "x/*"), "src"), "b");
  EXPECT_FALSE(IsNode(SelectSingleNode(root, "nothing")));
  EXPECT_TRUE(SelectNodes(TXmlNode(), "//x").empty());
  // Two kinds of bad query share one exception type: a syntax error, and a valid expression that
  // yields a number instead of nodes.
  EXPECT_THROW(SelectNodes(root, "//["), EArgumentException);
  EXPECT_THROW(SelectSingleNode(root, "count(//x)"), EArgumentException);
  EXPECT_EQ(srcs("//idPkg:Story"), "ab");  // a second use of the same query
}

// SelectNodes with a union serves as the reference, and SelectElements must return the same nodes
// in the same order. The order of the names has no influence: for "b" and "a" the result is still
// a 1, b 2, a 3.
TEST(XmlXPath, SelectElementsFindsWhatTheUnionSelectsInDocumentOrder) {
  struct Case {
    const char* Xml;
    const char* Union;
    std::initializer_list<std::string_view> Names;
  };
  const Case cases[] = {
      // Nested matches, the root among them, and a name that only ends alike.
      {"<math n='1'><p><img n='2'><math n='3'/></img></p><xmath/><diagram n='4'/></math>",
       "//math | //img | //diagram", {"math", "img", "diagram"}},
      // Names as written: a prefixed element is another name.
      {"<r xmlns:m='urn:m'><m:math n='x'/><math n='1'/><!--math--><?math?>text</r>", "//math", {"math"}},
      {"<r><a n='1'/><b n='2'><a n='3'/></b></r>", "//b | //a", {"b", "a"}},
      {"<r><a/></r>", "//none | //other", {"none", "other"}},
  };
  for (const Case& c : cases) {
    TXmlDocument doc = Parse(c.Xml);
    std::vector<TXmlNode> want = SelectNodes(doc.DocumentElement(), c.Union);
    EXPECT_EQ(SelectElements(doc.DocumentElement(), c.Names), want) << c.Xml;
    // Any node of the document stands for the whole document, as "//" does.
    TXmlNode deepest = doc.DocumentElement();
    while (deepest.first_child()) deepest = deepest.first_child();
    EXPECT_EQ(SelectElements(deepest, c.Names), want) << c.Xml;
  }
  EXPECT_TRUE(SelectElements(TXmlNode(), {"a"}).empty());

  // A built article (no parse buffer to order by), flat and nested.
  TXmlDocument built = NewXmlDocument();
  TXmlNode article = AddChild(built.Node(), "article");
  // Every seventh child is an img, 43 in all. Every third holds a math, 100 in all, and the 50
  // with odd i hold a diagram in it, so 193 nodes match. Child 21 is an img around a math around a
  // diagram, three matches nested in one another.
  for (int i = 0; i < 300; ++i) {
    TXmlNode p = AddChild(article, i % 7 == 0 ? "img" : "p");
    if (i % 3 == 0) AddChild(AddChild(p, "math"), i % 2 ? "diagram" : "span");
  }
  EXPECT_EQ(SelectElements(article, {"math", "img", "diagram"}),
            SelectNodes(article, "//math | //img | //diagram"));
}

TEST(TXmlDocument, MovesKeepNodesAndClonesAreIndependent) {
  TXmlDocument doc = Parse("<a><b/></a>");
  TXmlNode b = doc.DocumentElement().first_child();
  TXmlDocument moved = std::move(doc);
  // The node was taken before the move and must now belong to the new owner. Moving a document
  // keeps existing handles usable, whereas Clone builds separate nodes.
  EXPECT_EQ(b.root(), moved.Node());
  TXmlDocument copy = moved.Clone();
  SetAttr(copy.DocumentElement(), "k", "v");
  EXPECT_EQ(GetAttr(moved.DocumentElement(), "k"), "");
  EXPECT_EQ(GetAttr(copy.DocumentElement(), "k"), "v");
}

// Dot segments are resolved before encoding, so "/x/./y/../z" becomes "/x/z". Encoding goes byte
// by byte over the UTF-8 form, which gives two escapes for one accented letter, and a backslash is
// an ordinary character here, not a separator.
TEST(MakeFileUri, AbsolutePercentEncoded) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/home/a b.png", "file:///home/a%20b.png"},
      {"/srv/share/\xC3\xA9.eps", "file:///srv/share/%C3%A9.eps"},
      {"/x/./y/../z~_-.:q", "file:///x/z~_-.:q"},
      {"/a\\b%#?", "file:///a%5Cb%25%23%3F"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeFileUri(c.in), c.out) << c.in;
  // A relative name is made absolute, with a folder in front that depends on where the test runs,
  // so only the start and the last eight characters can be checked.
  std::string relative = MakeFileUri("rel.png");
  EXPECT_EQ(relative.rfind("file:///", 0), 0u);
  EXPECT_EQ(relative.substr(relative.size() - 8), "/rel.png");
}

TEST(MakeTempName, RegistryFormGuidBesideTheTarget) {
  // The fixed 4 and the 8, 9, A or B are the version and variant digits of a random GUID.
  const std::regex form("^/out/a\\.idml\\.\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}\\.tmp$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string name = MakeTempName("/out/a.idml");
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    // The braced GUID has 32 digits, 4 hyphens and 2 braces, 38 in all; ".tmp" adds 4. With the 12
    // characters of the target and its dot that makes 54.
    EXPECT_EQ(name.size(), std::string("/out/a.idml.").size() + 38 + 4);
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// A refused move must leave both files as they were, so the caller can still use or remove the
// source.
TEST(MoveIntoPlace, ReplacesOnlyWhenAsked) {
  TempDir dir;
  const std::string src = (dir / "src").string(), dst = (dir / "dst").string();
  lumovar::test::WriteAllText(src, "new");
  lumovar::test::WriteAllText(dst, "old");
  EXPECT_THROW(MoveIntoPlace(src, dst, false), EOSError);
  EXPECT_EQ(lumovar::test::ReadAllText(src), "new");
  EXPECT_EQ(lumovar::test::ReadAllText(dst), "old");

  MoveIntoPlace(src, dst, true);
  EXPECT_EQ(lumovar::test::ReadAllText(dst), "new");
  EXPECT_FALSE(std::filesystem::exists(src));

  std::filesystem::create_directory(dir / "sub");
  MoveIntoPlace(dst, (dir / "sub" / "moved").string(), false);
  EXPECT_EQ(lumovar::test::ReadAllText(dir / "sub" / "moved"), "new");
  // Permission to replace does not excuse a missing source. The earlier move has already taken dst
  // away, so nothing else stands in the way.
  EXPECT_THROW(MoveIntoPlace((dir / "gone").string(), dst, true), EOSError);
}

namespace {


// Gives each test a folder with an existing target, so that a failed save can be told from a
// successful one by the content. The runtime folder has to exist before the environment variable
// points to it.
struct SaveFixture : ::testing::Test {
  TempDir Dir;
  std::string Target;
  void SetUp() override {
    std::filesystem::create_directory(Dir / "run");  // the lock file lives apart
    setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
    Target = (Dir / "article.idml").string();
    lumovar::test::WriteAllText(Target, "old target");
  }
  // The tests compare this list exactly, so a temporary file left behind would show up as an extra
  // name. The expected lists are in byte order, with the capital of the log file first.
  std::vector<std::string> Entries() const { return Dir.entries(); }
  std::string LogFile() const { return (Dir / "Lumovar.log").string(); }
};

}  // namespace

TEST_F(SaveFixture, CancelledSaveLeavesNoTempAndTheOldTarget) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  // With this phase the save must end in EOvrantCancelled even though replacing the target is
  // allowed by the last argument.
  task.Phase = 1;
  EXPECT_THROW(SaveOutputFile(&log, Target, Bytes("new"), true), EOvrantCancelled);
  EXPECT_EQ(lumovar::test::ReadAllText(Target), "old target");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Lumovar.log", "article.idml", "run"}));
  // The second argument is what comes back when no output path has been recorded in the log, so
  // "none" shows that the cancelled save published nothing.
  EXPECT_EQ(GetOutputPath(&log, "none"), "none");
}

TEST_F(SaveFixture, FailedMoveLeavesNoTempTheOldTargetAndNoPublishedName) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  // The final false forbids replacing, and SetUp has already put a file at Target, so the save
  // fails with EOSError. The new bytes must then be gone from the folder along with their
  // temporary name.
  EXPECT_THROW(SaveOutputFile(&log, Target, Bytes("new"), false), EOSError);
  EXPECT_EQ(lumovar::test::ReadAllText(Target), "old target");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Lumovar.log", "article.idml", "run"}));
  EXPECT_EQ(GetOutputPath(&log, "none"), "none");
}

// In this phase the result goes beside the target under a name with "_partial" before the
// extension. A folder blocks a name just as a file does: the first name and "-2" are taken, so
// "-3" is used. The target stays untouched although replacing was allowed.
TEST_F(SaveFixture, PartialSaveTakesTheFirstFreeName) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  task.Phase = 3;
  lumovar::test::WriteAllText(Dir / "article_partial.idml", "taken");
  std::filesystem::create_directory(Dir / "article_partial-2.idml");
  std::string saved = SaveOutputFile(&log, Target, Bytes("new"), true);
  EXPECT_EQ(saved, (Dir / "article_partial-3.idml").string());
  EXPECT_EQ(lumovar::test::ReadAllText(saved), "new");
  EXPECT_EQ(lumovar::test::ReadAllText(Target), "old target");
  EXPECT_EQ(GetOutputPath(&log, "none"), saved);
  // The save itself moves the phase on from 3 to 4.
  EXPECT_EQ(task.Phase.load(), 4);
}

// Neither a plain string list nor a null log prevents the save. No log file is opened here, so the
// folder holds only the target and the runtime folder.
TEST_F(SaveFixture, PlainSaveReplacesWhenAgreed) {
  TStrings plain;
  EXPECT_EQ(SaveOutputFile(&plain, Target, Bytes("new"), true), Target);
  EXPECT_EQ(SaveOutputFile(nullptr, Target, Bytes("newer"), true), Target);
  EXPECT_EQ(lumovar::test::ReadAllText(Target), "newer");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"article.idml", "run"}));
}
