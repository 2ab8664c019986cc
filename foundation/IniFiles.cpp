/*
 * Holds INI text in memory as an ordered list of sections, each with its key/value pairs in order,
 * and finds both through indexes that map a case-folded name to a position. Text enters through
 * SetText, which drops comments, blank lines and lines it can't place, and leaves through GetText;
 * no code here writes to disk. Typed reads and writes convert to and from strings and share
 * FindValue and WriteString. The indexes must agree with the positions in the lists, so additions
 * register the new position and removals rebuild the affected index.
 */
#include "foundation/IniFiles.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"

namespace {

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so names that
// differ in the case of a non-ASCII letter are different names.
std::string Fold(std::string_view S) {
  std::string out(S);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into the caller's characters and must not outlive them. All-blank input gives
// an empty view.
std::string_view TrimBlanks(std::string_view S) {
  size_t b = S.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string_view();
  size_t e = S.find_last_not_of(" \t");
  return S.substr(b, e - b + 1);
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Quoting keeps outer blanks and quotes, and keeps "[key=value]" from reading
// back as a section header.
bool NeedsQuotes(const std::string& Key, const std::string& V) {
  // An empty value reads back correctly from a bare "key=", and the front() and back() calls below
  // need at least one character.
  if (V.empty()) return false;
  return IsBlank(V.front()) || IsBlank(V.back()) || (V.size() >= 2 && V.front() == '"' && V.back() == '"') ||
         (!Key.empty() && Key.front() == '[' && V.back() == ']');
}

}  // namespace

// The whole text must be one number: "12x" fails because parsing stops before the end. Value may
// already hold 12 by then, so callers must go by the result. The plus sign is skipped by hand
// because from_chars doesn't accept one.
bool TryParseInt32(const std::string& Text, int32_t& Value) {
  const char* first = Text.data();
  const char* last = first + Text.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, Value);
  return ec == std::errc() && ptr == last;
}

TMemIniFile::TMemIniFile(const std::string& FileName) {
  std::error_code ec;
  // With the error code overload, a failed lookup doesn't throw; like a missing file, it leaves
  // the object empty.
  if (!std::filesystem::exists(FileName, ec)) return;
  LoadFromBytes(ReadFileBytes(FileName, kMaxIniBytes));
}

void TMemIniFile::Clear() {
  FSections.clear();
  FIndex.clear();
}

void TMemIniFile::LoadFromBytes(std::span<const uint8_t> Bytes) { SetText(DecodeTextBytes(Bytes)); }

void TMemIniFile::SetText(const std::string& Utf8Text) {
  Clear();
  std::string_view text(Utf8Text);
  // Points into FSections, where adding a section may move the elements, so it is set anew at each
  // header. While it is null, before the first header, key lines are ignored.
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = TrimBlanks(text.substr(pos, eol - pos));
    pos = eol;
    // CR, LF and CR LF each end one line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;

    if (line.empty() || line.front() == ';') continue;
    // A line that passes both tests has at least two characters, so the length below can't wrap;
    // "[]" gives a section with an empty name.
    if (line.front() == '[' && line.back() == ']') {
      // A repeated header continues the earlier section and keeps its first spelling.
      current = &FindOrAdd(std::string(TrimBlanks(line.substr(1, line.size() - 2))));
      continue;
    }
    // The first equals sign splits the line: "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    std::string key(TrimBlanks(line.substr(0, eq)));
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    // Strips one pair of quotes after trimming, so blanks inside them survive. The size test keeps
    // a lone quote as a value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string folded = Fold(key);
    if (current->Index.count(folded)) continue;  // the first value stands
    // The size before the append is the position the new pair will get.
    current->Index.emplace(std::move(folded), current->Values.size());
    current->Values.emplace_back(std::move(key), std::string(value));
  }
}

std::string TMemIniFile::GetText() const {
  std::string out;
  for (size_t i = 0; i < FSections.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += "[" + FSections[i].Name + "]\r\n";
    for (const auto& [key, value] : FSections[i].Values) {
      out += key;
      out += '=';
      // A value that itself is "a" with quotes gets a second pair, of which SetText removes just
      // the outer one.
      out += NeedsQuotes(key, value) ? "\"" + value + "\"" : value;
      out += "\r\n";
    }
  }
  return out;
}

const TMemIniFile::TSection* TMemIniFile::Find(const std::string& Section) const {
  auto it = FIndex.find(Fold(Section));
  return it == FIndex.end() ? nullptr : &FSections[it->second];
}

