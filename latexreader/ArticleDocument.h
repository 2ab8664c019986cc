/*
 * Gives the LaTeX reader and the later stages one shared spelling for each element, attribute,
 * paragraph role and special value of the article XML, so that writer and readers cannot drift
 * apart. Constants are grouped by namespace: elements and special values sit directly in article,
 * attributes in article::attr, roles in article::role. A table at the end repeats the names as
 * pairs of kind and text for code that must walk them. The one function turns a file time into a
 * fixed-width UTC string, so two times can be compared as plain strings. No state is held;
 * everything is constant or computed from the argument.
 */
#pragma once
// The article document: the one intermediate format of LaTeX -> IDML. Its
// element names, attribute names and paragraph roles, as the reader writes
// them and every later stage reads them. Names are plain (no namespace),
// case-sensitive; every value is a string; flags are "1".
//
// Element tree: article > blocks (p, table, contents, glossary > entry,
// index, bibposition); table > row > cell > blocks; p > inline (r, math,
// note > p, img, diagram, cite, ref, br). cite and ref are placeholders that
// the reader replaces by runs before it returns.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace article {

// The one form of file times in the document ("yyyymmddhhnnsszzz", UTC), for
// latestsource and for every file time compared with it: local time would
// misorder files around a clock change.
inline std::string FormatSourceStamp(int64_t EpochMs) {
  using namespace std::chrono;
  // Milliseconds since 1970-01-01 00:00 UTC; sys_time carries no time zone, so the machine's local
  // settings cannot affect the result. Worked example: 1700000000123 becomes "20231114221320123",
  // that is 2023-11-14 22:13:20.123.
  const sys_time<milliseconds> T{milliseconds(EpochMs)};
  // floor rounds towards the past, also before 1970, where a plain duration_cast would round
  // towards zero. For EpochMs = -1 it yields 1969-12-31 and the stamp "19691231235959999";
  // rounding towards zero would yield 1970-01-01 with a negative time of day.
  const sys_days Day = floor<days>(T);
  const year_month_day Ymd(Day);
  // The difference takes the finer unit of the two operands, so this counts milliseconds since
  // midnight. Thanks to floor it lies in 0..86399999, which the divisions below rely on. In the
  // example above it is 80000123.
  const int64_t InDay = (T - Day).count();
  // Appends V in decimal to Out, filled with zeros on the left up to Width. Width is a minimum and
  // not a limit: a year of 10000 or more would take five digits, and the stamps would then no
  // longer sort by time as strings.
  auto Put = [](std::string& Out, int64_t V, int Width) {
    std::string D;
    // Only the year can be negative here, since month, day and InDay cannot. Years before 0 all
    // come out as "0000", which keeps a minus sign out of the string but gives up their order
    // among each other.
    if (V < 0) V = 0;
    // Runs at least once, so 0 gives the digit "0" before any filling: V = 0 with Width 2 ends as
    // "00", and V = 5 with Width 3 as "005".
    do {
      // Digits come off the low end, so each is put in front of those already found: 123 grows as
      // "3", "23", "123".
      D.insert(D.begin(), static_cast<char>('0' + V % 10));
      V /= 10;
    } while (V > 0);
    while (static_cast<int>(D.size()) < Width) D.insert(D.begin(), '0');
    // Put only ever appends, so the order of the calls below is the order of the fields in the
    // stamp.
    Out += D;
  };
  // Fields go from the largest unit to the smallest, each with a fixed width: 4+2+2+2+2+2+3 = 17
  // characters for years 0 to 9999. That is what makes string order equal time order; swapping
  // fields or dropping the zeros would break the comparison.
  std::string S;
  // The chrono calendar types convert to numbers only explicitly, hence the casts here and in the
  // next two calls.
  Put(S, static_cast<int>(Ymd.year()), 4);
  Put(S, static_cast<unsigned>(Ymd.month()), 2);
  Put(S, static_cast<unsigned>(Ymd.day()), 2);
  // Needs no remainder, because InDay is below one day and the quotient is at most 23. With
  // 80000123 it is 22.
  Put(S, InDay / 3600000, 2);
  // Division and remainder bind from left to right, so this is whole minutes of the day, then the
  // minute within the hour: 80000123 / 60000 = 1333, and 1333 % 60 = 13.
  Put(S, InDay / 60000 % 60, 2);
  // The same pattern for seconds: 80000123 / 1000 = 80000, and 80000 % 60 = 20.
  Put(S, InDay / 1000 % 60, 2);
  // Three digits, unlike the fields before it, since the remainder runs up to 999. Here it is 123.
  Put(S, InDay % 1000, 3);
  return S;
}

