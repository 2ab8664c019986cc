// The built-in document commands that shape text and structure: the title
// block, matter, sectioning and captions, scripts, accents, quotes, fonts,
// sizes, colour, boxes, footnotes, beamer overlays, list items, vertical
// space, alignment, breaks, margin notes and text symbols. What the template
// decides instead is said in a warning, never silently dropped.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "foundation/OvrantXml.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using namespace article;
using View = std::u16string_view;

namespace {

// A kind stands for one case of TextCommand. Commands that read their arguments alike share it,
// and the case tells them apart by the row's Value or by the name.
enum class TText {
  EnsureMath, TitleField, MakeTitle, Matter, Heading, Caption, Keywords, Script, NewBlock, Accent, Detokenize,
  Quote, FontArg, FontDecl, Color, Box, FootnoteMark, Footnote, Beamer, Item, Length, VSpace, NoIndent,
  Skip, NotReproduced, Size, Family, Ignored, ColumnBreak, Space, Par, Align, PageBreak, MarginPar, LineBreak,
  Character, Logo, And, Today, Letter, AmsField, Glue, BeamerLayout, CaptionName, Phantom, MemoirLayout,
  MemoirDepth, MemoirRef, SlashFraction
};

// What Value means depends on Kind: a format letter for fonts, a digit counting braced arguments
// for layout commands, two parts split by "|" for caption names and memoir references. Most kinds
// leave it empty and go by the name.
struct TTextRow {
  View Name;
  TText Kind;
  View Value;  // the mark, letter, character or size the command stands for
};

// The lookup map points into this table. If a name stood here twice, the first row would win,
// since emplace does not replace.
constexpr TTextRow kTextCommands[] = {
    {u"ensuremath", TText::EnsureMath, u""},
    {u"title", TText::TitleField, u""},
    {u"subtitle", TText::TitleField, u""},
    {u"author", TText::TitleField, u""},
    {u"date", TText::TitleField, u""},
    {u"affiliation", TText::TitleField, u""},
    {u"affil", TText::TitleField, u""},
    {u"institute", TText::TitleField, u""},
    {u"address", TText::AmsField, u""},
    {u"curraddr", TText::AmsField, u""},
    {u"email", TText::AmsField, u""},
    {u"urladdr", TText::AmsField, u""},
    {u"dedicatory", TText::AmsField, u""},
    {u"subjclass", TText::AmsField, u""},
    {u"maketitle", TText::MakeTitle, u""},
    {u"titlepage", TText::MakeTitle, u""},
    {u"frontmatter", TText::Matter, u"front"},
    {u"mainmatter", TText::Matter, u"main"},
    {u"backmatter", TText::Matter, u"back"},
    {u"appendix", TText::Matter, u""},
    {u"part", TText::Heading, u""},
    {u"chapter", TText::Heading, u""},
    {u"section", TText::Heading, u""},
    {u"subsection", TText::Heading, u""},
    {u"subsubsection", TText::Heading, u""},
    {u"paragraph", TText::Heading, u""},
    {u"subparagraph", TText::Heading, u""},
    {u"caption", TText::Caption, u""},
    {u"captionof", TText::Caption, u""},
    {u"keywords", TText::Keywords, u""},
    {u"textsuperscript", TText::Script, u"Superscript"},
    {u"textsubscript", TText::Script, u"Subscript"},
    {u"tnote", TText::Script, u"Superscript"},
    {u"inst", TText::Script, u"Superscript"},
    {u"newblock", TText::NewBlock, u""},
    {u"'", TText::Accent, u"\u0301"},
    {u"\"", TText::Accent, u"\u0308"},
    {u"^", TText::Accent, u"\u0302"},
    {u"~", TText::Accent, u"\u0303"},
    {u"c", TText::Accent, u"\u0327"},
    {u"v", TText::Accent, u"\u030C"},
    {u"`", TText::Accent, u"\u0300"},
    {u"=", TText::Accent, u"\u0304"},
    {u".", TText::Accent, u"\u0307"},
    {u"u", TText::Accent, u"\u0306"},
    {u"k", TText::Accent, u"\u0328"},
    {u"r", TText::Accent, u"\u030A"},
    {u"H", TText::Accent, u"\u030B"},
    {u"d", TText::Accent, u"\u0323"},
    {u"b", TText::Accent, u"\u0331"},
    {u"detokenize", TText::Detokenize, u""},
    {u"textquotedblleft", TText::Quote, u"\u201C"},
    {u"textquotedblright", TText::Quote, u"\u201D"},
    {u"textbf", TText::FontArg, u"b"},
    {u"textit", TText::FontArg, u"i"},
    {u"textsl", TText::FontArg, u"i"},
    {u"emph", TText::FontArg, u"i"},
    {u"underline", TText::FontArg, u"u"},
    {u"texttt", TText::FontArg, u"t"},
    {u"textrm", TText::FontArg, u""},
    {u"textnormal", TText::FontArg, u""},
    {u"mbox", TText::FontArg, u""},
    {u"textsf", TText::FontArg, u""},
    {u"textsc", TText::FontArg, u""},
    {u"textup", TText::FontArg, u""},
    {u"bfseries", TText::FontDecl, u"b"},
    {u"itshape", TText::FontDecl, u"i"},
    {u"em", TText::FontDecl, u"i"},
    {u"ttfamily", TText::FontDecl, u"t"},
    {u"normalfont", TText::FontDecl, u"i"},
    // The old one-word switches act as the declarations they abbreviate.
    {u"bf", TText::FontDecl, u"b"},
    {u"it", TText::FontDecl, u"i"},
    {u"sl", TText::FontDecl, u"i"},
    {u"slshape", TText::FontDecl, u"i"},
    {u"tt", TText::FontDecl, u"t"},
    {u"upshape", TText::FontDecl, u""},
    {u"mdseries", TText::FontDecl, u""},
    {u"textcolor", TText::Color, u""},
    {u"color", TText::Color, u""},
    {u"resizebox", TText::Box, u""},
    {u"scalebox", TText::Box, u""},
    {u"rotatebox", TText::Box, u""},
    {u"makebox", TText::Box, u""},
    {u"framebox", TText::Box, u""},
    {u"parbox", TText::Box, u""},
    {u"fbox", TText::Box, u""},
    {u"raisebox", TText::Box, u""},
    {u"colorbox", TText::Box, u""},
    {u"fcolorbox", TText::Box, u""},
    {u"foreignlanguage", TText::Box, u""},
    {u"texorpdfstring", TText::Box, u""},
    {u"rlap", TText::Box, u""},
    {u"llap", TText::Box, u""},
    // Invisible boxes: only their size counts, so nothing is printed.
    {u"phantom", TText::Phantom, u""},
    {u"hphantom", TText::Phantom, u""},
    {u"vphantom", TText::Phantom, u""},
    {u"footnotemark", TText::FootnoteMark, u""},
    {u"footnote", TText::Footnote, u""},
    {u"thanks", TText::Footnote, u""},
    {u"footnotetext", TText::Footnote, u""},
    {u"frame", TText::Beamer, u""},
    {u"alert", TText::Beamer, u""},
    {u"only", TText::Beamer, u""},
    {u"visible", TText::Beamer, u""},
    {u"uncover", TText::Beamer, u""},
    {u"pause", TText::Beamer, u""},
    {u"onslide", TText::Beamer, u""},
    {u"frametitle", TText::Beamer, u""},
    // Beamer commands that only set the presentation's layout, with the
    // number of braced arguments they take ("t": \setbeamertemplate's form).
    {u"setbeamertemplate", TText::BeamerLayout, u"t"},
    {u"setbeamercolor", TText::BeamerLayout, u"2"},
    {u"setbeamerfont", TText::BeamerLayout, u"2"},
    {u"setbeamersize", TText::BeamerLayout, u"1"},
    {u"setbeamercovered", TText::BeamerLayout, u"1"},
    {u"addtobeamertemplate", TText::BeamerLayout, u"3"},
    {u"usetheme", TText::BeamerLayout, u"1"},
    {u"usecolortheme", TText::BeamerLayout, u"1"},
    {u"usefonttheme", TText::BeamerLayout, u"1"},
    {u"useinnertheme", TText::BeamerLayout, u"1"},
    {u"useoutertheme", TText::BeamerLayout, u"1"},
    {u"beamerdefaultoverlayspecification", TText::BeamerLayout, u"1"},
    {u"logo", TText::BeamerLayout, u"1"},
    {u"subject", TText::BeamerLayout, u"1"},
    {u"beamertemplatebookbibitems", TText::BeamerLayout, u"0"},
    {u"beamertemplatearticlebibitems", TText::BeamerLayout, u"0"},
    {u"beamertemplateonlinebibitems", TText::BeamerLayout, u"0"},
    {u"beamertemplatetextbibitems", TText::BeamerLayout, u"0"},
    {u"beamertemplatenavigationsymbolsempty", TText::BeamerLayout, u"0"},
    {u"beamertemplatetransparentcovered", TText::BeamerLayout, u"0"},
    {u"beamertemplatetransparentcovereddynamic", TText::BeamerLayout, u"0"},
    {u"beamertemplateballitem", TText::BeamerLayout, u"0"},
    {u"beamertemplatenumberedballsectiontoc", TText::BeamerLayout, u"0"},
    // memoir's layout settings, with the number of braced arguments they take.
    {u"firmlists", TText::MemoirLayout, u"0"},
    {u"tightlists", TText::MemoirLayout, u"0"},
    {u"midsloppy", TText::MemoirLayout, u"0"},
    {u"chapterstyle", TText::MemoirLayout, u"1"},
    {u"aliaspagestyle", TText::MemoirLayout, u"2"},
    {u"setsecheadstyle", TText::MemoirLayout, u"1"},
    {u"setsubsecheadstyle", TText::MemoirLayout, u"1"},
    // memoir's numbering and contents depths, named by a division.
    {u"setsecnumdepth", TText::MemoirDepth, u"s"},
    {u"maxsecnumdepth", TText::MemoirDepth, u"s"},
    {u"settocdepth", TText::MemoirDepth, u"t"},
    {u"maxtocdepth", TText::MemoirDepth, u"t"},
    // memoir's named references: the words before the reference, then the
    // reference command.
    {u"fref", TText::MemoirRef, u"Figure~|ref"},
    {u"tref", TText::MemoirRef, u"Table~|ref"},
    {u"pref", TText::MemoirRef, u"page~|pageref"},
    {u"Aref", TText::MemoirRef, u"Appendix~|ref"},
    {u"Bref", TText::MemoirRef, u"Book~|ref"},
    {u"Pref", TText::MemoirRef, u"Part~|ref"},
    {u"Cref", TText::MemoirRef, u"Chapter~|ref"},
    {u"Sref", TText::MemoirRef, u"\\S|ref"},
    {u"slashfrac", TText::SlashFraction, u""},
    {u"item", TText::Item, u""},
    {u"setlength", TText::Length, u""},
    {u"addtolength", TText::Length, u""},
    {u"rule", TText::Length, u""},
    {u"addcontentsline", TText::Length, u""},
    {u"noindent", TText::NoIndent, u""},
    {u"smallskip", TText::Skip, u""},
    {u"medskip", TText::Skip, u""},
    {u"bigskip", TText::Skip, u""},
    {u"vspace", TText::VSpace, u""},
    {u"vskip", TText::Glue, u""},
    {u"hskip", TText::Glue, u""},
    {u"hspace", TText::NotReproduced, u""},
    {u"captionsetup", TText::NotReproduced, u""},
    {u"thispagestyle", TText::NotReproduced, u""},
    {u"fontencoding", TText::NotReproduced, u""},
    {u"fontfamily", TText::NotReproduced, u""},
    {u"hypersetup", TText::NotReproduced, u""},
    {u"small", TText::Size, u"10"},
    {u"normalsize", TText::Size, u"11"},
    {u"large", TText::Size, u"12"},
    {u"Large", TText::Size, u"14.4"},
    {u"LARGE", TText::Size, u"17.28"},
    {u"huge", TText::Size, u"20.74"},
    {u"Huge", TText::Size, u"24.88"},
    {u"scriptsize", TText::Size, u""},
    {u"footnotesize", TText::Size, u""},
    {u"sffamily", TText::Family, u"sans"},
    {u"sf", TText::Family, u"sans"},
    {u"rmfamily", TText::Family, u""},
    {u"rm", TText::Family, u""},
    {u"raggedcolumns", TText::Ignored, u""},
    {u"hfill", TText::Ignored, u""},
    {u"hfil", TText::Ignored, u""},
    {u"vfill", TText::Ignored, u""},
    {u"vfil", TText::Ignored, u""},
    {u"arraybackslash", TText::Ignored, u""},
    {u"selectfont", TText::Ignored, u""},
    {u"phantomsection", TText::Ignored, u""},
    {u"ignorespaces", TText::Ignored, u""},
    {u"relax", TText::Ignored, u""},
    // Line breaking and page filling are the template's.
    {u"sloppy", TText::Ignored, u""},
    {u"fussy", TText::Ignored, u""},
    {u"raggedbottom", TText::Ignored, u""},
    {u"flushbottom", TText::Ignored, u""},
    {u"protect", TText::Ignored, u""},
    {u"sc", TText::Ignored, u""},
    {u"scshape", TText::Ignored, u""},
    {u"@", TText::Ignored, u""},
    // "@" is always a letter here, so the catcode switches change nothing.
    {u"makeatletter", TText::Ignored, u""},
    {u"makeatother", TText::Ignored, u""},
    {u"columnbreak", TText::ColumnBreak, u""},
    {u"enspace", TText::Space, u"\u2002"},
    {u"enskip", TText::Space, u"\u2002"},
    {u"quad", TText::Space, u"\u2003"},
    {u"qquad", TText::Space, u"\u2003\u2003"},
    {u",", TText::Space, u"\u2009"},
    {u"nobreakspace", TText::Space, u"\u00A0"},
    {u"par", TText::Par, u""},
    {u"centering", TText::Align, u"c"},
    {u"raggedright", TText::Align, u"l"},
    {u"raggedleft", TText::Align, u"r"},
    {u"newpage", TText::PageBreak, u""},
    {u"clearpage", TText::PageBreak, u""},
    {u"cleardoublepage", TText::PageBreak, u""},
    {u"marginpar", TText::MarginPar, u""},
    {u"\\", TText::LineBreak, u""},
    {u"newline", TText::LineBreak, u""},
    {u"linebreak", TText::LineBreak, u""},
    {u"%", TText::Character, u"%"},
    {u"$", TText::Character, u"$"},
    {u"&", TText::Character, u"&"},
    {u"#", TText::Character, u"#"},
    {u"_", TText::Character, u"_"},
    {u"{", TText::Character, u"{"},
    {u"}", TText::Character, u"}"},
    {u" ", TText::Character, u" "},
    {u"-", TText::Character, u"\u00AD"},
    {u"LaTeX", TText::Logo, u"LaTeX"},
    {u"LaTeXe", TText::Logo, u"LaTeX2\u03B5"},
    {u"TeX", TText::Logo, u"TeX"},
    {u"AmS", TText::Logo, u"AMS"},
    {u"and", TText::And, u""},
    {u"today", TText::Today, u""},
    // The names the classes print, in English and in Russian.
    {u"abstractname", TText::CaptionName, u"Abstract|Аннотация"},
    {u"appendixname", TText::CaptionName, u"Appendix|Приложение"},
    {u"contentsname", TText::CaptionName, u"Contents|Содержание"},
    {u"refname", TText::CaptionName, u"References|Список литературы"},
    {u"bibname", TText::CaptionName, u"Bibliography|Литература"},
    {u"figurename", TText::CaptionName, u"Figure|Рис."},
    {u"tablename", TText::CaptionName, u"Table|Таблица"},
    {u"indexname", TText::CaptionName, u"Index|Предметный указатель"},
    {u"chaptername", TText::CaptionName, u"Chapter|Глава"},
    {u"partname", TText::CaptionName, u"Part|Часть"},
    {u"proofname", TText::CaptionName, u"Proof|Доказательство"},
    {u"listfigurename", TText::CaptionName, u"List of Figures|Список иллюстраций"},
    {u"listtablename", TText::CaptionName, u"List of Tables|Список таблиц"},
    {u"textbackslash", TText::Letter, u"\\"},
    {u"textasciitilde", TText::Letter, u"~"},
    {u"textasciicircum", TText::Letter, u"^"},
    {u"textemdash", TText::Letter, u"\u2014"},
    {u"textendash", TText::Letter, u"\u2013"},
    {u"ldots", TText::Letter, u"\u2026"},
    {u"dots", TText::Letter, u"\u2026"},
    {u"ss", TText::Letter, u"\u00DF"},
    {u"ae", TText::Letter, u"\u00E6"},
    {u"AE", TText::Letter, u"\u00C6"},
    {u"oe", TText::Letter, u"\u0153"},
    {u"OE", TText::Letter, u"\u0152"},
    {u"o", TText::Letter, u"\u00F8"},
    {u"O", TText::Letter, u"\u00D8"},
    {u"l", TText::Letter, u"\u0142"},
    {u"L", TText::Letter, u"\u0141"},
    {u"aa", TText::Letter, u"\u00E5"},
    {u"AA", TText::Letter, u"\u00C5"},
    {u"i", TText::Letter, u"\u0131"},
    {u"j", TText::Letter, u"\u0237"},
    {u"S", TText::Letter, u"\u00A7"},
    {u"P", TText::Letter, u"\u00B6"},
    // amsthm's end-of-proof mark in text.
    {u"qed", TText::Letter, u"\u25A1"},
};

// Built once, on the first call. The values are addresses of rows in a constant array and so stay
// valid for the whole run.
const std::unordered_map<View, const TTextRow*>& TextCommands() {
  static const std::unordered_map<View, const TTextRow*> Map = [] {
    std::unordered_map<View, const TTextRow*> M;
    for (const TTextRow& Row : kTextCommands) M.emplace(Row.Name, &Row);
    return M;
  }();
  return Map;
}

void RemoveLetter(std::u16string& Fmt, char16_t Letter) { std::erase(Fmt, Letter); }

// Fmt works as a small set of letters: b bold, i italic, u underline, t typewriter. Adding a
// letter only when it is absent means \textbf inside \textbf leaves one "b".
void AddLetter(std::u16string& Fmt, char16_t Letter) {
  if (Fmt.find(Letter) == std::u16string::npos) Fmt += Letter;
}

// \emph and \em: emphasis inside italics is upright.
void ToggleItalic(std::u16string& Fmt) {
  // "bi" becomes "b", and "b" becomes "bi", so nested \emph alternates between italic and upright
  // while the weight stays.
  if (Fmt.find(u'i') != std::u16string::npos) RemoveLetter(Fmt, u'i');
  else Fmt += u'i';
}

// \normalfont and \textnormal reset the font, but an underline is not part of the font and stays:
// "biu" becomes "u", "bi" becomes an empty format.
void KeepUnderline(std::u16string& Fmt) {
  Fmt = Fmt.find(u'u') != std::u16string::npos ? u"u" : u"";
}

// The search goes on behind the inserted text, so a To that contains From is not replaced again.
// From must not be empty: an empty string is found at every position and the loop would not end.
void ReplaceAll(std::u16string& Text, View From, View To) {
  for (size_t At = Text.find(From); At != std::u16string::npos; At = Text.find(From, At + To.size()))
    Text.replace(At, From.size(), To);
}

// At most Units UTF-16 units, never half a surrogate pair.
View CutUnits(View Text, size_t Units) {
  if (Text.size() <= Units) return Text;
  // A high surrogate in the last kept place has its other half behind the cut, so the cut moves
  // back by one. With a limit of 96 and a pair at indexes 95 and 96, 95 units are returned.
  if (Units > 0 && IsHighSurrogate(Text[Units - 1])) --Units;
  return Text.substr(0, Units);
}

// An inch holds 72.27 TeX points but 72 big points, so a length in TeX points shrinks slightly:
// 12pt becomes about 11.955bp.
constexpr double kTexPointInBp = 72.0 / 72.27;

const char16_t* const kEnglishMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                          u"July",    u"August",   u"September", u"October", u"November", u"December"};
// The months are in the genitive, the form Russian uses after a day number. Both arrays are
// indexed by month minus one.
const char16_t* const kRussianMonths[] = {u"января", u"февраля", u"марта",    u"апреля", u"мая",    u"июня",
                                          u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};

