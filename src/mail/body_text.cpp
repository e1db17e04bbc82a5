#include "mail/body_text.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "mail/html_text.h"
#include "mail/mime.h"
#include "mail/text.h"

namespace vantle::mail {

namespace {

bool dropped_char(char32_t c) {
  if (c < 0x20 && c != U'\t') return true;
  if (c >= 0x7F && c <= 0x9F) return true;
  switch (c) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x115F:
    case 0x1160:
    case 0x17B4:
    case 0x17B5:
    case 0x180E:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0:
      return true;
    default:
      break;
  }
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

bool blank_char(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool separator_char(char32_t c) {
  static constexpr std::u32string_view set = U"-_=*~#+.·•|─━═│┃┄┅┈┉╌╍▬";
  return set.find(c) != std::u32string_view::npos;
}

// Builds the cleaned text line by line straight from the UTF-8 input, so a
// long body never exists as code points. With a limit it stops once the text
// is known to be longer than `limit` characters: what it gives then starts
// with the same `limit` characters as the whole cleaned text would.
class Cleaner {
 public:
  explicit Cleaner(std::size_t limit)
      : limit_(limit), cap_(limit == kNoLimit ? limit : limit + 1) {}
  static constexpr std::size_t kNoLimit = std::size_t(-1);

  std::string run(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      char32_t c = next_code_point(text, i);
      if (c == U'\r' || c == U'\n') {
        if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
        if (end_line()) return std::move(out_);
        continue;
      }
      take(c);
      // A line that stays and already has more than enough characters ends
      // the text here; the rest of it cannot change what is kept.
      if (overflow_ && !only_separators_ && end_line()) return std::move(out_);
    }
    end_line();
    return std::move(out_);
  }

 private:
  // One input character into the current line (blanks collapsed, lead counted).
  void take(char32_t c) {
    if (dropped_char(c)) return;
    if (blank_char(c)) {
      if (started_)
        gap_ = true;
      else
        ++lead_;
      return;
    }
    if (!started_) {
      for (std::size_t k = 0; k < std::min<std::size_t>(lead_, 8); ++k) put(U' ');
      started_ = true;
    } else if (gap_) {
      put(U' ');
    }
    gap_ = false;
    put(c);
  }

  // One character of the rebuilt line; only its first `cap_` are stored.
  void put(char32_t c) {
    bool space = is_unicode_space(c);
    if (!space) {
      if (!any_) first_ = count_;
      any_ = true;
      last_ = count_;
      if (!separator_char(c)) only_separators_ = false;
    }
    if (count_ < cap_) {
      append_utf8(line_, c);
      if (!space) keep_bytes_ = line_.size();
    } else if (!space) {
      overflow_ = true;
    }
    ++count_;
  }

  void add_line(std::string_view l) {
    if (lines_++) out_ += '\n', ++chars_;
    out_.append(l);
    chars_ += utf8_length(l);
  }

  // Ends the current line; true when the text is long enough to stop.
  bool end_line() {
    if (!overflow_) line_.resize(keep_bytes_);  // trailing white space
    std::size_t trimmed = any_ ? last_ - first_ + 1 : 0;
    bool separator = trimmed >= 3 && only_separators_;
    if (separator) {
      if (lines_ > 0 && pending_empty_ == 0) pending_empty_ = 1;
    } else if (line_.empty()) {
      ++pending_empty_;
    } else {
      for (; pending_empty_ > 0; --pending_empty_) add_line({});
      add_line(line_);
    }
    line_.clear();
    lead_ = count_ = first_ = last_ = keep_bytes_ = 0;
    started_ = gap_ = any_ = overflow_ = false;
    only_separators_ = true;
    return limit_ != kNoLimit && chars_ > limit_;
  }

  const std::size_t limit_, cap_;
  std::string out_;
  std::size_t chars_ = 0, lines_ = 0, pending_empty_ = 0;
  // The current line.
  std::string line_;
  std::size_t lead_ = 0, count_ = 0, first_ = 0, last_ = 0, keep_bytes_ = 0;
  bool started_ = false, gap_ = false, any_ = false, overflow_ = false, only_separators_ = true;
};

std::string clean_text(std::string_view text, std::size_t limit) {
  return Cleaner(limit).run(text);
}

}  // namespace

std::string clean_message_text(std::string_view text) {
  return clean_text(text, Cleaner::kNoLimit);
}

std::string fix_converted_line(std::string_view line) {
  std::size_t lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  std::string_view rest = line.substr(lead);
  std::size_t hashes = 0;
  while (hashes < rest.size() && hashes < 7 && rest[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && hashes < rest.size() && rest[hashes] == ' ') {
    std::string_view after = rest.substr(hashes);
    std::size_t k = 0;
    while (k < after.size() && (after[k] == ' ' || after[k] == '\t')) ++k;
    return std::string(line.substr(0, lead)) + std::string(after.substr(k));
  }
  if (rest.size() >= 2 && rest[0] == '*' && rest[1] == ' ')
    return std::string(line.substr(0, lead)) + "\xE2\x80\xA2 " + std::string(rest.substr(2));
  return std::string(line);
}

std::string cut_body_text(std::string text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == kBodyTextLimit) {
      text.resize(i);
      text += "\n\xE2\x80\xA6";
      return text;
    }
    ++count;
  }
  return text;
}