// Tells apart names that share a text. "glossary" is both an element and a role, and "section"
// both an attribute and a role, so a lookup in kVocabulary must match the kind together with the
// text.
enum class TNameKind { Element, Attribute, Role };

// One row of kVocabulary. It says what sort of name it is, but not which elements may carry an
// attribute or which children an element may have.
struct TArticleName {
  TNameKind Kind;
  // Points at a string literal, which lives as long as the program, so nobody frees it. Compare
  // the characters and not the pointers: a name read from a document has another address even when
  // the text is equal.
  const char* Name;
};

// Element names.
inline constexpr const char* kArticle = "article";
// Names are plain C strings, ready for XML calls that take const char*. Being inline constexpr,
// each constant is one object for the whole program and is set before any code runs, so static
// initialisers elsewhere may use it. A new name also needs its own row in kVocabulary, as nothing
// at compile time reports a missing one.
inline constexpr const char* kP = "p";
inline constexpr const char* kTable = "table";
inline constexpr const char* kRow = "row";
// A cell holds blocks again, so a table can stand inside a table. Code that gathers rows or cells
// has to stay with the direct children, or it will also pick up those of an inner table.
inline constexpr const char* kCell = "cell";
inline constexpr const char* kContents = "contents";
// Same text as role::kGlossary, but this one names an element. Code that opens both article and
// article::role with using-directives must qualify the name, since a bare kGlossary would be
// ambiguous there.
inline constexpr const char* kGlossary = "glossary";
inline constexpr const char* kEntry = "entry";
inline constexpr const char* kIndex = "index";
inline constexpr const char* kBibposition = "bibposition";
inline constexpr const char* kR = "r";
inline constexpr const char* kMath = "math";
// Holds p elements while standing inside a p itself, so paragraphs nest. A search for every p
// below the root also finds the paragraphs of notes.
inline constexpr const char* kNote = "note";
inline constexpr const char* kImg = "img";
inline constexpr const char* kDiagram = "diagram";
// This and kRef stay in kVocabulary although they are gone once the reader returns. A check
// against the table alone therefore does not notice a placeholder that was left behind.
inline constexpr const char* kCite = "cite";
inline constexpr const char* kRef = "ref";
inline constexpr const char* kBr = "br";

