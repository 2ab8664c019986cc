// The PDF structure reader on small files made here: one table of cases with
// the expected size or reason, then the budgets on large generated files.
#include "idml/IdmlGraphicProbe.h"
#include "idml/IdmlGraphicProbePdf.h"
#include "tests/idml/IdmlGraphicProbeTestPdf.h"

#include <gtest/gtest.h>

#include <functional>

using lumovar::test::TPdfWriter;

namespace {

// Page 0 and a file without a PDF header are expected to give this text alone, with no detail in
// parentheses.
const std::string Geometry = "Cannot determine PDF page geometry";

std::string Because(const std::string& Message) { return Geometry + " (" + Message + ")"; }

// The defaults make a valid file with one page of 200 by 100. A case replaces just the field it
// tests, so a failure can be traced to that one change.
struct TClassic {
  std::string Catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string Pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  std::string Page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>";
  // These are written after objects 1 to 3, so their numbers should start at 4 unless a case wants
  // to redefine one of those.
  std::vector<std::pair<int, std::string>> Extra;  // more objects
  // Entries only, without the surrounding << and >>.
  std::string Trailer = "/Root 1 0 R";
  // Raw table text, passed on unchecked: a line with first number and count, then the rows. This
  // is how malformed entries get into a file.
  std::string ExtraSubsections;
  // Zero is not taken as a declared size, since the default file reads well; 3 is, and is too
  // small for a table that reaches object 3.
  int Size = 0;
};

// A one-revision file with a classic table: catalog 1, pages 2, page 3.
std::string Classic(const TClassic& C) {
  TPdfWriter w("1.4");
  w.Object(1, C.Catalog);
  w.Object(2, C.Pages);
  w.Object(3, C.Page);
  for (const auto& [number, body] : C.Extra) w.Object(number, body);
  return w.Finish(w.XrefTable(C.Trailer, true, C.ExtraSubsections, C.Size));
}

// Change must take its argument by reference. With a copy the file would keep its defaults and the
// case would test nothing.
template <class F>
std::string ClassicWith(F Change) {
  TClassic c;
  Change(c);
  return Classic(c);
}

// No media box is supplied, so each caller must give one; the case "no media box" depends on this.
// A second /Type or /Parent in PageEntries would make a duplicate key.
std::string ClassicPage(const std::string& PageEntries) {
  TClassic c;
  c.Page = "<< /Type /Page /Parent 2 0 R " + PageEntries + " >>";
  return Classic(c);
}

// As XeLaTeX's driver writes a file: catalog, pages and page packed in an
// object stream whose length is an indirect object, and a cross-reference
// stream with predictor 12.
struct TPacked {
  // The fractional size makes the reader parse decimals; the other two objects in the stream are
  // fixed.
  std::string Page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] >>";
  // Added to the true length in object 5. A value of 3 claims three bytes past the data, so the
  // stream no longer ends where its length says.
  int64_t LengthDelta = 0;
  // May be empty, and is then not called. It runs once the objects have their rows, so it can make
  // a row lie about an object that is itself sound.
  std::function<void(TPdfWriter&)> Adjust;  // changes rows before the xref stream
  lumovar::test::TXrefStreamOptions Xref;
  std::string Trailer = "/Root 1 0 R";
};

std::string Packed(const TPacked& P) {
  TPdfWriter w("1.5");
  // The length is given as a reference to an object that does not exist yet, so the reader has to
  // look up object 5 before it can tell where stream 4 ends.
  w.ObjectStream(4, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                     {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                     {3, P.Page}},
                 "5 0 R");
  // The compressed size is known only once the stream is written, so object 5 must follow it, with
  // no other stream in between.
  w.Object(5, std::to_string(w.LastStreamSize + P.LengthDelta));
  if (P.Adjust) P.Adjust(w);
  // Packed objects need a cross-reference stream, since a classic table has no row type for them.
  return w.Finish(w.XrefStream(6, P.Trailer, P.Xref));
}

// Catalog 1, pages 2 and page 3 with the media box [0 0 Size].
void OnePage(TPdfWriter& W, const std::string& Size) {
  // Only objects are written here. The caller adds the cross-reference section, which lets plain,
  // updated and hybrid files share these three.
  W.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  W.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  W.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Size + "] >>");
}

