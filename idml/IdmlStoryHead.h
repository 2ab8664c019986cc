#pragma once
// The head of a story part read from its bytes as they are inflated: the
// start tags of the root element and of the story element (the root's first
// child element Story, else the root), so that a written package's story is
// checked without building its tree a second time. Markup is skipped as XML
// says (comments, CDATA sections, processing instructions, quoted attribute
// values); only those two tags are kept.
#include <cstdint>
#include <span>
#include <string>

#include "foundation/OvrantXml.h"

class TIdmlStoryHead {
 public:
  // The next piece of the part; nothing more is looked at once the head is known.
  void Feed(std::span<const uint8_t> Piece);
  // True once both tags are known (or the root ended without a Story child).
  bool Complete() const { return FState == TState::Done; }
  // The root and story tags as a document of their own (the story element
  // empty), parsed as the part itself would be: StoryElement-style lookups on
  // it give the part's story element with its attributes. An empty document
  // when the part was not complete or not such markup (a document type
  // declaration, a stray end tag). Parse errors name Member.
  TXmlDocument Document(const std::string& Member) const;

 private:
  enum class TState { Text, Open, Bang, Comment, CData, Instruction, EndTag, StartTag, Done, Refused };
  void EndStartTag(bool Empty);

  TState FState = TState::Text;
  int64_t FDepth = 0;     // open elements
  std::string FTag;       // the start tag being read, at depth 0 and 1 only
  std::string FMarkup;    // what follows "<!" until it is known
  char FQuote = 0;        // inside a quoted attribute value
  char FLast = 0, FBeforeLast = 0;  // for the ends of comments, CDATA and instructions
  std::string FRoot, FRootName, FStory;
};
