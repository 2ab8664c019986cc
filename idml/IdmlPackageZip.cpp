/*
 * Reads and writes ZIP archives through libzip within fixed limits. The reader checks the whole
 * directory when it opens and records names and sizes by archive index; its reads then go through
 * ReadInto, which holds the inflated data to the recorded size. The writer merely registers
 * entries as they are added, and libzip produces the file in Close, so added buffers and the
 * readers that entries are copied from must live until then. A writer destroyed without Close
 * discards what was added.
 */
#include "idml/IdmlPackageZip.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/OvrantErrors.h"

namespace {

constexpr size_t kReadPiece = 64 * 1024;
// Limits the memory reserved on the strength of a declared size alone; larger members make the
// vector grow as data arrives.
constexpr uint64_t kReserveAhead = 16 * 1024 * 1024;

std::string Decimal(uint64_t Value) {
  // The largest 64-bit value has 20 digits, so to_chars always fits and its error code can be
  // ignored. It writes no terminator; End gives the length.
  std::array<char, 24> Text{};
  auto [End, Ec] = std::to_chars(Text.data(), Text.data() + Text.size(), Value);
  (void)Ec;
  return std::string(Text.data(), End);
}

std::string ZipErrorText(int Code) {
  zip_error_t Error;
  zip_error_init_with_code(&Error, Code);
  // The text may belong to the error object, so it is copied before zip_error_fini releases it.
  std::string Text = zip_error_strerror(&Error);
  zip_error_fini(&Error);
  return Text;
}

// Closes the entry on each way out of ReadInto, including the throws.
struct TZipFileCloser {
  void operator()(zip_file_t* File) const { zip_fclose(File); }
};
using TZipFile = std::unique_ptr<zip_file_t, TZipFileCloser>;

}  // namespace

// ---------------------------------------------------------------------------
// Reader

TIdmlZipReader::TIdmlZipReader(const std::string& FileName) : FFileName(FileName) {
  // Opening a pipe or a device would block or read without end; only a
  // regular file can be a package.
  std::error_code Ec;
  const auto Status = std::filesystem::status(FileName, Ec);
  if (Ec || !std::filesystem::exists(Status))
    throw EInOutError("Cannot open the IDML archive " + FileName + ": the file does not exist.");
  if (!std::filesystem::is_regular_file(Status))
    throw EInOutError("Cannot open the IDML archive " + FileName + ": it is not a regular file.");
  // The length later serves as the upper bound for the compressed size of each entry.
  const uint64_t FileBytes = std::filesystem::file_size(FileName, Ec);
  if (Ec) throw EInOutError("Cannot open the IDML archive " + FileName + ": " + Ec.message());

  int Code = 0;
  FZip = zip_open(FileName.c_str(), ZIP_RDONLY, &Code);
  if (!FZip) {
    // Failures of access or memory become EInOutError; the remaining codes concern the content and
    // become EConvertError, so callers can tell the two apart.
    if (Code == ZIP_ER_OPEN || Code == ZIP_ER_READ || Code == ZIP_ER_NOENT || Code == ZIP_ER_SEEK ||
        Code == ZIP_ER_MEMORY)
      throw EInOutError("Cannot open the IDML archive " + FileName + ": " + ZipErrorText(Code));
    throw EConvertError("The file is not a valid ZIP archive: " + FileName + " (" + ZipErrorText(Code) + ")");
  }
  ReadDirectory(FileBytes);
}

TIdmlZipReader::TIdmlZipReader(std::vector<uint8_t> Bytes, const std::string& Name)
    : FBuffer(std::move(Bytes)), FFileName(Name) {
  zip_error_t Error;
  zip_error_init(&Error);
  // The archive reads FBuffer in place; the reader owns it for the archive's life.
  zip_source_t* Source = zip_source_buffer_create(FBuffer.data(), FBuffer.size(), 0, &Error);
  if (!Source) {
    zip_error_fini(&Error);
    throw EInOutError("Cannot open the IDML archive " + Name + ": out of memory.");
  }
  FZip = zip_open_from_source(Source, ZIP_RDONLY, &Error);
  if (!FZip) {
    // zip_open_from_source takes over the source only on success; after a failure it still has to
    // be freed here.
    zip_source_free(Source);
    const std::string Reason = zip_error_strerror(&Error);
    zip_error_fini(&Error);
    throw EConvertError("The file is not a valid ZIP archive: " + Name + " (" + Reason + ")");
  }
  zip_error_fini(&Error);
  ReadDirectory(FBuffer.size());
}

