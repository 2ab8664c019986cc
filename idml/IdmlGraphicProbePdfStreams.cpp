// Decoding structural PDF streams: Flate (zlib) with its Adler-32 check and the
// PNG predictors that cross-reference streams use.
#include "idml/IdmlGraphicProbePdf.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <zlib.h>

namespace pdfprobe {

namespace {

// Owns one raw inflater.
class TInflater {
 public:
  // Window bits of -15 select raw deflate with a 32 KiB window: zlib then expects no header or
  // trailer and computes no checksum, which leaves both to InflateFlate. A failed setup throws
  // from the constructor, so inflateEnd runs only for a stream that was initialised.
  TInflater() {
    if (inflateInit2(&FStream, -15) != Z_OK) throw std::bad_alloc();
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  z_stream& Stream() { return FStream; }

 private:
  z_stream FStream{};
};

// The zlib header of a Flate stream: deflate, a window of at most 32 KiB, the
// check bits right and no preset dictionary.
bool IsZlibHeader(unsigned char Cmf, unsigned char Flg) {
  // The usual header bytes 78 9C pass: the low nibble is 8, the high nibble is 7, 0x789C = 30876 =
  // 31 * 996, and bit 0x20 of 9C is clear.
  return (Cmf & 0x0F) == 8 && (Cmf >> 4) <= 7 && ((Cmf << 8) | Flg) % 31 == 0 && (Flg & 0x20) == 0;
}

// Picks the neighbour (A left, B above, C above left) nearest to A + B - C; ties go to A, then B,
// and decoding depends on that order. With A = 10, B = 20, C = 12 the estimate is 18, the
// distances are 8, 2 and 6, and the result is 20.
uint8_t Paeth(int A, int B, int C) {
  int p = A + B - C;
  int pa = std::abs(p - A), pb = std::abs(p - B), pc = std::abs(p - C);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(A);
  if (pb <= pc) return static_cast<uint8_t>(B);
  return static_cast<uint8_t>(C);
}

}  // namespace

std::string InflateFlate(std::string_view Data, int64_t Limit) {
  // Six bytes are the two of the header plus the four of the checksum, so the reads at both ends
  // of Data stay inside it.
  if (Limit <= 0 || Data.size() < 6) PdfFail("invalid Flate size");
  const auto* bytes = reinterpret_cast<const unsigned char*>(Data.data());
  if (!IsZlibHeader(bytes[0], bytes[1])) throw EPdfFlateData();
  // Raw inflation after the header, so that the trailer is checked here, by
  // the rule the reader states, and a cut stream reads as a checksum failure.
  TInflater inflater;
  z_stream& zs = inflater.Stream();
  zs.next_in = const_cast<Bytef*>(bytes + 2);
  zs.avail_in = static_cast<uInt>(Data.size() - 2);
  std::string out;
  unsigned char piece[InflatePieceBytes];
  bool ended = false;
  for (;;) {
    zs.next_out = piece;
    zs.avail_out = static_cast<uInt>(InflatePieceBytes);
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR is let through here because it only means that no progress was possible; the
    // loop ends on it below and the missing end mark then fails the stream.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw EPdfFlateData();
    size_t produced = static_cast<size_t>(InflatePieceBytes) - zs.avail_out;
    // Tested before the append, so the output never grows past Limit, however far a small input
    // would expand.
    if (static_cast<int64_t>(out.size() + produced) > Limit) PdfFail("PDF inflate limit exceeded");
    // Capacity doubles to keep copying low but is capped at Limit: with 40000 bytes reserved,
    // 41000 needed and a Limit of 60000, it reserves 60000 and not 80000.
    if (out.size() + produced > out.capacity())
      out.reserve(static_cast<size_t>(
          std::min<int64_t>(Limit, std::max<int64_t>(2 * static_cast<int64_t>(out.capacity()),
                                                     static_cast<int64_t>(out.size() + produced)))));
    out.append(reinterpret_cast<const char*>(piece), produced);
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc == Z_BUF_ERROR || (produced == 0 && zs.avail_in == 0)) break;  // the data ran out
  }
  // The checksum is taken from the last four bytes of Data, high byte first, wherever inflation
  // stopped. Extra bytes after the real trailer therefore normally show up as a mismatch.
  const unsigned char* tail = bytes + Data.size() - 4;
  uLong expected = (uLong(tail[0]) << 24) | (uLong(tail[1]) << 16) | (uLong(tail[2]) << 8) | uLong(tail[3]);
  uLong actual = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()),
                         static_cast<uInt>(out.size()));
  if (!ended || actual != expected) PdfFail("invalid Flate checksum");
  return out;
}

// Undoes the row filters and drops the filter byte that starts each row. With 4 columns a row
// takes 5 bytes, so 15 bytes of input are 3 rows and give 12 bytes of output. Absent parameters or
// predictor 1 return the data unchanged.
std::string ApplyPngPredictor(std::string Data, std::string_view Parms) {
  if (Parms.empty() || Parms == "null") return Data;
  int64_t predictor = ReadPdfInt(PdfDictGet(Parms, "/Predictor", "1"), MaxPredictor);
  if (predictor == 1) return Data;
  int64_t columns = ReadPdfInt(PdfDictGet(Parms, "/Columns", "1"), MaxPredictorColumns);
  std::string_view bits = PdfDictGet(Parms, "/BitsPerComponent", "8");
  std::string_view colors = PdfDictGet(Parms, "/Colors", "1");
  size_t rowBytes = static_cast<size_t>(columns) + 1;
  // With 8 bits and one colour a pixel is one byte, which is why the loop below can take the left
  // neighbour at i - 1. Values from 10 up are treated alike, since each row names its own filter.
  if (columns < 1 || predictor < 10 || bits != "8" || colors != "1" || Data.size() % rowBytes != 0)
    PdfFail("unsupported PDF predictor");
  size_t width = static_cast<size_t>(columns);
  size_t rows = Data.size() / rowBytes;
  std::string out(rows * width, '\0');
  std::string zeros(width, '\0');
  for (size_t r = 0; r < rows; ++r) {
    const auto* in = reinterpret_cast<const unsigned char*>(Data.data() + r * rowBytes);
    auto* cur = reinterpret_cast<unsigned char*>(out.data() + r * width);
    // The row above is read from the decoded output, so rows must be decoded from top to bottom;
    // the first row uses zeros in its place.
    const auto* up = reinterpret_cast<const unsigned char*>(r == 0 ? zeros.data() : out.data() + (r - 1) * width);
    unsigned char filter = in[0];
    if (filter > 4) PdfFail("invalid PNG row filter");
    for (size_t i = 0; i < width; ++i) {
      int x = in[i + 1];
      int a = i > 0 ? cur[i - 1] : 0;
      int b = up[i];
      int c = i > 0 ? up[i - 1] : 0;
      int value = x;
      switch (filter) {
        case 1: value = x + a; break;
        case 2: value = x + b; break;
        case 3: value = x + (a + b) / 2; break;
        case 4: value = x + Paeth(a, b, c); break;
        default: break;
      }
      // Sums are formed in int and reduced modulo 256 only here. For filter 3 with x = 120, a =
      // 200 and b = 101 the average is 150, the sum 270 and the stored byte 14.
      cur[i] = static_cast<unsigned char>(value & 0xFF);
    }
  }
  return out;
}

}  // namespace pdfprobe
