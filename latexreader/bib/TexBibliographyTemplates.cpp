// TeX groups and the one-parameter text templates that a database's
// @preamble or a compiled bibliography may define: a command whose body is
// plain text around #1. Only these are ever expanded; nothing else in a
// preamble is executed.
#include <unordered_set>

#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"

using bibtext::IsAsciiLetter;

namespace {

// Names a template may not take: the commands that the bibliography texts
// themselves interpret, and those that read, write or define.
constexpr std::u16string_view kReservedTemplateNames[] = {
    u"url",       u"doi",     u"href",    u"emph",     u"em",      u"textit",         u"textbf",
    u"texttt",    u"textrm",  u"textnormal", u"natexlab", u"newblock", u"penalty",     u"space",
    u"relax",     u"bf",      u"bibitem", u"begin",    u"end",     u"input",          u"include",
    u"write",     u"openout", u"read",    u"label",    u"ref",     u"cite",           u"providecommand",
    u"newcommand", u"renewcommand",
};

// The font commands a template body may be wrapped in (the font is dropped).
constexpr std::u16string_view kTemplateFontCommands[] = {u"emph",   u"textit", u"textbf",
                                                         u"texttt", u"textrm", u"textnormal"};

// The views point into the constexpr array above, which lives as long as the program. Matching is
// case-sensitive.
const std::unordered_set<std::u16string_view>& ReservedTemplateNames() {
  static const std::unordered_set<std::u16string_view> Set(std::begin(kReservedTemplateNames),
                                                           std::end(kReservedTemplateNames));
  return Set;
}

const std::unordered_set<std::u16string_view>& TemplateFontCommands() {
  static const std::unordered_set<std::u16string_view> Set(std::begin(kTemplateFontCommands),
                                                           std::end(kTemplateFontCommands));
  return Set;
}

// Empty text gives false, so a template name needs at least one letter.
bool AllAsciiLetters(std::u16string_view Text) {
  for (char16_t C : Text)
    if (!IsAsciiLetter(C)) return false;
  return !Text.empty();
}

}  // namespace

// Only A-Z change; capitals outside ASCII stay as they are, and so does the length.
std::u16string LowerAscii(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& C : Result)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + (u'a' - u'A'));
  return Result;
}

// Skips blanks, then takes the text between Opener and its closer, without the two delimiters, and
// leaves Pos just past the closer. On failure Pos has moved over the blanks if Opener was not
// next, but is untouched if the group never closes, so a caller that must keep its place passes a
// copy.
bool ReadTexGroup(std::u16string_view Text, size_t& Pos, char16_t Opener, std::u16string& Value) {
  size_t P = Pos;
  while (P < Text.size() && Text[P] <= 32) ++P;
  if (P >= Text.size() || Text[P] != Opener) {
    Pos = P;
    return false;
  }
  // Only braces nest, so a bracket inside them does not end an optional argument: [a{]}b] yields
  // a{]}b.
  const char16_t Closer = Opener == u'[' ? u']' : u'}';
  const size_t Start = P + 1;
  int64_t Depth = 0;
  for (size_t I = Start; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    // A backslash hides the next character: \} neither closes the group nor changes Depth, and
    // both characters stay in Value.
    if (C == u'\\') {
      ++I;
      continue;
    }
    if (C == Closer && Depth == 0) {
      Value.assign(Text.substr(Start, I - Start));
      Pos = I + 1;
      return true;
    }
    if (C == u'{')
      ++Depth;
    else if (C == u'}')
      --Depth;
  }
  return false;
}