// ---- HTML preparation ----

namespace {

enum class TagKind { Table, Section, Row, Cell, Link };

struct TagMark {
  std::size_t start, end;
  TagKind kind;
  bool closing;
  bool flatten = false;
};

struct CommentRange {
  std::size_t start, end;
};

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_html_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::optional<TagKind> kind_of(std::string_view name) {
  if (name == "table") return TagKind::Table;
  if (name == "tbody" || name == "thead" || name == "tfoot") return TagKind::Section;
  if (name == "tr") return TagKind::Row;
  if (name == "td" || name == "th") return TagKind::Cell;
  if (name == "a") return TagKind::Link;
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> link_host(std::string_view tag, std::string_view lower) {
  std::size_t pos = 0;
  while ((pos = lower.find("href", pos)) != std::string_view::npos) {
    std::size_t at = pos;
    pos += 4;
    if (at == 0 || !is_html_space(lower[at - 1])) continue;
    std::size_t k = at + 4;
    while (k < lower.size() && is_html_space(lower[k])) ++k;
    if (k >= lower.size() || lower[k] != '=') continue;
    ++k;
    while (k < tag.size() && is_html_space(tag[k])) ++k;
    std::string_view value;
    if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
      std::size_t close = tag.find(tag[k], k + 1);
      value = tag.substr(k + 1,
                         close == std::string_view::npos ? std::string_view::npos : close - k - 1);
    } else {
      std::size_t e = k;
      while (e < tag.size() && !is_html_space(tag[e]) && tag[e] != '>') ++e;
      value = tag.substr(k, e - k);
    }
    value = trim_ascii(value);
    std::string_view rest;
    if (value.starts_with("https://"))
      rest = value.substr(8);
    else if (value.starts_with("http://"))
      rest = value.substr(7);
    else
      return std::nullopt;
    std::string_view host = rest.substr(0, rest.find_first_of("/?#:"));
    while (host.starts_with("www.")) host.remove_prefix(4);
    std::string h = ascii_lower(host);
    if (h.find('.') == std::string::npos) return std::nullopt;
    return h;
  }
  return std::nullopt;
}

std::string strip_tags_for_hint(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '<') {
      std::size_t close = s.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    out += s[i++];
  }
  std::string spaced;
  std::size_t p = 0, q;
  while ((q = out.find("&nbsp;", p)) != std::string::npos) {
    spaced.append(out, p, q - p);
    spaced += ' ';
    p = q + 6;
  }
  spaced.append(out, p);
  return std::string(trim_ascii(ascii_lower(spaced)));
}

}  // namespace

