// Character appearance: what a run looks like beyond its format letters
// (capitalization, strike-through, colour, position), the package's colour
// swatches as xcolor commands, and a table cell's fill, alignment and insets.
#include <charconv>
#include <cmath>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;
using lumovar::text::LowerText;
using lumovar::text::SameText;

namespace {

constexpr size_t kMaxNumberText = 64;

// Matches the three fill values that mean no colour, besides an empty one; ColorCommand then
// writes nothing and reports nothing, as nothing was lost.
bool IsNoSwatch(const std::string& Swatch) {
  return Swatch.empty() || IsOneOf(Swatch, {"n", "Swatch/None", "Swatch/$ID/[None]"});
}

}  // namespace

namespace latexexport {

// Value is written on success alone, so a caller's preset survives bad text. The point is the
// decimal separator whatever the locale, since from_chars ignores locales.
bool ParseNumber(std::string_view Text, double& Value) {
  if (Text.empty() || Text.size() > kMaxNumberText) return false;
  const char* First = Text.data();
  const char* Last = First + Text.size();
  if (*First == '+') ++First;  // from_chars takes no plus sign
  // Refuses a lone "+" and a doubled one such as "++5".
  if (First == Last || *First == '+') return false;
  double Parsed = 0;
  const auto [End, Ec] = std::from_chars(First, Last, Parsed, std::chars_format::general);
  // End must reach Last, so "12pt" is refused rather than read as 12; from_chars also accepts
  // "inf" and "nan", which isfinite turns away.
  if (Ec != std::errc() || End != Last || !std::isfinite(Parsed)) return false;
  Value = Parsed;
  return true;
}

std::string FormatDecimal(double Value, int Decimals) {
  // The largest double has 309 digits before the point, so 400 bytes leave room for the sign, the
  // point and the 4 or 6 decimals used in this file.
  char Buffer[400];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::fixed, Decimals);
  if (Ec != std::errc()) return "0";
  std::string Text(Buffer, End);
  // Trimming needs a point in the text: without this test "100" written with no decimals would
  // shrink to "1". With six decimals 0.5 goes from "0.500000" to "0.5", and 1 from "1.000000" over
  // "1." to "1".
  if (Text.find('.') != std::string::npos) {
    while (Text.back() == '0') Text.pop_back();
    if (Text.back() == '.') Text.pop_back();
  }
  // A tiny negative value such as -0.0000001 rounds to "-0.000000", which the trimming leaves as
  // "-0".
  if (Text == "-0") Text = "0";
  return Text;
}

// Ink is cleared first and filled at the very end, so any early return leaves Count 0, which
// ColorCommand reports as unusable. A CMYK value of "0 50 100 0" becomes the channels 0, 0.5, 1,
// 0.
void ReadProcessInk(TXmlNode ColorNode, TProcessInk& Ink) {
  Ink = TProcessInk();
  if (!SameText(GetAttr(ColorNode, "Model"), "Process")) return;
  const std::string Space = GetAttr(ColorNode, "Space");
  int32_t Expected = 0;
  double Maximum = 0;
  if (SameText(Space, "RGB")) {
    Expected = 3;
    Maximum = 255;
  } else if (SameText(Space, "CMYK")) {
    Expected = 4;
    Maximum = 100;
  } else {
    return;
  }
  const std::string Values = GetAttr(ColorNode, "ColorValue");
  // Channels are collected here so that a list failing halfway leaves no partly filled ink behind.
  TProcessInk Read;
  size_t At = 0;
  int32_t Count = 0;
  auto SkipBlanks = [&] {
    while (At < Values.size() && static_cast<unsigned char>(Values[At]) <= 0x20) ++At;
  };
  SkipBlanks();
  while (At < Values.size()) {
    const size_t Start = At;
    while (At < Values.size() && static_cast<unsigned char>(Values[At]) > 0x20) ++At;
    // Tested before the channel is stored: a fifth CMYK value would otherwise be written past the
    // end of Channels.
    if (Count == Expected) return;  // an extra value
    double Value = 0;
    if (!ParseNumber(std::string_view(Values).substr(Start, At - Start), Value) || Value < 0 || Value > Maximum)
      return;
    Read.Channels[Count++] = Value / Maximum;
    SkipBlanks();
  }
  if (Count != Expected) return;
  Read.Count = Expected;
  Ink = Read;
}

}  // namespace latexexport

// The message text itself is the key, so a message that names a swatch appears once for that
// swatch however many runs use it.
void TExporter::ReportOnce(const std::string& Message) {
  if (Log && ReportedAppearance.insert(Message).second) Log->Add(Message);
}

// Each field is looked up with the value now in force as the third argument and then overwritten.
// A caller that walks nested ranges has to put Appearance back afterwards.
void TExporter::ReadAppearance(TXmlNode Range) {
  Appearance.Family = Styles.RangeAttribute(Range, "AppliedFont", Appearance.Family);
  Appearance.Fill = Styles.RangeAttribute(Range, "FillColor", Appearance.Fill);
  Appearance.Tint = Styles.RangeAttribute(Range, "FillTint", Appearance.Tint);
  Appearance.Strike = Styles.RangeAttribute(Range, "StrikeThru", Appearance.Strike);
  Appearance.Caps = Styles.RangeAttribute(Range, "Capitalization", Appearance.Caps);
}

