/*
 * Moves through JSON text without building a tree, and tells the line and column of the place
 * reached. The skipping methods check no grammar and count on valid text. The enter methods share
 * walk_container, which skips value after value until its test accepts one.
 */
#include "util/json_cursor.h"

#include <fmt/format.h>

#include "util/json.h"

namespace vantle {

// Rescans from the start at each call, so the cost grows with the position.
std::size_t JsonCursor::line() const {
  std::size_t n = 1;
  for (std::size_t i = 0; i < pos_; ++i)
    if (s_[i] == '\n') ++n;
  return n;
}

// With "a\nbc" read to the end, pos_ is 4 and the line feed is at 1, which gives column 2.
std::size_t JsonCursor::column() const {
  std::size_t nl = s_.substr(0, pos_).rfind('\n');
  return nl == std::string_view::npos ? pos_ : pos_ - nl - 1;
}

std::string JsonCursor::where() const {
  return fmt::format("line {} column {}", line(), column());
}

void JsonCursor::ws() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

void JsonCursor::skip_string() {
  advance();
  while (!at_end() && peek() != '"') {
    // A backslash takes the next byte with it, so an escaped quote doesn't end the string.
    if (peek() == '\\') advance();
    if (!at_end()) advance();
  }
  if (!at_end()) advance();
}

std::string JsonCursor::string() {
  std::size_t start = pos_;
  skip_string();
  std::string_view raw = s_.substr(start, pos_ - start);
  // Without escapes the bytes between the quotes are the value; otherwise the strict parser
  // decodes the string.
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  auto v = parse_json_strict(raw);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

void JsonCursor::skip_value() {
  ws();
  if (at_end()) return;
  char c = peek();
  if (c == '"') return skip_string();
  if (c == '{' || c == '[') {
    int depth = 0;
    while (!at_end()) {
      char d = peek();
      // Strings are skipped whole, so brackets inside them don't change the depth.
      if (d == '"') {
        skip_string();
        continue;
      }
      advance();
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return;
    }
    return;
  }
  while (!at_end() && std::string_view(",}] \t\r\n").find(peek()) == std::string_view::npos)
    advance();
}

namespace {

// Walks the members or elements of the container at the cursor; `stop` is
// asked at each value (with its member name for objects) whether to stay.
template <typename Stop>
bool walk_container(JsonCursor& c, Stop stop) {
  c.ws();
  if (c.at_end() || (c.peek() != '{' && c.peek() != '[')) return false;
  bool object = c.peek() == '{';
  c.advance();
  for (std::size_t i = 0;; ++i) {
    c.ws();
    if (c.at_end() || c.peek() == (object ? '}' : ']')) return false;
    std::string key;
    if (object) {
      key = c.string();
      c.ws();
      c.advance();  // ':'
      c.ws();
    }
    // Stopping before skip_value leaves the cursor on the accepted value.
    if (stop(i, key)) return true;
    c.skip_value();
    c.ws();
    if (!c.at_end() && c.peek() == ',') c.advance();
  }
}

}  // namespace

bool JsonCursor::enter_index(std::size_t index) {
  return walk_container(*this, [&](std::size_t i, const std::string&) { return i == index; });
}

bool JsonCursor::enter_key(std::string_view key) {
  return walk_container(*this, [&](std::size_t, const std::string& k) { return k == key; });
}

}  // namespace vantle
