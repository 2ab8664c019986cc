// The one shape of expl3 code the reader turns into a command: variables,
// a key set, and a \NewDocumentCommand whose body sets the keys, splits its
// argument and prints a template. Anything else stays source.
#include <charconv>
#include <map>
#include <memory>
#include <string>

#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

// The colon belongs to the name, so `\tl_use:N` is read as one word together with its signature.
// Digits and `@` end a name.
bool IsExplNameChar(char16_t Ch) {
  return (Ch >= u'a' && Ch <= u'z') || (Ch >= u'A' && Ch <= u'Z') || Ch == u':' || Ch == u'_';
}

// The dot is left out so that the key scan in ReadKeys stops at the dot before the property. With
// `#` and `=` out as well, a key can stand inside a `#key#` slot and before the `=` of a Defaults
// line.
bool IsKeyChar(char16_t Ch) {
  return (Ch >= u'a' && Ch <= u'z') || (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'0' && Ch <= u'9') || Ch == u'-' ||
         Ch == u'_';
}

// Template characters copied as they are.
bool IsTemplateChar(char16_t Ch) {
  // A literal `#` has to be refused here, because TKeyListMacro::Render takes it for the start of
  // a slot.
  return (Ch >= u'a' && Ch <= u'z') || (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'0' && Ch <= u'9') ||
         View(u"()+,-./:;=[]|").find(Ch) != View::npos;
}

bool HasBlank(View Text) {
  for (char16_t Ch : Text)
    if (IsBlankChar(Ch)) return true;
  return false;
}

void SkipExplBlanks(TScan& Scan) {
  while (!Scan.AtEnd() && IsBlankChar(Scan.Peek())) ++Scan.P;
}

// On success Name is a view into Scan.S without the backslash, and blanks after the name stay
// unread. On failure the position returns to where it was before the leading blanks, so a caller
// can try another form. A control symbol such as `\,` has length 0 and fails.
bool ReadExplName(TScan& Scan, View& Name) {
  const size_t Saved = Scan.P;
  SkipExplBlanks(Scan);
  if (Scan.AtEnd() || Scan.Peek() != u'\\') {
    Scan.P = Saved;
    return false;
  }
  const size_t Start = ++Scan.P;
  while (!Scan.AtEnd() && IsExplNameChar(Scan.Peek())) ++Scan.P;
  const size_t Length = Scan.P - Start;
  if (Length == 0 || Length > kMaxExplName) {
    Scan.P = Saved;
    return false;
  }
  Name = Scan.S.substr(Start, Length);
  return true;
}

// The blanks skipped here are not given back on failure, so a caller that wants to try something
// else must work on a copy of the scanner.
bool ReadBraced(TScan& Scan, View& Text) {
  SkipExplBlanks(Scan);
  return !Scan.AtEnd() && Scan.Peek() == u'{' && ReadGroup(Scan, Text, u'{');
}

// The canonical decimal form of a 32-bit integer.
bool CanonicalInteger(View Text, std::u16string& Canonical) {
  std::string Narrow;
  for (char16_t Ch : Text) {
    // Without this test the cast to char would cut a wide character down to a digit: U+0131 would
    // become 0x31, the digit 1.
    if (Ch > 0x7F) return false;
    Narrow += char(Ch);
  }
  const char* First = Narrow.data();
  const char* Last = First + Narrow.size();
  // std::from_chars does not accept a leading plus, so it is stepped over first.
  if (First != Last && *First == '+') ++First;
  int32_t Value = 0;
  const auto Parsed = std::from_chars(First, Last, Value);
  // Overflow shows in Parsed.ec, and trailing characters show as Parsed.ptr short of Last.
  if (First == Last || Parsed.ec != std::errc() || Parsed.ptr != Last) return false;
  // The longest result, -2147483648, takes 11 characters.
  char Buffer[16];
  const auto Printed = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  Canonical.assign(Buffer, Printed.ptr);
  return true;
}

struct TVariable {
  char16_t Type = 0;  // t, i, s
  // Empty until ReadKeys binds the variable; a variable still unbound cannot be printed by the
  // template.
  std::u16string Key;  // the key it is bound to
};

