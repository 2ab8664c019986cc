// Emulated LaTeX typography: the article root's page and font description
// becomes one typography record per paragraph role, written as IDML
// attributes onto created styles and, as local overrides, onto the ranges
// that use template styles.
#include <cmath>

#include "foundation/OvrantErrors.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "idml/IdmlStylesText.h"

namespace {

using namespace lumovar::styles;
using namespace lumovar::text;

// TeX points to PostScript points (72 / 72.27).
constexpr double k = 0.99626400996264;

// Longest attribute text that is read as a number or a font name at all.
constexpr size_t MaxDimensionLength = 32;
constexpr size_t MaxFontNameLength = 256;

// A type size with the leading that goes with it. The unit depends on the holder: TeX points in
// ClassRows, PostScript points in TSourceMetrics.
struct TSizeLead {
  double Size;
  double Lead;
};

// The standard classes' size table, in TeX points.
struct TClassRow {
  int32_t ClassSize;
  double NormalLeading;
  TSizeLead Small;
  TSizeLead Footnote;
  TSizeLead Large;   // \large
  TSizeLead Large2;  // \Large
  TSizeLead Large3;  // \LARGE
  TSizeLead Number;  // number line of a chapter or part heading
  double ItemSep;
};
// ConfigureSource picks a row by class size minus 10, so the rows must stay in the order 10, 11,
// 12 without gaps.
constexpr TClassRow ClassRows[] = {
    {10, 12, {9, 11}, {8, 9.5}, {12, 14}, {14.4, 18}, {17.28, 22}, {20.74, 25}, 4},
    {11, 13.6, {10, 12}, {9, 11}, {12, 14}, {14.4, 18}, {17.28, 22}, {20.74, 25}, 4.5},
    {12, 14.5, {10.95, 13.6}, {10, 12}, {14.4, 18}, {17.28, 22}, {20.74, 25}, {24.88, 30}, 5},
};
static_assert(ClassRows[0].ClassSize == 10 && ClassRows[1].ClassSize == 11 && ClassRows[2].ClassSize == 12);

// The book-style chapter heading and the caption skip, in TeX points.
constexpr double ChapterSize = 24.88;
constexpr double ChapterLead = 30;
constexpr double ChapterAfter = 40;
constexpr double UnnumberedChapterBefore = 50;
constexpr double CaptionSkip = 10;

// Everything the role records are made of, converted to PostScript points.
struct TSourceMetrics {
  bool BookLike;
  double Body, Leading, Stretch;
  TSizeLead Small, Footnote, Large, Large2, Large3;
  double Caption, CaptionLead;
  double ItemSep, Indent, ParSkip, ListIndent, Ex;
  std::string MonoFamily;
};

// A heading: size, leading and spacing, keep rules, no hyphenation.
void Heading(TSourceTypography& T, bool Centred, bool Bold, TSizeLead SizeLead, double Before, double After) {
  T.Size = SizeLead.Size;
  T.Leading = SizeLead.Lead;
  T.Before = Before;
  T.After = After;
  T.Heading = true;
  T.NoHyphen = true;
  // Without Bold the face is left alone, so a heading such as the title keeps the document's main
  // face.
  T.Align = Centred ? "CenterAlign" : "LeftAlign";
  if (Bold) T.Face = "Bold";
}

void SetSize(TSourceTypography& T, TSizeLead SizeLead) {
  T.Size = SizeLead.Size;
  T.Leading = SizeLead.Lead;
}

TSizeLead BookChapter(const TSourceMetrics& M) { return {ChapterSize * k, ChapterLead * k * M.Stretch}; }
TSizeLead BodySize(const TSourceMetrics& M) { return {M.Body, M.Leading}; }

using TRoleSetting = void (*)(const TSourceMetrics&, TSourceTypography&);

struct TRoleRule {
  std::string_view Role;
  TRoleSetting Apply;
};

// The space after scales with the body size: a 10 point body gives 15 points.
constexpr TRoleSetting SetAuthor = [](const TSourceMetrics& M, TSourceTypography& T) {
  T.Align = "CenterAlign";
  T.NoHyphen = true;
  SetSize(T, M.Large);
  T.Before = 0;
  T.After = 1.5 * M.Body;
};
// Book-like classes keep the body size here, the others use the small size. Both indent left and
// right by the list indent.
constexpr TRoleSetting SetAbstract = [](const TSourceMetrics& M, TSourceTypography& T) {
  if (!M.BookLike) SetSize(T, M.Small);
  T.Left = T.Right = M.ListIndent;
  T.Before = T.After = M.Ex;
};
// Spacing is given in ex units so that it follows the font: with an Ex of 4.5 points, 15.75 go
// before and 10.35 after.
constexpr TRoleSetting SetSection = [](const TSourceMetrics& M, TSourceTypography& T) {
  Heading(T, false, true, M.Large2, 3.5 * M.Ex, 2.3 * M.Ex);
};
// The paragraph skip is added to the fixed space after the heading, because Heading overwrites the
// After value that ConfigureSource had set from it.
constexpr TRoleSetting SetChapter = [](const TSourceMetrics& M, TSourceTypography& T) {
  Heading(T, false, true, BookChapter(M), 0, ChapterAfter * k + M.ParSkip);
};
constexpr TRoleSetting SetParagraph = [](const TSourceMetrics& M, TSourceTypography& T) {
  Heading(T, false, true, BodySize(M), 3.25 * M.Ex, 0);
};
// The negative first line cancels the left indent, so the marker starts at the margin and the text
// hangs: 25 and -25 for a 10 point body in one column. The callers set ListKind themselves.
constexpr TRoleSetting SetList = [](const TSourceMetrics& M, TSourceTypography& T) {
  T.Left = M.ListIndent;
  T.First = -M.ListIndent;
  T.Before = 0;
  T.After = M.ItemSep;
};
constexpr TRoleSetting SetCaption = [](const TSourceMetrics& M, TSourceTypography& T) {
  T.Size = M.Caption;
  T.Leading = M.CaptionLead;
  T.Align = "CenterAlign";
  T.Before = CaptionSkip * k;
  T.After = 0;
};
// As in a list, the first line starts at the margin and later lines are indented, here by one and
// a half times the body size.
constexpr TRoleSetting SetHangingIndex = [](const TSourceMetrics& M, TSourceTypography& T) {
  T.Left = 1.5 * M.Body;
  T.First = -1.5 * M.Body;
};
constexpr TRoleSetting SetTheorem = [](const TSourceMetrics& M, TSourceTypography& T) { T.Before = T.After = M.Ex; };

// What each role changes in the record every role starts from.
constexpr TRoleRule RoleRules[] = {
    {"body", [](const TSourceMetrics& M, TSourceTypography& T) { T.First = M.Indent; }},
    {"title", [](const TSourceMetrics& M, TSourceTypography& T) { Heading(T, true, false, M.Large3, 0, 3 * M.Body); }},
    {"author", SetAuthor},
    {"abstract", SetAbstract},
    {"keywords", SetAbstract},
    {"section", SetSection},
    {"subsection", [](const TSourceMetrics& M, TSourceTypography& T) { Heading(T, false, true, M.Large, 3.25 * M.Ex, 1.5 * M.Ex); }},
    {"subsubsection", [](const TSourceMetrics& M, TSourceTypography& T) { Heading(T, false, true, BodySize(M), 3.25 * M.Ex, 1.5 * M.Ex); }},
    {"caption", SetCaption},
    {"quote", [](const TSourceMetrics& M, TSourceTypography& T) { T.Left = T.Right = M.ListIndent; T.Before = T.After = M.Ex; }},
    {"listitem", [](const TSourceMetrics& M, TSourceTypography& T) { T.ListKind = "BulletList"; SetList(M, T); }},
    {"numberitem", [](const TSourceMetrics& M, TSourceTypography& T) { T.ListKind = "NumberedList"; SetList(M, T); }},
    {"bibliography", [](const TSourceMetrics& M, TSourceTypography& T) { T.Left = 2.5 * M.Body; T.First = -2.5 * M.Body; T.Before = 0; T.After = M.ItemSep; }},
    {"verbatim", [](const TSourceMetrics& M, TSourceTypography& T) {
       T.Align = "LeftAlign";
       T.NoHyphen = true;
       // If the article names no mono family, the main family and face stay, so verbatim text is
       // never left without a font through this rule.
       if (!M.MonoFamily.empty()) {
         T.Family = M.MonoFamily;
         T.Face = TStyleResolver::DefaultFace(M.MonoFamily);
       }
       T.Before = T.After = M.Ex;
     }},
    {"footnote", [](const TSourceMetrics& M, TSourceTypography& T) { SetSize(T, M.Footnote); T.First = 1.8 * M.Body; T.Before = 0; T.After = 0; }},
    {"part", [](const TSourceMetrics& M, TSourceTypography& T) {
       // In book-like classes a part is centred at chapter size with no space around it; elsewhere
       // it is a left-aligned heading with ex-based spacing.
       if (M.BookLike) Heading(T, true, true, BookChapter(M), 0, 0);
       else Heading(T, false, true, M.Large3, 4 * M.Ex, 3 * M.Ex);
     }},
    {"chapter", SetChapter},
    {"paragraph", SetParagraph},
    {"subparagraph", [](const TSourceMetrics& M, TSourceTypography& T) { SetParagraph(M, T); T.Left = M.Indent; }},
    {"displaymath", [](const TSourceMetrics& M, TSourceTypography& T) { T.Align = "CenterAlign"; T.NoHyphen = true; T.Before = T.After = M.Body; }},
    {"theorem", SetTheorem},
    {"proof", SetTheorem},
    {"definition", SetTheorem},
    {"affiliation", [](const TSourceMetrics& M, TSourceTypography& T) { SetAuthor(M, T); SetSize(T, M.Small); }},
    {"epigraph", [](const TSourceMetrics& M, TSourceTypography& T) { T.Align = "RightAlign"; T.Left = 2 * M.Body; SetSize(T, M.Small); }},
    {"indexentry", SetHangingIndex},
    {"glossary", SetHangingIndex},
    {"tablecaption", [](const TSourceMetrics& M, TSourceTypography& T) { SetCaption(M, T); T.Before = 0; T.After = CaptionSkip * k; }},
    {"figurecaption", SetCaption},
    {"headingstar", [](const TSourceMetrics& M, TSourceTypography& T) {
       if (M.BookLike) {
         // SetChapter sets Before to 0, so the space for an unnumbered chapter has to be written
         // after it.
         SetChapter(M, T);
         T.Before = UnnumberedChapterBefore * k;
       } else {
         SetSection(M, T);
       }
     }},
    {"contentsentry", [](const TSourceMetrics&, TSourceTypography& T) { T.Align = "LeftAlign"; T.NoHyphen = true; }},
};
// ConfigureSource uses the rule of each paragraph role without a null test. This catches a
// differing number of rows, but not a misspelt role name, so a new role needs a row with exactly
// its key.
static_assert(std::size(RoleRules) == ParagraphRoleCount);

const TRoleRule* RoleRuleOf(std::string_view Role) {
  static const auto Map = BuildLookup(RoleRules, [](const TRoleRule& R) { return R.Role; });
  return FindRow(Map, Role);
}

// Classes whose part and chapter headings are set the book way.
struct TBookClass {
  std::string_view Name;
};
constexpr TBookClass BookLikeClasses[] = {
    {"book"},
    {"report"},
    {"scrbook"},
    {"scrreprt"},
};

// The match is exact and the table is lower case, so the caller trims and lower-cases the class
// name first.
bool IsBookLike(const std::string& Class) {
  static const auto Map = BuildLookup(BookLikeClasses, [](const TBookClass& R) { return R.Name; });
  return Map.count(Class) != 0;
}

// A filter on characters only: it turns away units, exponents and words such as "nan", but lets
// empty text and "1-2" through. The number parser that follows has to settle the rest.
bool IsDimensionText(const std::string& Text) {
  for (char C : Text)
    if (!((C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.')) return false;
  return true;
}

// The article's root element, whether Article is the document or the root.
TXmlNode ArticleRoot(const TXmlNode& Article) {
  // A document node is replaced by its first child element, an element is used as it is, and other
  // node types give an empty node, which ConfigureSource takes as nothing to do.
  if (Article.type() == pugi::node_document) return FirstChildElement(Article);
  return Article.type() == pugi::node_element ? Article : TXmlNode();
}

// A font family or face name from the article; empty for one that cannot be
// a font name.
std::string ReadFontName(const TXmlNode& Root, const std::string& Name) {
  std::string Text = TrimText(GetAttr(Root, Name));
  if (Utf16Length(Text) > MaxFontNameLength) return std::string();
  for (char C : Text) {
    // The cast matters: where char is signed, the bytes of a non-ASCII UTF-8 name would be
    // negative, compare below 0x20 and get the whole name refused.
    if (static_cast<unsigned char>(C) < 0x20 || C == '/' || C == '\\' || C == '{' || C == '}') return std::string();
  }
  return Text;
}

// A size from an inline run's attribute: 0 unless it is a plain number in [1, Max].
double ParseRunDimension(const std::string& Text, double Max) {
  // Zero stands for "not given" and fits SetSizeAndLeading, which writes only values above zero.
  // Bad text is dropped without a warning, unlike in ReadSourceDimension.
  if (Text.empty() || Utf16Length(Text) > MaxDimensionLength || !IsDimensionText(Text)) return 0;
  double Value = 0;
  if (!ParseInvariantDouble(Text, Value) || Value < 1 || Value > Max) return 0;
  return Value;
}

bool IsSans(const std::string& Family) { return SameText(Family, "DejaVu Sans") || SameText(Family, "DejaVu Sans Mono"); }

// The italic word of a family: the DejaVu sans families have oblique faces.
const char* ItalicWord(const std::string& Family) { return IsSans(Family) ? "Oblique" : "Italic"; }

bool Has(const std::string& Text, char C) { return Text.find(C) != std::string::npos; }

// The character ranges directly inside a paragraph range.
std::vector<TXmlNode> CharacterRanges(const TXmlNode& RangeNode) {
  // Only direct children are collected, in document order. ApplyHeadingNumber relies on that order
  // when it takes the first run.
  std::vector<TXmlNode> Runs;
  for (TXmlNode Child = FirstChildElement(RangeNode); IsNode(Child); Child = NextSiblingElement(Child))
    if (GetLocalName(Child) == "CharacterStyleRange") Runs.push_back(Child);
  return Runs;
}

}  // namespace

// ---- helpers ---------------------------------------------------------------

std::string TStyleResolver::FormatPoints(double Value) { return FormatDecimals(Value, 5); }

// The upright face has a different name in the DejaVu families: "Book" there, "Regular" elsewhere.
// No family gives no face, so callers write none.
std::string TStyleResolver::DefaultFace(const std::string& Family) {
  if (Family.empty()) return std::string();
  if (SameText(Family, "DejaVu Serif") || IsSans(Family)) return "Book";
  return "Regular";
}

// Builds the face name from the family and the b and i letters. "DejaVu Sans" with "bi" gives
// "Bold Oblique", with "i" just "Oblique"; another family with "bi" gives "Bold Italic". Other
// letters are ignored.
std::string TStyleResolver::FaceForFamily(const std::string& Family, const std::string& Letters) {
  std::string Face = DefaultFace(Family);
  if (Family.empty()) return Face;
  const bool Bold = Has(Letters, 'b');
  if (Bold) Face = "Bold";
  if (Has(Letters, 'i')) Face = Bold ? std::string("Bold ") + ItalicWord(Family) : std::string(ItalicWord(Family));
  return Face;
}

// Creates Properties and the named element when they are missing and otherwise reuses them, so a
// second call replaces the value instead of adding another element.
void TStyleResolver::SetPropertyElement(const TXmlNode& Node, const std::string& Name, const std::string& Type,
                                        const std::string& Value) {
  TXmlNode Properties = FindChild(Node, "Properties");
  if (!IsNode(Properties)) Properties = InsertElementBefore(Node, Node.first_child(), "Properties");
  TXmlNode Element = FindChild(Properties, Name);
  // A new element is placed with respect to Label, so that it comes in front of an existing Label
  // instead of after it.
  if (!IsNode(Element)) Element = InsertElementBefore(Properties, FindChild(Properties, "Label"), Name);
  SetAttr(Element, "type", Type);
  SetNodeText(Element, Value);
}

// Size is an attribute while leading is an element under Properties. Either is skipped when it is
// zero or less, so a caller can pass 0 to leave that value as the styles set it.
void TStyleResolver::SetSizeAndLeading(const TXmlNode& Node, double Size, double Leading) {
  if (Size > 0) SetAttr(Node, "PointSize", FormatPoints(Size));
  if (Leading > 0) SetPropertyElement(Node, "Leading", "unit", FormatPoints(Leading));
}

void TStyleResolver::WriteParagraphMetrics(const TXmlNode& Node, const TSourceTypography& T, const std::string& Role) {
  // Zeros are written out too. On a range they act as local overrides, and leaving one out would
  // let the applied style's own indent or spacing show through.
  SetAttr(Node, "FirstLineIndent", FormatPoints(T.First));
  SetAttr(Node, "LeftIndent", FormatPoints(T.Left));
  SetAttr(Node, "RightIndent", FormatPoints(T.Right));
  SetAttr(Node, "SpaceBefore", FormatPoints(T.Before));
  SetAttr(Node, "SpaceAfter", FormatPoints(T.After));
  SetAttr(Node, "Justification", T.Align);
  SetAttr(Node, "BulletsAndNumberingListType", T.ListKind);
  // Hyphenation and the keep rules are written only when the record asks for them; otherwise
  // whatever the node or its style already says stays in force.
  if (T.NoHyphen) SetAttr(Node, "Hyphenation", "false");
  if (T.Heading) {
    SetAttr(Node, "KeepLinesTogether", "true");
    SetAttr(Node, "KeepAllLinesTogether", "true");
    // A title or part is not tied to the paragraph after it; every other heading is kept with its
    // next line.
    SetAttr(Node, "KeepWithNext", (Role == "title" || Role == "part") ? "0" : "1");
  }
}

void TStyleResolver::WriteRunTypography(const TXmlNode& Node, const TSourceTypography& T, const std::string& Fmt,
                                        const std::string& MonoFamily) {
  SetSizeAndLeading(Node, T.Size, T.Leading);
  std::string Family = T.Family;
  std::string Face = T.Face;
  // Typewriter text takes the mono family, and the face is then worked out for that family. If
  // there is no mono family, both are empty and no font is written, though size and leading still
  // are.
  if (Has(Fmt, 't')) {
    Family = MonoFamily;
    Face = FaceForFamily(MonoFamily, Fmt);
  } else if (Has(Fmt, 'b') || Has(Fmt, 'i')) {
    // Bold or italic letters replace the record's face rather than add to it: a "Book" face with
    // "b" becomes "Bold", and with "bi" in DejaVu Serif "Bold Italic".
    Face = Has(Fmt, 'b') ? "Bold" : "";
    if (Has(Fmt, 'i')) {
      if (!Face.empty()) Face += ' ';
      Face += ItalicWord(Family);
    }
  }
  if (!Family.empty()) SetPropertyElement(Node, "AppliedFont", "string", Family);
  if (!Face.empty()) SetAttr(Node, "FontStyle", Face);
  if (Has(Fmt, 'u')) SetAttr(Node, "Underline", "true");
}

// ---- configuration ---------------------------------------------------------

double TStyleResolver::ReadSourceDimension(const TXmlNode& Root, const std::string& Name, double Default, double Min,
                                           double Max) {
  const std::string Text = TrimText(GetAttr(Root, Name));
  // Missing or overlong text gives the default silently. Text of a readable length that is
  // malformed or out of range is reported and then gives the default as well.
  if (Text.empty() || Utf16Length(Text) > MaxDimensionLength) return Default;
  double Value = 0;
  if (!IsDimensionText(Text) || !ParseInvariantDouble(Text, Value) || Value < Min || Value > Max) {
    ReportOnce("WARN | Layout | Ignored invalid source dimension " + Name);
    return Default;
  }
  return Value;
}

// Builds one typography record per paragraph role from the article's root attributes. Until it
// succeeds, FSourceStyles stays unset and the methods that apply source typography do nothing, so
// it must run before them. A second call after success throws; one that returned early may be
// repeated.
void TStyleResolver::ConfigureSource(const TXmlNode& Article) {
  if (FSourceStyles) throw EConvertError("Source typography already configured.");
  const TXmlNode Root = ArticleRoot(Article);
  if (!IsNode(Root)) return;

  // A body size of zero or below is what a reader writes when it knows none:
  // it counts as absent, without a warning.
  double Body = 0;
  const std::string BodyText = TrimText(GetAttr(Root, "texbody"));
  double Given = 0;
  // "0" or "-3" skips the read and leaves Body at 0. Text that is not a number goes through
  // ReadSourceDimension, which warns and also returns 0.
  if (!(ParseInvariantDouble(BodyText, Given) && Given <= 0)) Body = ReadSourceDimension(Root, "texbody", 0, 1, 512);
  if (!(Body > 0)) {
    ReportOnce("INFO | Layout | No reliable body size. Keeping template typography.");
    return;
  }

  TSourceMetrics M{};
  M.BookLike = IsBookLike(LowerText(TrimText(GetAttr(Root, "texclass"))));
  M.Body = Body;

  int32_t ClassSize = 0;
  if (!ParseInvariantInt(TrimText(GetAttr(Root, "texsize")), ClassSize)) ClassSize = 0;
  // A missing or unsupported class size is inferred from the body size: 10.95 gives 11, 11.96
  // gives 12, and 10.4 or less gives 10. The result lies between 10 and 12, so the row index below
  // stays in range.
  if (ClassSize < 10 || ClassSize > 12) ClassSize = Body > 11.5 ? 12 : Body > 10.4 ? 11 : 10;
  const TClassRow& Row = ClassRows[ClassSize - 10];

  M.Leading = ReadSourceDimension(Root, "texleading", Row.NormalLeading * k, 1, 1024);
  M.Stretch = ReadSourceDimension(Root, "texstretch", 1, 0.25, 5);
  // Turns a table entry into PostScript points. Stretch multiplies the leading but not the size,
  // so M.Stretch must be read before the first call.
  auto Convert = [&M](TSizeLead Value) { return TSizeLead{Value.Size * k, Value.Lead * k * M.Stretch}; };
  M.Small = Convert(Row.Small);
  M.Footnote = Convert(Row.Footnote);
  M.Large = Convert(Row.Large);
  M.Large2 = Convert(Row.Large2);
  M.Large3 = Convert(Row.Large3);
  const TSizeLead Number = Convert(Row.Number);
  // The number line of a heading has no role record of its own, so its size and leading are kept
  // in members for ApplyHeadingNumber.
  FNumberSize = Number.Size;
  FNumberLead = Number.Lead;

  // The leading that belongs to a size: the class's own for its sizes,
  // otherwise 1.2 times the size, stretched.
  auto LeadFor = [&M](double Size) {
    // Sizes are compared with a tolerance because one side is read from text and the other
    // computed. The first match wins. With stretch 1 and class size 10, 7.97 matches the footnote
    // size and gets about 9.46, while 9.5 matches none and gets 11.4.
    if (std::fabs(Size - M.Footnote.Size) < 0.01) return M.Footnote.Lead;
    if (std::fabs(Size - M.Small.Size) < 0.01) return M.Small.Lead;
    if (std::fabs(Size - M.Body) < 0.01) return M.Leading;
    if (std::fabs(Size - M.Large.Size) < 0.01) return M.Large.Lead;
    return Size * 1.2 * M.Stretch;
  };
  // The caption size defaults to the body size and the subcaption size to the small size. Each
  // takes its leading from LeadFor, after the metrics that LeadFor compares with have been filled
  // in.
  M.Caption = ReadSourceDimension(Root, "texcaption", Body, 1, 512);
  M.CaptionLead = LeadFor(M.Caption);
  FSubSize = ReadSourceDimension(Root, "texsubcaption", M.Small.Size, 1, 512);
  FSubLead = LeadFor(FSubSize);

  M.ItemSep = ReadSourceDimension(Root, "texitemsep", Row.ItemSep * k, 0, 1024);
  M.Indent = ReadSourceDimension(Root, "texindent", 0, 0, 1024);
  M.ParSkip = ReadSourceDimension(Root, "texskip", 0, 0, 1024);

  const std::string MainFamily = ReadFontName(Root, "texfont");
  FMonoFamily = ReadFontName(Root, "texmono");
  FSansFamily = ReadFontName(Root, "texsans");
  std::string Face = ReadFontName(Root, "texface");
  if (Face.empty()) Face = DefaultFace(MainFamily);
  M.MonoFamily = FMonoFamily;

  // Two-column articles indent lists less: 20 points instead of 25 for a 10 point body. An absent
  // or different column value counts as one column.
  M.ListIndent = Body * (GetAttr(Root, "texcolumns") == "2" ? 2.0 : 2.5);
  double ExFactor = 0.45;
  if (SameText(MainFamily, "DejaVu Serif")) ExFactor = 0.51904296875;
  else if (IsSans(MainFamily)) ExFactor = 0.546875;
  // The factor for the main family only supplies the default. A valid "texex" value replaces it,
  // and the heading, quote and theorem spacing follows from the result.
  M.Ex = ReadSourceDimension(Root, "texex", Body * ExFactor, 0.1, 512);

  // The records are built in a local map and moved into FSourceStyles when complete, so the member
  // is never seen half filled.
  std::unordered_map<std::string, TSourceTypography> Styles;
  for (const TStyleKeyDefaults& Role : ParagraphRoles) {
    // Each role starts from the body size, main font, justified text and no list; its rule then
    // changes only what differs. A rule that does not set After therefore keeps the paragraph
    // skip.
    TSourceTypography T;
    T.Size = Body;
    T.Leading = M.Leading;
    T.After = M.ParSkip;
    T.Family = MainFamily;
    T.Face = Face;
    T.Align = "LeftJustified";
    T.ListKind = "NoList";
    RoleRuleOf(Role.Key)->Apply(M, T);
    Styles.emplace(std::string(Role.Key), std::move(T));
  }
  FSourceStyles = std::move(Styles);

  if (FLog)
    FLog->Add("OK | Source typography | " + MainFamily + " " + Face + " | body=" + FormatPoints(Body) +
              " bp | leading=" + FormatPoints(M.Leading) + " bp | indent=" + FormatPoints(M.Indent) +
              " bp | parskip=" + FormatPoints(M.ParSkip) + " bp");
}

// Null means either that no source typography is configured or that the role is unknown. The
// pointer refers into FSourceStyles, which ConfigureSource does not replace once it is set.
const TSourceTypography* TStyleResolver::SourceTypography(const std::string& Role) const {
  if (!FSourceStyles) return nullptr;
  auto It = FSourceStyles->find(Role);
  return It == FSourceStyles->end() ? nullptr : &It->second;
}

TStyleEntry* TStyleResolver::IndexedEntry(const std::string& SelfId) {
  auto It = FIndex.find(SelfId);
  return It == FIndex.end() ? nullptr : It->second;
}

// ---- ranges ----------------------------------------------------------------

void TStyleResolver::ApplySourceParagraph(const TXmlNode& RangeNode, const std::string& Role) {
  const TSourceTypography* T = SourceTypography(Role);
  if (!T) return;
  TStyleEntry* Style = IndexedEntry(GetAttr(RangeNode, "AppliedParagraphStyle"));
  if (!Style) return;
  // The role is recorded on the style for later: ApplySourceRun and ApplySourceInline read it to
  // find the paragraph's typography, so this must run before them for the same range. Ranges
  // sharing a style share the field, and the latest role stands.
  Style->ForwardRole = Role;
  // A style with OwnSource set already carries these metrics, so only ranges with other styles get
  // them as local overrides.
  if (!Style->OwnSource) WriteParagraphMetrics(RangeNode, *T, Role);
  // Inside a table cell the paragraph sits flush whatever its style says.
  if (GetLocalName(RangeNode.parent()) == "Cell") {
    // These zeros come after the metrics above and replace them. Only body loses its first line
    // indent, while body and both captions lose the space before and after.
    if (Role == "body") SetAttr(RangeNode, "FirstLineIndent", "0");
    if (Role == "body" || Role == "tablecaption" || Role == "figurecaption") {
      SetAttr(RangeNode, "SpaceBefore", "0");
      SetAttr(RangeNode, "SpaceAfter", "0");
    }
  }
}

// Writes size, leading, font and face onto a run when its styles do not provide them already. It
// does nothing when source typography is off, the paragraph style is not indexed, or no record
// fits its role.
void TStyleResolver::ApplySourceRun(const TXmlNode& RangeNode, const TXmlNode& RunNode, const std::string& Fmt) {
  if (!FSourceStyles) return;
  const TStyleEntry* Paragraph = IndexedEntry(GetAttr(RangeNode, "AppliedParagraphStyle"));
  if (!Paragraph) return;
  const TSourceTypography* T =
      SourceTypography(Paragraph->ForwardRole.empty() ? Paragraph->Mark : Paragraph->ForwardRole);
  if (!T) return;
  const std::string CharacterSelf = GetAttr(RunNode, "AppliedCharacterStyle");
  if (Paragraph->OwnSource) {
    // The paragraph style carries the typography already: a run needs its
    // own only where its character style sets size, font or leading itself,
    // or where typewriter text needs the mono family.
    if (CharacterSelf.empty() || CharacterSelf == NoCharacterStyle) return;
    TStyleEntry* Character = IndexedEntry(CharacterSelf);
    if (!Character) return;
    // The character style chain is examined once per style and the answer kept on the entry, since
    // many runs may share one style.
    if (!Character->MetricsChecked) {
      for (const TStyleEntry* Entry : StyleChain(Character->Id, "CharacterStyle")) {
        // Entries with OwnSource set do not count as overrides. A size, font or leading on another
        // entry, inherited ones included, is enough to set OverridesMetrics.
        if (Entry->OwnSource) continue;
        const TXmlNode Properties = FindChild(Entry->Node, "Properties");
        if (HasAttr(Entry->Node, "PointSize") || IsNode(FindChild(Properties, "AppliedFont")) ||
            IsNode(FindChild(Properties, "Leading"))) {
          Character->OverridesMetrics = true;
          break;
        }
      }
      Character->MetricsChecked = true;
    }
    // The run is written in two cases: when its character style overrides the metrics, or when the
    // text is typewriter and that style is not an OwnSource one.
    if (!((!Character->OwnSource || Character->OverridesMetrics) && (Has(Fmt, 't') || Character->OverridesMetrics)))
      return;
  }
  std::string Format = Fmt;
  // Without an explicit format the letters come from the character style's mapping, so that a bold
  // style still gets a bold face. An unknown "?" counts as no letters.
  if (Format.empty()) {
    Format = ReverseCharacter(CharacterSelf);
    if (Format == "?") Format.clear();
  }
  WriteRunTypography(RunNode, *T, Format, FMonoFamily);
}

void TStyleResolver::ApplyHeadingNumber(const TXmlNode& RangeNode) {
  if (!FSourceStyles) return;
  const std::vector<TXmlNode> Runs = CharacterRanges(RangeNode);
  if (Runs.empty()) return;
  // Only the first run is changed, so it must be the one holding the number; the heading text
  // after it keeps its own size.
  SetSizeAndLeading(Runs.front(), FNumberSize, FNumberLead);
  SetAttr(Runs.front(), "FontStyle", "Bold");
}

void TStyleResolver::MarkSubcaption(const TXmlNode& RangeNode) {
  if (!FSourceStyles) return;
  // Size and leading go onto the runs, so the paragraph's indents, spacing and alignment stay
  // those of its style or earlier overrides.
  for (const TXmlNode& Run : CharacterRanges(RangeNode)) SetSizeAndLeading(Run, FSubSize, FSubLead);
}

void TStyleResolver::ApplyStarredHeading(const TXmlNode& RangeNode, const std::string& Level) {
  // These levels keep what the range already has. A level without a record, or one whose record is
  // not a heading, is left alone as well.
  if (Level.empty() || Level == "chapter" || Level == "headingstar" || Level == "title") return;
  const TSourceTypography* T = SourceTypography(Level);
  if (!T || !T->Heading) return;
  // The paragraph settings are rewritten for the real level, so a starred subsection gets
  // subsection spacing instead of the general starred heading's. Runs get only size and leading;
  // their font and face are not touched.
  WriteParagraphMetrics(RangeNode, *T, Level);
  for (const TXmlNode& Run : CharacterRanges(RangeNode)) SetSizeAndLeading(Run, T->Size, T->Leading);
}

// Applies a font switch or size change inside a paragraph. Size and leading are written first and
// remain even when the family is missing or unknown and the method returns early.
void TStyleResolver::ApplySourceInline(const TXmlNode& RunNode, const TXmlNode& TextNode, const std::string& Fmt) {
  if (!FSourceStyles) return;
  if (!HasAttr(TextNode, "texfamily") && !HasAttr(TextNode, "texpointsize") && !HasAttr(TextNode, "texrunleading"))
    return;
  SetSizeAndLeading(RunNode, ParseRunDimension(GetAttr(TextNode, "texpointsize"), 512),
                    ParseRunDimension(GetAttr(TextNode, "texrunleading"), 1024));
  const std::string Switch = GetAttr(TextNode, "texfamily");
  std::string Family;
  if (Switch == "sans") {
    Family = FSansFamily;
  } else if (Switch == "mono") {
    Family = FMonoFamily;
  } else if (Switch == "roman") {
    // The roman family is the body record's, that is, the article's main family. Without that
    // record there is nothing to switch to.
    const TSourceTypography* Body = SourceTypography("body");
    if (!Body) return;
    Family = Body->Family;
  }
  // Also reached when the switch has another value or the article gave no family for it; the run
  // then keeps its current font and face.
  if (Family.empty()) return;
  // A run inside a bold heading keeps the heading's weight in its new family.
  std::string Letters = Fmt;
  // The run must already be attached to its paragraph range, since the applied style is read from
  // its parent. The weight is found through ForwardRole alone, so it depends on
  // ApplySourceParagraph having set it.
  if (const TStyleEntry* Paragraph = IndexedEntry(GetAttr(RunNode.parent(), "AppliedParagraphStyle"))) {
    const TSourceTypography* T = SourceTypography(Paragraph->ForwardRole);
    if (T && SameText(T->Face, "Bold")) Letters += 'b';
  }
  SetPropertyElement(RunNode, "AppliedFont", "string", Family);
  // Family and face are written together, because a face name left from the old family, such as
  // "Italic", may not exist in the new one, where it is "Oblique".
  SetAttr(RunNode, "FontStyle", FaceForFamily(Family, Letters));
}
