#pragma once
// XML documents, text decoding and the atomic way every output is put in place.
//
// Documents: TXmlDocument owns one pugixml document. It is movable and not
// copyable (Clone makes an independent deep copy), so every document has one
// explicit owner: a function that makes a document returns it by value, a
// holder that lends one hands out a reference. Nodes are TXmlNode handles into
// their document (pugi::xml_node): cheap to copy, empty for "no node", and
// valid only while the owning document lives and the node is not removed.
// Moving a TXmlDocument keeps every node handle valid (the pugixml document
// itself stays where it is).
//
// Documents are parsed with one fixed, safe configuration: whitespace-only
// text is kept, attribute values are normalised as XML requires (so a TAB in
// a value must be written as "&#x9;", which SerializeXml does), a document
// type declaration is refused, and so is any reference to an entity other
// than the five predefined ones or a valid character reference. A parsed
// tree costs far more memory than its text (some 64 bytes of node for the
// four bytes of "<a/>"), so text with more markup than kMaxXmlElements or
// kMaxXmlAttributes is refused before a tree is built.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pugixml.hpp>

class TStrings;

using TXmlNode = pugi::xml_node;

class TXmlDocument;
TXmlDocument ParseXmlBytes(std::vector<uint8_t>&& Bytes, const std::string& Name);

class TXmlDocument {
 public:
  // An empty document (no children).
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(TXmlDocument&&) noexcept;
  TXmlDocument& operator=(TXmlDocument&&) noexcept;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  TXmlDocument Clone() const;
  // The document node (type document); parent of the root element.
  TXmlNode Node() const;
  // The root element, or no node.
  TXmlNode DocumentElement() const;
  pugi::xml_document& Dom() { return *FDoc; }
  const pugi::xml_document& Dom() const { return *FDoc; }

 private:
  friend TXmlDocument ParseXmlBytes(std::vector<uint8_t>&& Bytes, const std::string& Name);
  // The parsed text, which the tree of a parsed document points into.
  std::vector<uint8_t> FBuffer;
  std::unique_ptr<pugi::xml_document> FDoc;
};

// Node types used by the system, with the numbers the DOM gives them.
enum TXmlNodeType : int32_t { ntNone = 0, ntElement = 1, ntText = 3, ntCData = 4, ntComment = 8, ntDocument = 9, ntOther = -1 };

// ---- documents and text ----------------------------------------------------

constexpr uint64_t kMaxTextFileBytes = 512ull * 1024 * 1024;

TXmlDocument NewXmlDocument();
// BOM (UTF-8, UTF-16 LE/BE) or the "<" pattern of UTF-16 decides; otherwise
// strict UTF-8. Raises EConvertError "The input contains invalid UTF-8." or
// "The input contains invalid UTF-16.". Result: UTF-8 without BOM.
std::string DecodeTextBytes(std::span<const uint8_t> Bytes);
// DecodeTextBytes of a whole regular file (at most kMaxTextFileBytes).
// EFileNotFoundException when missing; EOSError for other failures.
std::string ReadTextFile(const std::string& FileName);
// Reads a whole regular file as bytes, with the same errors as ReadTextFile.
std::vector<uint8_t> ReadFileBytes(const std::string& FileName, uint64_t MaxBytes);
// The one conversion pair between the UTF-8 text of every boundary and the
// UTF-16 text inside the converter and the LaTeX reader. Invalid input raises
// EConvertError ("The input contains invalid UTF-8." / "... UTF-16.").
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);
// The code point at Text[At], advancing At past it; a malformed sequence
// reads as U+FFFD and advances one byte (so the result is always valid).
char32_t NextUtf8CodePoint(std::string_view Text, size_t& At);
// Appends the UTF-8 form of a code point up to U+10FFFF.
void AppendUtf8(std::string& Out, uint32_t C);
// For text that must never fail on its way into a log or a message (file
// names are bytes here): every byte that starts no valid UTF-8 sequence, and
// every lone surrogate, becomes U+FFFD.
std::string ValidUtf8(std::string_view Text);
std::string ValidUtf16ToUtf8(std::u16string_view Text);
// The length of UTF-8 text in UTF-16 units (valid input assumed: a byte that
// starts no valid sequence counts as one unit).
size_t Utf16Length(std::string_view Text);
// The longest prefix of Text with at most MaxUnits UTF-16 units that ends on
// a character boundary.
std::string CutUtf16Units(std::string_view Text, size_t MaxUnits);
// Bounds of XML from outside. Elements are counted as the "<" of the text, an
// upper bound that also counts end tags: a story of two million elements
// still passes. Attributes are counted in the tags.
inline constexpr uint64_t kMaxXmlElements = 4'000'000;
inline constexpr uint64_t kMaxXmlAttributes = 8'000'000;