// Attribute names (root, blocks, cells, inline elements).
namespace attr {
// In this namespace, as for elements and roles, the constant is "k" plus the text with its first
// letter raised. Keeping to that makes a wrong spelling visible at a glance.
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kBook = "book";
// Holds a stamp from FormatSourceStamp. Both sides of a comparison must come from that function,
// because only equal field widths let string order stand for time order.
inline constexpr const char* kLatestsource = "latestsource";
inline constexpr const char* kIndexterms = "indexterms";
inline constexpr const char* kOfflinepages = "offlinepages";
inline constexpr const char* kTexclass = "texclass";
inline constexpr const char* kTexsize = "texsize";
inline constexpr const char* kTexbody = "texbody";
inline constexpr const char* kTexleading = "texleading";
inline constexpr const char* kTexstretch = "texstretch";
inline constexpr const char* kTexindent = "texindent";
inline constexpr const char* kTexskip = "texskip";
inline constexpr const char* kTexfirstbaseline = "texfirstbaseline";
inline constexpr const char* kTexheadheight = "texheadheight";
inline constexpr const char* kTexheadsep = "texheadsep";
inline constexpr const char* kTexfootskip = "texfootskip";
inline constexpr const char* kTexcolumnsep = "texcolumnsep";
inline constexpr const char* kTexindentfirst = "texindentfirst";
inline constexpr const char* kTextwoside = "textwoside";
inline constexpr const char* kTexcolumns = "texcolumns";
inline constexpr const char* kTexitemsep = "texitemsep";
inline constexpr const char* kTextopsep = "textopsep";
inline constexpr const char* kTexfont = "texfont";
inline constexpr const char* kTexsans = "texsans";
inline constexpr const char* kTexmono = "texmono";
inline constexpr const char* kTexcaption = "texcaption";
inline constexpr const char* kTexcaptionbold = "texcaptionbold";
inline constexpr const char* kTexsubcaption = "texsubcaption";
inline constexpr const char* kTexpagestyle = "texpagestyle";
inline constexpr const char* kTexheadleft = "texheadleft";
inline constexpr const char* kTexheadcenter = "texheadcenter";
inline constexpr const char* kTexheadright = "texheadright";
inline constexpr const char* kTexfootleft = "texfootleft";
inline constexpr const char* kTexfootcenter = "texfootcenter";
inline constexpr const char* kTexfootright = "texfootright";
inline constexpr const char* kTexheadrule = "texheadrule";
inline constexpr const char* kTexfootrule = "texfootrule";
inline constexpr const char* kTexheadinkname = "texheadinkname";
inline constexpr const char* kTexheadink = "texheadink";
inline constexpr const char* kTexpaperwidth = "texpaperwidth";
inline constexpr const char* kTexpaperheight = "texpaperheight";
inline constexpr const char* kTexleft = "texleft";
inline constexpr const char* kTexright = "texright";
inline constexpr const char* kTextop = "textop";
inline constexpr const char* kTexbottom = "texbottom";
inline constexpr const char* kTexphysical = "texphysical";
inline constexpr const char* kTexgeometry = "texgeometry";
inline constexpr const char* kLinewidth = "linewidth";
inline constexpr const char* kColumnwidth = "columnwidth";
// Do not select attributes by the start of their names. A test for "tex" also matches this one and
// "textheight", and a test for "text" also matches "textwoside", "textopsep" and "textop".
inline constexpr const char* kTextwidth = "textwidth";
inline constexpr const char* kTexstartpart = "texstartpart";
inline constexpr const char* kTexstartchapter = "texstartchapter";
inline constexpr const char* kTexstarttitle = "texstarttitle";
inline constexpr const char* kTexstartheadingstar = "texstartheadingstar";
inline constexpr const char* kTextheight = "textheight";
inline constexpr const char* kTexturns = "texturns";
inline constexpr const char* kTexturninsets = "texturninsets";
// Its value is one of the strings in namespace role below, so those are compared with the
// attribute's value and not with attribute names.
inline constexpr const char* kRole = "role";
inline constexpr const char* kListlevel = "listlevel";
inline constexpr const char* kListcontinue = "listcontinue";
inline constexpr const char* kManualitem = "manualitem";
inline constexpr const char* kItemprefix = "itemprefix";
inline constexpr const char* kHeading = "heading";
inline constexpr const char* kStar = "star";
inline constexpr const char* kNumber = "number";
inline constexpr const char* kListtitle = "listtitle";
inline constexpr const char* kListforce = "listforce";
inline constexpr const char* kAppendix = "appendix";
inline constexpr const char* kSubcaption = "subcaption";
inline constexpr const char* kKey = "key";
inline constexpr const char* kRefsection = "refsection";
inline constexpr const char* kUnresolved = "unresolved";
inline constexpr const char* kDestkey = "destkey";
inline constexpr const char* kTexmatter = "texmatter";
inline constexpr const char* kTexnoindent = "texnoindent";
inline constexpr const char* kTexbefore = "texbefore";
inline constexpr const char* kPagebefore = "pagebefore";
// Separate from kAlign further down. Lookup goes by the exact text, so a mix-up of the two
// compiles and simply does not find the attribute.
inline constexpr const char* kAlignment = "alignment";
inline constexpr const char* kTitleblock = "titleblock";
inline constexpr const char* kSideways = "sideways";
inline constexpr const char* kLandscape = "landscape";
inline constexpr const char* kFloat = "float";
inline constexpr const char* kFloatid = "floatid";
inline constexpr const char* kPanel = "panel";
inline constexpr const char* kPanelline = "panelline";
inline constexpr const char* kPanelkind = "panelkind";
inline constexpr const char* kPanelwidth = "panelwidth";
inline constexpr const char* kPanelside = "panelside";
inline constexpr const char* kPanelalign = "panelalign";
inline constexpr const char* kTexentry = "texentry";
inline constexpr const char* kTexbibindent = "texbibindent";
inline constexpr const char* kTexenv = "texenv";
inline constexpr const char* kTexglue = "texglue";
inline constexpr const char* kTexarraystretch = "texarraystretch";
inline constexpr const char* kTexcolsep = "texcolsep";
inline constexpr const char* kTexextrarow = "texextrarow";
inline constexpr const char* kResizewidth = "resizewidth";
inline constexpr const char* kWidth = "width";
// One letter away from kWidth, as kKeys is from kKey. Match whole names: a comparison by prefix
// would take "widths" and "widthpt" for "width".
inline constexpr const char* kWidths = "widths";
inline constexpr const char* kHeaderrows = "headerrows";
inline constexpr const char* kFooterrows = "footerrows";
inline constexpr const char* kSkipfirstheader = "skipfirstheader";
inline constexpr const char* kSkiplastfooter = "skiplastfooter";
inline constexpr const char* kColspan = "colspan";
inline constexpr const char* kAlign = "align";
inline constexpr const char* kCovered = "covered";
inline constexpr const char* kRowspan = "rowspan";
inline constexpr const char* kValign = "valign";
inline constexpr const char* kColor = "color";
inline constexpr const char* kTightleft = "tightleft";
inline constexpr const char* kTightright = "tightright";
inline constexpr const char* kRuletop = "ruletop";
inline constexpr const char* kRulebottom = "rulebottom";
// Distinct from kRuletop above, as kTexrulebottom is from kRulebottom. Both spellings are in the
// vocabulary, so setting one does not set the other.
inline constexpr const char* kTexruletop = "texruletop";
inline constexpr const char* kTexrulebottom = "texrulebottom";
inline constexpr const char* kKind = "kind";
inline constexpr const char* kRaw = "raw";
inline constexpr const char* kDepth = "depth";
inline constexpr const char* kType = "type";
inline constexpr const char* kName = "name";
inline constexpr const char* kDescription = "description";
inline constexpr const char* kIndexname = "indexname";
// Shares its text with role::kSection. Here it is the name of an attribute, there a value of the
// role attribute.
inline constexpr const char* kSection = "section";
inline constexpr const char* kOptions = "options";
inline constexpr const char* kFmt = "fmt";
inline constexpr const char* kPosition = "position";
inline constexpr const char* kPointsize = "pointsize";
// A second attribute beside kPointsize, not another spelling of it; code that reads or copies
// sizes has to treat the two separately.
inline constexpr const char* kTexpointsize = "texpointsize";
inline constexpr const char* kTexrunleading = "texrunleading";
inline constexpr const char* kTexfamily = "texfamily";
inline constexpr const char* kTexrgb = "texrgb";
inline constexpr const char* kHref = "href";
inline constexpr const char* kRefkey = "refkey";
inline constexpr const char* kPageref = "pageref";
inline constexpr const char* kPagekey = "pagekey";
inline constexpr const char* kPagestar = "pagestar";
inline constexpr const char* kLinkerror = "linkerror";
inline constexpr const char* kCitekeys = "citekeys";
inline constexpr const char* kTexfill = "texfill";
inline constexpr const char* kSourcefile = "sourcefile";
inline constexpr const char* kDisplay = "display";
inline constexpr const char* kCode = "code";
inline constexpr const char* kEquationtarget = "equationtarget";
inline constexpr const char* kBaretag = "baretag";
inline constexpr const char* kWidthpt = "widthpt";
inline constexpr const char* kHeightpt = "heightpt";
inline constexpr const char* kBaselinept = "baselinept";
inline constexpr const char* kSrc = "src";
inline constexpr const char* kGraphicerror = "graphicerror";
inline constexpr const char* kGraphicpartial = "graphicpartial";
// The only attribute name with capitals inside. Names are case-sensitive, so code that lowers
// names before comparing would miss it.
inline constexpr const char* kOvrantOriginalSrc = "ovrantOriginalSrc";
inline constexpr const char* kSource = "source";
inline constexpr const char* kTint = "tint";
inline constexpr const char* kLinefactor = "linefactor";
inline constexpr const char* kInnerfactor = "innerfactor";
inline constexpr const char* kKeys = "keys";
inline constexpr const char* kPrefix = "prefix";
inline constexpr const char* kSuffix = "suffix";
}  // namespace attr

