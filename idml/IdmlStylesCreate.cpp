// Creation of the styles a template lacks: a paragraph style per role and a
// character style per format, labelled with the role or format so that the
// produced document maps back to the same roles, and typeset with the source
// typography or with built-in defaults scaled to the template's body size.
#include "foundation/OvrantErrors.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "idml/IdmlStylesText.h"

namespace {

using namespace lumovar::styles;
using namespace lumovar::text;

// Decimals of the built-in default lengths.
constexpr int DefaultDecimals = 3;

// Chooses the heading block at the end of InitDefaultParagraphStyle. hkNone skips it; the other
// two write the same leading, hyphenation and keep settings and differ only in Justification and
// KeepWithNext.
enum THeadingKind { hkNone, hkLeft, hkCentred };

// The built-in typography of a created paragraph style (without source
// typography), in points for a 12-point body; lengths are scaled to the
// template's body size unless said otherwise.
struct TDefaultStyle {
  std::string_view Role;
  std::string_view ListKind;
  double PointSize;  // 0: not written
  // A negative value also suppresses After, because both spaces are written under one test. The
  // footnote row uses this to inherit the spacing of its base.
  double Before;     // negative: neither space written
  double After;
  THeadingKind Heading;
  std::string_view Justification;  // empty: not written
  bool NoHyphen;
  double LeftIndent;  // 0: not written
  double RightIndent;
  double FirstIndent;
  // False in the two list rows: their 18-point indents are written as they stand, whatever the
  // body size.
  bool ScaleIndents;
  bool Code;  // the code font, no ligatures
};

// Heading rows leave Justification empty and NoHyphen false because the heading block writes both
// attributes itself. Body has no row: without source typography it keeps what its base gives it.
// Adding a role means adding a row here, or the count check below fails.
constexpr TDefaultStyle DefaultStyles[] = {
    {"title", "NoList", 24, 0, 18, hkCentred, "", false, 0, 0, 0, true, false},
    {"part", "NoList", 22, 24, 20, hkCentred, "", false, 0, 0, 0, true, false},
    {"chapter", "NoList", 20, 18, 14, hkLeft, "", false, 0, 0, 0, true, false},
    {"headingstar", "NoList", 18, 16, 10, hkLeft, "", false, 0, 0, 0, true, false},
    {"section", "NoList", 16, 15, 8, hkLeft, "", false, 0, 0, 0, true, false},
    {"subsection", "NoList", 14, 12, 6, hkLeft, "", false, 0, 0, 0, true, false},
    {"subsubsection", "NoList", 13, 9, 4, hkLeft, "", false, 0, 0, 0, true, false},
    {"paragraph", "NoList", 12, 6, 3, hkLeft, "", false, 0, 0, 0, true, false},
    {"subparagraph", "NoList", 12, 4, 2, hkLeft, "", false, 0, 0, 0, true, false},
    {"author", "NoList", 13, 0, 8, hkNone, "CenterAlign", true, 0, 0, 0, true, false},
    {"affiliation", "NoList", 10, 0, 8, hkNone, "CenterAlign", true, 0, 0, 0, true, false},
    {"abstract", "NoList", 11, 4, 5, hkNone, "", false, 12, 12, 0, true, false},
    {"keywords", "NoList", 11, 4, 5, hkNone, "", false, 12, 12, 0, true, false},
    {"quote", "NoList", 11, 4, 5, hkNone, "", false, 12, 12, 0, true, false},
    {"epigraph", "NoList", 10, 6, 9, hkNone, "RightAlign", false, 18, 0, 0, true, false},
    {"displaymath", "NoList", 0, 6, 6, hkNone, "CenterAlign", true, 0, 0, 0, true, false},
    {"caption", "NoList", 10, 4, 4, hkNone, "CenterAlign", false, 0, 0, 0, true, false},
    {"tablecaption", "NoList", 10, 4, 4, hkNone, "CenterAlign", false, 0, 0, 0, true, false},
    {"figurecaption", "NoList", 10, 4, 4, hkNone, "CenterAlign", false, 0, 0, 0, true, false},
    {"footnote", "NoList", 9, -1, -1, hkNone, "", false, 0, 0, 0, true, false},
    {"verbatim", "NoList", 10, 5, 5, hkNone, "LeftAlign", true, 8, 0, 0, true, true},
    {"theorem", "NoList", 0, 6, 5, hkNone, "", false, 0, 0, 0, true, false},
    {"proof", "NoList", 0, 6, 5, hkNone, "", false, 0, 0, 0, true, false},
    {"definition", "NoList", 0, 6, 5, hkNone, "", false, 0, 0, 0, true, false},
    {"bibliography", "NoList", 10, 0, 3, hkNone, "", false, 12, 0, -12, true, false},
    {"indexentry", "NoList", 10, 0, 3, hkNone, "", false, 12, 0, -12, true, false},
    {"glossary", "NoList", 10, 0, 3, hkNone, "", false, 12, 0, -12, true, false},
    {"contentsentry", "NoList", 11, 1, 3, hkNone, "LeftAlign", true, 0, 0, 0, true, false},
    {"listitem", "BulletList", 0, 1, 2, hkNone, "", false, 18, 0, -18, false, false},
    {"numberitem", "NumberedList", 0, 1, 2, hkNone, "", false, 18, 0, -18, false, false},
};
static_assert(std::size(DefaultStyles) == ParagraphRoleCount - 1, "every role but body");

// The map is built on the first call and points into the constant table, so the result stays valid
// for the whole run. The caller tests for null and then writes no defaults.
const TDefaultStyle* DefaultStyleOf(std::string_view Role) {
  static const auto Map = BuildLookup(DefaultStyles, [](const TDefaultStyle& R) { return R.Role; });
  return FindRow(Map, Role);
}

// The profile's face for the bold and italic letters of a format.
struct TFaceDefault {
  std::string_view Letters;
  std::string_view Face;
};
constexpr TFaceDefault FaceDefaults[] = {
    {"b", "Bold"},
    {"i", "Italic"},
    {"bi", "Bold Italic"},
};

// Letters must have b before i, as CharStyle builds them; "ib" would find no row. The empty result
// then serves as the default of the profile lookup.
std::string_view FaceDefaultOf(std::string_view Letters) {
  static const auto Map = BuildLookup(FaceDefaults, [](const TFaceDefault& R) { return R.Letters; });
  auto It = Map.find(Letters);
  return It == Map.end() ? std::string_view() : It->second->Face;
}

// Attributes that a template character style may carry and still count as a
// plain face or underline style.
struct TPureAttribute {
  std::string_view Name;
};
constexpr TPureAttribute PureCharacterAttributes[] = {
    {"Self"}, {"Name"}, {"Imported"}, {"KeyboardShortcut"}, {"FontStyle"}, {"Underline"},
};

bool IsPureCharacterAttribute(std::string_view Name) {
  static const auto Map = BuildLookup(PureCharacterAttributes, [](const TPureAttribute& R) { return R.Name; });
  return Map.count(Name) != 0;
}

bool Has(const std::string& Text, char C) { return Text.find(C) != std::string::npos; }

std::string Without(const std::string& Text, char C) {
  std::string Result;
  for (char Letter : Text)
    if (Letter != C) Result.push_back(Letter);
  return Result;
}

std::string NeutralName(std::string_view Kind) {
  return std::string(Kind == ParagraphKind ? NoParagraphStyleName : NoCharacterStyleName);
}

}  // namespace

