#pragma once
// The bounded ZIP layer under TIdmlPackage: an archive reader that refuses
// packages over fixed limits before allocating anything for their members, and
// a writer that adds entries in order, stored or deflated, and can copy a
// member of an open archive without inflating it again.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct zip;

// Limits of an untrusted package. Real IDML packages stay far below them.
inline constexpr int64_t kMaxIdmlEntries = 50000;
inline constexpr uint64_t kMaxIdmlMemberBytes = 512ull * 1024 * 1024;
inline constexpr uint64_t kMaxIdmlTotalBytes = 4ull * 1024 * 1024 * 1024;
// Deflate cannot expand a byte of compressed data into more than 1032 bytes,
// so a larger declared size is a lie that must not drive an allocation.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// An archive opened read-only for the reader's whole life.
class TIdmlZipReader {
 public:
  // Opens and checks the central directory; throws EInOutError when the file
  // cannot be opened and EConvertError when it is not an acceptable archive.
  explicit TIdmlZipReader(const std::string& FileName);
  // The same for an archive held in memory (Name only names it in messages).
  TIdmlZipReader(std::vector<uint8_t> Bytes, const std::string& Name);
  ~TIdmlZipReader();
  TIdmlZipReader(const TIdmlZipReader&) = delete;
  TIdmlZipReader& operator=(const TIdmlZipReader&) = delete;

  // Entry names in archive order (UTF-8).
  const std::vector<std::string>& Names() const { return FNames; }
  int64_t Count() const { return static_cast<int64_t>(FNames.size()); }
  uint64_t Size(int64_t Index) const { return FEntries[Index].Size; }
  bool IsDeflated(int64_t Index) const { return FEntries[Index].Deflated; }

  // The decompressed bytes of one entry, exactly its declared size (CRC checked).
  std::vector<uint8_t> Read(int64_t Index) const;
  // The same, with Watch seeing each piece as it is inflated: whatever it
  // throws ends the read at once (a bound on the content, for instance).
  std::vector<uint8_t> Read(int64_t Index, const std::function<void(std::span<const uint8_t>)>& Watch) const;
  // Inflates one entry in pieces and checks its size and CRC; holds nothing.
  void Verify(int64_t Index) const;
  // The same, with Watch seeing each piece as it is inflated.
  void Verify(int64_t Index, const std::function<void(std::span<const uint8_t>)>& Watch) const;

  zip* Handle() const { return FZip; }

 private:
  struct TEntry {
    uint64_t Size;
    bool Deflated;
  };
  // Streams the entry through Sink in pieces, refusing any length but the declared one.
  void ReadInto(int64_t Index, const std::function<void(std::span<const uint8_t>)>& Sink) const;
  // Reads and checks the central directory of the opened archive.
  void ReadDirectory(uint64_t ArchiveBytes);

  zip* FZip = nullptr;
  std::vector<uint8_t> FBuffer;  // the archive of the in-memory form
  std::string FFileName;
  std::vector<std::string> FNames;
  std::vector<TEntry> FEntries;
};

// A new archive at a path that must not exist yet. Entries appear in the order
// added; the file is written by Close. Destroying an unclosed writer discards
// everything and leaves no file.
class TIdmlZipWriter {
 public:
  explicit TIdmlZipWriter(const std::string& FileName);
  ~TIdmlZipWriter();
  TIdmlZipWriter(const TIdmlZipWriter&) = delete;
  TIdmlZipWriter& operator=(const TIdmlZipWriter&) = delete;

  void AddStored(const std::string& Name, std::vector<uint8_t> Data);
  void AddDeflated(const std::string& Name, std::vector<uint8_t> Data);
  // Adds entry Index of Source under Name, deflated. A deflated source entry is
  // copied as it is; anything else is inflated and deflated while writing.
  // Source must stay open until Close.
  void AddCopy(const std::string& Name, const TIdmlZipReader& Source, int64_t Index);
  // Writes the archive. Check runs now and then while writing; whatever it
  // throws (a stop, for instance) aborts the write, leaves no file and is rethrown.
  void Close(const std::function<void()>& Check = {});

 private:
  void Add(const std::string& Name, std::vector<uint8_t> Data, bool Deflate);
  void Added(int64_t Index, const std::string& Name, bool Deflate);

  zip* FZip = nullptr;
  std::string FFileName;
  std::deque<std::vector<uint8_t>> FBuffers;  // kept alive until Close reads them
  const std::function<void()>* FCheck = nullptr;
  std::exception_ptr FCheckError;
  static int CancelCallback(zip* Archive, void* State);
};
