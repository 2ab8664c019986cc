// ParseXmlBytes: parsing plus the tree checks (prefixes bound, attributes
// unique, nesting bounded), on a flat member and on a deep one whose many
// prefixed leaves once made the prefix check cost the depth per element.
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

}  // namespace

BENCHMARK_MAIN();
