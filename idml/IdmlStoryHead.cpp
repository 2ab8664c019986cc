/*
 * Reads a byte stream one character at a time through a small state machine. Feed may be given
 * pieces cut at any point, since the state, the open quote, the last two characters and the tag
 * being collected all live in fields. At the ">" of each start tag it calls EndStartTag, which
 * keeps the depth and moves the wanted tags into FRoot and FStory. Document then joins the kept
 * tags into a tiny text and parses that. Done and Refused are final: later bytes are ignored.
 */
#include "idml/IdmlStoryHead.h"

#include <string_view>

namespace {

constexpr std::string_view kCData = "[CDATA[";

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The qualified name at the start of a start tag ("<idPkg:Story ...").
std::string_view TagName(std::string_view Tag) {
  // Starts after the "<", so Tag must not be empty; "<idPkg:Story a='1'>" gives "idPkg:Story".
  size_t End = 1;
  while (End < Tag.size() && !IsBlank(Tag[End]) && Tag[End] != '/' && Tag[End] != '>') ++End;
  return Tag.substr(1, End - 1);
}

std::string_view LocalPart(std::string_view Name) {
  const size_t Colon = Name.find(':');
  return Colon == std::string_view::npos ? Name : Name.substr(Colon + 1);
}

}  // namespace

void TIdmlStoryHead::Feed(std::span<const uint8_t> Piece) {
  for (uint8_t Byte : Piece) {
    if (FState == TState::Done || FState == TState::Refused) return;
    const char C = static_cast<char>(Byte);
    // Parts are written as UTF-8: a NUL byte means another encoding or no XML.
    if (C == 0) {
      FState = TState::Refused;
      return;
    }
    // The characters that open a construct never count towards its end.
    bool Opened = false;
    switch (FState) {
      case TState::Done:
      case TState::Refused:
        return;
      case TState::Text:
        if (C == '<') FState = TState::Open;
        break;
      case TState::Open:
        Opened = true;
        if (C == '?') {
          FState = TState::Instruction;
        } else if (C == '!') {
          FMarkup.clear();
          FState = TState::Bang;
        } else if (C == '/') {
          FState = TState::EndTag;
        } else {
          FQuote = 0;
          FTag.clear();
          // Deeper tags are tracked only for their end and never collected, so FTag stays small.
          if (FDepth <= 1) FTag = std::string("<") + C;
          FState = TState::StartTag;
        }
        break;
      case TState::Bang:
        Opened = true;
        FMarkup.push_back(C);
        if (FMarkup == "--") {
          FState = TState::Comment;
        } else if (FMarkup == kCData) {
          // A proper prefix keeps waiting: "[CD" stays in Bang, while the "D" of "<!DOCTYPE"
          // matches nothing and is refused.
          FState = TState::CData;
        } else if (FMarkup != "-" && !kCData.starts_with(FMarkup)) {
          FState = TState::Refused;  // a document type declaration or worse
          return;
        }
        break;
      case TState::Comment:
        if (C == '>' && FLast == '-' && FBeforeLast == '-') FState = TState::Text;
        break;
      case TState::CData:
        if (C == '>' && FLast == ']' && FBeforeLast == ']') FState = TState::Text;
        break;
      case TState::Instruction:
        if (C == '>' && FLast == '?') FState = TState::Text;
        break;
      case TState::EndTag:
        if (C == '>') {
          if (FDepth <= 0) {
            FState = TState::Refused;
            return;
          }
          // The root ended without a Story child: the root is the story element.
          FState = --FDepth == 0 ? TState::Done : TState::Text;
        }
        break;
      case TState::StartTag:
        if (FDepth <= 1) FTag.push_back(C);
        // Inside quotes ">" and "/" are plain data; only the same quote character ends the value.
        if (FQuote) {
          if (C == FQuote) FQuote = 0;
        } else if (C == '"' || C == '\'') {
          FQuote = C;
        } else if (C == '>') {
          EndStartTag(FLast == '/');
        }
        break;
    }
    // Without the reset, "<!-->" would close its comment with its own opening dashes.
    FBeforeLast = Opened ? 0 : FLast;
    FLast = Opened ? 0 : C;
  }
}

// Empty elements leave the depth alone, as no end tag will follow to lower it.
void TIdmlStoryHead::EndStartTag(bool Empty) {
  FState = TState::Text;
  if (FDepth == 0) {
    FRoot = std::move(FTag);
    FRootName = TagName(FRoot);
    if (Empty)
      FState = TState::Done;
    else
      FDepth = 1;
  } else if (FDepth == 1 && LocalPart(TagName(FTag)) == "Story") {
    FStory = std::move(FTag);
    // Closes the story tag itself: "<Story Self='u1'>" becomes "<Story Self='u1'/>".
    if (!Empty) FStory.insert(FStory.size() - 1, "/");
    FState = TState::Done;
  } else if (!Empty) {
    ++FDepth;
  }
  FTag.clear();
}

TXmlDocument TIdmlStoryHead::Document(const std::string& Member) const {
  if (FState != TState::Done || FRoot.empty()) return TXmlDocument();
  std::string Text = FRoot;
  // A root ending in "/>" is already a whole document; otherwise FStory, possibly empty, and the
  // root's end tag complete it.
  if (Text.size() < 2 || Text[Text.size() - 2] != '/') Text += FStory + "</" + FRootName + ">";
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Member);
}
