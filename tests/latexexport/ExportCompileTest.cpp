// A made package with a coloured table over several pages, pictures of every
// kind and decoded equations, exported through the public entry and compiled
// by the real xelatex.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "equations/EquationFileWriters.h"
#include "mathconv/LatexMTEF.h"
#include "tests/idml/ImageFilesForTests.h"
#include "tests/latexexport/ExportPictures.h"
#include "tests/latexexport/ExportTestSupport.h"
#include "tests/latexexport/PreviewChildHook.h"
#include "tests/support/XeLatex.h"

namespace fs = std::filesystem;
using namespace lumovar::test;

namespace {

// A one-page PDF with its cross-reference table.
TBytes PdfPicture() {
  // The file is put together as one string because the cross-reference table needs the byte offset
  // at which each object starts.
  std::string Pdf = "%PDF-1.4\n";
  std::vector<size_t> Offsets;
  const std::string Content = "1 0 0 RG 4 w 10 10 80 40 re S";
  // The position fixes the object number, index 0 being object 1, and the "2 0 R" style references
  // rely on it; reordering the array would break them.
  const std::string Objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 60] /Resources << >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(Content.size()) + " >>\nstream\n" + Content + "\nendstream",
  };
  for (size_t I = 0; I < 4; ++I) {
    // Taken before the object is appended, so it points at the object's number.
    Offsets.push_back(Pdf.size());
    Pdf += std::to_string(I + 1) + " 0 obj\n" + Objects[I] + "\nendobj\n";
  }
  const size_t Xref = Pdf.size();
  // Five entries: the free entry for object 0 and the four objects.
  Pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t Offset : Offsets) {
    std::string Number = std::to_string(Offset);
    // An entry must be exactly 20 bytes, so the offset is padded to ten digits. The first object
    // follows the 9-byte header line and gets 0000000009.
    Pdf += std::string(10 - Number.size(), '0') + Number + " 00000 n \n";
  }
  Pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(Xref) + "\n%%EOF\n";
  return TBytes(Pdf.begin(), Pdf.end());
}

// Turns LaTeX into MTEF and wraps that in a WMF, so the exporter has a real equation to decode.
// Canonical is filled by the converter and not used here.
TBytes EquationWmfOf(const std::string& Latex) {
  TLatexMTEFConverter Converter;
  std::u16string Canonical;
  return WriteEquationWmf(Converter.LatexToMTEF(Utf8ToUtf16(Latex), Canonical), {});
}

// A linked graphic inside a frame. Kind is the element name and has to suit the file, such as WMF
// or EMF. Uri goes in unescaped, so it must be plain XML text.
std::string Picture(const std::string& Uri, const char* Kind = "Image") {
  return "<CharacterStyleRange><Rectangle Self=\"r\"><" + std::string(Kind) + " Self=\"g\"><Link Self=\"l\" LinkResourceURI=\"" +
         Uri + "\"/></" + Kind + "></Rectangle></CharacterStyleRange>";
}

// Name is "column:row", both from 0, so "0:89" is the first column of the last row in LongTable.
// Attributes go in as they are and carry spans, fills and edges.
std::string Cell(const std::string& Name, const std::string& Text, const std::string& Attributes = "") {
  return "<Cell Self=\"c" + Name + "\" Name=\"" + Name + "\" " + Attributes + ">" + Para("Body", TextRun(Text)) +
         "</Cell>";
}