// Paragraph roles (`role` of p); the last two are written by the story writer.
namespace role {
// Roles are matched as whole strings and carry no further data, so anything else about a paragraph
// has to come from its other attributes.
inline constexpr const char* kBody = "body";
inline constexpr const char* kListitem = "listitem";
inline constexpr const char* kNumberitem = "numberitem";
inline constexpr const char* kDisplaymath = "displaymath";
inline constexpr const char* kBibliography = "bibliography";
// Does not cover figurecaption and tablecaption, which are roles of their own. Code meant for
// captions of every sort has to test all three.
inline constexpr const char* kCaption = "caption";
inline constexpr const char* kFigurecaption = "figurecaption";
inline constexpr const char* kTablecaption = "tablecaption";
inline constexpr const char* kTitle = "title";
inline constexpr const char* kAuthor = "author";
inline constexpr const char* kAffiliation = "affiliation";
inline constexpr const char* kHeadingstar = "headingstar";
// From here to kSubparagraph the constants follow the LaTeX sectioning order from the highest
// level down. The strings themselves hold no level, so code that needs a depth must map them, and
// sorting them as text would not give this order.
inline constexpr const char* kPart = "part";
inline constexpr const char* kChapter = "chapter";
inline constexpr const char* kSection = "section";
inline constexpr const char* kSubsection = "subsection";
inline constexpr const char* kSubsubsection = "subsubsection";
// The LaTeX sectioning level between subsubsection and subparagraph. It is not the p element,
// which carries this text only as the value of its role.
inline constexpr const char* kParagraph = "paragraph";
inline constexpr const char* kSubparagraph = "subparagraph";
inline constexpr const char* kKeywords = "keywords";
inline constexpr const char* kAbstract = "abstract";
inline constexpr const char* kQuote = "quote";
inline constexpr const char* kVerbatim = "verbatim";
inline constexpr const char* kTheorem = "theorem";
inline constexpr const char* kDefinition = "definition";
inline constexpr const char* kProof = "proof";
inline constexpr const char* kGlossary = "glossary";
// This role and the next are in kVocabulary like the rest, so a check against the table accepts
// them at any stage, also before the story writer has run.
inline constexpr const char* kContentsentry = "contentsentry";
inline constexpr const char* kIndexentry = "indexentry";
}  // namespace role

