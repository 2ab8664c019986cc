// The reading plan's decisions: which caption pairs with which figure or
// table, which host story and paragraph a floating item is written after,
// the order of guests, the page setup, and the pairs the exporter takes.
#include <gtest/gtest.h>

#include "latexexport/IdmlGraphicLayout.h"
#include "tests/latexexport/LayoutPlanTestSupport.h"

using namespace lumovar::test;
using namespace latexexport;

namespace {

// The page sits at the spread's origin with the default 612 x 792 size and 36 margins, so the
// coordinates given to Objects are page coordinates as they stand.
std::string OnePage(const std::string& Objects) {
  return "<Spread Self=\"s1\">" + PageXml("p1", "", 0, 0) + Objects + "</Spread>";
}

// The ids come out in the order of Pending, so a comparison with the result checks the order of
// the guests as well as their choice.
std::vector<std::string> PendingIds(const TFlowStory& S) {
  std::vector<std::string> Ids;
  for (const TLayoutItem* Item : S.Pending) Ids.push_back(Item->Id);
  return Ids;
}

}  // namespace

TEST(LayoutPlan, CaptionNumbersAndCitations) {
  struct Number {
    const char* Text;
    int32_t Kind;
    int32_t No;
  };
  // Kind 1 is a figure and 2 a table; 0 means the text is no numbered caption. The word needs a
  // number above zero, and a ten-digit number is refused even though 1234567890 would still fit an
  // int32_t.
  const Number Numbers[] = {
      {"Figure 3: a plot", 1, 3},
      {"\xD0\xA0\xD0\xB8\xD1\x81. 12 \xE2\x80\x94 scheme", 1, 12},  // Рис. 12
      {"TABLE 5", 2, 5},
      {"Fig.7", 1, 7},
      {"\xD0\xA2\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 4", 2, 4},  // Таблица 4
      {"Figure", 0, 0},
      {"Figure 0", 0, 0},
      {"Photo 3", 0, 0},
      {"Table 1234567890", 0, 0},
  };
  for (const Number& C : Numbers) {
    int32_t No = -1;
    EXPECT_EQ(ParseCaptionNumber(C.Text, No), C.Kind) << C.Text;
    // For a text that is no caption the test leaves open what No holds, so callers have to look at
    // the kind first.
    if (C.Kind) {
      EXPECT_EQ(No, C.No) << C.Text;
    }
  }
  struct Cite {
    const char* Text;
    int32_t Kind;
    int32_t No;
    bool Cites;
  };
  // Each row asks whether Text cites caption No of Kind. A range covers the numbers inside it, so
  // "2-4" cites 3, while the list "2, 5" and the pair "2 and 3" cite just the numbers they name or
  // span. The word must start on its own ("configure 3" fails) and the number must match whole (13
  // is not 3). Kind 0 or number 0 is never cited, and an oversized number does not let the 3
  // behind it count.
  const Cite Cites[] = {
      {"see figures 2\xE2\x80\x93" "4", 1, 3, true},
      {"see figures 2-4 and 9", 1, 4, true},
      {"see figure 3", 1, 3, true},
      {"see fig. 3", 1, 3, true},
      {"figure3", 1, 3, true},
      {"see figures 1, 3", 1, 3, true},
      {"see figures 2, 5", 1, 3, false},
      {"figures 2 and 3", 1, 3, false},
      {"see figure 13", 1, 3, false},
      {"see table 3", 1, 3, false},
      {"configure 3", 1, 3, false},
      {"\xD0\xB2 \xD1\x82\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB5 2-5", 2, 4, true},  // в таблице 2-5
      {"figure 3", 0, 3, false},
      {"figure 3", 1, 0, false},
      {"figure 99999999999 3", 1, 3, false},
  };
  for (const Cite& C : Cites) EXPECT_EQ(CitesCaption(C.Text, C.Kind, C.No), C.Cites) << C.Text;
}