void TIdmlZipReader::ReadDirectory(uint64_t FileBytes) {
  const std::string& FileName = FFileName;
  try {
    const zip_int64_t Count = zip_get_num_entries(FZip, 0);
    // Checked before the reserves below, so the entry count cannot drive the allocation past the
    // limit.
    if (Count < 0 || Count > kMaxIdmlEntries)
      throw EConvertError("The IDML archive has more entries than the limit of " + Decimal(kMaxIdmlEntries) + ".");
    FNames.reserve(static_cast<size_t>(Count));
    FEntries.reserve(static_cast<size_t>(Count));
    uint64_t Total = 0;
    for (zip_int64_t I = 0; I < Count; ++I) {
      zip_stat_t St;
      zip_stat_init(&St);
      // libzip marks in St.valid which fields it filled in; the checks below would otherwise work
      // with unset values.
      if (zip_stat_index(FZip, static_cast<zip_uint64_t>(I), 0, &St) != 0 || !(St.valid & ZIP_STAT_NAME) ||
          !(St.valid & ZIP_STAT_SIZE) || !(St.valid & ZIP_STAT_COMP_SIZE) || !(St.valid & ZIP_STAT_COMP_METHOD))
        throw EConvertError("The IDML archive has an unreadable directory entry: " + FileName);
      std::string Name = St.name;
      if ((St.valid & ZIP_STAT_ENCRYPTION_METHOD) && St.encryption_method != ZIP_EM_NONE)
        throw EConvertError("IDML entry " + Name + " is encrypted.");
      const bool Deflated = St.comp_method == ZIP_CM_DEFLATE;
      if (!Deflated && St.comp_method != ZIP_CM_STORE)
        throw EConvertError("IDML entry " + Name + " uses an unsupported compression method.");
      // The sizes are still claims of the directory. Testing comp_size against the file length
      // before the multiplication bounds the product as well. A stored entry of 100 compressed
      // bytes must declare exactly 100.
      if (St.size > kMaxIdmlMemberBytes)
        throw EConvertError("IDML entry " + Name + " is larger than the limit of " + Decimal(kMaxIdmlMemberBytes) +
                            " bytes per member.");
      // The declared size must be one that the bytes present can produce.
      if (St.comp_size > FileBytes ||
          (Deflated ? St.size > St.comp_size * kMaxDeflateRatio : St.size != St.comp_size))
        throw EConvertError("IDML entry " + Name + " declares a size that its compressed data cannot hold.");
      // Tested after each addition, so the sum passes the limit by at most one member before the
      // archive is refused.
      Total += St.size;
      if (Total > kMaxIdmlTotalBytes)
        throw EConvertError("The IDML archive's members exceed the limit of " + Decimal(kMaxIdmlTotalBytes) +
                            " bytes in total.");
      // Both vectors grow together and in archive order, so one index serves FNames, FEntries and
      // libzip alike.
      FNames.push_back(std::move(Name));
      FEntries.push_back({St.size, Deflated});
    }
  } catch (...) {
    // This runs inside a constructor, and the destructor is not called for an object whose
    // constructor throws, so the handle must be released here.
    zip_discard(FZip);
    FZip = nullptr;
    throw;
  }
}

TIdmlZipReader::~TIdmlZipReader() {
  // The destructor body runs before the members are destroyed, so FBuffer still exists while
  // libzip lets go of an in-memory archive.
  if (FZip) zip_discard(FZip);
}