struct TKey {
  char16_t Type = 0;
  std::u16string Initial;
  bool HasInitial = false;
};

// Carries what one block has declared from step to step: ReadDeclarations fills Variables,
// ReadKeys binds them to Keys, and the template reader looks them up. The transparent comparator
// lets a View be looked up without building a string.
struct TExplState {
  std::map<std::u16string, TVariable, std::less<>> Variables;
  std::map<std::u16string, TKey, std::less<>> Keys;
  // The map sorts its keys, so the order of definition is kept here for writing Defaults.
  std::vector<std::u16string> KeyOrder;
  std::u16string SplitVariable;
  std::u16string JoinText;
  // There is one JoinText per macro, so a second `\seq_use:Nn` makes the template fail.
  bool JoinSeen = false;
};

bool IsSpacingName(View Name) { return InList(Name, u"enspace|enskip|quad|qquad|nobreakspace"); }

// Reads template items up to the closing brace (nested) or \group_end: (top).
// Plain: only spacing commands and characters (the join text).
bool ReadKeyListTemplate(const TReader& Reader, TScan& Scan, TExplState& State, int32_t Nesting, bool Plain,
                         std::u16string& Out) {
  for (;;) {
    SkipExplBlanks(Scan);
    if (Scan.AtEnd()) return false;
    const char16_t Ch = Scan.Peek();
    if (Ch == u'}') {
      // At the top level no brace is open, so this one has no partner.
      if (Nesting == 0) return false;
      ++Scan.P;
      return true;
    }
    if (Ch != u'\\') {
      if (!IsTemplateChar(Ch)) return false;
      Out += Ch;
      ++Scan.P;
      continue;
    }
    View Cs;
    if (!ReadExplName(Scan, Cs)) return false;
    // Accepted just at the top level: inside a styled argument or the join text a brace is still
    // open. Text that ends before `\group_end:` fails at the AtEnd test above.
    if (Cs == u"group_end:") return Nesting == 0 && !Plain;
    // The commands below are taken in their built-in meaning, which would be wrong for a name the
    // document has defined itself.
    if (Reader.FindMacro(Cs)) return false;
    if (IsSpacingName(Cs)) {
      // The blank ends the control word; without it `\quad` followed by x would be written as
      // `\quadx`.
      Out += u"\\" + Str(Cs) + u" ";
      continue;
    }
    if (Plain) return false;
    if (InList(Cs, u"textsf|textbf|textit|texttt|textrm|textnormal|textup|emph")) {
      SkipExplBlanks(Scan);
      if (Scan.AtEnd() || Scan.Peek() != u'{' || Nesting + 1 > kMaxTemplateNesting) return false;
      ++Scan.P;
      Out += u"\\" + Str(Cs) + u"{";
      if (!ReadKeyListTemplate(Reader, Scan, State, Nesting + 1, false, Out)) return false;
      Out += u"}";
      continue;
    }
    if (Cs == u"tl_use:N" || Cs == u"int_use:N") {
      View Var;
      if (!ReadExplName(Scan, Var)) return false;
      const auto Found = State.Variables.find(Var);
      // The first letter of the command must equal the variable's type, so `\int_use:N` on a tl
      // variable is refused.
      if (Found == State.Variables.end() || Found->second.Key.empty() || Found->second.Type != Cs[0]) return false;
      // A variable becomes a slot named after its key: with `\l_my_sep_tl` bound to sep,
      // `\tl_use:N \l_my_sep_tl` is written as `#sep#`, which Render fills in.
      Out += u"#" + Found->second.Key + u"#";
      continue;
    }
    if (Cs == u"seq_use:Nn") {
      View Var;
      if (State.JoinSeen || !ReadExplName(Scan, Var) || Var != State.SplitVariable) return false;
      SkipExplBlanks(Scan);
      if (Scan.AtEnd() || Scan.Peek() != u'{') return false;
      ++Scan.P;
      std::u16string Join;
      // Nesting starts at 1 because the opening brace is already consumed, so its partner ends the
      // call.
      if (!ReadKeyListTemplate(Reader, Scan, State, 1, true, Join) || Join.size() > kMaxJoinText) return false;
      State.JoinSeen = true;
      State.JoinText = Join;
      // No key can contain a dot, so this slot for the joined items cannot clash with a key slot.
      Out += u"#.#";
      continue;
    }
    return false;
  }
}

