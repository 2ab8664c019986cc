// The finishing pass: state left open, the source layout and dates on the
// root, index terms, and every cross-reference turned into a run.
#include <map>
#include <string>

#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using namespace article;
using View = std::u16string_view;

namespace {

// The loops in Finish poll for cancellation once per this many elements.
constexpr size_t kCancelDestinations = 256;
constexpr size_t kCancelReferences = 128;

// A missing key and an empty value look the same to the caller; where the difference matters,
// ReplaceReference searches the table itself.
std::u16string Lookup(const TTextTable& Map, const std::u16string& Key) {
  const auto Found = Map.find(Key);
  return Found == Map.end() ? std::u16string() : Found->second;
}

}  // namespace

void TReader::Finish() {
  EndParagraph();
  FlushPreambleIssues();
  if (IsNode(PendingNote)) Warn(std::string("Footnote mark without its text was preserved"));
  if (!Scopes.empty()) Warn(std::string("Unclosed explicit group at end of project"));
  if (IfDepth > 0) Warn(std::string("Unclosed conditional at end of project"));
  if (DocumentOpen) Warn(std::string("Unclosed \\begin{document} at end of project"));
  if (!DidTitle && (!Title.empty() || !Author.empty() || HasAmsAbstract))
    Warn(std::string("Title metadata present without \\maketitle; it is not printed"));

  Physical.Publish(Article);
  // INT64_MIN stands for no timestamp found; in that case, or when the sources are not dated, a
  // question mark is written.
  if (SourcesDated && LatestSourceMs != INT64_MIN) {
    SetAttr(Article, attr::kLatestsource, article::FormatSourceStamp(LatestSourceMs));
  } else {
    SetAttr(Article, attr::kLatestsource, "?");
  }
  if (!IndexTerms.empty()) {
    std::u16string Terms;
    // The last term gets a line end too.
    for (const std::u16string& Term : IndexTerms) Terms += Term + u"\r\n";
    SetAttr(Article, attr::kIndexterms, U8(Terms));
  }
  ImportMainAux();
  ResolveLinks();
  CheckCancel(Log);
  if (Bib) {
    const std::unordered_map<std::u16string, std::u16string> Manual(BibLabels.begin(), BibLabels.end());
    Bib->Resolve(Doc, BibStyle, Manual);
  }
  CheckCancel(Log);

  // Counts how many elements carry each destination key. This has to be complete before the first
  // reference is replaced, since a key held by two elements counts as ambiguous there.
  std::map<std::string, int32_t> Destinations;
  const std::vector<TXmlNode> Keyed = SelectNodes(Article, "//*[@destkey]");
  for (size_t I = 0; I < Keyed.size(); ++I) {
    if (I % kCancelDestinations == 0) CheckCancel(Log);
    ++Destinations[GetAttr(Keyed[I], attr::kDestkey)];
  }
  const std::vector<TXmlNode> Refs = SelectNodes(Article, ".//ref");
  for (size_t I = Refs.size(); I-- > 0;) {
    if (I % kCancelReferences == 0) CheckCancel(Log);
    ReplaceReference(Refs[I], Destinations);
  }
}

