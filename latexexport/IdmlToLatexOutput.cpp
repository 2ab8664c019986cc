// The bounds of one export's output: bytes of generated text, grid positions
// of its tables, and the length of the document's lines.
#include <string>
#include <string_view>

#include "foundation/OvrantLog.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;

namespace {

// Room for the breaks of long lines: every piece of at least the cut length
// less its longest unit (an \href URL of 2,048 bytes), some 1,500 bytes,
// ends with at most one cut of three bytes ("%" and a line end) and one blank
// turned into a line end.
constexpr uint64_t kLineBreakShare = 256;

}  // namespace

bool TExporter::ChargeText(uint64_t Bytes) {
  if (OutputFull) return false;
  TextBytes += Bytes;
  if (TextBytes + TextBytes / kLineBreakShare <= TextBudget) return true;
  return PassBound("Generated text passed " + std::to_string(TextBudget) + " bytes");
}

bool TExporter::ChargePositions(uint64_t Positions) {
  if (OutputFull) return false;
  GridPositions += Positions;
  if (GridPositions <= PositionBudget) return true;
  return PassBound("Tables passed " + std::to_string(PositionBudget) + " grid positions");
}

bool TExporter::PassBound(const std::string& What) {
  OutputFull = true;
  if (Log) Log->Add("ERROR | LaTeX export | " + What + " in " + CurrentMember + "; the rest of the document is left out");
  return false;
}

std::string TExporter::NestedTooDeeplyText() { return ChargedText(kNestedTooDeeply); }

std::string TExporter::PartLeftOutText() {
  // The placeholder is content: the body must keep it.
  HasPrintableContent = true;
  return ChargedText(kPartLeftOut);
}

namespace {

bool IsAsciiLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

size_t Utf8Length(unsigned char Lead) {
  if (Lead >= 0xF0) return 4;
  if (Lead >= 0xE0) return 3;
  if (Lead >= 0xC0) return 2;
  return 1;
}

// A line cut into pieces of at most the limit (where it has places to cut).
// A blank followed by ink becomes the line end, which TeX reads as that
// blank; elsewhere "%" ends the piece, so the line end gives no token. Never
// inside a control sequence or an \href URL (read with other catcodes),
// never so that a piece is blank (a blank line is a paragraph end) or the
// next begins with a blank (skipped at a line start).
void WrapLine(std::string_view Line, std::string& Out) {
  // Room for the unit that passes the mark, the "%" and the line end.
  constexpr size_t kPiece = kMaxLineBytes - 512;
  size_t FirstInk = 0;
  while (FirstInk < Line.size() && (Line[FirstInk] == ' ' || Line[FirstInk] == '\r')) ++FirstInk;
  size_t Start = 0;
  size_t Blank = std::string_view::npos;
  size_t Joint = std::string_view::npos;
  size_t At = 0;
  while (At < Line.size()) {
    const size_t Unit = At;
    if (Line[At] == '\\') {
      if (Line.compare(At, 6, "\\href{") == 0) {
        const size_t Close = Line.find('}', At + 6);
        At = Close == std::string_view::npos ? Line.size() : Close + 1;
      } else if (++At < Line.size()) {
        if (IsAsciiLetter(Line[At])) {
          while (At < Line.size() && IsAsciiLetter(Line[At])) ++At;
        } else {
          At += Utf8Length(static_cast<unsigned char>(Line[At]));
        }
      }
    } else {
      At += Utf8Length(static_cast<unsigned char>(Line[At]));
    }
    At = std::min(At, Line.size());
    if (Unit > Start && Unit > FirstInk) {
      const char C = Line[Unit];
      if (C == ' ') {
        if (Unit + 1 < Line.size() && Line[Unit + 1] != ' ' && Line[Unit + 1] != '\r') Blank = Unit;
      } else if (C != '\r') {
        Joint = Unit;
      }
    }
    if (At - Start <= kPiece) continue;
    if (Blank != std::string_view::npos && Blank > Start) {
      Out.append(Line.substr(Start, Blank - Start)).append(kCrLf);
      Start = Blank + 1;
      Blank = std::string_view::npos;
      if (Joint <= Start) Joint = std::string_view::npos;
    } else if (Joint != std::string_view::npos && Joint > Start) {
      Out.append(Line.substr(Start, Joint - Start)).append("%").append(kCrLf);
      Start = Joint;
      Joint = std::string_view::npos;
    }
  }
  Out.append(Line.substr(Start));
}

}  // namespace

namespace latexexport {

std::string WrapLongLines(std::string Text) {
  bool Long = false;
  for (size_t From = 0; From < Text.size() && !Long;) {
    size_t End = Text.find('\n', From);
    if (End == std::string::npos) End = Text.size();
    Long = End - From + 1 > kMaxLineBytes;
    From = End + 1;
  }
  if (!Long) return Text;
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 512);
  for (size_t From = 0; From < Text.size();) {
    size_t End = Text.find('\n', From);
    const bool Ended = End != std::string::npos;
    if (!Ended) End = Text.size();
    const std::string_view Line = std::string_view(Text).substr(From, End - From);
    if (Line.size() + 1 > kMaxLineBytes)
      WrapLine(Line, Out);
    else
      Out.append(Line);
    if (Ended) Out.push_back('\n');
    From = End + 1;
  }
  return Out;
}

}  // namespace latexexport
