// The style resolver against Styles documents shaped to make it quadratic: a
// line of 8,000 styles each based on the one before, and 8,000 taken names
// in front of the free one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

namespace {

// Builds Styles documents in memory that would be costly for a plain walk along bases or names,
// and checks the resolver's answers together with its limits. Text is parsed into a fixture,
// chains come back as lists of entries, and their IDs are compared with the expected order. The
// cases cover a line of styles far longer than the chain bound, a missing base that is created
// later, thousands of taken names, and rings. Most of the questions are repeated on one resolver,
// so stored answers are tested as well as fresh ones.
constexpr int kLine = 8000;

std::vector<std::string> Ids(const TStyleChain& Chain) {
  std::vector<std::string> Result;
  for (const TStyleEntry* Entry : Chain) Result.push_back(Entry->Id);
  return Result;
}

// The document builder and the expectations share this spelling, so P(7) is ParagraphStyle/P7 both
// where it is defined and where it is looked up.
std::string P(int K) { return "ParagraphStyle/P" + std::to_string(K); }

// P0 is based on the neutral style, every P<k> on P<k-1>; P10 is named as
// the section role's default candidate, P100 is a numbered list.
std::string LineOfStyles() {
  std::string X = "<idPkg:Styles xmlns:idPkg='p'><RootParagraphStyleGroup Self='g'>"
                  "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>";
  for (int K = 0; K < kLine; ++K) {
    // P0 has no predecessor. P(K - 1) would name ParagraphStyle/P-1 there, a base that does not
    // exist.
    const std::string Base = K == 0 ? std::string("ParagraphStyle/$ID/NormalParagraphStyle") : P(K - 1);
    // P10 changes its Name but not its Self, so it is mapped by name and still found as P(10). The
    // centred P200 gives the property lookups a value at a known distance.
    X += "<ParagraphStyle Self='" + P(K) + "' Name='" + (K == 10 ? std::string("Heading 1") : "P" + std::to_string(K)) +
         "' BasedOn='" + Base + "'" + (K == 100 ? " BulletsAndNumberingListType='NumberedList'" : "") +
         (K == 200 ? " Justification='CenterAlign'" : "") + "/>";
  }
  return X + "</RootParagraphStyleGroup></idPkg:Styles>";
}

}  // namespace

TEST(IdmlStylesHostile, ALongLineOfStylesSharesItsChainsAndCutsThemAtTheBound) {
  TStylesFixture F(ParseXmlText(LineOfStyles()));
  TStyleResolver& R = *F.Resolver;
  // Asked for from the far end first, then everything below it.
  const TStyleChain Far = R.StyleChain(P(kLine - 1), "ParagraphStyle");
  // The bound counts the asked style itself. From P7999 the chain holds 256 entries and ends at
  // P(8000 - 256) = P7744; the message names the next style, P7743, which no longer fits.
  EXPECT_EQ(Far.size(), MaxStyleChainLength);
  EXPECT_EQ(Far[0]->Id, P(kLine - 1));
  EXPECT_EQ(Far[MaxStyleChainLength - 1]->Id, P(kLine - static_cast<int>(MaxStyleChainLength)));
  EXPECT_EQ(F.Logged("Style inheritance longer than 256 styles at " + P(kLine - 1 - 256)), 1);
  EXPECT_EQ(Ids(R.StyleChain(P(2), "ParagraphStyle")),
            (std::vector<std::string>{P(2), P(1), P(0), "ParagraphStyle/$ID/NormalParagraphStyle"}));
  for (int K = 0; K < kLine; ++K) {
    // The walk meets the section role at P10 and the numbered list at P100,
    // as far as the bound lets it reach.
    const char* Expected = K < 10 ? "body" : K < 100 ? "section" : K - 255 <= 100 ? "numberitem" : "body";
    // K - 255 is the farthest style in reach. For K = 355 that is P100, so the list type is still
    // met; for K = 356 it is P101, and both P100 and P10 are out of reach. From P100 to P355 the
    // nearer list type wins over the section role.
    ASSERT_EQ(R.RoleOf(P(K)), Expected) << K;
    // K + 2 counts P0 to PK and the neutral style. P254 fills the bound exactly with 256 entries,
    // and P255 is the first whose chain is cut.
    ASSERT_EQ(R.StyleChain(P(K), "ParagraphStyle").size(), std::min<size_t>(K + 2, MaxStyleChainLength)) << K;
  }
  TXmlDocument Story = ParseXmlText("<Story><ParagraphStyleRange AppliedParagraphStyle='" + P(300) +
                                    "'/><ParagraphStyleRange AppliedParagraphStyle='" + P(250) + "'/></Story>");
  const TXmlNode Far300 = Story.DocumentElement().first_child();
  const TXmlNode Near250 = Far300.next_sibling();
  EXPECT_EQ(R.ParagraphProperty(Far300, "Justification"), "CenterAlign");
  EXPECT_EQ(R.ParagraphProperty(Near250, "Justification"), "CenterAlign");
  EXPECT_EQ(R.ParagraphProperty(Near250, "BulletsAndNumberingListType"), "NumberedList");
  EXPECT_EQ(R.RangeAttribute(Near250, "Justification", "none"), "CenterAlign");
  EXPECT_EQ(R.FormatOf(P(5)), "");
}

