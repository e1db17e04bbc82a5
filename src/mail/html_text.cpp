/*
 * Turns the HTML of a message into plain text wrapped to a given width. html_to_text first repairs
 * the input (valid UTF-8, character references in range, bounded nesting), and only then lets
 * Gumbo parse it. If CSS is applied, the style elements are reduced to a list of selectors that
 * hide content. Renderer walks the tree with its own stack and feeds Writer, which delays spaces,
 * line breaks and list markers until text follows, and wraps the lines at the end.
 */
#include "mail/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "mail/text.h"

namespace vantle::mail {

namespace {

bool html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The result is a view into the caller's buffer and lives no longer than that buffer.
std::string_view trim_sv(std::string_view s) {
  while (!s.empty() && html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && html_space(s.back())) s.remove_suffix(1);
  return s;
}

// ---- The tiny part of CSS that decides whether content is shown ----

// True when the declarations hide the element (the last display/visibility wins).
bool declarations_hide(std::string_view decls) {
  // The two properties are tracked apart, so showing one doesn't cancel the other: "display:none;
  // display:block" shows the element, "display:none; visibility:visible" still hides it.
  bool display_none = false, invisible = false;
  std::string lower = ascii_lower(decls);
  std::string_view rest = lower;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view decl = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view prop = trim_sv(decl.substr(0, colon));
    std::string_view value = trim_sv(decl.substr(colon + 1));
    // Cuts "!important" off so that "none !important" compares equal to "none"; the priority
    // itself is not weighed.
    if (std::size_t bang = value.find('!'); bang != std::string_view::npos)
      value = trim_sv(value.substr(0, bang));
    if (prop == "display") display_none = value == "none";
    if (prop == "visibility") invisible = value == "hidden" || value == "collapse";
  }
  return display_none || invisible;
}

// One compound selector. An element must satisfy all the parts that are set, including each listed
// class.
struct SimpleSelector {
  std::string tag;  // empty: any
  std::string id;
  std::vector<std::string> classes;
};

// Bytes from 0x80 up count as name characters, so names in UTF-8 are not split.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Only "tag", ".class", "#id" and their compounds; anything else never matches.
std::optional<SimpleSelector> parse_selector(std::string_view s) {
  s = trim_sv(s);
  if (s.empty()) return std::nullopt;
  SimpleSelector sel;
  // The leading run of name characters is the tag, and is empty for ".x". "P.a#b" gives tag "p",
  // class "a" and id "b"; only the tag is lowered, as class and id compare by case.
  std::size_t i = 0;
  while (i < s.size() && ident_char(s[i])) ++i;
  sel.tag = ascii_lower(s.substr(0, i));
  while (i < s.size()) {
    char kind = s[i];
    // A space, ">", ":" or "[" ends up here, so "div p" or "a:hover" yields no selector and hides
    // nothing.
    if (kind != '.' && kind != '#') return std::nullopt;
    std::size_t start = ++i;
    while (i < s.size() && ident_char(s[i])) ++i;
    if (i == start) return std::nullopt;
    std::string name(s.substr(start, i - start));
    if (kind == '.')
      sel.classes.push_back(std::move(name));
    else
      sel.id = std::move(name);
  }
  return sel;
}

// Collects the selectors of top-level rules whose declarations hide content. Blocks are taken in
// order without recursion, so rules nested in an at-rule such as @media are passed over with it.
std::vector<SimpleSelector> hiding_rules(std::string_view css) {
  std::string text;
  for (std::size_t i = 0; i < css.size();) {  // comments out
    if (css.compare(i, 2, "/*") == 0) {
      // An unclosed comment swallows the rest of the sheet.
      std::size_t e = css.find("*/", i + 2);
      i = e == std::string_view::npos ? css.size() : e + 2;
      continue;
    }
    text += css[i++];
  }
  std::vector<SimpleSelector> rules;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('{', i);
    if (open == std::string::npos) break;
    std::string_view prelude = trim_sv(std::string_view(text).substr(i, open - i));
    // The block's end, nested braces included.
    int depth = 0;
    // Counting braces takes "@media print{.a{display:none}}" as one block: depth goes 1, 2, 1, 0.
    // Without it the scan would resume inside the block and read its remains as rules. An unclosed
    // block runs to the end of the text.
    std::size_t close = open;
    for (; close < text.size(); ++close) {
      if (text[close] == '{') ++depth;
      if (text[close] == '}' && --depth == 0) break;
    }
    std::size_t semi_at = prelude.rfind(';');  // "@import …;" before a rule
    // For "@import url(a); .x" only ".x" remains, so the rule isn't mistaken for an at-rule below.
    if (semi_at != std::string_view::npos) prelude = trim_sv(prelude.substr(semi_at + 1));
    if (!prelude.empty() && prelude.front() != '@' &&
        declarations_hide(std::string_view(text).substr(open + 1, close - open - 1))) {
      std::size_t p = 0;
      // Each part of a selector list stands alone: in ".a, div p, #b" the middle one is dropped
      // and the other two still hide.
      while (p <= prelude.size()) {
        std::size_t comma = prelude.find(',', p);
        if (auto sel = parse_selector(
                prelude.substr(p, comma == std::string_view::npos ? comma : comma - p)))
          rules.push_back(std::move(*sel));
        if (comma == std::string_view::npos) break;
        p = comma + 1;
      }
    }
    i = close + 1;
  }
  return rules;
}

