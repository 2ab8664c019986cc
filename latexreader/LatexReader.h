#pragma once
// Reads a LaTeX project (the main file with everything it includes, its local
// packages and classes) into the article document (latexreader/ArticleDocument.h).
// LayoutFlag: page references become page-number fields that InDesign fills.
// Source problems are logged and kept as text; only the named resource limits
// (EConvertError), an unreadable main file and a stop (EOvrantCancelled) raise.
//
// The folder by concern. At the top, the reader proper: TReader
// (LatexReaderCore.h) and its units (files, packages, dispatcher, macros,
// programming, commands, environments, numbering, AUX). Below it, the
// sub-areas it uses, which include nothing of the reader proper:
//   bib/     the bibliography: databases, compiled .bbl files, citations and
//            the reference list (TexBibliography*), collation (TextCollation);
//   layout/  the source layout: the page, fonts, inks and lengths a project's
//            class, packages and directives describe (LatexSource*,
//            LatexLayoutText);
//   tables/  the table grid and cell metrics (TexTables*).
// The sub-areas may use the shared low-level units at the top, which include
// nothing else of this folder: the article's vocabulary (ArticleDocument.h),
// the scanner with option lists (LatexScanner), the published number format
// (LatexNumbers) and the UTF-16 text helpers (LatexReaderText.h).
#include <string>

#include "foundation/OvrantXml.h"

class TStrings;

TXmlDocument ReadLatexProject(const std::string& FileName, TStrings* Log, bool LayoutFlag);
