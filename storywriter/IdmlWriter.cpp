// The writer's frame: the placeholder checks, the build in a scratch element,
// the source geometry, ids, numbers, lengths, range makers and the block loop.
#include "storywriter/IdmlWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlLinks.h"
#include "idml/IdmlStyles.h"
#include "latexreader/ArticleDocument.h"

namespace attr = article::attr;
namespace role = article::role;

namespace {

// NewId appends an upper-case hexadecimal serial to this: the first id tried is uLtx1, the tenth
// uLtxA.
constexpr std::string_view kIdPrefix = "uLtx";
constexpr const char* kScratchName = "LumovarStoryScratch";

// Story children that may sit beside the placeholder ranges.
constexpr std::array<std::string_view, 6> kStoryHousekeeping = {
    "Properties",        "StoryPreference",        "InCopyExportOption",
    "StoryExportTagMap", "StoryEndnotePreference", "XMLAttribute"};

// TeX points: the fixed distances of the standard book class.
constexpr double kTexPoint = 72.0 / 72.27;
// 50 × 72 / 72.27; the two constants below are 30 and 25 TeX points converted the same way.
constexpr double kFiftyTexPoints = 49.813200498132005;
constexpr double kThirtyTexPoints = 29.8879202988792;
constexpr double kTwentyFiveTexPoints = 24.906600249066003;

// LaTeX units in PostScript points.
struct TUnitFactor {
  std::string_view Unit;
  double Factor;
};
// Only units with a fixed size stand here, so 2 cm is 2 × 72 / 2.54 = 56.69 points. Units that
// depend on the article, such as em or \linewidth, are resolved in ParseLength before this table
// is asked.
constexpr std::array<TUnitFactor, 9> kUnits = {{
    {"pt", kTexPoint},
    {"bp", 1.0},
    {"in", 72.0},
    {"cm", 72.0 / 2.54},
    {"mm", 72.0 / 25.4},
    {"pc", 12.0 * kTexPoint},
    {"sp", kTexPoint / 65536.0},
    {"dd", 1238.0 / 1157.0 * kTexPoint},
    {"cc", 12.0 * 1238.0 / 1157.0 * kTexPoint},
}};

// The match is exact and case-sensitive. An empty unit finds no row either, which is how
// ParseLength comes to refuse a bare number such as "12".
const TUnitFactor* FindUnit(std::string_view Unit) {
  for (const TUnitFactor& Row : kUnits)
    if (Row.Unit == Unit) return &Row;
  return nullptr;
}

bool IsBlankChar(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v'; }

// The result is a view into the caller's characters, so it must not outlive the string it was cut
// from.
std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsBlankChar(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlankChar(Text.back())) Text.remove_suffix(1);
  return Text;
}

std::string UpperHex(int32_t Value) {
  char Buffer[16];
  // to_chars writes lower-case digits, so the loop below raises them: 255 becomes "ff", then "FF".
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, 16);
  std::string Text(Buffer, Ec == std::errc() ? End : Buffer);
  for (char& C : Text)
    if (C >= 'a' && C <= 'f') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

// A later paragraph of an item counts as list text too, so ApplyBlockSpacing sees no list boundary
// between an item and its continuation.
bool IsListParagraph(TXmlNode Block) {
  if (GetLocalName(Block) != article::kP) return false;
  const std::string Role = GetAttr(Block, attr::kRole);
  return Role == role::kListitem || Role == role::kNumberitem || HasAttr(Block, attr::kListcontinue);
}

bool IsCaption(TXmlNode Block) {
  const std::string Role = GetAttr(Block, attr::kRole);
  return Role == role::kFigurecaption || Role == role::kTablecaption;
}

// Looks at direct children only; a picture nested deeper does not count.
bool HasPictureChild(TXmlNode Block) {
  for (TXmlNode Child = Block.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string Name = GetLocalName(Child);
    if (Name == article::kImg || Name == article::kDiagram) return true;
  }
  return false;
}

// Removes the scratch element unless the build reached its end.
class TScratchGuard {
 public:
  explicit TScratchGuard(TXmlNode Scratch) : FScratch(Scratch) {}
  // Runs on a normal return as well as on a throw. After a complete build the ranges have already
  // been moved out and an empty element goes; after a failure the unfinished ranges go with it.
  ~TScratchGuard() {
    if (FScratch) FScratch.parent().remove_child(FScratch);
  }
  // A copy would remove the same element a second time.
  TScratchGuard(const TScratchGuard&) = delete;
  TScratchGuard& operator=(const TScratchGuard&) = delete;

