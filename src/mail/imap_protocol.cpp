/*
 * Turns server response text into typed values and picks message fields out of them. A Parser
 * walks the text once with a single position; parse_with reads the tag, optional number and name,
 * then takes the rest either as status text or as a list of values. parse_fetch reads the
 * resulting value tree as key and value pairs, handing dates and envelopes to their own parsers.
 * Literal bytes are read inline or taken from a separate vector, depending on how the Parser was
 * built.
 */
#include "mail/imap_protocol.h"

#include <charconv>

#include "mail/text.h"
#include "util/tr.h"

namespace vantle::mail {

namespace {

std::string malformed() {
  return tr("Непонятный ответ сервера IMAP", "Unreadable IMAP server response");
}

// Succeeds only when the whole text is a number that fits T; "5x", an empty text and an overflow
// all give nothing.
template <typename T>
std::optional<T> to_number(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Cursor over one response. It keeps a view of the text and a pointer to the literals, so both
// must outlive it; the values it returns own their text.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  // Literal bytes come from `literals` (moved out in order), not from the text.
  Parser(std::string_view s, std::vector<std::string>& literals) : s_(s), literals_(&literals) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  void skip_spaces() {
    while (!at_end() && s_[i_] == ' ') ++i_;
  }
  // Accepts a bare LF as well as CR LF, and moves only when a line end is found.
  bool skip_crlf() {
    if (s_.compare(i_, 2, "\r\n") == 0) return i_ += 2, true;
    if (peek() == '\n') return ++i_, true;
    return false;
  }
  std::string_view rest() const { return s_.substr(std::min(i_, s_.size())); }
  void advance(std::size_t n) { i_ += n; }

  // A word up to the next space or line end.
  std::string_view word() {
    std::size_t start = i_;
    while (!at_end() && s_[i_] != ' ' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    return s_.substr(start, i_ - start);
  }

  // Reads one value of any kind, calling itself for list items. Nothing is returned on malformed
  // input, and the position is then wherever reading stopped, so callers give up instead of
  // retrying.
  std::optional<ImapValue> value(int depth = 0) {
    // Bounds the recursion, so that a long run of "(" cannot exhaust the stack.
    if (depth > 100) return std::nullopt;
    skip_spaces();
    if (at_end()) return std::nullopt;
    char c = s_[i_];
    if (c == '(') {
      ++i_;
      ImapValue list;
      list.kind = ImapValue::Kind::List;
      while (true) {
        skip_spaces();
        if (at_end()) return std::nullopt;
        if (s_[i_] == ')') {
          ++i_;
          return list;
        }
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        list.items.push_back(std::move(*v));
      }
    }
    if (c == '"') return quoted();
    if (c == '{' || (c == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{')) return literal();
    // No value starts here. Inside a list this makes the whole list fail, as a line end is allowed
    // there only as part of a literal.
    if (c == ')' || c == '\r' || c == '\n') return std::nullopt;
    return atom();
  }

 private:
  std::optional<ImapValue> quoted() {
    ++i_;
    ImapValue v;
    v.kind = ImapValue::Kind::String;
    while (!at_end()) {
      char c = s_[i_++];
      if (c == '"') return v;
      // A backslash makes the next character plain text, so an escaped quote does not end the
      // string. An escaped line end is still refused below.
      if (c == '\\' && !at_end()) c = s_[i_++];
      if (c == '\r' || c == '\n') return std::nullopt;
      v.text += c;
    }
    return std::nullopt;
  }

  // Handles "{5}", "{5+}" and "~{5}", each followed by a line end. The byte count decides where
  // the value ends, so its content may hold quotes, parentheses or line breaks.
  std::optional<ImapValue> literal() {
    if (s_[i_] == '~') ++i_;
    std::size_t close = s_.find('}', i_);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    auto n = to_number<std::uint64_t>(digits);
    if (!n) return std::nullopt;
    i_ = close + 1;
    if (!skip_crlf()) return std::nullopt;
    ImapValue v;
    v.kind = ImapValue::Kind::String;
    if (literals_) {
      // Markers and stored literals are matched by order; a missing entry or a size other than the
      // announced one means the two are out of step.
      if (next_literal_ >= literals_->size() || (*literals_)[next_literal_].size() != *n)
        return std::nullopt;
      v.text = std::move((*literals_)[next_literal_++]);
      return v;
    }
    // Comparing with the bytes left avoids the overflow that adding a huge n to the position could
    // cause.
    if (*n > s_.size() - i_) return std::nullopt;
    v.text = std::string(s_.substr(i_, *n));
    i_ += *n;
    return v;
  }

  // Spaces and parentheses inside square brackets belong to the atom, so "BODY[HEADER.FIELDS
  // (SUBJECT)]" stays one key. A line end stops it even there.
  std::optional<ImapValue> atom() {
    std::size_t start = i_;
    int bracket = 0;
    while (!at_end()) {
      char c = s_[i_];
      if (c == '[') ++bracket;
      if (c == ']') {
        if (bracket == 0) break;
        --bracket;
      }
      if (bracket == 0 &&
          (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n'))
        break;
      if (c == '\r' || c == '\n') break;
      ++i_;
    }
    if (i_ == start) return std::nullopt;
    ImapValue v;
    v.text = std::string(s_.substr(start, i_ - start));
    // Only an unquoted NIL in any letter case becomes Nil; the quoted string "NIL" goes through
    // quoted() and keeps its text.
    v.kind = ascii_lower(v.text) == "nil" ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
    if (v.kind == ImapValue::Kind::Nil) v.text.clear();
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string>* literals_ = nullptr;
  std::size_t next_literal_ = 0;
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_status(const std::string& name) {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

// Splits "[UIDVALIDITY 7] Ready" into code "UIDVALIDITY 7" and text "Ready". Without a closing
// bracket everything stays in the text.
void parse_status_text(Parser& p, ImapResponse& r) {
  p.skip_spaces();
  std::string_view rest = p.rest();
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close != std::string_view::npos) {
      r.code = std::string(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
  }
  r.text = utf8_sanitize(rest);
}

}  // namespace

// A list gives nothing either, while an empty quoted string gives an empty text, distinct from
// NIL.
std::optional<std::string> ImapValue::nstring() const {
  if (kind == Kind::Nil || kind == Kind::List) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> trailing_literal(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // Drops the two braces: in "BODY[] {12}" the brace is at 7 and the size is 11, which leaves 11 -
  // 7 - 2 = 2 digits.
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  return to_number<std::uint64_t>(digits);
}

namespace {

Result<ImapResponse> parse_with(Parser& p) {
  ImapResponse r;
  if (p.peek() == '+') {
    r.kind = ImapResponse::Kind::Continuation;
    p.advance(1);
    parse_status_text(p, r);
    return r;
  }
  std::string_view tag = p.word();
  if (tag.empty()) return fail(malformed());
  if (tag == "*") {
    r.kind = ImapResponse::Kind::Untagged;
  } else {
    r.kind = ImapResponse::Kind::Tagged;
    r.tag = std::string(tag);
  }
  p.skip_spaces();
  std::string_view first = p.word();
  if (first.empty()) return fail(malformed());
  // A number before the name is taken only from untagged responses; in a tagged one it would
  // become the name and be refused below.
  if (auto n = to_number<std::uint32_t>(first); n && r.kind == ImapResponse::Kind::Untagged) {
    r.number = n;
    p.skip_spaces();
    first = p.word();
    if (first.empty()) return fail(malformed());
  }
  r.name = upper(first);
  if (r.kind == ImapResponse::Kind::Tagged && r.name != "OK" && r.name != "NO" && r.name != "BAD")
    return fail(malformed());
  // What follows a status name is free text for people and must not be read as values, where a
  // stray quote or parenthesis would fail.
  if (is_status(r.name)) {
    parse_status_text(p, r);
    return r;
  }
  // Data: values up to the end.
  while (true) {
    p.skip_spaces();
    if (p.at_end() || p.skip_crlf()) break;
    auto v = p.value();
    if (!v) {
      // Not an error for the whole response: the name, number and values read so far are kept, and
      // the flag tells the caller that data is incomplete.
      r.data_ok = false;
      break;
    }
    r.data.push_back(std::move(*v));
  }
  return r;
}

}  // namespace

Result<ImapResponse> parse_response(std::string_view raw) {
  Parser p(raw);
  return parse_with(p);
}

// Leaves the strings it used in raw.literals moved from, so raw cannot be parsed a second time.
Result<ImapResponse> parse_response(RawResponse&& raw) {
  Parser p(raw.text, raw.literals);
  return parse_with(p);
}

// Unlike parse_response, one bad value fails the whole call. A single list in the text comes back
// as one item, and reading stops at the first line end outside a literal.
Result<std::vector<ImapValue>> parse_values(std::string_view text) {
  Parser p(text);
  std::vector<ImapValue> out;
  while (true) {
    p.skip_spaces();
    if (p.at_end() || p.skip_crlf()) break;
    auto v = p.value();
    if (!v) return fail(malformed());
    out.push_back(std::move(*v));
  }
  return out;
}

std::optional<std::int64_t> parse_internal_date(std::string_view s) {
  // dd-Mon-yyyy hh:mm:ss +zzzz, the day possibly space-padded.
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 2) return std::nullopt;
  auto day = to_number<int>(s.substr(0, dash));
  s.remove_prefix(dash + 1);
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() < 4 || s[3] != '-') return std::nullopt;
  std::string mon = ascii_lower(s.substr(0, 3));
  int month = 0;
  for (int k = 0; k < 12; ++k)
    if (months[k] == mon) month = k + 1;
  s.remove_prefix(4);
  // From here s starts at the year, and 19 is the length of "1996 02:44:25 -0700"; this check
  // makes the fixed positions below valid.
  if (!month || !day || *day < 1 || *day > 31 || s.size() < 19) return std::nullopt;
  auto year = to_number<int>(s.substr(0, 4));
  if (s[4] != ' ' || s[7] != ':' || s[10] != ':' || s[13] != ' ') return std::nullopt;
  auto hh = to_number<int>(s.substr(5, 2)), mm = to_number<int>(s.substr(8, 2)),
       ss = to_number<int>(s.substr(11, 2));
  char sign = s[14];
  auto zh = to_number<int>(s.substr(15, 2)), zm = to_number<int>(s.substr(17, 2));
  if (!year || !hh || !mm || !ss || !zh || !zm || (sign != '+' && sign != '-')) return std::nullopt;
  // Second 60 is let through for leap seconds.
  if (*hh > 23 || *mm > 59 || *ss > 60 || *zm > 59) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  int y = *year - (month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int mp = (month + 9) % 12;
  // Day within the March-based year: for 17 July mp is 4, and 614 / 5 + 17 - 1 gives 138.
  int doy = (153 * mp + 2) / 5 + *day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves day zero from 1 March of year 0 to
  // 1 January 1970. 17 July 1996 gives 4 * 146097 + 144774 - 719468 = 9694.
  std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  std::int64_t secs = days * 86400 + *hh * 3600 + *mm * 60 + *ss;
  std::int64_t zone = (*zh * 3600 + *zm * 60) * (sign == '-' ? -1 : 1);
  // Local time minus its offset is UTC: 02:44:25 -0700 has a zone of -25200 seconds and becomes
  // 09:44:25.
  return (secs - zone) * 1000;
}

namespace {

std::optional<ImapAddress> parse_address(const ImapValue& v) {
  if (!v.is_list() || v.items.size() < 4) return std::nullopt;
  return ImapAddress{v.items[0].nstring(), v.items[1].nstring(), v.items[2].nstring(),
                     v.items[3].nstring()};
}

// Reads the first three items by position: date, subject, from. Later ones are ignored.
std::optional<ImapEnvelope> parse_envelope(const ImapValue& v) {
  if (!v.is_list() || v.items.size() < 3) return std::nullopt;
  ImapEnvelope e;
  e.date = v.items[0].nstring();
  e.subject = v.items[1].nstring();
  const ImapValue& from = v.items[2];
  if (from.is_list()) {
    // Set for any list, even when no entry in it is a usable address; a NIL sender field leaves it
    // false.
    e.from_present = true;
    for (const ImapValue& a : from.items)
      if (auto addr = parse_address(a)) e.from.push_back(std::move(*addr));
  }
  return e;
}

}  // namespace

namespace {

// `Response` is const (values copied) or not (values moved out).
template <typename Response>
FetchData fetch_items(Response& r) {
  FetchData f;
  if (r.data.empty() || !r.data[0].is_list()) return f;
  auto& items = r.data[0].items;
  // Items alternate between key and value; a last key without a value is skipped. When a key
  // repeats, the later one generally wins.
  for (std::size_t k = 0; k + 1 < items.size(); k += 2) {
    const ImapValue& key = items[k];
    auto& val = items[k + 1];
    if (key.kind != ImapValue::Kind::Atom) break;  // out of step: stop reading this response
    std::string name = upper(key.text);
    if (name == "UID") {
      if (val.kind == ImapValue::Kind::Atom) f.uid = to_number<std::uint32_t>(val.text);
    } else if (name == "ENVELOPE") {
      f.envelope = parse_envelope(val);
    } else if (name == "INTERNALDATE") {
      if (auto s = val.nstring()) f.internal_date_ms = parse_internal_date(*s);
    } else if (name == "RFC822.SIZE") {
      if (val.kind == ImapValue::Kind::Atom) f.size = to_number<std::uint64_t>(val.text);
    } else if (name == "BODY[]" || name == "RFC822" || name.starts_with("BODY[]<")) {
      // An atom is accepted as well as a string. For a partial "BODY[]<0>" the offset is not kept,
      // so the body may be only a piece of the message.
      if (val.kind != ImapValue::Kind::List && val.kind != ImapValue::Kind::Nil)
        f.body = std::move(val.text);
    }
  }
  return f;
}

}  // namespace

FetchData parse_fetch(const ImapResponse& r) {
  return fetch_items(r);
}

FetchData parse_fetch(ImapResponse&& r) {
  // The named parameter r is an lvalue, so the template gets a non-const response and its
  // std::move really moves; the const overload above copies the body instead.
  return fetch_items(r);
}

std::optional<std::string> imap_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Tested before escaping, because a backslash cannot make these bytes valid in a quoted
    // string.
    if (u >= 0x80 || c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace vantle::mail
