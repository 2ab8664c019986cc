// Paragraphs: list environments with their levels and numbering, and the
// LaTeX form of each paragraph from its role (headings, title blocks,
// quotations, small print, alignment).
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "foundation/OvrantLog.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;
using lumovar::text::BuildLookup;
using lumovar::text::FindRow;
using lumovar::text::LowerText;
using lumovar::text::SameText;

namespace {

// LaTeX allows four levels of itemize and of enumerate, and has the four counters enumi to enumiv.
constexpr int32_t kMaxListDepth = 4;
// A start outside 1 to this value is ignored and the list keeps its own numbering.
constexpr int64_t kMaxListStart = 1000000;

// These roles are also the names of LaTeX commands: ParagraphText puts a backslash before the
// role. Add only names for which that holds.
bool IsSectioningRole(std::string_view Role) {
  return IsOneOf(Role, {"part", "chapter", "section", "subsection", "subsubsection", "paragraph", "subparagraph"});
}

// The wrapping of an ordinary paragraph by its role.
struct TRoleForm {
  // The views point at string literals and need no owner.
  std::string_view Role;
  std::string_view Open;
  std::string_view Close;
};

// The braces keep size and alignment from reaching the next paragraph. \par stands inside them
// because TeX applies alignment and indents when the paragraph ends; after the brace they would
// already be undone.
constexpr TRoleForm RoleForms[] = {
    {"title", "\r\n{\\centering\\LARGE\\bfseries ", "\\par}\r\n"},
    {"author", "\r\n{\\centering ", "\\par}\r\n"},
    {"quote", "\r\n\\begin{quote}", "\\end{quote}\r\n"},
    {"epigraph", "\r\n\\begin{quote}", "\\end{quote}\r\n"},
    {"theorem", "\r\n\\begin{quote}", "\\end{quote}\r\n"},
    {"proof", "\r\n\\begin{quote}", "\\end{quote}\r\n"},
    {"definition", "\r\n\\begin{quote}", "\\end{quote}\r\n"},
    {"affiliation", "{\\centering\\small ", "\\par}\r\n"},
    {"abstract", "{\\small\\leftskip=1em\\rightskip=1em ", "\\par}\r\n"},
    {"bibliography", "{\\small\\hangindent=1em\\noindent ", "\\par}\r\n"},
    {"keywords", "{\\small ", "\\par}\r\n"},
    {"indexentry", "{\\small ", "\\par}\r\n"},
    {"glossary", "{\\small ", "\\par}\r\n"},
    {"verbatim", "{\\ttfamily ", "\\par}\r\n"},
    {"caption", "{\\small ", "\\par}\r\n"},
    {"figurecaption", "{\\small ", "\\par}\r\n"},
    {"tablecaption", "{\\small ", "\\par}\r\n"},
    {"displaymath", "{\\centering ", "\\par}\r\n"},
};

// Expects a lower-case role and gives null when it has no form, which sends the caller on to the
// justification. The lookup is built at the first call and kept.
const TRoleForm* RoleForm(std::string_view Role) {
  static const auto Map = BuildLookup(RoleForms, [](const TRoleForm& Row) { return Row.Role; });
  return FindRow(Map, Role);
}

// One open list level of a ParagraphsText call.
struct TListLevel {
  // Key is empty unless the level is an enumerate of a named list. Items is the number of the last
  // item, not a count: a list starting at 5 begins with 4.
  std::string Environment;
  std::string Key;
  int64_t Items = 0;
};

// An aligned or gathered block of as many rows as Tags names numbers
// (joined with ","), written as align* or gather* with each row's number as
// its own \tag. False when the block is anything else.
bool TagRows(std::string_view Body, std::string_view Tags, std::string& Out) {
  struct TBlock {
    std::string_view Inner, Outer;
  };
  // aligned and gathered form one formula that can carry a single number, while each row of align*
  // and gather* takes its own. The starred forms add no numbers besides the tags.
  static constexpr TBlock Blocks[] = {{"aligned", "align*"}, {"gathered", "gather*"}};
  const TBlock* Block = nullptr;
  for (const TBlock& B : Blocks) {
    const std::string Begin = "\\begin{" + std::string(B.Inner) + "}", End = "\\end{" + std::string(B.Inner) + "}";
    // Strictly longer than both marks together, so an empty block is refused.
    if (Body.size() > Begin.size() + End.size() && Body.substr(0, Begin.size()) == Begin &&
        Body.substr(Body.size() - End.size()) == End) {
      Block = &B;
      Body = Body.substr(Begin.size(), Body.size() - Begin.size() - End.size());
      break;
    }
  }
  if (!Block) return false;
  std::vector<std::string_view> Numbers;
  // "<=" gives a trailing comma its empty number, which is refused below: "1, 2" yields "1" and
  // "2", while "1," makes the whole call fail.
  for (size_t From = 0; From <= Tags.size();) {
    size_t Comma = Tags.find(',', From);
    if (Comma == std::string_view::npos) Comma = Tags.size();
    std::string_view Number = Tags.substr(From, Comma - From);
    while (!Number.empty() && Number.front() == ' ') Number.remove_prefix(1);
    while (!Number.empty() && Number.back() == ' ') Number.remove_suffix(1);
    if (Number.empty()) return false;
    Numbers.push_back(Number);
    From = Comma + 1;
  }
  // Rows end at the "\\" that stand outside every group and inner environment;
  // the block must close only at its end.
  std::vector<std::string_view> Rows;
  int64_t Braces = 0, Environments = 0;
  size_t RowStart = 0;
  for (size_t I = 0; I < Body.size();) {
    const char C = Body[I];
    if (C == '{' || C == '}') {
      Braces += C == '{' ? 1 : -1;
      // A closing brace without its opening one means the body is not a self-contained block.
      if (Braces < 0) return false;
      ++I;
    } else if (C != '\\' || I + 1 >= Body.size()) {
      ++I;
    } else if (Body[I + 1] == '\\') {
      // Row ends inside a group or an inner matrix belong to that, not to this block.
      if (Braces == 0 && Environments == 0) {
        Rows.push_back(Body.substr(RowStart, I - RowStart));
        // The row end stays at the head of the next row, so that each tag lands before it: a\\b
        // with numbers 1 and 2 becomes a\tag{1}\\b\tag{2}.
        RowStart = I;
      }
      // Both characters are passed together; otherwise the second backslash would be read with
      // what follows, as in \\begin.
      I += 2;
    } else {
      size_t End = I + 1;
      while (End < Body.size() && ((Body[End] >= 'a' && Body[End] <= 'z') || (Body[End] >= 'A' && Body[End] <= 'Z'))) ++End;
      const std::string_view Name = Body.substr(I + 1, End - I - 1);
      if (Name == "begin") ++Environments;
      // Falling below zero means the block closed early: two blocks side by side also begin and
      // end with the right marks.
      if (Name == "end" && --Environments < 0) return false;
      // A command is passed by its whole name. With no letter after the backslash, two characters
      // are passed, so \{ and \} do not count as braces.
      I = End > I + 1 ? End : I + 2;
    }
  }
  if (Braces != 0 || Environments != 0) return false;
  Rows.push_back(Body.substr(RowStart));
  // Each row needs exactly one number. On a mismatch Out is untouched and the caller can fall back
  // to one tag.
  if (Rows.size() != Numbers.size()) return false;
  Out = "\\begin{" + std::string(Block->Outer) + "}";
  for (size_t R = 0; R < Rows.size(); ++R) Out.append(Rows[R]).append("\\tag{").append(Numbers[R]).append("}");
  Out += "\\end{" + std::string(Block->Outer) + "}";
  return true;
}

// A part that is exactly one inline formula: "\(" ... "\)" with no other "\)".
bool IsSingleInlineFormula(const std::string& Part) {
  if (Part.size() < 4 || Part.compare(0, 2, "\\(") != 0) return false;
  const size_t Close = Part.find("\\)");
  return Close == Part.size() - 2;
}

}  // namespace