 private:
  TXmlNode FScratch;
};

void Say(TStrings* Log, const std::string& Line) {
  if (Log) Log->Add(Line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers

std::string FormatStoryNumber(double X) {
  if (!std::isfinite(X)) return "0";
  // Large enough for the widest double in fixed notation: a sign, 309 digits, the point and 12
  // decimals.
  char Buffer[400];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, X, std::chars_format::fixed, 12);
  if (Ec != std::errc()) return "0";
  std::string Text(Buffer, End);
  // Zeros are stripped only behind a decimal point: "1.500000000000" becomes "1.5", and
  // "100.000000000000" loses its decimals and then the point, but keeps the zeros of 100.
  if (Text.find('.') != std::string::npos) {
    while (!Text.empty() && Text.back() == '0') Text.pop_back();
    if (!Text.empty() && Text.back() == '.') Text.pop_back();
  }
  // A tiny negative such as -1e-13 rounds to "-0.000000000000" and reaches this line as "-0".
  if (Text == "-0" || Text.empty()) return "0";
  return Text;
}

bool ParseStoryNumber(std::string_view Text, double& Value) {
  Text = Trim(Text);
  // from_chars does not accept a leading plus, so one is taken off here; a second one, as in
  // "++5", is refused below.
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty() || Text.front() == '+') return false;
  double Parsed = 0;
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed);
  // The end check refuses trailing text such as "12pt", and the finite check is needed because
  // from_chars also reads "inf" and "nan". Value keeps its old content on every false return.
  if (Ec != std::errc() || End != Text.data() + Text.size() || !std::isfinite(Parsed)) return false;
  Value = Parsed;
  return true;
}

std::vector<TXmlNode> ChildElements(TXmlNode Node) {
  std::vector<TXmlNode> Result;
  for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling())
    if (Child.type() == pugi::node_element) Result.push_back(Child);
  return Result;
}

std::string ToLineSeparators(const std::string& Text) {
  // The three UTF-8 bytes of U+2028. Working byte by byte is sound because CR and LF never occur
  // inside a multi-byte UTF-8 sequence.
  static constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r') {
      // Skips the LF of a CR LF pair, so "a\r\nb" gets one separator and not two.
      if (I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      Result += kLineSeparator;
    } else if (C == '\n') {
      Result += kLineSeparator;
    } else {
      Result += C;
    }
  }
  return Result;
}

bool IsPositiveFinite(double X) { return std::isfinite(X) && X > 0; }

// ---------------------------------------------------------------------------
// The placeholder