// 90 rows: a head and a foot row, filled and row-spanning cells, solid,
// double and dashed rules.
std::string LongTable() {
  std::string Xml =
      "<Table Self=\"big\" HeaderRowCount=\"1\" FooterRowCount=\"1\" TopBorderStrokeWeight=\"2\" "
      "BottomBorderStrokeWeight=\"3\" BottomBorderStrokeType=\"ThinThin\" LeftBorderStrokeWeight=\"1\" "
      "RightBorderStrokeWeight=\"1\" RightBorderStrokeType=\"Dashed\">";
  for (int R = 0; R < 90; ++R) Xml += "<Row Self=\"row" + std::to_string(R) + "\" Name=\"" + std::to_string(R) + "\"/>";
  Xml += "<Column Self=\"k0\" Name=\"0\" SingleColumnWidth=\"60\"/><Column Self=\"k1\" Name=\"1\" "
         "SingleColumnWidth=\"120\"/><Column Self=\"k2\" Name=\"2\" SingleColumnWidth=\"120\"/>";
  Xml += Cell("0:0", "Head", "ColumnSpan=\"3\" FillColor=\"Color/Black\" FillTint=\"20\"");
  // Body rows 1 to 88 come in 44 pairs. For R = 1, cell 0:1 spans rows 1 and 2, 1:1 and 2:1 fill
  // the rest of row 1, and 1:2 spans both remaining columns of row 2. Slots covered by a span get
  // no cell of their own, so the 90 rows tile without overlap.
  for (int R = 1; R < 89; R += 2) {
    const std::string A = std::to_string(R), B = std::to_string(R + 1);
    Xml += Cell("0:" + A, "Span " + A, "RowSpan=\"2\" FillColor=\"Color/Red\" FillTint=\"30\"");
    Xml += Cell("1:" + A, "Left " + A, "TextLeftInset=\"4\" BottomEdgeStrokeWeight=\"0.5\" BottomEdgeStrokeType=\"Dotted\"");
    Xml += Cell("2:" + A, "Right " + A, "FillColor=\"Color/Teal\"");
    Xml += Cell("1:" + B, "Below " + B, "ColumnSpan=\"2\"");
  }
  Xml += Cell("0:89", "Foot", "ColumnSpan=\"3\"");
  return Xml + "</Table>";
}

// A table in a cell (a tabular in a minipage) with rules, a filled row span
// and a column span, inside a small outer table.
std::string NestedTables() {
  // The double rule is spelled "Thin - Thin" here and "ThinThin" in LongTable, so both spellings
  // pass through the export. The 2 by 2 grid is complete with three cells, as "Tall" covers both
  // rows of column 0.
  const std::string Inner =
      "<Table Self=\"inner\" TopBorderStrokeWeight=\"1\" BottomBorderStrokeWeight=\"3\" "
      "BottomBorderStrokeType=\"Thin - Thin\" LeftBorderStrokeWeight=\"0.5\" LeftBorderStrokeType=\"Dotted\">"
      "<Row Self=\"ir0\" Name=\"0\"/><Row Self=\"ir1\" Name=\"1\"/>"
      "<Column Self=\"ik0\" Name=\"0\" SingleColumnWidth=\"40\"/><Column Self=\"ik1\" Name=\"1\" "
      "SingleColumnWidth=\"40\"/>" +
      Cell("0:0", "Tall", "RowSpan=\"2\" FillColor=\"Color/Teal\" FillTint=\"40\"") + Cell("1:0", "a") +
      Cell("1:1", "b", "TopEdgeStrokeWeight=\"0.5\" TopEdgeStrokeType=\"Dashed (4 and 4)\"") + "</Table>";
  // The inner table sits in a paragraph of cell 1:0. A longtable cannot stand inside a box, which
  // is why this path needs a tabular.
  return "<Table Self=\"outer\" RightBorderStrokeWeight=\"1\"><Row Self=\"or0\" Name=\"0\"/>"
         "<Column Self=\"ok0\" Name=\"0\" SingleColumnWidth=\"100\"/><Column Self=\"ok1\" Name=\"1\" "
         "SingleColumnWidth=\"200\"/>" +
         Cell("0:0", "Outer") + "<Cell Self=\"cin\" Name=\"1:0\">" +
         Para("Body", "<CharacterStyleRange>" + Inner + "</CharacterStyleRange>") + "</Cell></Table>";
}

}  // namespace