void TIdmlZipReader::ReadInto(int64_t Index, const std::function<void(std::span<const uint8_t>)>& Sink) const {
  // at() throws for an index out of range, negative ones included, which makes the unchecked
  // access to FEntries below valid.
  const std::string& Name = FNames.at(static_cast<size_t>(Index));
  const uint64_t Declared = FEntries[static_cast<size_t>(Index)].Size;
  TZipFile File(zip_fopen_index(FZip, static_cast<zip_uint64_t>(Index), 0));
  if (!File) throw EConvertError("IDML entry " + Name + " cannot be read: " + zip_strerror(FZip));
  // The extra byte keeps the buffer non-empty for an empty member, where a zero-length read could
  // not show whether data follows.
  std::vector<uint8_t> Piece(static_cast<size_t>(std::min<uint64_t>(kReadPiece, Declared + 1)));
  uint64_t Done = 0;
  // Read one byte past the declared size: that reaches the end of the stream
  // (where the CRC is checked) and catches data longer than declared.
  for (;;) {
    // Example with a declared size of 100000 and full reads: 65536 bytes are asked for, then
    // 100001 - 65536 = 34465, of which 34464 arrive, then 1, which returns 0 and ends the loop.
    // Want never falls below 1, because Done is at most Declared here.
    const uint64_t Want = std::min<uint64_t>(Piece.size(), Declared + 1 - Done);
    const zip_int64_t Got = zip_fread(File.get(), Piece.data(), Want);
    if (Got < 0)
      throw EConvertError("IDML entry " + Name + " cannot be read: " + zip_file_strerror(File.get()));
    if (Got == 0) break;
    Done += static_cast<uint64_t>(Got);
    // Thrown before Sink is called, so the piece that goes too far is not passed on.
    if (Done > Declared) throw EConvertError("IDML entry " + Name + " holds more data than its declared size.");
    Sink(std::span<const uint8_t>(Piece.data(), static_cast<size_t>(Got)));
  }
  // A stream that ends early also stops the loop with 0, so the total has to be compared once
  // more.
  if (Done != Declared) throw EConvertError("IDML entry " + Name + " holds less data than its declared size.");
}

std::vector<uint8_t> TIdmlZipReader::Read(int64_t Index) const { return Read(Index, {}); }

std::vector<uint8_t> TIdmlZipReader::Read(int64_t Index,
                                          const std::function<void(std::span<const uint8_t>)>& Watch) const {
  // Reserve at most a few MiB ahead: beyond that the vector grows with the
  // data actually inflated, not with what the directory claims.
  std::vector<uint8_t> Data;
  Data.reserve(static_cast<size_t>(std::min<uint64_t>(FEntries.at(static_cast<size_t>(Index)).Size, kReserveAhead)));
  ReadInto(Index, [&Data, &Watch](std::span<const uint8_t> Piece) {
    // Watch sees the piece before it is stored; an exception from it stops the inflating at once.
    if (Watch) Watch(Piece);
    Data.insert(Data.end(), Piece.begin(), Piece.end());
  });
  return Data;
}

void TIdmlZipReader::Verify(int64_t Index) const {
  // Discards the data: the purpose is to run the size and CRC checks to the end of the stream.
  ReadInto(Index, [](std::span<const uint8_t>) {});
}

void TIdmlZipReader::Verify(int64_t Index, const std::function<void(std::span<const uint8_t>)>& Watch) const {
  // Watch is passed on without a test for emptiness, unlike in Read, so it must hold a callable.
  ReadInto(Index, Watch);
}

// ---------------------------------------------------------------------------
// Writer

TIdmlZipWriter::TIdmlZipWriter(const std::string& FileName) : FFileName(FileName) {
  int Code = 0;
  // ZIP_EXCL makes an existing file an error instead of opening it for changes, so the name must
  // be unused.
  FZip = zip_open(FileName.c_str(), ZIP_CREATE | ZIP_EXCL, &Code);
  if (!FZip) throw EInOutError("Cannot create the IDML archive " + FileName + ": " + ZipErrorText(Code));
}

TIdmlZipWriter::~TIdmlZipWriter() {
  if (FZip) zip_discard(FZip);
}