std::string prepare_mail_html(std::string_view html) {
  const std::string lower = ascii_lower(html);
  std::vector<TagMark> tags;
  std::vector<CommentRange> comments;
  const std::size_t n = html.size();
  std::size_t i = 0;
  while ((i = lower.find('<', i)) != std::string::npos) {
    if (lower.compare(i, 4, "<!--") == 0) {
      std::size_t e = lower.find("-->", i + 4);
      std::size_t end = e == std::string::npos ? n : e + 3;
      comments.push_back({i, end});
      i = end;
      continue;
    }
    // The tag ends at the first ">" outside a quoted attribute value.
    std::size_t k = i + 1;
    char quote = 0;
    char prev = 0;  // last non-blank character outside quotes
    std::size_t end = n;
    for (; k < n; ++k) {
      char c = lower[k];
      if (quote) {
        if (c == quote) quote = 0, prev = c;
        continue;
      }
      if ((c == '"' || c == '\'') && prev == '=') {
        quote = c;
        continue;
      }
      if (c == '>') {
        end = k + 1;
        break;
      }
      if (!is_html_space(c)) prev = c;
    }
    bool closing = i + 1 < n && lower[i + 1] == '/';
    std::size_t ns = i + 1 + (closing ? 1 : 0), ne = ns;
    while (ne < n && is_alnum(lower[ne])) ++ne;
    if (auto kind = kind_of(std::string_view(lower).substr(ns, ne - ns)))
      tags.push_back({i, end, *kind, closing});
    i = end;
  }

  // Tables without an inner table become div/span blocks.
  struct OpenTable {
    bool nested = false;
    std::vector<std::size_t> members;
  };
  std::vector<OpenTable> stack;
  for (std::size_t t = 0; t < tags.size(); ++t) {
    const TagMark& m = tags[t];
    switch (m.kind) {
      case TagKind::Table:
        if (!m.closing) {
          if (!stack.empty()) stack.back().nested = true;
          stack.push_back({false, {t}});
        } else if (!stack.empty()) {
          OpenTable top = std::move(stack.back());
          stack.pop_back();
          if (!top.nested) {
            top.members.push_back(t);
            for (std::size_t idx : top.members) tags[idx].flatten = true;
          }
        }
        break;
      case TagKind::Section:
      case TagKind::Row:
      case TagKind::Cell:
        if (!stack.empty()) stack.back().members.push_back(t);
        break;
      case TagKind::Link:
        break;
    }
  }

  std::string out;
  out.reserve(n);
  std::size_t ci = 0;
  auto copy_text = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      while (ci < comments.size() && comments[ci].end <= from) ++ci;
      if (ci < comments.size() && comments[ci].start < to) {
        if (comments[ci].start > from) out.append(html.substr(from, comments[ci].start - from));
        from = std::max(from, comments[ci].end);
        continue;
      }
      out.append(html.substr(from, to - from));
      break;
    }
  };
  struct OpenLink {
    std::optional<std::string> host;
    std::size_t pos;
  };
  // Links don't nest in HTML: a link opened inside another ends the first, so
  // each stretch of text is looked at for one hint only (linear in the input).
  std::optional<OpenLink> link;
  auto end_link = [&] {
    if (!link) return;
    if (link->host) {
      std::string shown = strip_tags_for_hint(std::string_view(out).substr(link->pos));
      if (!shown.empty() && shown.find(*link->host) == std::string::npos)
        out += " (" + *link->host + ")";
    }
    link.reset();
  };
  std::size_t last = 0;
  for (const TagMark& m : tags) {
    copy_text(last, m.start);
    last = m.end;
    std::string_view tag_text = html.substr(m.start, m.end - m.start);
    if (m.kind == TagKind::Link) {
      if (!m.closing) {
        end_link();
        link =
            OpenLink{link_host(tag_text, std::string_view(lower).substr(m.start, m.end - m.start)),
                     out.size()};
        out += "<span>";
      } else {
        out += "</span>";
        end_link();
      }
      continue;
    }
    if (!m.flatten) {
      out.append(tag_text);
      continue;
    }
    switch (m.kind) {
      case TagKind::Table:
      case TagKind::Row:
        out += m.closing ? "</div>" : "<div>";
        break;
      case TagKind::Cell:
        out += m.closing ? "</span> " : "<span>";
        break;
      default:
        break;
    }
  }
  copy_text(last, n);
  return out;
}

// ---- The message ----

namespace {

std::string html_candidate(std::string_view html) {
  std::string prepared = prepare_mail_html(html);
  auto converted = html_to_text(prepared, {kHtmlTextWidth, true});
  if (!converted) converted = html_to_text(prepared, {kHtmlTextWidth, false});
  std::string text = converted ? std::move(*converted) : std::string();
  std::string fixed;
  fixed.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t e = text.find('\n', start);
    fixed += fix_converted_line(
        std::string_view(text).substr(start, e == std::string::npos ? e : e - start));
    if (e == std::string::npos) break;
    fixed += '\n';
    start = e + 1;
  }
  return clean_text(fixed, kBodyTextLimit);
}

}  // namespace

MailMessage message_body_text(std::uint32_t uid, std::string_view raw,
                              std::int64_t internal_date_ms) {
  MailMessage m;
  m.uid = uid;
  auto parsed = parse_mime_message(raw);
  if (!parsed) {
    m.text = cut_body_text(clean_text(raw, kBodyTextLimit));
    m.date = internal_date_ms;
    return m;
  }
  m.from = parsed->from;
  m.from_email = parsed->from_email;
  m.reply_to = parsed->reply_to.empty() ? parsed->from_email : parsed->reply_to;
  m.to = parsed->to;
  m.cc = parsed->cc;
  m.date = parsed->date_ms > 0 ? parsed->date_ms : internal_date_ms;
  m.subject = trim_text(parsed->subject);
  m.attachments = std::move(parsed->attachments);

  std::optional<std::string> plain, html;
  for (const MimeText& part : parsed->text_body) {
    if (part.kind == MimeText::Kind::Plain && !is_blank_text(part.text)) {
      plain = clean_text(part.text, kBodyTextLimit);
      break;
    }
  }
  for (const MimeText& part : parsed->html_body) {
    if (part.kind == MimeText::Kind::Html) {
      html = html_candidate(part.text);
      break;
    }
  }
  std::string chosen;
  if (plain && html) {
    std::size_t p = utf8_length(*plain), h = utf8_length(*html);
    chosen = (p <= 299 && h > 3 * p) ? std::move(*html) : std::move(*plain);
  } else if (plain) {
    chosen = std::move(*plain);
  } else if (html) {
    chosen = std::move(*html);
  }
  m.text = cut_body_text(std::move(chosen));
  return m;
}

}  // namespace vantle::mail
