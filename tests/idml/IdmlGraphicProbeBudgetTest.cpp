// The reader's budgets on large generated files: page tree size and depth,
// structural work, stream bytes and cross-reference entries.
#include "idml/IdmlGraphicProbe.h"
#include "tests/idml/IdmlGraphicProbeTestPdf.h"

#include <gtest/gtest.h>

using lumovar::test::TPdfWriter;

namespace {

// The reader puts its detail in parentheses after this text, and the tests compare whole reasons,
// so a change of wording here or in the reader breaks them.
const std::string Geometry = "Cannot determine PDF page geometry";

// Box is looked at only after Ok has been asserted.
struct TResult {
  bool Ok;
  TPdfBox Box;
  std::string Reason;
};

// Each call starts with an empty reason and a new box, so nothing from an earlier read can pass
// for this one's result.
TResult Read(const std::string& Pdf, int32_t Page) {
  TResult r;
  r.Ok = ReadPdfPageSize(Pdf, Page, "CropPDF", r.Reason, r.Box);
  return r;
}

// The catalog already points at object 2, so the caller must still write the page tree root under
// that number.
std::string Catalog(TPdfWriter& W) {
  W.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  return "/Root 1 0 R";
}

// Page k (1-based) has the media box [0 0 100 k].
std::string TwoLevelTree(int Branches, int Leaves) {
  TPdfWriter w("1.4");
  std::string root = Catalog(w);
  std::string kids;
  int next = 3;
  for (int b = 0; b < Branches; ++b) {
    // The branch takes its number before its pages: with 250 leaves the first branch is 3, its
    // pages are 4 to 253, and the next branch is 254.
    int branch = next++;
    kids += std::to_string(branch) + " 0 R ";
    std::string leaves;
    for (int l = 0; l < Leaves; ++l) {
      int page = next++;
      leaves += std::to_string(page) + " 0 R ";
      w.Object(page, "<< /Type /Page /MediaBox [0 0 100 " + std::to_string(b * Leaves + l + 1) + "] >>");
    }
    w.Object(branch, "<< /Type /Pages /Kids [" + leaves + "] >>");
  }
  // Every page overrides this inherited box, so a height of 1 for a later page would show that the
  // parent's box had won.
  w.Object(2, "<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 1 1] >>");
  return w.Finish(w.XrefTable(root));
}

}  // namespace

TEST(IdmlGraphicProbeBudgets, PageTreeOfManyPages) {
  // 62,500 pages under 250 branches: the walk may visit 50,000 nodes.
  const std::string pdf = TwoLevelTree(250, 250);
  TResult early = Read(pdf, 7);
  ASSERT_TRUE(early.Ok) << early.Reason;
  EXPECT_EQ(early.Box.Height, 7);
  // No node has a /Count to skip by. Page 49,000 lies in branch 196, so the walk meets 1 + 196 +
  // 49,000 = 49,197 nodes, just within the budget; page 60,000 would need 60,241.
  TResult reachable = Read(pdf, 49000);
  ASSERT_TRUE(reachable.Ok) << reachable.Reason;
  EXPECT_EQ(reachable.Box.Height, 49000);
  EXPECT_EQ(Read(pdf, 60000).Reason, Geometry + " (cyclic or oversized page tree)");
}

TEST(IdmlGraphicProbeBudgets, PageTreeDepth) {
  // Objects 2 to Levels + 1 are nested Pages nodes and object Levels + 2 is the page. Even 41
  // levels make only 42 nodes, so the depth limit trips here and not the node count, though both
  // give the same message.
  auto chain = [](int Levels) {
    TPdfWriter w("1.4");
    std::string root = Catalog(w);
    for (int i = 0; i < Levels; ++i)
      w.Object(2 + i, "<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R] >>");
    w.Object(2 + Levels, "<< /Type /Page /MediaBox [0 0 10 20] >>");
    return w.Finish(w.XrefTable(root));
  };
  EXPECT_TRUE(Read(chain(40), 1).Ok);  // the page at depth 40
  EXPECT_EQ(Read(chain(41), 1).Reason, Geometry + " (cyclic or oversized page tree)");
}