bool ReadDeclarations(TScan& Scan, TExplState& State) {
  for (;;) {
    const size_t Saved = Scan.P;
    View Cs, Var;
    if (!ReadExplName(Scan, Cs) || !InList(Cs, u"tl_new:N|int_new:N|seq_new:N")) {
      // The first name that is no declaration ends the run; going back lets ReadKeys read it as
      // `\keys_define:nn`. A block without declarations passes here too.
      Scan.P = Saved;
      return true;
    }
    // A second declaration of the same variable is refused, as is a name without the l_ prefix.
    if (!ReadExplName(Scan, Var) || Var.substr(0, 2) != u"l_" || State.Variables.count(Var) != 0) return false;
    State.Variables[Str(Var)].Type = Cs[0] == u's' ? u's' : Cs[0];
  }
}

bool ReadKeys(TScan& Scan, TExplState& State, std::u16string& Module) {
  View Cs, ModuleText, Items;
  if (!ReadExplName(Scan, Cs) || Cs != u"keys_define:nn" || !ReadBraced(Scan, ModuleText) ||
      !ReadBraced(Scan, Items))
    return false;
  const View Trimmed = TrimView(ModuleText);
  if (Trimmed.empty() || !IsPlainValue(Trimmed) || HasBlank(Trimmed)) return false;
  Module.assign(Trimmed);
  size_t Pos = 0;
  View Item;
  while (NextListItem(Items, Pos, u',', Item)) {
    if (Item.empty()) continue;
    size_t P = 0;
    while (P < Item.size() && IsKeyChar(Item[P])) ++P;
    const std::u16string Key(Item.substr(0, P));
    // Blanks mean nothing under expl3 syntax.
    while (P < Item.size() && IsBlankChar(Item[P])) ++P;
    // For `sep .tl_set:N = \l_x_tl` the key is sep, P stands on the dot at 4 and Equals is 14, so
    // Property becomes tl_set:N and Value `\l_x_tl`.
    if (Key.empty() || P >= Item.size() || Item[P] != u'.') return false;
    const size_t Equals = Item.find(u'=', P);
    if (Equals == View::npos) return false;
    const View Property = TrimView(Item.substr(P + 1, Equals - P - 1));
    const View Value = TrimView(Item.substr(Equals + 1));
    if (Property == u"tl_set:N" || Property == u"int_set:N") {
      const char16_t Type = Property[0];
      if (Value.size() < 2 || Value[0] != u'\\') return false;
      const auto Var = State.Variables.find(Value.substr(1));
      // A variable can be bound once and must have the type of the property; with the duplicate
      // key test below, keys and variables pair one to one.
      if (Var == State.Variables.end() || Var->second.Type != Type || !Var->second.Key.empty()) return false;
      if (State.Keys.count(Key) != 0) return false;
      Var->second.Key = Key;
      State.Keys[Key].Type = Type;
      State.KeyOrder.push_back(Key);
    } else if (Property == u"initial:n") {
      const auto Found = State.Keys.find(Key);
      // An initial value has to follow the property that creates its key, and may be given once.
      if (Found == State.Keys.end() || Found->second.HasInitial) return false;
      if (Value.empty() || !IsPlainValue(Value) || HasBlank(Value) || Value.find(u'=') != View::npos) return false;
      if (Found->second.Type == u'i') {
        // The number must already be in canonical form: 007 would print as 7 and +5 as 5, so both
        // are refused rather than changed.
        if (!CanonicalInteger(Value, Found->second.Initial) || Found->second.Initial != Value) return false;
      } else {
        Found->second.Initial.assign(Value);
      }
      Found->second.HasInitial = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Checks the whole block in order and calls DefineMacro as the last step, so a false return leaves
// no macro defined.
bool TReader::RecognizeExplBlock(View Code) {
  // The views taken below point into this string, so it has to outlive them; what the macro keeps
  // is copied.
  const std::u16string Text = StripComments(Code);
  TScan Scan(Text);
  TExplState State;
  std::u16string Module;
  if (!ReadDeclarations(Scan, State) || !ReadKeys(Scan, State, Module)) return false;
  View Cs;
  if (!ReadExplName(Scan, Cs) || Cs != u"NewDocumentCommand") return false;
  SkipExplBlanks(Scan);
  View CommandName;
  {
    View Braced;
    // The braced form is tried on a second scanner. If it fails, Scan still stands before the name
    // and the bare form can be read.
    TScan NameScan(Scan.S);
    NameScan.P = Scan.P;
    if (ReadBraced(NameScan, Braced)) {
      TScan Inner(Braced);
      View Word;
      if (!ReadExplName(Inner, Word)) return false;
      SkipExplBlanks(Inner);
      if (!Inner.AtEnd()) return false;
      CommandName = Word;
      Scan.P = NameScan.P;
    } else if (!ReadExplName(Scan, CommandName)) {
      return false;
    }
  }
  // ReadExplName also lets colons and underscores through, which an ordinary command name cannot
  // hold.
  for (char16_t Ch : CommandName)
    if (!IsLetter(Ch) || Ch == u'@') return false;
  // An existing macro or a reserved name is not redefined from here.
  if (CommandName.empty() || IsReservedName(CommandName) || FindMacro(CommandName)) return false;
  View Spec, Body;
  if (!ReadBraced(Scan, Spec) || !ReadBraced(Scan, Body) || Body.size() > kMaxKeyListBody) return false;
  // Blanks are dropped before the comparison, so `O { } m` matches as well.
  std::u16string Compact;
  for (char16_t Ch : Spec)
    if (!IsBlankChar(Ch)) Compact += Ch;
  if (Compact != u"O{}m") return false;
  SkipExplBlanks(Scan);
  if (!Scan.AtEnd()) return false;

  TScan B(Body);
  View Word, Group;
  if (!ReadExplName(B, Word) || Word != u"group_begin:") return false;
  if (!ReadExplName(B, Word) || Word != u"keys_set:nn" || !ReadBraced(B, Group) || TrimView(Group) != Module ||
      !ReadBraced(B, Group) || TrimView(Group) != u"#1")
    return false;
  View SeqVar, Separator;
  if (!ReadExplName(B, Word) || Word != u"seq_set_split:Nnn" || !ReadExplName(B, SeqVar)) return false;
  const auto Seq = State.Variables.find(SeqVar);
  if (Seq == State.Variables.end() || Seq->second.Type != u's') return false;
  if (!ReadBraced(B, Separator) || !ReadBraced(B, Group) || TrimView(Group) != u"#2") return false;
  const View Sep = TrimView(Separator);
  if (Sep.size() != 1 || View(u",/;|").find(Sep[0]) == View::npos) return false;
  // Must be set before the template is read, which compares the variable of `\seq_use:Nn` with it.
  State.SplitVariable.assign(SeqVar);
  std::u16string Template;
  if (!ReadKeyListTemplate(*this, B, State, 0, false, Template)) return false;
  SkipExplBlanks(B);
  if (!B.AtEnd()) return false;

  auto Macro = std::make_shared<TKeyListMacro>();
  // Argument 1 is the optional key list and argument 2 the item list; ArgKind is indexed from 1
  // like the arguments.
  Macro->Count = 2;
  Macro->HasDefault = true;
  Macro->ArgKind[1] = u'm';
  Macro->ArgKind[2] = u'm';
  Macro->Body = Template;
  Macro->JoinText = State.JoinText;
  Macro->Separator = Sep[0];
  // Each key gives one line of name, equals sign, type letter and value: a tl key sep with initial
  // abc gives `sep=tabc`, an int key n without one gives `n=i`. Render takes the lines apart
  // again.
  for (const std::u16string& Key : State.KeyOrder) {
    const TKey& K = State.Keys[Key];
    // An initial value is never empty, so an empty one reads as "no value".
    Macro->Defaults += Key + u"=" + std::u16string(1, K.Type) + (K.HasInitial ? K.Initial : u"") + u"\n";
  }
  DefineMacro(CommandName, std::move(Macro));
  return true;
}

// Builds the output from the defaults, the options and the joined items, then fills the slots of
// Body. After a false return Raw may hold part of the text and must not be used.
bool TKeyListMacro::Render(View Options, View Items, std::u16string& Raw) const {
  Raw.clear();
  if (Options.size() > kMaxKeyListOptions || Items.size() > kMaxKeyListItemsText) return false;
  struct TSlot {
    char16_t Type = u't';
    std::u16string Value;
    bool Has = false;
  };
  std::map<std::u16string, TSlot, std::less<>> Values;
  size_t Pos = 0;
  View Line;
  while (NextListItem(Defaults, Pos, u'\n', Line)) {
    const size_t Equals = Line.find(u'=');
    // A line needs at least the type letter after the equals sign. In `sep=tabc` the sign is at 3,
    // the type at 4 and the value starts at 5; for `n=i` the value is empty and Has stays false.
    if (Equals == View::npos || Equals + 1 >= Line.size()) continue;
    TSlot& Slot = Values[Str(Line.substr(0, Equals))];
    Slot.Type = Line[Equals + 1];
    Slot.Value.assign(Line.substr(Equals + 2));
    Slot.Has = !Slot.Value.empty();
  }
  if (!TrimView(Options).empty()) {
    Pos = 0;
    View Item;
    while (NextListItem(Options, Pos, u',', Item)) {
      const size_t Equals = Item.find(u'=');
      if (Equals == View::npos) return false;
      const View Key = TrimView(Item.substr(0, Equals));
      const View Value = TrimView(Item.substr(Equals + 1));
      const auto Found = Values.find(Key);
      // An unknown key refuses the call, while a key given twice keeps its last value.
      if (Key.empty() || Found == Values.end() || !IsPlainValue(Value) || Value.find(u'=') != View::npos)
        return false;
      if (Found->second.Type == u'i') {
        TScan Number(Value);
        int32_t N = 0;
        if (!ReadInteger(Number, N) || !Number.AtEnd()) return false;
        char Buffer[16];
        const auto Printed = std::to_chars(Buffer, Buffer + sizeof Buffer, N);
        Found->second.Value.assign(Buffer, Printed.ptr);
      } else {
        Found->second.Value.assign(Value);
      }
      Found->second.Has = true;
    }
  }
  const View AllItems = TrimView(Items);
  if (AllItems.empty() || AllItems.back() == Separator) return false;
  std::u16string Joined;
  Pos = 0;
  View Item;
  size_t Count = 0;
  while (NextListItem(AllItems, Pos, Separator, Item)) {
    if (++Count > kMaxKeyListItems || !IsPlainValue(Item)) return false;
    // The join text goes before each item but the first: a, b and c with + give a+b+c.
    if (Count > 1) Joined += JoinText;
    Joined.append(Item);
  }
  const View Template = Body;
  // With the body `(#sep#)` Hash is 1 and Close is 5, so the key is the 3 characters from 2, and
  // copying goes on at 6. The loop scans the template and not Raw, so a `#` in an inserted value
  // would not open a slot.
  for (size_t P = 0; P < Template.size();) {
    const size_t Hash = Template.find(u'#', P);
    if (Hash == View::npos) {
      Raw.append(Template.substr(P));
      break;
    }
    Raw.append(Template.substr(P, Hash - P));
    const size_t Close = Template.find(u'#', Hash + 1);
    if (Close == View::npos) return false;
    const View Key = Template.substr(Hash + 1, Close - Hash - 1);
    if (Key == u".") {
      Raw += Joined;
    } else {
      const auto Found = Values.find(Key);
      // A slot whose key has neither an initial value nor an option makes the whole call fail
      // instead of printing a gap.
      if (Found == Values.end() || !Found->second.Has) return false;
      Raw += Found->second.Value;
    }
    if (Raw.size() > kMaxKeyListOutput) return false;
    P = Close + 1;
  }
  // The tail after the last slot leaves the loop by break, past the test inside it, so the size is
  // tested once more.
  return Raw.size() <= kMaxKeyListOutput;
}