// ---- the style of a role or a format ---------------------------------------

std::string TStyleResolver::Para(const std::string& Role) {
  // The lookup uses the lower-case role, so "Section" and "section" share one style. A mapped role
  // returns before the check for unknown roles, and the error message keeps the caller's spelling.
  const std::string Kind(ParagraphKind);
  const std::string R = LowerText(Role);
  if (auto It = FP.find(R); It != FP.end()) {
    const std::string Self = It->second;
    StyleChain(Self, Kind);  // so that broken inheritance is reported once
    return Self;
  }
  if (!IsParagraphRole(R)) throw EConvertError("Unknown paragraph role \"" + Role + "\"");

  // Every role but body is based on the body style, which is created first if it is unmapped. The
  // recursion is one level deep, since the body branches never call Para. Body itself takes the
  // first base available: FBodyBase, the indexed normal paragraph style, then the neutral style.
  std::string Base;
  if (R != "body") {
    Base = Para("body");
  } else if (!FBodyBase.empty()) {
    Base = FBodyBase;
  } else if (const TStyleEntry* Normal = IndexedEntry(std::string(NormalParagraphStyle));
             Normal && Normal->Kind == Kind) {
    Base = Normal->Id;
  } else {
    Base = NoStyleId(Kind);
  }
  StyleChain(Base, Kind);

  TStyleEntry& Entry = CreateStyle(Kind, R, Base);
  InitCreatedParagraphStyle(Entry.Node, R, Base);
  // Both directions are recorded together: the next Para call for this role ends at the lookup
  // above, and the new Self leads back to the role.
  FP[R] = Entry.Id;
  FRP[Entry.Id] = R;
  return Entry.Id;
}

