#pragma once
// An in-memory INI file: UTF-8 text (a byte-order mark is accepted; UTF-16
// with a mark too), "[Section]" headers and "Key=Value" lines. Section and key
// names match regardless of ASCII case; the first spelling seen is kept for
// writing. Booleans are read as integers (0 false, any other integer true,
// anything else the default) and written as "1" and "0".
//
// Reading: lines are trimmed of blanks and tabs; empty lines, lines starting
// with ";" and lines before the first section are ignored, as are lines
// without "=". Key and value are trimmed; a value enclosed in double quotes
// loses that one pair, so a value with outer blanks or quotes is written
// quoted and reads back unchanged. A key given twice keeps its first value; a
// section given twice is one section.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TMemIniFile {
 public:
  static constexpr uint64_t kMaxIniBytes = 16u * 1024 * 1024;

  TMemIniFile() = default;
  // Loads FileName when it exists (else starts empty). A file that cannot be
  // read or decoded raises the reader's error (EConvertError for invalid
  // text, EOSError / EInOutError for the file).
  explicit TMemIniFile(const std::string& FileName);

  void SetText(const std::string& Utf8Text);
  // DecodeTextBytes, then SetText.
  void LoadFromBytes(std::span<const uint8_t> Bytes);
  // "[Section]" and "Key=Value" lines ending in CR LF, a blank line between
  // sections, no byte-order mark.
  std::string GetText() const;
  void Clear();

  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
  // A value with CR or LF, or a key with "=", CR, LF, outer blanks or a
  // leading ";", cannot be stored: EArgumentException.
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  // Section names, in file order.
  std::vector<std::string> ReadSections() const;
  // The key names of Section, in file order.
  std::vector<std::string> ReadSection(const std::string& Section) const;
  // The keys and values of Section, in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& Section) const;
  void EraseSection(const std::string& Section);
  void DeleteKey(const std::string& Section, const std::string& Ident);

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
    std::unordered_map<std::string, size_t> Index;  // folded key -> position in Values
  };
  const TSection* Find(const std::string& Section) const;
  TSection& FindOrAdd(const std::string& Section);
  const std::string* FindValue(const std::string& Section, const std::string& Ident) const;

  std::vector<TSection> FSections;
  std::unordered_map<std::string, size_t> FIndex;  // folded section name -> position
};

// Parses a whole decimal integer (optional sign, nothing else); false when
// the text is not one or does not fit.
bool TryParseInt32(const std::string& Text, int32_t& Value);