// The classes whose \maketitle prints \today when no \date is given (the
// AMS classes and beamer print no date then).
constexpr View kTodayClasses[] = {u"article",  u"report",     u"book",      u"memoir",    u"scrartcl",
                                  u"scrreprt", u"scrbook",    u"extarticle", u"extreport", u"extbook", u"proc"};

// The editions of the subject classification amsart names; another year
// falls back to its default edition, as the class does.
constexpr View kSubjectEditions[] = {u"1991", u"2000", u"2010", u"2020"};
// Used when \subjclass names no edition and also when it names one that is not in the list. It
// must itself be one of the listed editions.
constexpr View kDefaultSubjectEdition = u"2020";

// The levels of memoir's division names (its \toclevel@ values).
constexpr int32_t kNoDivision = -100;

struct TDivisionRow {
  View Name;
  int32_t Level;
};

// Higher values lie deeper. "none" is below and "all" above the real divisions, so as depths they
// take in none or all of them. No row may use the value of kNoDivision, which reports an unknown
// name.
constexpr TDivisionRow kDivisions[] = {
    {u"book", -2},         {u"part", -1},     {u"chapter", 0},       {u"section", 1}, {u"subsection", 2},
    {u"subsubsection", 3}, {u"paragraph", 4}, {u"subparagraph", 5}, {u"none", -10},  {u"all", 50},
};

