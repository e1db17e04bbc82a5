/*
 * Turns the bytes of one mail message into a ParsedMime with its address lines, subject, date,
 * body texts and attachment names. parse_mime_message lets GMime build the tree of parts, reads
 * the headers through last_header and hands the body to walk, which sorts the parts into plain
 * text, HTML or attachments in message order. GMime supplies the structure and undoes transfer
 * encodings, while charsets are converted by the mail library's own functions. Pointers taken from
 * the tree are borrowed and stay valid only as long as the message object.
 */
#include "mail/mime.h"

#include <gmime/gmime.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "mail/rfc2047.h"
#include "mail/text.h"

namespace vantle::mail {

namespace {

// Strings that GLib allocates have to go back through g_free, not delete.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

// Gives up one reference; the object dies when its last holder lets go. Use it only for calls that
// return a new reference, not for getters that lend a pointer.
struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, Unref>;

// GMime returns null for missing text, and building a std::string from null is undefined.
std::string str_or_empty(const char* s) {
  return s ? std::string(s) : std::string();
}

// Last occurrence of a header, unfolded; nothing when absent.
std::optional<std::string> last_header(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  int count = g_mime_header_list_get_count(list);
  // Runs from the end, so of two Subject fields the later one is returned.
  for (int i = count - 1; i >= 0; --i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), name) != 0) continue;
    const char* raw = g_mime_header_get_raw_value(h);
    // A header that is present but has no value gives an empty string, which callers can tell from
    // an absent one.
    if (!raw) return std::string();
    GString_ unfolded(g_mime_utils_header_unfold(raw));
    return str_or_empty(unfolded.get());
  }
  return std::nullopt;
}

struct Address {
  std::string name, addr;
  bool has_addr = false;
};

// Members of a group are added as if they stood in the header directly. The recursive call passes
// false, so a group inside a group is left out.
void flatten(InternetAddressList* list, std::vector<Address>& out, bool into_groups = true) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      if (into_groups)
        flatten(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, false);
      continue;
    }
    Address x;
    x.name = utf8_sanitize(str_or_empty(internet_address_get_name(a)));
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    x.addr = utf8_sanitize(str_or_empty(addr));
    // Null and empty both count as no address, so an entry may have a name only.
    x.has_addr = addr && *addr;
    out.push_back(std::move(x));
  }
}

std::vector<Address> addresses(GMimeObject* obj, const char* header) {
  std::vector<Address> out;
  auto value = last_header(obj, header);
  if (!value) return out;
  // Names are decoded with our charset table: GMime sees them as UTF-8 words.
  std::string words = reencode_rfc2047(*value);
  // The parser may return null when it finds no address, which flatten accepts. The entries are
  // copied out before the list is released.
  GRef<InternetAddressList> list(internet_address_list_parse(nullptr, words.c_str()));
  flatten(list.get(), out);
  return out;
}

// First address of the header; with groups, the first of the first group that has one.
std::optional<Address> first_address(GMimeObject* obj, const char* header) {
  // The temporary vector lives until the loop ends, so moving an element out of it is fine.
  for (Address& a : addresses(obj, header))
    if (a.has_addr) return std::move(a);
  return std::nullopt;
}

// Writes "Name <address>", or whichever of the two exists.
std::string address_line(const std::vector<Address>& list) {
  std::string out;
  for (const Address& a : list) {
    std::string item;
    bool named = !is_blank_text(a.name);
    if (named && a.has_addr)
      item = a.name + " <" + a.addr + ">";
    else if (named)
      item = a.name;
    else if (a.has_addr)
      item = a.addr;
    else
      continue;
    // Entries with neither part were skipped above, so they leave no stray comma.
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The part's content with its transfer encoding undone, read in pieces
// straight into one string sized for it (never a second whole copy).
std::string part_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* source = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (!source) return {};
  // The stream may stand anywhere after an earlier reader, so it is rewound before the read and
  // again after it.
  g_mime_stream_reset(source);
  GRef<GMimeStream> decoded(g_mime_stream_filter_new(source));
  GRef<GMimeFilter> filter(
      g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(content), FALSE));
  // The filter stream takes its own reference, so `filter` may still drop ours.
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter.get());
  std::string out;
  // The length is -1 when unknown, which the cast would turn into an enormous size.
  if (gint64 length = g_mime_stream_length(source); length > 0)
    out.reserve(static_cast<std::size_t>(length));  // decoding never grows it
  char piece[65536];
  ssize_t n;
  // A read error ends the loop just like the end of the data, and what was decoded up to then is
  // returned.
  while ((n = g_mime_stream_read(decoded.get(), piece, sizeof piece)) > 0)
    out.append(piece, static_cast<std::size_t>(n));
  g_mime_stream_reset(source);
  return out;
}

std::optional<std::string> attachment_name(GMimeObject* obj) {
  // For an ordinary part GMime itself looks at the disposition's filename and then at the type's
  // name. Other objects, such as an attached message, get the same order by hand below.
  if (GMIME_IS_PART(obj)) {
    const char* name = g_mime_part_get_filename(GMIME_PART(obj));
    if (name && *name) return utf8_sanitize(name);
    return std::nullopt;
  }
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj)) {
    const char* name = g_mime_content_disposition_get_parameter(d, "filename");
    if (name && *name) return utf8_sanitize(name);
  }
  if (GMimeContentType* ct = g_mime_object_get_content_type(obj)) {
    const char* name = g_mime_content_type_get_parameter(ct, "name");
    if (name && *name) return utf8_sanitize(name);
  }
  return std::nullopt;
}