// An incremental update: the second section redefines the page.
std::string Incremental(bool CyclicPrev) {
  TPdfWriter w("1.4");
  OnePage(w, "200 100");
  int64_t first = w.XrefTable("/Root 1 0 R");
  // This closes the first revision as a complete file of its own, so the reader must take the last
  // startxref and not the first one it meets.
  w.Raw("startxref\n" + std::to_string(first) + "\n%%EOF\n");
  // The old page object stays in the file at its old offset; only the newer table tells the two
  // apart. A result of 200 by 100 would mean the older one was used.
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 150] >>");
  // The offset is taken before the table is written, because in the cyclic case the trailer inside
  // that table must name the table's own position.
  int64_t second = w.Offset();
  w.XrefTable("/Root 1 0 R /Prev " + std::to_string(CyclicPrev ? second : first), false, "", 4);
  return w.Finish(second);
}

// A hybrid file: the table lists a decoy page 3; its /XRefStm moves object 3
// into an object stream.
std::string Hybrid() {
  TPdfWriter w("1.5");
  OnePage(w, "10 10");
  // These rows still lead to the 10 by 10 decoy. They are set aside here and put back for the
  // classic table below.
  auto tableRows = w.Rows;
  // Without this the stream section would also list the plain objects, and the decoy would no
  // longer be known from the table alone.
  w.Rows.clear();
  w.ObjectStream(4, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] >>"}});
  lumovar::test::TXrefStreamOptions options;
  // Covers object numbers 0 to 5, the last being the cross-reference stream itself.
  options.Size = 6;
  options.Sparse = true;
  int64_t stream = w.XrefStream(5, "", options);
  // The table again places page 3 at the decoy. A result of 400 by 300 is possible only if the
  // entry from the stream takes precedence.
  w.Rows = tableRows;
  return w.Finish(w.XrefTable("/Root 1 0 R /XRefStm " + std::to_string(stream), true, "", 6));
}

// A page that inherits media box, crop box and rotation from its parent.
std::string Inherited(const std::string& PageEntries, const std::string& Rotate = "/Rotate 90") {
  TClassic c;
  // The crop box measures 500 by 700 and the media box 600 by 800; the quarter turn swaps each to
  // 700 by 500 and 800 by 600. A BleedBox of [-10 -10 100 900] is cut to 100 by 800 and turned to
  // 800 by 100. The ArtBox [0 0 60 30] does not meet the crop box at all, so its result of 30 by
  // 60 shows that clipping is against the media box.
  c.Pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 600 800] /CropBox [50 40 550 740] " + Rotate +
            " >>";
  // Anything given here takes the place of the parent's entry of the same name.
  c.Page = "<< /Type /Page /Parent 2 0 R " + PageEntries + " >>";
  return Classic(c);
}

// Replaces the first From after Anchor by To (of the same length, so that no
// offset moves).
std::string Patch(std::string Text, const std::string& Anchor, const std::string& From, const std::string& To) {
  // The search for From begins at the anchor, so "endobj" after "\n3 0 obj" is the end of object 3
  // and not of object 1. A missing anchor makes the second search fail as well, and the check
  // below reports it.
  size_t at = Text.find(From, Text.find(Anchor));
  // The ASSERT macros need a function that returns void, so these checks do not stop it, and the
  // replacement has its own guard: replace would throw on npos.
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(From.size(), To.size());
  if (at != std::string::npos) Text.replace(at, From.size(), To);
  return Text;
}

// Count includes the first table, so the loop adds Count - 1 updates.
std::string Sections(int Count) {
  TPdfWriter w("1.4");
  OnePage(w, "200 100");
  int64_t previous = w.XrefTable("/Root 1 0 R");
  for (int i = 1; i < Count; ++i) {
    // The height records the revision: the newest of 64 sections has 100 + 63 = 163, so the
    // expected size also proves that the newest page was used.
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 " + std::to_string(100 + i) + "] >>");
    // Each trailer points back at the section before it, which makes a chain of Count sections for
    // the reader to follow.
    previous = w.XrefTable("/Root 1 0 R /Prev " + std::to_string(previous), false, "", 4);
  }
  return w.Finish(previous);
}

