// TeX internals in the body: catcode switches, register declarations,
// parameter assignments, package switches and running-head marks give no
// text; what cannot be read exactly keeps its source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/latexreader/LatexReaderTestSupport.h"

namespace {

using readertest::Body;
using readertest::Read;
using readertest::TRead;

TEST(LatexInternals, ConsumedWithoutText) {
  struct TCase {
    std::string Source;
    std::string Text;
    std::string Warning;  // a log line containing this; "" for no warning at all
  } Cases[] = {
      {"\\makeatletter a \\makeatother b", "a b", ""},
      {"\\newdimen\\rw \\newskip\\sk\\newlength{\\len} a", "a", ""},
      {"\\ctagsplit@true a\\@tempswafalse b", "ab", ""},
      {"{\\delimiterfactor750 a}", "a", "Layout directive not reproduced: \\delimiterfactor"},
      {"\\tolerance=\\@M a", "a", "Layout directive not reproduced: \\tolerance"},
      {"\\hbadness=-\"7FFF a", "a", "Layout directive not reproduced: \\hbadness"},
      {"\\parindent=0pt a", "a", "Layout directive not reproduced: \\parindent"},
      {"\\hfuzz 1pc a", "a", "Layout directive not reproduced: \\hfuzz"},
      {"\\mathsurround=1 true pt a", "a", "Layout directive not reproduced: \\mathsurround"},
      {"\\baselineskip=1.2\\baselineskip a", "a", "Layout directive not reproduced: \\baselineskip"},
      {"\\parskip=0pt plus 2pt minus 1pt a", "a", "Layout directive not reproduced: \\parskip"},
      {"\\rightskip=0pt plus 1fil a", "a", "Layout directive not reproduced: \\rightskip"},
      // A stretch that is no dimension is not part of the glue.
      {"\\parskip=0pt plus a", "plus a", "Layout directive not reproduced: \\parskip"},
      {"\\thinmuskip=3mu a", "a", "Layout directive not reproduced: \\thinmuskip"},
      {"\\newdimen\\rw \\rw=2pt a", "a", "Layout directive not reproduced: \\rw"},
      {"\\newlength{\\len}\\len=3pt plus 1fill a", "a", "Layout directive not reproduced: \\len"},
      {"\\markboth{Left {\\bf head}}\n{Right} a", "a", "Template controls layout for \\markboth"},
      {"\\markright{Right} a", "a", "Template controls layout for \\markright"},
      // Prefixes of definitions and assignments.
      {"\\global\\def\\y{Y}\\long\\def\\z#1{<#1>}\\y \\z{a} \\global\\let\\w\\textbf \\w{b}", "Y<a> b", ""},
      {"\\global \\parindent=0pt a", "a", "Layout directive not reproduced: \\parindent"},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text) << C.Source;
    if (C.Warning.empty()) {
      EXPECT_TRUE(R.Lines("| WARN |").empty()) << C.Source << ": " << R.Lines("| WARN |").front();
    } else {
      EXPECT_TRUE(R.Logged(C.Warning)) << C.Source;
    }
    EXPECT_FALSE(R.Logged("Preserved unsupported command")) << C.Source;
  }
}

TEST(LatexInternals, UnreadableValuesKeepTheirSource) {
  struct TCase {
    std::string Source;
    std::string Text;
    std::string Warning;
  } Cases[] = {
      {"\\hfuzz=wide a", "\\hfuzz=wide a", "Preserved unsupported command \\hfuzz"},
      {"\\parindent=2 a", "\\parindent=2 a", "Preserved unsupported command \\parindent"},
      {"\\newdimen 5", "\\newdimen 5", "Preserved unsupported command \\newdimen"},
      {"\\newcount\\c \\rw=2pt", "\\rw=2pt", "Preserved unsupported command \\rw"},
      // A switch without "@" is no package internal; a document's own switches are the conditionals' job.
      {"\\footnotetrue x", "\\footnotetrue x", "Preserved unsupported command \\footnotetrue"},
      {"\\markboth{only one}", "\\markboth{only one}", "Missing argument of \\markboth"},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text) << C.Source;
    EXPECT_TRUE(R.Logged(C.Warning)) << C.Source;
  }
}

}  // namespace
