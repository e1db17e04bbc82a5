#pragma once
// IMAP response parsing, independent of the connection: one response is the
// raw text as it came off the wire, literals ("{n}\r\n" + n bytes) inline.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantle::mail {

struct ImapValue {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Nil;
  std::string text;              // Atom and String
  std::vector<ImapValue> items;  // List

  bool is_list() const { return kind == Kind::List; }
  // NIL gives nothing; an atom or string its text.
  std::optional<std::string> nstring() const;
};

struct ImapResponse {
  enum class Kind { Untagged, Tagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;                      // Tagged
  std::optional<std::uint32_t> number;  // "* 5 FETCH …"
  std::string name;                     // upper case: OK NO BAD BYE PREAUTH FETCH SEARCH EXISTS …
  std::string code;                     // inside "[…]" of a status response
  std::string text;                     // human-readable rest of a status response
  std::vector<ImapValue> data;          // values after the name of a data response
  bool data_ok = true;                  // false when those values could not be parsed
};

// Length announced by a literal at the end of a line ("{12}", "{12+}", "~{12}").
std::optional<std::uint64_t> trailing_literal(std::string_view line_without_crlf);

Result<ImapResponse> parse_response(std::string_view raw);

// A response as the session reads it: its lines with each literal's "{n}"
// marker and line end, the literal bytes themselves moved out to `literals`
// in order. Parsing it moves every literal into its value, so a message body
// is never copied on its way to the reader.
struct RawResponse {
  std::string text;
  std::vector<std::string> literals;
};
Result<ImapResponse> parse_response(RawResponse&& raw);

// Values of one parenthesised list, literals inline.
Result<std::vector<ImapValue>> parse_values(std::string_view text);

struct ImapAddress {
  std::optional<std::string> name, adl, mailbox, host;
};

struct ImapEnvelope {
  std::optional<std::string> date, subject;
  std::vector<ImapAddress> from;
  bool from_present = false;
};

struct FetchData {
  std::optional<std::uint32_t> uid;
  std::optional<ImapEnvelope> envelope;
  std::optional<std::int64_t> internal_date_ms;
  std::optional<std::uint64_t> size;
  std::optional<std::string> body;  // BODY[]
};

// The items of one FETCH response; unknown items are ignored, malformed known
// ones are treated as absent.
FetchData parse_fetch(const ImapResponse& r);
// The same, moving the values out of the response (the body is not copied).
FetchData parse_fetch(ImapResponse&& r);

// "17-Jul-1996 02:44:25 -0700" in ms since 1970 UTC.
std::optional<std::int64_t> parse_internal_date(std::string_view s);

// An argument as a quoted string, or nothing when it needs a literal
// (8-bit characters) or cannot be sent at all (CR, LF, NUL).
std::optional<std::string> imap_quote(std::string_view s);

}  // namespace vantle::mail