// Width and Height are compared only if Reason is empty; the failing cases put zeros there.
struct TPdfCase {
  std::string Name;
  std::string Pdf;
  int32_t Page;
  std::string Crop;
  double Width;
  double Height;
  std::string Reason;  // empty: measured
};

// The files are built in memory when the test runs. Cases with changes to the classic or packed
// file go through lambdas, and files that need a hand-written stream dictionary come last.
std::vector<TPdfCase> Cases() {
  // Some values need working out. In [0 0 10 0 R 20] the middle three tokens are one reference, to
  // 30.5, so the box has four coordinates. The crop box [50 -50 150 80] on a 100 by 100 page
  // leaves 50 by 80. The escape #65 is the letter e, so Pag#65 is Page. 46 nested arrays pass and
  // 48 fail. The encrypted file has no object 9: the key alone is enough to refuse it. The
  // subsection 499999 2 has no rows, so it fails on its header.
  std::vector<TPdfCase> cases = {
      // The main file forms.
      {"classic table", Classic({}), 1, "CropPDF", 200, 100, ""},
      {"xref stream, object stream, predictor 12", Packed({}), 1, "CropPDF", 595.276, 841.89, ""},
      {"incremental update uses the newer page", Incremental(false), 1, "CropPDF", 300, 150, ""},
      {"hybrid file: the stream entry wins", Hybrid(), 1, "CropPDF", 400, 300, ""},
      {"encrypted", ClassicWith([](TClassic& c) { c.Trailer = "/Root 1 0 R /Encrypt 9 0 R"; }), 1, "CropPDF", 0, 0,
       Because("encrypted PDF")},
      // Page choice.
      {"page 2 of one", Classic({}), 2, "CropPDF", 0, 0, Geometry + " (page not found)"},
      {"page 0", Classic({}), 0, "CropPDF", 0, 0, Geometry},
      {"no PDF header", "%!PS-Adobe-3.0\n" + Classic({}).substr(9), 1, "CropPDF", 0, 0, Geometry},
      // Inherited boxes, rotation, crops, user unit.
      {"inherited crop box, rotated", Inherited(""), 1, "CropPDF", 700, 500, ""},
      {"inherited media box, rotated", Inherited(""), 1, "CropMedia", 800, 600, ""},
      {"trim crop without TrimBox uses the crop box", Inherited(""), 1, "CropTrim", 700, 500, ""},
      {"own TrimBox", Inherited("/TrimBox [100 100 300 200]"), 1, "CropTrim", 100, 200, ""},
      {"own BleedBox clipped to the media box", Inherited("/BleedBox [-10 -10 100 900]"), 1, "CropBleed", 800,
       100, ""},
      {"own ArtBox", Inherited("/ArtBox [0 0 60 30]"), 1, "CropArt", 30, 60, ""},
      {"ArtBox ignored for CropPDF", Inherited("/ArtBox [0 0 60 30]"), 1, "CropPDF", 700, 500, ""},
      {"page's own rotation replaces the parent's", Inherited("/Rotate 180"), 1, "CropPDF", 500, 700, ""},
      {"rotation -270", Inherited("", "/Rotate -270"), 1, "CropPDF", 700, 500, ""},
      {"rotation by reference", ClassicWith([](TClassic& c) { c.Page = "<< /Type /Page /MediaBox [0 0 200 100] /Rotate 9 0 R >>"; c.Extra = {{9, "270"}}; }),
       1, "CropPDF", 100, 200, ""},
      {"rotation 45", ClassicPage("/MediaBox [0 0 200 100] /Rotate 45"), 1, "CropPDF", 0, 0,
       Because("invalid page rotation")},
      {"rotation in hexadecimal", ClassicPage("/MediaBox [0 0 200 100] /Rotate 0x5A"), 1, "CropPDF", 0, 0,
       Because("invalid page rotation")},
      {"UserUnit 2 doubles", ClassicPage("/MediaBox [0 0 200 100] /UserUnit 2"), 1, "CropPDF", 400, 200, ""},
      {"UserUnit 0", ClassicPage("/MediaBox [0 0 200 100] /UserUnit 0"), 1, "CropPDF", 0, 0,
       Because("invalid UserUnit")},
      {"UserUnit too large", ClassicPage("/MediaBox [0 0 200 100] /UserUnit 75001"), 1, "CropPDF", 0, 0,
       Because("invalid UserUnit")},
      {"crop box clipped", ClassicPage("/MediaBox [0 0 100 100] /CropBox [50 -50 150 80]"), 1, "CropPDF", 50, 80,
       ""},
      {"crop box outside the media box", ClassicPage("/MediaBox [0 0 100 100] /CropBox [200 200 300 300]"), 1,
       "CropPDF", 0, 0, Because("empty PDF page intersection")},
      {"media crop ignores the crop box", ClassicPage("/MediaBox [0 0 100 100] /CropBox [200 200 300 300]"), 1,
       "CropMedia", 100, 100, ""},
      {"corners in either order", ClassicPage("/MediaBox [200 100 0 0]"), 1, "CropPDF", 200, 100, ""},
      {"box coordinates by reference",
       ClassicWith([](TClassic& c) { c.Page = "<< /Type /Page /MediaBox 9 0 R >>"; c.Extra = {{9, "[0 0 10 0 R 20]"}, {10, "30.5"}}; }), 1,
       "CropPDF", 30.5, 20, ""},
      {"empty media box", ClassicPage("/MediaBox [0 0 0 100]"), 1, "CropPDF", 0, 0,
       Because("empty or invalid /MediaBox")},
      {"three coordinates", ClassicPage("/MediaBox [0 0 100]"), 1, "CropPDF", 0, 0,
       Because("empty or invalid /MediaBox")},
      {"media box not an array", ClassicPage("/MediaBox 5"), 1, "CropPDF", 0, 0, Because("expected page box")},
      {"exponent in a coordinate", ClassicPage("/MediaBox [0 0 1e3 100]"), 1, "CropPDF", 0, 0,
       Because("invalid page coordinate")},
      {"huge coordinate", ClassicPage("/MediaBox [0 0 10000001 100]"), 1, "CropPDF", 0, 0,
       Because("invalid page coordinate")},
      {"no media box", ClassicPage("/CropBox [0 0 10 10]"), 1, "CropPDF", 0, 0, Because("missing MediaBox")},
      // The lexer and dictionaries.
      {"type name with an escape", ClassicWith([](TClassic& c) { c.Page = "<< /Type /Pag#65 /MediaBox [0 0 200 100] >>"; }), 1, "CropPDF",
       200, 100, ""},
      {"escaped key decodes", ClassicWith([](TClassic& c) { c.Page = "<< /Typ#65 /Pag#65 /MediaBox [0 0 200 100] >>"; }), 1, "CropPDF", 200,
       100, ""},
      {"invalid name escape", ClassicWith([](TClassic& c) { c.Page = "<< /Type /Pag#0g /MediaBox [0 0 200 100] >>"; }), 1, "CropPDF", 0, 0,
       Because("invalid name escape")},
      {"escape #00", ClassicWith([](TClassic& c) { c.Page = "<< /Type /Page#00 /MediaBox [0 0 200 100] >>"; }), 1, "CropPDF", 0, 0,
       Because("invalid name escape")},
      {"duplicate key", ClassicPage("/MediaBox [0 0 1 1] /MediaBox [0 0 2 2]"), 1, "CropPDF", 0, 0,
       Because("duplicate key /MediaBox")},
      {"nesting 47 deep is fine",
       ClassicPage("/MediaBox [0 0 200 100] /X " + std::string(46, '[') + std::string(46, ']')), 1, "CropPDF", 200,
       100, ""},
      {"nesting 48 deep", ClassicPage("/MediaBox [0 0 200 100] /X " + std::string(48, '[') + std::string(48, ']')),
       1, "CropPDF", 0, 0, Because("invalid object nesting")},
      {"unterminated literal string", ClassicPage("/MediaBox [0 0 200 100] /T (a\\)b"), 1, "CropPDF", 0, 0,
       Because("unterminated literal string")},
      {"strings with nesting and escapes", ClassicPage("/T (a(b)c\\)) /H <41 42> /MediaBox [0 0 200 100]"), 1,
       "CropPDF", 200, 100, ""},
      {"unexpected delimiter", ClassicPage("/MediaBox [0 0 200 100] /T )"), 1, "CropPDF", 0, 0,
       Because("unexpected delimiter")},
      {"non-name key", ClassicPage("/MediaBox [0 0 200 100] 5 6"), 1, "CropPDF", 0, 0,
       Because("expected dictionary key")},
      {"oversized object", ClassicPage("/MediaBox [0 0 200 100] /T (" + std::string(262144, 'x') + ")"), 1,
       "CropPDF", 0, 0, Because("oversized structural object")},
      {"oversized name", ClassicPage("/MediaBox [0 0 200 100] /" + std::string(1024, 'N') + " 1"), 1, "CropPDF", 0,
       0, Because("oversized PDF name")},
      {"comments between tokens", ClassicPage("%c\n/MediaBox%c\r[0 0%c\n200 100]"), 1, "CropPDF", 200, 100, ""},
      // The page tree and catalog.
      {"cyclic page tree", ClassicWith([](TClassic& c) { c.Pages = "<< /Type /Pages /Kids [2 0 R] >>"; }), 1, "CropPDF", 0, 0,
       Because("cyclic or oversized page tree")},
      {"kid that is no reference", ClassicWith([](TClassic& c) { c.Pages = "<< /Type /Pages /Kids [3] >>"; }), 1, "CropPDF", 0, 0,
       Because("unresolved PDF reference")},
      {"Pages node without Kids", ClassicWith([](TClassic& c) { c.Pages = "<< /Type /Pages >>"; }), 1, "CropPDF", 0, 0,
       Because("invalid Pages node")},
      {"second kid is page 2",
       ClassicWith([](TClassic& c) { c.Pages = "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"; c.Extra = {{4, "<< /Type /Page /MediaBox [0 0 50 60] >>"}}; }),
       2, "CropPDF", 50, 60, ""},
      {"catalog of the wrong type", ClassicWith([](TClassic& c) { c.Catalog = "<< /Type /Pages /Pages 2 0 R >>"; }), 1, "CropPDF", 0, 0,
       Because("invalid PDF catalog")},
      {"Root that resolves to nothing", ClassicWith([](TClassic& c) { c.Trailer = "/Root 9 0 R"; }), 1, "CropPDF", 0, 0,
       Because("unresolved PDF reference")},
      {"reference with the wrong generation", ClassicWith([](TClassic& c) { c.Trailer = "/Root 1 1 R"; }), 1, "CropPDF", 0, 0,
       Because("unresolved PDF reference")},
      {"object header of another object", Patch(Classic({}), "\n3 0 obj", "3 0 obj", "7 0 obj"), 1, "CropPDF", 0,
       0, Because("invalid object header")},
      {"wrong object terminator", Patch(Classic({}), "\n3 0 obj", "endobj", "endobx"), 1, "CropPDF", 0, 0,
       Because("wrong object terminator")},
      // Classic tables and the revision chain.
      {"startxref too far from the end", Classic({}) + std::string(4100, ' '), 1, "CropPDF", 0, 0,
       Because("missing startxref")},
      {"cyclic /Prev", Incremental(true), 1, "CropPDF", 0, 0, Because("cyclic PDF revision")},
      {"64 sections", Sections(64), 1, "CropPDF", 200, 163, ""},
      {"65 sections", Sections(65), 1, "CropPDF", 0, 0, Because("xref revision limit")},
      {"duplicate entry in one table", ClassicWith([](TClassic& c) { c.ExtraSubsections = "1 1\n0000000015 00000 n\r\n"; }), 1, "CropPDF", 0,
       0, Because("duplicate xref entry")},
      {"invalid xref type", ClassicWith([](TClassic& c) { c.ExtraSubsections = "7 1\n0000000015 00000 x\r\n"; }), 1, "CropPDF", 0, 0,
       Because("invalid xref type")},
      {"empty subsection", ClassicWith([](TClassic& c) { c.ExtraSubsections = "7 0\n"; }), 1, "CropPDF", 0, 0,
       Because("empty xref subsection")},
      {"subsection beyond the object limit", ClassicWith([](TClassic& c) { c.ExtraSubsections = "499999 2\n"; }), 1, "CropPDF", 0, 0,
       Because("invalid or oversized PDF integer")},
      {"table beyond its Size", ClassicWith([](TClassic& c) { c.Size = 3; }), 1, "CropPDF", 0, 0, Because("xref exceeds declared Size")},
      {"generation over 65535", ClassicWith([](TClassic& c) { c.ExtraSubsections = "7 1\n0000000015 65536 n\r\n"; }), 1, "CropPDF", 0, 0,
       Because("invalid or oversized PDF integer")},
      {"integer of 17 digits", ClassicWith([](TClassic& c) { c.ExtraSubsections = "7 1\n00000000000000015 00000 n\r\n"; }), 1, "CropPDF",
       0, 0, Because("invalid or oversized PDF integer")},
  };

  // Cross-reference streams and object streams.
  auto packed = [](std::function<void(TPacked&)> Change) {
    // A default TPacked is readable as it stands, so the one change decides the outcome. Change
    // must take it by reference.
    TPacked p;
    Change(p);
    return Packed(p);
  };
  // The stream holds objects 1, 2 and 3 at indexes 0, 1 and 2. Setting Field3 of object 3 to 1
  // therefore points at the Pages node, and Field2 names the stream: 0 is the free object and 6
  // the cross-reference stream, which is no object stream. An /Index of [0 3] announces three rows
  // although object numbers run to 6. The LengthDelta case fails in stream 4, after the
  // cross-reference stream has been read.
  std::vector<TPdfCase> streams = {
      {"xref stream without predictor", packed([](TPacked& p) { p.Xref.Parms = ""; }), 1, "CropPDF", 595.276,
       841.89, ""},
      {"predictor 2", packed([](TPacked& p) { p.Xref.Parms = "<< /Columns 5 /Predictor 2 >>"; }), 1, "CropPDF", 0,
       0, Because("unsupported PDF predictor")},
      {"predictor with four columns",
       packed([](TPacked& p) { p.Xref.Parms = "<< /Columns 4 /Predictor 12 >>"; }), 1, "CropPDF", 0, 0,
       Because("unsupported PDF predictor")},
      {"predictor in a one-element array",
       packed([](TPacked& p) { p.Xref.Parms = "[<< /Columns 5 /Predictor 12 >>]"; }), 1, "CropPDF", 595.276,
       841.89, ""},
      {"Adler-32 mismatch", packed([](TPacked& p) { p.Xref.BadChecksum = true; }), 1, "CropPDF", 0, 0,
       Because("invalid Flate checksum")},
      {"not a zlib stream", packed([](TPacked& p) { p.Xref.BadHeader = true; }), 1, "CropPDF", 0, 0,
       Geometry + " (invalid Flate data)"},
      {"encrypted xref stream", packed([](TPacked& p) { p.Trailer = "/Root 1 0 R /Encrypt 9 0 R"; }), 1, "CropPDF",
       0, 0, Because("encrypted PDF or invalid xref stream")},
      {"xref stream rows beyond its Index", packed([](TPacked& p) { p.Trailer = "/Root 1 0 R /Index [0 3]"; }), 1,
       "CropPDF", 0, 0, Because("wrong xref stream length")},
      {"xref stream with a bad Index", packed([](TPacked& p) { p.Trailer = "/Root 1 0 R /Index [0 99]"; }), 1,
       "CropPDF", 0, 0, Because("invalid xref range")},
      {"object stream length past its data", packed([](TPacked& p) { p.LengthDelta = 3; }), 1, "CropPDF", 0, 0,
       Because("invalid stream length")},
      {"packed index that does not hold the object",
       packed([](TPacked& p) { p.Adjust = [](TPdfWriter& w) { w.Rows[3].Field3 = 1; }; }), 1, "CropPDF", 0, 0,
       Because("object stream index mismatch")},
      {"packed object whose stream is free",
       packed([](TPacked& p) { p.Adjust = [](TPdfWriter& w) { w.Rows[3].Field2 = 0; }; }), 1, "CropPDF", 0, 0,
       Because("missing object stream")},
      {"packed object whose stream is no object stream",
       packed([](TPacked& p) { p.Adjust = [](TPdfWriter& w) { w.Rows[3].Field2 = 6; }; }), 1, "CropPDF", 0, 0,
       Because("expected object stream")},
      {"packed object with a tail",
       packed([](TPacked& p) { p.Page = "<< /Type /Page /MediaBox [0 0 595.276 841.89] >> 5"; }), 1, "CropPDF", 0, 0,
       Because("unexpected packed object tail")},
      {"xref entry of type 3", packed([](TPacked& p) { p.Adjust = [](TPdfWriter& w) { w.Rows[3].Type = 3; }; }), 1,
       "CropPDF", 0, 0, Because("unsupported xref entry or limit")},
  };
  cases.insert(cases.end(), streams.begin(), streams.end());

  // Stream dictionaries written by hand.
  auto objectStream = [](const std::string& Dict, const std::string& Data) {
    // Only the page is packed. Catalog and page tree are plain objects, so an error in the
    // dictionary under test shows up when the page is fetched and not before.
    TPdfWriter w("1.5");
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    w.Stream(4, Dict, Data);
    // Object 3 is not written on its own, so its row is set by hand: type 2, in stream 4, at index
    // 0. Data must therefore list object 3 first.
    w.Rows[3] = {2, 4, 0};
    return w.Finish(w.XrefStream(5, "/Root 1 0 R", {}));
  };
  // The header "3 0 " is four characters long, so /First 4 lands on the dictionary. With /First 2
  // the header would end before the offset.
  const std::string page = "3 0 << /Type /Page /MediaBox [0 0 70 80] >>";
  // Several of these are refused by the dictionary alone: the data is not LZW, the filter chain
  // holds only deflated bytes, and the file with /F still carries its data inside. In the last
  // case the header "3 0 3 0 " fills eight characters and gives both objects offset 0.
  std::vector<TPdfCase> dicts = {
      {"uncompressed object stream", objectStream("/Type /ObjStm /N 1 /First 4", page), 1, "CropPDF", 70, 80, ""},
      {"LZW object stream", objectStream("/Type /ObjStm /N 1 /First 4 /Filter /LZWDecode", page), 1, "CropPDF", 0, 0,
       Because("unsupported PDF stream filter")},
      {"filter chain",
       objectStream("/Type /ObjStm /N 1 /First 4 /Filter [/FlateDecode /ASCIIHexDecode]",
                    lumovar::test::Deflate(page)),
       1, "CropPDF", 0, 0, Because("unsupported filter chain")},
      {"DecodeParms without a filter", objectStream("/Type /ObjStm /N 1 /First 4 /DecodeParms << >>", page), 1,
       "CropPDF", 0, 0, Because("unexpected DecodeParms")},
      {"external stream file", objectStream("/Type /ObjStm /N 1 /First 4 /F (x.bin)", page), 1, "CropPDF", 0, 0,
       Because("expected embedded structural stream")},
      {"First inside the header", objectStream("/Type /ObjStm /N 1 /First 2", page), 1, "CropPDF", 0, 0,
       Because("invalid object stream header")},
      {"offsets not increasing", objectStream("/Type /ObjStm /N 2 /First 8", "3 0 3 0 << >>"), 1, "CropPDF", 0, 0,
       Because("invalid packed offset")},
  };
  cases.insert(cases.end(), dicts.begin(), dicts.end());
  // The anchor leads to the dictionary of stream 4, and the first "stream\n" after it is the
  // opening keyword. The replacement has the same length, so the offsets stay valid. PDF wants LF
  // or CR LF there.
  cases.push_back({"stream keyword followed by CR alone",
                   Patch(objectStream("/Type /ObjStm /N 1 /First 4", page), "/ObjStm", "stream\n", "stream\r"), 1,
                   "CropPDF", 0, 0, Because("invalid stream EOL")});
  return cases;
}

}  // namespace