TEST(LayoutPlan, CaptionPairingByCost) {
  const std::string Picture = GraphicAt("g", 100, 100, 300, 250);
  struct Case {
    const char* Name;
    std::string Objects;
    const char* Mate;  // expected caption of g, or empty
    double Cost;
  };
  // The picture spans 100 to 300 across and 100 to 250 down. A caption starting at 258 costs its
  // gap, 258 - 250 = 8; one ending at 92 has the same gap but costs 26, so a figure caption above
  // carries 18 extra and loses to one below. A gap of 61 is too far, while an overlap of 4 still
  // pairs. The frame beside shares only 50 points of width with the picture and pairs only when a
  // group holds both.
  const Case Cases[] = {
      {"8 below", Picture + TextFrameAt("below", "ub", 120, 258, 280, 290), "below", 8},
      {"8 above", Picture + TextFrameAt("above", "ua", 120, 60, 280, 92), "above", 26},
      {"above loses to below",
       Picture + TextFrameAt("above", "ua", 120, 60, 280, 92) + TextFrameAt("below", "ub", 120, 258, 280, 290), "below",
       8},
      {"61 below", Picture + TextFrameAt("below", "ub", 120, 311, 280, 330), "", 0},
      {"overlapping by 4", Picture + TextFrameAt("below", "ub", 120, 246, 280, 280), "below", 0},
      {"beside", Picture + TextFrameAt("below", "ub", 250, 258, 450, 290), "", 0},
      {"beside in one group",
       "<Group Self=\"grp\">" + Picture + TextFrameAt("below", "ub", 250, 258, 450, 290) + "</Group>", "below", 0},
  };
  for (const Case& C : Cases) {
    TPlanFixture F(OnePage(C.Objects));
    // A row holds one or both caption frames, and Caption writes through the pointer that Story
    // returns, so a story the row lacks has to be passed over.
    for (const char* Story : {"ub", "ua"})
      if (F.Plan.Story(Story)) F.Caption(Story, 1, 1);
    F.Plan.Resolve();
    TLayoutItem& G = F.Item("g");
    if (*C.Mate == 0) {
      EXPECT_EQ(G.Mate, nullptr) << C.Name;
      continue;
    }
    ASSERT_NE(G.Mate, nullptr) << C.Name;
    EXPECT_EQ(G.Mate->Id, C.Mate) << C.Name;
    EXPECT_EQ(G.Mate->Mate, &G) << C.Name;
    EXPECT_FALSE(G.CaptionFirst) << C.Name;
    // A zero in the table means the cost is left unchecked, not that it is expected to be zero.
    if (C.Cost > 0) {
      EXPECT_DOUBLE_EQ(G.Cost, C.Cost) << C.Name;
    }
  }

  // A table caption above its table: a pair that writes the caption first.
  TPlanFixture T(OnePage(TextFrameAt("table", "ut", 100, 100, 300, 250) + TextFrameAt("cap", "uc", 120, 60, 280, 92)));
  // The item is an ordinary text frame; the flag on its story is what lets it pair with a caption
  // of kind 2.
  T.Paragraphs("ut", {5}).IsTable = true;
  T.Caption("uc", 2, 1);
  T.Plan.Resolve();
  ASSERT_EQ(T.Item("table").Mate, &T.Item("cap"));
  EXPECT_TRUE(T.Item("table").CaptionFirst);
  // A figure caption is no table caption.
  TPlanFixture Wrong(OnePage(Picture + TextFrameAt("cap", "uc", 120, 258, 280, 290)));
  // The caption lies where the "8 below" row pairs, so the kind alone prevents the match.
  Wrong.Caption("uc", 2, 1);
  Wrong.Plan.Resolve();
  EXPECT_EQ(Wrong.Item("g").Mate, nullptr);
}

TEST(LayoutPlan, PairsAreTakenOnceAndDeferredAfterwards) {
  TPlanFixture F(OnePage(GraphicAt("g", 100, 100, 300, 250) + TextFrameAt("cap", "uc", 120, 258, 280, 290) +
                         GraphicAt("alone", 400, 400, 500, 500)));
  F.Caption("uc", 1, 1);
  F.Plan.Resolve();
  // Resolving makes the pair but defers neither half; that begins once TakePair has handed the
  // pair out, and then holds for both ids, so neither is written a second time.
  EXPECT_FALSE(F.Plan.Deferred("g"));
  TLayoutItem* Item = nullptr;
  ASSERT_TRUE(F.Plan.TakePair("cap", Item));  // the caption met first still carries the graphic
  EXPECT_EQ(Item, &F.Item("g"));
  EXPECT_TRUE(F.Plan.Deferred("g"));
  EXPECT_TRUE(F.Plan.Deferred("cap"));
  EXPECT_FALSE(F.Plan.TakePair("g", Item));
  // An item without a mate is never taken as a pair and so never deferred; an id the plan does not
  // know gets the same answers.
  EXPECT_FALSE(F.Plan.TakePair("alone", Item));
  EXPECT_FALSE(F.Plan.Deferred("alone"));
  EXPECT_FALSE(F.Plan.TakePair("unknown", Item));
  EXPECT_FALSE(F.Plan.Deferred("unknown"));
}