// Returns kNoDivision for a name that is not in the table. The comparison is exact, so callers
// trim the name first.
int32_t DivisionLevel(View Name) {
  static const std::unordered_map<View, int32_t> Map = [] {
    std::unordered_map<View, int32_t> M;
    for (const TDivisionRow& Row : kDivisions) M.emplace(Row.Name, Row.Level);
    return M;
  }();
  const auto Found = Map.find(Name);
  return Found == Map.end() ? kNoDivision : Found->second;
}

// Comments are removed before trimming, so a field that holds nothing but a comment counts as
// empty.
bool IsBlankText(View Text) { return TrimView(StripComments(Text)).empty(); }

// The text trimmed, with a closing period unless it ends in punctuation
// (amsart's rule for the lines of its title notes).
std::u16string WithPeriod(View Text) {
  // "Primes" becomes "Primes." and "Why primes?" stays. An empty text would become a lone period,
  // so the callers test with IsBlankText first.
  std::u16string Result(TrimView(Text));
  if (Result.empty() || (Result.back() != u'.' && Result.back() != u'?' && Result.back() != u'!')) Result += u'.';
  return Result;
}

// A position behind the end gives false, so a unit that closes the text is not taken for the start
// of a longer word.
bool AsciiLetterAt(View S, size_t P) {
  return P < S.size() && ((S[P] >= u'a' && S[P] <= u'z') || (S[P] >= u'A' && S[P] <= u'Z'));
}

// Only the text is lowered, so Keyword must be given in lower case; "PLUS" then matches "plus".
// The scan moves on success and stays where it was on failure. Scan.P must not lie behind the end,
// or the unsigned subtraction would wrap.
bool ReadKeyword(TScan& Scan, View Keyword) {
  const View S = Scan.S;
  if (S.size() - Scan.P < Keyword.size()) return false;
  for (size_t I = 0; I < Keyword.size(); ++I) {
    char16_t Ch = S[Scan.P + I];
    if (Ch >= u'A' && Ch <= u'Z') Ch = char16_t(Ch + 32);
    if (Ch != Keyword[I]) return false;
  }
  Scan.P += Keyword.size();
  return true;
}

// Takes spaces and tabs but no line breaks, so a length is not searched for across lines through
// this function.
void SkipGlueBlanks(TScan& Scan) {
  while (Scan.P < Scan.S.size() && (Scan.S[Scan.P] == u' ' || Scan.S[Scan.P] == u'\t')) ++Scan.P;
}

}  // namespace

// True for switches without an argument that change the font from here on: FontDecl, Size and
// Family. \color and \centering have other kinds and are not counted.
bool IsTextDeclaration(View Name) {
  const auto Found = TextCommands().find(Name);
  if (Found == TextCommands().end()) return false;
  const TText Kind = Found->second->Kind;
  return Kind == TText::FontDecl || Kind == TText::Size || Kind == TText::Family;
}

// One TeX dimension: signs, a decimal factor and a unit keyword or a
// register (\baselineskip). Stretch and shrink may be infinite (fil, fill,
// filll).
bool ReadTexDimension(TScan& Scan, bool Infinite) {
  static constexpr View kUnits[] = {u"pt", u"pc", u"in", u"bp", u"cm", u"mm", u"dd", u"cc", u"sp",
                                    u"em", u"ex", u"px", u"mu", u"nd", u"nc"};
  const View S = Scan.S;
  // TeX lets signs and blanks mix in front of a number, so "- -3pt" is read like "3pt". The signs
  // are only stepped over; the value is not worked out here. When the function fails, Scan may
  // already stand behind signs and digits, so a caller that must go back passes a copy, as
  // ReadTexGlue does.
  SkipGlueBlanks(Scan);
  while (Scan.P < S.size() && (S[Scan.P] == u'+' || S[Scan.P] == u'-' || S[Scan.P] == u' ')) ++Scan.P;
  const size_t Digits = Scan.P;
  while (Scan.P < S.size() && ((S[Scan.P] >= u'0' && S[Scan.P] <= u'9') || S[Scan.P] == u'.' || S[Scan.P] == u','))
    ++Scan.P;
  const bool HasFactor = Scan.P > Digits;
  SkipGlueBlanks(Scan);
  // A register can follow a factor or stand alone: both "2\baselineskip" and "\parskip" count as a
  // dimension. This test comes before the one for a factor, which would refuse the second.
  if (Scan.P < S.size() && S[Scan.P] == u'\\') {
    View Name;
    ReadControlSequence(Scan, Name);
    return !Name.empty();
  }
  if (!HasFactor) return false;
  if (ReadKeyword(Scan, u"true")) SkipGlueBlanks(Scan);
  // Infinite units are legal only in the stretch and shrink parts, so the caller allows them there
  // alone. The loop takes the further l's: "1fil", "1fill" and "1filll" are all read whole.
  if (Infinite && ReadKeyword(Scan, u"fil")) {
    while (Scan.P < S.size() && (S[Scan.P] == u'l' || S[Scan.P] == u'L')) ++Scan.P;
    return true;
  }
  for (View Unit : kUnits) {
    // Tried on a copy, so a unit that does not fit leaves the scan in front of the next try. A
    // letter right behind the unit rules it out: "2in" is a dimension, while in "2index" the "in"
    // belongs to a word.
    TScan Look = Scan;
    if (ReadKeyword(Look, Unit) && !AsciiLetterAt(S, Look.P)) {
      Scan.P = Look.P;
      return true;
    }
  }
  return false;
}

