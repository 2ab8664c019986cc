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
//
// The folder latexreader/ (the reader proper), unit by unit:
// LaTeX project → article document (XML). `ArticleDocument.h`: the article's
// vocabulary (element, attribute and role names) as one table. `LatexScanner`:
// the cursor `TScan` (a view and a 0-based position) with the scanning
// primitives — control sequences, comments, blanks, groups (failed scans keep
// their match results, so unmatched braces are not rescanned), raw arguments,
// delimiters, environment bodies, the preamble test, option lists
// (`ParseOptionList`) — and `TMacro` with \def parameter texts and delimited
// arguments. `LatexNumbers`: the one published number format. `LatexReader.h`:
// `ReadLatexProject`; `LatexReaderCore.h`: `TReader`, the state of one read,
// over `LatexReaderFiles` (entry, include stack, source files with a budget on
// all reads of one project, paths; files under /proc, /sys and /dev are never
// read (`IsPseudoFile`, foundation)), `LatexPackages` (local packages and
// classes, options, hooks, \@ifpackageloaded from the packages named),
// `LatexReaderBuilders` (paragraphs, runs, equations, link runs, messages;
// each distinct line written once (`TReadLog`), repeats counted at the end of
// the read, distinct warnings capped per kind),
// `LatexDispatcher` (parse loop and the dispatcher's order of precedence as one
// table; a document macro that meets the same expansion of itself again, or the
// nesting limit inside its expansion, keeps its call as source),
// `LatexDefinitions` (\def and \gdef, \edef and \xdef, \let — a shared meaning,
// or `TAliasMacro` for a built-in command —, \chardef, \newcommand and the
// xparse forms), `LatexMacroExpansion` (argument kinds, substitution under the
// budgets, macros in formulas, file-name arguments, xparse signatures),
// `LatexGroups` (scopes, and the rule for a definition, made anywhere, of a
// command or environment the reader handles: it replaces the reader's meaning
// when its body prints — text, parameters, the reader's commands and document
// macros that print, decided when the name is used — and the reader's meaning
// stays, with one INFO line, when it relies on anything kept as source),
// `LatexProgramming` (count registers, \csname, \loop unrolling,
// \numexpr and the number scanners), `LatexConditionals` (conditionals and
// \newif switches; one without a definite value stays source), `LatexExpl` (the
// one expl3 shape that defines a key-list command, `TKeyListMacro` and its
// rendering), `LatexEnvironments` (every \begin: the document, beamer frames,
// TikZ pictures, user environments read as one text, subequations, theorem-like
// blocks, refsection, display mathematics, tables through `ParseTexTable`,
// floats, panels and containers, lists with the reader's item numbering,
// babel's and polyglossia's language environments, the abstract with its
// class's label, role environments, font and size declarations used as
// environments), `LatexDocumentCommands` (class and package loading with the
// class knowledge of the title block, polyglossia's main language and its
// \text<language> commands, \input/\include, hyperlinks, references; handlers
// of later units decline), `LatexCommandsText` (the text, structure and layout
// commands as one table: title block (the date the class prints, the AMS
// classes' fields with their addresses at the end, beamer's institute and
// marks), matter, headings and captions, scripts, accents, fonts, colour,
// boxes, footnotes, beamer and its layout-only commands, memoir's layout and
// depth commands and named references, \item, skips and TeX glue, sizes,
// breaks, symbols, invisible boxes), `LatexInternals` (TeX internals in the
// body — register declarations, parameter assignments, package switches,
// running-head marks — give no text), `LatexCommandsReferences` (\label,
// counters and their rules, theorem and column-type declarations, \includeonly,
// graphics, bibliography and citation commands), `LatexCommandsFiles` (verbatim
// and URLs, glossaries with first-use destinations, contents and indexes, the
// picture search), `LatexNumbering` (counters, sectioning numbers and headings,
// equation rows, the hashed label registry), `LatexAux` (current AUX files give
// pages, titles and the numbers of untrusted counters, and the numbers
// references print as plain text for labels only the AUX knows; label and
// hyperlink destinations; equation numbers handed to IDML) and `LatexFinish`
// (the finishing pass, references become runs).
#include <string>

#include "foundation/OvrantXml.h"

class TStrings;

TXmlDocument ReadLatexProject(const std::string& FileName, TStrings* Log, bool LayoutFlag);
