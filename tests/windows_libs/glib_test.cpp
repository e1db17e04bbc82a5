// GLib as scripts/win-deps builds it for Windows: its regular expressions
// (pcre2), its converter (win_iconv, also what <iconv.h> names), GObject's
// generic closures (libffi) and GIO's zlib streams.
#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>

namespace {

TEST(WinGlib, RegexMatchesUnicodeProperties) {
  EXPECT_TRUE(g_regex_match_simple("^\\p{Cyrillic}+ \\w+$", "привет мир", G_REGEX_DEFAULT,
                                   G_REGEX_MATCH_DEFAULT));
  EXPECT_FALSE(
      g_regex_match_simple("^\\p{Cyrillic}+$", "hello", G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT));
  GError* err = nullptr;
  GRegex* bad = g_regex_new("(", G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, &err);
  EXPECT_EQ(bad, nullptr);
  ASSERT_NE(err, nullptr);
  g_error_free(err);
}

// One call of iconv from <charset> to UTF-8 over all of <bytes>.
struct Converted {
  bool ok = false;
  int error = 0;
  std::size_t left = 0;
  std::string utf8;
};

Converted convert(const char* charset, std::string bytes) {
  Converted c;
  iconv_t cd = iconv_open("UTF-8", charset);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  if (cd == reinterpret_cast<iconv_t>(-1)) return c;
  char out[64];
  char* ip = bytes.data();
  char* op = out;
  std::size_t il = bytes.size(), ol = sizeof out;
  errno = 0;
  c.ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1);
  c.error = errno;
  c.left = il;
  c.utf8.assign(out, static_cast<std::size_t>(op - out));
  iconv_close(cd);
  return c;
}

// The charsets mail arrives in most, by the names the converter knows
// (Windows' code pages: Wine has no GB18030 one, so GBK stands for it here).
TEST(WinGlib, IconvConvertsTheCommonMailCharsets) {
  struct Conversion {
    const char* charset;
    std::string bytes;
    std::string utf8;
  };
  const Conversion cases[] = {
      {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
      {"ISO-8859-2", "\xb1\xe6", "ąć"},
      {"CP1252", "\x80", "€"},
      {"UTF-16LE", std::string("A\0\x1f\x04", 4), "AП"},
      {"CP932", "\x93\xfa\x96\x7b", "日本"},
      {"GBK", "\xd6\xd0\xce\xc4", "中文"},
      {"CP949", "\xc7\xd1", "한"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    Converted r = convert(c.charset, c.bytes);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.utf8, c.utf8);

    // GLib's own entry goes through the same converter.
    gsize written = 0;
    gchar* g = g_convert(c.bytes.data(), static_cast<gssize>(c.bytes.size()), "UTF-8", c.charset,
                         nullptr, &written, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(g, written), c.utf8);
    g_free(g);
  }
}

// The errors the mail module's decoder steps over: a sequence that is not
// valid (EILSEQ) and one cut off at the end (EINVAL), each after the text
// before it is converted.
TEST(WinGlib, IconvRefusesWhatItCannotConvert) {
  errno = 0;
  EXPECT_EQ(iconv_open("UTF-8", "NO-SUCH-CHARSET"), reinterpret_cast<iconv_t>(-1));
  EXPECT_EQ(errno, EINVAL);

  struct Refusal {
    const char* charset;
    std::string bytes;
    int error;
    std::size_t left;
  };
  const Refusal cases[] = {
      {"UTF-8", "A\xffZ", EILSEQ, 2},
      {"CP932", "A\x81 B", EILSEQ, 3},
      {"UTF-16LE", std::string("A\0B", 3), EINVAL, 1},
      {"CP949", "A\xc7", EINVAL, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    Converted r = convert(c.charset, c.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.utf8, "A");
  }
}

gint add_length(gint base, const gchar* text, gpointer) {
  return base + static_cast<gint>(g_utf8_strlen(text, -1));
}

// The generic marshaller calls the callback through libffi.
TEST(WinGlib, GenericClosureCallsThroughLibffi) {
  GClosure* closure = g_cclosure_new(G_CALLBACK(add_length), nullptr, nullptr);
  g_closure_set_marshal(closure, g_cclosure_marshal_generic);
  GValue params[2] = {G_VALUE_INIT, G_VALUE_INIT};
  g_value_init(&params[0], G_TYPE_INT);
  g_value_set_int(&params[0], 40);
  g_value_init(&params[1], G_TYPE_STRING);
  g_value_set_string(&params[1], "ок");
  GValue result = G_VALUE_INIT;
  g_value_init(&result, G_TYPE_INT);
  g_closure_invoke(closure, &result, 2, params, nullptr);
  EXPECT_EQ(g_value_get_int(&result), 42);
  g_value_unset(&params[0]);
  g_value_unset(&params[1]);
  g_closure_unref(closure);
}

std::string convert_all(GConverter* conv, const std::string& in) {
  GInputStream* mem =
      g_memory_input_stream_new_from_data(in.data(), static_cast<gssize>(in.size()), nullptr);
  GInputStream* s = g_converter_input_stream_new(mem, conv);
  std::string out;
  char buf[256];
  gssize n;
  while ((n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);
  g_object_unref(s);
  g_object_unref(mem);
  return out;
}

TEST(WinGlib, GioZlibStreamsRoundTrip) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "строка " + std::to_string(i) + "\n";
  GZlibCompressor* c = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 6);
  std::string packed = convert_all(G_CONVERTER(c), text);
  g_object_unref(c);
  EXPECT_LT(packed.size(), text.size() / 2);
  GZlibDecompressor* d = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
  EXPECT_EQ(convert_all(G_CONVERTER(d), packed), text);
  g_object_unref(d);
}

}  // namespace
