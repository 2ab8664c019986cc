// The cross-reference chain (tables, streams, hybrid files, /Prev), indirect
// objects, object streams and structural stream data.
#include "idml/IdmlGraphicProbePdf.h"

#include <algorithm>
#include <set>

namespace pdfprobe {

TPdfReadState::TPdfReadState(std::string_view AText, int32_t APage, std::string_view ACropName)
    : FText(AText), FPage(APage), FCropName(ACropName) {}

// A cursor over the file text that may not pass what is left of the work budget.
TPdfCursor TPdfReadState::FileCursor(size_t Pos) const {
  // The cursor is only limited by the budget; nothing is deducted until the caller passes the
  // distance covered to ChargeWork.
  TPdfCursor c(FText, Pos);
  c.Restrict(Pos, FWorkBudget, "PDF structural work limit");
  return c;
}

// Everything scanned while reading objects counts as structural work, so that
// long runs of white space or comments cannot be rescanned without bound.
void TPdfReadState::ChargeWork(size_t From, size_t To) {
  // To must not lie before From, as the difference is taken in unsigned arithmetic.
  FWorkBudget -= static_cast<int64_t>(To - From);
  if (FWorkBudget < 0) PdfFail("PDF structural work limit");
}

// Reads one token at Pos, moves Pos behind it and charges the whole distance, including what was
// skipped before the token.
std::string_view TPdfReadState::FileToken(size_t& Pos) {
  TPdfCursor c = FileCursor(Pos);
  std::string_view token = PdfNextToken(c);
  ChargeWork(Pos, c.Pos);
  Pos = c.Pos;
  return token;
}

// Walks from the newest section to the oldest. FRevision rises with each step back, so a smaller
// number in an entry means a newer section, which is what SetXrefEntry relies on.
void TPdfReadState::ReadXrefChain() {
  const int64_t length = static_cast<int64_t>(FText.size());
  size_t windowStart = static_cast<size_t>(std::max<int64_t>(0, length - StartxrefWindow - 1));
  // The last "startxref" in the window wins, since a file with appended updates can hold several.
  // A file shorter than the window is searched from its start.
  size_t found = FText.substr(windowStart).rfind("startxref");
  if (found == std::string_view::npos) PdfFail("missing startxref");
  TPdfCursor c(FText, windowStart + found + 9);
  int64_t offset = ReadPdfInt(PdfNextToken(c), length - 1);
  std::set<int64_t> read;
  for (;;) {
    // An offset of 0 fails only for the startxref value; a /Prev of 0, or none, leaves the loop at
    // its end.
    if (offset <= 0 || static_cast<int>(read.size()) >= MaxXrefSections) PdfFail("xref revision limit");
    if (!read.insert(offset).second) PdfFail("cyclic PDF revision");
    ++FRevision;
    TPdfCursor section(FText, static_cast<size_t>(offset));
    std::string trailer;
    // A section that does not begin with "xref" must be an indirect object, so it is read again
    // from its offset, object header included.
    if (PdfNextToken(section) == "xref")
      trailer = ReadXrefTable(section);
    else
      trailer = ReadXrefStream(offset, false);
    if (!PdfDictGet(trailer, "/Encrypt", "").empty()) PdfFail("encrypted PDF");
    // The first /Root met is kept, so the newest section that has one decides.
    if (FRoot.empty()) FRoot = std::string(PdfDictGet(trailer, "/Root", ""));
    offset = ReadPdfInt(PdfDictGet(trailer, "/Prev", "0"), length - 1);
    if (offset == 0) return;
  }
}

// Never shrinks the table. Doubling spares repeated copying when a table has many small
// subsections: with 100 entries a Count of 101 gives 200, while a Count of 500 gives 500. Doubling
// stops at MaxXrefObjects.
void TPdfReadState::GrowEntries(int64_t Count, bool Doubling) {
  int64_t size = static_cast<int64_t>(FEntries.size());
  if (Count <= size) return;
  if (Doubling) Count = std::max(Count, std::min(2 * size, MaxXrefObjects));
  FEntries.resize(static_cast<size_t>(Count));
}

// Reads subsections up to "trailer", then the trailer dictionary, which it returns. A subsection
// "0 3" covers objects 0 to 2, sets highest to 3 and so needs a /Size of at least 3.
std::string TPdfReadState::ReadXrefTable(TPdfCursor& C) {
  int64_t highest = 0;
  for (;;) {
    std::string_view token = PdfNextToken(C);
    if (token == "trailer") break;
    int64_t start = ReadPdfInt(token, MaxObjectNumber);
    int64_t count = ReadPdfInt(PdfNextToken(C), MaxXrefObjects - start);
    if (count < 1) PdfFail("empty xref subsection");
    // The table must grow before the rows are stored, because SetXrefEntry refuses numbers outside
    // it.
    GrowEntries(start + count, true);
    for (int64_t i = 0; i < count; ++i) {
      int64_t address = ReadPdfInt(PdfNextToken(C), MaxXrefOffset);
      int64_t generation = ReadPdfInt(PdfNextToken(C), MaxGeneration);
      std::string_view type = PdfNextToken(C);
      if (type != "n" && type != "f") PdfFail("invalid xref type");
      // Free entries are stored too, as kind 0: they carry the revision and so keep an older
      // section from bringing a deleted object back.
      SetXrefEntry(start + i, type == "n" ? 1 : 0, address, false, generation);
    }
    highest = std::max(highest, start + count);
  }
  std::string trailer(ReadPdfObjectText(C));
  int64_t size = ReadPdfInt(PdfDictGet(trailer, "/Size", ""), MaxXrefObjects);
  if (highest <= 0 || size < highest) PdfFail("xref exceeds declared Size");
  GrowEntries(size, false);
  int64_t stream = ReadPdfInt(PdfDictGet(trailer, "/XRefStm", "0"), static_cast<int64_t>(FText.size()) - 1);
  // The stream of a hybrid file belongs to the same revision as the table and is read after it, so
  // its entries may replace those of the table. Its dictionary is ignored; /Prev and /Root come
  // from the trailer.
  if (stream > 0) ReadXrefStream(stream, true);
  return trailer;
}

// Stores one entry. Kind 0 is free; kind 1 has a file offset in Address and a generation; kind 2
// is packed, with the object stream's number in Address and the index inside that stream in
// Generation. That is why kind 2 is held to the wider limit.
void TPdfReadState::SetXrefEntry(int64_t Number, int64_t Kind, int64_t Address, bool Hybrid, int64_t Generation) {
  if (Number < 0 || Number >= static_cast<int64_t>(FEntries.size()) || FEntryBudget <= 0 || Kind < 0 || Kind > 2 ||
      (Kind < 2 && Generation > MaxGeneration) || Address > MaxXrefOffset || Generation > MaxXrefOffset)
    PdfFail("unsupported xref entry or limit");
  // Entries that turn out to be superseded are counted as well, so a long chain of old sections
  // also uses up the budget.
  --FEntryBudget;
  TEntry& entry = FEntries[static_cast<size_t>(Number)];
  if (entry.Revision != 0 && entry.Revision < FRevision) return;  // a newer section set it
  // Within one section a number may appear once; only the hybrid stream may set again what its own
  // table has set.
  if (entry.Revision == FRevision && !Hybrid) PdfFail("duplicate xref entry");
  entry.Kind = static_cast<int32_t>(Kind);
  entry.Address = static_cast<int32_t>(Address);
  entry.Generation = static_cast<int32_t>(Generation);
  entry.Revision = FRevision;
}

namespace {

// One big-endian field of a cross-reference stream row.
int64_t ReadXrefCell(std::string_view Data, size_t& Pos, int64_t Width, int64_t Default) {
  // A width of zero takes no bytes from the data and gives the default.
  if (Width == 0) return Default;
  int64_t value = 0;
  for (int64_t i = 0; i < Width; ++i) {
    // The ceiling is tested before each multiplication, which bounds the value however wide the
    // field is. The bytes 01 F4 give 1 * 256 + 244 = 500.
    if (value >= XrefCellValueCeiling || Pos >= Data.size()) PdfFail("malformed xref stream cell");
    value = value * 256 + static_cast<unsigned char>(Data[Pos++]);
  }
  return value;
}

}  // namespace

// Reads a section stored as a stream and returns its dictionary, which serves the chain as the
// trailer.
std::string TPdfReadState::ReadXrefStream(int64_t Offset, bool Hybrid) {
  // Number 0 accepts whatever object number stands at the offset; the generation must be 0.
  TObjectText object = ReadIndirectObject(Offset, 0, 0);
  const std::string& dict = object.Text;
  if (DecodePdfName(PdfDictGet(dict, "/Type", "")) != "/XRef" || !PdfDictGet(dict, "/Encrypt", "").empty())
    PdfFail("encrypted PDF or invalid xref stream");
  int64_t size = ReadPdfInt(PdfDictGet(dict, "/Size", ""), MaxXrefObjects);
  // Only an empty table is sized here. With one already present, a row beyond its end fails in
  // SetXrefEntry.
  if (FEntries.empty()) FEntries.resize(static_cast<size_t>(size));
  // An indirect /Length is refused because looking it up would need the very table that is still
  // being built.
  std::string data = ReadStreamData(dict, object.After, false);

  std::string_view widthsText = PdfDictGet(dict, "/W", "");
  if (widthsText.empty() || widthsText[0] != '[') PdfFail("missing xref field widths");
  TPdfCursor widthsCursor(widthsText, 1);
  int64_t widths[3];
  for (int64_t& w : widths) w = ReadPdfInt(PdfNextToken(widthsCursor), MaxXrefFieldWidth);
  // The second field must have a width. The first and third may be left out and then read as kind
  // 1 and 0. With widths [1 2 1] the row 01 01 F4 00 is kind 1, offset 500, generation 0.
  if (PdfNextToken(widthsCursor) != "]" || widths[1] == 0) PdfFail("invalid xref widths");

  // Kept in a named string because index is a view and may refer to it until the ranges are read.
  std::string defaultIndex = "[0 " + std::to_string(size) + "]";
  std::string_view index = PdfDictGet(dict, "/Index", defaultIndex);
  if (index.empty() || index[0] != '[') PdfFail("invalid xref Index");
  TPdfCursor indexCursor(index, 1);
  size_t pos = 0;
  int64_t previousEnd = 0;
  for (;;) {
    std::string_view token = PdfNextToken(indexCursor);
    if (token == "]") break;
    int64_t start = ReadPdfInt(token, AnyPdfInt);
    int64_t count = ReadPdfInt(PdfNextToken(indexCursor), AnyPdfInt);
    // Comparing count with size - start avoids a sum that could overflow, and start > size is
    // tested first so the difference is not negative. Ranges must rise without overlap: [0 3 2 4]
    // fails because 2 is below the previous end 3.
    if (start > size || count < 1 || count > size - start || start < previousEnd) PdfFail("invalid xref range");
    previousEnd = start + count;
    for (int64_t number = start; number < start + count; ++number) {
      int64_t type = ReadXrefCell(data, pos, widths[0], 1);
      int64_t field2 = ReadXrefCell(data, pos, widths[1], 0);
      int64_t field3 = ReadXrefCell(data, pos, widths[2], 0);
      SetXrefEntry(number, type, field2, Hybrid, field3);
    }
  }
  // The rows must use up the data exactly; too few bytes already failed in ReadXrefCell.
  if (pos != data.size()) PdfFail("wrong xref stream length");
  return object.Text;
}

// Accepts exactly "number generation R" with nothing after it and returns the number, provided the
// table holds a live object of that generation. Free and unset entries do not resolve.
int32_t TPdfReadState::ResolvePdfRef(std::string_view Text) {
  TPdfCursor c(Text);
  std::string_view number = PdfNextToken(c);
  std::string_view generation = PdfNextToken(c);
  std::string_view r = PdfNextToken(c);
  if (IsPdfDigits(number) && IsPdfDigits(generation) && r == "R" && PdfNextToken(c).empty()) {
    int64_t n = ReadPdfInt(number, AnyPdfInt);
    int64_t g = ReadPdfInt(generation, AnyPdfInt);
    if (n >= 1 && n < static_cast<int64_t>(FEntries.size()) && g <= MaxGeneration) {
      const TEntry& e = FEntries[static_cast<size_t>(n)];
      // Packed objects have generation 0 by rule, and their Generation field holds an index, so it
      // must not be compared with g.
      if ((e.Kind == 2 && g == 0) || (e.Kind == 1 && e.Generation == g)) return static_cast<int32_t>(n);
    }
  }
  PdfFail("unresolved PDF reference");
}

// Checks the "n g obj" header and reads the value behind it. The closing keyword is left unread,
// since either "endobj" or "stream" may follow; After tells the caller where to go on.
TPdfReadState::TObjectText TPdfReadState::ReadIndirectObject(int64_t Address, int64_t Number, int64_t Generation) {
  if (Address <= 0 || Address >= static_cast<int64_t>(FText.size()) || FWorkBudget <= 0)
    PdfFail("PDF offset or structural work limit");
  size_t start = static_cast<size_t>(Address);
  TPdfCursor c = FileCursor(start);
  std::string_view numberText = PdfNextToken(c);
  std::string_view generationText = PdfNextToken(c);
  std::string_view keyword = PdfNextToken(c);
  bool valid = IsPdfDigits(numberText) && IsPdfDigits(generationText) && keyword == "obj";
  if (valid) {
    int64_t n = ReadPdfInt(numberText, AnyPdfInt);
    int64_t g = ReadPdfInt(generationText, AnyPdfInt);
    // A header that names another object than the table does is refused, so a wrong offset cannot
    // deliver a neighbouring object.
    valid = n >= 1 && n <= MaxObjectNumber && (Number == 0 || n == Number) && g == Generation;
  }
  if (!valid) PdfFail("invalid object header");
  std::string_view text = ReadPdfObjectText(c);
  ChargeWork(start, c.Pos);
  return TObjectText{std::string(text), c.Pos};
}

// Returns the text of an object, read either from the file or from the unpacked object stream. A
// stream object fails here, because "stream" and not "endobj" follows its dictionary.
std::string TPdfReadState::ReadPdfObject(int32_t Number) {
  if (Number < 1 || Number >= static_cast<int32_t>(FEntries.size())) PdfFail("unresolved PDF reference");
  TEntry entry = FEntries[static_cast<size_t>(Number)];
  if (entry.Kind == 1) {
    TObjectText object = ReadIndirectObject(entry.Address, Number, entry.Generation);
    size_t pos = object.After;
    if (FileToken(pos) != "endobj") PdfFail("wrong object terminator");
    return std::move(object.Text);
  }
  if (entry.Kind != 2) PdfFail("unresolved PDF reference");
  LoadObjectStream(entry.Address);
  size_t index = static_cast<size_t>(entry.Generation);
  // The table's index and the number in the stream's own header must both agree.
  if (index >= FStreamObjects.size() || FStreamObjects[index] != Number) PdfFail("object stream index mismatch");
  // FStreamStarts has one more element than FStreamObjects, so index + 1 exists for the last
  // object too. Starts of 20, 35 and 60 make object 1 the 25 characters from 35.
  std::string_view packed =
      std::string_view(FStreamText).substr(FStreamStarts[index], FStreamStarts[index + 1] - FStreamStarts[index]);
  int64_t size = static_cast<int64_t>(packed.size());
  if (size > MaxObjectChars || size > FWorkBudget) PdfFail("packed object limit");
  FWorkBudget -= size;
  TPdfCursor c(packed);
  std::string text(ReadPdfObjectText(c));
  PdfSkipWhite(c);
  // The slice must hold one object only; anything left besides skipped white space is an error.
  if (!c.AtEnd()) PdfFail("unexpected packed object tail");
  return text;
}

// Follows one reference only; if the object is itself a reference, that is returned as text.
// Direct values come back unchanged: a plain number does not end in R, and a name begins with a
// slash.
std::string TPdfReadState::DerefPdfValue(std::string_view Value) {
  if (!Value.empty() && Value[0] >= '0' && Value[0] <= '9' && Value.back() == 'R')
    return ReadPdfObject(ResolvePdfRef(Value));
  return std::string(Value);
}

void TPdfReadState::LoadObjectStream(int64_t Number) {
  // The container must be a plain file object. This also rules out a packed stream inside another,
  // so loading cannot recurse.
  if (Number < 0 || Number >= static_cast<int64_t>(FEntries.size()) || FEntries[static_cast<size_t>(Number)].Kind != 1)
    PdfFail("missing object stream");
  // One unpacked stream is kept, so reading several objects from the same stream inflates it once.
  if (Number == FStreamNumber) return;
  TObjectText object = ReadIndirectObject(FEntries[static_cast<size_t>(Number)].Address, Number, 0);
  if (DecodePdfName(PdfDictGet(object.Text, "/Type", "")) != "/ObjStm") PdfFail("expected object stream");
  std::string data = ReadStreamData(object.Text, object.After, true);
  const int64_t dataLength = static_cast<int64_t>(data.size());
  int64_t count = ReadPdfInt(PdfDictGet(object.Text, "/N", ""), MaxObjectStreamCount);
  int64_t first = ReadPdfInt(PdfDictGet(object.Text, "/First", ""), dataLength - 1);
  // Each number and offset pair takes at least three characters, two digits and a separator. A
  // count too large for the header thus fails before memory is reserved for it.
  if (count <= 0 || first < 3 * count) PdfFail("invalid object stream header");
  std::vector<int64_t> objects;
  std::vector<size_t> starts;
  objects.reserve(static_cast<size_t>(count));
  starts.reserve(static_cast<size_t>(count) + 1);
  TPdfCursor header(data);
  int64_t previous = -1;
  for (int64_t k = 0; k < count; ++k) {
    int64_t number = ReadPdfInt(PdfNextToken(header), static_cast<int64_t>(FEntries.size()) - 1);
    int64_t offset = ReadPdfInt(PdfNextToken(header), dataLength - first - 1);
    // Offsets must rise strictly, so that each object ends where the next begins; -1 as the
    // starting value lets the first be 0. The header may not run into the objects at /First.
    if (static_cast<int64_t>(header.Pos) > first || offset <= previous) PdfFail("invalid packed offset");
    previous = offset;
    objects.push_back(number);
    starts.push_back(static_cast<size_t>(first + offset));
  }
  // The end of the data closes the last object; its size must be taken before data is moved away.
  starts.push_back(data.size());
  // The cache changes only after every check has passed, so a bad stream does not leave it half
  // replaced.
  FStreamNumber = Number;
  FStreamText = std::move(data);
  FStreamObjects = std::move(objects);
  FStreamStarts = std::move(starts);
}

// Finds the stream bytes behind a dictionary, checks their length against the closing keywords and
// decodes them. Both the stored and the inflated size are charged to FStreamBudget.
std::string TPdfReadState::ReadStreamData(std::string_view Dict, size_t After, bool AllowIndirectLength) {
  size_t pos = After;
  if (FileToken(pos) != "stream" || !PdfDictGet(Dict, "/F", "").empty())
    PdfFail("expected embedded structural stream");
  // "stream" must be followed by CR LF or a single LF. A lone CR is refused, as it would leave the
  // start of the data unclear.
  if (pos < FText.size() && FText[pos] == '\r') ++pos;
  if (pos >= FText.size() || FText[pos] != '\n') PdfFail("invalid stream EOL");
  ++pos;

  std::string lengthText(PdfDictGet(Dict, "/Length", ""));
  if (AllowIndirectLength && !lengthText.empty() && lengthText.back() == 'R') {
    int32_t number = ResolvePdfRef(lengthText);
    // The length object is read straight from the file and must not be packed, so that this never
    // starts loading another object stream in the middle of one.
    const TEntry entry = FEntries[static_cast<size_t>(number)];
    if (entry.Kind != 1) PdfFail("invalid indirect stream length");
    TObjectText object = ReadIndirectObject(entry.Address, number, entry.Generation);
    size_t after = object.After;
    if (FileToken(after) != "endobj") PdfFail("invalid stream length object");
    lengthText = std::move(object.Text);
  }
  int64_t length = ReadPdfInt(lengthText, MaxStreamLength);
  // The data must end before the end of the file, since "endstream" still has to follow.
  if (length < 1 || static_cast<int64_t>(pos) + length >= static_cast<int64_t>(FText.size()) ||
      length > FStreamBudget)
    PdfFail("PDF stream length exceeds limit");
  FStreamBudget -= length;
  std::string_view data = FText.substr(pos, static_cast<size_t>(length));
  pos += static_cast<size_t>(length);
  // The two calls run from left to right and each moves pos, so this demands "endstream" and then
  // "endobj"; a wrong /Length is caught here.
  if (FileToken(pos) != "endstream" || FileToken(pos) != "endobj") PdfFail("invalid stream length");

  std::string filter = DecodePdfName(SingleFilterValue(PdfDictGet(Dict, "/Filter", "")));
  std::string_view parms = SingleFilterValue(PdfDictGet(Dict, "/DecodeParms", ""));
  if (filter.empty()) {
    if (!parms.empty()) PdfFail("unexpected DecodeParms");
    return std::string(data);
  }
  if (filter != "/FlateDecode") PdfFail("unsupported PDF stream filter");
  // The limit is what the stored bytes left over. With a budget of 1000 and a length of 400, at
  // most 600 bytes may come out; if 500 do, 100 remain for later streams.
  std::string inflated = InflateFlate(data, std::min(FStreamBudget, MaxStreamLength));
  FStreamBudget -= static_cast<int64_t>(inflated.size());
  return ApplyPngPredictor(std::move(inflated), parms);
}

}  // namespace pdfprobe