void FindStoryPlaceholder(const TXmlDocument& StoryDoc, TXmlNode& Story, TXmlNode& Region, bool& HasRanges) {
  const TXmlNode Root = StoryDoc.DocumentElement();
  Story = TXmlNode();
  // An IDML story part has an outer idPkg:Story element with the same local name as the real Story
  // inside it. Self tells them apart: a root without it is treated as the package element and
  // searched for its Story child.
  if (GetLocalName(Root) == "Story" && !GetAttr(Root, "Self").empty())
    Story = Root;
  else
    Story = FindChild(Root, "Story");
  if (!IsNode(Story) || GetAttr(Story, "Self").empty())
    throw EConvertError("Invalid IDML story or missing story Self.");

  HasRanges = false;
  Region = Story;
  TXmlNode Wrapper;
  int32_t Wrappers = 0;
  bool DirectRanges = false;
  // The first pass only settles where the text lives: directly in the Story or inside one
  // XMLElement. A mixture, or a second wrapper, leaves no single region to replace and is refused.
  for (TXmlNode Child = Story.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string_view Name = Child.name();
    if (Name == "XMLElement") {
      if (++Wrappers == 1) Wrapper = Child;
    } else if (Name == "ParagraphStyleRange") {
      DirectRanges = true;
    }
  }
  if (Wrappers > 0) {
    if (Wrappers > 1 || DirectRanges)
      throw EConvertError("The template Story has several XML content regions. Select a single placeholder.");
    Region = Wrapper;
    // A wrapper without XMLContent is accepted; one that names something must name this very
    // story.
    const std::string Content = GetAttr(Wrapper, "XMLContent");
    if (!Content.empty() && Content != GetAttr(Story, "Self"))
      throw EConvertError("The template XML wrapper points to a different object.");
  }

  // The second pass admits only ranges and the known housekeeping children. A further XMLElement
  // inside the wrapper is in neither group, so nested tagging is refused here.
  for (TXmlNode Child = Region.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string_view Name = Child.name();
    if (Name == "ParagraphStyleRange") continue;
    if (std::find(kStoryHousekeeping.begin(), kStoryHousekeeping.end(), Name) == kStoryHousekeeping.end())
      throw EConvertError("Unsupported direct template Story child kept intact: " + std::string(Name));
  }

  for (TXmlNode Child = Region.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element || std::string_view(Child.name()) != "ParagraphStyleRange") continue;
    // Build deletes the old ranges, so anything beyond plain styled text must stop the run first.
    // Properties and whatever lies inside it are exempt, while a table or footnote in the range is
    // not.
    if (IsNode(SelectSingleNode(Child,
                                ".//*[not(self::CharacterStyleRange or self::Content or self::Br or "
                                "self::Properties or ancestor::Properties)]")))
      throw EConvertError(
          "Template story contains a tagged range, anchor or complex object. Select a plain placeholder story.");
    // Covers the paragraph range itself as well as its descendants; a condition list holding only
    // blanks counts as none.
    if (IsNode(SelectSingleNode(Child, "descendant-or-self::*[normalize-space(@AppliedConditions) != '']")))
      throw EConvertError("Template story contains conditional text. Select a plain placeholder story.");
    // Label needs its own test because the first query lets everything inside Properties pass. The
    // Self test looks at descendants only, so a Self on the paragraph range itself is allowed.
    if (IsNode(SelectSingleNode(Child, ".//processing-instruction() | .//comment() | .//Label | .//*[@Self]")))
      throw EConvertError(
          "Template story contains annotations or special text markers. Select a plain placeholder story.");
    HasRanges = true;
  }
}

void CheckTemplateStory(const TXmlDocument& StoryDoc) {
  // Runs the same search as Build and discards the result, so a story accepted here passes the
  // placeholder check when it is written.
  TXmlNode Story, Region;
  bool HasRanges = false;
  FindStoryPlaceholder(StoryDoc, Story, Region, HasRanges);
}

// ---------------------------------------------------------------------------
// The entry

void WriteStory(TXmlDocument& StoryDoc, TXmlDocument& Article, TStyleResolver* Styles, const std::string& TexFile,
                TStrings* Log, TStrings* UsedIds, TIdmlLinkWriter* Links) {
  // A line per placed graphic: they reach the log file in a few writes.
  TOvrantLogLines Together(Log);
  // Declared before the writer, which keeps a reference to it. If Build throws, the ids collected
  // here vanish and UsedIds has gained none of them.
  TStrings PendingIds;
  TStoryWriter Writer(Links, PendingIds);
  Writer.Build(StoryDoc, Article, Styles, TexFile, Log, UsedIds);
}

TStoryWriter::TStoryWriter(TIdmlLinkWriter* Links, TStrings& PendingIds) : FLinks(Links), FPendingIds(PendingIds) {}

void TStoryWriter::UseArticle(TXmlNode ArticleRoot) {
  FArticle = ArticleRoot;
  // Any value other than "1" leaves the mode off. FPhysical gates the source typography throughout
  // the writer; FGeometry matters in ReadGeometry only once FPhysical is set.
  FPhysical = GetAttr(FArticle, attr::kTexphysical) == "1";
  FGeometry = GetAttr(FArticle, attr::kTexgeometry) == "1";
}