// The glue after \vskip or \hskip: a dimension, then optional "plus" and
// "minus" parts. Natural is the dimension's text.
bool ReadTexGlue(TScan& Scan, View& Natural) {
  // Works on a copy and writes it back only when the leading dimension was read, so a failure
  // leaves Scan where it was.
  TScan Look = Scan;
  SkipGlueBlanks(Look);
  const size_t From = Look.P;
  if (!ReadTexDimension(Look, false)) return false;
  Natural = Look.S.substr(From, Look.P - From);
  for (View Part : {View(u"plus"), View(u"minus")}) {
    // A part is taken whole or not at all. "3pt plus 1fil minus 2pt" is consumed to its end with
    // Natural "3pt"; in "3pt plus more" no dimension follows, so "plus more" stays as text.
    TScan Next = Look;
    SkipGlueBlanks(Next);
    if (ReadKeyword(Next, Part) && ReadTexDimension(Next, true)) Look = Next;
  }
  Scan = Look;
  return true;
}

// For these exact forms ItemCommand makes the printed letter the reference text too. Another form,
// such as "(\alph*)", still prints a letter, but a reference to it keeps the number or the list's
// own label.
bool IsItemLetterForm(View Print) {
  static constexpr View kForms[] = {u"\\roman*)", u"\\roman*.", u"\\Roman*.", u"\\alph*)", u"\\alph*.", u"\\Alph*."};
  return std::find(std::begin(kForms), std::end(kForms), Print) != std::end(kForms);
}

std::u16string LatexDateText(int Year, int Month, int Day, bool Russian) {
  // A month outside 1 to 12 would index past the arrays, so it gives an empty text. The day and
  // the year are printed as they come.
  if (Month < 1 || Month > 12) return {};
  const std::u16string D = Utf8ToUtf16(std::to_string(Day)), Y = Utf8ToUtf16(std::to_string(Year));
  if (Russian) return D + u" " + kRussianMonths[Month - 1] + u" " + Y + u"\u00A0г.";
  // The parentheses build a string first; a month name and a literal are both pointers and cannot
  // be added. The fifth of March 2024 gives "March 5, 2024", or in Russian "5 марта 2024 г." with
  // a no-break space before the last word.
  return kEnglishMonths[Month - 1] + (u" " + D) + u", " + Y;
}

// FootnoteCommand makes the note Parent while it reads the note's text, so this test finds a
// footnote command inside a footnote.
bool TReader::InNote() const { return IsNode(Parent) && GetLocalName(Parent) == kNote; }

// Names of one document class count as commands only under that class. The class tests repeat
// those in the cases of TextCommand, so the two must be changed together.
bool TReader::IsTextCommandName(View Command) const {
  const auto Found = TextCommands().find(Command);
  // A name that is not in the table can still be \text plus a language, such as \textrussian; the
  // language starts behind the four letters of "text".
  if (Found == TextCommands().end()) return Polyglossia && Command.starts_with(u"text") &&
                                            IsPolyglossiaLanguage(Command.substr(4));
  switch (Found->second->Kind) {
    case TText::Beamer:
    case TText::BeamerLayout:
      return Beamer;
    case TText::MemoirLayout:
    case TText::MemoirDepth:
    case TText::MemoirRef:
    case TText::SlashFraction:
      return ClassName == u"memoir";
    case TText::AmsField:
      return AmsClass;
    default:
      return true;
  }
}