std::string TStyleResolver::CharStyle(const std::string& Fmt) {
  const std::string Kind(CharacterKind);
  // All later steps rely on the normalized form, because FC is keyed by it and a differently
  // written format would miss its entry. A format with no letters needs no style of its own and
  // gets the neutral one.
  const std::string F = NormalizeFormat(Fmt);
  if (F.empty()) return NoStyleId(Kind);
  if (auto It = FC.find(F); It != FC.end()) {
    const std::string Self = It->second;
    StyleChain(Self, Kind);
    return Self;
  }
  if (ProfileBool("Options", "MatchPureCharacterStyles", true)) {
    if (const TStyleEntry* Neutral = FindNeutralCharacterStyle(F)) {
      // Only the forward map is filled. The reverse map needs no entry for this style, which was
      // accepted only because FormatOf already gives F for it.
      FC[F] = Neutral->Id;
      return Neutral->Id;
    }
  }

  // Underline is added on top of the same format without it; typewriter
  // faces on top of the plain typewriter style.
  std::string Base;
  // Each call drops at least one letter, so the recursion ends. For b, i, u and t together the
  // bases are b-i-t, then t, then the neutral style: underline is written on the first, the face
  // on the second and the code font on the third.
  if (Has(F, 'u') && F != "u") Base = CharStyle(Without(F, 'u'));
  else if (Has(F, 't') && F != "t") Base = CharStyle("t");
  else Base = NoStyleId(Kind);

  TStyleEntry& Entry = CreateStyle(Kind, F, Base);
  const TXmlNode Node = Entry.Node;
  if (Has(F, 'u')) SetAttr(Node, "Underline", "true");
  std::string Letters;
  if (Has(F, 'b')) Letters.push_back('b');
  if (Has(F, 'i')) Letters.push_back('i');
  // A format with u takes its face from its base.
  if (!Letters.empty() && !Has(F, 'u')) {
    // The profile can replace the built-in face or blank it; a blank value leaves FontStyle
    // unwritten and is reported. With a source monospaced family, typewriter formats take that
    // family's face name instead, since the font they inherit from the t style is that family.
    std::string Face = TrimText(ProfileString("Faces", Letters, std::string(FaceDefaultOf(Letters))));
    if (FSourceStyles && Has(F, 't') && !FMonoFamily.empty()) Face = FaceForFamily(FMonoFamily, Letters);
    if (!Face.empty()) SetAttr(Node, "FontStyle", Face);
    else ReportOnce("No face configured for " + Letters + ". Set a matching template style.");
  }
  // Only the plain typewriter style names the font; bold and italic typewriter styles inherit it
  // through their base.
  if (F == "t") ApplyCodeFont(Node);
  FC[F] = Entry.Id;
  FRC[Entry.Id] = F;
  return Entry.Id;
}

