// \begin{name}: the document environment, the arguments and body of every
// other environment, document-defined environments, and the fallback that
// keeps an environment not read yet as source.
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

constexpr View kBeamerBlocks[] = {u"frame", u"columns", u"column", u"block", u"alertblock", u"exampleblock"};
constexpr View kOptionalFirst[] = {
    u"figure",      u"figure*",   u"table",          u"table*",         u"tabular",    u"tabular*",  u"tabularx",
    u"longtable",   u"itemize",   u"description",    u"enumerate",      u"sidewaystable", u"sidewaysfigure",
    u"threeparttable", u"subfigure", u"subtable",    u"wrapfigure",     u"wraptable",  u"tablenotes", u"lstlisting",
    u"Verbatim",    u"minted",    u"minipage",       u"theorem",        u"definition", u"lemma",     u"corollary",
    u"proof",       u"remark"};
constexpr View kBracedArgument[] = {
    u"tabular",   u"tabular*",   u"tabularx",   u"longtable", u"thebibliography", u"subfigure",     u"subtable",
    u"wrapfigure", u"wraptable", u"multicols",  u"multicols*", u"minipage",        u"otherlanguage", u"otherlanguage*",
    u"minted"};

template <size_t N>
bool InTable(const View (&Table)[N], View Name) {
  for (View Entry : Table)
    if (Entry == Name) return true;
  return false;
}

}  // namespace

void TReader::BeginEnvironment(TScan& Scan, View EnvName, size_t Start) {
  if (EnvName == u"document") {
    OpenDocument();
    return;
  }
  const std::u16string Env(EnvName);
  View Arg;
  if (Beamer && InTable(kBeamerBlocks, Env)) {
    ReadGroup(Scan, Arg, u'[');
    if (Env != u"columns") ReadGroup(Scan, Arg, u'{');
  }
  if (Env == u"tabular*" || Env == u"tabularx") ReadGroup(Scan, Arg, u'{');
  if (InTable(kOptionalFirst, Env)) ReadGroup(Scan, Arg, u'[');
  if (Env == u"wrapfigure" || Env == u"wraptable") {
    ReadGroup(Scan, Arg, u'{');
    ReadGroup(Scan, Arg, u'[');
  }
  if (Env == u"minipage") {
    ReadGroup(Scan, Arg, u'[');
    ReadGroup(Scan, Arg, u'[');
  }
  if (InTable(kBracedArgument, Env) && !ReadGroup(Scan, Arg, u'{')) Warn(u"Missing environment argument: " + Env);
  View Body;
  if (!FindEnvironmentEnd(Scan, Env, Body)) {
    Warn(u"Unclosed environment " + Env);
    if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
    return;
  }
  const std::u16string Raw(SourceSince(Scan, Start));
  if (PreambleMode) {
    Warn(u"Skipped preamble environment " + Env);
    return;
  }
  const TMacroPtr BeginHalf = FindMacro(u":begin:" + Env);
  const TMacroPtr EndHalf = FindMacro(u":end:" + Env);
  if (BeginHalf && EndHalf) {
    TScan Inner(Body);
    std::u16string BeginText, EndText;
    bool Word = false;
    if (!ExpandMacro(Inner, *BeginHalf, false, BeginText, Word)) {
      Warn(u"Missing arguments to environment " + Env);
      AddText(Raw, true);
      return;
    }
    const size_t RestStart = Inner.P;
    EndText = EndHalf->Body;
    if (EndHalf->Count > 0) {
      TScan Again(Body);
      if (!ExpandMacro(Again, *EndHalf, false, EndText, Word)) {
        Warn(u"Missing arguments to environment " + Env);
        AddText(Raw, true);
        return;
      }
    }
    ExpandedChars += int64_t(BeginText.size() + EndText.size());
    if (ExpandedChars > kExpansionBudget) throw EConvertError("LaTeX macro expansion limit exceeded");
    const std::u16string Rest(Body.substr(std::min(RestStart, Body.size())));
    PushScope(false);
    const size_t Open = Scopes.size();
    auto Close = [&] {
      while (Scopes.size() >= Open) PopScope();
    };
    try {
      ParseText(BeginText, false);
      ParseText(Rest, false);
      ParseText(EndText, false);
    } catch (...) {
      try {
        Close();
      } catch (...) {
      }
      throw;
    }
    Close();
    return;
  }
  Warn(u"Preserved unsupported environment " + Env);
  AddText(Raw, true);
}

void TReader::OpenDocument() {
  EndParagraph();
  // Content made before an included file opens the document is discarded,
  // but only when every open parse level is a file's own text: inside a
  // group or a link text the nodes may still be in use.
  if (!PreambleMode && !DocumentOpen && IsNode(Article.first_child()) && Depth == FileLevels) {
    Warn(std::string("Discarded preamble output before the included document opening"));
    DropArticleContent();
  }
  PreambleMode = false;
  DocumentOpen = true;
  FlushPreambleIssues();
  InBeginHooks = true;
  try {
    RunHooks(BeginHooks);
  } catch (...) {
    InBeginHooks = false;
    throw;
  }
  InBeginHooks = false;
}

void TReader::DropArticleContent() {
  // Every reference into the removed nodes goes first.
  Para = TXmlNode();
  PendingNote = TXmlNode();
  CurrentAnchor = nullptr;
  for (auto& Scope : Scopes) Scope->PrevAnchor = nullptr;
  Anchors.clear();
  for (auto& Occurrence : HyperLinks) {
    Occurrence->Element = TXmlNode();
    Occurrence->CaptionEnd = TXmlNode();
    Occurrence->Usable = false;
  }
  Buffer.clear();
  HaveText = false;
  Space = false;
  while (IsNode(Article.first_child())) Article.remove_child(Article.first_child());
}
