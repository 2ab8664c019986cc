// Inline content: escaping for LaTeX and URLs, symbol-font remapping, the
// walker over inline elements, footnotes, links, link targets and the
// indexes that connect link sources to their destinations.
#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;
using lumovar::text::BuildLookup;
using lumovar::text::FindRow;
using lumovar::text::LowerText;
using lumovar::text::SameText;
using lumovar::text::TrimText;

namespace {

// C0 controls but tab, LF and CR; DEL and the C1 controls, on which XeLaTeX
// stops ("invalid character") or which no font draws.
bool IsDroppedControl(char32_t Cp) {
  return (Cp < 0x20 && Cp != 0x09 && Cp != 0x0A && Cp != 0x0D) || (Cp >= 0x7F && Cp <= 0x9F);
}

// ---- escaping table ---------------------------------------------------------

struct TEscapeRow {
  char32_t Char;
  std::string_view Text;
};

// Characters not listed pass through unchanged, apart from dropped controls. The {} after a
// command name keeps TeX from swallowing a following space or joining a following letter to the
// name. \texorpdfstring gives the typeset text a math symbol and PDF strings such as bookmarks the
// plain character.
constexpr TEscapeRow EscapeRows[] = {
    {0x0009, "\\quad{}"},
    {0x000A, " "},
    {0x000D, " "},
    {U'#', "\\#"},
    {U'$', "\\$"},
    {U'%', "\\%"},
    {U'&', "\\&"},
    {U'_', "\\_"},
    {U'{', "\\{"},
    {U'}', "\\}"},
    {U'\\', "\\textbackslash{}"},
    {U'^', "\\textasciicircum{}"},
    {U'~', "\\textasciitilde{}"},
    {0x00A0, "~"},
    {0x00AD, "\\-"},
    {0x200B, "\\allowbreak{}"},
    {0x2028, "\\leavevmode\\newline{}"},
    {0x211D, "\\texorpdfstring{\\ensuremath{\\mathbb{R}}}{\u211D}"},
    {0x2200, "\\texorpdfstring{\\ensuremath{\\forall}}{\u2200}"},
    {0x2207, "\\texorpdfstring{\\ensuremath{\\nabla}}{\u2207}"},
    {0x2208, "\\texorpdfstring{\\ensuremath{\\in}}{\u2208}"},
    {0x2209, "\\texorpdfstring{\\ensuremath{\\notin}}{\u2209}"},
    {0x2282, "\\texorpdfstring{\\ensuremath{\\subset}}{\u2282}"},
    {0x25A1, "\\texorpdfstring{\\ensuremath{\\square}}{\u25A1}"},
    {0xFEFF, "\\nobreak{}"},
};

// ASCII is looked up by direct index and the few other characters by hash. The pointers lead into
// EscapeRows, which has static storage, so they stay valid for the whole run.
struct TEscapeIndex {
  std::array<const TEscapeRow*, 128> Ascii{};
  std::unordered_map<char32_t, const TEscapeRow*> Other;
};

const TEscapeIndex& Escapes() {
  static const TEscapeIndex Index = [] {
    TEscapeIndex I;
    for (const TEscapeRow& Row : EscapeRows) {
      if (Row.Char < 128)
        I.Ascii[Row.Char] = &Row;
      else
        I.Other.emplace(Row.Char, &Row);
    }
    return I;
  }();
  return Index;
}

// The Latin letters of the Symbol font encoding, in alphabet order.
constexpr char32_t SymbolUpper[] = U"ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ";
constexpr char32_t SymbolLower[] = U"αβχδεφγηιϕκλμνοπθρστυϖωξψζ";
// 26 letters and the terminating zero. The check matters because RemapSymbolFont indexes by
// distance from the first letter: "C" is index 2 and gives a capital chi.
static_assert(std::size(SymbolUpper) == 27 && std::size(SymbolLower) == 27);

// ---- inline elements --------------------------------------------------------

enum class TInline {
  FrameLike,  // excluded frames vanish with their stories; others are walked
  Content,
  Break,
  ParagraphRange,
  CharacterRange,
  Footnote,
  Table,
  Graphic,
  LinkSource,
  LinkTarget,
  StoryFrame,
  TextVariable,
  // Skipped without a note and without visiting the children, so text below such an element would
  // not appear.
  Ignored,
  Change,
  EditorialNote,
  HiddenText,
  // Also used for names missing from the table, so unknown elements still contribute their visible
  // text.
  DynamicText,
  Interactive,
};

struct TInlineRow {
  std::string_view Name;
  TInline Kind;
};

// Maps an element name to the branch ContentText takes. The graphic frames are listed as FrameLike
// and the text frames as StoryFrame, but both belong to IsFrameLike; a new frame name has to be
// entered there too if it should be open to exclusion.
constexpr TInlineRow InlineRows[] = {
    {"Group", TInline::FrameLike},
    {"Rectangle", TInline::FrameLike},
    {"Oval", TInline::FrameLike},
    {"Polygon", TInline::FrameLike},
    {"GraphicLine", TInline::FrameLike},
    {"TextFrame", TInline::StoryFrame},
    {"TextPath", TInline::StoryFrame},
    {"Content", TInline::Content},
    {"Br", TInline::Break},
    {"ParagraphStyleRange", TInline::ParagraphRange},
    {"CharacterStyleRange", TInline::CharacterRange},
    {"Footnote", TInline::Footnote},
    {"Table", TInline::Table},
    {"Image", TInline::Graphic},
    {"PDF", TInline::Graphic},
    {"EPS", TInline::Graphic},
    {"SVG", TInline::Graphic},
    {"ImportedPage", TInline::Graphic},
    {"PICT", TInline::Graphic},
    {"WMF", TInline::Graphic},
    {"GIF", TInline::Graphic},
    {"EMF", TInline::Graphic},
    {"HyperlinkTextSource", TInline::LinkSource},
    {"CrossReferenceSource", TInline::LinkSource},
    {"HyperlinkTextDestination", TInline::LinkTarget},
    {"ParagraphDestination", TInline::LinkTarget},
    {"TextVariableInstance", TInline::TextVariable},
    {"Properties", TInline::Ignored},
    {"Link", TInline::Ignored},
    {"Row", TInline::Ignored},
    {"Column", TInline::Ignored},
    {"StoryPreference", TInline::Ignored},
    {"InCopyExportOption", TInline::Ignored},
    {"AnchoredObjectSetting", TInline::Ignored},
    {"TextFramePreference", TInline::Ignored},
    {"TextWrapPreference", TInline::Ignored},
    {"FrameFittingOption", TInline::Ignored},
    {"GradientFeatherSetting", TInline::Ignored},
    {"TransparencySetting", TInline::Ignored},
    {"PDFAttribute", TInline::Ignored},
    {"ImageIOPreference", TInline::Ignored},
    {"MetadataPacketPreference", TInline::Ignored},
    {"Change", TInline::Change},
    {"Note", TInline::EditorialNote},
    {"HiddenText", TInline::HiddenText},
    {"Endnote", TInline::DynamicText},
    {"EndnoteTextRange", TInline::DynamicText},
    {"Movie", TInline::Interactive},
    {"Sound", TInline::Interactive},
    {"Button", TInline::Interactive},
    {"MultiStateObject", TInline::Interactive},
    {"SplineItem", TInline::Interactive},
};

// The lookup is built on the first call and then reused. A null result means an unknown name,
// which ContentText also uses to decide whether to write a note.
const TInlineRow* InlineRow(std::string_view Name) {
  static const auto Map = BuildLookup(InlineRows, [](const TInlineRow& Row) { return Row.Name; });
  return FindRow(Map, Name);
}

bool IsFrameLike(std::string_view Name) {
  return IsOneOf(Name, {"Group", "Rectangle", "Oval", "Polygon", "TextFrame", "TextPath", "GraphicLine"});
}

// A link target URL, escaped, is at most this long (a line of the document
// holds it whole).
constexpr size_t kMaxUrlBytes = 2048;
// The inline walk honours a stop after this many elements.
constexpr uint64_t kStepsPerCheck = 1024;
// Content text is escaped and counted in pieces of this many bytes.
constexpr size_t kEscapePiece = 1 << 16;

// The length is tested first, since a text shorter than the prefix can never match.
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// Built by appending: replacing in place moves the tail on every hit.
void ReplaceAll(std::string& Text, std::string_view What, std::string_view With) {
  size_t At = Text.find(What);
  if (At == std::string::npos) return;
  std::string Out;
  Out.reserve(Text.size());
  size_t From = 0;
  for (; At != std::string::npos; At = Text.find(What, From)) {
    Out.append(Text, From, At - From);
    Out += With;
    // The search goes on in the old text behind the match, so inserted text is never searched
    // again. The link code depends on this: its replacement contains the very mark it replaces.
    // What must not be empty, or the position would not move.
    From = At + What.size();
  }
  Out.append(Text, From, std::string::npos);
  Text = std::move(Out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

namespace latexexport {

// Decides whether text would leave anything visible. Spaces of any width, soft hyphens, zero-width
// and direction marks and the byte order mark count as blank; one other character is enough for
// true.
bool HasPrintableText(std::string_view Text) {
  for (size_t At = 0; At < Text.size();) {
    const char32_t Cp = NextUtf8CodePoint(Text, At);
    const bool Blank = Cp <= 0x20 || Cp == 0xA0 || Cp == 0xAD || Cp == 0x1680 || (Cp >= 0x2000 && Cp <= 0x200F) ||
                       (Cp >= 0x2028 && Cp <= 0x202F) || (Cp >= 0x205F && Cp <= 0x206F) || Cp == 0x3000 ||
                       Cp == 0xFEFF;
    if (!Blank) return true;
  }
  return false;
}

// Has to run before EscapeLatex: the box that replaces the Wingdings character is itself turned
// into a LaTeX command there. In the Symbol font only the basic Latin letters change, so digits
// and punctuation stay. For other fonts the text comes back as it is.
std::string RemapSymbolFont(std::string_view Text, std::string_view FontFamily) {
  const std::string Family = TrimText(FontFamily);
  const bool Wingdings = SameText(Family, "Wingdings");
  const bool Symbol = SameText(Family, "Symbol");
  if (!Wingdings && !Symbol) return std::string(Text);
  std::string Out;
  Out.reserve(Text.size() + 8);
  for (size_t At = 0; At < Text.size();) {
    char32_t Cp = NextUtf8CodePoint(Text, At);
    if (Wingdings && Cp == 0xF06F) {
      Cp = 0x25A1;
    } else if (Symbol && Cp >= U'A' && Cp <= U'Z') {
      Cp = SymbolUpper[Cp - U'A'];
    } else if (Symbol && Cp >= U'a' && Cp <= U'z') {
      Cp = SymbolLower[Cp - U'a'];
    }
    AppendUtf8(Out, Cp);
  }
  return Out;
}

// ASCII bytes are handled without decoding; anything higher is decoded and looked up as a code
// point. "50% a_b" becomes "50\% a\_b". With PreserveSpaces every space becomes \IDMLsp{}, so that
// TeX does not merge runs of spaces.
std::string EscapeLatex(std::string_view Text, bool PreserveSpaces) {
  const TEscapeIndex& Index = Escapes();
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 8);
  for (size_t At = 0; At < Text.size();) {
    const unsigned char Lead = static_cast<unsigned char>(Text[At]);
    if (Lead < 0x80) {
      ++At;
      if (Lead == ' ') {
        Out += PreserveSpaces ? "\\IDMLsp{}" : " ";
      } else if (const TEscapeRow* Row = Index.Ascii[Lead]) {
        Out += Row->Text;
      } else if (!IsDroppedControl(Lead)) {
        Out.push_back(static_cast<char>(Lead));
      }
      continue;
    }
    const char32_t Cp = NextUtf8CodePoint(Text, At);
    if (IsDroppedControl(Cp)) continue;
    auto Row = Index.Other.find(Cp);
    if (Row != Index.Other.end())
      Out += Row->second->Text;
    else
      AppendUtf8(Out, Cp);
  }
  return Out;
}

// Differs from EscapeLatex because the result has to remain the same address. Some characters are
// percent-encoded, others only get a backslash for TeX, and one control character empties the
// whole result. ContentText treats that empty value as no destination.
std::string EscapeLatexUrl(std::string_view Url) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Url.size() + 8);
  for (size_t At = 0; At < Url.size();) {
    const size_t Start = At;
    const char32_t Cp = NextUtf8CodePoint(Url, At);
    // A control character makes the target unusable: the link becomes text.
    if (Cp < 0x20 || (Cp >= 0x7F && Cp <= 0x9F)) return std::string();
    // These characters are all below 0x80, so two hex digits are enough: a space becomes \%20 and
    // an opening brace \%7B. The backslash keeps TeX from reading the percent sign as the start of
    // a comment.
    if (Cp == U' ' || Cp == U'\\' || Cp == U'^' || Cp == U'{' || Cp == U'}') {
      Out += "\\%";
      Out.push_back(Hex[Cp >> 4]);
      Out.push_back(Hex[Cp & 0xF]);
    } else if (Cp == U'#' || Cp == U'%' || Cp == U'&' || Cp == U'_') {
      Out.push_back('\\');
      // An existing percent sign is escaped for TeX but not encoded again, so "%20" in the input
      // still means a space in the address.
      Out.push_back(static_cast<char>(Cp));
    } else if (Cp == 0xFFFD) {
      // Written from the code point instead of copied from the input, so the output is well-formed
      // here whatever bytes gave this value.
      AppendUtf8(Out, Cp);
    } else {
      Out.append(Url, Start, At - Start);
    }
  }
  return Out;
}

// The nesting follows the order of Wrappers, not that of Letters: "ib" and "bi" both give
// \textit{\textbf{...}}. Letters without a wrapper have no effect, and empty text gets no empty
// group.
std::string WrapRangeFormat(const std::string& Text, std::string_view Letters) {
  if (Text.empty()) return std::string();
  static constexpr std::pair<char, std::string_view> Wrappers[] = {
      {'b', "\\textbf{"}, {'i', "\\textit{"}, {'u', "\\uline{"}, {'t', "\\texttt{"}};
  std::string Result = Text;
  for (const auto& [Letter, Open] : Wrappers)
    if (Letters.find(Letter) != std::string_view::npos) Result = std::string(Open) + Result + "}";
  return Result;
}

std::string DropTrailingMark(std::string Text) {
  if (!Text.empty() && Text.back() == kParagraphMark) Text.pop_back();
  return Text;
}

// Marks separate paragraphs, so the last one is dropped and only those between become \par. Two
// paragraphs that each end in a mark come out with a single \par between them.
std::string ResolveParagraphMarks(std::string Text) {
  Text = DropTrailingMark(std::move(Text));
  if (Text.find(kParagraphMark) == std::string::npos) return Text;
  std::string Out;
  Out.reserve(Text.size() + 16);
  for (char C : Text) {
    if (C == kParagraphMark)
      Out += "\\par ";
    else
      Out.push_back(C);
  }
  return Out;
}

// Exact comparison including case, unlike SameText.
bool IsOneOf(std::string_view Text, std::initializer_list<std::string_view> Literals) {
  for (std::string_view Literal : Literals)
    if (Text == Literal) return true;
  return false;
}

// Accepts only text that is a number from start to end: "5a", " 5" and a lone "+" fail, and so
// does a value too large for 64 bits. Value is left alone on failure, and callers rely on that to
// keep what they had.
bool ParseWholeInt(std::string_view Text, int64_t& Value) {
  if (Text.empty()) return false;
  const char* First = Text.data();
  const char* Last = Text.data() + Text.size();
  if (*First == '+') ++First;  // from_chars takes no plus sign
  if (First == Last) return false;
  int64_t Parsed = 0;
  const auto [End, Ec] = std::from_chars(First, Last, Parsed);
  if (Ec != std::errc() || End != Last) return false;
  Value = Parsed;
  return true;
}

}  // namespace latexexport