// Takes the result of zip_file_add, where a negative index means failure, and sets the compression
// method of the new entry; level 0 means the default level.
void TIdmlZipWriter::Added(int64_t Index, const std::string& Name, bool Deflate) {
  if (Index < 0) throw EInOutError("Cannot add " + Name + " to the IDML archive: " + zip_strerror(FZip));
  if (zip_set_file_compression(FZip, static_cast<zip_uint64_t>(Index), Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
    throw EInOutError("Cannot add " + Name + " to the IDML archive: " + zip_strerror(FZip));
}

void TIdmlZipWriter::Add(const std::string& Name, std::vector<uint8_t> Data, bool Deflate) {
  // The source below is created without copying or taking over the bytes, so they are parked in
  // FBuffers, which Close clears after libzip has finished.
  FBuffers.push_back(std::move(Data));
  const std::vector<uint8_t>& Kept = FBuffers.back();
  zip_source_t* Source = zip_source_buffer(FZip, Kept.empty() ? nullptr : Kept.data(), Kept.size(), 0);
  if (!Source) throw EInOutError("Cannot add " + Name + " to the IDML archive: " + zip_strerror(FZip));
  const zip_int64_t Index = zip_file_add(FZip, Name.c_str(), Source, ZIP_FL_ENC_UTF_8);
  // The archive owns the source once it is added; if adding fails, it is freed here before Added
  // throws.
  if (Index < 0) zip_source_free(Source);
  Added(Index, Name, Deflate);
}

void TIdmlZipWriter::AddStored(const std::string& Name, std::vector<uint8_t> Data) {
  Add(Name, std::move(Data), false);
}

void TIdmlZipWriter::AddDeflated(const std::string& Name, std::vector<uint8_t> Data) {
  Add(Name, std::move(Data), true);
}

void TIdmlZipWriter::AddCopy(const std::string& Name, const TIdmlZipReader& Source, int64_t Index) {
  // Start 0 with length -1 asks for the compressed data as it is; length 0 for
  // the inflated data, which is then deflated anew.
  const zip_int64_t Length = Source.IsDeflated(Index) ? -1 : 0;
  // The data is not read yet: Source must stay open until Close has returned.
  zip_source_t* Data = zip_source_zip(FZip, Source.Handle(), static_cast<zip_uint64_t>(Index), 0, 0, Length);
  if (!Data) throw EInOutError("Cannot add " + Name + " to the IDML archive: " + zip_strerror(FZip));
  const zip_int64_t Entry = zip_file_add(FZip, Name.c_str(), Data, ZIP_FL_ENC_UTF_8);
  if (Entry < 0) zip_source_free(Data);
  // Deflate is right for both kinds: raw deflated data already has that method and passes through
  // unchanged, while a stored member is compressed for the first time.
  Added(Entry, Name, true);
}

// libzip calls this during zip_close; 0 lets it go on, any other value cancels the write.
int TIdmlZipWriter::CancelCallback(zip*, void* State) {
  auto* Self = static_cast<TIdmlZipWriter*>(State);
  if (!Self->FCheck || !*Self->FCheck) return 0;
  // An exception must not cross libzip's C frames: keep it and let libzip abort.
  try {
    (*Self->FCheck)();
    return 0;
  } catch (...) {
    Self->FCheckError = std::current_exception();
    return 1;
  }
}

void TIdmlZipWriter::Close(const std::function<void()>& Check) {
  // Points at the caller's function, which is valid just for this call, so both ways out reset it.
  FCheck = &Check;
  FCheckError = nullptr;
  if (Check) zip_register_cancel_callback_with_state(FZip, &TIdmlZipWriter::CancelCallback, nullptr, this);
  if (zip_close(FZip) == 0) {
    // A successful zip_close frees the handle, so the destructor must not see it again. After a
    // failure the handle is still open and is discarded below.
    FZip = nullptr;
    FBuffers.clear();
    FCheck = nullptr;
    return;
  }
  // Copied first, because the text belongs to the archive that the next line discards.
  const std::string Reason = zip_strerror(FZip);
  zip_discard(FZip);
  FZip = nullptr;
  FBuffers.clear();
  FCheck = nullptr;
  // An exception kept by CancelCallback is the real cause of the abort, so it goes before libzip's
  // own message and reaches the caller with its original type.
  if (FCheckError) std::rethrow_exception(FCheckError);
  throw EInOutError("Cannot write the IDML archive " + FFileName + ": " + Reason);
}