void TStoryWriter::Build(TXmlDocument& StoryDoc, TXmlDocument& Article, TStyleResolver* Styles,
                         const std::string& TexFile, TStrings* Log, TStrings* UsedIds) {
  // Links is not checked, since a pass without links is allowed.
  if (!Styles || !Log || !UsedIds) throw EArgumentException("Styles, log and document ID registry are required.");
  FStyles = Styles;
  FLog = Log;
  FUsed = UsedIds;
  FUsedSet.clear();
  // The ids already in the registry, hashed for NewId. Ids made during this build are not
  // inserted; the growing serial keeps those apart.
  FUsedSet.insert(UsedIds->Lines().begin(), UsedIds->Lines().end());
  FSourceDir.clear();
  if (!TexFile.empty()) {
    std::error_code Ec;
    const std::filesystem::path Full = std::filesystem::absolute(std::filesystem::path(TexFile), Ec);
    // An empty folder means there was no TeX path or it could not be made absolute. Normalising is
    // purely textual: "/work/a/../main.tex" gives "/work".
    if (!Ec) FSourceDir = Full.lexically_normal().parent_path().string();
  }

  const TXmlNode Root = Article.DocumentElement();
  if (GetLocalName(Root) != article::kArticle) throw EConvertError("Article XML root must be <article>.");
  UseArticle(Root);
  // Must come before any block is written: it configures the styles and stores the text height
  // that ParseLength reads for \textheight.
  ReadGeometry();

  TXmlNode Story, Region;
  bool HasRanges = false;
  FindStoryPlaceholder(StoryDoc, Story, Region, HasRanges);

  double LineWidth = 0;
  // A missing, unreadable or non-positive width becomes 0, and ParseLength then refuses every
  // length given in \linewidth.
  if (!ParseStoryNumber(GetAttr(FArticle, attr::kLinewidth), LineWidth) || !IsPositiveFinite(LineWidth)) LineWidth = 0;

  // The new ranges are assembled beside the story's root and moved in at the
  // end, so the story stays untouched until the whole article is written.
  TXmlNode Scratch = StoryDoc.Node().append_child(kScratchName);
  TScratchGuard Guard(Scratch);
  FDropped = 0;
  const std::vector<TXmlNode> Blocks = ChildElements(FArticle);
  WriteBlocks(Scratch, Blocks, LineWidth);
  // An article without blocks still yields one paragraph. It lives in a document of its own, so
  // the article gains no node.
  if (Blocks.empty()) {
    TXmlDocument Own = NewXmlDocument();
    const TXmlNode Empty = AddChild(Own.Node(), article::kP);
    WriteParagraph(Scratch, Empty, false, false, false, LineWidth, "");
  }

  // The old ranges are listed before anything moves, because afterwards they could not be told
  // from the new ones by name.
  std::vector<TXmlNode> Old;
  for (TXmlNode Child = Region.first_child(); Child; Child = Child.next_sibling())
    if (Child.type() == pugi::node_element && std::string_view(Child.name()) == "ParagraphStyleRange")
      Old.push_back(Child);
  // Each range goes directly before the first old one, so A then B ends as A, B, old and the order
  // is kept. With no placeholder ranges they are appended to the region.
  while (TXmlNode Child = Scratch.first_child()) {
    if (Old.empty())
      Region.append_move(Child);
    else
      Region.insert_move_before(Child, Old.front());
  }
  // Old ranges may go only now, since the first of them was the anchor for the moves above.
  for (auto It = Old.rbegin(); It != Old.rend(); ++It) Region.remove_child(*It);

  // The ids reach the shared registry only after the story holds the elements that use them.
  for (const std::string& Id : FPendingIds.Lines()) FUsed->Add(Id);
  if (FDropped > 0)
    Say(FLog, "WARN | Story | Dropped " + std::to_string(FDropped) + " characters that XML does not allow");
  if (HasRanges)
    Say(FLog, "Replaced the designated placeholder ranges and their local formatting in template Story " +
                  GetAttr(Story, "Self") + ".");
}

// ---------------------------------------------------------------------------
// Source geometry

