#pragma once
// Walks JSON text keeping the line and column of the last byte read (line
// from 1, column from 0 before a line's first byte; a line feed starts a new
// line). The strict reader counts its error positions with it, and the
// record files and config.json use it on text already known to be valid to
// say where a value their readers refused stands.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : s_(text) {}

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  // Counted from the text read so far when asked (only errors ask).
  std::size_t line() const;
  std::size_t column() const;
  // "line L column C" of the last byte read.
  std::string where() const;

  void advance() { ++pos_; }
  // Blanks between tokens.
  void ws();
  // A string at the cursor: skipped, or read and decoded.
  void skip_string();
  std::string string();
  // One whole value at the cursor (blanks before it included).
  void skip_value();
  // Steps into the object or array at the cursor to the value of its member
  // or element number `index`, or of the member named `key`, and the blanks
  // before that value. False, with the cursor on the closing bracket, when it
  // has none (or the cursor is not on a container).
  bool enter_index(std::size_t index);
  bool enter_key(std::string_view key);

 protected:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace vantle