TEST(LayoutPlan, AFigureGoesAfterTheParagraphThatCitesIt) {
  TPlanFixture F(OnePage(TextFrameAt("h", "uh", 36, 36, 576, 756) + GraphicAt("g", 200, 340, 400, 430) +
                         TextFrameAt("cap", "uc", 220, 436, 380, 452)));
  std::vector<std::string> Texts(10, "plain text");
  // Index 6 is paragraph 7, and its range 2 to 4 takes in caption number 3.
  Texts[6] = "see figures 2\xE2\x80\x93" "4";
  Texts[1] = "see figure 3";  // cited too, but outside the search radius
  F.Paragraphs("uh", std::vector<double>(10, 2), Texts);
  F.Caption("uc", 1, 3);
  F.Plan.Resolve();
  TLayoutItem& G = F.Item("g");
  EXPECT_TRUE(G.Claimed);
  EXPECT_TRUE(F.Item("cap").Claimed);
  EXPECT_EQ(G.AfterPara, 7);
  EXPECT_TRUE(G.ByReference);
  // The caption is claimed too but does not queue by itself: it travels with its figure as one
  // guest.
  EXPECT_EQ(PendingIds(*F.Plan.Story("uh")), std::vector<std::string>{"g"});
  EXPECT_TRUE(F.Logged("INFO | Reading order | page=1 | item=g + cap | story=uh | frame=h | after=7 | "
                       "reference + geometry"));

  // Without the citation the same figure goes to the nearest break by geometry.
  TPlanFixture Plain(OnePage(TextFrameAt("h", "uh", 36, 36, 576, 756) + GraphicAt("g", 200, 340, 400, 430) +
                             TextFrameAt("cap", "uc", 220, 436, 380, 452)));
  Plain.Paragraphs("uh", std::vector<double>(10, 2));
  Plain.Caption("uc", 1, 3);
  Plain.Plan.Resolve();
  // Figure and caption together span 340 to 452, with their centre at 396, halfway down the host's
  // 36 to 756. Half of the total weight 20 is 10, which is reached after paragraph 5.
  EXPECT_EQ(Plain.Item("g").AfterPara, 5);
  EXPECT_FALSE(Plain.Item("g").ByReference);
  EXPECT_TRUE(Plain.Logged("INFO | Reading order | page=1 | item=g + cap | story=uh | frame=h | after=5 | geometry"));
}

TEST(LayoutPlan, APictureGoesToTheBreakNearestItsShareOfTheStory) {
  // The first frame holds a quarter of the story's area; the picture sits
  // three quarters down it, so it belongs at 3/16 of the story's weight.
  TPlanFixture F("<Spread Self=\"s1\">" + PageXml("p1", "", 0, 0) + PageXml("p2", "", 612, 0) +
                 TextFrameAt("f1", "uh", 36, 36, 576, 216, "n", "f2") + TextFrameAt("f2", "uh", 648, 36, 1188, 576, "f1") +
                 GraphicAt("g", 200, 151, 300, 191) + "</Spread>");
  // The weights add up to 16, so 3/16 of the story is weight 3. The break after paragraph 1 lies
  // at 2.9 and the one after paragraph 2 at 4.0, so the first is nearer.
  F.Paragraphs("uh", {2.9, 1.1, 2, 2, 2, 2, 2, 2});
  F.Plan.Resolve();
  TLayoutItem& G = F.Item("g");
  // The target is measured in frame area, not in paragraph weight: 0.75 * 540 * 180 = 72900 of the
  // story's 388800 square points.
  EXPECT_DOUBLE_EQ(G.Target, 0.75 * 540 * 180);
  EXPECT_EQ(G.AfterPara, 1);
  EXPECT_EQ(G.Order, 0);
}

