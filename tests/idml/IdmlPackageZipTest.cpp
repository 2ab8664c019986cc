// The bounded ZIP layer: limits checked from the directory before any member is
// read, exact sizes and CRCs on reading, and a writer that keeps the order,
// stores or deflates as asked, copies members and leaves nothing on failure.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "idml/IdmlPackageZip.h"
#include "tests/idml/IdmlPackageTestZip.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// Turns the outcome of opening a file, and optionally of reading its members, into one string, so
// a test compares error class and message together. With ReadAll false only the constructor runs,
// which proves that a refusal comes before any member is read. An exception not derived from
// Exception passes through and fails the test.
std::string ReaderError(const std::filesystem::path& File, bool ReadAll) {
  try {
    TIdmlZipReader Reader(File.string());
    if (ReadAll)
      for (int64_t I = 0; I < Reader.Count(); ++I) Reader.Read(I);
  } catch (const Exception& E) {
    return std::string(E.ClassName()) + ": " + E.Message();
  }
  return "no error";
}

// Each entry's directory record as written, read with libzip itself.
std::vector<zip_stat_t> Stats(const std::filesystem::path& File) {
  // EXPECT_NE records a failure but does not stop the function, so the loop and the closing call
  // both test Z again; a failed open yields an empty list.
  int Code = 0;
  zip_t* Z = zip_open(File.c_str(), ZIP_RDONLY, &Code);
  EXPECT_NE(Z, nullptr);
  std::vector<zip_stat_t> Result;
  for (zip_int64_t I = 0; Z && I < zip_get_num_entries(Z, 0); ++I) {
    zip_stat_t St;
    zip_stat_index(Z, static_cast<zip_uint64_t>(I), 0, &St);
    St.name = nullptr;  // owned by the archive, closed below
    Result.push_back(St);
  }
  // zip_discard closes the archive without writing anything back, so the inspected file stays as
  // it was.
  if (Z) zip_discard(Z);
  return Result;
}

std::vector<int> Methods(const std::filesystem::path& File) {
  std::vector<int> Result;
  for (const auto& St : Stats(File)) Result.push_back(St.comp_method);
  return Result;
}

}  // namespace

TEST(IdmlPackageZip, BadArchivesAreRefusedWithTheLimitOrFaultNamed) {
  const std::vector<uint8_t> Some = Bytes(std::string(300, 'x'));
  struct TCase {
    const char* Label;
    std::vector<TRawZipEntry> Entries;
    bool ReadAll;
    std::string Expected;
  };
  // The order of checks matters here: "big" claims 536870913 bytes for a few compressed ones,
  // which also breaks the ratio rule, yet the member limit must be the one reported. "bomb" stays
  // below that limit, so only the ratio can refuse it. The claims of 200 and 400 for 300 real
  // bytes are plausible in the directory, so those two cases need ReadAll to show the mismatch.
  const std::vector<TCase> Cases = {
      {"encrypted", {{.Name = "a", .Content = Some, .Flags = 1}}, false,
       "EConvertError: IDML entry a is encrypted."},
      {"unknown method", {{.Name = "a", .Content = Some, .Deflate = false, .Method = 1}}, false,
       "EConvertError: IDML entry a uses an unsupported compression method."},
      {"member over its limit",
       {{.Name = "big", .Content = Some, .DeclaredSize = static_cast<uint32_t>(kMaxIdmlMemberBytes + 1)}}, false,
       "EConvertError: IDML entry big is larger than the limit of 536870912 bytes per member."},
      {"size beyond the deflate ratio", {{.Name = "bomb", .Content = Some, .DeclaredSize = 100000000}}, false,
       "EConvertError: IDML entry bomb declares a size that its compressed data cannot hold."},
      {"stored size differs from the data", {{.Name = "s", .Content = Some, .Deflate = false, .DeclaredSize = 299}},
       false, "EConvertError: IDML entry s declares a size that its compressed data cannot hold."},
      {"compressed size beyond the file", {{.Name = "c", .Content = Some, .DeclaredComp = 10000000}}, false,
       "EConvertError: IDML entry c declares a size that its compressed data cannot hold."},
      {"inflates to more than declared", {{.Name = "m", .Content = Some, .DeclaredSize = 200}}, true,
       "EConvertError: IDML entry m holds more data than its declared size."},
      {"inflates to less than declared", {{.Name = "l", .Content = Some, .DeclaredSize = 400}}, true,
       "EConvertError: IDML entry l holds less data than its declared size."},
  };
  TempDir Dir;
  for (const auto& C : Cases) {
    const auto File = Dir / "case.zip";
    WriteAllBytes(File, BuildRawZip(C.Entries));
    EXPECT_EQ(ReaderError(File, C.ReadAll), C.Expected) << C.Label;
  }
}

