/*
 * Turns one line of JSON into a load, transcribe or bench command, and writes an answer out as one
 * JSON object. Reading has two stages: LineReader goes through the whole line, checks the tag and
 * keeps the other fields in order, then build picks out the fields that tag knows and converts
 * them. Whatever the reader refuses is therefore reported before anything build refuses, wherever
 * it stands in the line. Reader failures name a line and column, field failures don't; read_cmd
 * catches both and returns their text.
 */
#include "command.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace vantle::voice {

namespace {

// The count starts here and fails on reaching zero, so 127 open levels pass and the 128th is
// refused. The command object itself is one of them. This bounds how deep read_value can recurse.
constexpr int kMaxDepth = 128;

// A failure while reading the line; its text ends with the position.
struct ReadError {
  std::string message;
};

// For integers the kind tells the sign: U64 is zero or above, I64 is below zero. F64 also takes
// "-0" and integers too large for either.
enum class Kind { Null, Bool, U64, I64, F64, Str, Seq, Map };

// One field value as read; nested arrays and objects keep only their kind.
struct Value {
  // Says which of the members below counts; the others keep their defaults.
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
};

// Shortest round-trip digits, never in exponent form, with ".0" added to whole
// numbers: the way the protocol's reader names a fraction in its messages.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // In fixed form the largest double has 309 digits and the smallest ones need about 330
  // characters, so the buffer can't run short.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // 1e3 comes out as "1000" and becomes "1000.0", which tells it from the integer 1000 in a
  // message.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A string in quotes: in the reader's debug form for messages, or as JSON for answers.
enum class Quote { Debug, Json };

// Escapes byte by byte. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is in both
// forms.
std::string quoted(std::string_view s, Quote q) {
  static const char* hex = "0123456789abcdef";
  const bool json = q == Quote::Json;
  std::string out = "\"";
  // The unsigned type matters: as negative chars, the bytes of UTF-8 text would count as below
  // 0x20 and be escaped.
  for (unsigned char c : s) {
    const char* short_form = nullptr;
    switch (c) {
      case '"':
        short_form = "\\\"";
        break;
      case '\\':
        short_form = "\\\\";
        break;
      case '\n':
        short_form = "\\n";
        break;
      case '\r':
        short_form = "\\r";
        break;
      case '\t':
        short_form = "\\t";
        break;
      case '\0':
        // The two forms differ in their short escapes: JSON has none for the zero byte, the debug
        // form none for \b and \f. Those left null get the numeric escape below.
        short_form = json ? nullptr : "\\0";
        break;
      case '\b':
        short_form = json ? "\\b" : nullptr;
        break;
      case '\f':
        short_form = json ? "\\f" : nullptr;
        break;
      default:
        break;
    }
    if (short_form != nullptr) {
      out += short_form;
    } else if (c < 0x20 || (!json && c == 0x7F)) {
      out += json ? "\\u00" : "\\u{";
      if (json || c >= 0x10) out += hex[c >> 4];
      out += hex[c & 15];
      if (!json) out += '}';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Value kind_only(Kind k) {
  Value v;
  v.kind = k;
  return v;
}

std::string unexpected_text(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.b ? "boolean `true`" : "boolean `false`";
    case Kind::U64:
      return "integer `" + std::to_string(v.u) + "`";
    case Kind::I64:
      return "integer `" + std::to_string(v.i) + "`";
    case Kind::F64:
      return "floating point `" + float_text(v.f) + "`";
    case Kind::Str:
      return "string " + quoted(v.s, Quote::Debug);
    case Kind::Seq:
      return "sequence";
    case Kind::Map:
      return "map";
  }
  return "value";
}

// An integer 5 where text is wanted gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + unexpected_text(v) + ", expected " + std::string(expected);
}

// A cursor over a line it doesn't own, good for one read_command. pos_ is the next byte not yet
// taken, and error columns are worked out from it, so whether a method steps before or after it
// throws is part of the message. A throw leaves position and depth as they are, and the reader is
// then done with.
class LineReader {
 public:
  explicit LineReader(std::string_view in) : in_(in) {}

  // The object's tag and its other fields in line order.
  struct Tagged {
    // Once read_command has returned, this is one of the three names read_variant_name accepts.
    std::string tag;
    // Repeated and unknown names are kept too; build decides what to do with them.
    std::vector<std::pair<std::string, Value>> fields;
  };

  Tagged read_command() {
    const int c = skip_ws();
    Tagged out;
    if (c == '{') {
      // The level is entered before the bracket is taken, so a depth error points at the bracket
      // itself.
      enter_nested();
      ++pos_;
      read_tagged_object(out);
      // read_tagged_object has taken the closing brace, so the level is given back here.
      ++depth_;
    } else if (c == '[') {
      enter_nested();
      ++pos_;
      ++depth_;
      // Only an object is a command; end the list where the reader would.
      if (skip_ws() == ']') ++pos_;
      throw at_pos(invalid_type(kind_only(Kind::Seq), "internally tagged enum Cmd"));
    } else {
      // The value is read in full first, so a malformed one is reported as such and only a
      // well-formed one as the wrong type.
      Value v = read_value();
      throw at_pos(invalid_type(v, "internally tagged enum Cmd"));
    }
    if (skip_ws() != -1) throw at_peek("trailing characters");
    return out;
  }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = kMaxDepth;

  // The result is an int so that -1 for the end can't be confused with a byte; the cast keeps 0xFF
  // at 255.
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  // The byte returned is looked at, not taken: pos_ still points to it.
  int skip_ws() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
    return peek();
  }

  ReadError positioned(std::string msg, size_t index) const {
    size_t line_start = 0;
    size_t line = 1;
    for (size_t k = 0; k < index; ++k)
      if (in_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    return {msg + " at line " + std::to_string(line) + " column " +
            std::to_string(index - line_start)};
  }
  // Where the reader stands (after the last byte it took) ...
  ReadError at_pos(std::string msg) const { return positioned(std::move(msg), pos_); }
  // ... or at the byte it is looking at.
  ReadError at_peek(std::string msg) const {
    // Counts the byte looked at as if it were taken; at the end of the line there is none, so the
    // minimum holds the column at the last byte.
    return positioned(std::move(msg), std::min(in_.size(), pos_ + 1));
  }

  void enter_nested() {
    if (--depth_ == 0) throw at_peek("recursion limit exceeded");
  }

  // A failure noticed by the command builder inside the object: the reader
  // first steps over what closes the object, then reports where it stands.
  [[noreturn]] void fail_in_object(std::string msg) {
    if (skip_ws() == '}') ++pos_;
    throw at_pos(std::move(msg));
  }

  // Steps to the next key; false at the closing brace (not taken).
  bool next_key(bool& first, const char* eof_msg) {
    // On true the reader stands on the key's opening quote, which the caller must step over before
    // read_string.
    const int c = skip_ws();
    if (c == -1) throw at_peek(eof_msg);
    if (c == '}') return false;
    // Just the first key may come without a comma before it. The flag belongs to the caller, so
    // each object keeps its own.
    if (first) {
      first = false;
      if (c != '"') throw at_peek("key must be a string");
      return true;
    }
    if (c != ',') throw at_peek("expected `,` or `}`");
    ++pos_;
    const int d = skip_ws();
    if (d == '"') return true;
    // A brace is fine in place of a first key, as in {}, but not after a comma.
    if (d == '}') throw at_peek("trailing comma");
    if (d == -1) throw at_peek("EOF while parsing a value");
    throw at_peek("key must be a string");
  }

  void colon() {
    const int c = skip_ws();
    if (c == ':') {
      ++pos_;
      return;
    }
    if (c == -1) throw at_peek("EOF while parsing an object");
    throw at_peek("expected `:`");
  }

  // The tag may stand anywhere in the object, since fields met before it are kept as well. Its
  // name is checked as soon as it is read, before the fields that follow.
  void read_tagged_object(Tagged& out) {
    bool first = true;
    bool have_tag = false;
    while (next_key(first, "EOF while parsing an object")) {
      ++pos_;
      std::string key = read_string();
      if (key == "cmd") {
        // Thrown before the second value is looked at, so that value's own faults go unreported.
        if (have_tag) fail_in_object("duplicate field `cmd`");
        colon();
        out.tag = read_variant_name();
        have_tag = true;
      } else {
        colon();
        out.fields.emplace_back(std::move(key), read_value());
      }
    }
    // The loop has stopped on the brace, which fail_in_object takes: {} is reported at column 2.
    if (!have_tag) fail_in_object("missing field `cmd`");
    ++pos_;  // the closing brace
  }

  std::string read_variant_name() {
    const int c = skip_ws();
    if (c == -1) throw at_peek("EOF while parsing a value");
    if (c != '"') {
      Value v;
      // A scalar is read whole, so the message can quote it and the position comes after it. For a
      // list or an object just the kind is named and nothing is taken, so the position stays
      // before the bracket.
      switch (c) {
        case 'n':
        case 't':
        case 'f':
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          v = read_value();
          break;
        case '[':
          v.kind = Kind::Seq;
          break;
        case '{':
          v.kind = Kind::Map;
          break;
        default:
          throw at_peek("expected value");
      }
      throw at_pos(invalid_type(v, "variant identifier"));
    }
    ++pos_;
    std::string name = read_string();
    // Keep these names in step with build, which takes any tag other than load and transcribe for
    // bench.
    if (name != "load" && name != "transcribe" && name != "bench")
      throw at_pos("unknown variant `" + name + "`, expected one of `load`, `transcribe`, `bench`");
    return name;
  }

  // Checks the rest of a literal whose first letter the caller has taken. Each byte is taken
  // before it is compared, so "nul1" fails at column 4. What follows the literal is left to the
  // caller: in "truex" the x is refused there.
  void ident(std::string_view rest) {
    for (char want : rest) {
      if (pos_ >= in_.size()) throw at_pos("EOF while parsing a value");
      if (in_[pos_++] != want) throw at_pos("expected ident");
    }
  }

  Value read_value() {
    const int c = skip_ws();
    Value v;
    switch (c) {
      case -1:
        throw at_peek("EOF while parsing a value");
      case 'n':
        ++pos_;
        ident("ull");
        v.kind = Kind::Null;
        return v;
      case 't':
        ++pos_;
        ident("rue");
        v.kind = Kind::Bool;
        v.b = true;
        return v;
      case 'f':
        ++pos_;
        ident("alse");
        v.kind = Kind::Bool;
        v.b = false;
        return v;
      case '-':
        ++pos_;
        // The minus sign is already taken; false tells read_number to start its text one byte
        // back.
        return read_number(false);
      case '"':
        ++pos_;
        v.kind = Kind::Str;
        v.s = read_string();
        return v;
      case '[': {
        enter_nested();
        ++pos_;
        bool first = true;
        for (;;) {
          const int d = skip_ws();
          if (d == -1) throw at_peek("EOF while parsing a list");
          if (d == ']') break;
          if (first) {
            first = false;
          } else if (d == ',') {
            ++pos_;
            const int e = skip_ws();
            if (e == ']') throw at_peek("trailing comma");
            if (e == -1) throw at_peek("EOF while parsing a value");
          } else {
            throw at_peek("expected `,` or `]`");
          }
          // Read for its syntax alone: the element's value is dropped, and the list keeps nothing
          // but its kind.
          read_value();
        }
        ++pos_;
        // Gives back the level taken by enter_nested, so the limit applies to depth and not to the
        // number of lists in a line.
        ++depth_;
        v.kind = Kind::Seq;
        return v;
      }
      case '{': {
        enter_nested();
        ++pos_;
        bool first = true;
        while (next_key(first, "EOF while parsing an object")) {
          ++pos_;
          // Keys inside a nested value are checked as strings but not compared, so they may
          // repeat.
          read_string();
          colon();
          read_value();
        }
        ++pos_;
        ++depth_;
        v.kind = Kind::Map;
        return v;
      }
      default:
        if (c >= '0' && c <= '9') return read_number(true);
        throw at_peek("expected value");
    }
  }

  Value read_number(bool positive) {
    // The text handed to strtod has to include the minus sign.
    const size_t start = positive ? pos_ : pos_ - 1;
    if (pos_ >= in_.size()) throw at_pos("EOF while parsing a value");
    const char first = in_[pos_++];
    bool is_float = false;
    bool overflow = false;
    uint64_t mag = 0;
    if (first == '0') {
      // A leading zero must stand alone: 0 and 0.5 pass, 01 doesn't.
      if (peek() >= '0' && peek() <= '9') throw at_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      mag = static_cast<uint64_t>(first - '0');
      while (peek() >= '0' && peek() <= '9') {
        const auto d = static_cast<uint64_t>(in_[pos_] - '0');
        // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161 a next
        // digit of 5 still fits, giving the largest uint64_t, while 6 lowers the bound by one and
        // sets overflow. The remaining digits are still taken, because the number is then read as
        // a fraction.
        if (!overflow && mag > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) mag = mag * 10 + d;
        ++pos_;
      }
    } else {
      throw at_pos("invalid number");
    }
    if (peek() == '.') {
      is_float = true;
      ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) {
        if (peek() == -1) throw at_peek("EOF while parsing a value");
        throw at_peek("invalid number");
      }
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (pos_ >= in_.size()) throw at_pos("EOF while parsing a value");
      // The digit is taken before it is checked, so a bad one counts in the column, as at_peek
      // would count it.
      const char d = in_[pos_++];
      if (!(d >= '0' && d <= '9')) throw at_pos("invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }

    Value v;
    if (is_float || overflow) {
      // strtod needs a terminator, which a piece of the line doesn't have.
      const std::string text(in_.substr(start, pos_ - start));
      v.kind = Kind::F64;
      v.f = std::strtod(text.c_str(), nullptr);
      // 1e999 is refused here; a number too small for a double is not an error and comes out as
      // zero or close to it.
      if (std::isinf(v.f)) throw at_pos("number out of range");
      return v;
    }
    if (positive) {
      v.kind = Kind::U64;
      v.u = mag;
    } else if (mag == 0 || mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
      // "-0" and integers below the signed range are read as fractions.
      v.kind = Kind::F64;
      v.f = -static_cast<double>(mag);
    } else {
      v.kind = Kind::I64;
      // The magnitude 9223372036854775808 has no positive int64_t to negate, so the minimum is
      // named directly.
      v.i = mag == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                ? std::numeric_limits<int64_t>::min()
                : -static_cast<int64_t>(mag);
    }
    return v;
  }

  // Appends one code point as one to four bytes: U+20AC takes the third branch and gives E2 82 AC.
  // The callers pass no surrogates.
  static void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  uint16_t hex4() {
    if (pos_ + 4 > in_.size()) {
      // With fewer than four bytes left, the position moves to the end of the line without looking
      // at them.
      pos_ = in_.size();
      throw at_pos("EOF while parsing a string");
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in_[pos_++];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        throw at_pos("invalid escape");
      n = static_cast<uint16_t>((n << 4) | d);
    }
    return n;
  }

  // After the opening quote; leaves the reader after the closing one.
  std::string read_string() {
    // Collects the decoded text: escapes are resolved, other bytes from 0x20 up are copied as they
    // stand.
    std::string out;
    for (;;) {
      if (pos_ >= in_.size()) throw at_pos("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Such bytes have to be written as escapes; the byte is taken first, so the column includes
      // it.
      if (c < 0x20) {
        ++pos_;
        throw at_pos("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= in_.size()) throw at_pos("EOF while parsing a string");
      const char e = in_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const uint16_t n1 = hex4();
          // The second half of a pair can't come first.
          if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw at_pos("lone leading surrogate in hex escape");
          if (n1 >= 0xD800 && n1 <= 0xDBFF) {
            for (char want : {'\\', 'u'}) {
              if (pos_ >= in_.size()) throw at_pos("EOF while parsing a string");
              if (in_[pos_++] != want) throw at_pos("unexpected end of hex escape");
            }
            const uint16_t n2 = hex4();
            if (n2 < 0xDC00 || n2 > 0xDFFF) throw at_pos("lone leading surrogate in hex escape");
            // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, which join to 0xF600,
            // and adding 0x10000 gives U+1F600.
            put_utf8(out, 0x10000 + ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)));
          } else {
            put_utf8(out, n1);
          }
          break;
        }
        default:
          throw at_pos("invalid escape");
      }
    }
  }
};

// Building a command from its fields: these failures carry no position.
struct FieldError {
  std::string message;
};

// Null is refused here, so a required text field can't be given as null.
std::string take_string(const Value& v) {
  if (v.kind != Kind::Str) throw FieldError{invalid_type(v, "a string")};
  return v.s;
}

std::optional<std::string> take_opt_string(const Value& v) {
  // An explicit null gives the same empty result as no value.
  if (v.kind == Kind::Null) return std::nullopt;
  return take_string(v);
}

std::optional<int32_t> take_opt_i32(const Value& v) {
  constexpr auto lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Numbers written as fractions are refused even when whole: 4.0 has kind F64 and falls to the
  // default branch, and so does -0.
  switch (v.kind) {
    case Kind::Null:
      return std::nullopt;
    case Kind::U64:
      if (v.u > static_cast<uint64_t>(hi))
        throw FieldError{"invalid value: " + unexpected_text(v) + ", expected i32"};
      return static_cast<int32_t>(v.u);
    case Kind::I64:
      if (v.i < lo || v.i > hi)
        throw FieldError{"invalid value: " + unexpected_text(v) + ", expected i32"};
      return static_cast<int32_t>(v.i);
    default:
      throw FieldError{invalid_type(v, "i32")};
  }
}

// Any kind of number will do, so 3 and 3.0 give the same float; digits beyond a float's precision
// are rounded away.
std::optional<float> take_opt_f32(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return std::nullopt;
    case Kind::U64:
      return static_cast<float>(v.u);
    case Kind::I64:
      return static_cast<float>(v.i);
    case Kind::F64:
      return static_cast<float>(v.f);
    default:
      throw FieldError{invalid_type(v, "f32")};
  }
}

bool take_bool(const Value& v) {
  if (v.kind != Kind::Bool) throw FieldError{invalid_type(v, "a boolean")};
  return v.b;
}

// Walks the fields in line order: a repeated known field or a value of the
// wrong type stops at the first one; unknown keys are skipped.
template <class Take>
void field_once(const std::string& name, bool& seen, Take take) {
  if (seen) throw FieldError{"duplicate field `" + name + "`"};
  // Marks the field by its presence, not its value: a null followed by a number is still a
  // duplicate.
  seen = true;
  take();
}

// Absent optional fields keep the defaults of the command's type. The flags, not the values, tell
// whether a field was given, so an empty model passes as present.
Cmd build(const LineReader::Tagged& t) {
  if (t.tag == "load") {
    LoadCmd c;
    bool model = false, threads = false;
    for (auto& [k, v] : t.fields) {
      if (k == "model")
        field_once(k, model, [&] { c.model = take_string(v); });
      else if (k == "threads")
        field_once(k, threads, [&] { c.threads = take_opt_i32(v); });
    }
    // Checked after the loop, so a bad value elsewhere is reported first: a load with text for
    // threads and no model fails on threads.
    if (!model) throw FieldError{"missing field `model`"};
    return c;
  }
  if (t.tag == "transcribe") {
    TranscribeCmd c;
    // lang and prompt may be null, audio and full_window may not.
    bool audio = false, lang = false, prompt = false, full = false;
    for (auto& [k, v] : t.fields) {
      if (k == "audio")
        field_once(k, audio, [&] { c.audio = take_string(v); });
      else if (k == "lang")
        field_once(k, lang, [&] { c.lang = take_opt_string(v); });
      else if (k == "prompt")
        field_once(k, prompt, [&] { c.prompt = take_opt_string(v); });
      else if (k == "full_window")
        field_once(k, full, [&] { c.full_window = take_bool(v); });
    }
    if (!audio) throw FieldError{"missing field `audio`"};
    return c;
  }
  // The tag left over is bench. Its one field is optional, so the command can consist of the tag
  // alone.
  BenchCmd c;
  bool seconds = false;
  for (auto& [k, v] : t.fields)
    if (k == "seconds") field_once(k, seconds, [&] { c.seconds = take_opt_f32(v); });
  return c;
}

}  // namespace

std::expected<Cmd, std::string> read_cmd(std::string_view line) {
  try {
    LineReader reader(line);
    // The line is read to its end before build starts, so trailing characters are reported ahead
    // of a missing or mistyped field.
    return build(reader.read_command());
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  } catch (const FieldError& e) {
    return std::unexpected(e.message);
  }
}

// Leaves out absent parts instead of writing null. Because ok is written in every case, error and
// ms can bring a comma after them and text one before it: a failure with just an error gives
// {"error":"x","ok":false}. Line breaks inside texts are escaped, so the answer stays on one line.
std::string answer_json(const HelperAnswer& a) {
  std::string out = "{";
  if (a.error) {
    out += "\"error\":";
    out += quoted(*a.error, Quote::Json);
    out += ',';
  }
  if (a.ms) out += "\"ms\":" + std::to_string(*a.ms) + ",";
  out += a.ok ? "\"ok\":true" : "\"ok\":false";
  if (a.text) {
    out += ",\"text\":";
    out += quoted(*a.text, Quote::Json);
  }
  out += '}';
  return out;
}

}  // namespace vantle::voice
