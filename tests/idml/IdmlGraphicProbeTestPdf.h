#pragma once
// A small writer of PDF structure for the graphic-probe tests: objects, object
// streams, cross-reference tables and streams (optionally with the PNG Up
// predictor, as XeLaTeX's driver writes them), incremental sections.
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace lumovar::test {

inline std::string Deflate(const std::string& Data) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(Data.data()),
                static_cast<uLong>(Data.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

// Rows of Columns bytes, each behind the PNG filter byte 2 (Up).
inline std::string PngUpRows(const std::string& Data, size_t Columns) {
  std::string out;
  std::string previous(Columns, '\0');
  for (size_t r = 0; r + Columns <= Data.size(); r += Columns) {
    out += '\x02';
    for (size_t i = 0; i < Columns; ++i)
      out += static_cast<char>(static_cast<unsigned char>(Data[r + i]) - static_cast<unsigned char>(previous[i]));
    previous = Data.substr(r, Columns);
  }
  return out;
}

struct TXrefStreamOptions {
  std::string Parms = "<< /Columns 5 /Predictor 12 >>";  // empty: no predictor
  int Size = 0;              // 0: the highest row + 1
  bool Sparse = false;       // an /Index of the rows present only
  bool BadHeader = false;    // a zlib header that is not one
  bool BadChecksum = false;  // the Adler-32 trailer changed
};

class TPdfWriter {
 public:
  struct TXrefRow {
    int Type;
    int64_t Field2;
    int64_t Field3;
  };

  explicit TPdfWriter(const std::string& Version = "1.5") { Text = "%PDF-" + Version + "\n%\xE2\xE3\xCF\xD3\n"; }

  std::string Text;
  // Entries of the section being written: object number -> row.
  std::map<int, TXrefRow> Rows;
  int64_t LastStreamSize = 0;

  int64_t Offset() const { return static_cast<int64_t>(Text.size()); }
  void Raw(const std::string& S) { Text += S; }

  int64_t Object(int Number, const std::string& Body, int Generation = 0) {
    int64_t at = Offset();
    Rows[Number] = {1, at, Generation};
    Text += std::to_string(Number) + " " + std::to_string(Generation) + " obj\n" + Body + "\nendobj\n";
    return at;
  }

  // A stream object; Dict holds the entries without /Length.
  int64_t Stream(int Number, const std::string& Dict, const std::string& Data, const std::string& Length = "") {
    LastStreamSize = static_cast<int64_t>(Data.size());
    std::string length = Length.empty() ? std::to_string(Data.size()) : Length;
    return Object(Number, "<<" + Dict + " /Length " + length + ">>\nstream\n" + Data + "\nendstream");
  }

  // An object stream holding the given objects (number, text), Flate-compressed.
  int64_t ObjectStream(int Number, const std::vector<std::pair<int, std::string>>& Objects,
                       const std::string& Length = "") {
    std::string header, body;
    for (size_t i = 0; i < Objects.size(); ++i) {
      header += std::to_string(Objects[i].first) + " " + std::to_string(body.size()) + " ";
      body += Objects[i].second + "\n";
    }
    std::string data = header + body;
    int64_t at = Stream(Number,
                        "/Type /ObjStm /N " + std::to_string(Objects.size()) + " /First " +
                            std::to_string(header.size()) + " /Filter /FlateDecode",
                        Deflate(data), Length);
    for (size_t i = 0; i < Objects.size(); ++i) Rows[Objects[i].first] = {2, Number, static_cast<int64_t>(i)};
    return at;
  }

  // A classic table of Rows (with the free head 0), then the trailer with
  // Trailer's entries; /Size is the highest number + 1. Returns its offset.
  int64_t XrefTable(const std::string& Trailer, bool WithFreeHead = true, const std::string& ExtraSubsections = "",
                    int Size = 0) {
    int64_t at = Offset();
    if (WithFreeHead) Rows.emplace(0, TXrefRow{0, 0, 65535});
    Text += "xref\n" + ExtraSubsections;
    for (auto it = Rows.begin(); it != Rows.end();) {
      auto end = it;
      int count = 0;
      while (end != Rows.end() && end->first == it->first + count) ++end, ++count;
      Text += std::to_string(it->first) + " " + std::to_string(count) + "\n";
      for (; it != end; ++it) {
        char line[32];
        snprintf(line, sizeof line, "%010lld %05lld %c\r\n", static_cast<long long>(it->second.Field2),
                 static_cast<long long>(it->second.Field3), it->second.Type == 1 ? 'n' : 'f');
        Text += line;
      }
    }
    int size = Size != 0 ? Size : Rows.empty() ? 1 : Rows.rbegin()->first + 1;
    Text += "trailer\n<< /Size " + std::to_string(size) + " " + Trailer + " >>\n";
    Rows.clear();
    return at;
  }

  // A cross-reference stream object Number over Rows (/W [1 3 1]), by
  // default compressed with predictor 12 and /Columns 5. Returns its offset.
  int64_t XrefStream(int Number, const std::string& Trailer, const TXrefStreamOptions& Options = TXrefStreamOptions()) {
    int64_t at = Offset();
    Rows[Number] = {1, at, 0};
    int size = Options.Size != 0 ? Options.Size : Rows.rbegin()->first + 1;
    std::string raw, index;
    for (int n = 0; n < size; ++n) {
      auto it = Rows.find(n);
      if (Options.Sparse && it == Rows.end()) continue;
      if (Options.Sparse) index += std::to_string(n) + " 1 ";
      TXrefRow row = it == Rows.end() ? TXrefRow{0, 0, n == 0 ? 255 : 0} : it->second;
      raw += static_cast<char>(row.Type);
      raw += static_cast<char>((row.Field2 >> 16) & 0xFF);
      raw += static_cast<char>((row.Field2 >> 8) & 0xFF);
      raw += static_cast<char>(row.Field2 & 0xFF);
      raw += static_cast<char>(row.Field3 & 0xFF);
    }
    std::string dict = "/Type /XRef /Size " + std::to_string(size) + " /W [1 3 1] /Filter /FlateDecode " + Trailer;
    if (Options.Sparse) dict += " /Index [" + index + "]";
    if (!Options.Parms.empty()) dict += " /DecodeParms " + Options.Parms;
    std::string data = Deflate(Options.Parms.empty() ? raw : PngUpRows(raw, 5));
    if (Options.BadHeader) data[0] = static_cast<char>(data[0] + 1);
    if (Options.BadChecksum) data.back() = static_cast<char>(data.back() ^ 0x5A);
    Stream(Number, dict, data);
    Rows.clear();
    return at;
  }

  std::string Finish(int64_t StartXref) const {
    return Text + "startxref\n" + std::to_string(StartXref) + "\n%%EOF\n";
  }
};

}  // namespace lumovar::test