namespace latexexport {

// A display formula followed only by its number in parentheses, as the story
// writer sets it (an en space or a tab, then the number), gets the number as
// the formula's \tag so that it stands at the margin on the formula's line
// instead of under it. Anything else stays as it is.
std::string TagDisplayNumber(const std::string& Part) {
  // "\\[" is a row end with a length, not a display: pairs of a backslash
  // and the character after it are taken together.
  size_t Open = std::string::npos, Close = std::string::npos;
  for (size_t I = 0; I + 1 < Part.size(); ++I) {
    if (Part[I] != '\\') continue;
    const char Next = Part[++I];
    if (Next == '[') {
      // A second display, or a closing mark out of order, leaves the part as it is: the number
      // could not be assigned with certainty.
      if (Open != std::string::npos) return Part;
      Open = I - 1;
    } else if (Next == ']') {
      if (Open == std::string::npos || Close != std::string::npos) return Part;
      Close = I - 1;
    }
  }
  if (Open == std::string::npos || Close == std::string::npos) return Part;
  const std::string_view Body = std::string_view(Part).substr(Open + 2, Close - Open - 2);
  // A formula that already has a tag or refuses one must not get another; amsmath reports a second
  // \tag as an error.
  for (const std::string_view Own : {"\\tag", "\\notag", "\\nonumber"})
    if (Body.find(Own) != std::string_view::npos) return Part;
  std::string_view Rest = std::string_view(Part).substr(Close + 2);
  static constexpr std::string_view Gaps[] = {" ", "\xE2\x80\x82", "\\quad{}", "\\hfill{}", "~"};
  bool Gap = false;
  // Takes off gaps of every kind in any order until none is left. At least one is required, so
  // "(3)" directly after the formula is not read as its number.
  for (bool Found = true; Found;) {
    Found = false;
    for (const std::string_view G : Gaps)
      if (Rest.substr(0, G.size()) == G) {
        Rest.remove_prefix(G.size());
        Gap = Found = true;
      }
  }
  // In bytes, not characters. The limits on Rest include the two parentheses, so the tag has 1 to
  // 32 bytes.
  static constexpr size_t kMaxTag = 32;
  if (!Gap || Rest.size() < 3 || Rest.size() > kMaxTag + 2 || Rest.front() != '(' || Rest.back() != ')')
    return Part;
  const std::string_view Tag = Rest.substr(1, Rest.size() - 2);
  // Characters with a meaning in TeX and tags of blanks only are refused, since the text goes into
  // \tag unescaped.
  if (Tag.find_first_of("\\{}$()%#&^_~") != std::string_view::npos || Tag.find_first_not_of(' ') == std::string_view::npos)
    return Part;
  // align* is a display itself, so the rows replace \[ and \] too. If TagRows refuses, "(1,2)"
  // becomes a single tag below.
  if (std::string Rows; Tag.find(',') != std::string_view::npos && TagRows(Body, Tag, Rows))
    return Part.substr(0, Open) + Rows;
  // \[x\] (3) becomes \[x\tag{3}\]. The parentheses are dropped because \tag sets its own.
  return Part.substr(0, Close) + "\\tag{" + std::string(Tag) + "}\\]";
}

// Gives a numbered heading's optional argument, the title without its footnotes, so that they do
// not reach the table of contents and running heads. A\footnote{x{y}}B gives [{AB}]; a title
// without footnotes gives an empty string and no argument.
std::string ShortTitle(const std::string& Text) {
  static constexpr std::string_view Footnote = "\\footnote{";
  size_t At = Text.find(Footnote);
  if (At == std::string::npos) return std::string();
  // Each footnote group is skipped with a brace count; the text between the
  // groups is kept. One pass, however many footnotes the title holds.
  std::string Rest;
  size_t From = 0;
  for (; At != std::string::npos; At = Text.find(Footnote, From)) {
    Rest.append(Text, From, At - From);
    size_t I = At + Footnote.size();
    int64_t Depth = 1;
    while (I < Text.size() && Depth > 0) {
      const char C = Text[I];
      if (C == '\\') {
        I += 2;
        continue;
      }
      if (C == '{') ++Depth;
      if (C == '}') --Depth;
      ++I;
    }
    // The group does not close, so its end is unknown; an empty argument is given instead of half
    // a footnote.
    if (Depth != 0) return "[]";
    From = I;
  }
  Rest.append(Text, From, std::string::npos);
  // The inner braces keep a "]" in the title from ending the argument.
  return "[{" + Rest + "}]";
}

}  // namespace latexexport