// Counts the "<" of XML text handed over in pieces (UTF-8, or UTF-16 as its
// first bytes say) and raises EConvertError "<Name> holds too many XML
// elements." once the count passes kMaxXmlElements, so that a reader can stop
// inflating a member long before it is whole.
class TXmlMarkupBound {
 public:
  explicit TXmlMarkupBound(std::string Name) : FName(std::move(Name)) {}
  void Add(std::span<const uint8_t> Piece);
  uint64_t Count() const { return FCount; }

 private:
  void CountPiece(std::span<const uint8_t> Piece);
  std::string FName;
  uint8_t FHead[4] = {};
  size_t FHeadBytes = 0;
  int FEncoding = -1;  // unknown until four bytes were seen
  uint64_t FPosition = 0;
  uint8_t FPrevious = 0;
  uint64_t FCount = 0;
};

// Parses Bytes; a failure raises EConvertError "<Name>, line <n>: <reason>",
// and text over the bounds "<Name> holds too many XML elements." (or
// "... XML attributes."). The rvalue form parses the bytes where they are,
// without a copy: the document keeps them.
TXmlDocument ParseXmlBytes(std::span<const uint8_t> Bytes, const std::string& Name);
std::string EscapeAttributeTabs(const std::string& Xml);
// UTF-8 bytes: `<?xml version="1.0" encoding="UTF-8"?>` and the document
// without its own declaration, attribute TABs as "&#x9;".
std::vector<uint8_t> SerializeXml(const TXmlDocument& Doc);
// The same for a document held as its node (document or element).
std::vector<uint8_t> SerializeXml(TXmlNode Node);

// ---- node helpers: none of them raises for no node -------------------------

bool IsNode(TXmlNode V);
TXmlNodeType GetNodeType(TXmlNode Node);
// The name without its prefix ("idPkg:Story" -> "Story"); empty for no node.
std::string GetLocalName(TXmlNode Node);
// The same without a copy (valid while the node's document lives): for walks
// over every element of a part.
std::string_view LocalNameOf(TXmlNode Node);
// The prefix of an element's or attribute's name; empty when it has none.
std::string GetPrefix(const std::string& QualifiedName);
// The namespace URI of an element, from the xmlns declarations in scope;
// empty for no node, a non-element or an unbound prefix.
std::string GetNamespaceURI(TXmlNode Node);
// The URI that Prefix ("" for the default namespace) is bound to at Node.
std::string LookupNamespaceURI(TXmlNode Node, const std::string& Prefix);
// An element's attribute value; empty when missing or for any other node.
std::string GetAttr(TXmlNode Node, const std::string& Name);
bool HasAttr(TXmlNode Node, const std::string& Name);
// The direct text and CDATA children, concatenated in document order.
std::string GetNodeText(TXmlNode Node);
void SetAttr(TXmlNode Node, const std::string& Name, const std::string& Value);
// A new element appended as the last child of Parent (document or element).
TXmlNode AddChild(TXmlNode Parent, const std::string& Name);
// The first element child whose local name equals LocalName exactly.
TXmlNode FindChild(TXmlNode Node, const std::string& LocalName);

