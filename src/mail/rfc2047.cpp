#include "mail/rfc2047.h"

#include <optional>
#include <vector>

#include "mail/charset.h"
#include "mail/text.h"

namespace vantle::mail {

namespace {

struct Word {
  std::size_t start = 0, end = 0;    // the whole "=?…?=" in the input
  std::string charset;               // without an RFC 2231 "*language" suffix
  std::optional<std::string> bytes;  // transfer-decoded content; nothing when B/Q decoding failed
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_q(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;  // a stray "=" stays as written
    }
  }
  return out;
}

std::optional<std::string> decode_b(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else {
      return std::nullopt;
    }
    if (pad) return std::nullopt;  // data after padding
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

bool token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && c != '?';
}

// The encoded word starting at `at` ("=?"), or nothing when the text there is not one.
std::optional<Word> word_at(std::string_view s, std::size_t at) {
  std::size_t i = at + 2;
  std::size_t cs = i;
  while (i < s.size() && token_char(s[i])) ++i;
  if (i == cs || i >= s.size() || s[i] != '?') return std::nullopt;
  std::string charset(s.substr(cs, i - cs));
  if (i + 2 >= s.size() || s[i + 2] != '?') return std::nullopt;
  char enc = s[i + 1];
  if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return std::nullopt;
  std::size_t text_start = i + 3;
  std::size_t close = s.find("?=", text_start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view text = s.substr(text_start, close - text_start);
  for (char c : text)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
  Word w;
  w.start = at;
  w.end = close + 2;
  if (auto star = charset.find('*'); star != std::string::npos) charset.resize(star);
  w.charset = std::move(charset);
  w.bytes = (enc == 'B' || enc == 'b') ? decode_b(text) : decode_q(text);
  return w;
}

bool linear_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

std::string visible_nul(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\0')
      out += "\uFFFD";
    else
      out += c;
  }
  return out;
}

// One run: encoded words separated only by blanks (which are dropped).
struct Run {
  std::size_t start = 0, end = 0;
  std::string shown;
};

template <typename OnText, typename OnRun>
void walk(std::string_view s, OnText&& on_text, OnRun&& on_run) {
  std::vector<Word> words;
  for (std::size_t at = s.find("=?"); at != std::string_view::npos;) {
    if (auto w = word_at(s, at)) {
      at = w->end;
      words.push_back(std::move(*w));
    } else {
      ++at;
    }
    at = s.find("=?", at);
  }
  std::size_t pos = 0;
  std::size_t k = 0;
  while (k < words.size()) {
    on_text(s.substr(pos, words[k].start - pos));
    Run run;
    run.start = words[k].start;
    // Words of the same charset are decoded together, so a character split
    // across two words comes out whole.
    std::size_t j = k;
    bool prev_raw = false;
    while (j < words.size()) {
      std::size_t g = j;
      std::string bytes;
      bool ok = true;
      while (
          g < words.size() &&
          (g == j || linear_blank(s.substr(words[g - 1].end, words[g].start - words[g - 1].end))) &&
          ascii_lower(words[g].charset) == ascii_lower(words[j].charset)) {
        if (!words[g].bytes)
          ok = false;
        else
          bytes += *words[g].bytes;
        ++g;
      }
      std::optional<std::string> text =
          ok ? decode_labelled(bytes, words[j].charset) : std::nullopt;
      // Blanks between encoded words go, except beside a word shown as written.
      if (j > k && (prev_raw || !text))
        run.shown += s.substr(words[j - 1].end, words[j].start - words[j - 1].end);
      if (text) {
        run.shown += visible_nul(std::move(*text));
      } else {
        for (std::size_t t = j; t < g; ++t) {
          if (t > j) run.shown += s.substr(words[t - 1].end, words[t].start - words[t - 1].end);
          run.shown += utf8_sanitize(s.substr(words[t].start, words[t].end - words[t].start));
        }
      }
      prev_raw = !text;
      j = g;
      if (j < words.size() &&
          !linear_blank(s.substr(words[j - 1].end, words[j].start - words[j - 1].end)))
        break;
    }
    run.end = words[j - 1].end;
    on_run(run);
    pos = run.end;
    k = j;
  }
  on_text(s.substr(pos));
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += kB64[(v >> 6) & 63],
        out += kB64[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1])
                                                               << 8;
    out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += kB64[(v >> 6) & 63], out += '=';
  }
  return out;
}

}  // namespace

std::string decode_rfc2047(std::string_view raw) {
  std::string out;
  walk(
      raw, [&](std::string_view text) { out += utf8_sanitize(text); },
      [&](const Run& r) { out += r.shown; });
  return out;
}

std::string reencode_rfc2047(std::string_view raw) {
  std::string out;
  walk(
      raw, [&](std::string_view text) { out += text; },
      [&](const Run& r) { out += "=?utf-8?b?" + base64(r.shown) + "?="; });
  return out;
}

}  // namespace vantle::mail
