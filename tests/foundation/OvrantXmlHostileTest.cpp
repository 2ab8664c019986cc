// XML and file helpers against input shaped to cost time or memory, or to
// break a message: markup bounds, in-place parsing, the spelling of TABs in
// values, text that is not UTF-8, and a move whose folder sync fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"
#include "tests/support/ErrorMessages.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;

namespace {

std::vector<uint8_t> Bytes(std::string_view S) { return std::vector<uint8_t>(S.begin(), S.end()); }
std::string Text(const std::vector<uint8_t>& B) { return std::string(B.begin(), B.end()); }

std::string ConvertErrorOf(auto&& F) { return lumovar::test::MessageOf<EConvertError>(F); }

std::string Repeat(std::string_view Piece, uint64_t Times) {
  std::string s;
  s.reserve(Piece.size() * Times);
  for (uint64_t i = 0; i < Times; ++i) s += Piece;
  return s;
}

// UTF-16 little-endian bytes of ASCII text.
std::vector<uint8_t> Utf16LE(std::string_view S) {
  std::vector<uint8_t> out;
  for (char c : S) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

struct FolderSyncFailure {
  explicit FolderSyncFailure(int Errno) { platform::FailFolderSyncsForTests(Errno); }
  ~FolderSyncFailure() { platform::FailFolderSyncsForTests(0); }
};

}  // namespace

TEST(XmlBounds, MillionsOfTinyElementsOrAttributesAreRefusedBeforeATreeIsBuilt) {
  // One more "<" than the bound: the four bytes of "<a/>" would each cost a
  // node of some 64 bytes.
  const std::string elements = "<r>" + Repeat("<a/>", kMaxXmlElements) + "</r>";
  EXPECT_EQ(ConvertErrorOf([&] { ParseXmlBytes(Bytes(elements), "Stories/big.xml"); }),
            "Stories/big.xml holds too many XML elements.");
  const std::string attributes = "<r" + Repeat(" a=''", kMaxXmlAttributes + 1) + "/>";
  EXPECT_EQ(ConvertErrorOf([&] { ParseXmlBytes(Bytes(attributes), "designmap.xml"); }),
            "designmap.xml holds too many XML attributes.");
}

TEST(XmlBounds, TheMarkupCountFollowsTheEncodingAcrossPieces) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Text;
    uint64_t Expected;
  };
  const std::string xml = "<r a='<x'><b/>text<!--<--></r>";  // every "<" counts, wherever it stands
  std::vector<uint8_t> marked = {0xFF, 0xFE};
  const std::vector<uint8_t> wide = Utf16LE(xml);
  marked.insert(marked.end(), wide.begin(), wide.end());
  std::vector<uint8_t> bigEndian = {0xFE, 0xFF};
  for (char c : xml) {
    bigEndian.push_back(0);
    bigEndian.push_back(static_cast<uint8_t>(c));
  }
  // U+3C3C holds the byte of "<" twice but is no "<" of UTF-16.
  std::vector<uint8_t> lookalike = Utf16LE("<r>");
  for (int i = 0; i < 3; ++i) lookalike.insert(lookalike.end(), {0x3C, 0x3C});
  const Case cases[] = {
      {"UTF-8", Bytes(xml), 6},
      {"UTF-16 without a mark", Utf16LE(xml), 6},
      {"UTF-16 with a mark", marked, 6},
      {"UTF-16 big-endian", bigEndian, 6},
      {"UTF-16 lookalike units", lookalike, 1},
      {"shorter than four bytes", Bytes("<a"), 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      TXmlMarkupBound bound("m.xml");
      for (size_t at = 0; at < c.Text.size(); at += piece)
        bound.Add(std::span<const uint8_t>(c.Text).subspan(at, std::min(piece, c.Text.size() - at)));
      EXPECT_EQ(bound.Count(), c.Expected);
    }
  }
  // The count stops a reader as soon as it passes the bound.
  TXmlMarkupBound bound("designmap.xml");
  const std::vector<uint8_t> piece = Bytes(Repeat("<a/>", 1 << 16));
  uint64_t pieces = 0;
  EXPECT_EQ(ConvertErrorOf([&] {
              for (;; ++pieces) bound.Add(piece);
            }),
            "designmap.xml holds too many XML elements.");
  EXPECT_EQ(pieces, kMaxXmlElements / (1 << 16));
}

TEST(XmlBounds, LinesOfFaultsFoundAfterParsingInPlaceCountTheOriginalLineBreaks) {
  // The in-place parser overwrites line breaks that end names, lie in
  // attribute values or come from references; the reported line still counts
  // the breaks of the text as it was.
  struct Case {
    const char* Xml;
    const char* Expected;
  };
  const Case cases[] = {
      {"<r\nx='1\n2'\n>\n&#10;&#10;\n<b>\n</c></r>", "^m\\.xml, line 7: .+"},
      {"<r>\r\n<a\tb='\n'/>\r\n<a\nb='1'\nb='2'/></r>", "^m\\.xml, line 4: Duplicate attribute 'b'\\.$"},
      {"<r x='a&amp;\nb'>\n&lt;\n\n<p:q/></r>", "^m\\.xml, line 5: Reference to undeclared namespace prefix: 'p'\\.$"},
      {"<r>\n</r>\n\n<s/>", "^m\\.xml, line 4: Only one top level element is allowed\\.$"},
  };
  for (const Case& c : cases) {
    const std::string message = ConvertErrorOf([&] { ParseXmlBytes(Bytes(c.Xml), "m.xml"); });
    EXPECT_TRUE(std::regex_search(message, std::regex(c.Expected))) << c.Xml << " -> " << message;
  }
  // UTF-16 text is decoded into the document's own buffer first.
  const std::string wideMessage = ConvertErrorOf([&] { ParseXmlBytes(Utf16LE("<r>\n\n<a></b></r>"), "w.xml"); });
  EXPECT_TRUE(std::regex_search(wideMessage, std::regex("^w\\.xml, line 3: "))) << wideMessage;
}