TEST(IdmlGraphicProbePdf, TableOfMadeFiles) {
  // The temporary vector lives until the loop ends, so the reference stays valid.
  for (const TPdfCase& c : Cases()) {
    // Adds the case name to any failure in this round, which would otherwise show only the line.
    SCOPED_TRACE(c.Name);
    // If the reader failed without setting a reason, this text would remain and the comparison
    // below would show it.
    std::string reason = "unchanged";
    TPdfBox box;
    bool ok = ReadPdfPageSize(c.Pdf, c.Page, c.Crop, reason, box);
    if (c.Reason.empty()) {
      EXPECT_TRUE(ok) << reason;
      // The sizes are differences and products of doubles, so exact equality would be too strict
      // for values such as 595.276.
      EXPECT_NEAR(box.Width, c.Width, 1e-9);
      EXPECT_NEAR(box.Height, c.Height, 1e-9);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(reason, c.Reason);
    }
  }
}

TEST(IdmlGraphicProbePdf, PngPredictorRowFilters) {
  using pdfprobe::ApplyPngPredictor;
  // Three columns, with one byte per pixel by default, make encoded rows of four bytes: the filter
  // type, then the data. The left neighbour is one byte back. With predictor 15 the type byte of
  // each row decides the filter.
  const std::string parms = "<< /Predictor 15 /Columns 3 >>";
  // Worked through against the row 10 20 30: Sub adds the left byte, giving 10, 20, 30. Up adds
  // the byte above, giving 11, 21, 31. Average adds half the sum of left and above, rounded down:
  // 4 + 5 = 9, 4 + 14 = 18, 4 + 24 = 28. Paeth picks the byte above each time, so it matches Up
  // here.
  struct TRow {
    std::string Encoded;
    std::string Decoded;
  } rows[] = {
      // None, Sub, Up, Average, Paeth after a first row of 10 20 30.
      {std::string("\0\x0A\x14\x1E", 4), std::string("\x0A\x14\x1E", 3)},
      {std::string("\x01\x0A\x0A\x0A", 4), std::string("\x0A\x14\x1E", 3)},
      {std::string("\x02\x01\x01\x01", 4), std::string("\x0B\x15\x1F", 3)},
      {std::string("\x03\x04\x04\x04", 4), std::string("\x09\x12\x1C", 3)},
      {std::string("\x04\x01\x01\x01", 4), std::string("\x0B\x15\x1F", 3)},
  };
  // The length is given because the row starts with a zero byte, at which a plain literal would
  // end.
  const std::string first("\0\x0A\x14\x1E", 4);
  for (const TRow& r : rows) {
    std::string decoded = ApplyPngPredictor(first + r.Encoded, parms);
    EXPECT_EQ(decoded, std::string("\x0A\x14\x1E", 3) + r.Decoded);
  }
  // Without parameters, or with predictor 1, the data comes back unchanged. Columns 9 does not fit
  // three bytes, so it plainly is not applied.
  EXPECT_EQ(ApplyPngPredictor("abc", ""), "abc");
  EXPECT_EQ(ApplyPngPredictor("abc", "<< /Predictor 1 /Columns 9 >>"), "abc");
  // PNG defines filter types 0 to 4. The exception is caught by hand so that its message can be
  // checked too.
  try {
    ApplyPngPredictor(std::string("\x05\x01\x02\x03", 4), parms);
    ADD_FAILURE() << "filter type 5 accepted";
  } catch (const pdfprobe::EPdfStructure& e) {
    EXPECT_EQ(e.Message(), "invalid PNG row filter");
  }
}