TEST(IdmlGraphicProbeBudgets, StructuralWork) {
  // Every page names one media box object of about 200,000 characters; each
  // page read reads it again, so the walk runs out of work after some 330.
  TPdfWriter w("1.4");
  std::string root = Catalog(w);
  // The padding stands before the closing bracket, so the array cannot be read to its end without
  // passing over it.
  w.Object(3, "[0 0 612 792" + std::string(200000, ' ') + "]");
  std::string kids;
  for (int i = 0; i < 400; ++i) {
    kids += std::to_string(10 + i) + " 0 R ";
    w.Object(10 + i, "<< /Type /Page /MediaBox 3 0 R >>");
  }
  w.Object(2, "<< /Type /Pages /Kids [" + kids + "] >>");
  const std::string pdf = w.Finish(w.XrefTable(root));
  // 300 reads of the box come to about 60 million characters, and 400 to about 80 million.
  TResult ok = Read(pdf, 300);
  ASSERT_TRUE(ok.Ok) << ok.Reason;
  EXPECT_EQ(ok.Box.Width, 612);
  TResult spent = Read(pdf, 400);
  EXPECT_FALSE(spent.Ok);
  EXPECT_NE(spent.Reason.find("structural work limit)"), std::string::npos) << spent.Reason;
}

TEST(IdmlGraphicProbeBudgets, StreamBytes) {
  // Pages alternate between two object streams of 16 MiB each; only the
  // newest is kept decoded, so every page decodes one again.
  TPdfWriter w("1.5");
  std::string root = Catalog(w);
  std::string kids;
  std::vector<std::pair<int, std::string>> packed[2];
  for (int i = 0; i < 8; ++i) {
    kids += std::to_string(10 + i) + " 0 R ";
    packed[i % 2].push_back({10 + i, "<< /Type /Page /MediaBox [0 0 50 " + std::to_string(i + 1) + "] >>"});
  }
  w.Object(2, "<< /Type /Pages /Kids [" + kids + "] >>");
  for (int s = 0; s < 2; ++s) {
    std::string header, body;
    for (const auto& [number, text] : packed[s]) {
      header += std::to_string(number) + " " + std::to_string(body.size()) + " ";
      body += text + "\n";
    }
    // Header and body together are one byte short of 16 MiB. The spaces between them compress to
    // almost nothing, so the file stays small.
    const size_t first = 16 * 1024 * 1024 - body.size() - 1;
    header.resize(first, ' ');
    w.Stream(4 + s,
             "/Type /ObjStm /N " + std::to_string(packed[s].size()) + " /First " + std::to_string(first) +
                 " /Filter /FlateDecode",
             lumovar::test::Deflate(header + body));
    // A row of type 2 holds the stream's number and the index within it: object 12 is the second
    // entry of stream 4, hence {2, 4, 1}.
    for (size_t k = 0; k < packed[s].size(); ++k) w.Rows[packed[s][k].first] = {2, 4 + s, static_cast<int64_t>(k)};
  }
  const std::string pdf = w.Finish(w.XrefStream(6, root));
  // Page 3 costs three decodes, about 48 MiB; page 5 costs five, about 80 MiB.
  TResult ok = Read(pdf, 3);
  ASSERT_TRUE(ok.Ok) << ok.Reason;
  EXPECT_EQ(ok.Box.Height, 3);
  TResult spent = Read(pdf, 5);
  EXPECT_FALSE(spent.Ok);
  EXPECT_EQ(spent.Reason, Geometry + " (PDF inflate limit exceeded)");
}

TEST(IdmlGraphicProbeBudgets, CrossReferenceEntries) {
  // Revisions of 500,000 entries each: two fill the 1,000,000-entry budget,
  // a third passes it.
  auto chain = [](int Revisions) {
    TPdfWriter w("1.5");
    std::string root = Catalog(w);
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    w.Object(3, "<< /Type /Page /MediaBox [0 0 10 20] >>");
    const auto rows = w.Rows;
    int64_t previous = 0;
    for (int r = 0; r < Revisions; ++r) {
      // Each revision starts from the same three objects, so the sections differ only in their
      // /Prev.
      w.Rows = rows;
      lumovar::test::TXrefStreamOptions options;
      options.Size = 500000;
      // Zero can mark "no earlier section", because the file header occupies offset 0.
      previous = w.XrefStream(4 + r, root + (previous ? " /Prev " + std::to_string(previous) : ""), options);
    }
    return w.Finish(previous);
  };
  TResult two = Read(chain(2), 1);
  EXPECT_TRUE(two.Ok) << two.Reason;
  EXPECT_EQ(Read(chain(3), 1).Reason, Geometry + " (unsupported xref entry or limit)");
}
