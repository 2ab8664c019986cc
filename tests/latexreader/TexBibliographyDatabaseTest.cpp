/*
 * Checks how BibTeX text becomes records, from single values up to inheritance between entries,
 * text templates and files on disk. A catalog reads its sources inside the constructor, so a test
 * builds one and then looks at the records and at the log, where failures show up as lines. Fields
 * of a parent entry arrive later, when a test calls Inherit on a record it found. Macros,
 * templates and the text budget belong to the catalog as a whole, so one entry can affect those
 * after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"
#include "tests/latexreader/BibTestSupport.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;
using namespace std::string_literals;

using bibtest::U;
using bibtest::S;
using bibtest::HasLine;
using bibtest::AnyLineContains;
using bibtest::Dump;

namespace {

// One database "f.bib" held in memory.
struct Db {
  // Declared before Catalog because members are initialised in this order and the catalog's
  // constructor already writes to the log.
  TStrings Log;
  TBibCatalog Catalog;
  explicit Db(const std::string& Text) : Catalog(std::vector<TBibCatalog::TSource>{{u"f.bib", U(Text)}}, &Log) {}
  // A missing record gives "<no record>" instead of an empty string, so a test can tell a lost
  // entry from an empty field. The lookup passes false, which keeps a failed search out of the
  // log.
  std::string Field(const std::string& Key, const std::string& Name) {
    TBibRecord* R = Catalog.Find(U(Key), false);
    return R == nullptr ? "<no record>" : S(R->Value(U(Name)));
  }
};

}  // namespace

// A value is a chain of parts joined by "#". Month names such as jan work without a definition,
// yet an @string of the same name replaces them, and macro names ignore case. An unknown macro
// yields its own name plus a log line, and the entry survives. A quote inside braces does not end
// a quoted value, and an escaped brace keeps its backslash and does not count for nesting.
TEST(BibDatabase, ValuesJoinPartsMacrosAndNumbers) {
  struct Case {
    const char* Bib;
    const char* Expected;  // value of k's title
    const char* Line;      // a log line that must be there, or null
  } Cases[] = {
      {R"(@misc{k, title = "A " # jan # " " # 2001})", "A January 2001", nullptr},
      {R"(@misc{k, title = foo})", "foo", "BIB f.bib: неизвестный строковый идентификатор foo"},
      {R"(@misc{k, title = 2001,})", "2001", nullptr},
      {R"(@string{Foo = "x"} @misc{k, title = FOO # {y}})", "xy", nullptr},
      {R"(@string{jan = "Janvier"} @misc{k, title = jan})", "Janvier", nullptr},
      {R"(@misc{k, title = {The {TeX}book}})", "The {TeX}book", nullptr},
      {R"(@misc{k, title = "a {"} b"})", "a {\"} b", nullptr},
      {R"(@misc{k, title = {a \} b}})", "a \\} b", nullptr},
      {R"(@misc(k, title = "x"))", "x", nullptr},
      {"@misc{k,\n  % a comment line\n  title = {x} % trailing\n}", "x", nullptr},
      {"@MISC{k, TITLE = {x}}", "x", nullptr},
  };
  for (const Case& C : Cases) {
    Db D(C.Bib);
    EXPECT_EQ(D.Field("k", "title"), C.Expected) << C.Bib << Dump(D.Log);
    if (C.Line) {
      EXPECT_TRUE(HasLine(D.Log, C.Line)) << C.Bib << Dump(D.Log);
    }
    // Syntax errors are logged with this word and a position, so its absence shows that the entry
    // was parsed without one, even where an unknown macro was reported.
    EXPECT_FALSE(AnyLineContains(D.Log, "позиция")) << C.Bib << Dump(D.Log);
  }
}

TEST(BibDatabase, RecordsKeepTypeFirstAndFieldsInSourceOrder) {
  Db D("@Article{k, Zeta = {1}, alpha = {2}, Mid = {3}}\n@misc(a)");
  TBibRecord* K = D.Catalog.Find(u"k", false);
  ASSERT_NE(K, nullptr);
  std::vector<std::string> Names;
  // The type is stored as a field named "@type" at the front of the list, so code that walks
  // Lines() meets it first. Field names are stored in lower case, while Value() accepts any case.
  for (const TBibField& F : K->Lines()) Names.push_back(S(F.Name));
  EXPECT_EQ(Names, (std::vector<std::string>{"@type", "zeta", "alpha", "mid"}));
  EXPECT_EQ(S(K->Type()), "article");
  EXPECT_EQ(S(K->Value(u"MID")), "3");
  TBibRecord* A = D.Catalog.Find(u"a", false);
  ASSERT_NE(A, nullptr);
  // The entry has no fields of its own; the one counted is "@type".
  EXPECT_EQ(A->Count(), 1);
  EXPECT_EQ(S(A->Type()), "misc");
  EXPECT_EQ(D.Catalog.Order().Items(), (std::vector<std::u16string>{u"k", u"a"}));
}

// The position in the log is that of the "@" that opens the failed entry, counted from 1, and not
// the spot where parsing gave up. In "xx\n@misc{k title" the two letters and the newline are units
// 1 to 3, so the error is reported at 4.
TEST(BibDatabase, SyntaxErrorsCostOnlyTheirEntry) {
  struct Case {
    const char* Bib;
    const char* Line;  // exact log line
    std::vector<std::string> Read;
  } Cases[] = {
      {"@misc{k, title = , year = 2001}\n@misc{b, title = {x}}",
       "BIB f.bib, позиция 1: пустое значение без скобок или кавычек", {"b"}},
      {"xx\n@misc{k title = {x}}\n@misc{b}", "BIB f.bib, позиция 4: ожидался символ ,", {"b"}},
      {"@misc{k, title = \"a}b\"}\n@misc{b}", "BIB f.bib, позиция 1: лишняя закрывающая скобка в строке", {"b"}},
      {"@misc k, title = {x}\n@misc{b}", "BIB f.bib, позиция 1: отсутствует открывающая скобка", {"b"}},
      {"@misc{, title = {x}}\n@misc{b}", "BIB f.bib, позиция 1: ожидался ключ записи", {"b"}},
      {"@{k, title = {x}}\n@misc{b}", "BIB f.bib, позиция 1: ожидалось имя поля, типа записи или ключ", {"b"}},
      {"@misc{k, = {x}}\n@misc{b}", "BIB f.bib, позиция 1: ожидалось имя поля, типа записи или ключ", {"b"}},
      {"@misc{k, title = {x}", "BIB f.bib, позиция 1: ожидался символ ,", {}},
      {"@comment{abc", "BIB f.bib, позиция 1: не завершена служебная запись", {}},
      {"@comment(abc {)}", "BIB f.bib, позиция 1: не завершена служебная запись", {}},
      // Only a line that begins with "@" resumes the reading; blank and
      // comment lines pass by.
      {"@misc{a, title = , x}   @misc{lost1}\n  junk @misc{lost2}\n\n% c\n   @misc{b}",
       "BIB f.bib, позиция 1: пустое значение без скобок или кавычек", {"b"}},
  };
  for (const Case& C : Cases) {
    Db D(C.Bib);
    EXPECT_TRUE(HasLine(D.Log, C.Line)) << C.Bib << Dump(D.Log);
    std::vector<std::string> Read;
    for (const std::u16string& K : D.Catalog.Order().Items()) Read.push_back(S(K));
    // Comparing the whole list also shows that the broken entry left no partial record behind,
    // even when some of its fields had been read before the error.
    EXPECT_EQ(Read, C.Read) << C.Bib << Dump(D.Log);
  }
}

TEST(BibDatabase, PositionsCountUtf16Units) {
  // "𝔸" is two UTF-16 units, "é" one: the "@" is unit 5.
  Db D("𝔸é\n@misc{k, title = }");
  // The newline is unit 4. Counting code points would give 4 for the "@", and counting UTF-8 bytes
  // would give 8.
  EXPECT_TRUE(HasLine(D.Log, "BIB f.bib, позиция 5: пустое значение без скобок или кавычек")) << Dump(D.Log);
}

TEST(BibDatabase, UnclosedBraceFailsItsValueAndLaterValuesInsideItAtOnce) {
  Db D("@misc{a, title = {never closed\n"
       "@misc{m, title = \"x\"}\n"
       "@misc{n, title = {inside}}\n");
  EXPECT_TRUE(HasLine(D.Log, "BIB f.bib, позиция 1: не завершено значение поля")) << Dump(D.Log);
  // The failure of a costs only a: reading resumes at the next line that begins with "@", although
  // that line lies inside a's open brace.
  EXPECT_EQ(D.Field("m", "title"), "x");
  // n's braces balance each other, but they open inside a's region only when
  // seen from the end: its value still reads, the map marks only a's braces.
  EXPECT_EQ(D.Field("n", "title"), "inside");
  EXPECT_EQ(D.Catalog.Find(u"a", false), nullptr);

  // Every later value that opens inside the unclosed region fails at once.
  std::string Bib = "@misc{a, title = {\n";
  // In each line {y} is balanced, but the brace before x never closes. Together with the entry a
  // this makes 2001 unclosed values, one error for each, and no record at all.
  for (int I = 0; I < 2000; ++I) Bib += "@misc{k" + std::to_string(I) + ", title = {x {y}\n";
  Db Many(Bib);
  EXPECT_EQ(Many.Catalog.Order().Count(), 0);
  EXPECT_EQ(std::count_if(Many.Log.Lines().begin(), Many.Log.Lines().end(),
                          [](const std::string& L) { return L.find("не завершено значение поля") != std::string::npos; }),
            2001);
}

TEST(BibDatabase, BrokenEntriesInsideLongValuesAndUnclosedCommentsFailEachOnce) {
  // Every entry opens a value that closes far below and then fails; reading
  // resumes inside the value, so each nested entry fails in turn. Balanced
  // groups are looked up, not rescanned, and parenthesised comments share a
  // scanning budget, so such texts read in linear time. The failed values
  // are built and count towards the catalog's budget (N^2 x 21 units).
  const int N = 1500;
  std::string Nested, Parens;
  // Each of these lines opens two braces and each "} x}" line closes two. The first "}" of a
  // closing line therefore ends a value, and the x after it stands where a comma or the end of the
  // entry is expected, which gives one error per entry.
  for (int I = 0; I < N; ++I) Nested += "@a{k" + std::to_string(I) + ",t={\n";
  for (int I = 0; I < N; ++I) Nested += "} x}\n";
  for (int I = 0; I < N; ++I) Parens += "@comment(x\n";
  Parens += "@misc{last}\n";
  const auto Failures = [](const TStrings& Log, const std::string& Message) {
    return std::count_if(Log.Lines().begin(), Log.Lines().end(),
                         [&](const std::string& L) { return L.find(Message) != std::string::npos; });
  };
  Db A(Nested);
  EXPECT_EQ(Failures(A.Log, "ожидался символ ,"), N);
  Db B(Parens);
  EXPECT_EQ(Failures(B.Log, "не завершена служебная запись"), N);
  // None of the comments closes, so each fails at its own "@", and the entry after them must still
  // be reached.
  EXPECT_EQ(B.Catalog.Order().Items(), std::vector<std::u16string>{u"last"});
}

// A braced comment is skipped up to its matching brace, so the entry "in" never becomes a record.
// No error occurs here, so reading goes on right behind the closing bracket, and b and c are found
// in the middle of a line; after a syntax error they would be passed over.
TEST(BibDatabase, CommentsSkipLineBlockOrParenthesis) {
  Db D("@comment this line only @misc{lost}\n@misc{a}\n"
       "@comment{ {nested} @misc{in} }@misc{b}\n"
       "@comment( {)} still (inside) )@misc{c}\n");
  std::vector<std::u16string> Expected{u"a", u"b", u"c"};
  // A comment without bracket ends at the next "@", so "lost" is read too.
  Expected.insert(Expected.begin(), u"lost");
  EXPECT_EQ(D.Catalog.Order().Items(), Expected) << Dump(D.Log);
  EXPECT_FALSE(AnyLineContains(D.Log, "позиция")) << Dump(D.Log);
}

// Both rules keep the first: TITLE counts as a repeat of title because names are compared in lower
// case, and the second entry k is dropped whole, its title included. Each case leaves its own log
// line.
TEST(BibDatabase, DuplicatesKeepTheFirst) {
  Db D("@misc{k, title = {first}, TITLE = {second}}\n@misc{k, title = {again}}");
  EXPECT_EQ(D.Field("k", "title"), "first");
  EXPECT_TRUE(HasLine(D.Log, "BIB f.bib, k: повторное поле title, использовано первое значение")) << Dump(D.Log);
  EXPECT_TRUE(HasLine(D.Log, "BIB f.bib: повторный ключ k, использована первая запись")) << Dump(D.Log);
  EXPECT_EQ(D.Catalog.Order().Count(), 1);
}

// Databases are read in list order with one macro table, so the file that defines a macro has to
// come before the one that uses it. An @string is not a record, hence records=0 for the first
// file.
TEST(BibDatabase, MacrosCarryOverToLaterDatabases) {
  TStrings Log;
  TBibCatalog C({{u"a.bib", u"@string{pub = {Greenwood}}"}, {u"b.bib", u"@misc{k, publisher = pub}"}}, &Log);
  EXPECT_EQ(S(C.Find(u"k", false)->Value(u"publisher")), "Greenwood");
  EXPECT_TRUE(HasLine(Log, "OK | BIB database a.bib records=0"));
  EXPECT_TRUE(HasLine(Log, "OK | BIB database b.bib records=1"));
}

// The macro starts with 2 units and doubles each time: after 19 doublings it has 2^20 units, the
// limit. Doublings 20 to 30 fail, which gives the 11 log lines, and each failure leaves the last
// good value in place for the next attempt and for the title.
TEST(BibDatabase, DoublingMacrosStopAtTheValueLimitQuicklyAndBounded) {
  std::string Bib = "@string{a = \"ab\"}\n";
  for (int I = 0; I < 30; ++I) Bib += "@string{a = a # a}\n";
  Bib += "@misc{k, title = a}\n";
  Db D(Bib);
  // The size is taken from UTF-8 text, but the value is pure ASCII, so bytes and UTF-16 units
  // agree.
  const size_t Length = D.Field("k", "title").size();
  EXPECT_EQ(Length, kMaxBibValueUnits);  // 2 << 19: the last doubling that fits
  EXPECT_EQ(std::count_if(D.Log.Lines().begin(), D.Log.Lines().end(),
                          [](const std::string& L) {
                            return L.find("значение поля превышает допустимый размер") != std::string::npos;
                          }),
            11);
  // The values that fit add up to about 3 Mi units: 2 + 4 + ... + 2^20 for the macro and 2^20 for
  // the title. Little is left below 4 Mi, so the 11 failed doublings must not each be charged at
  // full size.
  EXPECT_LT(D.Catalog.TextUnits(), 4 * kMaxBibValueUnits);
}

TEST(BibDatabase, TheCatalogBudgetBoundsAllValuesAndInheritedCopies) {
  // A macro "a" of 1 Mi units (2 Mi - 2 units built on the way).
  auto LargeMacro = [] {
    std::string Bib = "@string{a = \"ab\"}\n";
    for (int I = 0; I < 19; ++I) Bib += "@string{a = a # a}\n";
    return Bib;
  };
  // Built more times than the budget has Mi units, it exhausts the budget
  // without being held.
  constexpr int kBudgetMi = int(kMaxBibCatalogUnits >> 20);
  std::string Bib = LargeMacro();
  Bib += "@misc{parent, note = {n}, publisher = {P}}\n";
  // Each definition replaces b, so only one copy is held at a time, but every copy built is
  // charged. The budget counts text produced, not text kept, and a macro that is redefined gives
  // nothing back.
  for (int I = 0; I < kBudgetMi + 4; ++I) Bib += "@string{b = a}\n";
  for (int I = 0; I < 50; ++I) Bib += "@misc{c" + std::to_string(I) + ", crossref = {parent}}\n";
  Db D(Bib);
  EXPECT_TRUE(AnyLineContains(D.Log, "значение поля превышает допустимый размер")) << D.Log.Count();
  EXPECT_LE(D.Catalog.TextUnits(), kMaxBibCatalogUnits);

  // Near the limit, copies of a parent's field fail once they would pass it:
  // after a (2 Mi built), the parent (1 Mi), budget - 5 copies of a and
  // the four crossref values, room is left for exactly one more copy.
  std::string Tight = LargeMacro() + "@misc{parent, publisher = a}\n";
  // Counted in units, 2 Mi - 2 for a, 1 Mi for the parent and budget - 5 Mi for b leave 2 Mi + 2,
  // enough for two copies. The four values "parent" take 24 of these, so after one copy the second
  // no longer fits. Changing the key or the number of children can upset this balance.
  for (int I = 0; I < kBudgetMi - 5; ++I) Tight += "@string{b = a}\n";
  for (int I = 0; I < 4; ++I) Tight += "@misc{c" + std::to_string(I) + ", crossref = {parent}}\n";
  Db T(Tight);
  // No entry may fail while reading; the budget has to run out only in the Inherit calls below.
  EXPECT_FALSE(AnyLineContains(T.Log, "позиция")) << Dump(T.Log);
  int Copied = 0, Failed = 0;
  for (int I = 0; I < 4; ++I) {
    const std::u16string Key = U("c" + std::to_string(I));
    TBibRecord* R = T.Catalog.Find(Key, false);
    ASSERT_NE(R, nullptr) << Dump(T.Log);
    // The parent's field is copied by this call and not when the entry was read, so the first
    // child gets the remaining room and the later ones fail.
    if (T.Catalog.Inherit(Key, *R, 0)) {
      ++Copied;
      EXPECT_EQ(R->Value(u"publisher").size(), kMaxBibValueUnits);
    } else {
      ++Failed;
      EXPECT_TRUE(HasLine(T.Log, "ERROR | BIB ERROR " + S(Key) + ": text limit exceeded")) << Dump(T.Log);
      // A copy that does not fit is left out completely; no shortened value is stored.
      EXPECT_FALSE(R->Has(u"publisher"));
    }
  }
  EXPECT_EQ(Copied, 1);
  EXPECT_EQ(Failed, 3);
  EXPECT_LE(T.Catalog.TextUnits(), kMaxBibCatalogUnits);
}

// An exact match wins even if another key differs only by case. Without one, a single match that
// ignores case is accepted, while two such matches give null and a log line, since picking either
// would be a guess.
TEST(BibCatalog, FindComparesKeysExactlyThenWithoutCase) {
  Db Two("@misc{Smith2001}\n@misc{smith2001}");
  EXPECT_NE(Two.Catalog.Find(u"Smith2001", true), nullptr);
  EXPECT_NE(Two.Catalog.Find(u"smith2001", true), nullptr);
  EXPECT_NE(Two.Catalog.Find(u"Smith2001", true), Two.Catalog.Find(u"smith2001", true));
  EXPECT_EQ(Two.Catalog.Find(u"SMITH2001", true), nullptr);
  EXPECT_TRUE(HasLine(Two.Log, "BIB: неоднозначный регистр ключа SMITH2001")) << Dump(Two.Log);

  Db One("@misc{Smith2001}");
  EXPECT_EQ(One.Catalog.Find(u"SMITH2001", true), One.Catalog.Find(u"Smith2001", false));
  EXPECT_NE(One.Catalog.Find(u"SMITH2001", true), nullptr);
  // The second argument of Find decides about reporting: with false a missing key leaves the log
  // as it was, with true it adds an error line.
  const int Before = One.Log.Count();
  EXPECT_EQ(One.Catalog.Find(u"nokey", false), nullptr);
  EXPECT_EQ(One.Log.Count(), Before);
  EXPECT_EQ(One.Catalog.Find(u"nokey", true), nullptr);
  EXPECT_TRUE(HasLine(One.Log, "ERROR | BIB ERROR: отсутствует запись nokey"));
}

TEST(BibCatalog, InheritanceDepthAndCycles) {
  // Builds Parents + 1 entries, r0 to rN, each pointing at the next; only the last has a
  // publisher, so r0 can get it only through the full chain.
  auto Chain = [](int Parents) {
    std::string Bib;
    for (int I = 0; I < Parents; ++I)
      Bib += "@misc{r" + std::to_string(I) + ", crossref = {r" + std::to_string(I + 1) + "}}\n";
    Bib += "@misc{r" + std::to_string(Parents) + ", publisher = {P}}\n";
    return Bib;
  };
  // Forty steps are the most allowed. With 41 the error names r41, the entry one step too deep,
  // and not r0, on which Inherit was called; r0 then receives no publisher.
  Db Forty(Chain(40));
  TBibRecord* R0 = Forty.Catalog.Find(u"r0", false);
  EXPECT_TRUE(Forty.Catalog.Inherit(u"r0", *R0, 0)) << Dump(Forty.Log);
  EXPECT_EQ(S(R0->Value(u"publisher")), "P");

  Db FortyOne(Chain(41));
  TBibRecord* Top = FortyOne.Catalog.Find(u"r0", false);
  EXPECT_FALSE(FortyOne.Catalog.Inherit(u"r0", *Top, 0));
  EXPECT_TRUE(HasLine(FortyOne.Log, "ERROR | BIB ERROR r41: crossref/xdata depth exceeded")) << Dump(FortyOne.Log);
  EXPECT_FALSE(Top->Has(u"publisher"));

  Db Self("@misc{s, crossref = {s}, title = {T}}");
  TBibRecord* SR = Self.Catalog.Find(u"s", false);
  EXPECT_FALSE(Self.Catalog.Inherit(u"s", *SR, 0));
  EXPECT_TRUE(HasLine(Self.Log, "ERROR | BIB ERROR s: crossref/xdata cycle")) << Dump(Self.Log);
  // Resolved once: asking again reports nothing new.
  const int Before = Self.Log.Count();
  // The failed outcome is remembered: the second call returns false again without following the
  // chain or logging anew.
  EXPECT_FALSE(Self.Catalog.Inherit(u"s", *SR, 0));
  EXPECT_EQ(Self.Log.Count(), Before);
}

// A crossref parent passes on only some fields and never replaces one the child has. For a
// contained entry such as @inproceedings the parent's title becomes booktitle. Entries may refer
// to later ones, as ib does to pb, because parents are looked up only in Inherit.
TEST(BibCatalog, CrossrefCopyRules) {
  Db D("@proceedings{p, title = {Proc}, author = {A}, editor = {E}, pages = {1--2}, date = {1999},"
       " year = {1999}, month = {may}, day = {3}, publisher = {Pub}, note = {N}, keywords = {kw},"
       " subtitle = {Sub}, url = {http://x}, doi = {10.1/x}}\n"
       "@inproceedings{k, crossref = {p}, year = {2001}, title = {Mine}}\n"
       "@book{b, crossref = {p}}\n"
       "@inbook{ib, crossref = {pb}}\n"
       "@collection{pb, title = {Coll}, booktitle = {Book title}}\n"
       "@misc{orphan, crossref = {nowhere}}\n"
       "@misc{x, xdata = { d1 , d2 ,}, crossref = {p}}\n"
       "@xdata{d1, author = {XA}, note = {XN}}\n"
       "@xdata{d2, publisher = {XP}, year = {2005}}\n");
  TBibRecord* K = D.Catalog.Find(u"k", false);
  ASSERT_TRUE(D.Catalog.Inherit(u"k", *K, 0)) << Dump(D.Log);
  EXPECT_EQ(S(K->Value(u"booktitle")), "Proc");
  EXPECT_EQ(S(K->Value(u"title")), "Mine");
  EXPECT_EQ(S(K->Value(u"editor")), "E");
  EXPECT_EQ(S(K->Value(u"publisher")), "Pub");
  // Two rules meet in this list. The date, month and day stay out because k has its own year and
  // the date fields count as one group; b, which has none, does receive them below. The other
  // fields are not handed down by crossref.
  for (const char16_t* Never : {u"author", u"pages", u"date", u"month", u"day", u"note", u"keywords", u"subtitle",
                                u"url", u"doi"})
    EXPECT_FALSE(K->Has(Never)) << S(Never);
  EXPECT_EQ(S(K->Value(u"year")), "2001");
  EXPECT_EQ(S(K->Lines().back().Name), "publisher");  // appended in the parent's order

  TBibRecord* B = D.Catalog.Find(u"b", false);
  ASSERT_TRUE(D.Catalog.Inherit(u"b", *B, 0));
  EXPECT_EQ(S(B->Value(u"title")), "Proc");  // not a contained type: title stays title
  EXPECT_FALSE(B->Has(u"booktitle"));
  EXPECT_EQ(S(B->Value(u"date")), "1999");
  EXPECT_EQ(S(B->Value(u"month")), "may");

  // The parent has both a booktitle and a title. Its booktitle is taken as it stands, so the
  // parent's title is used neither as booktitle nor as title of the child.
  TBibRecord* IB = D.Catalog.Find(u"ib", false);
  ASSERT_TRUE(D.Catalog.Inherit(u"ib", *IB, 0));
  EXPECT_EQ(S(IB->Value(u"booktitle")), "Book title");
  EXPECT_FALSE(IB->Has(u"title"));

  TBibRecord* O = D.Catalog.Find(u"orphan", false);
  EXPECT_FALSE(D.Catalog.Inherit(u"orphan", *O, 0));
  EXPECT_TRUE(HasLine(D.Log, "ERROR | BIB ERROR: отсутствует запись nowhere"));
  EXPECT_TRUE(HasLine(D.Log, "ERROR | BIB ERROR orphan: missing parent nowhere"));
  // The key of the missing parent stays with the record after Inherit has failed; for a record
  // whose parent was found the answer is empty.
  EXPECT_EQ(S(D.Catalog.AbsentParent(*O)), "nowhere");
  EXPECT_EQ(S(D.Catalog.AbsentParent(*K)), "");

  // xdata copies everything but the inheritance fields; the date travels as
  // a unit, so the crossref parent's date stays out once xdata gave a year.
  TBibRecord* X = D.Catalog.Find(u"x", false);
  // The spaces around d1 and d2 and the last comma must not produce an unknown key, or this would
  // fail. The xdata entries are applied before the crossref parent, which is why publisher is XP
  // and not Pub.
  ASSERT_TRUE(D.Catalog.Inherit(u"x", *X, 0)) << Dump(D.Log);
  EXPECT_EQ(S(X->Value(u"author")), "XA");
  EXPECT_EQ(S(X->Value(u"note")), "XN");
  EXPECT_EQ(S(X->Value(u"publisher")), "XP");
  EXPECT_EQ(S(X->Value(u"year")), "2005");
  EXPECT_FALSE(X->Has(u"date"));
  EXPECT_EQ(S(X->Value(u"title")), "Proc");
}

TEST(BibCatalog, AMissingGrandparentIsRecordedOnTheChild) {
  Db D("@misc{c, crossref = {p}}\n@misc{p, crossref = {gone}}");
  TBibRecord* C = D.Catalog.Find(u"c", false);
  EXPECT_FALSE(D.Catalog.Inherit(u"c", *C, 0));
  // The key is that of the entry at the end of the chain that does not exist, not of p, which
  // does.
  EXPECT_EQ(S(D.Catalog.AbsentParent(*C)), "gone");
}

TEST(BibTemplates, LearnOnlyPlainOneParameterCommands) {
  struct Case {
    const char* Text;
    bool Learnt;
    const char* Name;
    const char* Body;
  } Cases[] = {
      {R"(\providecommand{\mkbib}[1]{\emph{#1}})", true, "mkbib", "#1"},
      {R"(  \newcommand{\quoted}[1]{``#1''} )", true, "quoted", "``#1''"},
      {R"(\newcommand{\Pre}[1]{see #1 here})", true, "Pre", "see #1 here"},
      {R"(\providecommand{\emph}[1]{#1})", false, nullptr, nullptr},
      {R"(\providecommand{\cite}[1]{#1})", false, nullptr, nullptr},
      {R"(\providecommand{\x}[1]{#1})", false, nullptr, nullptr},  // name too short
      {R"(\providecommand{\a1}[1]{#1})", false, nullptr, nullptr},
      {R"(\providecommand{\two}[2]{#1#2})", false, nullptr, nullptr},
      {R"(\providecommand{\none}{text})", false, nullptr, nullptr},
      {R"(\providecommand{\bad}[1]{$#1$})", false, nullptr, nullptr},
      {R"(\providecommand{\bad}[1]{\textsc{#1}})", false, nullptr, nullptr},
      {R"(\providecommand{\bad}[1]{\emph{#1} x})", false, nullptr, nullptr},
      {R"(\providecommand{\bad}[1]{no parameter})", false, nullptr, nullptr},
      {R"(\providecommand{\bad}[1]{#1} trailing)", false, nullptr, nullptr},
      {"\\providecommand{\\bad}[1]{#1\n}", false, nullptr, nullptr},
      {R"(\def\bad#1{#1})", false, nullptr, nullptr},
      {R"(\ProvideCommand{\bad}[1]{#1})", false, nullptr, nullptr},
  };
  // An \emph around the whole body is dropped when learning, so \emph{#1} is stored as #1, but
  // \emph{#1} x is refused because the wrapper covers only a part. Known commands such as \emph
  // and \cite cannot be redefined, and a refused text leaves the map empty.
  for (const Case& C : Cases) {
    TBibTemplates T;
    EXPECT_EQ(LearnTextTemplate(U(C.Text), &T), C.Learnt) << C.Text;
    if (C.Learnt) {
      // Has to stop the test on failure, because the next lines dereference begin().
      ASSERT_EQ(T.size(), 1u) << C.Text;
      EXPECT_EQ(S(T.begin()->first), C.Name);
      EXPECT_EQ(S(T.begin()->second), C.Body);
    } else {
      EXPECT_TRUE(T.empty()) << C.Text;
    }
  }
  EXPECT_FALSE(LearnTextTemplate(u"\\providecommand{\\mkbib}[1]{#1}", nullptr));
  EXPECT_FALSE(LearnTextTemplate(U("\\providecommand{\\mkbib}[1]{" + std::string(1100, 'x') + "#1}"), nullptr));
}

TEST(BibTemplates, ASecondMeaningDisablesAndTheCountIsBounded) {
  TBibTemplates T;
  EXPECT_TRUE(LearnTextTemplate(u"\\providecommand{\\mkbib}[1]{#1}", &T));
  EXPECT_TRUE(LearnTextTemplate(u"\\newcommand{\\mkbib}[1]{\\emph{#1}}", &T));  // same body
  EXPECT_FALSE(LearnTextTemplate(u"\\newcommand{\\mkbib}[1]{(#1)}", &T));
  // The conflicting name stays in the map with an empty body. This entry works as a mark: it makes
  // later definitions fail, even one equal to the first, and leaves calls of the command
  // unexpanded.
  EXPECT_TRUE(T.at(u"mkbib").empty());
  EXPECT_FALSE(LearnTextTemplate(u"\\providecommand{\\mkbib}[1]{#1}", &T));
  EXPECT_EQ(ExpandTextTemplates(u"a \\mkbib{b}", T), u"a \\mkbib{b}");

  TBibTemplates Many;
  for (int I = 0; I < 300; ++I) {
    std::string Name;
    // Counts through letter names as spreadsheet columns do: 0 gives a, 25 gives z, 26 gives aa
    // and 299 gives kn. Digits would not do, since such names are not learnt. Single letters get
    // zz appended, which keeps them distinct from the two-letter names.
    for (int N = I; N >= 0; N = N / 26 - 1) Name.insert(Name.begin(), static_cast<char>('a' + N % 26));
    if (Name.size() < 2) Name += "zz";
    LearnTextTemplate(U("\\providecommand{\\t" + Name + "}[1]{#1}"), &Many);
  }
  EXPECT_EQ(Many.size(), kMaxTemplates);
}

TEST(BibTemplates, ExpansionIsAllOrNothing) {
  TBibTemplates T;
  ASSERT_TRUE(LearnTextTemplate(u"\\providecommand{\\mkbib}[1]{<#1>}", &T));
  struct Case {
    const char16_t* Text;
    const char16_t* Expected;
  } Cases[] = {
      {u"a \\mkbib{b} c \\mkbib {d}", u"a <b> c <d>"},
      {u"no commands", u"no commands"},
      {u"a \\mkbib{b} \\emph{c}", u"a \\mkbib{b} \\emph{c}"},  // unknown call
      {u"a \\mkbib{$b$}", u"a \\mkbib{$b$}"},                 // argument not plain
      {u"{a} \\mkbib{b}", u"{a} \\mkbib{b}"},                 // segment not plain
      {u"a \\mkbib", u"a \\mkbib"},
      {u"a \\", u"a \\"},
  };
  // One part that cannot be expanded returns the whole text unchanged, including calls that would
  // have worked on their own, so callers never see a half expanded string.
  for (const Case& C : Cases) EXPECT_EQ(ExpandTextTemplates(C.Text, T), C.Expected) << S(C.Text);

  std::u16string Calls;
  for (int I = 0; I < kMaxTemplateCalls; ++I) Calls += u"\\mkbib{x}";
  // Each \mkbib{x} turns into <x>, 3 units. One call above the limit brings back the entire input
  // and not the first kMaxTemplateCalls results.
  EXPECT_EQ(ExpandTextTemplates(Calls, T).size(), 3u * kMaxTemplateCalls);
  EXPECT_EQ(ExpandTextTemplates(Calls + u"\\mkbib{x}", T), Calls + u"\\mkbib{x}");
  const std::u16string LongArgument = u"\\mkbib{" + std::u16string(kMaxTemplateArgumentUnits + 1, u'x') + u"}";
  EXPECT_EQ(ExpandTextTemplates(LongArgument, T), LongArgument);
}

TEST(BibTemplates, PreambleTeachesTheCatalog) {
  Db D("@preamble{\"\\providecommand{\\mkbib}[1]{\\emph{#1}}\"}\n"
       "@preamble{ \"\\providecommand{\\emph}[1]{#1}\" }\n"
       "@preamble( {\\makeatletter} )\n");
  EXPECT_EQ(S(D.Catalog.Templates().at(u"mkbib")), "#1");
  EXPECT_EQ(D.Catalog.Templates().size(), 1u);
  EXPECT_TRUE(HasLine(D.Log, "BIB f.bib: @preamble распознан текстовый шаблон с одним параметром")) << Dump(D.Log);
  // Counts the two preambles that teach nothing, the refused \emph and \makeatletter; the one that
  // was learnt gets the other log line instead.
  EXPECT_EQ(std::count(D.Log.Lines().begin(), D.Log.Lines().end(),
                       "BIB f.bib: @preamble сохранён в исходной базе, команды в нём не выполнялись"),
            2)
      << Dump(D.Log);

  Db Twice("@preamble{\"\\providecommand{\\mkbib}[1]{\\emph{#1}}\"}\n"
           "@preamble{\"\\providecommand{\\mkbib}[1]{[#1]}\"}\n");
  EXPECT_TRUE(Twice.Catalog.Templates().at(u"mkbib").empty());
}

TEST(BibTemplates, ReadTexGroup) {
  std::u16string V;
  size_t Pos = 0;
  EXPECT_TRUE(ReadTexGroup(u"  {a{b}\\}c}rest", Pos, u'{', V));
  EXPECT_EQ(V, u"a{b}\\}c");
  // The two blanks are units 0 and 1 and the closing brace is unit 10, so the position ends just
  // behind it. The escaped brace at unit 8 does not close the group.
  EXPECT_EQ(Pos, 11u);
  Pos = 0;
  EXPECT_TRUE(ReadTexGroup(u"[x{]}]", Pos, u'[', V));
  EXPECT_EQ(V, u"x{]}");
  Pos = 0;
  EXPECT_FALSE(ReadTexGroup(u"  x{a}", Pos, u'{', V));
  // Leading blanks are consumed even when no group follows, so a caller that wants to try
  // something else from the old place has to save the position.
  EXPECT_EQ(Pos, 2u);
  Pos = 0;
  EXPECT_FALSE(ReadTexGroup(u"{never", Pos, u'{', V));
  EXPECT_EQ(LowerAscii(u"ÄbC-Z"), u"Äbc-z");
}

TEST(BibCatalogFiles, MissingUnreadableAndReadableDatabases) {
  TempDir Dir;
  const std::string Good = (Dir / "refs.bib").string();
  lumovar::test::WriteAllText(Good, "@misc{a}\n@misc{b}\n@misc{c}\n");
  const std::string Latin1 = (Dir / "latin1.bib").string();
  // 0xE9 opens a three-byte sequence in UTF-8, but "}" follows, so the file cannot be decoded.
  lumovar::test::WriteAllBytes(Latin1, {'@', 'm', 'i', 's', 'c', '{', 0xE9, '}'});
  const std::string Folder = (Dir / "folder.bib").string();
  std::filesystem::create_directory(Folder);
  const std::string Fifo = (Dir / "fifo.bib").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here; a
  // catalog that simply opened it would hang the test.
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const std::string Missing = (Dir / "missing.bib").string();

  TBibKeyList Names;
  for (const std::string& P : {Missing, Good, Latin1, Folder, Fifo}) Names.Add(U(P));
  // The s suffix keeps the length of the literal, so the zero character stays inside the name. In
  // the log it appears as U+FFFD, bytes EF BF BD.
  Names.Add(u"with\0nul.bib"s);
  const std::string TooLong = (Dir / (std::string(5000, 'x') + ".bib")).string();
  Names.Add(U(TooLong));
  TStrings Log;
  TBibCatalog C(Names, &Log);
  EXPECT_TRUE(HasLine(Log, "ERROR | BIB: файл не найден: " + Missing)) << Dump(Log);
  EXPECT_TRUE(HasLine(Log, "BEGIN | BIB database " + Good));
  EXPECT_TRUE(HasLine(Log, "OK | BIB database " + Good + " records=3"));
  EXPECT_TRUE(HasLine(Log, "ERROR | BIB: The input contains invalid UTF-8.: " + Latin1)) << Dump(Log);
  EXPECT_TRUE(AnyLineContains(Log, ": " + Folder)) << Dump(Log);
  EXPECT_TRUE(AnyLineContains(Log, ": " + Fifo)) << Dump(Log);
  EXPECT_TRUE(HasLine(Log, "ERROR | BIB: файл не найден: with\xEF\xBF\xBDnul.bib")) << Dump(Log);
  EXPECT_TRUE(HasLine(Log, "ERROR | BIB: файл не найден: " + TooLong)) << Dump(Log);
  // Seven names were given and only Good could be read. The others are kept in list order, so
  // Missing comes first.
  EXPECT_EQ(C.Unavailable().Count(), 6);
  EXPECT_EQ(C.Unavailable()[0], U(Missing));
  EXPECT_EQ(C.Order().Count(), 3);
}

// Cancelling is not a reading error: the exception has to leave the constructor and must not be
// turned into a log line like the failures of single entries or files.
TEST(BibCatalogFiles, CancellationPassesThrough) {
  TempDir Dir;
  setenv("XDG_RUNTIME_DIR", Dir.path().c_str(), 1);
  TOvrantLog Log(1000, (Dir / "Lumovar.log").string());
  int Checks = 0;
  Log.SetOnCheck([&Checks] {
    // Throws at the third check, so reading these ten entries has to consult the log at least
    // three times or nothing is thrown and the test fails.
    if (++Checks == 3) throw EOvrantCancelled("stopped");
  });
  std::string Bib;
  for (int I = 0; I < 10; ++I) Bib += "@misc{k" + std::to_string(I) + "}\n";
  EXPECT_THROW(TBibCatalog(std::vector<TBibCatalog::TSource>{{u"f.bib", U(Bib)}}, &Log), EOvrantCancelled);
}