// Elements Gumbo doesn't know have no normalized name, so it is cut from the source text of the
// tag. That view keeps the letter case of the source, and needs the parsed input to be alive.
std::string_view tag_name(const GumboNode* node) {
  const GumboElement& el = node->v.element;
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data, piece.length);
}

// Null means the attribute is absent; an attribute without a value is still found. The pointer
// belongs to the parse tree.
const char* attr(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  return a ? a->value : nullptr;
}

// Compares whole words, so "hid" is not found in "hidden note".
bool has_class(const char* classes, std::string_view name) {
  if (!classes) return false;
  std::string_view s = classes;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && html_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !html_space(s[i])) ++i;
    if (s.substr(start, i - start) == name) return true;
  }
  return false;
}

// Parts the selector leaves empty are not tested. The tag name is lowered here because tag_name
// may return it as written in the message.
bool matches(const SimpleSelector& sel, const GumboNode* node) {
  if (!sel.tag.empty() && sel.tag != "*" && ascii_lower(tag_name(node)) != sel.tag) return false;
  if (!sel.id.empty()) {
    const char* id = attr(node, "id");
    if (!id || sel.id != id) return false;
  }
  const char* classes = attr(node, "class");
  for (const std::string& c : sel.classes)
    if (!has_class(classes, c)) return false;
  return true;
}

// Appends the text of the style elements in document order, using an explicit stack instead of
// recursion so that depth costs no call stack.
void collect_styles(const GumboNode* root, std::string& css) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& kids = n->v.element.children;
    if (n->v.element.tag == GUMBO_TAG_STYLE) {
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        // The newline keeps the end of one text piece from running into the start of the next.
        if (k->type == GUMBO_NODE_TEXT || k->type == GUMBO_NODE_WHITESPACE)
          css += k->v.text.text, css += '\n';
      }
      continue;
    }
    // Pushed last to first, so the first child is popped first.
    for (unsigned i = kids.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
}

// ---- Text layout ----