// ---- the Styles document ---------------------------------------------------

TXmlNode TStyleResolver::RootGroup(const std::string& Kind) {
  const TXmlNode Root = FDoc.DocumentElement();
  if (!IsNode(Root)) throw EConvertError("Styles.xml has no document element.");
  const std::string Name = "Root" + Kind + "Group";
  TXmlNode Group = FindChild(Root, Name);
  if (IsNode(Group)) return Group;

  std::string Guid;
  // The expected text is a GUID of 36 characters within braces, 38 in all; the substr below drops
  // the braces before the value goes into Self.
  if (!NewGuidString(Guid) || Guid.size() != 38) throw EConvertError("Cannot identify a new root style group.");
  // The character group comes first, the paragraph group right after it.
  TXmlNode Before = FirstChildElement(Root);
  if (Kind == ParagraphKind)
    while (IsNode(Before) && GetLocalName(Before) == "RootCharacterStyleGroup") Before = NextSiblingElement(Before);
  Group = InsertElementBefore(Root, Before, Name);
  SetAttr(Group, "Self", "wezlRoot" + Guid.substr(1, 36));
  // Keeps the set of known Selfs current if it has already been gathered, so that SelfInUse sees
  // the new group.
  SelfAdded(GetAttr(Group, "Self"));
  return Group;
}

// The Selfs of the whole document are gathered once (no Self is ever put
// into a query), so that looking for a free name costs a lookup per
// candidate, not a walk of the document.
bool TStyleResolver::SelfInUse(const std::string& SelfId) {
  if (!FSelves) {
    FSelves.emplace();
    // A walk in document order without recursion, so deep nesting costs no stack. It goes down to
    // the first child where there is one, otherwise climbs until a node has a next sibling.
    // Climbing past the document node leaves Node empty and ends the loop.
    for (TXmlNode Node = FDoc.Node().first_child(); Node;) {
      if (Node.type() == pugi::node_element) {
        if (const pugi::xml_attribute Self = Node.attribute("Self")) FSelves->insert(Self.value());
        if (Node.first_child()) {
          Node = Node.first_child();
          continue;
        }
      }
      while (Node && !Node.next_sibling()) Node = Node.parent();
      if (Node) Node = Node.next_sibling();
    }
  }
  return FSelves->count(SelfId) != 0;
}

void TStyleResolver::SelfAdded(const std::string& SelfId) {
  // Before the set exists nothing has to be recorded: the first SelfInUse call reads the document
  // as it is then, new elements included.
  if (FSelves) FSelves->insert(SelfId);
}

std::string TStyleResolver::NoStyleId(const std::string& Kind) {
  const std::string Name = NeutralName(Kind);
  const std::string Self = Kind + "/" + Name;
  // The neutral style has a fixed Self, so it cannot be renumbered like a created style. If an
  // element that is not an indexed style of this kind holds that Self, the call throws.
  if (const TStyleEntry* Entry = IndexedEntry(Self); Entry && Entry->Kind == Kind) return Self;
  if (SelfInUse(Self)) throw EConvertError("Reserved style ID belongs to a different element: " + Self);
  // The new element gets no BasedOn, so inheritance chains that reach it end there.
  const TXmlNode Node = AddChild(RootGroup(Kind), Kind);
  SetAttr(Node, "Self", Self);
  SetAttr(Node, "Name", Name);
  AddEntry(Node, Kind, nullptr);
  return Self;
}