// Text that passes holds no control character and none that is special to TeX, so it can be copied
// into a result without being interpreted.
bool IsPlainTemplateText(std::u16string_view Text) {
  for (char16_t C : Text) {
    if (C < 32) return false;
    switch (C) {
      case u'#': case u'$': case u'%': case u'&': case u'\\':
      case u'^': case u'_': case u'{': case u'}': case u'~':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Takes one definition on a single line: \providecommand{\foo}[1]{\emph{No. #1}} stores the body
// "No. #1" under foo. True means the table holds this meaning, whether just added or known before.
bool LearnTextTemplate(std::u16string_view Text, TBibTemplates* Templates) {
  if (Templates == nullptr || Text.size() > kMaxTemplateDefinitionUnits) return false;
  if (Text.find_first_of(u"\r\n") != std::u16string_view::npos) return false;
  const std::u16string_view Trimmed = bibtext::Trim(Text);
  size_t Pos;
  // A starred or longer command name also passes this prefix test, but fails below, where { has to
  // follow.
  if (Trimmed.starts_with(u"\\providecommand"))
    Pos = std::u16string_view(u"\\providecommand").size();
  else if (Trimmed.starts_with(u"\\newcommand"))
    Pos = std::u16string_view(u"\\newcommand").size();
  else
    return false;

  std::u16string Command, Arity, Body;
  if (!ReadTexGroup(Trimmed, Pos, u'{', Command)) return false;
  if (Command.size() < kMinTemplateNameUnits || Command.size() > kMaxTemplateNameUnits || Command[0] != u'\\')
    return false;
  const std::u16string Name = Command.substr(1);
  if (!AllAsciiLetters(Name) || ReservedTemplateNames().contains(Name)) return false;
  // Only the literal arity 1 passes. A second [..] with a default value fails at the next read,
  // which wants {.
  if (!ReadTexGroup(Trimmed, Pos, u'[', Arity) || Arity != u"1") return false;
  if (!ReadTexGroup(Trimmed, Pos, u'{', Body) || Pos != Trimmed.size()) return false;

  // One font command may wrap the whole body and is peeled off here: \textbf{#1} leaves #1, while
  // \textbf{#1}a is refused because text follows the group. A second font command inside fails the
  // plain-text check below.
  if (!Body.empty() && Body[0] == u'\\') {
    size_t NameEnd = 1;
    while (NameEnd < Body.size() && IsAsciiLetter(Body[NameEnd])) ++NameEnd;
    const std::u16string_view Font = std::u16string_view(Body).substr(1, NameEnd - 1);
    if (!TemplateFontCommands().contains(Font)) return false;
    std::u16string Inner;
    size_t P = NameEnd;
    if (!ReadTexGroup(Body, P, u'{', Inner) || P != Body.size()) return false;
    Body = std::move(Inner);
  }

  // Both sides of the first #1 must be plain, and # is not plain, so a stored body holds #1
  // exactly once. ApplyTextTemplate relies on this.
  const size_t Param = Body.find(u"#1");
  if (Param == std::u16string::npos) return false;
  if (!IsPlainTemplateText(std::u16string_view(Body).substr(0, Param)) ||
      !IsPlainTemplateText(std::u16string_view(Body).substr(Param + 2)))
    return false;

  auto Known = Templates->find(Name);
  // Checked before the table limit, so a conflicting definition is noticed even when the table is
  // full. The emptied entry stays as a marker: an accepted body contains #1 and so never equals
  // it, and ApplyTextTemplate refuses it.
  if (Known != Templates->end()) {
    if (Known->second == Body) return true;
    Known->second.clear();  // two meanings: trust neither from now on
    return false;
  }
  if (Templates->size() >= kMaxTemplates) return false;
  Templates->emplace(Name, std::move(Body));
  return true;
}

// Expects Pos just after the command name. Pos and Expanded change only on success, and Expanded
// is overwritten, not extended.
bool ApplyTextTemplate(std::u16string_view Text, std::u16string_view Name, size_t& Pos,
                       const TBibTemplates& Templates, std::u16string& Expanded) {
  auto Found = Templates.find(std::u16string(Name));
  if (Found == Templates.end() || Found->second.empty()) return false;
  size_t P = Pos;
  std::u16string Argument;
  if (!ReadTexGroup(Text, P, u'{', Argument)) return false;
  // A plain argument has no backslash, so a nested call such as \foo{\foo{1}} is refused.
  if (Argument.size() > kMaxTemplateArgumentUnits || !IsPlainTemplateText(Argument)) return false;
  const std::u16string& Body = Found->second;
  const size_t Param = Body.find(u"#1");
  Expanded.assign(Body, 0, Param);
  Expanded += Argument;
  Expanded.append(Body, Param + 2);
  Pos = P;
  return true;
}

// All or nothing: one unknown command or special character returns Text as it came. If foo stands
// for "No. #1", then "see \foo{12}, p. 3" becomes "see No. 12, p. 3". The result is not scanned
// again, so expansion cannot recurse.
std::u16string ExpandTextTemplates(const std::u16string& Text, const TBibTemplates& Templates) {
  if (Templates.empty() || Text.size() > kMaxTemplateTextUnits || Text.find(u'\\') == std::u16string::npos)
    return Text;
  std::u16string Result;
  std::u16string Expanded;
  int32_t Calls = 0;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t Slash = Text.find(u'\\', Pos);
    const size_t SegmentEnd = Slash == std::u16string::npos ? Text.size() : Slash;
    const std::u16string_view Segment = std::u16string_view(Text).substr(Pos, SegmentEnd - Pos);
    if (!IsPlainTemplateText(Segment)) return Text;
    Result += Segment;
    if (Slash == std::u16string::npos) break;
    size_t NameEnd = Slash + 1;
    while (NameEnd < Text.size() && IsAsciiLetter(Text[NameEnd])) ++NameEnd;
    const std::u16string_view Name = std::u16string_view(Text).substr(Slash + 1, NameEnd - Slash - 1);
    // The name is empty when the backslash precedes a non-letter, as in \&, or ends the text.
    if (Name.empty() || ++Calls > kMaxTemplateCalls) return Text;
    Pos = NameEnd;
    if (!ApplyTextTemplate(Text, Name, Pos, Templates, Expanded)) return Text;
    Result += Expanded;
  }
  return Result;
}
