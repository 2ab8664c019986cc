// The PDF lexer: tokens, integers, names, the extent of one object, and
// dictionary lookup over raw object text.
#include "idml/IdmlGraphicProbePdf.h"

#include <array>
#include <charconv>
#include <cmath>

namespace pdfprobe {

namespace {

// Finds tokens and object boundaries in PDF text without building an object tree. Extracted values
// are views, so the text behind them must stay alive. PdfSkipWhite and PdfNextToken form the base;
// SkipPdfObject recurses over them through the dictionary and array helpers, and ReadPdfObjectText
// and PdfDictGet use it to cut out values. The state lives in the cursor: a position that moves
// forward and a limit that is either the end of the text or a budget. Malformed structure ends in
// PdfFail, which throws.
enum TCharClass : uint8_t { ccRegular, ccWhite, ccDelimiter };

constexpr std::array<TCharClass, 256> MakeCharClasses() {
  std::array<TCharClass, 256> classes{};
  for (int c = 0; c < 0x21; ++c) classes[c] = ccWhite;
  for (unsigned char c : std::string_view("%()/<>[]")) classes[c] = ccDelimiter;
  return classes;
}

constexpr std::array<TCharClass, 256> CharClasses = MakeCharClasses();

constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> values{};
  // Zero is a valid digit value, so -1 marks the characters that are not hexadecimal digits.
  for (auto& v : values) v = -1;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<int8_t>(c - 'A' + 10);
  return values;
}

constexpr std::array<int8_t, 256> HexValues = MakeHexValues();

bool AllDigits(std::string_view S) {
  // PdfNextToken returns an empty view at the end of the text; refusing it here keeps that from
  // passing as a number.
  if (S.empty()) return false;
  for (char c : S)
    if (c < '0' || c > '9') return false;
  return true;
}

void SkipDictionary(TPdfCursor& C, int Depth) {
  C.Pos += 2;
  for (;;) {
    PdfSkipWhite(C);
    // The closing ">>" is tested on characters because PdfNextToken returns a single ">" at a
    // time.
    if (!C.AtEnd() && !C.AtEnd(C.Pos + 1) && C.At(C.Pos) == '>' && C.At(C.Pos + 1) == '>') {
      C.Pos += 2;
      return;
    }
    std::string_view key = PdfNextToken(C);
    if (key.empty() || key[0] != '/') PdfFail("expected dictionary key");
    SkipPdfObject(C, Depth + 1);
  }
}

void SkipLiteralString(TPdfCursor& C) {
  ++C.Pos;
  // Counts unclosed parentheses: for "(a(b)c)" it goes 1, 2, 1, 0, and the loop ends just past the
  // last one.
  int64_t open = 1;
  while (open > 0) {
    if (C.AtEnd()) PdfFail("unterminated literal string");
    unsigned char ch = C.At(C.Pos++);
    if (ch == '\\') {
      if (C.AtEnd()) PdfFail("unterminated literal string");
      // The escaped character is passed unread, so "\)" does not close the string and "\\" does
      // not escape what follows it.
      ++C.Pos;
    } else if (ch == '(') {
      ++open;
    } else if (ch == ')') {
      --open;
    }
  }
}

void SkipHexString(TPdfCursor& C) {
  ++C.Pos;
  for (;;) {
    if (C.AtEnd()) PdfFail("unterminated hex string");
    if (C.At(C.Pos++) == '>') return;
  }
}

void SkipArray(TPdfCursor& C, int Depth) {
  ++C.Pos;
  for (;;) {
    PdfSkipWhite(C);
    if (!C.AtEnd() && C.At(C.Pos) == ']') {
      ++C.Pos;
      return;
    }
    SkipPdfObject(C, Depth + 1);
  }
}

// After a digit token: "N G R" makes one indirect reference. The look-ahead
// may not pass a budget; there it is simply not a reference.
void TakeReferenceTail(TPdfCursor& C) {
  // Works on a copy, so C moves only for a full reference: after "12", the tail "0 R" is taken,
  // while in "[12 0 5]" C stays right behind "12".
  TPdfCursor ahead = C;
  ahead.Soft = true;
  if (!AllDigits(PdfNextToken(ahead))) return;
  if (PdfNextToken(ahead) != "R") return;
  C.Pos = ahead.Pos;
}

}  // namespace

