/*
 * Reads JSON text strictly into nlohmann values, and turns such values into C++ types, error
 * messages or text again. The readers end up in Parser, a cursor over the caller's text:
 * parse_value picks a branch by the first byte, and arrays and objects call it again for their
 * contents with a greater depth. The first error ends the parse and travels up through
 * std::expected, with the line and column worked out from pos_ at that moment. The typed readers
 * and printers work on values already built and share no state with the parser.
 */
#include "util/json.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "util/json_cursor.h"

namespace vantle {

std::string JsonError::text() const {
  return fmt::format("{} at line {} column {}", what, line, column);
}

namespace {

// A small recursive-descent parser. Positions count bytes; the column is the
// one of the last byte read, 0 before the first byte of a line.
template <typename J>
class Parser : private JsonCursor {
 public:
  // Keeps a view of the text and no copy, so the text must outlive the parser.
  explicit Parser(std::string_view s) : JsonCursor(s) {}

  std::expected<J, JsonError> parse_document() {
    skip_ws();
    auto v = parse_value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ < s_.size()) {
      // Steps over the first surplus byte so that the reported column is the one of that byte.
      advance();
      return err("trailing characters");
    }
    return v;
  }

  // A document that is one array, its elements handed out one by one.
  std::expected<bool, JsonError> parse_elements(const JsonElementFn<J>& each) {
    skip_ws();
    if (at_end() || peek() != '[') {
      // Starts again from the first byte, so a text that is no array gets the same checks and
      // error positions as in parse_json_strict.
      pos_ = 0;
      auto v = parse_document();
      if (!v) return std::unexpected(v.error());
      return false;
    }
    advance();
    skip_ws();
    if (at_end()) return err("EOF while parsing a list");
    if (peek() == ']') {
      advance();
    } else {
      for (std::size_t i = 0;; ++i) {
        // Depth 1 is what parse_array would pass for the elements of an outermost array, so the
        // nesting limit falls at the same place on both paths.
        auto v = parse_value(1);
        if (!v) return std::unexpected(v.error());
        // The element is handed over before the rest of the text is checked. The callback may
        // therefore have run for several elements when an error comes back, and a caller that
        // needs all or nothing must discard them itself.
        each(i, std::move(*v));
        skip_ws();
        if (at_end()) return err("EOF while parsing a list");
        char c = peek();
        advance();
        if (c == ']') break;
        if (c != ',') return err("expected `,` or `]`");
        skip_ws();
        if (!at_end() && peek() == ']') {
          advance();
          return err("trailing comma");
        }
      }
    }
    skip_ws();
    if (pos_ < s_.size()) {
      advance();
      return err("trailing characters");
    }
    return true;
  }

 private:
  // The outermost container has depth 0 and one at depth 128 is refused, so 128 nested containers
  // pass and the 129th fails. This bounds the recursion, and with it the stack that a deeply
  // nested text can use.
  static constexpr int kMaxDepth = 128;

  // Line and column are derived from the bytes before pos_. Callers that blame a byte therefore
  // advance past it first, while those that report an EOF leave the cursor where it is.
  std::unexpected<JsonError> err(std::string what) const {
    return std::unexpected(JsonError{std::move(what), line(), column()});
  }
  void skip_ws() { ws(); }

  // Expects the cursor on the first byte of the value, with blanks already skipped by the caller,
  // since a blank here is "expected value". The depth is the number of containers around the
  // value.
  std::expected<J, JsonError> parse_value(int depth) {
    if (at_end()) return err("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        return J(std::move(*s));
      }
      case 't':
        return parse_ident("true", J(true));
      case 'f':
        return parse_ident("false", J(false));
      case 'n':
        return parse_ident("null", J(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        advance();
        return err("expected value");
    }
  }

  // Compares byte by byte so that an error lands on the first wrong byte: "trux" fails at column
  // 4, and "tru" is an EOF. What follows the word is left to the caller, so in "truex" the x is
  // refused as trailing characters.
  std::expected<J, JsonError> parse_ident(std::string_view word, J value) {
    for (char w : word) {
      if (at_end()) return err("EOF while parsing a value");
      if (peek() != w) {
        advance();
        return err("expected ident");
      }
      advance();
    }
    return value;
  }

  // Checks the JSON number grammar by hand before converting, because strtod alone would also take
  // forms such as "0x10" or "inf". The cursor must be on a minus sign or a digit.
  std::expected<J, JsonError> parse_number() {
    std::size_t start = pos_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      advance();
    }
    if (at_end()) return err("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone in the integer part: "0" and "0.5" pass, "01" fails at its
      // second byte.
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        return err("invalid number");
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return err("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end()) return err("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) {
        advance();
        return err("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) return err("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) {
        advance();
        return err("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view text = s_.substr(start, pos_ - start);
    // Without fraction or exponent the text is tried as an integer first: signed when it has a
    // minus sign, unsigned otherwise. So 5 is stored as uint64 and -5 as int64, a difference
    // json_as_int relies on. 18446744073709551616, one above the uint64 maximum, makes from_chars
    // fail and goes on to the float path.
    if (!is_float) {
      if (neg) {
        std::int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) return J(v);
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) return J(v);
      }
      // Too large for a 64-bit integer: read as a float, like the reader it replaces.
    }
    // strtod needs a terminating null, which a view into the middle of the text doesn't have.
    std::string buf(text);
    errno = 0;
    double d = std::strtod(buf.c_str(), nullptr);
    // An overflow such as 1e400 comes back as infinity, which JSON can't express, so it is refused
    // here.
    if (!std::isfinite(d)) return err("number out of range");
    return J(d);
  }

  // Writes out only when it returns true; the caller must not read it otherwise.
  static bool hexval(char c, unsigned& out) {
    if (c >= '0' && c <= '9')
      out = c - '0';
    else if (c >= 'a' && c <= 'f')
      out = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      out = c - 'A' + 10;
    else
      return false;
    return true;
  }

  std::expected<unsigned, JsonError> parse_hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return err("EOF while parsing a string");
      unsigned h;
      char c = peek();
      advance();
      if (!hexval(c, h)) return err("invalid escape");
      v = v * 16 + h;
    }
    return v;
  }

