// ParseXmlBytes: parsing plus the tree checks (prefixes bound, attributes
// unique, nesting bounded), on a flat member and on a deep one whose many
// prefixed leaves once made the prefix check cost the depth per element.
// Also the resource elements of a built article, as a union query (sorted by
// walking sibling lists) and as one walk.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "foundation/OvrantXml.h"

namespace {

std::string PrefixedLeaves(int Depth, int Leaves) {
  std::string text = "<r xmlns:p='u'>";
  for (int i = 0; i < Depth; ++i) text += "<x>";
  for (int i = 0; i < Leaves; ++i) text += "<p:a p:k='1'/>";
  for (int i = 0; i < Depth; ++i) text += "</x>";
  return text + "</r>";
}

void BM_ParsePrefixedLeaves(benchmark::State& State) {
  const std::string text = PrefixedLeaves(static_cast<int>(State.range(0)), 100000);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (auto _ : State) benchmark::DoNotOptimize(ParseXmlBytes(bytes, "m.xml"));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePrefixedLeaves)->Arg(1)->Arg(4000)->Unit(benchmark::kMillisecond);

// A built article as the reader makes it: paragraphs in one body, every
// other one with an equation, every tenth with a picture; Range(0) elements.
TXmlDocument Article(int64_t Resources) {
  TXmlDocument doc = NewXmlDocument();
  TXmlNode body = AddChild(doc.Node(), "article");
  for (int64_t made = 0, i = 0; made < Resources; ++i) {
    TXmlNode p = AddChild(body, "p");
    AddChild(p, "r");
    if (i % 2 == 0) AddChild(p, "math"), ++made;
    if (i % 10 == 5 && made < Resources) AddChild(p, "img"), ++made;
  }
  return doc;
}

void BM_ResourceUnionQuery(benchmark::State& State) {
  const TXmlDocument doc = Article(State.range(0));
  for (auto _ : State) benchmark::DoNotOptimize(SelectNodes(doc.Node(), "//math | //img | //diagram"));
}
BENCHMARK(BM_ResourceUnionQuery)->Arg(169)->Arg(2689)->Arg(10753)->Unit(benchmark::kMillisecond);

void BM_ResourceElementsWalk(benchmark::State& State) {
  const TXmlDocument doc = Article(State.range(0));
  for (auto _ : State) benchmark::DoNotOptimize(SelectElements(doc.Node(), {"math", "img", "diagram"}));
}
BENCHMARK(BM_ResourceElementsWalk)->Arg(169)->Arg(2689)->Arg(10753)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