// The reference is good until a section is next added or erased.
TMemIniFile::TSection& TMemIniFile::FindOrAdd(const std::string& Section) {
  std::string folded = Fold(Section);
  auto it = FIndex.find(folded);
  if (it != FIndex.end()) return FSections[it->second];
  FIndex.emplace(std::move(folded), FSections.size());
  FSections.push_back(TSection{Section, {}, {}});
  return FSections.back();
}

// Null means that the section or the key is missing, which differs from a key with an empty value.
// The pointer leads into the stored pair, so use it before the next change.
const std::string* TMemIniFile::FindValue(const std::string& Section, const std::string& Ident) const {
  const TSection* s = Find(Section);
  if (!s) return nullptr;
  auto it = s->Index.find(Fold(Ident));
  return it == s->Index.end() ? nullptr : &s->Values[it->second].second;
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const {
  const std::string* v = FindValue(Section, Ident);
  return v ? *v : Default;
}

int32_t TMemIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const {
  const std::string* v = FindValue(Section, Ident);
  int32_t value;
  // Text that isn't a whole number or doesn't fit 32 bits gives the default, just as a missing key
  // does.
  return v && TryParseInt32(*v, value) ? value : Default;
}

// Nonzero numbers count as true. A word such as "true" doesn't parse and gives the default.
bool TMemIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  // What the text form cannot carry is refused rather than written wrongly.
  bool badIdent = Ident.find_first_of("=\r\n") != std::string::npos ||
                  (!Ident.empty() && (Ident.front() == ';' || IsBlank(Ident.front()) || IsBlank(Ident.back())));
  if (badIdent || Section.find_first_of("\r\n") != std::string::npos ||
      Value.find_first_of("\r\n") != std::string::npos)
    throw EArgumentException("An INI entry cannot be written: [" + Section + "] " + Ident);
  // Reached after the checks, so a refused entry doesn't leave an empty new section behind.
  TSection& s = FindOrAdd(Section);
  std::string folded = Fold(Ident);
  auto it = s.Index.find(folded);
  if (it != s.Index.end()) {
    // The key keeps its place and its first spelling.
    s.Values[it->second].second = Value;
    return;
  }
  s.Index.emplace(std::move(folded), s.Values.size());
  s.Values.emplace_back(Ident, Value);
}

void TMemIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  // The longest value, -2147483648, takes 11 characters, so the conversion can't run out of room.
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value);
  (void)ec;
  WriteString(Section, Ident, std::string(buf, end));
}

void TMemIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

bool TMemIniFile::SectionExists(const std::string& Section) const { return Find(Section) != nullptr; }

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  return FindValue(Section, Ident) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const TSection& s : FSections) names.push_back(s.Name);
  return names;
}

// An unknown section gives an empty list, the same as a section without keys.
std::vector<std::string> TMemIniFile::ReadSection(const std::string& Section) const {
  std::vector<std::string> keys;
  if (const TSection* s = Find(Section))
    for (const auto& kv : s->Values) keys.push_back(kv.first);
  return keys;
}

std::vector<std::pair<std::string, std::string>> TMemIniFile::ReadSectionValues(const std::string& Section) const {
  const TSection* s = Find(Section);
  return s ? s->Values : std::vector<std::pair<std::string, std::string>>();
}

void TMemIniFile::EraseSection(const std::string& Section) {
  auto it = FIndex.find(Fold(Section));
  if (it == FIndex.end()) return;
  FSections.erase(FSections.begin() + static_cast<ptrdiff_t>(it->second));
  // Erasing moves later sections down by one: with section 1 of four gone, 2 and 3 become 1 and 2,
  // and their old index entries would lead to the wrong place.
  FIndex.clear();
  for (size_t i = 0; i < FSections.size(); ++i) FIndex.emplace(Fold(FSections[i].Name), i);
}

// The section stays even when its last key goes, so SectionExists still finds it and GetText still
// writes its header.
void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  auto sit = FIndex.find(Fold(Section));
  if (sit == FIndex.end()) return;
  TSection& s = FSections[sit->second];
  auto kit = s.Index.find(Fold(Ident));
  if (kit == s.Index.end()) return;
  s.Values.erase(s.Values.begin() + static_cast<ptrdiff_t>(kit->second));
  s.Index.clear();
  for (size_t i = 0; i < s.Values.size(); ++i) s.Index.emplace(Fold(s.Values[i].first), i);
}