  // Picks the shortest UTF-8 form for cp. For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3 and
  // 0x80 | 0x29 = 0xA9. The caller has already excluded surrogates or joined them into one code
  // point.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of a valid UTF-8 sequence starting at p, or 0.
  std::size_t utf8_len(std::size_t p) const {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s_[i]); };
    unsigned char c = b(p);
    std::size_t n;
    unsigned cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else
      return 0;
    // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
    // below from reading past the view.
    if (p + n > s_.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
      if ((b(p + i) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(p + i) & 0x3F);
    }
    // Refuses what has the right bit pattern but is still not UTF-8: forms longer than needed (C0
    // AF decodes to 0x2F, below 0x80), values above 0x10FFFF, and encoded surrogates.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    return n;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. Each round copies
  // a plain run, then deals with the one byte that ended it: a quote, a control byte, an escape or
  // the start of a multi-byte character.
  std::expected<std::string, JsonError> parse_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      // Plain ASCII up to the next quote, backslash or control byte is copied as it stands.
      std::size_t run = pos_;
      while (run < s_.size()) {
        auto b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return err("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (at_end()) return err("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            auto hi = parse_hex4();
            if (!hi) return std::unexpected(hi.error());
            unsigned cp = *hi;
            // A low surrogate has a meaning only after a high one, so it can't come first.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                if (at_end()) return err("EOF while parsing a string");
                return err("unexpected end of hex escape");
              }
              advance();
              advance();
              auto lo = parse_hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return err("lone leading surrogate in hex escape");
              // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) +
              // 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            put_utf8(out, cp);
            break;
          }
          default:
            return err("invalid escape");
        }
        continue;
      }
      // Only bytes from 0x80 up get here, so a result of 1 can't occur: the sequence is copied
      // whole or refused.
      std::size_t n = utf8_len(pos_);
      if (n == 0) {
        advance();
        return err("invalid unicode code point");
      }
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  // Expects the cursor on the opening bracket. The empty array is settled before the loop, so
  // inside it a closing bracket straight after a comma is a trailing comma: "[1,]" fails at column
  // 4.
  std::expected<J, JsonError> parse_array(int depth) {
    if (depth >= kMaxDepth) {
      advance();
      return err("recursion limit exceeded");
    }
    advance();
    J arr = J::array();
    skip_ws();
    if (at_end()) return err("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      return arr;
    }
    while (true) {
      auto v = parse_value(depth + 1);
      if (!v) return v;
      arr.push_back(std::move(*v));
      skip_ws();
      if (at_end()) return err("EOF while parsing a list");
      char c = peek();
      advance();
      if (c == ']') return arr;
      if (c != ',') return err("expected `,` or `]`");
      skip_ws();
      if (!at_end() && peek() == ']') {
        advance();
        return err("trailing comma");
      }
    }
  }

  // Works like parse_array, with a string key and a colon before each value. The keys of one
  // object must differ after their escapes are decoded.
  std::expected<J, JsonError> parse_object(int depth) {
    if (depth >= kMaxDepth) {
      advance();
      return err("recursion limit exceeded");
    }
    advance();
    J obj = J::object();
    // Inserting into the underlying map tells whether the key was new; operator[] on obj would
    // silently replace the earlier value.
    auto& members = obj.template get_ref<typename J::object_t&>();
    skip_ws();
    if (at_end()) return err("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      return obj;
    }
    while (true) {
      skip_ws();
      if (at_end()) return err("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        // The empty object has already returned, so a closing brace at this point can only follow
        // a comma.
        return err(peek_prev_is_close() ? "trailing comma" : "key must be a string");
      }
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (at_end()) return err("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return err("expected `:`");
      }
      advance();
      skip_ws();
      auto v = parse_value(depth + 1);
      if (!v) return v;
      bool added;
      if constexpr (std::is_same_v<J, json>)
        added = members.try_emplace(std::move(*key), std::move(*v)).second;
      else
        added = members.emplace(*key, std::move(*v)).second;
      // The key can still be read here: try_emplace leaves its arguments untouched when the key
      // exists, and the other branch passes the key without moving it. The value has been read by
      // now, so {"a":1,"a":2} is reported at column 12, on the 2.
      if (!added) return err(fmt::format("duplicate field `{}`", *key));
      skip_ws();
      if (at_end()) return err("EOF while parsing an object");
      char c = peek();
      advance();
      if (c == '}') return obj;
      if (c != ',') return err("expected `,` or `}`");
    }
  }

  bool peek_prev_is_close() const { return pos_ > 0 && s_[pos_ - 1] == '}'; }
};

}  // namespace