// Gives the environment the range belongs in, or an empty string if it is no list item. A stated
// list type outweighs the role: "nolist" takes even a listitem out of its list. Headings are not
// list items however they are numbered. ClassifyStory relies on this as well.
std::string TExporter::ListEnvironment(TXmlNode Range) {
  if (GetLocalName(Range) != "ParagraphStyleRange") return std::string();
  const std::string Role = LowerText(Styles.RoleOf(GetAttr(Range, "AppliedParagraphStyle")));
  const std::string ListType = LowerText(Styles.ParagraphProperty(Range, "BulletsAndNumberingListType"));
  if (ListType == "nolist" || IsSectioningRole(Role) || Role == "headingstar") return std::string();
  if (ListType == "bulletlist") return "itemize";
  if (ListType == "numberedlist") return "enumerate";
  if (Role == "listitem") return "itemize";
  if (Role == "numberitem") return "enumerate";
  return std::string();
}

// Gives the open level whose item this paragraph continues, or 0 if it continues none. Level 3
// under two open levels gives 2.
int32_t TExporter::ItemContinuation(TXmlNode Range, int32_t Depth) {
  // Only the range's own level counts: styles commonly state level 1 for
  // every paragraph, list or not.
  int64_t Level = 0;
  if (Depth < 1 || !ParseWholeInt(GetAttr(Range, "NumberingLevel"), Level) || Level < 1) return 0;
  const std::string Role = LowerText(Styles.RoleOf(GetAttr(Range, "AppliedParagraphStyle")));
  if (IsSectioningRole(Role) || Role == "headingstar") return 0;
  return static_cast<int32_t>(std::min<int64_t>(Level, Depth));
}

