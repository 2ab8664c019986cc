// The head of a story part read piece by piece: its story element must be the
// one the whole tree gives, whatever the markup before it and wherever the
// pieces break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "idml/IdmlStoryHead.h"

namespace {

// The story element as the package finds it in a whole tree: the root's
// child Story, else the root.
TXmlNode StoryElementOf(const TXmlDocument& Doc) {
  const TXmlNode Root = Doc.DocumentElement();
  const TXmlNode Story = FindChild(Root, "Story");
  return IsNode(Story) ? Story : Root;
}

std::string Described(TXmlNode Story) {
  return IsNode(Story) ? GetLocalName(Story) + " Self=" + GetAttr(Story, "Self") : std::string("no node");
}

std::string FromHead(const std::string& Text, size_t PieceBytes) {
  TIdmlStoryHead Head;
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Text.data());
  for (size_t At = 0; At < Text.size(); At += PieceBytes)
    Head.Feed(std::span<const uint8_t>(Bytes + At, std::min(PieceBytes, Text.size() - At)));
  return Described(StoryElementOf(Head.Document("Stories/Story_u1.xml")));
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string kRoot = "<idPkg:Story xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"8.0\">";

}  // namespace

TEST(IdmlStoryHead, FindsTheStoryElementTheWholeTreeGivesWhereverThePiecesBreak) {
  const std::string Big(100000, 'x');
  const std::string Cases[] = {
      // The usual part.
      kDeclaration + kRoot + "<Story Self=\"u10\" AppliedTOCStyle=\"n\"><Content>a</Content></Story></idPkg:Story>",
      // Markup that looks like a Story before the real one: a comment, a
      // processing instruction, CDATA, a quoted ">" and a deeper Story.
      kDeclaration + kRoot + "<!-- <Story Self=\"comment\"> --><?pi <Story Self=\"pi\"?>" +
          "<Other a=\"x >\" b='\"/>'><Story Self=\"nested\"/><![CDATA[<Story Self=\"cdata\">]]>" +
          "<Deeper><Other/></Deeper>" + Big + "</Other><Story Self=\"u&amp;10&#x41;\"/></idPkg:Story>",
      // A prefixed Story child counts by its local name, as in the tree.
      kRoot + "<x:Story xmlns:x=\"urn:x\" Self=\"prefixed\"></x:Story></idPkg:Story>",
      // No Story child: the root is the story element.
      kRoot + "<Other><Story Self=\"deep\"/></Other></idPkg:Story>",
      "<Story Self=\"u7\"/>",
      "<Story Self='u8'>" + Big + "</Story>",
      // A Story element without Self, and a root of another name.
      kRoot + "<Story><Content>x</Content></Story></idPkg:Story>",
      "<Foo Self=\"u10\"/>",
      // "<!-->" does not end the comment it opens.
      kRoot + "<!--> <Story Self=\"in\"/> --><Story Self=\"out\"/></idPkg:Story>",
      // A byte-order mark and blanks before the root.
      "\xEF\xBB\xBF  \r\n" + kRoot + "<Story Self=\"bom\"/></idPkg:Story>",
  };
  for (const std::string& Text : Cases) {
    const std::string Whole = Described(StoryElementOf(ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), "whole")));
    for (size_t Piece : {Text.size(), size_t(1), size_t(7), size_t(4096)})
      EXPECT_EQ(FromHead(Text, Piece), Whole) << Text.substr(0, 200) << " in pieces of " << Piece;
  }
}

TEST(IdmlStoryHead, AnUnfinishedOrForeignPartGivesNoStoryElement) {
  const std::string Cases[] = {
      "",
      kDeclaration,
      kRoot + "<Other><Story Self=\"u1\"/>",  // ends before the root's Story child is known
      kRoot + "<Stor",
      "<!DOCTYPE x><Story Self=\"u1\"/>",
      "</Story><Story Self=\"u1\"/>",
      std::string("<r>\0<Story Self=\"u1\"/></r>", 26),  // no UTF-8 part
      std::string("\xFF\xFE<\0r\0/\0>\0", 10),
  };
  for (const std::string& Text : Cases) {
    TIdmlStoryHead Head;
    Head.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
    EXPECT_FALSE(Head.Complete()) << Text;
    EXPECT_EQ(Described(StoryElementOf(Head.Document("m"))), "no node") << Text;
  }
}
