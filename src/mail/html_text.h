#pragma once
// HTML to plain text over gumbo. Headings come out as "# " lines, list items
// as "* " (or "1. ") lines, paragraphs separated by an empty line.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::mail {

struct HtmlTextOptions {
  std::size_t width = 10000;  // lines are wrapped at spaces beyond this many code points
  bool apply_css = true;      // honour the document's own display:none / visibility:hidden
};

Result<std::string> html_to_text(std::string_view html, const HtmlTextOptions& options = {});

// The parser's input is kept shallow: start tags that would nest deeper than a
// fixed limit are left out with their end tags (their text stays).
std::string limit_html_nesting(std::string_view html);

}  // namespace vantle::mail