// Writes a container's children and opens and closes list environments between them. ParagraphText
// calls it again for a range's contents with TopLevel false; only the top-level call counts
// ranges, places planned items and checks for the partial cut.
std::string TExporter::ParagraphsText(TXmlNode Container, bool TopLevel) {
  std::string Out;
  std::array<TListLevel, kMaxListDepth + 1> Levels;  // 1-based
  int32_t Depth = 0;
  // Closes from the innermost level outwards, as LaTeX needs. The ends are not charged here
  // because they were counted when the level was opened.
  auto CloseListLevels = [&](int32_t Level) {
    for (; Depth > Level; --Depth) {
      Out += "\\end{" + Levels[Depth].Environment + "}" + kCrLf;
      Levels[Depth] = TListLevel();
    }
  };
  int32_t RangeNo = 0;
  for (TXmlNode Child = Container.first_child(); Child && !OutputFull; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const bool IsRange = GetLocalName(Child) == "ParagraphStyleRange";
    if (TopLevel && IsRange) ++RangeNo;
    const std::string Kind = ListEnvironment(Child);
    if (!Kind.empty()) {
      int64_t Level = 1;
      if (!ParseWholeInt(Styles.ParagraphProperty(Child, "NumberingLevel"), Level) || Level < 1) Level = 1;
      // At most one level is opened per paragraph: with one level open, a stated 3 becomes 2.
      // LaTeX would reject a list whose first content is another list without an item.
      if (Level > kMaxListDepth || Level > Depth + 1) {
        Note("Unsupported list level " + std::to_string(Level) + "; using nearest valid parent.");
        Level = std::min(Depth + 1, kMaxListDepth);
      }
      std::string ListName = Styles.ParagraphProperty(Child, "AppliedNumberingList");
      static constexpr std::string_view DefaultList = "/$ID/[Default]";
      // The default list is shared by unrelated lists, so it gets no key and its count is not
      // carried from one to another.
      if (ListName == "n" ||
          (ListName.size() >= DefaultList.size() &&
           SameText(std::string_view(ListName).substr(ListName.size() - DefaultList.size()), DefaultList)))
        ListName.clear();
      const std::string Key =
          Kind == "enumerate" && !ListName.empty() ? ListName + "#" + std::to_string(Level) : std::string();

      CloseListLevels(static_cast<int32_t>(Level));
      // A list of another kind or name at the same level needs its own environment. After this
      // Depth is Level or Level - 1, so a single opening below is enough.
      if (Level == Depth && (Levels[Depth].Environment != Kind || Levels[Depth].Key != Key))
        CloseListLevels(Depth - 1);
      bool Opened = false;
      if (Depth < Level) {
        // The level's end is counted with its beginning: it is written
        // whatever comes after.
        const std::string Begin = std::string(kCrLf) + "\\begin{" + Kind + "}" + kCrLf;
        // The 8 are the rest of the end line: five characters of "\end{", one "}" and two for the
        // line end. On failure the level was not opened, and the levels around it are closed after
        // the loop.
        if (!ChargeText(Begin.size() + Kind.size() + 8)) break;
        ++Depth;
        Levels[Depth] = TListLevel{Kind, Key, 0};
        Out += Begin;
        Opened = true;
      }
      if (Kind == "enumerate") {
        const std::string Continue = LowerText(Styles.ParagraphProperty(Child, "NumberingContinue"));
        int64_t StartAt = 0;
        const bool HasStartAt = ParseWholeInt(Styles.ParagraphProperty(Child, "NumberingStartAt"), StartAt);
        bool HasStart = false;
        int64_t Start = 0;
        // Numbering restarts when continuing is refused, or when a newly opened list states a
        // start and says nothing of continuing. Refused without a stated start, it begins at 1.
        if (Continue == "false" || Continue == "0" || (Opened && Continue.empty() && HasStartAt)) {
          Start = HasStartAt ? StartAt : 1;
          HasStart = true;
        } else if (Opened && !Key.empty() && (Continue == "true" || Continue == "1")) {
          // A list reopened after other text goes on from the last number kept for its name and
          // level: after 3 comes 4.
          if (auto Stored = ListCounters.find(Key); Stored != ListCounters.end()) {
            Start = Stored->second + 1;
            HasStart = true;
          }
        }
        if (HasStart && Start >= 1 && Start <= kMaxListStart) {
          int32_t Enumerates = 0;
          // Only enumerate levels use these counters, so an enumerate inside an itemize is still
          // enumi.
          for (int32_t I = 1; I <= Depth; ++I)
            if (Levels[I].Environment == "enumerate") ++Enumerates;
          static constexpr const char* Counters[] = {"enumi", "enumii", "enumiii", "enumiv"};
          // \item raises the counter before printing it, so both hold the number before the first:
          // to start at 4, the counter is set to 3.
          Levels[Depth].Items = Start - 1;
          Out += ChargedText("\\setcounter{" + std::string(Counters[std::clamp(Enumerates, 1, 4) - 1]) + "}{" +
                             std::to_string(Start - 1) + "}" + kCrLf);
        }
      }
      int32_t Items = 0;
      // With paragraph number 0 no planned item is placed within the list item; it waits for a
      // later paragraph or the end of the story.
      Out += ParagraphText(Child, Kind, Items, 0);
      Levels[Depth].Items += Items;
      if (!Key.empty()) ListCounters[Key] = Levels[Depth].Items;
    } else if (const int32_t Within = IsRange ? ItemContinuation(Child, Depth) : 0; Within > 0) {
      // A later paragraph of the open item at level Within: a paragraph of
      // its own inside that item.
      CloseListLevels(Within);
      Out += ChargedText(kCrLf);
      int32_t Items = 0;
      if (TopLevel && ActiveFlow) {
        // Items due up to the end of the previous range go before this paragraph.
        Out += DrainPending(RangeNo - 1, -1);
        Out += ParagraphText(Child, std::string(), Items, RangeNo);
      } else {
        Out += ParagraphText(Child, std::string(), Items, 0);
      }
    } else {
      CloseListLevels(0);
      if (TopLevel && ActiveFlow && IsRange) {
        Out += DrainPending(RangeNo - 1, -1);
        int32_t Items = 0;
        Out += ParagraphText(Child, std::string(), Items, RangeNo);
      } else {
        Out += ContentText(Child);
      }
    }
    if (TopLevel && CheckPartialCut()) break;
  }
  // Also reached after a break, so every environment opened is closed.
  CloseListLevels(0);
  // Writes what no paragraph has claimed, such as items due after a closing list. After a partial
  // cut the story's end was not reached, so they are left.
  if (TopLevel && !PartialCut) Out += DrainPending(-1, -1);
  return Out;
}