TEST(IdmlPackageZip, WrongCrcIsAReadError) {
  TempDir Dir;
  const auto File = Dir / "crc.zip";
  // Sizes and data agree and only the checksum is false, so neither call can fail for a size
  // reason. Verify runs on the same reader after the failed Read and must report the fault by
  // itself.
  WriteAllBytes(File, BuildRawZip({{.Name = "a", .Content = Bytes("hello"), .DeclaredCrc = 1234}}));
  TIdmlZipReader Reader(File.string());
  EXPECT_THROW(Reader.Read(0), EConvertError);
  EXPECT_THROW(Reader.Verify(0), EConvertError);
}

TEST(IdmlPackageZip, DirectoryWideLimitsAreChecked) {
  // Many directory records share one local entry: each is plausible alone,
  // together they pass a limit of the whole archive.
  auto Shared = [](size_t Count, TRawZipEntry Entry) {
    std::vector<TRawZipEntry> Entries(Count, Entry);
    // Entry 0 writes the only local header and data, at offset 0. The others add just a directory
    // record pointing there, so the file stays small however large Count is.
    for (size_t I = 1; I < Count; ++I) Entries[I].SharedOffset = 0;
    return Entries;
  };
  // The block is 614400 bytes, so a claim of 524288000 is a ratio of about 853, below the roughly
  // 1032 to 1 that deflate can reach. A much smaller block would trip the ratio check of a single
  // member instead of the total.
  std::vector<uint8_t> Block(600 * 1024);
  for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<uint8_t>(I * 2654435761u >> 13);
  // Nine claims of 500 MiB over one block of 600 KB that is said to be deflated.
  TRawZipEntry Big{.Name = "m", .Content = Block, .Deflate = false, .Method = 8,
                   .DeclaredSize = 500u * 1024 * 1024, .DeclaredComp = 600 * 1024};
  TempDir Dir;
  const auto File = Dir / "shared.zip";
  // Nine claims make 4718592000 bytes, above the total of 4294967296; eight would make 4194304000
  // and pass. Each claim is also below the 536870912 allowed per member.
  WriteAllBytes(File, BuildRawZip(Shared(9, Big)));
  EXPECT_EQ(ReaderError(File, false),
            "EConvertError: The IDML archive's members exceed the limit of 4294967296 bytes in total.");
  // 50001 records still fit the 16-bit count of the end record. The entries are empty, so no size
  // limit can answer first, and the count must be refused although the names are all the same.
  WriteAllBytes(File, BuildRawZip(Shared(static_cast<size_t>(kMaxIdmlEntries) + 1,
                                         TRawZipEntry{.Name = "e", .Deflate = false})));
  EXPECT_EQ(ReaderError(File, false), "EConvertError: The IDML archive has more entries than the limit of 50000.");
}

TEST(IdmlPackageZip, FilesThatAreNoArchiveAreRefused) {
  TempDir Dir;
  WriteAllText(Dir / "text.zip", "this is not a zip archive at all");
  // rfind with position 0 returns 0 only when the text starts with the prefix, so the rest of the
  // message is left open.
  EXPECT_EQ(ReaderError(Dir / "text.zip", false).rfind("EConvertError: The file is not a valid ZIP archive: ", 0), 0u);
  EXPECT_EQ(ReaderError(Dir / "absent.zip", false).rfind("EInOutError: Cannot open the IDML archive ", 0), 0u);
  EXPECT_EQ(ReaderError(Dir.path(), false),
            "EInOutError: Cannot open the IDML archive " + Dir.path().string() + ": it is not a regular file.");
}