TEST(IdmlStylesHostile, AStyleCreatedForAMissingReferenceRenewsTheChainsThatStoppedThere) {
  TStylesFixture F(ParseXmlText(
      "<idPkg:Styles xmlns:idPkg='p'><RootParagraphStyleGroup Self='g'>"
      "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>"
      "<ParagraphStyle Self='ParagraphStyle/A' Name='A' BasedOn='ParagraphStyle/WEZL title'/>"
      "<ParagraphStyle Self='ParagraphStyle/B' Name='B' BasedOn='ParagraphStyle/A'/>"
      "</RootParagraphStyleGroup></idPkg:Styles>"));
  TStyleResolver& R = *F.Resolver;
  // A refers to a base that is not there, so the chain stops after A. The message names B, the
  // style asked for, and not A, which holds the reference.
  EXPECT_EQ(Ids(R.StyleChain("ParagraphStyle/B", "ParagraphStyle")),
            (std::vector<std::string>{"ParagraphStyle/B", "ParagraphStyle/A"}));
  EXPECT_EQ(F.Logged("Missing style reference ParagraphStyle/WEZL title (from ParagraphStyle/B)."), 1);
  EXPECT_EQ(R.RoleOf("ParagraphStyle/B"), "body");
  // Creating another style changes no chain; this one ends the missing reference.
  R.CharStyle("b");
  EXPECT_EQ(R.StyleChain("ParagraphStyle/B", "ParagraphStyle").size(), 2u);
  // The created style takes the very ID that A refers to. Chains and roles stored before this call
  // are now out of date: B's role must change from body to title.
  EXPECT_EQ(R.Para("title"), "ParagraphStyle/WEZL title");
  const std::vector<std::string> Chain = Ids(R.StyleChain("ParagraphStyle/B", "ParagraphStyle"));
  // Guards the access to Chain[2]. The length is left open upwards because the created style may
  // have a base of its own.
  ASSERT_GE(Chain.size(), 3u);
  EXPECT_EQ(Chain[2], "ParagraphStyle/WEZL title");
  EXPECT_EQ(R.RoleOf("ParagraphStyle/B"), "title");
}

TEST(IdmlStylesHostile, AFreeNameBehindThousandsOfTakenOnesIsFoundAndKeptTaken) {
  std::string X = "<idPkg:Styles xmlns:idPkg='p'><RootParagraphStyleGroup Self='g'>"
                  "<ParagraphStyle Self='ParagraphStyle/$ID/NormalParagraphStyle' Name='$ID/NormalParagraphStyle'/>"
                  "<ParagraphStyle Self='ParagraphStyle/WEZL title' Name='x'/>";
  // The plain name and the numbers 2 to 8001 are taken by styles and 8002 by another element,
  // which leaves 8003 as the first free number.
  for (int N = 2; N <= 8001; ++N)
    X += "<ParagraphStyle Self='ParagraphStyle/WEZL title " + std::to_string(N) + "' Name='x" + std::to_string(N) +
         "'/>";
  // A Self is taken by any element, not only by styles.
  X += "</RootParagraphStyleGroup><Other Self='ParagraphStyle/WEZL title 8002'/></idPkg:Styles>";
  TStylesFixture F(ParseXmlText(X));
  TStyleResolver& R = *F.Resolver;
  EXPECT_EQ(R.Para("title"), "ParagraphStyle/WEZL title 8003");
  EXPECT_EQ(F.Logged("Created ParagraphStyle/WEZL title 8003 for title."), 1);
  EXPECT_EQ(GetAttr(R.FindEntry("ParagraphStyle/WEZL title 8003")->Node, "Name"), "WEZL title 8003");
  // A second request must return the style just made instead of moving on to 8004.
  EXPECT_EQ(R.Para("title"), "ParagraphStyle/WEZL title 8003");
  EXPECT_EQ(R.Para("author"), "ParagraphStyle/WEZL author");
}