void TStoryWriter::ReadGeometry() {
  if (!FPhysical) return;
  FStyles->ConfigureSource(FArticle);
  MeasureBibliographyIndent();
  if (!FGeometry) return;
  // Text height is the paper height less both margins: 842 with margins of 72 and 72 gives 698.
  // Missing values count as 0.
  const double H =
      ArticleNumber(attr::kTexpaperheight, 0) - ArticleNumber(attr::kTextop, 0) - ArticleNumber(attr::kTexbottom, 0);
  // A height outside 36 to kMaxStoryLength is not stored, so lengths in \textheight then depend on
  // whatever the article already carried.
  if (!(H >= 36 && H <= kMaxStoryLength)) return;
  SetAttr(FArticle, attr::kTextheight, FormatNumber(H));
  if (GetAttr(FArticle, attr::kBook) != "1") {
    const std::string Class = GetAttr(FArticle, attr::kTexclass);
    if (Class != "report" && Class != "book") return;
  }
  // Uses the first baseline, failing that the body size, failing that 10.
  const double B = ArticleNumber(attr::kTexfirstbaseline, ArticleNumber(attr::kTexbody, 10)) + kFiftyTexPoints;
  const double S = ArticleNumber(attr::kTexskip, 0);
  const double E = GetAttr(FArticle, attr::kTexsize) == "12" ? kThirtyTexPoints : kTwentyFiveTexPoints;
  // The sum is capped at a third of the text height. With a baseline of 10, a skip of 20 and 25
  // TeX points it is 104.72: kept when H is 600, cut to 80 when H is 240.
  SetAttr(FArticle, attr::kTexstartchapter, FormatNumber(std::min(B + S + E, H / 3)));
  SetAttr(FArticle, attr::kTexstartheadingstar, FormatNumber(std::min(B + S + kThirtyTexPoints, H / 3)));
  // Title and part starts are estimated only on pages of at least 240 points; H = 600 gives 207
  // and 204.
  if (H >= 240) {
    SetAttr(FArticle, attr::kTexstarttitle, FormatNumber(H * 0.345));
    SetAttr(FArticle, attr::kTexstartpart, FormatNumber(H * 0.34));
  }
  Say(FLog, "INFO | LaTeX | Расчёт начальных строк | Высота набора " + FormatNumber(H) +
                " pt. Вертикальное положение титула и частей оценено по высоте полосы.");
}

// ---------------------------------------------------------------------------
// Ids, numbers and lengths

std::string TStoryWriter::NewId() {
  std::string Id;
  do {
    // The serial is never reset or reused, so skipping ids found in the registry is enough to keep
    // each new one unique.
    ++FSerial;
    Id = std::string(kIdPrefix) + UpperHex(FSerial);
  } while (FUsedSet.count(Id) != 0);
  FPendingIds.Add(Id);
  return Id;
}

TXmlNode TStoryWriter::NewElement(TXmlNode Parent, const std::string& Name) {
  TXmlNode Node = AddChild(Parent, Name);
  SetAttr(Node, "Self", NewId());
  return Node;
}

double TStoryWriter::ArticleNumber(const std::string& Name, double Default) const {
  double Value = 0;
  if (!ParseStoryNumber(GetAttr(FArticle, Name), Value)) return Default;
  // The limit applies to the magnitude, so moderate negative values pass while 20000 falls back to
  // Default.
  if (std::fabs(Value) > kMaxStoryLength) return Default;
  return Value;
}

