#pragma once
// Shared by the source layout tests: a layout wired as the reader wires it,
// and its published root attributes as a map.
#include <map>
#include <memory>
#include <string>

#include "latexreader/layout/LatexSourceLayout.h"

class TStrings;

namespace layouttest {

using Attrs = std::map<std::string, std::string>;

std::unique_ptr<TSourceLayout> MakeLayout(TStrings* Log);
// Publish onto a fresh article root; every attribute it wrote.
Attrs Published(TSourceLayout& Layout);
// Offers a document to the layout as the reader does: the class and
// packages to Load, every other control word to Directive (preamble mode
// until \begin{document}).
void ReadPreamble(TSourceLayout& Layout, std::u16string_view Text);
// A number as the root attributes write it.
std::string Number(double Value);

}  // namespace layouttest
