#pragma once
// Spread XML for the reading plan's tests: pages, text frames and graphic
// frames given by their page-space boxes, fed to a plan the way the page
// analysis feeds it.
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexexport/IdmlGraphicLayout.h"

namespace lumovar::test {

inline std::string Num(double V) { return latexexport::FixedText(V); }

// A page W x H at (X, Y) of the spread, with equal margins.
inline std::string PageXml(const std::string& Self, const std::string& Name, double X, double Y, double W = 612,
                           double H = 792, double Margin = 36, const std::string& Transform = "") {
  const std::string Item = Transform.empty() ? "1 0 0 1 " + Num(X) + " " + Num(Y) : Transform;
  return "<Page Self=\"" + Self + "\" Name=\"" + Name + "\" GeometricBounds=\"0 0 " + Num(H) + " " + Num(W) +
         "\" ItemTransform=\"" + Item + "\"><MarginPreference Top=\"" + Num(Margin) + "\" Left=\"" + Num(Margin) +
         "\" Bottom=\"" + Num(Margin) + "\" Right=\"" + Num(Margin) + "\"/></Page>";
}

inline std::string Bounds(double L, double T, double R, double B) {
  return " GeometricBounds=\"" + Num(T) + " " + Num(L) + " " + Num(B) + " " + Num(R) + "\"";
}

inline std::string TextFrameAt(const std::string& Self, const std::string& Story, double L, double T, double R,
                               double B, const std::string& Previous = "n", const std::string& Next = "n",
                               int Columns = 1) {
  return "<TextFrame Self=\"" + Self + "\" ParentStory=\"" + Story + "\" PreviousTextFrame=\"" + Previous +
         "\" NextTextFrame=\"" + Next + "\"" + Bounds(L, T, R, B) + "><TextFramePreference TextColumnCount=\"" +
         std::to_string(Columns) + "\"/></TextFrame>";
}

inline std::string GraphicAt(const std::string& Self, double L, double T, double R, double B) {
  return "<Rectangle Self=\"" + Self + "\"" + Bounds(L, T, R, B) + "><Image Self=\"" + Self + "i\"/></Rectangle>";
}

// A plan fed from spread XML: a root element holding Spread elements.
struct TPlanFixture {
  TStrings Log;
  TXmlDocument Doc;
  TReadingPlan Plan{&Log};

  explicit TPlanFixture(const std::string& Spreads) {
    const std::string Xml = "<Root>" + Spreads + "</Root>";
    Doc = ParseXmlBytes(std::vector<uint8_t>(Xml.begin(), Xml.end()), "spreads");
    Feed(Doc.DocumentElement());
  }
  void Feed(TXmlNode Node) {
    for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling()) {
      if (Child.type() != pugi::node_element) continue;
      const std::string Name = GetLocalName(Child);
      if (Name == "Spread") Plan.StartSpread(Child);
      if (Name == "TextFrame") Plan.Add(Child, true);
      if (Name == "Rectangle") Plan.Add(Child, false);
      Feed(Child);
    }
  }
  // Gives a story paragraphs of these weights, each a possible break.
  TFlowStory& Paragraphs(const std::string& Story, const std::vector<double>& Weights,
                         const std::vector<std::string>& Texts = {}) {
    TFlowStory* S = Plan.Story(Story);
    for (size_t I = 0; I < Weights.size(); ++I) {
      TFlowParagraph P;
      P.RangeNo = static_cast<int32_t>(I + 1);
      P.PartNo = 1;
      P.Weight = Weights[I];
      P.CanBreak = true;
      if (I < Texts.size()) P.Text = Texts[I];
      S->Paragraphs.push_back(P);
    }
    return *S;
  }
  // A one-paragraph caption story of a kind and number.
  TFlowStory& Caption(const std::string& Story, int32_t Kind, int32_t Number) {
    TFlowStory& S = Paragraphs(Story, {1});
    S.CaptionKind = Kind;
    S.CaptionNo = Number;
    return S;
  }
  TLayoutItem& Item(const std::string& Id) { return *Plan.Item(Id); }
  bool Logged(const std::string& Line) const {
    for (const std::string& L : Log.Lines())
      if (L == Line) return true;
    return false;
  }
};

}  // namespace lumovar::test
