#pragma once
// Reads a LaTeX project (the main file with everything it includes, its local
// packages and classes) into the article document (latexreader/ArticleDocument.h).
// LayoutFlag: page references become page-number fields that InDesign fills.
// Source problems are logged and kept as text; only the named resource limits
// (EConvertError), an unreadable main file and a stop (EOvrantCancelled) raise.
#include <string>

#include "foundation/OvrantXml.h"

class TStrings;

TXmlDocument ReadLatexProject(const std::string& FileName, TStrings* Log, bool LayoutFlag);