std::expected<json, JsonError> parse_json_strict(std::string_view text) {
  return Parser<json>(text).parse_document();
}

std::expected<ordered_json, JsonError> parse_ordered_json_strict(std::string_view text) {
  return Parser<ordered_json>(text).parse_document();
}

std::expected<bool, JsonError> parse_json_elements(std::string_view text,
                                                   const JsonElementFn<json>& each) {
  return Parser<json>(text).parse_elements(each);
}

Result<json> parse_json(std::string_view text) {
  auto r = parse_json_strict(text);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

// Names the kind of v and, for scalars other than null, its value, for use inside the messages
// below.
std::string json_type_description(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::string:
      // dump adds the quotes and escapes; the replace handler turns invalid UTF-8 into U+FFFD
      // where the default one would throw.
      return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: {
      double d = v.get<double>();
      std::string s = fmt::format("{}", d);
      // A float that prints like an integer gets ".0", so 5 becomes 5.0 and isn't mistaken for
      // one. The "n" in the set keeps "nan" and "inf" as they are.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {
std::string mismatch(const json& v, std::string_view expected) {
  return json_invalid_type(v, expected);
}
}  // namespace

std::string json_invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_type_description(v), expected);
}

std::string json_invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_type_description(v), expected);
}

// Does not convert floats: 3.0 is an invalid type, while 9223372036854775808 is an integer out of
// range and so an invalid value.
Result<std::int64_t> json_as_i64(const json& v) {
  return json_as_int<std::int64_t>(v, "i64");
}

// A negative integer is an invalid value here, not an invalid type.
Result<std::uint64_t> json_as_u64(const json& v) {
  return json_as_int<std::uint64_t>(v, "u64");
}

Result<bool> json_as_bool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail(mismatch(v, "a boolean"));
}

Result<std::string> json_as_string(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(mismatch(v, "a string"));
}

// Takes integers as well as floats. Those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
Result<double> json_as_f64(const json& v) {
  if (v.is_number()) return v.get<double>();
  return fail(mismatch(v, "f64"));
}

// An indent of -1 puts everything on one line. Invalid UTF-8 is replaced and doesn't throw.
std::string json_compact(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {
// Appends v to out and calls itself for nested values. The caller has already written the padding
// before v, so indent serves for the lines inside and for the closing bracket. In {"a":[1]} the
// key is padded by two spaces, the 1 by four.
template <typename J>
void pretty(const J& v, std::string& out, int indent) {
  auto pad = [&](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The separator goes before each member, so the last one is not followed by a comma.
      out += first ? "\n" : ",\n";
      first = false;
      pad(indent + 1);
      // The key is wrapped in a JSON string so that dump quotes and escapes it.
      out += J(it.key()).dump(-1, ' ', false, J::error_handler_t::replace);
      out += ": ";
      pretty(it.value(), out, indent + 1);
    }
    out += "\n";
    pad(indent);
    out += "}";
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[";
    bool first = true;
    for (const auto& e : v) {
      out += first ? "\n" : ",\n";
      first = false;
      pad(indent + 1);
      pretty(e, out, indent + 1);
    }
    out += "\n";
    pad(indent);
    out += "]";
  } else {
    out += v.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}
}  // namespace

std::string json_pretty(const json& v) {
  std::string out;
  pretty(v, out, 0);
  return out;
}

std::string json_pretty(const ordered_json& v) {
  std::string out;
  pretty(v, out, 0);
  return out;
}

}  // namespace vantle
