/*
 * Converts form text to binary form data and back. The compiler is a recursive-descent parser that
 * goes through the text once and hands each piece to a TFormDataWriter as it is recognized; line
 * ends matter to it, since a property takes one line unless its value is binary. The printer pulls
 * objects, properties and values from a TFormDataParser and lays them out in the same syntax.
 * Cursor, component names and output are members that are not reset, so one compiler or printer
 * object serves one conversion.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/FormData.h>
#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

using formdata::TValue;
using formdata::TValueType;

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Orders names without regard to ASCII case, so a set takes "Left" and "LEFT" for the same name.
// When one name is the start of the other, the shorter comes first.
struct TUpperLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
      if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]);
    }
    return a.size() < b.size();
  }
};
using NameSet = std::set<std::string, TUpperLess>;

class TTextCompiler {
 public:
  TTextCompiler(std::string_view text, const TFormTextOptions& options) : FText(text), FOptions(options) {}

  std::vector<std::uint8_t> Compile() {
    SkipSpace();
    if (!TakeKeyword("object")) Fail("form text must begin with 'object'");
    ParseObject(1);
    SkipSpace();
    if (!AtEnd()) Fail("text follows the end of the root object");
    return FWriter.TakeBytes();
  }

 private:
  // A saved position, for errors found after the cursor has moved on. LineStart gives the column
  // without a rescan: position 12 in a line that starts at 10 is column 3, counted in bytes.
  struct TMark {
    std::size_t Pos, Line, LineStart;
  };
  TMark Here() const { return TMark{FPos, FLine, FLineStart}; }
  [[noreturn]] void Fail(const std::string& problem) const { FailAt(Here(), problem); }
  [[noreturn]] void FailAt(const TMark& at, const std::string& problem) const {
    Raise<EParserError>(FOptions.SourceName + ":" + std::to_string(at.Line) + ":" +
                        std::to_string(at.Pos - at.LineStart + 1) + ": " + problem);
  }
  bool AtEnd() const { return FPos >= FText.size(); }
  // Gives a null character past the end, which fails the letter and digit tests, so scanning loops
  // stop there without a bounds check of their own.
  char Peek(std::size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }
  // Must not be called at the end of the text, since it indexes without a check. Moving FPos
  // directly over a newline would spoil the line and column of later errors.
  void Advance() {
    if (FText[FPos] == '\n') {
      ++FLine;
      FLineStart = FPos + 1;
    }
    ++FPos;
  }
  // Skips blanks and // comments, within the line only unless lines is set.
  void SkipSpace(bool lines = true) {
    // A comment is skipped up to its newline but not over it, so ExpectLineEnd still finds the end
    // of the line there.
    while (!AtEnd()) {
      const char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || (lines && c == '\n')) {
        Advance();
      } else if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else {
        break;
      }
    }
  }
  std::string Ident(const char* what) {
    if (!IsLetter(Peek())) Fail(std::string("expected ") + what);
    const std::size_t start = FPos;
    while (IsLetter(Peek()) || IsDigit(Peek())) Advance();
    const std::string_view ident = FText.substr(start, FPos - start);
    if (ident.size() > 255) Fail("an identifier is longer than 255 characters");
    return std::string(ident);
  }
  std::string PeekWord() const {
    std::size_t end = FPos;
    while (end < FText.size() && (IsLetter(FText[end]) || IsDigit(FText[end]))) ++end;
    return std::string(FText.substr(FPos, end - FPos));
  }
  bool TakeKeyword(std::string_view keyword) {
    // Compares the whole word, so "endless" is not taken for "end", and leaves the cursor alone on
    // a mismatch. Adding to FPos directly is enough, as a keyword holds no newline to count.
    if (!IsLetter(Peek()) || !SameText(PeekWord(), keyword)) return false;
    FPos += keyword.size();
    return true;
  }
  void Expect(char c, const char* what) {
    SkipSpace(false);
    if (Peek() != c) Fail(std::string("expected ") + what);
    Advance();
  }
  void ExpectLineEnd() {
    SkipSpace(false);
    if (!AtEnd() && Peek() != '\n') Fail("expected the end of the line (one property per line)");
  }

  // Starts just after the word object and stops at the end of the line with the matching end.
  // Nested objects are handled by recursion, so the writer receives each child complete before the
  // next one.
  void ParseObject(int depth) {
    // The root has depth 1, so 64 levels pass and the 65th fails. The printer counts from 0 and
    // allows the same 64.
    if (depth > formdata::MaxDepth) Fail("objects are nested deeper than " + std::to_string(formdata::MaxDepth));
    SkipSpace(false);
    const TMark nameAt = Here();
    std::string first = Ident("a component name or class name after 'object'");
    SkipSpace(false);
    std::string name, className;
    if (Peek() == ':') {
      Advance();
      SkipSpace(false);
      name = std::move(first);
      className = Ident("a class name after ':'");
    } else {
      className = std::move(first);
    }
    if (SameText(name, "end") || SameText(name, "object")) FailAt(nameAt, "'" + name + "' cannot name a component");
    // FNames spans the whole form, so two components clash even under different parents, and
    // Button1 clashes with BUTTON1. Unnamed components may repeat.
    if (!name.empty() && !FNames.insert(name).second) FailAt(nameAt, "a component named " + name + " already exists");
    ExpectLineEnd();
    FWriter.BeginObject(className, name);

    // Belongs to this object alone, unlike FNames, so a nested object may set the same properties
    // again.
    NameSet properties;
    bool inChildren = false;
    while (true) {
      SkipSpace();
      if (AtEnd()) Fail("the text ends inside object " + (name.empty() ? className : name) + " (missing 'end')");
      // Keywords are tried before property names, so a property name cannot begin with the part
      // end or object.
      if (TakeKeyword("end")) {
        ExpectLineEnd();
        break;
      }
      if (TakeKeyword("object")) {
        // The end of the properties must be written once, before the first child. inChildren
        // records that this was done; an object without children gets it after the loop instead.
        if (!inChildren) FWriter.EndProperties();
        inChildren = true;
        ParseObject(depth + 1);
        continue;
      }
      if (inChildren) Fail("properties must come before the nested objects");
      const TMark propertyAt = Here();
      const std::string property = DottedIdent();
      if (!properties.insert(property).second) FailAt(propertyAt, "property " + property + " is given twice");
      Expect('=', "'=' after the property name");
      SkipSpace(false);
      FWriter.PropertyName(property);
      ParseValue();
      ExpectLineEnd();
    }
    if (!inChildren) FWriter.EndProperties();
    FWriter.EndObject();
  }

  std::string DottedIdent() {
    std::string name = Ident("a property name, 'object' or 'end'");
    while (Peek() == '.') {
      Advance();
      name += '.';
      name += Ident("a property name after '.'");
    }
    if (name.size() > 255) Fail("a property name is longer than 255 characters");
    return name;
  }

  // The first character selects the kind of value. The special words are compared without regard
  // to case, so true and NIL work too, and a word that matches none of them is written as an
  // identifier.
  void ParseValue() {
    const char c = Peek();
    if (c == '\'' || c == '#') {
      FWriter.String(ParseString());
    } else if (c == '[') {
      ParseSet();
    } else if (c == '{') {
      ParseHex();
    } else if (c == '-' || c == '+' || c == '$' || IsDigit(c)) {
      ParseNumber();
    } else if (IsLetter(c)) {
      const std::string word = Ident("a value");
      if (SameText(word, "True") || SameText(word, "False")) {
        FWriter.Boolean(SameText(word, "True"));
      } else if (SameText(word, "nil")) {
        FWriter.Nil();
      } else if (SameText(word, "file") && StartsFileValue()) {
        ParseFile();
      } else {
        FWriter.Ident(word);
      }
    } else {
      Fail("expected a value");
    }
  }

  // Joins quoted parts and character codes that touch one another: 'It''s'#13#10 gives It's, a
  // carriage return and a line feed. A blank outside the quotes ends the string. With neither a
  // quote nor # at the cursor the result is empty.
  std::string ParseString() {
    std::string out;
    while (true) {
      if (Peek() == '\'') {
        Advance();
        while (true) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail("unterminated string");
          if (Peek() == '\'') {
            // A doubled quote stands for one: the first is skipped here and the second is appended
            // below.
            if (Peek(1) != '\'') break;
            Advance();
          }
          out += Peek();
          Advance();
        }
        Advance();
      } else if (Peek() == '#') {
        Advance();
        if (!IsDigit(Peek())) Fail("expected a character code after '#'");
        int code = 0;
        while (IsDigit(Peek())) {
          code = code * 10 + (Peek() - '0');
          // Tested after each digit, so code stays below 2560 and a long row of digits cannot
          // overflow it.
          if (code > 255) Fail("a character code must lie in 0 .. 255");
          Advance();
        }
        out += static_cast<char>(static_cast<unsigned char>(code));
      } else {
        return out;
      }
    }
  }

  // The set must stand on one line, as blanks are skipped without line ends. [] gives an empty
  // set, and a trailing comma fails because a member must follow it. members keeps the written
  // order; seen finds duplicates whatever their case.
  void ParseSet() {
    Advance();
    std::vector<std::string> members;
    NameSet seen;
    SkipSpace(false);
    if (Peek() != ']') {
      while (true) {
        SkipSpace(false);
        members.push_back(Ident("a set member"));
        if (!seen.insert(members.back()).second) Fail("set member " + members.back() + " is given twice");
        SkipSpace(false);
        if (Peek() == ']') break;
        Expect(',', "',' or ']' in a set");
      }
    }
    Advance();
    FWriter.Set(members);
  }

  // This value may span lines and hold comments, since SkipSpace runs with its default between the
  // pairs. The two digits of a pair must touch: 4F gives 4 * 16 + 15 = 79.
  void ParseHex() {
    Advance();
    std::vector<std::uint8_t> bytes;
    while (true) {
      SkipSpace();
      if (AtEnd()) Fail("unterminated binary value (missing '}')");
      if (Peek() == '}') break;
      const int high = HexDigit(Peek());
      const int low = HexDigit(Peek(1));
      if (high < 0 || low < 0) Fail("expected pairs of hex digits and a closing '}'");
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      Advance();
      Advance();
    }
    Advance();
    FWriter.Binary(bytes);
  }

  void ParseNumber() {
    const std::size_t start = FPos;
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') {
      negative = Peek() == '-';
      Advance();
    }
    if (Peek() == '$') {
      Advance();
      std::uint64_t v = 0;
      int digits = 0;
      while (HexDigit(Peek()) >= 0) {
        v = v * 16 + static_cast<std::uint64_t>(HexDigit(Peek()));
        if (++digits > 8) Fail("a hex number has at most 8 digits");
        Advance();
      }
      if (digits == 0) Fail("expected hex digits after '$'");
      // $80000000 .. $FFFFFFFF are the bit patterns of negative values.
      auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
      if (negative) {
        // The lowest value has no positive counterpart in 32 bits. Others can be negated: -$10
        // gives -16, and -$FFFFFFFF gives 1.
        if (value == std::numeric_limits<std::int32_t>::min()) Fail("number out of the 32-bit range");
        value = -value;
      }
      FWriter.Integer(static_cast<std::int32_t>(value));
      return;
    }
    if (!IsDigit(Peek())) Fail("expected digits");
    while (IsDigit(Peek())) Advance();
    bool isFloat = false;
    // A point counts only with a digit after it. In "1." the number ends before the point, and
    // ExpectLineEnd then rejects the point.
    if (Peek() == '.' && IsDigit(Peek(1))) {
      isFloat = true;
      Advance();
      while (IsDigit(Peek())) Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      isFloat = true;
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (!IsDigit(Peek())) Fail("expected digits in the exponent");
      while (IsDigit(Peek())) Advance();
    }
    if (IsLetter(Peek())) Fail("unexpected character after a number");
    std::string_view literal = FText.substr(start, FPos - start);
    // std::from_chars accepts a minus sign but not a plus sign.
    if (literal.front() == '+') literal.remove_prefix(1);
    if (isFloat) {
      Extended value = 0;
      const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
      if (ec != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value))
        Fail("number " + std::string(literal) + " is out of the extended-precision range");
      FWriter.Float(value);
    } else {
      std::int32_t value = 0;
      const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
      if (ec != std::errc() || end != literal.data() + literal.size())
        Fail("number " + std::string(literal) + " is out of the 32-bit range");
      FWriter.Integer(value);
    }
  }

  // `file` starts a file value when a string, or a class name and a string,
  // follow on the same line; otherwise it is a plain identifier.
  bool StartsFileValue() const {
    // Looks ahead with its own index, so the cursor stays just after the word file whatever the
    // answer.
    std::size_t p = FPos;
    auto skip = [&] {
      while (p < FText.size() && (FText[p] == ' ' || FText[p] == '\t')) ++p;
    };
    skip();
    if (p < FText.size() && FText[p] == '\'') return true;
    if (p >= FText.size() || !IsLetter(FText[p])) return false;
    while (p < FText.size() && (IsLetter(FText[p]) || IsDigit(FText[p]))) ++p;
    skip();
    return p < FText.size() && FText[p] == '\'';
  }

  void ParseFile() {
    SkipSpace(false);
    std::string className;
    if (IsLetter(Peek())) {
      className = Ident("a graphic class name");
      SkipSpace(false);
    }
    const std::string path = ParseString();
    if (path.empty()) Fail("a file value needs a path");
    if (!FOptions.LoadFile) Fail("file values are not allowed here (no file loader)");
    std::vector<std::uint8_t> bytes;
    try {
      bytes = FOptions.LoadFile(path);
    } catch (const Exception& e) {
      // Turns the loader's error into a parser error with the position in the text. Exceptions not
      // derived from Exception pass through.
      Fail(e.Message());
    }
    // Without a class name the value is the file's bare bytes; with one they are wrapped in a
    // picture record that names the graphic class.
    if (className.empty()) {
      FWriter.Binary(bytes);
    } else {
      if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) Fail("file " + path + " is too large");
      FWriter.Binary(formdata::WritePictureRecord(className, bytes));
    }
  }

  std::string_view FText;
  const TFormTextOptions& FOptions;
  std::size_t FPos = 0;
  std::size_t FLine = 1;
  std::size_t FLineStart = 0;
  NameSet FNames;
  formdata::TFormDataWriter FWriter;
};

// Writes the form that ParseString reads back to the same bytes. Quotes close before a control
// character and open again after it: a, line feed, b becomes 'a'#10'b'. Printable text after a
// code is thus quoted, so a digit there is not read as part of the code.
void AppendString(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += "''";
    return;
  }
  bool quoted = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(c);
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      if (ch == '\'') out += '\'';
      out += ch;
    }
  }
  if (quoted) out += '\'';
}

void AppendFloat(std::string& out, Extended value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Without a point or an exponent the compiler would read the text as an integer, so 5 is printed
  // as 5.0.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out += text;
}

class TTextPrinter {
 public:
  explicit TTextPrinter(std::span<const std::uint8_t> data) : FParser(data, "form data") {}

  std::string Print() {
    std::string className, name;
    if (!FParser.NextObject(className, name)) Raise<EReadError>("form data: there is no root object");
    PrintObject(className, name, 0);
    FParser.ExpectEnd();
    return std::move(FOut);
  }

 private:
  void Indent(int level) { FOut.append(static_cast<std::size_t>(level) * 2, ' '); }

  void PrintObject(const std::string& className, const std::string& name, int level) {
    if (level >= formdata::MaxDepth)
      Raise<EReadError>("form data: objects are nested deeper than " + std::to_string(formdata::MaxDepth));
    Indent(level);
    FOut += "object " + (name.empty() ? className : name + ": " + className) + "\n";
    std::string property;
    // The properties must be read to their end before the children, since NextProperty consumes
    // the zero byte that stands between the two lists.
    while (FParser.NextProperty(property)) {
      Indent(level + 1);
      FOut += property + " = ";
      PrintValue(FParser.ReadValue(), level + 1);
      FOut += '\n';
    }
    std::string childClass, childName;
    while (FParser.NextObject(childClass, childName)) PrintObject(childClass, childName, level + 1);
    Indent(level);
    FOut += "end\n";
  }

  void PrintValue(const TValue& v, int level) {
    switch (v.Type) {
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
        FOut += std::to_string(v.Int);
        break;
      case TValueType::vaExtended:
        AppendFloat(FOut, v.Float);
        break;
      case TValueType::vaString:
        AppendString(FOut, v.Text);
        break;
      case TValueType::vaIdent:
        FOut += v.Text;
        break;
      case TValueType::vaFalse:
        FOut += "False";
        break;
      case TValueType::vaTrue:
        FOut += "True";
        break;
      case TValueType::vaNil:
        FOut += "nil";
        break;
      case TValueType::vaSet:
        FOut += '[';
        for (std::size_t i = 0; i < v.Members.size(); ++i) FOut += (i != 0 ? ", " : "") + v.Members[i];
        FOut += ']';
        break;
      case TValueType::vaBinary: {
        static const char digits[] = "0123456789ABCDEF";
        if (v.Bytes.empty()) {
          FOut += "{}";
          break;
        }
        FOut += "{";
        for (std::size_t i = 0; i < v.Bytes.size(); ++i) {
          // Starts a new line after each 32 bytes, one level deeper than the property: 33 bytes
          // make lines of 32 and 1. ParseHex skips these breaks.
          if (i % 32 == 0) {
            FOut += '\n';
            Indent(level + 1);
          }
          FOut += digits[v.Bytes[i] >> 4];
          FOut += digits[v.Bytes[i] & 15];
        }
        FOut += '\n';
        Indent(level);
        FOut += '}';
        break;
      }
    }
  }

  formdata::TFormDataParser FParser;
  std::string FOut;
};

}  // namespace

std::vector<std::uint8_t> ObjectTextToBinary(std::string_view text, const TFormTextOptions& options) {
  return TranslateOutOfMemory([&] { return TTextCompiler(text, options).Compile(); });
}

std::string ObjectBinaryToText(std::span<const std::uint8_t> data) {
  return TranslateOutOfMemory([&] { return TTextPrinter(data).Print(); });
}

}  // namespace swivlet
