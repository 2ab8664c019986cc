// Character appearance: what a run looks like beyond its format letters.
//
// The appearance is read and carried through the walk already; of its
// forms, only the format letters are written so far: capitalization,
// strike-through, colour and position are not, and no colour command exists.
#include "foundation/OvrantLog.h"
#include "idml/IdmlStyles.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;

void TExporter::ReportOnce(const std::string& Message) {
  if (Log && ReportedAppearance.insert(Message).second) Log->Add(Message);
}

void TExporter::ReadAppearance(TXmlNode Range) {
  Appearance.Family = Styles.RangeAttribute(Range, "AppliedFont", Appearance.Family);
  Appearance.Fill = Styles.RangeAttribute(Range, "FillColor", Appearance.Fill);
  Appearance.Tint = Styles.RangeAttribute(Range, "FillTint", Appearance.Tint);
  Appearance.Strike = Styles.RangeAttribute(Range, "StrikeThru", Appearance.Strike);
  Appearance.Caps = Styles.RangeAttribute(Range, "Capitalization", Appearance.Caps);
}

std::string TExporter::AppearanceText(const std::string& Text) { return WrapRangeFormat(Text, ActiveFormat); }

std::string TExporter::ColorCommand(const std::string& /*Swatch*/, const std::string& /*Tint*/, bool /*ForCell*/,
                                    bool& White, bool /*AsDeclaration*/) {
  White = false;
  return std::string();
}