class Writer {
 public:
  // Outside pre, a run of white space is only remembered and is written as one space when the next
  // character arrives. "a \n b " gives "a b": blanks at the start or end of a line vanish.
  void text(std::string_view s, bool pre) {
    for (char c : s) {
      if (pre) {
        if (c == '\r') continue;
        if (c == '\n') {
          // Opening first gives an empty pre line its indent and carries out a pending block
          // break.
          open_line();
          end_line();
          continue;
        }
        open_line();
        cur_ += c;
        continue;
      }
      if (html_space(c)) {
        if (open_) space_ = true;
        continue;
      }
      open_line();
      if (space_) cur_ += ' ';
      space_ = false;
      cur_ += c;
    }
  }
  // 1: start a new line; 2: leave an empty line before what follows.
  void block(int level) {
    // Nothing is requested before the first output, so the text never starts with an empty line.
    // The stronger wish wins: a paragraph's 2 followed by a div's 1 stays 2.
    if (open_ || !lines_.empty()) want_ = std::max(want_, level);
  }
  void line_break() {
    // "a<br><br>b" gives "a", an empty line and "b": the first break ends the open line, the
    // second adds a line holding only the indent. While a block break is pending, a break with no
    // open line adds nothing.
    if (open_)
      end_line();
    else if (want_ == 0)
      lines_.push_back(indent_);
  }
  void space() {
    if (open_) space_ = true;
  }
  // The marker waits for the next line to open, so in "<li><p>x" it survives the paragraph's break
  // and gives "* x". A later marker replaces one still waiting.
  void marker(std::string m) { marker_ = std::move(m); }
  std::string& indent() { return indent_; }

  std::string finish(std::size_t width) {
    // Breaks, spaces and markers still waiting at this point are dropped.
    if (open_) end_line();
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) out += '\n';
      wrap_into(out, lines_[i], width);
    }
    return out;
  }

 private:
  void open_line() {
    // Carries out the pending break just before text is written. Level 2 adds an empty line only
    // when the last line isn't blank already, so neighbouring blocks don't pile up gaps.
    if (want_ && open_) end_line();
    if (want_ == 2 && !lines_.empty() && !trim_sv(lines_.back()).empty()) lines_.emplace_back();
    want_ = 0;
    if (!open_) {
      cur_ = indent_ + marker_;
      marker_.clear();
      open_ = true;
      space_ = false;
    }
  }
  void end_line() {
    lines_.push_back(std::move(cur_));
    // A moved-from string has no guaranteed content, so it is cleared before the next line uses
    // it.
    cur_.clear();
    open_ = false;
    space_ = false;
  }
  static void wrap_into(std::string& out, const std::string& line, std::size_t width) {
    // Width counts code points, not bytes, which is why longer lines are cut in UTF-32 and never
    // inside a character.
    if (utf8_length(line) <= width) {
      out += line;
      return;
    }
    std::u32string u = utf8_to_u32(line);
    std::size_t start = 0;
    while (u.size() - start > width) {
      std::size_t cut = start + width;
      // The search includes the position just past the width, so a line may fill it exactly:
      // "hello world" at width 5 breaks at index 5 into "hello" and "world". With no space after
      // start, the word is cut at the width.
      std::size_t sp = u.rfind(U' ', cut);
      if (sp != std::u32string::npos && sp > start) cut = sp;
      out += u32_to_utf8(std::u32string_view(u).substr(start, cut - start));
      out += '\n';
      start = cut;
      while (start < u.size() && u[start] == U' ') ++start;
    }
    out += u32_to_utf8(std::u32string_view(u).substr(start));
  }

  std::vector<std::string> lines_;
  std::string cur_, indent_, marker_;
  bool open_ = false, space_ = false;
  int want_ = 0;
};

// One open list level; next is the number its next item gets when the list is ordered.
struct ListState {
  bool ordered;
  long next;
};

class Renderer {
 public:
  Renderer(bool apply_css, std::vector<SimpleSelector> rules)
      : css_(apply_css), rules_(std::move(rules)) {}

