// The render session in this process, over the stand-in library: what is
// refused before the SDK is called, the thread and lock rules, and what a
// session leaves behind.
#include <filesystem>
#include <thread>

#include "equations/MT6Api.h"
#include "equations/MT6Err.h"
#include "equations/Zirvo.LatexRender.h"
#include "tests/equations/MTEFBytes.h"
#include "tests/equations/render/RenderTestSupport.h"

using rendertest::CountLines;
using rendertest::TRenderEnvironment;

namespace {

// The code of a render error, or the class name of another failure.
template <typename F>
std::string Failure(F&& Call) {
  try {
    Call();
  } catch (const EMTLatexRenderError& E) {
    return E.Code();
  } catch (const Exception& E) {
    return E.ClassName();
  }
  return "none";
}

// A fresh folder with the session's scratch folder in it, a log and a formula.
struct TSessionSetup {
  TSessionSetup() { std::filesystem::create_directory(scratch); }
  TRenderEnvironment env;
  const std::string scratch = env / "root";
  TStrings log;
  const std::vector<uint8_t> mtef = mtef_test::Formula("xy");
};

}  // namespace

TEST(RenderSession, RefusalsBeforeTheSdkThreadAndLockRulesAndTheCleanUp) {
  TSessionSetup setup;
  auto& [env, scratch, log, mtef] = setup;
  {
    TRenderSession session("", &log, scratch);
    EXPECT_TRUE(IsMT6ApiLoaded());
    EXPECT_TRUE(std::filesystem::is_directory(scratch + "/session"));
    double w, h, b;
    // An upper-case extension of the format is accepted.
    session.RenderToNewFile(mtef, env / "eq.EPS", "eps", w, h, b, false);
    EXPECT_TRUE(std::filesystem::exists(env / "eq.EPS"));
    EXPECT_GT(w, 0);

    struct Case {
      const char* Name;
      std::vector<uint8_t> MTEF;
      std::string Destination, Extension, Code;
    };
    const Case cases[] = {
        {"existing destination", mtef, env / "eq.EPS", "eps", "FILE_EXISTS"},
        {"mismatched extension", mtef, env / "eq.wmf", "eps", "INVALID_PATH"},
        {"unsupported format", mtef, env / "eq.png", "png", "INVALID_FORMAT"},
        {"empty MTEF", {}, env / "e.eps", "eps", "MTEF_ENCODING"},
        {"MTEF the SDK cannot convert", {5, 1, 0, 6, 0, 'K', 0, 0, 77}, env / "bad.gif", "gif", "EMathType"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(Failure([&] { session.RenderToNewFile(c.MTEF, c.Destination, c.Extension, w, h, b, false); }),
                c.Code);
    }
    EXPECT_FALSE(std::filesystem::exists(env / "eq.wmf"));
    EXPECT_FALSE(std::filesystem::exists(env / "bad.gif"));

    std::string code;
    std::thread([&] { code = Failure([&] { session.RenderToNewFile(mtef, env / "t.eps", "eps", w, h, b, false); }); })
        .join();
    EXPECT_EQ(code, "MATHTYPE_THREAD");

    // A second session, also in this process, finds the lock taken.
    TStrings other;
    EXPECT_EQ(Failure([&] { TRenderSession second("", &other, env / "other"); }), "MATHTYPE_BUSY");
    EXPECT_TRUE(IsMT6ApiLoaded());
  }
  EXPECT_FALSE(IsMT6ApiLoaded());
  EXPECT_FALSE(std::filesystem::exists(scratch + "/session"));
  EXPECT_EQ(CountLines(log, "OK | MathType SDK disconnected"), 1);
  EXPECT_TRUE(env.Leftovers(".mt-").empty());
  // The lock is free again.
  TStrings again;
  TRenderSession next("", &again, scratch);
}

// The stand-in SDK creates its output exclusively: a file already at the
// path stays as it was, and a path it cannot create leaves nothing.
TEST(RenderSession, TheSdkNeverReplacesAFileAndLeavesNothingWhenItCannotWrite) {
  TSessionSetup setup;
  auto& [env, scratch, log, mtef] = setup;
  TRenderSession session("", &log, scratch);
  const auto transform = [&](const std::string& Path) {
    char none[1] = {0};
    return MT6().MTXFormEqn(MTXFormSrcMTEF, MTXFormSrcFmtMTEF, reinterpret_cast<const char*>(mtef.data()),
                            static_cast<int32_t>(mtef.size()), MTXFormDstFile, MTXFormFmtEPS, none, 0, Path.c_str(),
                            nullptr);
  };
  const std::string taken = env / "taken.eps";
  lumovar::test::WriteAllText(taken, "kept");
  EXPECT_EQ(transform(taken), -18);
  EXPECT_EQ(lumovar::test::ReadAllText(taken), "kept");
  EXPECT_EQ(transform(env / "missing/eq.eps"), -18);
  EXPECT_FALSE(std::filesystem::exists(env / "missing"));
  const std::string fresh = env / "fresh.eps";
  EXPECT_EQ(transform(fresh), 0);
  EXPECT_EQ(lumovar::test::ReadAllText(fresh).rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  EXPECT_EQ(env.Leftovers("taken").size(), 1u);
  EXPECT_EQ(env.Leftovers("fresh").size(), 1u);
}