bool TStoryWriter::ParseLength(const std::string& Text, double LineWidth, bool AllowZero, double& Points) const {
  const std::string_view Whole = Trim(Text);
  size_t Split = 0;
  // Takes the longest lead of digits, signs and points. Exponents are not part of it: "1e3pt"
  // splits into "1" and the unknown unit "e3pt" and is refused, while "2 cm" works because the
  // unit is trimmed.
  while (Split < Whole.size()) {
    const char C = Whole[Split];
    if (C == '+' || C == '-' || C == '.' || (C >= '0' && C <= '9'))
      ++Split;
    else
      break;
  }
  const std::string_view NumberPart = Whole.substr(0, Split);
  const std::string_view Unit = Trim(Whole.substr(Split));

  double Factor = 0;
  if (Unit == "\\linewidth") {
    Factor = LineWidth;
  } else if (Unit == "\\textwidth" || Unit == "\\columnwidth") {
    // The article attribute has the unit's name without the backslash.
    if (!ParseStoryNumber(GetAttr(FArticle, std::string(Unit.substr(1))), Factor)) return false;
  } else if (Unit == "\\textheight") {
    if (!FPhysical) return false;
    Factor = ArticleNumber(attr::kTextheight, 0);
    if (!(Factor > 0)) return false;
  } else if (Unit == "em" || Unit == "ex") {
    // Relative to the body size, which is trusted only in source typography mode; with a body of
    // 10, 1em is 10 and 1ex is 4.5.
    if (!FPhysical) return false;
    Factor = ArticleNumber(attr::kTexbody, 0);
    if (!(Factor > 0)) return false;
    if (Unit == "ex") Factor *= 0.45;
  } else if (const TUnitFactor* Row = FindUnit(Unit)) {
    Factor = Row->Factor;
  } else {
    return false;
  }

  // A missing number means 1, but only for a backslash unit: "\linewidth" is the full width, while
  // "cm" alone is refused.
  double Number = 1;
  if (NumberPart.empty()) {
    if (Unit.empty() || Unit.front() != '\\') return false;
  } else if (!ParseStoryNumber(NumberPart, Number)) {
    return false;
  }
  // Comes before the zero case, so even "0\linewidth" fails when the line width is unknown.
  if (!IsPositiveFinite(Factor)) return false;
  if (AllowZero && Number == 0) {
    Points = 0;
    return true;
  }
  if (!IsPositiveFinite(Number)) return false;
  // Tests the limit by division, so the product below cannot overflow. A number of at most 1
  // cannot enlarge the factor and needs no such test.
  if (Number > 1 && Factor > kMaxStoryLength / Number) return false;
  const double Product = Number * Factor;
  // The lower bound is the smallest step FormatStoryNumber can print with 12 decimals; below it a
  // non-zero length could come out as "0".
  if (!(Product >= 1e-12 && Product <= kMaxStoryLength)) return false;
  Points = Product;
  return true;
}

// ---------------------------------------------------------------------------
// Ranges and text

TXmlNode TStoryWriter::NewParagraphRange(TXmlNode Parent, const std::string& Role, const std::string& Align) {
  const char* Justification = nullptr;
  if (Align == "l")
    Justification = "LeftAlign";
  else if (Align == "c")
    Justification = "CenterAlign";
  else if (Align == "r")
    Justification = "RightAlign";
  else if (!Align.empty())
    throw EConvertError("Unknown cell alignment: " + Align);
  // Alignment and style are settled before the element is added, so a throw from either leaves no
  // half-made range behind.
  const std::string Style = FStyles->Para(Role);
  TXmlNode Range = AddChild(Parent, "ParagraphStyleRange");
  SetAttr(Range, "AppliedParagraphStyle", Style);
  if (FPhysical) FStyles->ApplySourceParagraph(Range, Role);
  // Set after the source formatting, so an explicit alignment has the last word.
  if (Justification) SetAttr(Range, "Justification", Justification);
  return Range;
}

TXmlNode TStoryWriter::NewCharacterRange(TXmlNode Range, const std::string& Fmt) {
  // Looked up before the run is created, for the same reason as in NewParagraphRange.
  const std::string Style = FStyles->CharStyle(Fmt);
  TXmlNode Run = AddChild(Range, "CharacterStyleRange");
  SetAttr(Run, "AppliedCharacterStyle", Style);
  if (FPhysical) FStyles->ApplySourceRun(Range, Run, Fmt);
  return Run;
}

void TStoryWriter::SetLeading(TXmlNode Range, double Value) {
  TXmlNode Properties = FindChild(Range, "Properties");
  // Properties is put first, ahead of any character ranges the paragraph already has.
  if (!IsNode(Properties)) Properties = Range.prepend_child("Properties");
  TXmlNode Leading = FindChild(Properties, "Leading");
  if (!IsNode(Leading)) Leading = AddChild(Properties, "Leading");
  // Together with the loop below this lets a second call replace the earlier leading instead of
  // adding text to it.
  SetAttr(Leading, "type", "unit");
  while (TXmlNode Child = Leading.first_child()) Leading.remove_child(Child);
  Leading.append_child(pugi::node_pcdata).set_value(FormatNumber(Value).c_str());
}