void TExporter::IndexSwatches() {
  // Set before anything is read, so a package whose swatch parts cannot be listed is tried once
  // and not again for each coloured run.
  LoadedSwatches = true;
  TStrings Members;
  try {
    Pkg.Parts("Graphic", Members);
  } catch (const EConvertError& E) {
    Note("Unable to index text swatches: " + E.Message());
    return;
  }
  for (const std::string& Member : Members.Lines()) {
    CheckCancel(Log);
    TXmlDocument Doc;
    try {
      Doc = Pkg.Xml(Member);
    } catch (const EConvertError& E) {
      Note("Cannot read text swatches from " + Member + ": " + E.Message());
      // One unreadable part costs its own swatches; the remaining parts are still indexed.
      continue;
    }
    for (TXmlNode Color = Doc.DocumentElement().first_child(); Color; Color = Color.next_sibling()) {
      if (Color.type() != pugi::node_element || GetLocalName(Color) != "Color") continue;
      const std::string Self = GetAttr(Color, "Self");
      if (Self.empty()) continue;
      auto [It, New] = Inks.try_emplace(Self);
      // A swatch defined twice cannot be trusted either way.
      if (New)
        ReadProcessInk(Color, It->second);
      else
        It->second = TProcessInk();
    }
  }
  if (Log) Log->Add("INFO | Indexed text swatches: " + std::to_string(Inks.size()));
}

// Returns the opening of a colour command, or an empty string when no colour is to be written. For
// text that is not a declaration it ends with an open "{" that the caller must close; the cell and
// declaration forms are complete. White tells whether the resulting colour is white, and stays
// false on the early returns.
std::string TExporter::ColorCommand(const std::string& Swatch, const std::string& Tint, bool ForCell, bool& White,
                                    bool AsDeclaration) {
  White = false;
  const std::string What = ForCell ? "table cell" : "text";
  if (IsNoSwatch(Swatch)) return std::string();
  double Percent = 100;
  if (!Tint.empty()) {
    if (!ParseNumber(Tint, Percent) || !(Percent == -1 || (Percent >= 0 && Percent <= 100))) {
      ReportOnce("Invalid fill tint for " + Swatch + "; retained " + What + " without color.");
      return std::string();
    }
    // A tint of -1 is accepted as no tint of its own and counts as 100 percent; other negative
    // values were refused above.
    if (Percent == -1) Percent = 100;
  }
  TProcessInk Ink;
  // Black and paper are handled by name, so they work even when the package's swatches cannot be
  // read. Black text at 40 percent becomes \textcolor[cmyk]{0,0,0,0.4}{, while a cell gets its
  // fill at 100 percent too.
  if (Swatch == "Color/Black" || Swatch == "Color/$ID/[Black]") {
    if (Percent == 100 && !ForCell) return std::string();  // the default text colour
    Ink.Count = 4;
    Ink.Channels[3] = 1;
  } else if (Swatch == "Color/Paper" || Swatch == "Color/$ID/[Paper]") {
    // The four channels stay 0, which is white in CMYK.
    Ink.Count = 4;
  } else {
    if (!LoadedSwatches) IndexSwatches();
    auto It = Inks.find(Swatch);
    if (It != Inks.end()) Ink = It->second;
    if (Ink.Count == 0) {
      ReportOnce("Unresolved or unsupported " + What + " fill " + Swatch + "; retained " + What + " without color.");
      return std::string();
    }
  }
  std::string Result = ForCell ? "\\cellcolor" : AsDeclaration ? "\\color" : "\\textcolor";
  Result += Ink.Count == 4 ? "[cmyk]{" : "[rgb]{";
  White = true;
  for (int32_t I = 0; I < Ink.Count; ++I) {
    if (I > 0) Result += ",";
    double Value = 0;
    if (Ink.Count == 4) {
      // Tint thins ink in CMYK but moves RGB towards white, hence two formulas: at 50 percent a
      // CMYK channel of 1 becomes 0.5, and the RGB red 1,0,0 becomes 1,0.5,0.5. The thresholds are
      // half of the sixth decimal, so a colour that prints as white also counts as white.
      Value = Ink.Channels[I] * Percent / 100;
      if (Value > 0.0000005) White = false;
    } else {
      Value = 1 - (1 - Ink.Channels[I]) * Percent / 100;
      if (Value < 0.9999995) White = false;
    }
    Result += FormatDecimal(Value, 6);
  }
  // White text would vanish on the white page, so it keeps the default colour unless
  // CellAttributes has set OnColoredCell.
  if (White && !ForCell && !OnColoredCell) {
    ReportOnce("White text on default paper for " + Swatch + "; retained text without color.");
    return std::string();
  }
  // The flags are raised after the last refusal, so a rejected colour does not raise them.
  NeedsColor = true;
  Result += "}";
  if (ForCell) NeedsCellColor = true;
  if (!ForCell && !AsDeclaration) Result += "{";
  return Result;
}