TEST(LayoutPlan, AGapPageAnchorsIntoTheStoryFlowingAcrossIt) {
  auto Build = [](bool TwoStories) {
    std::string Spreads = "<Spread Self=\"s1\">" + PageXml("p1", "", 0, 0) +
                          TextFrameAt("a1", "ua", 36, 36, 576, 756, "n", "a3") + "</Spread>";
    // The closing Spread tag is 9 characters long, so this puts the second story's frame just
    // inside it.
    if (TwoStories) Spreads.insert(Spreads.size() - 9, TextFrameAt("b1", "ub", 36, 36, 576, 756, "n", "b3"));
    Spreads += "<Spread Self=\"s2\">" + PageXml("p2", "", 0, 0) + GraphicAt("g", 36, 36, 576, 756) + "</Spread>";
    Spreads += "<Spread Self=\"s3\">" + PageXml("p3", "", 0, 0) + TextFrameAt("a3", "ua", 36, 36, 576, 756, "a1");
    if (TwoStories) Spreads += TextFrameAt("b3", "ub", 36, 36, 576, 756, "b1");
    return Spreads + "</Spread>";
  };
  TPlanFixture One(Build(false));
  One.Paragraphs("ua", {1, 1, 1, 1});
  One.Plan.Resolve();
  EXPECT_EQ(One.Plan.Pages[1]->GapFrame, &One.Item("a1"));
  // The frames before and after the gap are equal in size, so the gap falls at half the story:
  // weight 2 of 4, after paragraph 2.
  EXPECT_EQ(One.Item("g").AfterPara, 2);
  EXPECT_TRUE(One.Logged("INFO | Reading order | page=2 | item=g | story=ua | frame=a1 | after=2 | geometry"));

  TPlanFixture Two(Build(true));
  Two.Paragraphs("ua", {1, 1, 1, 1});
  Two.Paragraphs("ub", {1, 1, 1, 1});
  Two.Plan.Resolve();
  // With two stories running across the page there is no single host, so the picture stays
  // unclaimed and neither story receives it.
  EXPECT_TRUE(Two.Plan.Pages[1]->AmbiguousGap);
  EXPECT_FALSE(Two.Item("g").Claimed);
  EXPECT_TRUE(Two.Plan.Story("ua")->Pending.empty());
  EXPECT_TRUE(Two.Plan.Story("ub")->Pending.empty());
}

TEST(LayoutPlan, EqualGuestsAreWrittenTopToBottomThenLeftToRight) {
  // All share one centre height, so one paragraph and one target; tops are
  // compared in whole points with halves to even (300.5 is 300).
  TPlanFixture F(OnePage(TextFrameAt("h", "uh", 36, 36, 576, 756) + GraphicAt("g3", 400, 310, 450, 330) +
                         GraphicAt("g2", 250, 310, 350, 330) + GraphicAt("g1", 100, 300, 200, 340) +
                         GraphicAt("g4", 380, 310, 390, 330) + GraphicAt("g6", 70, 300.4, 80, 339.6) +
                         GraphicAt("g5", 50, 300.5, 60, 339.5)));
  F.Paragraphs("uh", {5, 5, 5, 5});
  F.Plan.Resolve();
  // The tops of g5, g6 and g1 all round to 300, so their left edges 50, 70 and 100 decide; g2, g4
  // and g3 follow at 310 with 250, 380 and 400. Rounding halves up would make g5's top 301 and
  // move it behind g1.
  EXPECT_EQ(PendingIds(*F.Plan.Story("uh")), (std::vector<std::string>{"g5", "g6", "g1", "g2", "g4", "g3"}));
}

TEST(LayoutPlan, SmallTextFramesAnchorAndLargeOnesKeepTheirPlace) {
  // Both frames lie inside the host, whose area is 540 x 720 = 388800. The side frame covers 5000
  // of that, the big one 520 x 660 = 343200, so size is what separates them.
  TPlanFixture F(OnePage(TextFrameAt("h", "uh", 36, 36, 576, 756) + TextFrameAt("side", "us", 400, 400, 500, 450) +
                         TextFrameAt("big", "ubig", 40, 40, 560, 700)));
  F.Paragraphs("uh", {5, 5, 5, 5});
  F.Paragraphs("us", {1, 1});
  F.Paragraphs("ubig", {1, 1});
  F.Plan.Resolve();
  EXPECT_TRUE(F.Item("side").Claimed);
  EXPECT_FALSE(F.Item("big").Claimed);
  EXPECT_EQ(PendingIds(*F.Plan.Story("uh")), std::vector<std::string>{"side"});
}