// Swaps one ref element for a run in the same place. The text comes from the table for its type,
// then from the AUX-only tables, and failing both is the raw command, so a reference that cannot
// be resolved still shows in the text.
void TReader::ReplaceReference(TXmlNode Ref, const std::map<std::string, int32_t>& DestinationCount) {
  const std::string Type = GetAttr(Ref, attr::kType);
  const std::string KeyText = GetAttr(Ref, attr::kKey);
  const std::u16string Key = Utf8ToUtf16(KeyText);
  const auto Count = DestinationCount.find(KeyText);
  const bool Unique = Count != DestinationCount.end() && Count->second == 1;
  const bool Starred = GetAttr(Ref, attr::kStar) == "1";
  std::u16string Text;
  bool PageField = false;
  if (Type == "pageref") {
    if (!LayoutPages) {
      Text = Lookup(RefPages, Key);
    } else if (Unique && !Lookup(RefValues, Key).empty()) {
      // With layout pages the number is not known here, so 0 holds the place and PageField marks
      // the run. Being non-empty, it also makes the reference count as found.
      Text.assign(1, u'0');
      PageField = true;
    }
  } else if (Type == "nameref") {
    Text = Lookup(RefTitles, Key);
  } else if (Type == "subref") {
    Text = Lookup(RefSubNumbers, Key);
  } else {
    Text = Lookup(RefValues, Key);
  }
  // A label only the AUX file knows: its number (or page) as plain text,
  // with no link, since no element of the story carries the label.
  bool FromAux = false;
  // The AUX-only tables are consulted just for labels absent from RefValues; a label registered
  // with an empty value does not get here.
  if (Text.empty() && RefValues.find(Key) == RefValues.end() &&
      (Type == "ref" || Type == "eqref" || Type == "pageref")) {
    Text = Lookup(Type == "pageref" ? AuxOnlyPages : AuxOnlyValues, Key);
    FromAux = !Text.empty();
    // One line per label and kind of reference, however often it is cited.
    if (FromAux && Log != nullptr && AuxOnlyReported.insert(Utf8ToUtf16(Type) + u":" + Key).second)
      Log->Add("INFO | " + GetAttr(Ref, attr::kSourcefile) + ": reference \xC2\xAB" + KeyText + "\xC2\xBB printed as " +
               U8(Text) + " from the AUX file, without a link (the reader did not register the label)");
  }
  const bool Found = !Text.empty();
  // The parentheses of eqref are added after the lookup, so 3 from either source prints as (3).
  if (Found && Type == "eqref") Text = u"(" + Text + u")";
  std::string LinkError;
  if (!Found) {
    Text = Utf8ToUtf16(GetAttr(Ref, attr::kRaw));
    // A page missing for lack of a current AUX file, or a title that is not confirmed, gives a
    // warning when the label is unique. Anything else is an unresolved link and goes through
    // ErrorText.
    if (Type == "pageref" && !LayoutPages && Unique) {
      Warn(u"Page number not available without a current AUX: " + Key);
    } else if (Type == "nameref" && Unique) {
      const std::string Line = "WARN | LaTeX | " + GetAttr(Ref, attr::kSourcefile) +
                               " | Нет подтверждённого названия метки «" + KeyText + "», сохранена команда";
      if (Log != nullptr && !LineRepeated(Line) && WarningAllowed("nameref without a confirmed title", Line))
        Log->Add(Line);
    } else {
      std::u16string Marker;
      ErrorText(GetAttr(Ref, attr::kSourcefile), u"не удалось разрешить ссылку «" + Key + u"»", Marker);
      // The leading blank keeps LinkError non-empty even if Marker stays empty, so the attribute
      // is written below in either case.
      LinkError = std::string(1, ' ').append(U8(Marker));
    }
  }
  TXmlNode Container = Ref.parent();
  // The run goes in before Ref, which keeps its position among the siblings. Ref is removed last
  // because its attributes are still being read until then.
  TXmlNode Run = Container.insert_child_before(kR, Ref);
  const std::string Format = GetAttr(Ref, attr::kFmt);
  if (!Format.empty()) SetAttr(Run, attr::kFmt, Format);
  if (HasAttr(Ref, attr::kPosition)) SetAttr(Run, attr::kPosition, GetAttr(Ref, attr::kPosition));
  if (!LinkError.empty()) SetAttr(Run, attr::kLinkerror, LinkError);
  if (PageField) {
    SetAttr(Run, attr::kPageref, Starred ? kPageRefStar : kPageRefLink);
    SetAttr(Run, attr::kRefkey, KeyText);
  } else if (Found && !Starred && !FromAux) {
    SetAttr(Run, attr::kRefkey, KeyText);
  }
  // The same condition as for the page warning above: the key is stored on the run and the article
  // is flagged, so the run can be told from an ordinary one although it shows the raw command.
  if (!Found && Type == "pageref" && !LayoutPages && Unique) {
    SetAttr(Run, attr::kPagekey, KeyText);
    if (Starred) SetAttr(Run, attr::kPagestar, kFlagOn);
    SetAttr(Article, attr::kOfflinepages, kFlagOn);
  }
  SetNodeText(Run, Text);
  Container.remove_child(Ref);
}