std::string TExporter::TextColor() {
  bool White = false;
  return ColorCommand(Appearance.Fill, Appearance.Tint, false, White, false);
}

// Wraps from the inside out: capitals, format letters, strike-through, colour, position. Red
// struck small capitals come out as \textcolor[rgb]{1,0,0}{\sout{\textsc{x}}}.
std::string TExporter::AppearanceText(const std::string& Text) {
  if (Text.empty()) return std::string();
  std::string Result = Text;
  bool Decorated = false;
  const std::string Caps = LowerText(Appearance.Caps);
  if (Caps == "allcaps") {
    Result = "\\MakeUppercase{" + Result + "}";
  } else if (Caps == "smallcaps") {
    Result = "\\textsc{" + Result + "}";
  } else if (Caps == "otallsmallcaps") {
    Result = "\\textsc{\\MakeLowercase{" + Result + "}}";
  } else if (!Caps.empty() && Caps != "normal") {
    ReportOnce("Unsupported capitalization: " + Appearance.Caps);
  }
  if (!Caps.empty() && Caps != "normal") Decorated = true;
  Result = WrapRangeFormat(Result, ActiveFormat);
  const std::string& Strike = Appearance.Strike;
  if (SameText(Strike, "true") || Strike == "1") {
    NeedsStrike = true;
    Decorated = true;
    Result = "\\sout{" + Result + "}";
  } else if (!Strike.empty() && !SameText(Strike, "false") && Strike != "0") {
    ReportOnce("Unsupported strikethrough: " + Strike);
  }
  const std::string Color = TextColor();
  if (!Color.empty()) {
    Decorated = true;
    // TextColor left its group open; this brace closes it.
    Result = Color + Result + "}";
  }
  if (ActivePosition == "superscript" || ActivePosition == "otsuperscript")
    Result = "\\textsuperscript{" + Result + "}";
  else if (ActivePosition == "subscript" || ActivePosition == "otsubscript")
    Result = "\\textsubscript{" + Result + "}";
  // The second argument of \texorpdfstring serves the PDF bookmarks, which cannot hold colour or
  // strike-through commands, so it gets the text as it came in.
  if (NumberedHeading && Decorated) Result = "\\texorpdfstring{" + Result + "}{" + Text + "}";
  // Past the output's bounds the text stays bare.
  if (!ChargeAdded(Result.size(), Text.size())) return Text;
  return Result;
}

// The fill has to be settled before the content is built, because white text inside the cell is
// kept or dropped by OnColoredCell.
void TExporter::CellAttributes(const TCellSlot& Slot, std::string& Fill, std::string& Text, std::string& Align) {
  TXmlNode Cell = Slot.Node;
  auto Attr = [&](const std::string& Key) { return Styles.GridStyleAttr(Cell, "CellStyle", Key); };
  bool White = false;
  Fill = ColorCommand(Attr("FillColor"), Attr("FillTint"), true, White, false);
  {
    TRestore<bool> SavedColoredCell(OnColoredCell);
    // A white fill counts as plain paper. Without a fill the outer value stays, so a table nested
    // in a coloured cell still allows white text.
    if (!Fill.empty()) OnColoredCell = !White;
    const std::string Paragraphs = ParagraphsText(Cell, false);
    Text = ResolveParagraphMarks(Paragraphs);
    if (!ChargeAdded(Text.size(), Paragraphs.size())) Text.clear();
  }
  const std::string Vertical = Attr("VerticalJustification");
  if (SameText(Vertical, "TopAlign"))
    Align = "[t]";
  else if (SameText(Vertical, "BottomAlign"))
    Align = "[b]";
  else
    Align.clear();
  auto CellInset = [&](const std::string& Side) -> std::string {
    const std::string Value = Attr("Text" + Side + "Inset");
    if (Value.empty()) return "0bp";
    double Inset = 0;
    if (!ParseNumber(Value, Inset) || Inset < 0 || Inset > 1000) {
      ReportOnce("Unsupported cell inset on " + Side + " side; using zero.");
      return "0bp";
    }
    if (Inset > 0) {
      // Four decimals can round a tiny inset to "0"; the result is then "0bp", the same text as no
      // inset, which the comparison below relies on.
      const std::string Written = FormatDecimal(Inset, 4);
      return (Written == "0" ? "0" : Written) + "bp";
    }
    return "0bp";
  };
  const std::string Left = CellInset("Left");
  const std::string Right = CellInset("Right");
  if (Left != "0bp" || Right != "0bp") {
    // The padding wrapper would take the footnote out of the page flow, so a cell with a footnote
    // gives up its insets instead.
    if (Text.find("\\footnote") != std::string::npos) {
      ReportOnce("Cell inset omitted to retain the footnote in the page flow.");
    } else {
      NeedsCellPadding = true;
      Text = "\\IDMLpadcell{" + Left + "}{" + Right + "}{" + Text + "}";
    }
  }
}