// Every name above, for readers that validate or list the vocabulary.
inline constexpr TArticleName kVocabulary[] = {
    {TNameKind::Element, kArticle},
    {TNameKind::Element, kP},
    {TNameKind::Element, kTable},
    {TNameKind::Element, kRow},
    {TNameKind::Element, kCell},
    {TNameKind::Element, kContents},
    {TNameKind::Element, kGlossary},
    {TNameKind::Element, kEntry},
    {TNameKind::Element, kIndex},
    {TNameKind::Element, kBibposition},
    {TNameKind::Element, kR},
    {TNameKind::Element, kMath},
    {TNameKind::Element, kNote},
    {TNameKind::Element, kImg},
    {TNameKind::Element, kDiagram},
    {TNameKind::Element, kCite},
    {TNameKind::Element, kRef},
    {TNameKind::Element, kBr},
    {TNameKind::Attribute, attr::kLanguage},
    {TNameKind::Attribute, attr::kBook},
    {TNameKind::Attribute, attr::kLatestsource},
    {TNameKind::Attribute, attr::kIndexterms},
    {TNameKind::Attribute, attr::kOfflinepages},
    {TNameKind::Attribute, attr::kTexclass},
    {TNameKind::Attribute, attr::kTexsize},
    {TNameKind::Attribute, attr::kTexbody},
    {TNameKind::Attribute, attr::kTexleading},
    {TNameKind::Attribute, attr::kTexstretch},
    {TNameKind::Attribute, attr::kTexindent},
    {TNameKind::Attribute, attr::kTexskip},
    {TNameKind::Attribute, attr::kTexfirstbaseline},
    {TNameKind::Attribute, attr::kTexheadheight},
    {TNameKind::Attribute, attr::kTexheadsep},
    {TNameKind::Attribute, attr::kTexfootskip},
    {TNameKind::Attribute, attr::kTexcolumnsep},
    {TNameKind::Attribute, attr::kTexindentfirst},
    {TNameKind::Attribute, attr::kTextwoside},
    {TNameKind::Attribute, attr::kTexcolumns},
    {TNameKind::Attribute, attr::kTexitemsep},
    {TNameKind::Attribute, attr::kTextopsep},
    {TNameKind::Attribute, attr::kTexfont},
    {TNameKind::Attribute, attr::kTexsans},
    {TNameKind::Attribute, attr::kTexmono},
    {TNameKind::Attribute, attr::kTexcaption},
    {TNameKind::Attribute, attr::kTexcaptionbold},
    {TNameKind::Attribute, attr::kTexsubcaption},
    {TNameKind::Attribute, attr::kTexpagestyle},
    {TNameKind::Attribute, attr::kTexheadleft},
    {TNameKind::Attribute, attr::kTexheadcenter},
    {TNameKind::Attribute, attr::kTexheadright},
    {TNameKind::Attribute, attr::kTexfootleft},
    {TNameKind::Attribute, attr::kTexfootcenter},
    {TNameKind::Attribute, attr::kTexfootright},
    {TNameKind::Attribute, attr::kTexheadrule},
    {TNameKind::Attribute, attr::kTexfootrule},
    {TNameKind::Attribute, attr::kTexheadinkname},
    {TNameKind::Attribute, attr::kTexheadink},
    {TNameKind::Attribute, attr::kTexpaperwidth},
    {TNameKind::Attribute, attr::kTexpaperheight},
    {TNameKind::Attribute, attr::kTexleft},
    {TNameKind::Attribute, attr::kTexright},
    {TNameKind::Attribute, attr::kTextop},
    {TNameKind::Attribute, attr::kTexbottom},
    {TNameKind::Attribute, attr::kTexphysical},
    {TNameKind::Attribute, attr::kTexgeometry},
    {TNameKind::Attribute, attr::kLinewidth},
    {TNameKind::Attribute, attr::kColumnwidth},
    {TNameKind::Attribute, attr::kTextwidth},
    {TNameKind::Attribute, attr::kTexstartpart},
    {TNameKind::Attribute, attr::kTexstartchapter},
    {TNameKind::Attribute, attr::kTexstarttitle},
    {TNameKind::Attribute, attr::kTexstartheadingstar},
    {TNameKind::Attribute, attr::kTextheight},
    {TNameKind::Attribute, attr::kTexturns},
    {TNameKind::Attribute, attr::kTexturninsets},
    {TNameKind::Attribute, attr::kRole},
    {TNameKind::Attribute, attr::kListlevel},
    {TNameKind::Attribute, attr::kListcontinue},
    {TNameKind::Attribute, attr::kManualitem},
    {TNameKind::Attribute, attr::kItemprefix},
    {TNameKind::Attribute, attr::kHeading},
    {TNameKind::Attribute, attr::kStar},
    {TNameKind::Attribute, attr::kNumber},
    {TNameKind::Attribute, attr::kListtitle},
    {TNameKind::Attribute, attr::kListforce},
    {TNameKind::Attribute, attr::kAppendix},
    {TNameKind::Attribute, attr::kSubcaption},
    {TNameKind::Attribute, attr::kKey},
    {TNameKind::Attribute, attr::kRefsection},
    {TNameKind::Attribute, attr::kUnresolved},
    {TNameKind::Attribute, attr::kDestkey},
    {TNameKind::Attribute, attr::kTexmatter},
    {TNameKind::Attribute, attr::kTexnoindent},
    {TNameKind::Attribute, attr::kTexbefore},
    {TNameKind::Attribute, attr::kPagebefore},
    {TNameKind::Attribute, attr::kAlignment},
    {TNameKind::Attribute, attr::kTitleblock},
    {TNameKind::Attribute, attr::kSideways},
    {TNameKind::Attribute, attr::kLandscape},
    {TNameKind::Attribute, attr::kFloat},
    {TNameKind::Attribute, attr::kFloatid},
    {TNameKind::Attribute, attr::kPanel},
    {TNameKind::Attribute, attr::kPanelline},
    {TNameKind::Attribute, attr::kPanelkind},
    {TNameKind::Attribute, attr::kPanelwidth},
    {TNameKind::Attribute, attr::kPanelside},
    {TNameKind::Attribute, attr::kPanelalign},
    {TNameKind::Attribute, attr::kTexentry},
    {TNameKind::Attribute, attr::kTexbibindent},
    {TNameKind::Attribute, attr::kTexenv},
    {TNameKind::Attribute, attr::kTexglue},
    {TNameKind::Attribute, attr::kTexarraystretch},
    {TNameKind::Attribute, attr::kTexcolsep},
    {TNameKind::Attribute, attr::kTexextrarow},
    {TNameKind::Attribute, attr::kResizewidth},
    {TNameKind::Attribute, attr::kWidth},
    {TNameKind::Attribute, attr::kWidths},
    {TNameKind::Attribute, attr::kHeaderrows},
    {TNameKind::Attribute, attr::kFooterrows},
    {TNameKind::Attribute, attr::kSkipfirstheader},
    {TNameKind::Attribute, attr::kSkiplastfooter},
    {TNameKind::Attribute, attr::kColspan},
    {TNameKind::Attribute, attr::kAlign},
    {TNameKind::Attribute, attr::kCovered},
    {TNameKind::Attribute, attr::kRowspan},
    {TNameKind::Attribute, attr::kValign},
    {TNameKind::Attribute, attr::kColor},
    {TNameKind::Attribute, attr::kTightleft},
    {TNameKind::Attribute, attr::kTightright},
    {TNameKind::Attribute, attr::kRuletop},
    {TNameKind::Attribute, attr::kRulebottom},
    {TNameKind::Attribute, attr::kTexruletop},
    {TNameKind::Attribute, attr::kTexrulebottom},
    {TNameKind::Attribute, attr::kKind},
    {TNameKind::Attribute, attr::kRaw},
    {TNameKind::Attribute, attr::kDepth},
    {TNameKind::Attribute, attr::kType},
    {TNameKind::Attribute, attr::kName},
    {TNameKind::Attribute, attr::kDescription},
    {TNameKind::Attribute, attr::kIndexname},
    {TNameKind::Attribute, attr::kSection},
    {TNameKind::Attribute, attr::kOptions},
    {TNameKind::Attribute, attr::kFmt},
    {TNameKind::Attribute, attr::kPosition},
    {TNameKind::Attribute, attr::kPointsize},
    {TNameKind::Attribute, attr::kTexpointsize},
    {TNameKind::Attribute, attr::kTexrunleading},
    {TNameKind::Attribute, attr::kTexfamily},
    {TNameKind::Attribute, attr::kTexrgb},
    {TNameKind::Attribute, attr::kHref},
    {TNameKind::Attribute, attr::kRefkey},
    {TNameKind::Attribute, attr::kPageref},
    {TNameKind::Attribute, attr::kPagekey},
    {TNameKind::Attribute, attr::kPagestar},
    {TNameKind::Attribute, attr::kLinkerror},
    {TNameKind::Attribute, attr::kCitekeys},
    {TNameKind::Attribute, attr::kTexfill},
    {TNameKind::Attribute, attr::kSourcefile},
    {TNameKind::Attribute, attr::kDisplay},
    {TNameKind::Attribute, attr::kCode},
    {TNameKind::Attribute, attr::kEquationtarget},
    {TNameKind::Attribute, attr::kBaretag},
    {TNameKind::Attribute, attr::kWidthpt},
    {TNameKind::Attribute, attr::kHeightpt},
    {TNameKind::Attribute, attr::kBaselinept},
    {TNameKind::Attribute, attr::kSrc},
    {TNameKind::Attribute, attr::kGraphicerror},
    {TNameKind::Attribute, attr::kGraphicpartial},
    {TNameKind::Attribute, attr::kOvrantOriginalSrc},
    {TNameKind::Attribute, attr::kSource},
    {TNameKind::Attribute, attr::kTint},
    {TNameKind::Attribute, attr::kLinefactor},
    {TNameKind::Attribute, attr::kInnerfactor},
    {TNameKind::Attribute, attr::kKeys},
    {TNameKind::Attribute, attr::kPrefix},
    {TNameKind::Attribute, attr::kSuffix},
    {TNameKind::Role, role::kBody},
    {TNameKind::Role, role::kListitem},
    {TNameKind::Role, role::kNumberitem},
    {TNameKind::Role, role::kDisplaymath},
    {TNameKind::Role, role::kBibliography},
    {TNameKind::Role, role::kCaption},
    {TNameKind::Role, role::kFigurecaption},
    {TNameKind::Role, role::kTablecaption},
    {TNameKind::Role, role::kTitle},
    {TNameKind::Role, role::kAuthor},
    {TNameKind::Role, role::kAffiliation},
    {TNameKind::Role, role::kHeadingstar},
    {TNameKind::Role, role::kPart},
    {TNameKind::Role, role::kChapter},
    {TNameKind::Role, role::kSection},
    {TNameKind::Role, role::kSubsection},
    {TNameKind::Role, role::kSubsubsection},
    {TNameKind::Role, role::kParagraph},
    {TNameKind::Role, role::kSubparagraph},
    {TNameKind::Role, role::kKeywords},
    {TNameKind::Role, role::kAbstract},
    {TNameKind::Role, role::kQuote},
    {TNameKind::Role, role::kVerbatim},
    {TNameKind::Role, role::kTheorem},
    {TNameKind::Role, role::kDefinition},
    {TNameKind::Role, role::kProof},
    {TNameKind::Role, role::kGlossary},
    {TNameKind::Role, role::kContentsentry},
    {TNameKind::Role, role::kIndexentry},
};

// Values with a fixed meaning.
inline constexpr const char* kFlagOn = "1";
// Spelled with a capital, unlike the role values, and compared case-sensitively, so "superscript"
// would not match. The constants of this group are values and not names, which is why kVocabulary
// does not list them.
inline constexpr const char* kSuperscript = "Superscript";
inline constexpr const char* kSubscript = "Subscript";
inline constexpr const char* kPageRefLink = "link";
// Same text as attr::kStar, but a value and not an attribute name; the two constants should not
// stand in for each other.
inline constexpr const char* kPageRefStar = "star";
// Destination keys of hyper targets and first glossary uses.
inline constexpr std::string_view kHyperTargetPrefix = "hypertarget:";
// The prefixes differ from their first letter on, so a hyper target and a glossary entry with the
// same name still get different keys: "x" gives "hypertarget:x" and "glossary:x". The colon is
// part of the prefix. As a string_view it knows its length, 9 here, so the rest of a key starts at
// that offset.
inline constexpr std::string_view kGlossaryKeyPrefix = "glossary:";

}  // namespace article
