#pragma once
// Builds ZIP archives byte by byte for the package tests, so that a test can
// write exactly the directory it needs, lies included (wrong sizes, flags,
// methods, several entries sharing one data block).
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumovar::test {

struct TRawZipEntry {
  std::string Name{};
  std::vector<uint8_t> Content{};          // the uncompressed bytes
  bool Deflate = true;                     // method 8, else 0 (stored)
  int Level = 6;                           // deflate level of the payload
  std::optional<uint16_t> Method{};          // overrides the method number written
  uint16_t Flags = 0;                      // general purpose flags (bit 0: encrypted)
  std::optional<uint32_t> DeclaredSize{};    // overrides the uncompressed size in the directory
  std::optional<uint32_t> DeclaredComp{};    // overrides the compressed size in the directory
  std::optional<uint32_t> DeclaredCrc{};     // overrides the CRC
  std::optional<uint32_t> SharedOffset{};    // point the directory at an earlier local header
};

inline std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& In, int Level = 6) {
  z_stream S{};
  deflateInit2(&S, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> Out(deflateBound(&S, In.size()) + 16);
  S.next_in = const_cast<Bytef*>(In.data());
  S.avail_in = static_cast<uInt>(In.size());
  S.next_out = Out.data();
  S.avail_out = static_cast<uInt>(Out.size());
  deflate(&S, Z_FINISH);
  Out.resize(S.total_out);
  deflateEnd(&S);
  return Out;
}

inline std::vector<uint8_t> Bytes(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// The archive's bytes; DeclaredCount overrides the entry count of the end record.
inline std::vector<uint8_t> BuildRawZip(const std::vector<TRawZipEntry>& Entries,
                                        std::optional<uint16_t> DeclaredCount = std::nullopt) {
  std::vector<uint8_t> Out;
  auto U16 = [](std::vector<uint8_t>& B, uint32_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
  };
  auto U32 = [&](std::vector<uint8_t>& B, uint32_t V) {
    U16(B, V & 0xFFFF);
    U16(B, V >> 16);
  };
  struct TWritten {
    uint32_t Offset, Crc, Comp, Size;
    uint16_t Method;
  };
  // The fields that the local header and the directory record share.
  auto Common = [&](const TRawZipEntry& E, const TWritten& W) {
    U16(Out, 20);
    U16(Out, E.Flags);
    U16(Out, W.Method);
    U16(Out, 0);
    U16(Out, 0x21);
    U32(Out, W.Crc);
    U32(Out, W.Comp);
    U32(Out, W.Size);
    U16(Out, static_cast<uint32_t>(E.Name.size()));
    U16(Out, 0);
  };
  std::vector<TWritten> Written;
  for (const auto& E : Entries) {
    const std::vector<uint8_t> Payload = E.Deflate ? RawDeflate(E.Content, E.Level) : E.Content;
    TWritten W;
    W.Method = E.Method ? *E.Method : (E.Deflate ? 8 : 0);
    W.Crc = E.DeclaredCrc ? *E.DeclaredCrc
                          : static_cast<uint32_t>(crc32(0, E.Content.data(), static_cast<uInt>(E.Content.size())));
    W.Comp = E.DeclaredComp ? *E.DeclaredComp : static_cast<uint32_t>(Payload.size());
    W.Size = E.DeclaredSize ? *E.DeclaredSize : static_cast<uint32_t>(E.Content.size());
    if (E.SharedOffset) {
      W.Offset = *E.SharedOffset;
    } else {
      W.Offset = static_cast<uint32_t>(Out.size());
      U32(Out, 0x04034b50);
      Common(E, W);
      Out.insert(Out.end(), E.Name.begin(), E.Name.end());
      Out.insert(Out.end(), Payload.begin(), Payload.end());
    }
    Written.push_back(W);
  }
  const uint32_t DirStart = static_cast<uint32_t>(Out.size());
  for (size_t I = 0; I < Entries.size(); ++I) {
    const auto& E = Entries[I];
    const auto& W = Written[I];
    U32(Out, 0x02014b50);
    U16(Out, 20);
    Common(E, W);
    U16(Out, 0);
    U16(Out, 0);
    U16(Out, 0);
    U32(Out, 0);
    U32(Out, W.Offset);
    Out.insert(Out.end(), E.Name.begin(), E.Name.end());
  }
  const uint32_t DirSize = static_cast<uint32_t>(Out.size()) - DirStart;
  const uint16_t Count = DeclaredCount ? *DeclaredCount : static_cast<uint16_t>(Entries.size());
  U32(Out, 0x06054b50);
  U16(Out, 0);
  U16(Out, 0);
  U16(Out, Count);
  U16(Out, Count);
  U32(Out, DirSize);
  U32(Out, DirStart);
  U16(Out, 0);
  return Out;
}

}  // namespace lumovar::test

namespace lumovar::test {

// A small, complete package as InDesign lays one out; tests change or drop
// members of it to make each fault.
inline constexpr const char* kTestPackagingNs = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging";

inline std::string TestPart(const std::string& Root, const std::string& Body, const std::string& RootAttrs = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") +
         "<?aid style=\"50\" type=\"document\" readerVersion=\"6.0\" featureSet=\"257\" product=\"7.5(142)\" ?>\n" +
         "<" + Root + " xmlns:idPkg=\"" + kTestPackagingNs + "\" DOMVersion=\"7.5\"" + RootAttrs + ">" + Body + "</" +
         Root + ">";
}

inline std::string TestDesignmap(const std::string& Children) {
  return TestPart("Document", Children, " Self=\"d\" StoryList=\"u10\"");
}

inline const std::string kTestDesignChildren =
    "\n\t<Language Self=\"Language/$ID/English\" Name=\"$ID/English\"/>"
    "\n\t<idPkg:Graphic src=\"Resources/Graphic.xml\"/>"
    "\n\t<idPkg:Styles src=\"Resources/Styles.xml\"/>"
    "\n\t<idPkg:Spread src=\"Spreads/Spread_u1.xml\"/>"
    "\n\t<idPkg:Story src=\"Stories/Story_u10.xml\"/>"
    "\n\t<HyperlinkURLDestination Self=\"u90\" Name=\"WEZL uOvrantLinkab12 old\"/>\n";

inline std::vector<TRawZipEntry> TestPackageEntries() {
  auto Entry = [](const std::string& Name, const std::string& Text) {
    TRawZipEntry E;
    E.Name = Name;
    E.Content = Bytes(Text);
    return E;
  };
  std::vector<TRawZipEntry> Entries;
  Entries.push_back(Entry("mimetype", "application/vnd.adobe.indesign-idml-package"));
  Entries.back().Deflate = false;
  Entries.push_back(Entry("designmap.xml", TestDesignmap(kTestDesignChildren)));
  Entries.push_back(Entry("META-INF/container.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                          "<rootfiles><rootfile full-path=\"designmap.xml\" media-type=\"text/xml\"/></rootfiles>"
                          "</container>"));
  Entries.push_back(Entry("Resources/Graphic.xml",
                          TestPart("idPkg:Graphic", "<Color Self=\"Color/Black\" Name=\"Black\"/>")));
  Entries.push_back(Entry("Resources/Styles.xml",
                          TestPart("idPkg:Styles", "<RootParagraphStyleGroup Self=\"u6a\"/>")));
  Entries.push_back(Entry("Spreads/Spread_u1.xml",
                          TestPart("idPkg:Spread", "<Spread Self=\"u1\"><TextFrame Self=\"u20\" ParentStory=\"u10\"/>"
                                                   "</Spread>")));
  Entries.push_back(Entry("Stories/Story_u10.xml",
                          TestPart("idPkg:Story", "<Story Self=\"u10\"><ParagraphStyleRange><Content>Hello</Content>"
                                                  "</ParagraphStyleRange></Story>")));
  return Entries;
}

// Replaces the content of a member, or adds it at the end when missing.
inline void SetMember(std::vector<TRawZipEntry>& Entries, const std::string& Name, const std::string& Text) {
  for (auto& E : Entries)
    if (E.Name == Name) {
      E.Content = Bytes(Text);
      return;
    }
  TRawZipEntry E;
  E.Name = Name;
  E.Content = Bytes(Text);
  Entries.push_back(E);
}

inline void DropMember(std::vector<TRawZipEntry>& Entries, const std::string& Name) {
  std::erase_if(Entries, [&](const TRawZipEntry& E) { return E.Name == Name; });
}

}  // namespace lumovar::test