// An attachment without a name is not listed at all.
void add_attachment(GMimeObject* obj, ParsedMime& out) {
  if (auto name = attachment_name(obj)) out.attachments.push_back(std::move(*name));
}

// An HTML part without a charset parameter often names it in a meta tag
// near its start: <meta charset="…"> or content="text/html; charset=…".
std::string meta_charset(std::string_view html) {
  // Lower-casing a copy makes the search independent of letter case; the charset name returned is
  // therefore in lower case too.
  std::string head = ascii_lower(html.substr(0, 2048));
  std::size_t at = 0;
  while ((at = head.find("<meta", at)) != std::string::npos) {
    std::size_t end = head.find('>', at);
    std::string_view tag =
        std::string_view(head).substr(at, end == std::string::npos ? end : end - at);
    // Moves past this "<meta", so the next search finds another tag and the loop ends.
    at += 5;
    std::size_t c = tag.find("charset");
    if (c == std::string_view::npos) continue;
    std::size_t v = c + 7;
    // From charset="utf-8" this skips the equals sign and the quote, and the scan below stops at
    // the closing quote, leaving utf-8. An empty value goes on to the next tag.
    while (v < tag.size() && (tag[v] == ' ' || tag[v] == '=' || tag[v] == '"' || tag[v] == '\''))
      ++v;
    std::size_t e = v;
    while (e < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[e])) || tag[e] == '-' ||
                              tag[e] == '_' || tag[e] == ':' || tag[e] == '.'))
      ++e;
    if (e > v) return std::string(tag.substr(v, e - v));
  }
  return {};
}

void walk(GMimeObject* obj, ParsedMime& out, int depth) {
  if (depth > 64) return;  // a pathological nesting adds nothing readable
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    // Alternatives are not chosen between: a message with a plain and an HTML version fills both
    // lists.
    for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(mp, i), out, depth + 1);
    return;
  }
  if (!GMIME_IS_PART(obj)) {  // message/rfc822 and other containers are attachments
    add_attachment(obj, out);
    return;
  }
  GMimeContentDisposition* disp = g_mime_object_get_content_disposition(obj);
  // Tested before the type, so that an attached text file does not end up in the body.
  if (disp && g_mime_content_disposition_is_attachment(disp)) {
    add_attachment(obj, out);
    return;
  }
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  // A part without a content type is plain text, the default for mail.
  bool plain = !ct || g_mime_content_type_is_type(ct, "text", "plain");
  bool html = ct && g_mime_content_type_is_type(ct, "text", "html");
  if (!plain && !html) {
    add_attachment(obj, out);
    return;
  }
  const char* charset = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
  MimeText t;
  t.kind = html ? MimeText::Kind::Html : MimeText::Kind::Plain;
  std::string content = part_content(GMIME_PART(obj));
  std::string cs = charset ? charset : "";
  // The charset parameter wins; the meta tag is consulted only for HTML without one. It has to be
  // read from the unconverted bytes, so the content is fetched first.
  if (cs.empty() && html) cs = meta_charset(content);
  t.text = charset_to_utf8(std::move(content), cs);
  if (html)
    out.html_body.push_back(std::move(t));
  else
    out.text_body.push_back(std::move(t));
}

}  // namespace

void ensure_gmime() {
  // GMime must be initialised before its first use, and call_once keeps parallel callers from
  // doing it twice.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::optional<ParsedMime> parse_mime_message(std::string_view raw) {
  ensure_gmime();
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!msg) return std::nullopt;
  GMimeObject* top = GMIME_OBJECT(msg.get());
  ParsedMime out;
  if (auto from = first_address(top, "From")) {
    out.from_email = from->addr;
    // The address stands in when the sender has no readable name, so `from` is filled whenever an
    // address was found.
    out.from = is_blank_text(from->name) ? from->addr : from->name;
  }
  if (auto reply = first_address(top, "Reply-To")) out.reply_to = reply->addr;
  out.to = address_line(addresses(top, "To"));
  out.cc = address_line(addresses(top, "Cc"));
  if (auto subject = last_header(top, "Subject")) out.subject = decode_rfc2047(*subject);
  if (auto date = last_header(top, "Date")) {
    if (GDateTime* dt = g_mime_utils_header_decode_date(date->c_str())) {
      // Seconds become milliseconds: 1700000000 gives 1700000000000. A date that cannot be decoded
      // leaves the field untouched.
      out.date_ms = static_cast<std::int64_t>(g_date_time_to_unix(dt)) * 1000;
      g_date_time_unref(dt);
    }
  }
  if (GMimeObject* body = g_mime_message_get_mime_part(msg.get())) walk(body, out, 0);
  return out;
}

std::string decode_header_text(const std::optional<std::string>& field) {
  if (!field) return {};
  return decode_rfc2047(*field);
}

}  // namespace vantle::mail