  std::string run(const GumboNode* root, std::size_t width) {
    struct Frame {
      const GumboNode* node;
      unsigned next = 0;
      std::string saved_indent;
      bool list = false;
    };
    std::vector<Frame> stack;
    // Text goes straight to the writer; an element that isn't skipped becomes a frame, whose
    // children the loop below visits.
    auto push = [&](const GumboNode* n) {
      if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA) {
        w_.text(n->v.text.text, pre_ > 0);
        return;
      }
      if (n->type == GUMBO_NODE_WHITESPACE) {
        if (pre_ > 0)
          w_.text(n->v.text.text, true);
        else
          w_.space();
        return;
      }
      if (n->type != GUMBO_NODE_ELEMENT) return;  // comments, documents, templates
      if (skipped(n)) return;
      Frame f{n, 0, {}, false};
      // Saved before enter, which may lengthen the indent for a quote or nested list; the loop
      // puts it back when the element closes.
      f.saved_indent = w_.indent();
      f.list = enter(n);
      stack.push_back(std::move(f));
    };
    if (root->type == GUMBO_NODE_DOCUMENT) {
      const GumboVector& kids = root->v.document.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        push(static_cast<const GumboNode*>(kids.data[i]));
        while (!stack.empty()) {
          Frame& top = stack.back();
          const GumboVector& ch = top.node->v.element.children;
          if (top.next < ch.length) {
            // The index advances before push runs, and top isn't touched afterwards: push may grow
            // the stack and leave the reference dangling.
            push(static_cast<const GumboNode*>(ch.data[top.next++]));
            continue;
          }
          leave(top.node, top.list);
          w_.indent() = top.saved_indent;
          stack.pop_back();
        }
      }
    }
    return w_.finish(width);
  }

 private:
  // True drops the element with its whole subtree. The listed tags are dropped with or without
  // CSS; the hidden attribute, inline styles and sheet rules count only when CSS is applied.
  bool skipped(const GumboNode* n) {
    switch (n->v.element.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_IMG:
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_MATH:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_EMBED:
      case GUMBO_TAG_AUDIO:
      case GUMBO_TAG_VIDEO:
      case GUMBO_TAG_CANVAS:
      case GUMBO_TAG_SELECT:
      case GUMBO_TAG_INPUT:
        return true;
      default:
        break;
    }
    if (!css_) return false;
    if (attr(n, "hidden")) return true;
    if (const char* style = attr(n, "style"); style && declarations_hide(style)) return true;
    for (const SimpleSelector& r : rules_)
      if (matches(r, n)) return true;
    return false;
  }

  // Returns true when the element opened a list level.
  bool enter(const GumboNode* n) {
    switch (n->v.element.tag) {
      case GUMBO_TAG_P:
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_FIGURE:
        w_.block(2);
        if (n->v.element.tag == GUMBO_TAG_BLOCKQUOTE) w_.indent() += "> ";
        return false;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        w_.block(2);
        // Relies on H1 to H6 being consecutive in Gumbo's enum: an h3 gives level 3 and the marker
        // "### ".
        int level = 1 + static_cast<int>(n->v.element.tag - GUMBO_TAG_H1);
        w_.marker(std::string(static_cast<std::size_t>(level), '#') + " ");
        return false;
      }
      case GUMBO_TAG_PRE:
        w_.block(2);
        // A counter rather than a flag, so leaving an inner pre keeps the outer one in force.
        ++pre_;
        return false;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_MENU: {
        // The outermost list is set off by an empty line; a nested one only starts a new line and
        // is indented two more spaces.
        w_.block(lists_.empty() ? 2 : 1);
        if (!lists_.empty()) w_.indent() += "  ";
        long start = 1;
        if (const char* s = attr(n, "start")) start = std::strtol(s, nullptr, 10);
        lists_.push_back({n->v.element.tag == GUMBO_TAG_OL, start});
        return true;
      }
      case GUMBO_TAG_LI:
        w_.block(1);
        // An item outside any list gets a star, as in an unordered one.
        if (!lists_.empty() && lists_.back().ordered)
          w_.marker(std::to_string(lists_.back().next++) + ". ");
        else
          w_.marker("* ");
        return false;
      case GUMBO_TAG_BR:
        w_.line_break();
        return false;
      case GUMBO_TAG_HR:  // a rule reads as a paragraph break
        w_.block(2);
        return false;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        // Cells are separated by a single space: the requests on entering and leaving merge into
        // one, and the first cell of a row gets none.
        w_.space();
        return false;
      default:
        if (is_block(n->v.element.tag)) w_.block(1);
        return false;
    }
  }

  void leave(const GumboNode* n, bool list) {
    if (list) {
      // Popped before the level is chosen, so only the end of the outermost list asks for an empty
      // line.
      lists_.pop_back();
      w_.block(lists_.empty() ? 2 : 1);
      return;
    }
    switch (n->v.element.tag) {
      case GUMBO_TAG_P:
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        w_.block(2);
        return;
      case GUMBO_TAG_PRE:
        --pre_;
        w_.block(2);
        return;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        w_.space();
        return;
      default:
        if (is_block(n->v.element.tag)) w_.block(1);
        return;
    }
  }

  // Elements that aren't listed here or handled by enter and leave flow inline with the text
  // around them.
  static bool is_block(GumboTag t) {
    switch (t) {
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_NAV:
      case GUMBO_TAG_ASIDE:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_FIELDSET:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_DETAILS:
      case GUMBO_TAG_SUMMARY:
      case GUMBO_TAG_LEGEND:
      case GUMBO_TAG_OPTION:
        return true;
      default:
        return false;
    }
  }

  bool css_;
  std::vector<SimpleSelector> rules_;
  Writer w_;
  std::vector<ListState> lists_;
  int pre_ = 0;
};