TStyleEntry& TStyleResolver::CreateStyle(const std::string& Kind, const std::string& Key, const std::string& BasedOn) {
  const TXmlNode Group = RootGroup(Kind);
  // A name is taken by a style of the kind directly in the root group; a
  // Self by any element at all.
  auto NameTaken = [this, &Kind](const std::string& Name) { return FindByPath(Kind, "::" + Name) != nullptr; };
  const bool Body = Kind == ParagraphKind && Key == "body";
  const std::string BaseName = Body ? std::string(MainText) : "WEZL " + Key;
  std::string Name = BaseName;
  std::string Self = Kind + "/" + Name;
  // Name and Self must both be free in the same round. If "WEZL quote" is taken in either sense,
  // the next attempt is "WEZL quote 2" for both, then 3, and so on.
  for (int64_t N = 2; NameTaken(Name) || SelfInUse(Self); ++N) {
    // The body style keeps its plain name when only the Self is taken; then just the Self is
    // numbered, with "WEZL " put before the name. If the name itself is taken, name and Self are
    // numbered together as for other styles.
    if (Body && !NameTaken(BaseName)) {
      Name = BaseName;
      Self = Kind + "/WEZL " + BaseName + " " + IntegerText(N);
    } else {
      Name = BaseName + " " + IntegerText(N);
      Self = Kind + "/" + Name;
    }
  }

  const TXmlNode Node = AddChild(Group, Kind);
  SetAttr(Node, "Self", Self);
  SetAttr(Node, "Name", Name);
  const TXmlNode Properties = AddChild(Node, "Properties");
  const TXmlNode Base = AddChild(Properties, "BasedOn");
  const std::string Neutral = NeutralName(Kind);
  // The neutral style is referred to by its name as a string, any other base by its Self as an
  // object reference.
  if (BasedOn == Kind + "/" + Neutral) {
    SetAttr(Base, "type", "string");
    SetNodeText(Base, Neutral);
  } else {
    SetAttr(Base, "type", "object");
    SetNodeText(Base, BasedOn);
  }
  const TXmlNode Pair = AddChild(AddChild(Properties, "Label"), "KeyValuePair");
  SetAttr(Pair, "Key", std::string(SemanticLabelKey));
  SetAttr(Pair, "Value", Key);

  // Indexed only once Self, Name, BasedOn and the label are on the node, since an entry holds the
  // name and the label's value in fields of its own.
  TStyleEntry* Entry = AddEntry(Node, Kind, nullptr);
  // Remembers whether source typography was configured when the style was made.
  Entry->OwnSource = FSourceStyles.has_value();
  Entry->ForwardRole = Key;
  ReportOnce("Created " + Self + " for " + Key + ".");
  return *Entry;
}

// ---- typography of created styles ------------------------------------------

void TStyleResolver::InitCreatedParagraphStyle(const TXmlNode& Node, const std::string& Role,
                                               const std::string& BasedOn) {
  const std::string Self = GetAttr(Node, "Self");
  auto MainTextReady = [&] {
    // The body style follows itself, so a new paragraph after body text stays body text.
    SetAttr(Node, "NextStyle", Self);
    if (FLog) FLog->Add("OK | IDML main_text | " + Self + " | BasedOn=" + BasedOn);
  };
  // Source typography, where the role has a record, replaces the built-in defaults entirely: this
  // branch returns before they are reached.
  if (const TSourceTypography* T = SourceTypography(Role)) {
    WriteParagraphMetrics(Node, *T, Role);
    WriteRunTypography(Node, *T, std::string(), FMonoFamily);
    if (Role == "body") MainTextReady();
    else if (T->Heading) SetAttr(Node, "NextStyle", BasedOn);
    if (Role == "verbatim") {
      // With no source monospaced family, ApplyCodeFont takes the profile's code font and replaces
      // the family just written from the role's record.
      if (FMonoFamily.empty()) ApplyCodeFont(Node);
      SetAttr(Node, "Ligatures", "false");
    }
    return;
  }
  if (Role == "body") {
    MainTextReady();
    return;
  }
  InitDefaultParagraphStyle(Node, Role, BasedOn);
}