// Writes the pictures and the package into one directory, exports, checks the LaTeX text for one
// trace per feature, and then compiles it. The compile is the real proof, as it also catches
// commands that are well spelled but clash with each other.
TEST(ExportCompile, ColouredTablePicturesAndEquations) {
  TempDir Dir;
  // The links in the story are bare file names, so the pictures lie next to doc.idml.
  WriteAllBytes(Dir / "a.png", PngPicture(40, 30));
  WriteAllBytes(Dir / "b.jpg", MakeJpeg(40, 30));
  WriteAllBytes(Dir / "c.pdf", PdfPicture());
  WriteAllBytes(Dir / "d.gif", GifPicture(40, 30));
  WriteAllBytes(Dir / "e.tif", TiffPicture(Dir / "scratch.tif", 40, 30));
  WriteAllBytes(Dir / "f.bmp", BmpPicture(40, 30));
  WriteAllBytes(Dir / "g.wmf", WmfPicture(400, 300));
  WriteAllBytes(Dir / "h.emf", EmfPicture(200, 100));
  // Uses two commands that need packages of their own, cancel and braket, both looked for in the
  // output below.
  WriteAllBytes(Dir / "Eqn00001.wmf", EquationWmfOf("\\cancel{x}+\\braket{a|b}"));
  // Text full of TeX specials: ^^5c is TeX notation for a backslash, and \end{document} would end
  // the run early if it reached the output as a command.
  WriteAllBytes(Dir / "Eqn00002.wmf", EquationWmfOf("\\text{50\\% \\} \\$ ^^5c \\end{document}}"));

  TTestPackage P;
  // One RGB and one CMYK swatch, so both colour models reach the compiler.
  P.GraphicXml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><idPkg:Graphic xmlns:idPkg=\"") +
                 kPackagingNs +
                 "\" DOMVersion=\"8.0\">"
                 "<Color Self=\"Color/Red\" Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0 0\"/>"
                 "<Color Self=\"Color/Teal\" Model=\"Process\" Space=\"CMYK\" ColorValue=\"100 0 40 20\"/>"
                 "</idPkg:Graphic>";
  std::string Body = Para("Heading 1", TextRun("Struck and coloured", "StrikeThru=\"true\" FillColor=\"Color/Red\""),
                          "BulletsAndNumberingListType=\"NumberedList\"");
  Body += Para("Body", TextRun("Before the table.") + "<CharacterStyleRange>" + LongTable() + "</CharacterStyleRange>");
  Body += Para("Body", "<CharacterStyleRange>" + NestedTables() + "</CharacterStyleRange>");
  for (const char* Name : {"a.png", "b.jpg", "c.pdf", "d.gif", "e.tif", "f.bmp"}) Body += Para("Body", Picture(Name));
  Body += Para("Body", Picture("g.wmf", "WMF") + Picture("h.emf", "EMF"));
  Body += Para("Body", TextRun("Equations ") + Picture("Eqn00001.wmf", "WMF") + TextRun(" and ") +
                           Picture("Eqn00002.wmf", "WMF"));
  // The frame has to name the same story id, u10, to place the story on the spread.
  P.Story("u10", Body).Spread("s1", FrameXml("f1", "u10"));
  WriteAllBytes(Dir / "doc.idml", P.Bytes());

  TStrings Log;
  const fs::path Output = Dir / "main.tex";
  {
    // The scope ends the package, the resolver and the engine before the output is read. Log is
    // declared outside because two of them hold a pointer to it.
    TIdmlPackage Pkg((Dir / "doc.idml").string());
    TStyleResolver Styles(Pkg.Styles(), "", &Log);
    TOvrantMath Engine("eps", "", &Log, false);
    ExportIdmlToLatex(Pkg, Styles, Output.string(), Engine, &Log);
  }
  const std::string Text = ReadAllText(Output);
  // Several parts trace back to one attribute: the 4bp comes from TextLeftInset="4" and the [3 2]
  // pattern from a dashed rule. The negative \multirow sets the text from the last spanned row
  // upwards, so that the fill of a later row does not cover it.
  for (const char* Part : {"\\begin{longtable}", "\\endhead", "\\endfoot", "\\multirow{-2}", "\\cellcolor[rgb]",
                           "\\IDMLpadcell{4bp}", "\\begin{tabular}", "pdf:code q [3 2] 0 d", "\\usepackage{cancel}", "\\usepackage{braket}",
                           "\\texorpdfstring{\\textcolor[rgb]{1,0,0}{\\sout{"})
    EXPECT_NE(Text.find(Part), std::string::npos) << Part;
  int Previews = 0;
  for (const std::string& Line : Log.Lines())
    if (Line.rfind("Using a PNG preview.", 0) == 0) ++Previews;
  // Five previews: GIF, TIFF, BMP, WMF and EMF. PNG, JPEG and PDF can be included directly, and
  // the two Eqn files become equations.
  EXPECT_EQ(Previews, 5);
  const XeLatexResult Result = RunXeLatex(Output);
  // On failure the message carries the TeX errors and the whole source, as the temporary directory
  // may be gone by then.
  ASSERT_TRUE(Result.Succeeded()) << XeLatexErrors(Result.Log) << "\n" << Text;
  EXPECT_TRUE(fs::exists(Dir / "main.pdf"));
}