namespace {

// A key compared with Key as DecodePdfName would decode it, without building
// the decoded text for the common key without escapes.
bool KeyMatches(std::string_view RawKey, std::string_view Key) {
  if (RawKey.find('#') != std::string_view::npos) return DecodePdfName(RawKey) == Key;
  // Keeps the length limit that DecodePdfName applies on the other path.
  if (static_cast<int64_t>(RawKey.size()) > MaxPdfNameChars) PdfFail("oversized PDF name");
  return RawKey == Key;
}

}  // namespace

void PdfFail(const std::string& Message) { throw EPdfStructure(Message); }

void TPdfCursor::Restrict(size_t From, int64_t Count, const char* Message) {
  // The min keeps the unsigned subtraction from wrapping when From lies past the end of the text.
  size_t room = Text.size() - std::min(From, Text.size());
  if (Count < 0) Count = 0;
  // A count that covers the rest sets no budget; AtEnd tells a budget from the real end by Limit
  // being below the text size.
  if (static_cast<uint64_t>(Count) >= room) return;
  size_t limit = From + static_cast<size_t>(Count);
  if (limit < Limit) {
    Limit = limit;
    LimitMessage = Message;
  }
}

bool IsPdfWhite(unsigned char C) { return CharClasses[C] == ccWhite; }

// White space counts as a delimiter here too, since both end a regular token.
bool IsPdfDelimiter(unsigned char C) { return CharClasses[C] != ccRegular; }