// ---------------------------------------------------------------------------
// The inline walker

std::string TExporter::ContentText(TXmlNode Node) {
  // Once the output is full every further element gives nothing, so the walk runs out quickly
  // without a special way to abort.
  if (!Node || Node.type() != pugi::node_element || OutputFull) return std::string();
  // A paragraph may hold any number of inline elements.
  if (++InlineSteps % kStepsPerCheck == 0) CheckCancel(Log);
  // The guard lives until the method returns and so covers everything done for the element's
  // children. If entry is refused, a substitute text takes the place of the element.
  TNestingGuard Nesting(*this);
  if (!Nesting.Entered()) return NestedTooDeeplyText();
  const std::string Name = GetLocalName(Node);

  // Tested before the switch so that it also applies to text frames, whose text comes from their
  // parent story and not from their children.
  if (IsFrameLike(Name) && IsExcludedFrame(Node)) {
    SuppressStory(Node);
    return std::string();
  }
  const TInlineRow* Row = InlineRow(Name);
  const TInline Kind = Row ? Row->Kind : TInline::DynamicText;
  switch (Kind) {
    case TInline::Content: {
      std::string Text;
      for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling()) {
        const pugi::xml_node_type Type = Child.type();
        if (Type == pugi::node_pcdata || Type == pugi::node_cdata) {
          std::string_view Value = Child.value();
          // After a footnote's number one leading tab is removed from the first non-empty text. An
          // empty node leaves the flag set for the next one; any other text clears it, with or
          // without a tab.
          if (PendingFootnoteTab && !Value.empty()) {
            if (Value.front() == '\t') Value.remove_prefix(1);
            PendingFootnoteTab = false;
          }
          if (!HasPrintableContent) HasPrintableContent = HasPrintableText(Value);
          // Escaped piece by piece against the output budget (a byte may
          // become sixteen); pieces end before a lead byte, and the escaping
          // goes code point by code point, so the result is the same.
          for (size_t From = 0; From < Value.size();) {
            // The cut moves forward over continuation bytes. If a three-byte character starts at
            // byte 65535 of the text, the first piece ends at 65538 instead of 65536 and the
            // character stays whole.
            size_t To = std::min(Value.size(), From + kEscapePiece);
            while (To < Value.size() && (static_cast<unsigned char>(Value[To]) & 0xC0) == 0x80) ++To;
            std::string Piece =
                EscapeLatex(RemapSymbolFont(Value.substr(From, To - From), Appearance.Family), PreserveSpaces);
            From = To;
            // When the budget refuses a piece, that piece is dropped and the text already paid for
            // is still returned with its formatting.
            if (!ChargeText(Piece.size())) return AppearanceText(Text);
            Text += Piece;
          }
        } else if (Type == pugi::node_pi) {
          // The parser delivers the instruction's name and value separately; joined, they read
          // "ACE 4".
          const std::string Raw = std::string(Child.name()) + " " + Child.value();
          const std::string Instruction = TrimText(Raw);
          // Only inside a footnote. Elsewhere the same instruction falls through to the last
          // branch and is reported as a special character.
          if (SameText(Instruction, "ACE 4") && FootnoteDepth >= 1) {
            // The footnote's own number and the tab behind it.
            PendingFootnoteTab = true;
          } else if (SameText(Instruction, "ACE 8")) {
            Text += ChargedText("\\hfill{}");
          } else if (SameText(Instruction, "ACE 7")) {
            Text += ChargedText("\\quad{}");
          } else if (!SameText(Instruction, "ACE 3")) {
            HasPrintableContent = true;
            Note("Special InDesign instruction in Content: " + Raw);
            Text += ChargedText("\\textit{[special character]}");
          }
        }
      }
      return AppearanceText(Text);
    }
    case TInline::Break:
      // A break ends the wait for the tab behind a footnote number, so a tab that starts the next
      // paragraph is kept.
      PendingFootnoteTab = false;
      // A one-byte mark stands for the paragraph end while text is assembled. It becomes \par only
      // in ResolveParagraphMarks, which lets callers drop it or close groups around it first.
      return ChargedText(std::string(1, kParagraphMark));
    case TInline::ParagraphRange: {
      int32_t Items = 0;
      return ParagraphText(Node, std::string(), Items, 0);
    }
    case TInline::CharacterRange: {
      // Checked before any state changes, so hidden text leaves neither output nor formatting
      // behind.
      if (IsHiddenCondition(Node)) {
        SuppressStory(Node);
        Note("Hidden conditional text omitted: " + GetAttr(Node, "AppliedConditions"));
        return std::string();
      }
      // The range's settings are applied on top of the current ones, so nested ranges add up. The
      // three saved values come back on return, and the text after the range continues as before.
      TRestore<TTextAppearance> SavedAppearance(Appearance);
      TRestore<std::string> SavedFormat(ActiveFormat);
      TRestore<std::string> SavedPosition(ActivePosition);
      ReadAppearance(Node);
      ActiveFormat = Styles.RangeFormat(Node, ActiveFormat);
      ActivePosition = Styles.RangePosition(Node, ActivePosition);
      return ParagraphsText(Node, false);
    }
    case TInline::Footnote: {
      PendingFootnoteTab = false;
      HasPrintableContent = true;
      std::string Body;
      size_t Counted = 0;  // the bytes of the note's paragraphs, counted where made
      {
        TRestore<std::string> SavedPosition(ActivePosition);
        TRestore<std::string> SavedFormat(ActiveFormat);
        TRestore<TTextAppearance> SavedAppearance(Appearance);
        TRestore<bool> SavedColoredCell(OnColoredCell);
        TRestore<int32_t> SavedDepth(FootnoteDepth);
        // A note starts with plain formatting instead of inheriting that of the text around its
        // number. The saved values return at the end of this block, before the note's outer form
        // is chosen.
        ActivePosition.clear();
        ActiveFormat.clear();
        Appearance = TTextAppearance();
        // The text of a real footnote is set at the bottom of the page, away from the cell's fill.
        // A note kept inline stays on the cell, so the flag is left as it is; the condition is the
        // opposite of the inline test below.
        if (FootnoteDepth == 0 && !RepeatedTableSection) OnColoredCell = false;
        ++FootnoteDepth;
        Body = ParagraphsText(Node, false);
        // Measured before the marks are resolved. Each inner mark then grows from one byte to the
        // five of "\par ", and that growth is charged at the end as added text.
        Counted = Body.size();
        Body = ResolveParagraphMarks(std::move(Body));
        while (!Body.empty() && static_cast<unsigned char>(Body.back()) <= 0x20) Body.pop_back();
      }
      PendingFootnoteTab = false;
      // One \par left at the end is removed, so the note does not close with an extra paragraph
      // end.
      if (Body.size() >= 4 && Body.compare(Body.size() - 4, 4, "\\par") == 0) Body.resize(Body.size() - 4);
      std::string Result;
      // FootnoteDepth has been restored by now, so a value above zero means that this note lies
      // inside another one. Those notes, and notes in repeated head or foot rows, are written in
      // brackets.
      if (FootnoteDepth > 0 || RepeatedTableSection) {
        Note("Footnote inside another note or a repeated table row retained inline");
        Result = " {[" + Body + "]}";
      } else {
        Result = "\\footnote{" + Body + "}";
      }
      // OnColoredCell again has the value of the surrounding text. The extra braces limit the
      // color to the note.
      if (OnColoredCell) {
        bool White = false;
        const std::string Color = ColorCommand(Appearance.Fill, Appearance.Tint, false, White, true);
        if (!Color.empty()) Result = "{" + Color + Result + "}";
      }
      if (!ChargeAdded(Result.size(), Counted)) return std::string();
      return Result;
    }
    case TInline::Table: {
      PendingFootnoteTab = false;
      // The surrounding text's appearance must not reach the cells, so the table starts from the
      // defaults and the old state returns afterwards.
      TRestore<TTextAppearance> SavedAppearance(Appearance);
      Appearance = TTextAppearance();
      return TableText(Node);
    }
    case TInline::Graphic:
      return GraphicText(Node);
    case TInline::LinkSource: {
      // The inner text is made first, because each failure below falls back to it and loses only
      // the link.
      std::string Inner = ParagraphsText(Node, false);
      const std::string Self = GetAttr(Node, "Self");
      auto Href = Hrefs.find(Self);
      // An empty destination is stored for a URL with a control character and is treated like a
      // missing one.
      if (Href == Hrefs.end() || Href->second.empty()) {
        Note("Hyperlink destination unavailable; visible link text exported: " + Self);
        return Inner;
      }
      // A table or a finished paragraph break inside would put block material into the link's
      // argument. Unresolved paragraph marks are not caught here; they are handled below.
      if (Inner.find("\\par ") != std::string::npos || Inner.find("\\begin{") != std::string::npos) {
        Note("Block hyperlink exported as visible text: " + Self);
        return Inner;
      }
      const std::string& Value = Href->second;
      std::string Open;
      // The leading "!" marks a target inside the document and is cut off for the name. A URL
      // cannot start with it, since only three schemes are accepted. The set keeps the "!", in the
      // same form as EmittedTargets.
      if (Value.front() == '!') {
        InternalLinks.insert(Value);
        Open = "\\hyperlink{" + Value.substr(1) + "}{";
      } else {
        Open = "\\href{" + Value + "}{";
      }
      // A link over several paragraphs is closed and opened again in each.
      const uint64_t Marks = static_cast<uint64_t>(std::count(Inner.begin(), Inner.end(), kParagraphMark));
      // Charges the wrapping before it is added: two marks make three pieces, each with one
      // opening and one closing brace.
      if (!ChargeText((Marks + 1) * (Open.size() + 1))) return Inner;
      ReplaceAll(Inner, std::string(1, kParagraphMark), "}" + std::string(1, kParagraphMark) + Open);
      return Open + Inner + "}";
    }
    case TInline::LinkTarget: {
      std::string Inner = ParagraphsText(Node, false);
      auto Target = Targets.find(GetAttr(Node, "Self"));
      if (Target != Targets.end() && !Target->second.empty() && Target->second.front() == '!') {
        // A target left out past the output's bounds leaves its links as text.
        std::string Anchor = ChargedText("\\hypertarget{" + Target->second.substr(1) + "}{}");
        if (!Anchor.empty()) EmittedTargets.insert(Target->second);
        // The anchor goes before the text, so a jump lands at its start.
        return Anchor + Inner;
      }
      return Inner;
    }
    case TInline::StoryFrame:
      // The text comes from the story the frame refers to, not from the frame's children.
      return StoryText(GetAttr(Node, "ParentStory"));
    case TInline::TextVariable: {
      PendingFootnoteTab = false;
      const std::string Result = GetAttr(Node, "ResultText");
      if (HasPrintableText(Result)) HasPrintableContent = true;
      if (Result.empty()) Note("Unresolved text variable: " + GetAttr(Node, "Name"));
      std::string Text = EscapeLatex(RemapSymbolFont(Result, Appearance.Family), PreserveSpaces);
      if (!ChargeText(Text.size())) return std::string();
      return AppearanceText(Text);
    }
    case TInline::Ignored:
      return std::string();
    case TInline::Change:
      // Only deletions disappear; other tracked changes are written like ordinary text.
      if (SameText(GetAttr(Node, "ChangeType"), "DeletedText")) {
        SuppressStory(Node);
        Note("Tracked deletion omitted: " + GetAttr(Node, "Self"));
        return std::string();
      }
      Note("Exported visible text of " + Name + "; its dynamic behavior is not retained");
      return ParagraphsText(Node, false);
    case TInline::EditorialNote:
      SuppressStory(Node);
      Note("Editorial Note omitted: " + GetAttr(Node, "Self"));
      return std::string();
    case TInline::HiddenText:
      SuppressStory(Node);
      Note("Hidden text omitted: " + GetAttr(Node, "Self"));
      return std::string();
    case TInline::DynamicText:
      // An unknown name has no row and is passed through without a note.
      if (Row) Note("Exported visible text of " + Name + "; its dynamic behavior is not retained");
      return ParagraphsText(Node, false);
    case TInline::Interactive:
      Note("Interactive or unsupported page object: " + Name + " " + GetAttr(Node, "Self"));
      return ParagraphsText(Node, false);
    case TInline::FrameLike:
      // Not excluded: an anchored rectangle gives its graphic, a group its members.
      return ParagraphsText(Node, false);
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Link indexes

void TExporter::AddTarget(TXmlNode Node, const std::string& Value) {
  const std::string Self = GetAttr(Node, "Self");
  if (!Self.empty()) {
    // A repeated key replaces the earlier value. The qualified form goes into a separate map: Self
    // "u12" on a ParagraphDestination is also found as "ParagraphDestination/u12". A Self that
    // already has the prefix needs no second entry.
    Targets[Self] = Value;
    const std::string Prefix = GetLocalName(Node) + "/";
    if (Self.compare(0, Prefix.size(), Prefix) != 0) QualifiedTargets[Prefix + Self] = Value;
  }
  const std::string Key = GetAttr(Node, "DestinationUniqueKey");
  // The "@" keeps these keys apart from Self values in the same map.
  if (!Key.empty()) Targets["@" + Key] = Value;
}

void TExporter::IndexDestination(TXmlNode Element) {
  const std::string_view Name = LocalNameOf(Element);
  if (Name != "HyperlinkTextDestination" && Name != "ParagraphDestination") return;
  if (GetAttr(Element, "Self").empty()) return;
  // A running number: a destination whose key replaced an earlier one's
  // still gets a name of its own.
  AddTarget(Element, "!idmlanchor" + std::to_string(++DestinationCount));
}

void TExporter::IndexDestinations(TXmlNode Root) {
  ForEachElement(Root, [&](TXmlNode Element) { IndexDestination(Element); });
}

// The order is fixed: text destinations and URLs fill Targets first, and only then are the
// hyperlinks resolved against it. The result, Hrefs, leads from a link source to a copy of its
// destination, so a destination indexed after this call is not picked up.
void TExporter::IndexHyperlinks() {
  const TXmlNode Design = Pkg.Design().Node();
  IndexDestinations(Design);
  ForEachElement(Design, [&](TXmlNode Element) {
    if (GetLocalName(Element) != "HyperlinkURLDestination") return;
    const std::string Url = GetAttr(Element, "DestinationURL");
    // Other schemes are not indexed, so links to them stay visible text.
    if (!StartsWithNoCase(Url, "https://") && !StartsWithNoCase(Url, "http://") && !StartsWithNoCase(Url, "mailto:"))
      return;
    // A longer URL could not be put on one line of the document: its link stays text.
    if (std::string Escaped = EscapeLatexUrl(Url); Escaped.size() <= kMaxUrlBytes) AddTarget(Element, Escaped);
  });
  ForEachElement(Design, [&](TXmlNode Element) {
    if (GetLocalName(Element) != "Hyperlink") return;
    const std::string Source = GetAttr(Element, "Source");
    if (Source.empty()) return;
    // The Destination element under Properties takes precedence over the attribute of the same
    // name.
    std::string Destination = GetNodeText(FindChild(FindChild(Element, "Properties"), "Destination"));
    if (Destination.empty()) Destination = GetAttr(Element, "Destination");
    const std::string* Value = nullptr;
    // Tried in order: the plain Self, the qualified Self, then the unique key. An empty key looks
    // up a bare "@", which AddTarget never stores.
    if (auto It = Targets.find(Destination); It != Targets.end()) {
      Value = &It->second;
    } else if (auto Q = QualifiedTargets.find(Destination); Q != QualifiedTargets.end()) {
      Value = &Q->second;
    } else if (auto K = Targets.find("@" + GetAttr(Element, "DestinationUniqueKey")); K != Targets.end()) {
      Value = &K->second;
    }
    // Without an entry in Hrefs, ContentText writes the link's text alone and notes it.
    if (!Value) return;
    Hrefs[Source] = *Value;
    // The source is also stored without its type prefix, so "HyperlinkTextSource/u5" is found
    // under "u5" as well, whichever form the element in the text uses.
    for (std::string_view Prefix : {"CrossReferenceSource/", "HyperlinkTextSource/"})
      if (Source.compare(0, Prefix.size(), Prefix) == 0) Hrefs[Source.substr(Prefix.size())] = *Value;
  });
}