// The HTML parser slows down with the square of the element nesting; mail
// never needs more than a few dozen levels. Tags that would open deeper than
// the limit are left out (their text stays), and so are their end tags.
constexpr int kMaxNesting = 256;

// Names that don't count toward the nesting: void elements, and those whose end tag HTML allows to
// be omitted. Counting the latter would let a long run of unclosed "<li>" use up the limit
// although the items are siblings.
bool void_or_unnested(std::string_view name) {
  static constexpr std::string_view names[] = {
      "area", "base",   "br",     "col", "embed", "hr",     "img",   "input", "link",
      "meta", "source", "track",  "wbr", "param", "keygen", "p",     "li",    "td",
      "th",   "tr",     "option", "dt",  "dd",    "tbody",  "thead", "tfoot"};
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

// Searches a lowered copy but copies from the original, so both must keep the same byte offsets.
// Input before copied has been dealt with; text is appended only when a tag is dropped.
std::string limit_html_nesting(std::string_view html) {
  std::string out;
  std::string lower = ascii_lower(html);
  // Open elements by name; an end tag counts only when it closes one of them
  // (or one that was left out), so stray end tags can't hide deep nesting.
  std::vector<std::string> open;
  // open_count mirrors the names in open, so an end tag that matches nothing is recognised without
  // walking the stack.
  std::unordered_map<std::string, std::size_t> open_count, dropped_count;
  std::size_t i = 0, copied = 0;
  auto is_letter = [](char c) { return c >= 'a' && c <= 'z'; };
  while ((i = lower.find('<', i)) != std::string::npos) {
    if (lower.compare(i, 4, "<!--") == 0) {
      std::size_t e = lower.find("-->", i + 4);
      i = e == std::string::npos ? lower.size() : e + 3;
      continue;
    }
    bool closing = i + 1 < lower.size() && lower[i + 1] == '/';
    std::size_t ns = i + (closing ? 2 : 1);
    // A "<" with no letter after it, as in "a < b", is not a tag here; the scan moves on by one
    // character.
    if (ns >= lower.size() || !is_letter(lower[ns])) {
      ++i;
      continue;
    }
    std::size_t ne = ns;
    while (ne < lower.size() && (is_letter(lower[ne]) || (lower[ne] >= '0' && lower[ne] <= '9')))
      ++ne;
    std::size_t end = lower.find('>', ne);
    end = end == std::string::npos ? lower.size() : end + 1;
    std::string name = lower.substr(ns, ne - ns);
    bool self_closing = end >= 2 && lower[end - 2] == '/';
    bool drop = false;
    if (name == "script" || name == "style" || name == "textarea" || name == "title") {
      if (!closing) {  // raw text up to its end tag is no markup
        // Stops at the end tag itself, so the next round reads it as a tag. Without the jump,
        // "<div>" inside a script would count as an open element.
        std::size_t close = lower.find("</" + name, end);
        i = close == std::string::npos ? lower.size() : close;
        continue;
      }
    } else if (!void_or_unnested(name) && !self_closing) {
      if (!closing) {
        // With 256 elements open, the 257th start tag is left out and remembered by name.
        drop = open.size() >= static_cast<std::size_t>(kMaxNesting);
        if (drop) {
          ++dropped_count[name];
        } else {
          open.push_back(name);
          ++open_count[name];
        }
      } else if (auto d = dropped_count.find(name); d != dropped_count.end() && d->second > 0) {
        // Pairs the end tag with a start tag that was left out; otherwise it would close a kept
        // element of the same name further out.
        --d->second;
        drop = true;
      } else if (auto o = open_count.find(name); o != open_count.end() && o->second > 0) {
        // Closes the innermost open element of that name and everything inside it.
        while (!open.empty()) {
          // The name is moved out before the pop, as it is still needed for the count and the
          // comparison.
          std::string top = std::move(open.back());
          open.pop_back();
          --open_count[top];
          if (top == name) break;
        }
      } else if (name != "p") {
        // Closes nothing: the parser would skip it too, but only after a
        // walk over every open element. Only "</p>" makes an element.
        drop = true;
      }
    }
    if (drop) {
      // Copies the text up to the "<", then skips the tag by moving copied past its ">".
      out.append(html.substr(copied, i - copied));
      copied = end;
    }
    i = end;
  }
  // Dropping a tag sets copied above 0, so 0 means the input is unchanged.
  if (copied == 0) return std::string(html);
  out.append(html.substr(copied));
  return out;
}

namespace {

// Numeric references beyond Unicode make the HTML parser overflow; they read
// as U+FFFD, as a browser shows them.
std::string clamp_char_refs(std::string_view html) {
  // Rewrites only the references that are out of range: "&#x110000;" becomes "&#xFFFD;", while
  // "&#x10FFFF;" stays as it is.
  std::string out;
  std::size_t i = 0, copied = 0;
  while ((i = html.find("&#", i)) != std::string_view::npos) {
    std::size_t k = i + 2;
    bool hex = k < html.size() && (html[k] == 'x' || html[k] == 'X');
    if (hex) ++k;
    std::size_t digits_start = k;
    std::uint64_t value = 0;
    bool too_big = false;
    while (k < html.size()) {
      char c = html[k];
      int d = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      // Once past the limit, the value is pinned to 0x110000, so it stays too big whatever digits
      // follow and can't overflow 64 bits.
      if (value > 0x10FFFF) too_big = true, value = 0x110000;
      ++k;
    }
    if (k == digits_start || !too_big) {
      i = k;
      continue;
    }
    // The replacement brings its own semicolon, so the original one, which may be missing, is
    // consumed.
    if (k < html.size() && html[k] == ';') ++k;
    out.append(html.substr(copied, i - copied));
    out += "&#xFFFD;";
    copied = i = k;
  }
  if (copied == 0) return std::string(html);
  out.append(html.substr(copied));
  return out;
}

// Parse errors are not recorded: a hostile message can hold millions of them.
GumboOptions parse_options() {
  GumboOptions o = kGumboDefaultOptions;
  o.max_errors = 0;
  return o;
}

}  // namespace

Result<std::string> html_to_text(std::string_view html, const HtmlTextOptions& options) {
  // These steps must precede the parse. The string also has to outlive the tree, since Gumbo's
  // original_tag pieces, read by tag_name, point into it.
  std::string input = limit_html_nesting(clamp_char_refs(utf8_sanitize(html)));
  const GumboOptions options_no_errors = parse_options();
  GumboOutput* output = gumbo_parse_with_options(&options_no_errors, input.data(), input.size());
  if (!output) return fail("HTML could not be parsed");
  std::vector<SimpleSelector> rules;
  if (options.apply_css) {
    std::string css;
    collect_styles(output->root, css);
    rules = hiding_rules(css);
  }
  Renderer r(options.apply_css, std::move(rules));
  // A width of 0 would keep the wrapping loop from advancing, so it is raised to 1.
  std::string text = r.run(output->document, std::max<std::size_t>(options.width, 1));
  // Freed only after rendering, which reads nodes and attributes in place; the text and the rules
  // own their strings.
  gumbo_destroy_output(&options_no_errors, output);
  return text;
}

}  // namespace vantle::mail
