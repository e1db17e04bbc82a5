// gumbo as scripts/win-deps builds it for Windows, through the interface the
// mail module uses (gumbo 0.10.1's, two-argument destroy included).
#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>

namespace {

// Walks the tree depth first, adding text in document order and each element's name when it is
// entered. Every name is followed by a space, which is why the expected lists end in one.
void collect(const GumboNode* n, std::string& text, std::string& tags) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
    text += n->v.text.text;
    return;
  }
  // Comments and other node types are left out along with anything below them.
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) return;
  // The node's data is a union, so its type decides which member may be read; for an element the
  // pointer is replaced below.
  const GumboVector* children = &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT) {
    tags += gumbo_normalized_tagname(n->v.element.tag);
    tags += ' ';
    // The name is already recorded, so a script shows up among the tags while its source stays out
    // of the text.
    if (n->v.element.tag == GUMBO_TAG_SCRIPT) return;
    children = &n->v.element.children;
  }
  for (unsigned i = 0; i < children->length; ++i)
    collect(static_cast<const GumboNode*>(children->data[i]), text, tags);
}

struct Case {
  const char* html;
  const char* text;
  const char* tags;
};

TEST(WinGumbo, ParsesIntoTheTreeAndTextOfHtml5) {
  // In the last case the closing b cuts the open i in two: one inside b around 2, one after b
  // around 3, hence "b i i".
  const Case cases[] = {
      {"<p>Hello <b>world</b>", "Hello world", "html head body p b "},
      // Entities, an implied table body, a script's text kept out.
      {"<table><tr><td>a&amp;b&nbsp;&#x41;</td></tr></table><script>x()</script>", "a&b\u00a0A",
       "html head body table tbody tr td script "},
      // Misnested formatting closes as the standard's adoption agency says.
      {"<b>1<i>2</b>3</i>", "123", "html head body b i i "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out =
        gumbo_parse_with_options(&options, c.html, std::char_traits<char>::length(c.html));
    ASSERT_NE(out, nullptr);
    std::string text, tags;
    collect(out->document, text, tags);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(tags, c.tags);
    // The options carry the deallocator, so the tree is destroyed with the same ones it was parsed
    // with, and after the last read from it.
    gumbo_destroy_output(&options, out);
  }
}

TEST(WinGumbo, AttributesAndUnknownTags) {
  const char html[] = "<a href='https://example.org/' data-x=1>l</a><x-widget>w</x-widget>";
  GumboOutput* out = gumbo_parse(html);
  // The parser adds html, head and body though the source names none of them, so the root's child
  // 0 is head and child 1 is body.
  const GumboNode* body = static_cast<const GumboNode*>(
      static_cast<const GumboNode*>(out->root)->v.element.children.data[1]);
  ASSERT_EQ(body->v.element.tag, GUMBO_TAG_BODY);
  const GumboNode* a = static_cast<const GumboNode*>(body->v.element.children.data[0]);
  const GumboAttribute* href = gumbo_get_attribute(&a->v.element.attributes, "href");
  ASSERT_NE(href, nullptr);
  EXPECT_STREQ(href->value, "https://example.org/");
  EXPECT_EQ(gumbo_get_attribute(&a->v.element.attributes, "title"), nullptr);

  const GumboNode* widget = static_cast<const GumboNode*>(body->v.element.children.data[1]);
  EXPECT_EQ(widget->v.element.tag, GUMBO_TAG_UNKNOWN);
  // An unknown tag keeps its name only in the source text. The piece is a copy that the next call
  // narrows from the whole tag to the name; it points into html and has no terminator, so the
  // length must be used.
  GumboStringPiece name = widget->v.element.original_tag;
  gumbo_tag_from_original_text(&name);
  EXPECT_EQ(std::string(name.data, name.length), "x-widget");
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

}  // namespace
