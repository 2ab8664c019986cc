// Until the source layout reads its directives, none is consumed: every
// command goes on to the dispatcher's later handlers.
#include "latexreader/LatexScanner.h"
#include "latexreader/LatexSourceLayout.h"

bool TSourceLayout::Directive(TScan&, std::u16string_view, bool) { return false; }