// ---- XPath 1.0 selection --------------------------------------------------
// Prefixed names in an expression match the names as written in the document
// ("idPkg:Story"); local-name() and namespace-uri() work as XPath says.
// Results are the selected nodes in document order; attribute results are
// skipped (read attributes with GetAttr). A malformed expression raises
// EArgumentException.
// A union ("//a | //b") is put into document order by a sort whose every
// comparison walks sibling lists: over a whole article or story use
// SelectElements instead.
std::vector<TXmlNode> SelectNodes(TXmlNode Context, const std::string& XPath);
TXmlNode SelectSingleNode(TXmlNode Context, const std::string& XPath);
// The elements of Context's whole document whose names (as written) are among
// Names, in document order: what "//a | //b" selects, found by one walk.
std::vector<TXmlNode> SelectElements(TXmlNode Context, std::initializer_list<std::string_view> Names);
// Visits Root (when it is an element) and every element below it in document
// order, without recursion: package and article XML may nest to any depth.
// A visitor that returns bool ends the walk by returning true.
template <typename TVisit>
void ForEachElement(TXmlNode Root, TVisit&& Visit) {
  TXmlNode Node = Root;
  while (Node) {
    if (Node.type() == pugi::node_element) {
      if constexpr (std::is_same_v<decltype(Visit(Node)), bool>) {
        if (Visit(Node)) return;
      } else {
        Visit(Node);
      }
    }
    if (TXmlNode Child = Node.first_child()) {
      Node = Child;
      continue;
    }
    while (Node && Node != Root && !Node.next_sibling()) Node = Node.parent();
    if (!Node || Node == Root) break;
    Node = Node.next_sibling();
  }
}

// ---- files ------------------------------------------------------------------

// "file://" and the absolute, normalised path, every byte other than
// A-Z a-z 0-9 - . / : _ ~ as %XX ("/home/a b.png" -> "file:///home/a%20b.png").
std::string MakeFileUri(const std::string& FileName);
// A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal, 38 characters. False when no random bytes are had.
bool NewGuidString(std::string& Guid);
// FileName + "." + a new GUID + ".tmp" (beside the target, so the final move
// is a rename). EInOutError "Cannot create a temporary file name." without GUID.
std::string MakeTempName(const std::string& FileName);
// Renames Source to Target, synced to disk before returning. Without Replace
// an existing Target is never replaced. No copy across volumes. Failure:
// EOSError with the system's text. A rename that succeeded stands even when
// the folder's sync after it failed: that is one WARN line on Log (if any).
void MoveIntoPlace(const std::string& Source, const std::string& Target, bool Replace, TStrings* Log = nullptr);

// Removes a temporary file when the scope ends, unless Release was called
// (after a successful move). Use it around every write to a MakeTempName.
class TTempFileGuard {
 public:
  explicit TTempFileGuard(std::string FileName) : FFileName(std::move(FileName)) {}
  ~TTempFileGuard();
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;
  const std::string& FileName() const { return FFileName; }
  void Release() { FFileName.clear(); }

 private:
  std::string FFileName;
};

// Writes Bytes to a new file (which must not exist yet) and closes it.
// EOSError on failure; a partly written file is removed.
void WriteNewFile(const std::string& FileName, std::span<const uint8_t> Bytes);

// The final step of saving an output written at Temp: CommitOutputName on
// Log (may raise EOvrantCancelled, or give the partial name), then
// MoveIntoPlace onto that name (replacing only when ReplaceExisting and the
// name is FileName itself). When the move fails the name is withdrawn from
// the log. Returns the name the output now has.
std::string CommitAndMoveIntoPlace(TStrings* Log, const std::string& Temp, const std::string& FileName,
                                   bool ReplaceExisting);

// The whole pattern for an output held in memory: MakeTempName, WriteNewFile,
// CommitAndMoveIntoPlace; the temporary file is removed on every failure and
// on cancellation, so the old target stays as it was.
std::string SaveOutputFile(TStrings* Log, const std::string& FileName, std::span<const uint8_t> Bytes,
                           bool ReplaceExisting);