// True means the command is dealt with, which includes one whose required argument could not be
// read. False leaves it to the caller, for instance a beamer command in a document of another
// class.
bool TReader::TextCommand(TScan& Scan, View Command, size_t Start) {
  const auto Found = TextCommands().find(Command);
  if (Found == TextCommands().end()) return Polyglossia && LanguageTextCommand(Scan, Command, Start);
  const TTextRow& Row = *Found->second;
  const size_t AfterName = Scan.P;
  // Gives back whatever arguments a case has read so far by returning to just behind the name, so
  // that PreserveUnsupported starts from the whole command.
  auto FallBack = [&] {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
    return true;
  };
  // Vertical space and \noindent are carried out only directly in the article. Inside a panel or a
  // float the same commands end in a warning.
  const bool ArticleLevel = Parent == Article && Panel == 0 && FloatKind.empty();
  View Arg;
  switch (Row.Kind) {
    case TText::EnsureMath: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // The argument is wrapped again as inline math, so it is math whether or not it stood in
      // math before; the first argument keeps the command as written.
      EmitMath(SourceSince(Scan, Start), false, u"\\(" + Str(Arg) + u"\\)");
      return true;
    }
    case TText::TitleField: {
      View Ignored;
      // Title fields are stored as source and parsed when EmitTitleBlock runs, so a macro defined
      // between \title and \maketitle still takes effect. The optional short form is read past.
      ReadGroup(Scan, Ignored, u'[');
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      if (Command == u"title") Title.assign(Arg);
      else if (Command == u"subtitle") Subtitle.assign(Arg);
      else if (Command == u"date") {
        PubDate.assign(Arg);
        // Set for an empty \date{} as well. EmitTitleBlock can then tell "no date wanted" from "no
        // \date given", where some classes print the current day.
        HasDate = true;
      }
      else if (Command == u"author") {
        // Repeated \author commands add up. The joining \and ends a paragraph when the field is
        // parsed, so the authors come out one below another; affiliations are joined with \par to
        // the same effect.
        if (!Author.empty()) Author += u"\\and ";
        Author.append(Arg);
      } else {
        if (!Affiliation.empty()) Affiliation += u"\\par ";
        Affiliation.append(Arg);
      }
      return true;
    }
    case TText::MakeTitle: {
      // The flag tells the size commands and \thanks that title text is being read. It has to be
      // taken back when an exception passes too, or later text would be treated as part of the
      // title.
      IsTitle = true;
      try {
        EmitTitleBlock();
      } catch (...) {
        IsTitle = false;
        throw;
      }
      IsTitle = false;
      if (IsBook) BreakBefore();
      // Set after the title block has gone out. From here on \keywords in an AMS class is no
      // longer held back for the block but handled where it stands.
      DidTitle = true;
      SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::Matter: {
      EndParagraph();
      // A \label after a change of matter must not take the number of the last heading before it.
      Target.clear();
      if (Command == u"frontmatter" || Command == u"mainmatter") MatterNext.assign(Row.Value);
      if (IsBook) BreakBefore();
      // \appendix starts the chapter and section numbers again and leaves UnnumberedMatter alone.
      // The other three commands decide numbering instead: \mainmatter turns it on, \frontmatter
      // and \backmatter turn it off.
      if (Command == u"appendix") {
        AppendixMode = true;
        ChapterNo = 0;
        SectionNo = 0;
      } else {
        UnnumberedMatter = Command != u"mainmatter";
      }
      SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::Heading:
    case TText::Caption:
    case TText::Keywords: {
      std::u16string Kind = FloatKind;
      // beamer's sectioning commands take a mode or overlay argument (<...>).
      if (Beamer && Row.Kind == TText::Heading) {
        View Overlay;
        ReadDelimitedArgument(Scan, u'<', u'>', Overlay);
      }
      if (Command == u"captionof") {
        if (!RequireGroup(Scan, Command, Start, Arg)) return true;
        // \captionof{table} names its own kind, so it works outside a float and also overrides the
        // kind of the float around it.
        Kind.assign(TrimView(Arg));
      }
      const bool Star = ReadStar(Scan);
      View Short, Text;
      const bool HasShort = ReadGroup(Scan, Short, u'[');
      if (!RequireGroup(Scan, Command, Start, Text)) return true;
      if (Row.Kind == TText::Heading) {
        // Without a bracketed short title the full text serves as the short one.
        StartHeading(Command, Text, Star, HasShort ? Short : Text);
        return true;
      }
      if (Row.Kind == TText::Keywords) {
        // amsart prints the keywords with its title notes; beamer only puts
        // them into the PDF's information.
        if (AmsClass && !DidTitle) AmsKeywords.assign(Text);
        else if (PreambleMode) return FallBack();
        else if (!Beamer) EmitRoleBlock(Text, u"keywords", {});
        return true;
      }
      // Emptied before the kind and the star are looked at, so a \label after an unnumbered
      // caption has no number to take over.
      Target.clear();
      const bool Numbered = Kind == u"figure" || Kind == u"table";
      if (!Star && Numbered) {
        if (!FloatSub) {
          StepCounter(Kind, true, Target);
          // Only the float's own caption numbers the sub-captions after it.
          if (ActiveFloat > 0 && Kind == FloatKind) FloatNumber = Target;
        } else if (++FloatSubNo <= 26) {
          // A sub-caption takes its float's number: the one the float's
          // caption already took, else the one it is going to take.
          std::u16string Value = FloatNumber;
          // The false leaves the counter as it is and only asks for the next number. If figure 5
          // is next, sub-captions placed before the main caption become 5a and 5b, and the main
          // caption then takes 5.
          if (Value.empty()) StepCounter(Kind, false, Value);
          // The letter follows from the count: the third sub-caption is "a" + 3 - 1, which is "c".
          // After 26 the letters run out, and Target stays empty.
          if (!Value.empty()) Target = Value + char16_t(u'a' + FloatSubNo - 1);
        }
      }
      // Captions of figures and tables get a role of their own, such as "figurecaption"; those of
      // other floats are plain captions without a number or a short title.
      if (!Numbered) EmitRoleBlock(Text, u"caption", {});
      else EmitRoleBlock(Text, Kind + u"caption", HasShort ? Short : View());
      return true;
    }
    case TText::Script: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // A nested script replaces the position instead of adding to it, and the saved copy brings
      // the outer one back. The same save and restore, on the normal way and on an exception,
      // guards the other formatting members changed below.
      const std::u16string Saved = TextPosition;
      TextPosition.assign(Row.Value);
      try {
        ParseGroup(Arg);
      } catch (...) {
        TextPosition = Saved;
        throw;
      }
      TextPosition = Saved;
      return true;
    }
    case TText::NewBlock:
      // The break between bibliography blocks becomes a pending space in the current format, not a
      // character written now.
      Space = true;
      SpaceFormat = Fmt;
      SpacePosition = TextPosition;
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Accent: {
      // The base letter is looked for on a copy. An accent can take a braced group or one plain
      // ASCII letter; "@" counts as a letter for command names but is no base for an accent.
      TScan Look = Scan;
      SkipBlanks(Look, false);
      View Base;
      if (Look.Peek() == u'{') {
        if (!ReadGroup(Look, Base, u'{')) return FallBack();
      } else if (Look.P < Look.S.size() && Look.S[Look.P] < 0x80 && IsLetter(Look.S[Look.P]) &&
                 Look.S[Look.P] != u'@') {
        Base = Look.S.substr(Look.P, 1);
        ++Look.P;
      } else {
        return FallBack();
      }
      std::u16string Letter(Base);
      // The dotless forms are recognised inside braces, as in \'{\i}. They are not in the text yet
      // as characters, so they are put in here by hand.
      if (Base == u"\\i") Letter = u"\u0131";
      else if (Base == u"\\j") Letter = u"\u0237";
      // The accent goes on exactly one character, which can take two UTF-16 units. \'{e} passes;
      // \'{ab} and \'{} are kept as unsupported.
      if (Letter.empty() || CharUnits(Letter, 0) != Letter.size()) return FallBack();
      Scan.P = Look.P;
      // Unicode puts a combining mark behind its base, so \'e gives "e" followed by U+0301.
      AddText(Letter + Str(Row.Value));
      return true;
    }
    case TText::Detokenize:
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      AddText(Arg, true);
      return true;
    case TText::Quote:
    case TText::Letter:
    case TText::Logo:
      AddText(Row.Value);
      if (IsLetter(Command[0])) SkipSpacesAfterWord(Scan);
      return true;
    case TText::Character:
      // A control symbol does not swallow the blank behind it, unlike a control word: in "5\% of"
      // the space stays, so nothing is skipped here.
      AddText(Row.Value);
      return true;
    case TText::FontArg: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      const std::u16string SavedFmt = Fmt, SavedFamily = RunFamily;
      if (Command == u"mbox") Warn(std::string("mbox content imported; line wrapping is controlled by InDesign"));
      // \textrm takes away only typewriter and \textnormal everything but an underline, so bold
      // text stays bold in the first and not in the second. \textsc and \mbox have no letter and
      // leave Fmt as it is.
      if (Command == u"textup") RemoveLetter(Fmt, u'i');
      else if (Command == u"textrm") RemoveLetter(Fmt, u't');
      else if (Command == u"textnormal") KeepUnderline(Fmt);
      else if (Command == u"emph") ToggleItalic(Fmt);
      else if (!Row.Value.empty()) AddLetter(Fmt, Row.Value[0]);
      if (Command == u"textsf" || Command == u"textrm" || Command == u"textnormal" || Command == u"texttt") {
        const View Family = Command == u"textsf" ? View(u"sans") : View();
        // The family belongs to a whole run, so text gathered so far has to be written before it
        // changes. Nothing is flushed when the family stays the same, which keeps the run in one
        // piece.
        if (RunFamily != Family) {
          FlushRun();
          RunFamily.assign(Family);
        }
      }
      try {
        ParseGroup(Arg);
      } catch (...) {
        RunFamily = SavedFamily;
        Fmt = SavedFmt;
        throw;
      }
      // Compared with the saved family and not with the requested one, because a declaration
      // inside the argument may have changed it again.
      if (RunFamily != SavedFamily) {
        FlushRun();
        RunFamily = SavedFamily;
      }
      Fmt = SavedFmt;
      return true;
    }
    case TText::FontDecl: {
      // A typewriter or normal font ends a sans-serif stretch, so the family is cleared along with
      // the format change.
      if (!RunFamily.empty() && (Command == u"normalfont" || Command == u"ttfamily" || Command == u"tt")) {
        FlushRun();
        RunFamily.clear();
      }
      if (Command == u"normalfont") KeepUnderline(Fmt);
      else if (Command == u"em") ToggleItalic(Fmt);
      else if (Command == u"upshape") RemoveLetter(Fmt, u'i');
      else if (Command == u"mdseries") RemoveLetter(Fmt, u'b');
      else AddLetter(Fmt, Row.Value[0]);
      SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::Color: {
      View Model, Colour, Text;
      ReadGroup(Scan, Model, u'[');
      if (!RequireGroup(Scan, Command, Start, Colour)) return true;
      const bool WithText = Command == u"textcolor";
      if (WithText && !RequireGroup(Scan, Command, Start, Text)) return true;
      const std::u16string Ink = Physical.ResolveInk(TrimView(Model), TrimView(Colour));
      // An empty ink means the colour could not be resolved. The text of \textcolor is still read,
      // in the colour already in force, so only the colour is lost.
      if (Ink.empty()) {
        Warn(u"Unsupported text color: " + Str(CutUnits(Colour, 96)));
        if (WithText) ParseGroup(Text);
        return true;
      }
      auto Switch = [&] {
        // A blank in front of the coloured text belongs to the old colour, so it is written before
        // the ink changes; the run has to follow it for the same reason.
        if (Space && HaveText) FlushSpace();
        FlushRun();
        TextInk = Ink;
      };
      if (!WithText) {
        // Repeating the current colour changes nothing and so does not split the run.
        if (Ink != TextInk) Switch();
        return true;
      }
      const std::u16string Saved = TextInk;
      Switch();
      try {
        ParseGroup(Text);
      } catch (...) {
        TextInk = Saved;
        throw;
      }
      FlushRun();
      TextInk = Saved;
      return true;
    }
    case TText::Box:
      return BoxCommand(Scan, Command, Start);
    case TText::FootnoteMark: {
      if (InNote()) return FallBack();
      View Key;
      const bool HasKey = ReadGroup(Scan, Key, u'[');
      // One mark can wait at a time. A second mark takes over the place, and the first stays in
      // the text as its source.
      if (IsNode(PendingNote)) Warn(std::string("Unpaired footnote mark preserved literally"));
      EnsureParagraph();
      FlushSpace();
      FlushRun();
      TXmlNode Mark = AddChild(Para, kR);
      // The run holds the command's own source until a \footnotetext turns it into a note. If none
      // comes, the reader of the output still sees the mark.
      SetNodeText(Mark, SourceSince(Scan, Start));
      PendingNote = Mark;
      // The optional number is kept as the key that the \footnotetext must repeat:
      // \footnotemark[2] pairs with \footnotetext[2] but not with a plain \footnotetext.
      PendingNoteKey.assign(HasKey ? Key : View());
      HaveText = true;
      if (!HasKey) SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::Footnote:
      if (Command == u"thanks" && !IsTitle && !InNote()) {
        // The AMS classes take \thanks apart from \author: it belongs to the
        // author given last. Elsewhere, in the preamble, it prints nothing.
        if (AmsClass) {
          if (!RequireGroup(Scan, Command, Start, Arg)) return true;
          // Put back into the author field as source. When the title block is parsed it comes to
          // this case again, now with IsTitle set, and becomes a real footnote. A blank one is
          // dropped, so no empty note appears.
          if (!IsBlankText(Arg)) Author += u"\\thanks{" + Str(Arg) + u"}";
          return true;
        }
        if (PreambleMode) return FallBack();
      }
      return FootnoteCommand(Scan, Command, Start);
    case TText::Beamer: {
      if (!Beamer) return false;
      View Overlay;
      // A page has no overlay steps, so text from all of them is kept and the order is only
      // reported.
      if (ReadDelimitedArgument(Scan, u'<', u'>', Overlay)) Warn(u"Imported overlay order " + Str(Overlay));
      if (Command == u"pause") {
        ReadGroup(Scan, Arg, u'[');
        SkipSpacesAfterWord(Scan);
        return true;
      }
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // A frame title becomes an unnumbered heading. \alert is rewritten as \textbf and parsed
      // again, and the remaining commands print their argument as it is.
      if (Command == u"frametitle") EmitRoleBlock(Arg, u"headingstar", {});
      else if (Command == u"alert") ParseGroup(u"\\textbf{" + Str(Arg) + u"}");
      else ParseGroup(Arg);
      return true;
    }
    case TText::BeamerLayout: {
      if (!Beamer) return false;
      View Ignored;
      ReadStar(Scan);
      if (Row.Value == u"t") {
        // \setbeamertemplate{name}: a predefined template with its options in
        // brackets, or the template's own code in braces.
        if (!ReadGroup(Scan, Ignored, u'{')) return FallBack();
        bool Predefined = false;
        while (ReadGroup(Scan, Ignored, u'[')) Predefined = true;
        // After a predefined template with options a following brace is document text and must
        // stay. Without brackets the brace holds the template's code and is read past.
        if (!Predefined) ReadGroup(Scan, Ignored, u'{');
      } else {
        // Value is a digit character and counts the braced arguments: for "3" the loop runs with
        // 3, 2 and 1. Brackets in front of a group are skipped, and the loop stops early if a
        // group is not there.
        for (char16_t N = Row.Value[0]; N > u'0'; --N) {
          while (ReadGroup(Scan, Ignored, u'[')) {}
          if (!ReadGroup(Scan, Ignored, u'{')) break;
        }
      }
      if (Row.Value == u"0") SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::Phantom: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      Warn(u"Layout directive not reproduced: \\" + Str(Command));
      return true;
    }
    case TText::MemoirLayout: {
      if (ClassName != u"memoir") return false;
      View Ignored;
      ReadStar(Scan);
      for (char16_t N = Row.Value[0]; N > u'0'; --N) {
        ReadGroup(Scan, Ignored, u'[');
        // Here an absent argument goes through RequireGroup and ends the command, unlike in the
        // beamer case, where the loop just stops.
        if (!RequireGroup(Scan, Command, Start, Ignored)) return true;
      }
      if (Row.Value == u"0") SkipSpacesAfterWord(Scan);
      else Warn(u"Layout directive not reproduced: \\" + Str(Command));
      return true;
    }
    case TText::MemoirDepth: {
      if (ClassName != u"memoir") return false;
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // \setsecnumdepth{subsection} sets the numbering depth to 2 and \settocdepth{none} the
      // contents depth to -10. An unknown name changes no depth and the command is kept as
      // unsupported.
      const int32_t Level = DivisionLevel(TrimView(Arg));
      if (Level == kNoDivision) return FallBack();
      (Row.Value == u"s" ? Secnumdepth : TocDepth) = Level;
      return true;
    }
    case TText::MemoirRef: {
      // A cleveref in the document owns \Cref.
      if (ClassName != u"memoir" || (Command == u"Cref" && PackageNamed(u"cleveref"))) return false;
      if (PreambleMode) return FallBack();
      const bool Star = ReadStar(Scan);
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // The part before the bar is printed, the part behind it names the reference command.
      // \fref{a} is parsed as "Figure~\ref{a}" and \pref*{a} as "page~\pageref*{a}", so numbers
      // are resolved in the usual way.
      const size_t Bar = Row.Value.find(u'|');
      const std::u16string Words(Row.Value.substr(0, Bar));
      ParseText(Words + u"\\" + Str(Row.Value.substr(Bar + 1)) + (Star ? u"*{" : u"{") + Str(Arg) + u"}", false);
      return true;
    }
    case TText::SlashFraction: {
      if (ClassName != u"memoir") return false;
      View Denominator;
      if (!RequireGroup(Scan, Command, Start, Arg) || !RequireGroup(Scan, Command, Start, Denominator)) return true;
      // Printed on one line as numerator, slash and denominator, and both parts may hold further
      // commands.
      ParseGroup(Arg);
      AddText(u"/");
      ParseGroup(Denominator);
      return true;
    }
    case TText::Item:
      return ItemCommand(Scan, Command, Start);
    case TText::Length: {
      View Raise, A, B, Text;
      if (Command == u"rule") ReadGroup(Scan, Raise, u'[');
      if (!RequireGroup(Scan, Command, Start, A) || !RequireGroup(Scan, Command, Start, B)) return true;
      if (Command == u"addcontentsline") {
        if (!RequireGroup(Scan, Command, Start, Text)) return true;
        // The usual pair \section*{Aims}\addcontentsline{toc}{section}{Aims} gives a starred
        // heading its contents line. The heading must be the last node of the article and of the
        // named level; the text is then stored on it. Anything else ends in the warning.
        const TXmlNode Last = Article.last_child();
        if (TrimView(A) == u"toc" && Parent == Article && IsNode(Last) && GetAttr(Last, attr::kHeading) == U8(B) &&
            GetAttr(Last, attr::kStar) == kFlagOn) {
          SetAttr(Last, attr::kListtitle, U8(Text));
          SetAttr(Last, attr::kListforce, kFlagOn);
          return true;
        }
      }
      Warn(u"Layout directive not reproduced: \\" + Str(Command));
      return true;
    }
    case TText::NoIndent:
      if (!ArticleLevel) {
        Warn(u"Template controls layout for \\" + Str(Command));
      } else if (!IsNode(Para)) {
        // Remembered for the paragraph that comes next. With a paragraph already open the command
        // has no effect, since its first line has begun.
        NoIndentNext = true;
      }
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Skip: {
      if (!ArticleLevel) {
        Warn(u"Template controls layout for \\" + Str(Command));
        SkipSpacesAfterWord(Scan);
        return true;
      }
      // LaTeX's usual small, medium and big skips of 3, 6 and 12 TeX points, turned into big
      // points: \medskip adds about 5.98.
      const double Points = Command == u"smallskip" ? 3 : Command == u"medskip" ? 6 : 12;
      AddVerticalSpace(Points * kTexPointInBp);
      SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::VSpace: {
      if (ArticleLevel) {
        ReadStar(Scan);
        double Amount = 0;
        // A length that cannot be worked out adds nothing, but its group has been read and so does
        // not appear as text.
        if (!ReadGroup(Scan, Arg, u'{') || !Physical.ParseLength(Arg, Amount)) {
          Warn(std::string("Unresolved vertical skip"));
          return true;
        }
        AddVerticalSpace(Amount);
        return true;
      }
      // Nothing has been read on this way, so the next case finds the star and the argument still
      // in front of it.
      [[fallthrough]];
    }
    case TText::NotReproduced: {
      ReadStar(Scan);
      View Ignored;
      // Both groups are optional here: the commands of this kind differ in their arguments, and a
      // group that is not there is simply not read.
      ReadGroup(Scan, Ignored, u'[');
      ReadGroup(Scan, Ignored, u'{');
      Warn(u"Layout directive not reproduced: \\" + Str(Command));
      return true;
    }
    case TText::Size:
      // Only in the title does a size set TitleSize. \scriptsize and \footnotesize have no value
      // in the table, so they go on below and leave the title size as it was.
      if (IsTitle && !Row.Value.empty()) {
        FlushRun();
        TitleCommand.assign(Command);
        TitleSize.assign(Row.Value);
        SkipSpacesAfterWord(Scan);
        return true;
      }
      FlushRun();
      TitleCommand.assign(Command);
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Family:
      FlushRun();
      RunFamily.assign(Row.Value);
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Ignored:
      if (IsLetter(Command[0])) SkipSpacesAfterWord(Scan);
      return true;
    case TText::ColumnBreak:
      EndParagraph();
      // In a multicols block with columns left, the text behind the break gets a new panel number
      // for the next column. In the last column, or elsewhere, only the paragraph ends.
      if (Panel != 0 && PanelKind == u"multicols" && CurrentColumn < MultiCount) {
        ++CurrentColumn;
        Panel = ++NextPanel;
      }
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Space:
      AddText(Row.Value);
      if (Command != u",") SkipSpacesAfterWord(Scan);
      return true;
    case TText::Par:
      EndParagraph();
      if (Panel == 0 && FloatKind.empty()) ++RowSerial;
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Align:
      Alignment.assign(Row.Value);
      // TeX sets a paragraph with the alignment in force at its end, so the switch also reaches
      // the paragraph that is already open.
      if (IsNode(Para) && Parent == Article) SetAttr(Para, attr::kAlignment, U8(Alignment));
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::PageBreak:
      BreakBefore();
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::MarginPar: {
      if (Parent != Article) return false;
      View Ignored;
      ReadGroup(Scan, Ignored, u'[');
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      std::u16string Text(Arg);
      ReplaceAll(Text, u"\\raggedright", u"");
      ReplaceAll(Text, u"\\raggedleft", u"");
      ReplaceAll(Text, u"\\\\", u" ");
      ParseText(u"\\textit{ [" + Str(TrimView(Text)) + u"]}");
      Warn(std::string("Margin note retained inline without changing footnote numbering"));
      return true;
    }
    case TText::LineBreak: {
      ReadStar(Scan);
      View Ignored;
      ReadGroup(Scan, Ignored, u'[');
      EnsureParagraph();
      FlushRun();
      AddChild(Para, kBr);
      // The text after the break starts a new line: no text counts as written yet, and a blank
      // from before the break is dropped.
      HaveText = false;
      Space = false;
      return true;
    }
    case TText::And:
      EndParagraph();
      SkipSpacesAfterWord(Scan);
      return true;
    case TText::Glue: {
      View Natural;
      // ReadTexGlue has not moved the scan when it fails, so the command is kept with everything
      // behind it.
      if (!ReadTexGlue(Scan, Natural)) return FallBack();
      // Vertical glue ends the paragraph, as in TeX; horizontal glue stands
      // between words.
      double Amount = 0;
      if (Command == u"vskip") {
        EndParagraph();
        if (ArticleLevel && Physical.ParseLength(Natural, Amount)) AddVerticalSpace(Amount);
        else Warn(u"Layout directive not reproduced: \\vskip");
      } else {
        Warn(u"Layout directive not reproduced: \\hskip");
        // The width is not kept, but a pending space stands in for it so that the words on both
        // sides do not run together.
        Space = true;
        SpaceFormat = Fmt;
        SpacePosition = TextPosition;
      }
      SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::AmsField:
      if (!AmsClass) return false;
      return AmsTitleCommand(Scan, Command, Start);
    case TText::CaptionName: {
      const size_t Bar = Row.Value.find(u'|');
      // The language attribute of the article picks the part of the value: before the bar is
      // English, used for every language but Russian. In a Russian book the contents have another
      // title than in an article.
      const bool Russian = GetAttr(Article, attr::kLanguage) == "ru";
      if (!Russian) AddText(Row.Value.substr(0, Bar));
      else if (Command == u"contentsname" && IsBook) AddText(u"Оглавление");
      else AddText(Row.Value.substr(Bar + 1));
      SkipSpacesAfterWord(Scan);
      return true;
    }
    case TText::Today: {
      // The local date at the time of reading, so the same document gives another text on another
      // day.
      const platform::LocalTime Now = platform::LocalTimeNow();
      AddText(LatexDateText(Now.Year, Now.Month, Now.Day, GetAttr(Article, attr::kLanguage) == "ru"));
      SkipSpacesAfterWord(Scan);
      return true;
    }
  }
  return false;
}

// polyglossia's \textrussian[options]{text}: the text in that language.
bool TReader::LanguageTextCommand(TScan& Scan, View Command, size_t Start) {
  // The name is tested again because it reaches this point without a row in the table. The
  // language options are read past, and the text is parsed like that of a group.
  if (!Command.starts_with(u"text") || !IsPolyglossiaLanguage(Command.substr(4))) return false;
  View Options, Text;
  ReadGroup(Scan, Options, u'[');
  if (!RequireGroup(Scan, Command, Start, Text)) return true;
  ParseGroup(Text);
  return true;
}

void TReader::AddVerticalSpace(double Amount) {
  // Calls add up until the space is used, and a negative amount takes away: 12 and then -5 leave
  // 7. An addition that would carry the sum past 1440 is dropped whole: at 1430 a further 12
  // changes nothing.
  if (std::abs(SpaceNext + Amount) <= 1440) SpaceNext += Amount;
}

// \maketitle: title, subtitle, authors, affiliation, then the date the class
// prints. The AMS classes follow the authors with the dedication, the
// abstract given before \maketitle and the notes of the first page (date,
// subject classification, keywords), each a line of its own.
void TReader::EmitTitleBlock() {
  // The fields hold source text, and it is parsed here in print order. Title and author are passed
  // on even when empty, the others mostly only with content.
  EmitRoleBlock(Title, u"title", {});
  if (!Subtitle.empty()) EmitRoleBlock(Subtitle, u"headingstar", {});
  EmitRoleBlock(Author, u"author", {});
  if (!Affiliation.empty()) EmitRoleBlock(Affiliation, u"affiliation", {});
  if (!AmsClass) {
    // Depends on HasDate and not on an empty PubDate, so \date{} suppresses the current day. A
    // class that is not in the list prints PubDate as it is, also when empty.
    const bool Today = !HasDate && std::find(std::begin(kTodayClasses), std::end(kTodayClasses), View(ClassName)) !=
                                       std::end(kTodayClasses);
    EmitRoleBlock(Today ? View(u"\\today") : View(PubDate), u"body", {});
    return;
  }
  if (!IsBlankText(Dedicatory)) {
    // The dedication is centred for itself alone; the alignment of the text after \maketitle must
    // come back, also when parsing throws.
    const std::u16string SavedAlignment = Alignment;
    Alignment = u"c";
    try {
      EmitRoleBlock(u"\\textit{" + Dedicatory + u"}", u"body", {});
    } catch (...) {
      Alignment = SavedAlignment;
      throw;
    }
    Alignment = SavedAlignment;
  }
  if (HasAmsAbstract) {
    // Flag and text are taken away before the abstract is emitted, so a second \maketitle does not
    // print it again. The clear() is needed because a string that was moved from has no defined
    // content.
    HasAmsAbstract = false;
    const std::u16string Body = std::move(AmsAbstract);
    AmsAbstract.clear();
    EmitAbstract(Body);
  }
  if (!IsBlankText(PubDate)) EmitRoleBlock(u"\\textit{Date}: " + WithPeriod(PubDate), u"keywords", {});
  // This line was given its heading and closing period by AmsTitleCommand, so it goes out as it
  // is, while date and keywords are finished here.
  if (!SubjectClass.empty()) EmitRoleBlock(SubjectClass, u"keywords", {});
  if (!IsBlankText(AmsKeywords))
    EmitRoleBlock(u"\\textit{Key words and phrases.}\\enspace " + WithPeriod(AmsKeywords), u"keywords", {});
}

// The title fields of the AMS classes: addresses and e-mail for the end of
// the document, the dedication and the subject classification for the title
// block. An empty field prints nothing.
bool TReader::AmsTitleCommand(TScan& Scan, View Command, size_t Start) {
  View Option, Text;
  const bool HasOption = ReadGroup(Scan, Option, u'[');
  if (!RequireGroup(Scan, Command, Start, Text)) return true;
  if (Command == u"dedicatory") {
    Dedicatory.assign(Text);
    return true;
  }
  if (Command == u"subjclass") {
    // \subjclass[2010]{11A41} keeps 2010, and an edition that is not in the list, such as 2015,
    // becomes 2020.
    View Edition = HasOption ? TrimView(Option) : kDefaultSubjectEdition;
    if (std::find(std::begin(kSubjectEditions), std::end(kSubjectEditions), Edition) == std::end(kSubjectEditions))
      Edition = kDefaultSubjectEdition;
    // Emptied first, so a blank \subjclass{} removes an earlier one.
    SubjectClass.clear();
    if (!IsBlankText(Text))
      SubjectClass = u"\\textit{\\textup{" + Str(Edition) + u"} Mathematics Subject Classification.}\\enspace " +
                     WithPeriod(Text);
    return true;
  }
  const bool Blank = IsBlankText(Text);
  std::u16string Line;
  if (Command == u"address") {
    // An address with only a bracketed name still gives a line; for the other fields a blank text
    // ends the command.
    if (Blank && IsBlankText(Option)) return true;
    std::u16string Address(TrimView(Text));
    // Line breaks would split the small-caps line, so "Physics\\Rome" becomes "Physics, Rome".
    ReplaceAll(Address, u"\\\\", u", ");
    if (!IsBlankText(Option)) Line = u"(" + Str(TrimView(Option)) + u") ";
    Line += u"\\textsc{" + Address + u"}";
  } else {
    if (Blank) return true;
    // The name in brackets follows the heading: \curraddr[Ann]{Rome} gives "\textit{Current
    // address}, Ann: Rome". The other two fields set their text in typewriter.
    Line = Command == u"curraddr" ? u"\\textit{Current address}"
           : Command == u"email"  ? u"\\textit{Email address}"
                                  : u"\\textit{URL}";
    if (!IsBlankText(Option)) Line += u", " + Str(TrimView(Option));
    Line += u": ";
    if (Command == u"curraddr") Line += TrimView(Text);
    else Line += u"\\texttt{" + Str(TrimView(Text)) + u"}";
  }
  // Lines are gathered in document order and printed together by EmitAmsAddresses.
  AmsAddresses.push_back(std::move(Line));
  return true;
}

void TReader::EmitAmsAddresses() {
  if (AmsAddresses.empty()) return;
  std::u16string Text;
  for (const std::u16string& Line : AmsAddresses) {
    if (!Text.empty()) Text += u"\\par ";
    Text += Line;
  }
  // Emptied before the text is emitted, so a second call, or one after an exception, prints
  // nothing twice.
  AmsAddresses.clear();
  EmitRoleBlock(Text, u"affiliation", {});
}

bool TReader::BoxCommand(TScan& Scan, View Command, size_t Start) {
  View Ignored, First;
  ReadStar(Scan);
  // The number of brackets in front of the first group differs: \makebox has a width and a
  // position, \parbox up to three settings. They are read and dropped so that the first braced
  // group is found.
  const bool OneOptional = Command == u"rotatebox" || Command == u"makebox" || Command == u"framebox" ||
                           Command == u"parbox" || Command == u"colorbox" || Command == u"fcolorbox";
  const bool TwoOptional = Command == u"makebox" || Command == u"framebox" || Command == u"parbox";
  if (OneOptional) ReadGroup(Scan, Ignored, u'[');
  if (TwoOptional) ReadGroup(Scan, Ignored, u'[');
  if (Command == u"parbox") ReadGroup(Scan, Ignored, u'[');
  if (!RequireGroup(Scan, Command, Start, First)) return true;
  if (Command == u"resizebox") {
    View Height, Content;
    if (!RequireGroup(Scan, Command, Start, Height) || !RequireGroup(Scan, Command, Start, Content)) return true;
    // ResizeWidth holds while the content is parsed and is then put back, so nested boxes do not
    // disturb each other. It is set only for the height "!", where the width alone decides the
    // scale.
    const std::u16string Saved = ResizeWidth;
    if (TrimView(Height) != u"!") Warn(std::string("Resize height is not reproduced for resizebox"));
    else ResizeWidth.assign(TrimView(First));
    try {
      ParseGroup(Content);
    } catch (...) {
      ResizeWidth = Saved;
      throw;
    }
    ResizeWidth = Saved;
    return true;
  }
  if (Command == u"colorbox") {
    View Content;
    if (!RequireGroup(Scan, Command, Start, Content)) return true;
    // The tint is what \includegraphics inside the box writes on its picture. Only the first
    // group, the colour, is used for it.
    const std::u16string Saved = BoxTint;
    BoxTint.assign(TrimView(First));
    try {
      ParseGroup(Content);
    } catch (...) {
      BoxTint = Saved;
      throw;
    }
    BoxTint = Saved;
    return true;
  }
  // These boxes have brackets behind the first group: \scalebox{2}[1]{text} has one and \raisebox
  // can have two. They must be read here, or the content group would not be found.
  if (Command == u"scalebox" || Command == u"raisebox" || Command == u"fcolorbox") ReadGroup(Scan, Ignored, u'[');
  if (Command == u"raisebox") ReadGroup(Scan, Ignored, u'[');
  if (Command == u"texorpdfstring") {
    View Dropped;
    if (!RequireGroup(Scan, Command, Start, Dropped)) return true;
    // The first argument is the one meant for typesetting; the second, a plain string for PDF
    // bookmarks, is dropped.
    ParseGroup(First);
    return true;
  }
  // For the boxes excluded below, the first group is the content itself. For the others it was a
  // setting, such as an angle or a language, and the content follows; \fcolorbox has its
  // background colour in between.
  View Content = First;
  if (Command != u"makebox" && Command != u"framebox" && Command != u"fbox" && Command != u"rlap" &&
      Command != u"llap") {
    if (Command == u"fcolorbox" && !RequireGroup(Scan, Command, Start, Ignored)) return true;
    if (!RequireGroup(Scan, Command, Start, Content)) return true;
  }
  Warn(u"Imported content without layout or link action: \\" + Str(Command));
  ParseGroup(Content);
  return true;
}

bool TReader::FootnoteCommand(TScan& Scan, View Command, size_t Start) {
  View Key, Text;
  const bool HasKey = ReadGroup(Scan, Key, u'[');
  if (HasKey) Warn(std::string("Footnote uses automatic numbering in IDML"));
  if (!RequireGroup(Scan, Command, Start, Text)) return true;
  // Tested after the arguments were read, so that the source kept as text covers the whole
  // command.
  if (InNote()) {
    Warn(std::string("Preserved nested footnote as source"));
    AddText(SourceSince(Scan, Start), true);
    return true;
  }
  TXmlNode Note;
  if (Command != u"footnotetext") {
    // The blank and the text before the note have to be written first, so that the note is placed
    // behind the word it belongs to.
    FlushSpace();
    EnsureParagraph();
    FlushRun();
    Note = AddChild(Para, kNote);
  } else if (IsNode(PendingNote) && PendingNoteKey == (HasKey ? Key : View())) {
    FlushRun();
    // The mark's run becomes the note in place: nothing that points at it is
    // left pointing at a freed node.
    Note = PendingNote;
    Note.set_name(kNote);
    Note.remove_attributes();
    Note.remove_children();
    // The mark is used up; another \footnotetext with the same key does not overwrite this note.
    PendingNote = TXmlNode();
    PendingNoteKey.clear();
  } else {
    Warn(std::string("Unpaired footnotetext preserved literally"));
    AddText(SourceSince(Scan, Start), true);
    return true;
  }
  const TXmlNode SavedPara = Para, SavedParent = Parent;
  const std::u16string SavedRole = Role, SavedTarget = Target;
  // Brings back the outer paragraph so that the sentence goes on behind the note. HaveText is
  // derived from the paragraph because parsing the note has changed it.
  auto Restore = [&] {
    Target = SavedTarget;
    Parent = SavedParent;
    Para = SavedPara;
    Role = SavedRole;
    HaveText = IsNode(Para);
    Space = false;
  };
  Parent = Note;
  try {
    // Ends the outer paragraph as the current one, so that the note's text opens a paragraph
    // inside Note. Parent has to be set before that text is parsed.
    EndParagraph();
    Role = u"body";
    // A \label inside the note must not take the number of the section or item around it. Restore
    // gives the outer text its number back.
    Target.clear();
    ParseGroup(Text);
    FlushRun();
    // An empty note still gets a paragraph, so a note element is not left without content.
    if (!IsNode(Note.first_child())) EnsureParagraph();
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  return true;
}

bool TReader::ItemCommand(TScan& Scan, View Command, size_t Start) {
  // Taken before the overlay is read, so that an \item outside a list is kept together with its
  // overlay.
  const size_t AfterName = Scan.P;
  if (Beamer) {
    View Overlay;
    ReadDelimitedArgument(Scan, u'<', u'>', Overlay);
  }
  if (ListKind.empty()) {
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
    return true;
  }
  EndParagraph();
  // Role and ItemStarts describe the paragraph that is opened next, so they are set between the
  // end of the old one and EnsureParagraph.
  Role = ListKind;
  ItemStarts = true;
  EnsureParagraph();
  // The last item's anchor and number are dropped first, so a \label in an item with a label of
  // its own does not point at the item before.
  CurrentAnchor = nullptr;
  Target.clear();
  View Label;
  // A label given by hand does not use up a number: after items 1 and 2 and one \item[x], the next
  // plain item is 3.
  if (ReadGroup(Scan, Label, u'[')) {
    SetAttr(Para, attr::kManualitem, kFlagOn);
    ParseText(Label);
    Space = true;
    SpaceFormat = Fmt;
    SpacePosition = TextPosition;
  } else if (ItemNo >= 0) {
    // Reached only when ItemNo is not negative; a negative value marks a list without numbers,
    // which goes to the last branch or gets nothing.
    ++ItemNo;
    const std::u16string Number = Utf8ToUtf16(std::to_string(ItemNo));
    Target = ItemLabel.empty() ? Number : ItemLabel;
    // Target is what a reference prints. The label "A\arabic*" gives "A3" for the third item;
    // without a label it is the bare number.
    if (!ItemLabel.empty()) ReplaceAll(Target, u"\\arabic*", Number);
    std::u16string Printed = Number;
    // Each form has a limit, 3999 for Roman numerals and 26 for letters. Beyond it Printed keeps
    // the plain number, so item 27 of an "\alph*" list prints 27.
    if (ItemPrint.find(u"\\roman*") != std::u16string::npos && ItemNo <= 3999) {
      RomanNumeral(ItemNo, Printed);
      // Moves the capital numerals into lower case: item 4 gives "IV" and then "iv".
      for (char16_t& Ch : Printed) Ch = char16_t(Ch + (u'a' - u'A'));
    } else if (ItemPrint.find(u"\\Roman*") != std::u16string::npos && ItemNo <= 3999) {
      RomanNumeral(ItemNo, Printed);
    } else if (ItemPrint.find(u"\\alph*") != std::u16string::npos && ItemNo <= 26) {
      Printed = std::u16string(1, char16_t(u'a' + ItemNo - 1));
    } else if (ItemPrint.find(u"\\Alph*") != std::u16string::npos && ItemNo <= 26) {
      Printed = std::u16string(1, char16_t(u'A' + ItemNo - 1));
    }
    if (IsItemLetterForm(ItemPrint)) Target = Printed;
    // A plain first-level list without a series gets no prefix attribute.
    if (!SeriesKey.empty() || ListLevel > 1 || !ItemPrint.empty()) {
      // The form's end decides between ")" and "."; an opening bracket is added after that. For
      // item 2, "\alph*." gives "b.", "(\alph*)" gives "(b)" and "[\arabic*]" gives "[2]".
      std::u16string Prefix = Printed + (ItemPrint.ends_with(u")") ? u")" : u".");
      if (ItemPrint.starts_with(u"(")) Prefix = u"(" + Prefix;
      if (ItemPrint.starts_with(u"[")) Prefix = u"[" + Printed + u"]";
      SetAttr(Para, attr::kItemprefix, U8(Prefix));
    }
    // A following \label attaches its key to this anchor, as its number equals Target. Once the
    // counters are marked unknown no anchor is made, since its number could be wrong.
    if (CountersKnown) CurrentAnchor = AddAnchor(Para, Target);
  } else if (ItemPrint == u"\\textendash") {
    // The bytes are the UTF-8 form of the en dash, U+2013.
    SetAttr(Para, attr::kItemprefix, "\xE2\x80\x93");
  }
  SkipSpacesAfterWord(Scan);
  return true;
}