TEST(IdmlPackageZip, WriterKeepsOrderStoresOrDeflatesAndCopiesMembers) {
  TempDir Dir;
  const auto Source = Dir / "source.zip";
  // Level 1 differs from the writer's own deflate, so the compressed size shows
  // whether the member was copied as it was.
  std::string Text;
  for (int I = 0; I < 2000; ++I) Text += "<Line n=\"" + std::to_string(I * 7919 % 1000) + "\"/>";
  WriteAllBytes(Source, BuildRawZip({{.Name = "deflated.xml", .Content = Bytes(Text), .Level = 1},
                                     {.Name = "stored.xml", .Content = Bytes("stored text"), .Deflate = false}}));
  TIdmlZipReader From(Source.string());
  const auto Target = Dir / "target.zip";
  {
    TIdmlZipWriter Writer(Target.string());
    Writer.AddStored("mimetype", Bytes("type"));
    Writer.AddDeflated("new.xml", Bytes("<a/>"));
    // The copies are added in the opposite order to the source, so the check of the names shows
    // that the order of the calls counts, not the index in From.
    Writer.AddCopy("stored.xml", From, 1);
    Writer.AddCopy("deflated.xml", From, 0);
    Writer.AddDeflated("empty", {});
    Writer.Close();
  }
  TIdmlZipReader Back(Target.string());
  EXPECT_EQ(Back.Names(), (std::vector<std::string>{"mimetype", "new.xml", "stored.xml", "deflated.xml", "empty"}));
  EXPECT_EQ(Back.Read(0), Bytes("type"));
  EXPECT_EQ(Back.Read(1), Bytes("<a/>"));
  EXPECT_EQ(Back.Read(2), Bytes("stored text"));
  EXPECT_EQ(Back.Read(3), Bytes(Text));
  EXPECT_TRUE(Back.Read(4).empty());
  // The member stored in the source arrives deflated: AddCopy keeps the content, not the method.
  // Only the mimetype, added with AddStored, stays uncompressed.
  EXPECT_EQ(Methods(Target), (std::vector<int>{ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_DEFLATE, ZIP_CM_DEFLATE,
                                               ZIP_CM_DEFLATE}));
  // Index 3 in the target is index 0 in the source. Equal compressed sizes show that the level 1
  // data was taken over and not deflated again.
  EXPECT_EQ(Stats(Target)[3].comp_size, Stats(Source)[0].comp_size);
}

TEST(IdmlPackageZip, WriterLeavesNoFileWhenDiscardedOrStopped) {
  TempDir Dir;
  const auto Target = Dir / "out.zip";
  {
    TIdmlZipWriter Writer(Target.string());
    Writer.AddStored("mimetype", Bytes("type"));
  }
  // The writer went out of scope without Close, and the whole directory is checked, so a leftover
  // temporary file would fail the test as well as the target.
  EXPECT_TRUE(Dir.entries().empty());

  struct TStop {};
  {
    TIdmlZipWriter Writer(Target.string());
    for (int I = 0; I < 20; ++I) Writer.AddDeflated("m" + std::to_string(I), Bytes(std::string(100000, 'q')));
    // The callback throws a type unrelated to the library's exceptions, and Close must let it
    // through unchanged. The directory is checked after the writer is destroyed, so cleanup may
    // happen in either place.
    EXPECT_THROW(Writer.Close([] { throw TStop{}; }), TStop);
  }
  EXPECT_TRUE(Dir.entries().empty());

  WriteAllText(Target, "occupied");
  // An existing target is refused in the constructor, before any member is added, and its content
  // must survive the failed attempt.
  EXPECT_THROW(TIdmlZipWriter Writer(Target.string()), EInOutError);
  EXPECT_EQ(ReadAllText(Target), "occupied");
}