TEST(IdmlStylesHostile, ChainsIntoARingEndWhereTheyMeetItAndALongRingIsCut) {
  // T -> R1 -> R2 -> R3 -> R1, and a ring of 1,000 styles Q0 -> Q1 -> ... -> Q0.
  std::string X = "<idPkg:Styles xmlns:idPkg='p'><RootParagraphStyleGroup Self='g'>"
                  "<ParagraphStyle Self='ParagraphStyle/T' BasedOn='ParagraphStyle/R1'/>"
                  "<ParagraphStyle Self='ParagraphStyle/R1' BasedOn='ParagraphStyle/R2'/>"
                  "<ParagraphStyle Self='ParagraphStyle/R2' BasedOn='ParagraphStyle/R3'/>"
                  "<ParagraphStyle Self='ParagraphStyle/R3' BasedOn='ParagraphStyle/R1'/>";
  // The modulo closes the ring: Q999 is based on Q0.
  for (int K = 0; K < 1000; ++K)
    X += "<ParagraphStyle Self='ParagraphStyle/Q" + std::to_string(K) + "' BasedOn='ParagraphStyle/Q" +
         std::to_string((K + 1) % 1000) + "'/>";
  TStylesFixture F(ParseXmlText(X + "</RootParagraphStyleGroup></idPkg:Styles>"));
  TStyleResolver& R = *F.Resolver;
  struct TCase {
    const char* Self;
    std::vector<std::string> Chain;
    const char* Message;
  };
  const TCase Cases[] = {
      {"ParagraphStyle/R2", {"ParagraphStyle/R2", "ParagraphStyle/R3", "ParagraphStyle/R1"},
       "Cycle in style inheritance at ParagraphStyle/R2"},
      {"ParagraphStyle/T", {"ParagraphStyle/T", "ParagraphStyle/R1", "ParagraphStyle/R2", "ParagraphStyle/R3"},
       "Cycle in style inheritance at ParagraphStyle/R1"},
      // The same message as T's, which is logged once.
      {"ParagraphStyle/R1", {"ParagraphStyle/R1", "ParagraphStyle/R2", "ParagraphStyle/R3"}, ""},
  };
  // T has to be asked before R1, since T's walk logs the line that R1's case then expects not to
  // see again. The style named is the one the walk would return to: R2 when starting at R2, but R1
  // when starting at T, which is outside the ring.
  for (const TCase& C : Cases) {
    const size_t Mark = F.Log.Lines().size();
    EXPECT_EQ(Ids(R.StyleChain(C.Self, "ParagraphStyle")), C.Chain) << C.Self;
    std::vector<std::string> Expected;
    if (*C.Message) Expected.push_back(C.Message);
    EXPECT_EQ(F.LinesSince(Mark), Expected) << C.Self;
  }
  for (int K = 0; K < 1000; ++K) {
    // The ring is longer than the bound, so the cut comes before it closes and the length message
    // appears instead of a cycle. Starting at Q900, the last entry is (900 + 255) % 1000, which is
    // Q155.
    const TStyleChain Ring = R.StyleChain("ParagraphStyle/Q" + std::to_string(K), "ParagraphStyle");
    ASSERT_EQ(Ring.size(), MaxStyleChainLength);
    ASSERT_EQ(Ring[MaxStyleChainLength - 1]->Id, "ParagraphStyle/Q" + std::to_string((K + 255) % 1000));
    ASSERT_EQ(R.RoleOf("ParagraphStyle/Q" + std::to_string(K)), "body");
  }
  EXPECT_EQ(F.Logged("Style inheritance longer than 256 styles at ParagraphStyle/Q256"), 1);
}