std::string TStoryWriter::SanitizeText(const std::string& Text) {
  // C0 controls other than TAB, LF and CR, and U+FFFE/U+FFFF, cannot stand in
  // XML 1.0; InDesign refuses a story holding them.
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    // Unsigned, because a plain char may be negative for UTF-8 bytes from 0x80 up and would then
    // pass for a control character.
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x20 && C != '\t' && C != '\n' && C != '\r') {
      ++FDropped;
      continue;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. The extra step of 2 plus the loop's
    // own skips all three bytes, counted as one dropped character; U+FFFD, ending in BD, stays.
    if (C == 0xEF && I + 2 < Text.size() && static_cast<unsigned char>(Text[I + 1]) == 0xBF &&
        (static_cast<unsigned char>(Text[I + 2]) == 0xBE || static_cast<unsigned char>(Text[I + 2]) == 0xBF)) {
      ++FDropped;
      I += 2;
      continue;
    }
    Result += static_cast<char>(C);
  }
  return Result;
}

TXmlNode TStoryWriter::AddContent(TXmlNode Parent, const std::string& Text) {
  TXmlNode Content = AddChild(Parent, "Content");
  const std::string Clean = SanitizeText(Text);
  // Sanitizing has removed any NUL, so c_str() carries the whole text. Text that is empty or
  // entirely dropped leaves an empty Content element.
  if (!Clean.empty()) Content.append_child(pugi::node_pcdata).set_value(Clean.c_str());
  return Content;
}

// ---------------------------------------------------------------------------
// The block loop

void TStoryWriter::WriteBlocks(TXmlNode Fragment, const std::vector<TXmlNode>& Blocks, double LineWidth) {
  size_t I = 0;
  TXmlNode Prev, PrevRange;
  while (I < Blocks.size()) {
    // Checked once per block, and again in WriteBlock, so a cancelled run stops between blocks.
    CheckCancel(FLog);
    const size_t Start = I;
    const TXmlNode Block = Blocks[I];
    RequestRotation(Blocks, I, LineWidth);
    if (DetectPanel(Fragment, Blocks, I, LineWidth)) {
      // One panel consumes several blocks. The maximum makes the loop advance by at least one
      // whatever FPanelEnd holds.
      I = std::max(FPanelEnd, I + 1);
    } else {
      double Width = LineWidth;
      const bool IsTable = GetLocalName(Block) == article::kTable;
      // A panel width can only narrow a table: on a line of 400, "0.5\linewidth" gives 200, while
      // a width of 500 is ignored and the table keeps 400.
      if (IsTable && HasAttr(Block, attr::kPanelwidth)) {
        double PanelWidth = 0;
        if (ParseLength(GetAttr(Block, attr::kPanelwidth), LineWidth, false, PanelWidth) && PanelWidth <= LineWidth)
          Width = PanelWidth;
      }
      // Every block but the last asks for a closing break.
      WriteBlock(Fragment, Block, I + 1 < Blocks.size(), Width);
      if (GetAttr(Block, attr::kPanelkind) == "wrap" && GetAttr(Block, attr::kRole) == role::kFigurecaption)
        Say(FLog, "WARN | Wrap falls back to reading order");
      if (FTurnActive == 0 && IsTable) {
        if (GetAttr(Block, attr::kSideways) == "1")
          Say(FLog, "WARN | Sideways table isolated on a page, check rotation in InDesign");
        if (GetAttr(Block, attr::kLandscape) == "1")
          Say(FLog, "WARN | Landscape block isolated on a page, template page size retained");
      }
      ++I;
    }
    // Both branches append their result to Fragment, so its last child is the range of this step.
    // The calls below depend on that.
    const TXmlNode Range = Fragment.last_child();
    ApplyPageBreak(Range, Block, Start == 0);
    WriteLayoutMarkers(Range, Block);
    FinishRotation(I);
    if (Prev) ApplyBlockSpacing(Prev, Block, PrevRange, Range);
    Prev = Blocks[I - 1];
    PrevRange = Range;
  }
}

