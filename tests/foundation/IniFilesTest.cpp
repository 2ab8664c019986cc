/*
 * Checks the in-memory INI store from three sides: how text is parsed, how written values turn
 * back into text, and how files are decoded. Sections and keys are matched without regard to case,
 * and the spelling seen first is the one listed. Most tests set text or write values and then read
 * them back through the typed readers, whose default reveals a missing or unusable value. The
 * rules for writing mirror those for reading: what could not be read back unchanged is quoted or
 * refused.
 */
#include "foundation/IniFiles.h"

#include <gtest/gtest.h>

#include "foundation/OvrantErrors.h"
#include "tests/support/TestSupport.h"

TEST(TMemIniFile, NamesMatchRegardlessOfCaseAndValuesAreTrimmed) {
  TMemIniFile ini;
  // The text mixes CR LF, a lone LF and a lone CR, and each of them ends a line.
  ini.SetText(
      "stray=before any section\r\n"
      "; comment\n"
      "[Roles]\r\n"
      "  Heading1 = Head 1  \r\n"
      "heading1=second value ignored\n"
      "noequals\n"
      "Quoted=\"  padded \"\r"
      "Empty=\n"
      "[  other ]\n"
      "k=v=w\n"
      "[ROLES]\n"
      "Extra=x");
  // Of two equal keys in the text the first one counts, so the later heading1 is ignored.
  // WriteString, by contrast, replaces the value.
  EXPECT_EQ(ini.ReadString("roles", "HEADING1", "d"), "Head 1");
  EXPECT_EQ(ini.ReadString("Roles", "Quoted", "d"), "  padded ");
  // A key with nothing after the equals sign is present: it gives an empty string and not the
  // default.
  EXPECT_EQ(ini.ReadString("Roles", "Empty", "d"), "");
  EXPECT_EQ(ini.ReadString("Roles", "stray", "d"), "d");
  // The first equals sign divides key and value, so k=v=w gives v=w. The blanks inside the section
  // brackets are dropped.
  EXPECT_EQ(ini.ReadString("Other", "k", "d"), "v=w");
  // The second header, [ROLES], continues the existing section instead of opening a new one.
  EXPECT_EQ(ini.ReadString("Roles", "Extra", "d"), "x");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Roles", "other"}));
  EXPECT_EQ(ini.ReadSection("roles"), (std::vector<std::string>{"Heading1", "Quoted", "Empty", "Extra"}));
  EXPECT_TRUE(ini.ValueExists("ROLES", "empty"));
  EXPECT_FALSE(ini.SectionExists("Missing"));
}

TEST(TMemIniFile, IntegersAndBooleansAreWholeDecimalNumbers) {
  struct Case {
    const char* text;
    int32_t asInt;   // read with default -7
    bool asBool;     // read with default true
  };
  // 2147483648 is one more than an int32_t can hold, so the default is returned, while -2147483648
  // just fits. A number other than 0 counts as true, including -3; words such as yes are not
  // numbers and give the default.
  const Case cases[] = {
      {"0", 0, false},    {"1", 1, true},       {"-3", -3, true},          {"+4", 4, true},
      {"yes", -7, true},  {"true", -7, true},   {"1.5", -7, true},         {"", -7, true},
      {"12abc", -7, true}, {"2147483648", -7, true}, {"-2147483648", INT32_MIN, true}, {" 5 ", 5, true},
  };
  for (const Case& c : cases) {
    TMemIniFile ini;
    ini.SetText(std::string("[S]\nK=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", -7), c.asInt) << c.text;
    EXPECT_EQ(ini.ReadBool("S", "K", true), c.asBool) << c.text;
  }
  TMemIniFile ini;
  ini.SetText("[S]\nK=0\n");
  EXPECT_FALSE(ini.ReadBool("S", "K", true));
  EXPECT_FALSE(ini.ReadBool("S", "Missing", false));
}

TEST(TMemIniFile, WrittenTextReadsBackTheSame) {
  TMemIniFile ini;
  ini.WriteString("A", "Plain", "C:\\x\\y.tex");
  // Blanks at the ends would be trimmed on reading, so such a value is written in quotes.
  ini.WriteString("A", "Padded", " lead and trail ");
  // A value that has quotes of its own gets another pair around it; reading removes one pair and
  // gives back "q".
  ini.WriteString("A", "Quotes", "\"q\"");
  ini.WriteString("A", "Unicode", "Сохранение");
  ini.WriteBool("B", "On", true);
  ini.WriteInteger("B", "N", -12);
  // Replaces the value in place: the key keeps its position and its first spelling, Plain.
  ini.WriteString("a", "plain", "replaced");
  EXPECT_EQ(ini.GetText(),
            "[A]\r\nPlain=replaced\r\nPadded=\" lead and trail \"\r\nQuotes=\"\"q\"\"\r\nUnicode=Сохранение\r\n"
            "\r\n[B]\r\nOn=1\r\nN=-12\r\n");
  TMemIniFile back;
  back.SetText(ini.GetText());
  for (const auto& [key, value] : ini.ReadSectionValues("A")) EXPECT_EQ(back.ReadString("A", key, "?"), value);
  // None of these keys would read back: = would split too early, ; would start a comment, the
  // leading blank would be trimmed and CR would end the line.
  for (const char* key : {"a=b", ";c", " pad", "x\r"}) EXPECT_THROW(ini.WriteString("A", key, "v"), EArgumentException) << key;
  EXPECT_THROW(ini.WriteString("A", "Broken", "two\nlines"), EArgumentException);
  ini.WriteString("A", "[k", "v]");  // must not read back as a section header
  TMemIniFile header;
  header.SetText(ini.GetText());
  EXPECT_EQ(header.ReadString("A", "[k", "?"), "v]");
  ini.DeleteKey("A", "[k");

  ini.DeleteKey("A", "PADDED");
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"Plain", "Quotes", "Unicode"}));
  EXPECT_EQ(ini.ReadString("A", "Unicode", "?"), "Сохранение");
  ini.EraseSection("a");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"B"});
  EXPECT_EQ(ini.ReadInteger("b", "n", 0), -12);
}

TEST(TMemIniFile, FilesAreDecodedStrictly) {
  lumovar::test::TempDir dir;
  lumovar::test::WriteAllText(dir / "bom.ini", "\xEF\xBB\xBF[Common]\r\nLanguage=ru\r\n");
  EXPECT_EQ(TMemIniFile((dir / "bom.ini").string()).ReadString("Common", "Language", ""), "ru");
  lumovar::test::WriteAllBytes(dir / "utf16.ini", {0xFF, 0xFE, '[', 0, 'S', 0, ']', 0, '\n', 0, 'k', 0, '=', 0, 'v', 0});
  EXPECT_EQ(TMemIniFile((dir / "utf16.ini").string()).ReadString("S", "k", ""), "v");
  // The byte C3 opens a two-byte UTF-8 sequence that the line feed cannot complete, so loading
  // throws instead of substituting a character.
  lumovar::test::WriteAllText(dir / "bad.ini", "[S]\nk=\xC3\n");
  EXPECT_THROW(TMemIniFile((dir / "bad.ini").string()), EConvertError);
  // A file that does not exist is no error and gives an empty store.
  EXPECT_TRUE(TMemIniFile((dir / "missing.ini").string()).ReadSections().empty());
}
