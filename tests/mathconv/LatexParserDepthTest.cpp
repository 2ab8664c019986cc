// Nesting to the depth limit on a thread with the conversion thread's stack:
// the parser and the passes after it recurse, and must end in a clean error,
// never in a stack overflow.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "LatexParserTestSupport.h"
#include "mathconv/Capabilities.h"

using namespace parsertest;

namespace {

constexpr size_t ConversionThreadStack = 16u * 1024 * 1024;

// Runs Work on a new thread with the given stack size and waits for it.
void RunWithStack(size_t StackSize, const std::function<void()>& Work) {
  pthread_attr_t Attributes;
  ASSERT_EQ(pthread_attr_init(&Attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&Attributes, StackSize), 0);
  pthread_t Thread;
  auto Start = [](void* Argument) -> void* {
    (*static_cast<const std::function<void()>*>(Argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&Thread, &Attributes, Start, const_cast<std::function<void()>*>(&Work)), 0);
  pthread_join(Thread, nullptr);
  pthread_attr_destroy(&Attributes);
}

std::string Repeat(const std::string& Piece, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

struct TNesting {
  const char* Name;
  std::string Open, Middle, Close;
  int Deep;     // one level too deep for MaxDepth 256
  int Shallow;  // the deepest that parses and passes admission
};

TEST(LatexParserDepth, NestingToTheLimitFailsCleanlyOnTheConversionStack) {
  const TNesting Shapes[] = {
      {"braces", "{", "x", "}", 128, 127},
      {"scripts", "x^{", "y", "}", 255, 254},
      {"text runs", "\\text{$", "x", "$}", 86, 85},
      {"operator bodies", "\\sum", "x", "", 256, 255},
      {"parenthesised bodies", "\\sum (", "x", ")", 128, 127},
      {"infix denominators", "{a\\over ", "b", "}", 86, 85},
  };
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxDepth = 256;
  for (const TNesting& Shape : Shapes) {
    const std::string Deep = Repeat(Shape.Open, Shape.Deep) + Shape.Middle + Repeat(Shape.Close, Shape.Deep);
    const std::string Shallow =
        Repeat(Shape.Open, Shape.Shallow) + Shape.Middle + Repeat(Shape.Close, Shape.Shallow);
    TOutcome DeepOutcome, ShallowOutcome;
    std::string Admission;
    RunWithStack(ConversionThreadStack, [&] {
      DeepOutcome = ParseOutcome(Deep, Limits);
      ShallowOutcome = ParseOutcome(Shallow, Limits);
      TDiagnosticCollector Collector(mcBestEffort);
      TLatexParser Parser(U16(Shallow), Limits, &Collector);
      try {
        Parser.AdmitTemplateProfiles(Parser.Parse());
        Admission = "admitted";
      } catch (const ELatexMTEFError& E) {
        Admission = ErrorText(E);
      }
    });
    EXPECT_EQ(DeepOutcome.Error, "Nesting depth limit exceeded") << Shape.Name;
    EXPECT_EQ(DeepOutcome.Kind, meResourceLimit) << Shape.Name;
    EXPECT_EQ(ShallowOutcome.Error, "") << Shape.Name;
    EXPECT_EQ(Admission, "admitted") << Shape.Name;
  }
}

}  // namespace