void TStyleResolver::InitDefaultParagraphStyle(const TXmlNode& Node, const std::string& Role,
                                               const std::string& BasedOn) {
  const TDefaultStyle* Row = DefaultStyleOf(Role);
  if (!Row) return;
  // The defaults are for a 12-point body: the nearest size up the base's
  // chain scales them.
  double Scale = 1;
  // The first size that is set decides, even if it is unusable: a value outside 4 to 100 ends the
  // search and leaves the scale at 1. With a 10-point body the scale is 10/12, so the section
  // row's 16 points become about 13.333 and its space before goes from 15 to 12.5.
  for (const TStyleEntry* Entry : StyleChain(BasedOn, std::string(ParagraphKind))) {
    const std::string Size = TrimText(GetAttr(Entry->Node, "PointSize"));
    if (Size.empty() || SameText(Size, "Nothing")) continue;
    double Value = 0;
    if (ParseInvariantDouble(Size, Value) && Value >= 4 && Value <= 100) Scale = Value / 12;
    break;
  }
  auto Scaled = [Scale](double Value) { return FormatDecimals(Value * Scale, DefaultDecimals); };
  auto Indent = [&](double Value) { return Row->ScaleIndents ? Scaled(Value) : FormatDecimals(Value, DefaultDecimals); };

  // Written even when zero, so that the base's paragraph indent is not inherited; the same goes
  // for NoList in the next attribute. Rows with a FirstIndent overwrite the zero further down.
  SetAttr(Node, "FirstLineIndent", "0");
  SetAttr(Node, "BulletsAndNumberingListType", std::string(Row->ListKind));
  if (Row->PointSize > 0) SetAttr(Node, "PointSize", Scaled(Row->PointSize));
  if (Row->Before >= 0) {
    SetAttr(Node, "SpaceBefore", Scaled(Row->Before));
    SetAttr(Node, "SpaceAfter", Scaled(Row->After));
  }
  if (!Row->Justification.empty()) SetAttr(Node, "Justification", std::string(Row->Justification));
  if (Row->NoHyphen) SetAttr(Node, "Hyphenation", "false");
  if (Row->LeftIndent != 0) SetAttr(Node, "LeftIndent", Indent(Row->LeftIndent));
  if (Row->RightIndent != 0) SetAttr(Node, "RightIndent", Indent(Row->RightIndent));
  // Together with an equal left indent, a negative value makes a hanging indent: 12 and -12 put
  // the first line at 0 and the following lines at 12.
  if (Row->FirstIndent != 0) SetAttr(Node, "FirstLineIndent", Indent(Row->FirstIndent));
  if (Row->Code) {
    ApplyCodeFont(Node);
    SetAttr(Node, "Ligatures", "false");
  }
  if (Row->Heading != hkNone) {
    // Automatic leading at 120 percent follows the heading's own size, 28.8 points for a 24-point
    // title, where an inherited fixed body leading would be too tight.
    SetPropertyElement(Node, "Leading", "enumeration", "Auto");
    SetAttr(Node, "AutoLeading", "120");
    SetAttr(Node, "NextStyle", BasedOn);
    SetAttr(Node, "Hyphenation", "false");
    SetAttr(Node, "KeepLinesTogether", "true");
    SetAttr(Node, "KeepAllLinesTogether", "true");
    const bool Centre = Row->Heading == hkCentred;
    SetAttr(Node, "Justification", Centre ? "CenterAlign" : "LeftAlign");
    SetAttr(Node, "KeepWithNext", Centre ? "0" : "1");
    // A blank profile value leaves FontStyle out, and the heading keeps the face of its base.
    const std::string Bold = TrimText(ProfileString("Faces", "b", "Bold"));
    if (!Bold.empty()) SetAttr(Node, "FontStyle", Bold);
  }
}