TEST(LayoutPlan, PageSetupForUniformPaperWithAnchoredGuests) {
  const std::string Host = TextFrameAt("h", "uh", 36, 36, 576, 756) + GraphicAt("g", 100, 100, 200, 200);
  TPlanFixture Two("<Spread Self=\"s1\">" + PageXml("p1", "", 0, 0) + Host + PageXml("p2", "", 612, 0) + "</Spread>");
  Two.Paragraphs("uh", {1, 1});
  Two.Plan.Resolve();
  // The comparison is exact, down to six decimals and the CRLF line ends.
  EXPECT_EQ(Two.Plan.PageSetup(),
            "\\usepackage[paperwidth=612.000000bp,paperheight=792.000000bp,left=36.000000bp,right=36.000000bp,"
            "top=36.000000bp,bottom=36.000000bp]{geometry}\r\n"
            "\\setlength{\\emergencystretch}{6em}\r\n"
            "\\setlength{\\rightskip}{0pt plus 3em}\r\n");
  EXPECT_TRUE(Two.Logged("INFO | Reading order | uniform paper (bp) 612.000000 x 792.000000"));

  TPlanFixture One(OnePage(Host));
  One.Paragraphs("uh", {1, 1});
  One.Plan.Resolve();
  // The guest is anchored here as well, so the empty setup comes from the document having a single
  // page.
  EXPECT_EQ(One.Plan.Story("uh")->Pending.size(), 1u);
  EXPECT_EQ(One.Plan.PageSetup(), "");

  // The matrix turns the first page by a quarter, so the two pages no longer share one upright
  // paper size.
  TPlanFixture Turned("<Spread Self=\"s1\">" + PageXml("p1", "", 0, 0, 612, 792, 36, "0 1 -1 0 792 0") + Host +
                      PageXml("p2", "", 612, 0) + "</Spread>");
  Turned.Paragraphs("uh", {1, 1});
  Turned.Plan.Resolve();
  EXPECT_EQ(Turned.Plan.PageSetup(), "");

  TPlanFixture NoGuest("<Spread Self=\"s1\">" + PageXml("p1", "", 0, 0) + PageXml("p2", "", 612, 0) + "</Spread>");
  NoGuest.Plan.Resolve();
  EXPECT_EQ(NoGuest.Plan.PageSetup(), "");
}

TEST(LayoutPlan, APageOfTooManyItemsKeepsItsOrder) {
  std::string Objects = TextFrameAt("h", "uh", 36, 36, 576, 756);
  // These pictures are small and lie within the host frame, so without the limit on items they
  // would be candidates for anchoring; with the host the page has 2001 items.
  for (int I = 0; I < 2000; ++I) Objects += GraphicAt("g" + std::to_string(I), 40, 40, 50, 50);
  TPlanFixture F(OnePage(Objects));
  F.Paragraphs("uh", {1, 1});
  F.Plan.Resolve();
  EXPECT_TRUE(F.Plan.Story("uh")->Pending.empty());
  EXPECT_TRUE(F.Logged("INFO | Reading order | page=1 | too many items; page order kept"));
}

TEST(LayoutPlan, FurnitureGoesBeforeANearbyHeadingThatRepeatsTheOpening) {
  for (const bool Repeated : {true, false}) {
    TPlanFixture F(OnePage(TextFrameAt("h", "uh", 36, 36, 576, 756) + TextFrameAt("fur", "uf", 100, 494, 200, 514)));
    TFlowStory& Host = F.Paragraphs("uh", std::vector<double>(10, 1));
    // Indexes 2 and 6 are paragraphs 3 and 7. The furniture's centre, 504, is 0.65 down the host,
    // or weight 6.5 of 10. No break is allowed after heading 7, which leaves the one after
    // paragraph 6 as nearest. The break before heading 3 lies at weight 2, a distance of 4.5 and
    // so within half the frame's weight, 5.
    for (const size_t Heading : {2, 6}) {
      Host.Paragraphs[Heading].IsHeading = true;
      Host.Paragraphs[Heading].CanBreak = false;
    }
    Host.Paragraphs[2].RepeatedStart = Repeated;
    F.Paragraphs("uf", {1}).IsFurniture = true;
    F.Plan.Resolve();
    // The nearest break is after paragraph 6; a repeated opening heading
    // within half a frame's weight draws the furniture in front of it.
    EXPECT_EQ(F.Item("fur").AfterPara, Repeated ? 2 : 6) << Repeated;
  }
}