// The two hot loops run over raw characters up to the cursor's limit, which
// is then tested once.
void PdfSkipWhite(TPdfCursor& C) {
  const char* text = C.Text.data();
  const size_t end = C.Limit;
  size_t pos = C.Pos;
  while (pos < end) {
    unsigned char ch = static_cast<unsigned char>(text[pos]);
    if (CharClasses[ch] == ccWhite) {
      ++pos;
    } else if (ch == '%') {
      while (pos < end && text[pos] != '\r' && text[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
  C.Pos = pos;
  // Called for its effect: when the limit reached is a budget and the cursor is not soft, AtEnd
  // throws.
  if (pos >= end) C.AtEnd(pos);
}

std::string_view PdfNextToken(TPdfCursor& C) {
  PdfSkipWhite(C);
  if (C.AtEnd()) return {};
  size_t start = C.Pos;
  unsigned char ch = C.At(C.Pos);
  // A delimiter other than "/" is a token of its own, so "<<" arrives as two tokens; a name keeps
  // its slash.
  if (IsPdfDelimiter(ch) && ch != '/') {
    ++C.Pos;
    return C.Text.substr(start, 1);
  }
  const char* text = C.Text.data();
  const size_t end = C.Limit;
  size_t pos = ch == '/' ? start + 1 : start;
  while (pos < end && CharClasses[static_cast<unsigned char>(text[pos])] == ccRegular) ++pos;
  C.Pos = pos;
  // A token that runs into a budget may be cut short, so a cursor that is not soft fails here
  // instead of returning part of it.
  if (pos >= end) C.AtEnd(pos);
  return C.Text.substr(start, pos - start);
}

bool IsPdfDigits(std::string_view S) { return S.size() <= 16 && AllDigits(S); }

int64_t ReadPdfInt(std::string_view S, int64_t Max) {
  int64_t value = -1;
  // Sixteen digits always fit in int64_t. Anything else leaves value at -1, which the range test
  // below refuses.
  if (IsPdfDigits(S)) std::from_chars(S.data(), S.data() + S.size(), value);
  if (value < 0 || value > Max) PdfFail("invalid or oversized PDF integer");
  return value;
}

// Turns "#" plus two hexadecimal digits into one character, so "/A#42" gives "/AB". The leading
// slash stays, an empty name stays empty, and "#00" or a cut-off escape fails.
std::string DecodePdfName(std::string_view S) {
  if (static_cast<int64_t>(S.size()) > MaxPdfNameChars) PdfFail("oversized PDF name");
  std::string name;
  name.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] != '#') {
      name += S[i];
      continue;
    }
    int hi = i + 2 < S.size() ? HexValues[static_cast<unsigned char>(S[i + 1])] : -1;
    int lo = i + 2 < S.size() ? HexValues[static_cast<unsigned char>(S[i + 2])] : -1;
    if (hi < 0 || lo < 0 || hi * 16 + lo == 0) PdfFail("invalid name escape");
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return name;
}

void SkipPdfObject(TPdfCursor& C, int Depth) {
  PdfSkipWhite(C);
  // Nesting levels 0 to 47 are accepted, which bounds the recursion through arrays and
  // dictionaries.
  if (Depth >= MaxObjectNesting || C.AtEnd()) PdfFail("invalid object nesting");
  unsigned char ch = C.At(C.Pos);
  switch (ch) {
    case '<':
      if (!C.AtEnd(C.Pos + 1) && C.At(C.Pos + 1) == '<')
        SkipDictionary(C, Depth);
      else
        SkipHexString(C);
      return;
    case '(':
      SkipLiteralString(C);
      return;
    case '[':
      SkipArray(C, Depth);
      return;
    case ')':
    case '>':
    case ']':
      PdfFail("unexpected delimiter");
    default:
      // Names, numbers and keywords are one token each; only an unsigned integer can start a
      // reference, so nothing is looked up after "-5".
      if (AllDigits(PdfNextToken(C))) TakeReferenceTail(C);
      return;
  }
}

std::string_view ReadPdfObjectText(TPdfCursor& C) {
  PdfSkipWhite(C);
  size_t start = C.Pos;
  size_t outerLimit = C.Limit;
  const char* outerMessage = C.LimitMessage;
  // One character beyond the cap may be looked at to see where a token ends.
  C.Restrict(start, MaxObjectChars + 1, "oversized structural object");
  SkipPdfObject(C, 0);
  // The cap applies to this object alone; the caller's own limit is put back before it reads on.
  C.Limit = outerLimit;
  C.LimitMessage = outerMessage;
  // A string or array can close exactly on the extra character allowed above without meeting the
  // limit, so the length is tested again.
  if (static_cast<int64_t>(C.Pos - start) > MaxObjectChars) PdfFail("oversized structural object");
  return C.Text.substr(start, C.Pos - start);
}

// Only keys at the top level of Dict are compared; nested dictionaries are skipped whole. The scan
// goes on to the closing ">>" even after a match, which is how a duplicate of Key is found.
std::string_view PdfDictGet(std::string_view Dict, std::string_view Key, std::string_view Default) {
  if (Dict.size() < 2 || Dict[0] != '<' || Dict[1] != '<') PdfFail("dictionary expected");
  TPdfCursor c(Dict, 2);
  std::string_view value;
  bool found = false;
  for (;;) {
    PdfSkipWhite(c);
    if (c.AtEnd()) PdfFail("expected dictionary key");
    if (!c.AtEnd(c.Pos + 1) && c.At(c.Pos) == '>' && c.At(c.Pos + 1) == '>') break;
    std::string_view key = PdfNextToken(c);
    if (key.empty() || key[0] != '/') PdfFail("expected dictionary key");
    if (KeyMatches(key, Key)) {
      if (found) PdfFail("duplicate key " + std::string(Key));
      found = true;
      value = ReadPdfObjectText(c);
    } else {
      SkipPdfObject(c, 1);
    }
  }
  // A null value counts as an absent key.
  if (!found || value == "null") return Default;
  return value;
}

std::string_view SingleFilterValue(std::string_view Value) {
  if (Value.empty() || Value[0] != '[') return Value;
  TPdfCursor c(Value, 1);
  std::string_view element = ReadPdfObjectText(c);
  // "[/FlateDecode]" gives "/FlateDecode"; a second element makes this token something other than
  // "]" and fails.
  if (PdfNextToken(c) != "]") PdfFail("unsupported filter chain");
  return element;
}

bool ParsePdfNumber(std::string_view S, double& Value) {
  // The invariant number syntax allows one leading plus sign.
  if (!S.empty() && S[0] == '+') {
    S.remove_prefix(1);
    // std::from_chars takes a minus sign itself, so without this test "+-5" would pass.
    if (!S.empty() && (S[0] == '-' || S[0] == '+')) return false;
  }
  if (S.empty()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), v, std::chars_format::general);
  // std::from_chars also accepts "inf" and "nan", hence the finite test. Value is written only on
  // success.
  if (ec != std::errc() || end != S.data() + S.size() || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

double ParsePageCoordinate(std::string_view S) {
  // Shuts out exponent forms such as "1e3", which ParsePdfNumber would accept.
  for (char c : S)
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) PdfFail("invalid page coordinate");
  double v = 0;
  if (!ParsePdfNumber(S, v) || std::fabs(v) > MaxCoordinate) PdfFail("invalid page coordinate");
  return v;
}

}  // namespace pdfprobe