void TStyleResolver::ApplyCodeFont(const TXmlNode& Node) {
  if (FSourceStyles && !FMonoFamily.empty()) {
    SetPropertyElement(Node, "AppliedFont", "string", FMonoFamily);
    SetAttr(Node, "FontStyle", DefaultFace(FMonoFamily));
    return;
  }
  const std::string Font = TrimText(ProfileString("Generated", "CodeFont", "Courier New"));
  // A blank font in the profile switches off the face as well, so CodeFace has no effect without
  // CodeFont.
  if (Font.empty()) return;
  // Replaces a font the source typography may have written, so that the
  // style never holds two fonts.
  SetPropertyElement(Node, "AppliedFont", "string", Font);
  const std::string Face = TrimText(ProfileString("Generated", "CodeFace", "Regular"));
  if (!Face.empty()) SetAttr(Node, "FontStyle", Face);
}

// ---- plain template character styles ---------------------------------------

// A template character style that is nothing but a face or an underline, and
// so can serve the format as it is.
TStyleEntry* TStyleResolver::FindNeutralCharacterStyle(const std::string& Fmt) {
  // A typewriter format needs a font family, which a style made only of a face or an underline
  // cannot supply.
  if (Has(Fmt, 't')) return nullptr;
  const bool BoldOrItalic = Has(Fmt, 'b') || Has(Fmt, 'i');
  TStyleEntry* Found = nullptr;
  for (const auto& Owned : FEntries) {
    TStyleEntry* Entry = Owned.get();
    // Styles that carry a label or are already mapped to a format have their meaning settled and
    // are not candidates.
    if (Entry->Kind != CharacterKind || !Entry->Mark.empty() || FRC.count(Entry->Id)) continue;
    if (Entry->Name.compare(0, 4, "$ID/") == 0) continue;
    const std::string Base = BasedOnOf(*Entry);
    // Any other base could add attributes that the checks on this node alone would not see.
    if (!Base.empty() && Base != NoCharacterStyle) continue;
    const TXmlNode Node = Entry->Node;
    std::string Face = TrimText(GetAttr(Node, "FontStyle"));
    if (Face.size() >= 4 && SameText(std::string_view(Face).substr(0, 4), "$ID/")) Face.erase(0, 4);
    std::string Letters;
    // A face must be one FaceToFormat understands, and is accepted only if b or i is wanted. For
    // plain underline, any FontStyle rules the style out, even a regular one.
    if (!Face.empty() && !(FaceToFormat(Face, Letters) && BoldOrItalic)) continue;
    // The mere presence of the attribute counts, so an explicit "false" also rules the style out
    // for formats without u.
    if (HasAttr(Node, "Underline") && !Has(Fmt, 'u')) continue;
    bool Pure = true;
    for (const pugi::xml_attribute& Attribute : Node.attributes())
      if (!IsPureCharacterAttribute(Attribute.name())) Pure = false;
    const TXmlNode Properties = FindChild(Node, "Properties");
    // Any property besides the base and the preview colour, such as an applied font, would change
    // more than the format asks for.
    for (TXmlNode Child = FirstChildElement(Properties); Pure && IsNode(Child); Child = NextSiblingElement(Child)) {
      const std::string Name = GetLocalName(Child);
      if (Name != "BasedOn" && Name != "PreviewColor") Pure = false;
    }
    // The effective format must match exactly: a bold style passes the earlier checks for bold
    // italic but is dropped here.
    if (!Pure || FormatOf(Entry->Id) != Fmt) continue;
    // The search runs through all entries to detect a second match. An ambiguous result counts as
    // none, and CharStyle then creates a style instead of picking one by order.
    if (Found) {
      ReportOnce("Several neutral character styles fit " + Fmt + ". Select one by name in styles.ini.");
      return nullptr;
    }
    Found = Entry;
  }
  return Found;
}
