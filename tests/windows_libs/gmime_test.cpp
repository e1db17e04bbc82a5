// GMime as scripts/win-deps builds it for Windows: a multipart message with
// encoded words, a legacy charset, quoted-printable and base64 parts and an
// RFC 2231 file name, parsed from memory.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// White space between two adjacent encoded words isn't part of the text (RFC 2047), so the space
// after the subject's first word must come from inside the second encoded word. The preamble
// before the first boundary belongs to no part.
const char kMessage[] =
    "From: =?koi8-r?B?8NLJ18XU?= <a@example.org>\r\n"
    "To: b@example.org\r\n"
    "Subject: =?windows-1251?Q?=CE=F2=F7=E5=F2?= =?utf-8?B?INC30LAg0LzQsNC5?=\r\n"
    "Date: Tue, 02 Jun 2026 10:20:30 +0300\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=windows-1251\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "=CF=F0=E8=E2=E5=F2, =EC=E8=F0! long line =\r\n"
    "joined\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.txt\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "aGVsbG8gd29ybGQ=\r\n"
    "--b1--\r\n";

// Writes the part's content, with its transfer encoding undone, into a memory stream. The byte
// array belongs to that stream, so the copy is made before the unref.
std::string content_of(GMimePart* part) {
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  std::string s(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(out);
  return s;
}

// Parses the message afresh for each test. What the tests get from it through the getters is
// borrowed and goes with message_ in TearDown, except the text body, which is freed by hand.
class WinGmime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_mime_init(); }

  void SetUp() override {
    // The minus one leaves the literal's terminating zero out of the message.
    GMimeStream* in = g_mime_stream_mem_new_with_buffer(kMessage, sizeof kMessage - 1);
    GMimeParser* parser = g_mime_parser_new_with_stream(in);
    message_ = g_mime_parser_construct_message(parser, nullptr);
    // Both are released before the check, so a failed parse leaks neither; the parts stay readable
    // without them.
    g_object_unref(parser);
    g_object_unref(in);
    ASSERT_NE(message_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the pointer is still null.
    if (message_) g_object_unref(message_);
  }

  GMimeMessage* message_ = nullptr;
};

TEST_F(WinGmime, HeadersDecodeEncodedWordsInEveryCharset) {
  EXPECT_STREQ(g_mime_message_get_subject(message_), "Отчет за май");
  InternetAddressList* from = g_mime_message_get_from(message_);
  ASSERT_EQ(internet_address_list_length(from), 1);
  EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(from, 0)), "Привет");
  GDateTime* date = g_mime_message_get_date(message_);
  ASSERT_NE(date, nullptr);
  // 10:20:30 at +0300 is 07:20:30 UTC, so the offset must have been subtracted: 20606 days of
  // 86400 seconds plus 26430 seconds.
  EXPECT_EQ(g_date_time_to_unix(date), 1780384830);
}

TEST_F(WinGmime, PartsDecodeTheirTransferEncodingAndCharset) {
  GMimeObject* top = g_mime_message_get_mime_part(message_);
  ASSERT_TRUE(GMIME_IS_MULTIPART(top));
  GMimeMultipart* mp = GMIME_MULTIPART(top);
  ASSERT_EQ(g_mime_multipart_get_count(mp), 2);

  GMimeObject* text = g_mime_multipart_get_part(mp, 0);
  ASSERT_TRUE(GMIME_IS_TEXT_PART(text));
  // The "=" at the end of the encoded line is a soft break, so "long line " and "joined" become
  // one line.
  char* body = g_mime_text_part_get_text(GMIME_TEXT_PART(text));
  EXPECT_STREQ(body, "Привет, мир! long line joined");  // the last line break is the boundary's
  g_free(body);

  GMimeObject* file = g_mime_multipart_get_part(mp, 1);
  ASSERT_TRUE(GMIME_IS_PART(file));
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(file)), "отчёт.txt");
  EXPECT_EQ(content_of(GMIME_PART(file)), "hello world");
}

}  // namespace