TEST(IdmlGraphicProbePdf, InflateLimitAndTruncation) {
  using pdfprobe::InflateFlate;
  // Equal bytes compress very well, so a short input here yields a large output, which is what the
  // limit has to stop.
  const std::string data(100000, 'a');
  const std::string z = lumovar::test::Deflate(data);
  // The limit is inclusive: output of exactly that size passes, and one byte less fails below.
  EXPECT_EQ(InflateFlate(z, 100000), data);
  // Returns an empty string if nothing is thrown, so a call that wrongly succeeds fails the
  // comparison. Other exception types pass through to the test framework.
  auto messageOf = [](const std::function<void()>& F) -> std::string {
    try {
      F();
    } catch (const pdfprobe::EPdfStructure& e) {
      return e.Message();
    }
    return "";
  };
  EXPECT_EQ(messageOf([&] { InflateFlate(z, 99999); }), "PDF inflate limit exceeded");
  // A zlib stream ends with the Adler-32 of its output. In the shortened input other bytes stand
  // in that place, so the cut is reported as a checksum error.
  EXPECT_EQ(messageOf([&] { InflateFlate(z.substr(0, z.size() / 2), 100000); }), "invalid Flate checksum");
  // Two header bytes and four checksum bytes already make six, so five cannot be a zlib stream.
  EXPECT_EQ(messageOf([&] { InflateFlate(z.substr(0, 5), 100000); }), "invalid Flate size");
  // A limit of zero is refused as a bad size even for sound data, and not reported as an exceeded
  // limit.
  EXPECT_EQ(messageOf([&] { InflateFlate(z, 0); }), "invalid Flate size");
}