void TStoryWriter::WriteBlock(TXmlNode Parent, TXmlNode Block, bool AppendBreak, double Width) {
  CheckCancel(FLog);
  const std::string Name = GetLocalName(Block);
  const std::string Align = GetAttr(Block, attr::kAlignment);
  if (Name == article::kP) {
    WriteParagraph(Parent, Block, false, false, AppendBreak, Width, Align);
  } else if (Name == article::kTable) {
    WriteTable(Parent, Block, AppendBreak, Width);
    // WriteTable does not receive the alignment, so it is set afterwards on the range the table
    // ended in; paragraphs get theirs as an argument.
    const TXmlNode Range = Parent.last_child();
    if (Align == "c") SetAttr(Range, "Justification", "CenterAlign");
    if (Align == "r") SetAttr(Range, "Justification", "RightAlign");
    SetAttr(Range, "FirstLineIndent", "0");
  } else {
    throw EConvertError("Unsupported article block: " + Name);
  }
}

void TStoryWriter::ApplyPageBreak(TXmlNode Range, TXmlNode Block, bool IsFirst) {
  // The first block never asks for a new page, which would leave an empty one at the start of the
  // story.
  if (!IsFirst && GetAttr(Block, attr::kPagebefore) == "1") {
    SetAttr(Range, "StartParagraph", "NextPage");
    SetAttr(Range, "KeepWithPrevious", "false");
    SetAttr(Range, "SpaceBefore", "0");
  }
  if (GetAttr(Block, attr::kTitleblock) == "1") {
    SetAttr(Range, "Justification", "CenterAlign");
    SetAttr(Range, "FirstLineIndent", "0");
    // In source mode the gap under the title is three body sizes, 30 for a body of 10; otherwise
    // it is a fixed 20.
    if (GetAttr(Block, attr::kRole) == role::kTitle)
      SetAttr(Range, "SpaceAfter", FPhysical ? FormatNumber(3 * ArticleNumber(attr::kTexbody, 10)) : "20");
  }
}

void TStoryWriter::ApplyBlockSpacing(TXmlNode Prev, TXmlNode Block, TXmlNode PrevRange, TXmlNode Range) {
  double Sep = 0;
  if (FPhysical && HasAttr(FArticle, attr::kTextopsep) && ParseStoryNumber(GetAttr(FArticle, attr::kTextopsep), Sep) &&
      Sep >= 0 && Sep <= kMaxStoryLength) {
    const bool PrevList = IsListParagraph(Prev);
    const bool BlockList = IsListParagraph(Block);
    // The separation goes only where a list meets other text: after its last paragraph or before
    // its first. Between two list paragraphs nothing changes, and a block that starts a page keeps
    // the zero from ApplyPageBreak.
    if (PrevList && !BlockList) SetAttr(PrevRange, "SpaceAfter", FormatNumber(Sep));
    if (!PrevList && BlockList && GetAttr(Block, attr::kPagebefore) != "1")
      SetAttr(Range, "SpaceBefore", FormatNumber(Sep));
  }
  // From here on paragraphs are only tied together, which makes no sense across a forced page
  // break.
  if (GetAttr(Block, attr::kPagebefore) == "1") return;
  // Blocks of different floats are not tied. An id on just one side also counts as different; two
  // blocks without ids go on.
  if ((HasAttr(Prev, attr::kFloatid) || HasAttr(Block, attr::kFloatid)) &&
      GetAttr(Prev, attr::kFloatid) != GetAttr(Block, attr::kFloatid))
    return;
  const auto IsPictureBlock = [](TXmlNode Node) {
    return GetLocalName(Node) == article::kTable || (GetLocalName(Node) == article::kP && HasPictureChild(Node));
  };
  // A caption above its picture or table holds on to the next paragraph, a caption below to the
  // previous one. KeepWithNext takes a number of lines in IDML, KeepWithPrevious a boolean, hence
  // "1" and "true".
  if (IsCaption(Prev) && IsPictureBlock(Block)) SetAttr(PrevRange, "KeepWithNext", "1");
  if (IsCaption(Block) && (IsPictureBlock(Prev) || !GetAttr(Prev, attr::kPanel).empty()))
    SetAttr(Range, "KeepWithPrevious", "true");
}