// Renders the range's contents first, with marks where paragraphs end, then splits at the marks
// and wraps each part by list, heading, role or justification. ItemCount returns the number of
// \item written. ParagraphNo is the range's number in the story, or 0 where planned items must not
// be placed.
std::string TExporter::ParagraphText(TXmlNode Range, const std::string& ListKind, int32_t& ItemCount,
                                     int32_t ParagraphNo) {
  ItemCount = 0;
  TNestingGuard Nesting(*this);
  if (!Nesting.Entered()) return NestedTooDeeplyText();
  CheckCancel(Log);
  const std::string Style = GetAttr(Range, "AppliedParagraphStyle");
  const std::string Role = LowerText(Styles.RoleOf(Style));
  std::string Star = "*";
  if (IsSectioningRole(Role) && SameText(Styles.ParagraphProperty(Range, "BulletsAndNumberingListType"), "NumberedList")) {
    Star.clear();
    Note("Heading uses TeX numbering. Check custom IDML numbering format for " + Role);
  }
  const std::string Justification = LowerText(Styles.ParagraphProperty(Range, "Justification"));

  std::string Text;
  {
    // The block ends before the parts are wrapped, so planned items drained below do not take on
    // this range's format.
    TRestore<TTextAppearance> SavedAppearance(Appearance);
    TRestore<std::string> SavedFormat(ActiveFormat);
    TRestore<std::string> SavedPosition(ActivePosition);
    TRestore<bool> SavedSpaces(PreserveSpaces);
    TRestore<bool> SavedHeading(NumberedHeading);
    ReadAppearance(Range);
    ActivePosition = Styles.RangePosition(Range, ActivePosition);
    ActiveFormat = Styles.RangeFormat(Range, ActiveFormat);
    PreserveSpaces = Role == "verbatim";
    NumberedHeading = Star.empty() && TableDepth == 0 && FootnoteDepth == 0;
    // A mark at the very end would make the split below yield an empty last part.
    Text = DropTrailingMark(ParagraphsText(Range, false));
  }
  if (Text.empty()) return std::string();

  const bool InFlow = TableDepth == 0 && FootnoteDepth == 0;
  std::string Out;
  size_t From = 0;
  for (int32_t PartNo = 1;; ++PartNo) {
    // One range may hold any number of parts.
    if (PartNo % 1024 == 0) CheckCancel(Log);
    const size_t Mark = Text.find(kParagraphMark, From);
    const std::string Part = Text.substr(From, Mark == std::string::npos ? std::string::npos : Mark - From);
    std::string Heading = IsSectioningRole(Role) ? Role : Role == "headingstar" ? "section" : "";
    // The argument of a heading command cannot hold paragraph ends or environments. The part falls
    // through to the role and justification forms instead.
    if (!Heading.empty() && (Part.find("\\par ") != std::string::npos || Part.find("\\begin{") != std::string::npos)) {
      Note("Heading contains block content; emitted as a paragraph: " + Style);
      Heading.clear();
    }
    // The paragraph's form around its text; the whole of it is counted
    // against the output's bounds, past which the rest of the range is left out.
    std::string Open;
    std::string_view Close;
    const std::string* Body = &Part;
    std::string Tagged;
    if (!ListKind.empty()) {
      Open = "\\item{} ";
      Close = kCrLf;
    } else if (!Heading.empty() && InFlow) {
      // Only numbered headings take the optional argument; after a starred command it would be
      // printed as text.
      const std::string Short = Star.empty() ? ShortTitle(Part) : std::string();
      Open = std::string(kCrLf) + "\\" + Heading + Star + Short + "{";
      Close = "}\r\n";
    } else if (const TRoleForm* Form = RoleForm(Role)) {
      Open = Form->Open;
      Close = Form->Close;
      // Body points at Tagged, which is declared outside the branches so that it still exists when
      // the part is written.
      if (Role == "displaymath") Body = &(Tagged = TagDisplayNumber(Part));
    } else if (Justification == "centeralign") {
      Open = "{\\centering ";
      Close = "\\par}\r\n";
    } else if (Justification == "rightalign") {
      Open = "{\\raggedleft ";
      Close = "\\par}\r\n";
    } else if (!PageSetup.empty() && ParagraphNo >= 1 && IsSingleInlineFormula(Part)) {
      // A formula alone in its paragraph is scaled down if wider than the line, since TeX could
      // otherwise let it run into the margin.
      Open = "\\noindent\\adjustbox{max width=\\linewidth}{";
      Close = "}\\par \r\n";
    } else {
      Close = "\\par \r\n";
    }
    // The part's own bytes were counted while Text was made; only what the wrapping adds is new.
    if (!ChargeAdded(Open.size() + Body->size() + Close.size(), Part.size())) {
      // Past the bounds the text counted already stays, as a plain paragraph
      // or item, and the rest of the range is left out.
      if (!Part.empty()) Out.append(ListKind.empty() ? "" : "\\item{} ").append(Part).append("\\par \r\n");
      break;
    }
    if (!ListKind.empty()) ++ItemCount;
    if (ListKind.empty() && InFlow && Heading == "chapter") NeedsChapters = true;
    Out.append(Open).append(*Body).append(Close);
    // Must follow the append: items due after this part go behind its closing text.
    if (ParagraphNo > 0) Out += DrainPending(ParagraphNo, PartNo);
    if (Mark == std::string::npos) break;
    From = Mark + 1;
  }
  return Out;
}