TEST(XmlBounds, ADocumentParsedInPlaceOwnsItsTextThroughMovesAndClones) {
  std::optional<TXmlDocument> clone;
  TXmlDocument moved;
  {
    std::vector<uint8_t> bytes = Bytes("\xEF\xBB\xBF<r k='v&amp;w'><a>text &lt; more</a></r>");
    TXmlDocument doc = ParseXmlBytes(std::move(bytes), "m.xml");
    clone = doc.Clone();
    moved = std::move(doc);
  }
  EXPECT_EQ(GetAttr(moved.DocumentElement(), "k"), "v&w");
  EXPECT_EQ(GetNodeText(FindChild(moved.DocumentElement(), "a")), "text < more");
  TXmlDocument cloneAlone = std::move(*clone);
  clone.reset();
  moved = TXmlDocument();
  EXPECT_EQ(GetAttr(cloneAlone.DocumentElement(), "k"), "v&w");
  EXPECT_EQ(Text(SerializeXml(cloneAlone)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r k=\"v&amp;w\"><a>text &lt; more</a></r>");
}

TEST(SerializeXml, ATabInAValueIsWrittenAsTheHexReferenceAndNothingElseIsTouched) {
  TXmlDocument doc = NewXmlDocument();
  TXmlNode root = AddChild(doc.Node(), "r");
  SetAttr(root, "v", "a\tb\t");
  SetAttr(root, "w", "&#09;");  // the text itself, written with "&amp;"
  root.append_child(pugi::node_comment).set_value(" &#09; ");
  root.append_child(pugi::node_pcdata).set_value("t\tu");
  const std::string text = Text(SerializeXml(doc));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r v=\"a&#x9;b&#x9;\" w=\"&amp;#09;\"><!-- &#09; -->t\tu</r>");
  TXmlDocument back = ParseXmlBytes(Bytes(text), "back.xml");
  EXPECT_EQ(GetAttr(back.DocumentElement(), "v"), "a\tb\t");
  EXPECT_EQ(GetAttr(back.DocumentElement(), "w"), "&#09;");
}

TEST(ValidUtf8, EveryInvalidByteAndLoneSurrogateBecomesTheReplacementCharacter) {
  struct Case {
    std::string In, Out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"caf\xE9", "caf" + fffd},
      {"/tmp/\xE9\xE9/x", "/tmp/" + fffd + fffd + "/x"},
      {"\xC3", fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // an encoded surrogate, byte by byte
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + fffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUtf8(c.In), c.Out) << c.In;
    EXPECT_NO_THROW(Utf8ToUtf16(ValidUtf8(c.In)));
  }
  EXPECT_EQ(ValidUtf16ToUtf8(u"a\xD800" u"b"), "a" + fffd + "b");
  EXPECT_EQ(ValidUtf16ToUtf8(std::u16string{0xDC00, 0xD835, 0xDC00, 0xD800}), fffd + "\xF0\x9D\x90\x80" + fffd);
}

TEST(MoveIntoPlace, AFailedFolderSyncAfterTheRenameIsAWarningAndTheMoveStands) {
  TempDir dir;
  const std::string target = (dir / "out.idml").string();
  lumovar::test::WriteAllText(target, "old");
  const std::string source = (dir / "new.tmp").string();
  lumovar::test::WriteAllText(source, "new");
  TStrings log;
  {
    FolderSyncFailure failing(EIO);
    int folderSync = 0;
    lumovar::test::WriteAllText(dir / "plain.tmp", "x");
    EXPECT_EQ(platform::MoveFile((dir / "plain.tmp").string(), (dir / "plain").string(), false, folderSync), 0);
    EXPECT_EQ(folderSync, EIO);
    EXPECT_NO_THROW(MoveIntoPlace(source, target, true, &log));
    // The whole save pattern reports the save, which is in place.
    EXPECT_EQ(SaveOutputFile(&log, (dir / "b.tex").string(), Bytes("tex"), false), (dir / "b.tex").string());
  }
  EXPECT_EQ(lumovar::test::ReadAllText(target), "new");
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_EQ(lumovar::test::ReadAllText(dir / "b.tex"), "tex");
  ASSERT_EQ(log.Count(), 2);
  EXPECT_EQ(log[0].rfind("WARN | Folder not synced after the move to \"" + target + "\" | System Error. Code: 5.", 0),
            0u)
      << log[0];
  // A failed rename is still a failed move.
  FolderSyncFailure failing(EIO);
  EXPECT_THROW(MoveIntoPlace((dir / "gone").string(), target, true, &log), EOSError);
}
