/*
 * Turns PNG and BMP bytes into 8-bit RGBA pictures and back, hashes their content, reduces them to
 * grey and resizes them. Decoders check file size, header fields and pixel count before allocating
 * pixels, so a small file cannot claim a huge picture, and failures travel back as Result or
 * Status texts. PNG work goes through libpng, resizing through stb. The threaded grey resize cuts
 * the output into row bands, and each band runs stb's internal steps on its own StbBand state,
 * sharing only the read-only source and table and writing only its own output rows.
 */
#include "shots/image.h"

#include <fmt/format.h>
#include <png.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>

#include "util/atomic_write.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::shots {
namespace {

std::string damaged(std::string_view detail) {
  return fmt::format("{}{}", tr("Повреждённая картинка: ", "Damaged image: "), detail);
}

// Each side is compared with the limit before the product is taken: both are then at most 2^26, so
// w * h stays within 2^52 and cannot wrap in 64 bits.
Status check_size(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0) return fail(damaged(tr("пустой размер", "empty size")));
  if (w > kMaxImagePixels || h > kMaxImagePixels || w * h > kMaxImagePixels)
    return fail(fmt::format("{} ({} × {})",
                            tr("Картинка слишком большая", "The image is too large"), w, h));
  return {};
}

// The top byte is widened to unsigned before its shift, because p[3] << 24 as a plain int would
// run into the sign bit. The caller must have checked that four bytes are there.
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char(v >> 8));
}

// SipHash-1-3 with both keys zero.
class SipHash13 {
 public:
  // Bytes gather in buf_ until eight make one little-endian word for block(), so the result does
  // not depend on how the input is split between calls. Up to seven bytes stay behind for
  // finish().
  void write(const std::uint8_t* p, std::size_t n) {
    total_ += n;
    while (n > 0) {
      buf_[nbuf_++] = *p++;
      --n;
      if (nbuf_ == 8) {
        std::uint64_t m = 0;
        for (int i = 7; i >= 0; --i) m = (m << 8) | buf_[i];
        block(m);
        nbuf_ = 0;
      }
    }
  }
  // The number is spelled out low byte first, which keeps the hash the same whatever the machine's
  // byte order.
  void write_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
    write(b, 8);
  }
  // The last word holds the leftover bytes at the bottom and the low byte of the total length at
  // the top. A 1 × 1 picture hashes 24 + 4 = 28 bytes, so four pixel bytes remain and the top byte
  // is 28. This changes the state, so an object gives one hash and is then spent.
  std::uint64_t finish() {
    std::uint64_t m = std::uint64_t(total_ & 0xff) << 56;
    for (int i = int(nbuf_) - 1; i >= 0; --i) m |= std::uint64_t(buf_[i]) << (8 * i);
    block(m);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  // One round per message word is the "1" of SipHash-1-3; the three closing rounds in finish() are
  // the "3".
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  std::uint64_t v0_ = 0x736f6d6570736575ull, v1_ = 0x646f72616e646f6dull,
                v2_ = 0x6c7967656e657261ull, v3_ = 0x7465646279746573ull;
  std::uint8_t buf_[8]{};
  std::size_t nbuf_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

namespace {

struct PngReader {
  std::string_view data;
  std::size_t pos = 0;
  std::string error;
  bool too_large = false;  // error is a whole text of its own
};

// libpng's read callback. pos moves only after the length test, so it never passes the end of data
// and the subtraction cannot wrap. png_error does not return, so a short file never reaches the
// memcpy.
void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// libpng requires its error callback not to return. The text is kept in the PngReader, which
// outlives the jump, and control lands in the setjmp branch of decode_png.
void png_fail(png_structp png, png_const_charp msg) {
  static_cast<PngReader*>(png_get_error_ptr(png))->error = msg ? msg : "error";
  png_longjmp(png, 1);
}

// Warnings are dropped, so a file with only minor oddities still decodes.
void png_quiet(png_structp, png_const_charp) {}

}  // namespace

// The classic interface: the simplified one would treat 16-bit files as
// linear light and shift their colours on the way down to 8 bits.
Result<Image> decode_png(std::string_view bytes) {
  if (bytes.size() > kMaxImageFileBytes)
    return fail(fmt::format("{} ({} B)", tr("Картинка слишком большая", "The image is too large"),
                            bytes.size()));
  // The length is tested first because png_sig_cmp reads eight bytes.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return fail(damaged(tr("не PNG", "not a PNG")));
  PngReader reader{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_quiet);
  if (!png) return fail(damaged("libpng"));
  png_infop info = png_create_info_struct(png);
  // img and rows are declared before setjmp so that a later jump does not skip their destructors;
  // keep any new local with a destructor up here too.
  Image img;
  std::vector<png_bytep> rows;
  // Every libpng error after this point comes back here, and this branch frees both structs. Code
  // below must therefore report failure through png_error or png_longjmp, not by returning on its
  // own.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(reader.too_large ? reader.error : damaged(reader.error));
  }
  png_set_read_fn(png, &reader, png_read_mem);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  reader.too_large = !check_size(w, h);
  if (reader.too_large) {
    reader.error = check_size(w, h).error();  // no local with a destructor stays behind the jump
    png_longjmp(png, 1);
  }
  const int type = png_get_color_type(png, info);
  // From here to png_read_update_info the transforms are set up that bring every PNG colour type
  // to four bytes a pixel. This one keeps the high byte of each 16-bit sample.
  png_set_strip_16(png);
  png_set_packing(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  // A transparency chunk becomes a real alpha channel. The filler below then applies only to
  // pictures still without alpha, giving them an opaque 255.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Makes the reported row size reflect the transforms above; without it the next check would see
  // the file's own layout.
  png_read_update_info(png, info);
  // The row pointers below are spaced w * 4 bytes apart, so any other row size would make libpng
  // write outside its row. Keep this check ahead of the read.
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_error(png, "unexpected row layout");
  img.width = w;
  img.height = h;
  img.rgba.resize(std::size_t(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.rgba.data() + std::size_t(y) * w * 4;
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its pixel data is still refused.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

// Reads the header by fixed offsets, settles the channel masks and row direction, proves that the
// pixel data fits in the input, and only then allocates and converts.
Result<Image> decode_bmp(std::string_view bytes) {
  if (bytes.size() > kMaxImageFileBytes)
    return fail(fmt::format("{} ({} B)", tr("Картинка слишком большая", "The image is too large"),
                            bytes.size()));
  auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // 54 is the 14-byte file header plus the smallest accepted info header of 40, which covers every
  // fixed field read below.
  if (bytes.size() < 54 || b[0] != 'B' || b[1] != 'M') return fail(damaged("BMP header"));
  std::uint32_t off = le32(b + 10), hsize = le32(b + 14);
  // The 14ull makes the sum 64-bit, so a header size near 2^32 cannot wrap and pass. It also
  // covers the mask reads: a 52-byte header means at least 66 bytes, a 56-byte one at least 70.
  if (hsize < 40 || 14ull + hsize > bytes.size()) return fail(damaged("BMP header"));
  std::int32_t w = std::int32_t(le32(b + 18)), h = std::int32_t(le32(b + 22));
  std::uint16_t bpp = le16(b + 28);
  std::uint32_t comp = le32(b + 30);
  if (w <= 0 || h == 0 || h == INT32_MIN) return fail(damaged("BMP size"));
  if ((bpp != 24 && bpp != 32) || (comp != 0 && comp != 3)) return fail(damaged("BMP format"));
  // A negative height marks rows stored from the top down. It is negated in 64 bits to get the row
  // count.
  bool top_down = h < 0;
  std::uint64_t uh = top_down ? std::uint64_t(-std::int64_t(h)) : std::uint64_t(h);
  VANTLE_TRY_STATUS(check_size(std::uint64_t(w), uh));
  // Channel masks (BI_BITFIELDS); plain BI_RGB is blue, green, red, (alpha).
  std::uint32_t rm = 0x00ff0000, gm = 0x0000ff00, bm = 0x000000ff, am = bpp == 32 ? 0xff000000 : 0;
  // Headers of 52 bytes or more contain the masks; a shorter one has them right after its first 40
  // bytes. The offsets are the same, but only a header of at least 56 bytes has an alpha mask.
  if (comp == 3) {
    if (hsize >= 52) {
      rm = le32(b + 54), gm = le32(b + 58), bm = le32(b + 62);
      am = hsize >= 56 ? le32(b + 66) : 0;
    } else if (bytes.size() >= 66) {
      rm = le32(b + 54), gm = le32(b + 58), bm = le32(b + 62);
      am = 0;
    }
  }
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 =
  // 3 words, so 12 bytes of which 9 are pixels.
  std::uint64_t stride = ((std::uint64_t(w) * bpp + 31) / 32) * 4;
  // The offset is tested first so that the subtraction cannot wrap. check_size has already bounded
  // both factors, so the product fits in 64 bits.
  if (off > bytes.size() || stride * uh > bytes.size() - off) return fail(damaged("BMP data"));
  // Shifts the masked bits down and stretches them to 0..255. For mask 0x7c00 the shift is 10 and
  // the maximum 31, so a value of 16 becomes 16 * 255 / 31 = 131. An absent mask reads as 255.
  auto channel = [](std::uint32_t px, std::uint32_t mask) -> std::uint8_t {
    if (!mask) return 255;
    int shift = __builtin_ctz(mask);
    std::uint32_t v = (px & mask) >> shift, max = mask >> shift;
    return std::uint8_t(max == 255 ? v : v * 255 / max);
  };
  Image img;
  img.width = std::uint32_t(w);
  img.height = std::uint32_t(uh);
  img.rgba.resize(std::size_t(w) * uh * 4);
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < uh; ++y) {
    // In a bottom-up file the first stored row is the picture's last, so output row 0 comes from
    // stored row uh - 1.
    const unsigned char* row = b + off + stride * (top_down ? y : uh - 1 - y);
    std::uint8_t* out = img.rgba.data() + y * std::uint64_t(w) * 4;
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t px = bpp == 32 ? le32(row + x * 4)
                                   : (row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16));
      out[x * 4] = channel(px, rm);
      out[x * 4 + 1] = channel(px, gm);
      out[x * 4 + 2] = channel(px, bm);
      out[x * 4 + 3] = am ? channel(px, am) : 255;
      if (am && out[x * 4 + 3]) any_alpha = true;
    }
  }
  // A 32-bit picture whose alpha is all zero carries no alpha at all.
  if (am && !any_alpha)
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

Result<Image> decode_image(std::string_view bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return decode_png(bytes);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decode_bmp(bytes);
  return fail(damaged(tr("неизвестный формат", "unknown format")));
}

namespace {
// The PNG writers hand libpng a bare pixel pointer with no length, so this is what ties the buffer
// size to width and height. A larger buffer passes and its tail is ignored.
Status check_buffer(const Image& img) {
  if (img.width == 0 || img.height == 0 ||
      img.rgba.size() < std::uint64_t(img.width) * img.height * 4)
    return fail(tr("Некорректная картинка в буфере", "Invalid image in the clipboard"));
  return {};
}
// The struct must start zeroed, since libpng expects its internal pointer to be null, and the
// version must be set before any call. The fast flag trades some compression for speed.
png_image png_for(const Image& img) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = img.width;
  pi.height = img.height;
  pi.format = PNG_FORMAT_RGBA;
  pi.flags = PNG_IMAGE_FLAG_FAST;
  return pi;
}
}  // namespace

// Encodes twice: the first pass only measures the size, the second writes into a buffer of that
// size.
Result<std::string> encode_png(const Image& img) {
  VANTLE_TRY_STATUS(check_buffer(img));
  png_image pi = png_for(img);
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(pi, size, 0, img.rgba.data(), 0, nullptr))
    return fail(pi.message);
  std::string out(size, '\0');
  // The measuring pass used up the control struct, so the real one starts from a fresh one.
  pi = png_for(img);
  if (!png_image_write_to_memory(&pi, out.data(), &size, 0, img.rgba.data(), 0, nullptr))
    return fail(pi.message);
  out.resize(size);
  return out;
}

// A failed write leaves no partial file: whatever was at `path` is removed, including a file that
// opening had already truncated.
Status write_png_file(const std::filesystem::path& path, const Image& img) {
  VANTLE_TRY_STATUS(check_buffer(img));
  FILE* f = os::open_stream(path, "wbe");
  if (!f) return fail(system_error_text(errno));
  static thread_local char buf[8192];
  // Must come before the first write to the stream. The buffer belongs to the thread, so
  // simultaneous writes on different threads do not share it, and it outlives the stream.
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  png_image pi = png_for(img);
  bool ok = png_image_write_to_stdio(&pi, f, 0, img.rgba.data(), 0, nullptr);
  std::string err = ok ? "" : pi.message;
  // With buffering, a full disk may show only when the last bytes are pushed out, so flush and
  // close are both checked and the first error is the one reported.
  if (ok && std::fflush(f) != 0) {
    ok = false;
    err = system_error_text(errno);
  }
  // fclose stands first in the condition so that the stream is closed even after an earlier
  // failure.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = system_error_text(errno);
  }
  if (!ok) {
    std::error_code ec;
    // The removal's own error is ignored so that the caller gets the reason the write failed.
    std::filesystem::remove(path, ec);
    return fail(err);
  }
  return {};
}

// The fields are written strictly in header order, so their sequence is the format. Four-byte
// pixels need no row padding: a 2 × 2 picture has 16 data bytes and a 70-byte file. The caller
// must supply a buffer matching width and height.
std::string encode_bmp(const Image& img) {
  const std::uint32_t w = img.width, h = img.height, data = w * h * 4;
  std::string s;
  s.reserve(54 + data);
  s += "BM";
  put32(s, 54 + data);
  put32(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, w);
  put32(s, h);  // positive: rows bottom-up
  put16(s, 1);
  put16(s, 32);
  put32(s, 0);  // BI_RGB
  put32(s, data);
  for (int i = 0; i < 4; ++i) put32(s, 0);
  // The test comes before the decrement, so the unsigned counter visits h - 1 down to 0 and stops.
  for (std::uint32_t y = h; y-- > 0;) {
    const std::uint8_t* row = img.rgba.data() + std::size_t(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      s.push_back(char(row[x * 4 + 2]));
      s.push_back(char(row[x * 4 + 1]));
      s.push_back(char(row[x * 4]));
      s.push_back(char(255));
    }
  }
  return s;
}

// Reads the signature, the first chunk's name at offset 12 and the big-endian sizes at 16 and 20.
// Nothing is decoded or held against the pixel limit, so a result does not mean that decode_png
// will accept the file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path) {
  auto fd = os::open_regular(path);
  if (!fd) return std::nullopt;
  unsigned char h[24];
  std::int64_t n = os::read_some(*fd, reinterpret_cast<char*>(h), sizeof h);
  // Closed before any check, so no early return leaks the descriptor.
  os::close_file(*fd);
  if (n != std::int64_t(sizeof h)) return std::nullopt;
  if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0)
    return std::nullopt;
  auto be = [&](int o) {
    return (std::uint32_t(h[o]) << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3];
  };
  return std::pair{be(16), be(20)};
}

// The dimensions go in first, so a 2 × 1 and a 1 × 2 picture with the same bytes feed the hash
// different input. Changing this order changes every hash.
std::uint64_t content_hash(const Image& img) {
  SipHash13 h;
  h.write_u64(img.width);
  h.write_u64(img.height);
  h.write_u64(img.rgba.size());
  h.write(img.rgba.data(), img.rgba.size());
  return h.finish();
}

// The weights add up to 10000, so white stays exactly 255 and the sum fits in 32 bits. Division
// truncates: pure red gives 542130 / 10000 = 54.
Grey to_grey(const Image& img) {
  Grey g;
  g.width = int(img.width);
  g.height = int(img.height);
  const std::size_t n = std::size_t(img.width) * img.height;
  g.px.resize(n);
  const std::uint8_t* p = img.rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4)
    g.px[i] = std::uint8_t((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
  return g;
}

Grey resize_catmull_rom(const Grey& g, int width, int height) {
  Grey out;
  out.width = width;
  out.height = height;
  out.px.resize(std::size_t(width) * std::size_t(height));
  stbir_resize_uint8_generic(g.px.data(), g.width, g.height, 0, out.px.data(), width, height, 0, 1,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

// Returns only when every band is done. `fn` runs on several threads at once, so it must write
// only to what belongs to its own rows. With no rows it is still called once, with an empty range.
void in_row_bands(int rows, int bands, const std::function<void(int, int, int)>& fn) {
  bands = std::clamp(bands, 1, std::max(rows, 1));
  std::vector<std::thread> others;
  others.reserve(std::size_t(bands - 1));
  // Neighbouring bands share a boundary value, so no row is lost or done twice: 10 rows in 3 bands
  // give 0-3, 3-6 and 6-10. The product is 64-bit to avoid overflow.
  auto first = [&](int b) { return int(std::int64_t(rows) * b / bands); };
  for (int b = 1; b < bands; ++b) {
    try {
      others.emplace_back(fn, b, first(b), first(b + 1));
    } catch (const std::system_error&) {
      fn(b, first(b), first(b + 1));  // no thread to be had: this one does the band
    }
  }
  fn(0, 0, first(1));
  for (auto& t : others) t.join();
}

namespace {

// stb's resize state set up exactly as one whole stbir_resize_uint8_generic
// call (one channel, no alpha, clamped edges, linear) sets it up, so that a
// band of output rows run with stb's own steps gets the whole call's pixels.
struct StbBand {
  stbir__info info{};
  // Holds all of stb's working arrays; `info` points into it and into both pictures. A copied
  // StbBand would still point at the original's memory, and both pictures must outlive this
  // object.
  std::vector<unsigned char> mem;

  // The order matters: sizes, scale and filter must be known before the memory calculation, which
  // also fills in the *_size fields used by `take`, and the filter tables can be computed only
  // once their arrays have a place.
  StbBand(const Grey& in, Grey& out) {
    stbir__info* i = &info;
    stbir__setup(i, in.width, in.height, out.width, out.height, 1);
    stbir__calculate_transform(i, 0, 0, 1, 1, nullptr);
    stbir__choose_filter(i, STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM);
    mem.assign(stbir__calculate_memory(i), 0);
    i->input_data = in.px.data();
    i->input_stride_bytes = in.width;
    i->output_data = out.px.data();
    i->output_stride_bytes = out.width;
    i->alpha_channel = STBIR_ALPHA_CHANNEL_NONE;
    i->flags = STBIR_FLAG_ALPHA_USES_COLORSPACE | STBIR_FLAG_ALPHA_PREMULTIPLIED;
    i->type = STBIR_TYPE_UINT8;
    i->edge_horizontal = i->edge_vertical = STBIR_EDGE_CLAMP;
    i->colorspace = STBIR_COLORSPACE_LINEAR;
    i->horizontal_coefficient_width =
        stbir__get_coefficient_width(i->horizontal_filter, i->horizontal_scale);
    i->vertical_coefficient_width =
        stbir__get_coefficient_width(i->vertical_filter, i->vertical_scale);
    i->horizontal_filter_pixel_width =
        stbir__get_filter_pixel_width(i->horizontal_filter, i->horizontal_scale);
    i->vertical_filter_pixel_width =
        stbir__get_filter_pixel_width(i->vertical_filter, i->vertical_scale);
    i->horizontal_filter_pixel_margin =
        stbir__get_filter_pixel_margin(i->horizontal_filter, i->horizontal_scale);
    i->vertical_filter_pixel_margin =
        stbir__get_filter_pixel_margin(i->vertical_filter, i->vertical_scale);
    i->ring_buffer_length_bytes = i->output_w * i->channels * int(sizeof(float));
    i->decode_buffer_pixels = i->input_w + i->horizontal_filter_pixel_margin * 2;
    unsigned char* p = mem.data();
    // Hands out consecutive slices of `mem`, each starting where the last one ended.
    auto take = [&p](auto*& field, std::size_t size) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(p);
      p += size;
    };
    take(i->horizontal_contributors, i->horizontal_contributors_size);
    take(i->horizontal_coefficients, i->horizontal_coefficients_size);
    take(i->vertical_contributors, i->vertical_contributors_size);
    take(i->vertical_coefficients, i->vertical_coefficients_size);
    take(i->decode_buffer, i->decode_buffer_size);
    // Enlarging needs an encode buffer to sum a row in, reducing needs a horizontal buffer
    // instead. The unused one is null, so write_row, which sums in the encode buffer, belongs to
    // the enlarging path only.
    if (stbir__use_height_upsampling(i)) {
      i->horizontal_buffer = nullptr;
      take(i->ring_buffer, i->ring_buffer_size);
      take(i->encode_buffer, i->encode_buffer_size);
    } else {
      take(i->horizontal_buffer, i->horizontal_buffer_size);
      take(i->ring_buffer, i->ring_buffer_size);
      i->encode_buffer = nullptr;
    }
    // -1 marks an empty ring; the loops below test for it before trusting the first and last row
    // numbers.
    i->ring_buffer_begin_index = -1;
    stbir__calculate_filters(i->horizontal_contributors, i->horizontal_coefficients,
                             i->horizontal_filter, i->horizontal_scale, i->horizontal_shift,
                             i->input_w, i->output_w);
    stbir__calculate_filters(i->vertical_contributors, i->vertical_coefficients, i->vertical_filter,
                             i->vertical_scale, i->vertical_shift, i->input_h, i->output_h);
  }

  // One input row (clamped at the edges) decoded and resampled across into a
  // new ring row: stb's arithmetic for one channel in plain loops.
  void load_row(int n) {
    stbir__info* i = &info;
    // Built once and then only read, so all bands can share it.
    static const auto to_float = [] {
      std::array<float, 256> t{};
      for (int v = 0; v < 256; ++v) t[std::size_t(v)] = float(v) / stbir__max_uint8_as_float;
      return t;
    }();
    // Rows outside the picture repeat the nearest edge row, but the ring entry below is still
    // filed under the unclamped `n`.
    const auto* src =
        static_cast<const std::uint8_t*>(i->input_data) +
        std::size_t(std::clamp(n, 0, i->input_h - 1)) * std::size_t(i->input_stride_bytes);
    // stb returns a pointer set `margin` floats into the buffer, which is why negative indexes are
    // valid here.
    float* d = stbir__get_decode_buffer(i);
    const int margin = i->horizontal_filter_pixel_margin, w = i->input_w;
    for (int x = -margin; x < 0; ++x) d[x] = to_float[src[0]];
    for (int x = 0; x < w; ++x) d[x] = to_float[src[x]];
    for (int x = w; x < w + margin; ++x) d[x] = to_float[src[w - 1]];
    float* out = stbir__add_empty_ring_buffer_entry(i, n);
    if (!stbir__use_width_upsampling(i)) {
      stbir__resample_horizontal_downsample(i, out);
      return;
    }
    const stbir__contributors* cs = i->horizontal_contributors;
    const int cw = i->horizontal_coefficient_width;
    // The contributor range n0..n1 may reach into the margins filled above. Products are added in
    // stb's order, since another order could change the float rounding.
    for (int x = 0; x < i->output_w; ++x) {
      const float* c = i->horizontal_coefficients + std::size_t(cw) * std::size_t(x);
      float acc = 0.0f;
      for (int k = cs[x].n0; k <= cs[x].n1; ++k) acc += d[k] * *c++;
      out[x] = acc;
    }
  }

  // Output row y from the ring rows, then stb's rounding to bytes.
  void write_row(int y, const std::uint8_t* lut) {
    stbir__info* i = &info;
    const int w = i->output_w;
    const int len = i->ring_buffer_length_bytes / int(sizeof(float));
    float* acc = i->encode_buffer;
    std::fill_n(acc, w, 0.0f);
    const stbir__contributors& c = i->vertical_contributors[y];
    const float* coef =
        i->vertical_coefficients + std::size_t(i->vertical_coefficient_width) * std::size_t(y);
    // Walks the source rows one at a time, adding each to the whole output row with its weight, so
    // memory is read in sequence.
    for (int k = c.n0; k <= c.n1; ++k) {
      const float* r = stbir__get_ring_buffer_scanline(
          k, i->ring_buffer, i->ring_buffer_begin_index, i->ring_buffer_first_scanline,
          i->ring_buffer_num_entries, len);
      const float f = coef[k - c.n0];
      for (int x = 0; x < w; ++x) acc[x] += r[x] * f;
    }
    auto* out = static_cast<std::uint8_t*>(i->output_data) +
                std::size_t(y) * std::size_t(i->output_stride_bytes);
    for (int x = 0; x < w; ++x) {
      // As stb rounds: the float product, then + 0.5 in double.
      auto v = std::uint8_t(int(double(stbir__saturate(acc[x]) * stbir__max_uint8_as_float) + 0.5));
      out[x] = lut ? lut[v] : v;
    }
  }

  // Applies the table afterwards for rows that stb encoded to bytes itself; write_row does it
  // while storing. A row must pass through only one of the two, or it would be mapped twice.
  void finish_row(int y, const std::uint8_t* lut) {
    if (!lut) return;
    auto* row = static_cast<std::uint8_t*>(info.output_data) + std::size_t(y) * info.output_w;
    for (int x = 0; x < info.output_w; ++x) row[x] = lut[row[x]];
  }

  // stb's upsampling loop over output rows [y0, y1). Each ring buffer row
  // is a function of its input row alone, so starting with an empty ring
  // gives the rows the whole loop would have.
  void upsample(int y0, int y1, const std::uint8_t* lut) {
    stbir__info* i = &info;
    const float ratio = i->vertical_scale;
    // The filter's reach in output rows: Catmull-Rom spans two source rows each way, so at twofold
    // enlargement the radius is 4.
    const float radius = stbir__filter_info_table[i->vertical_filter].support(1 / ratio) * ratio;
    for (int y = y0; y < y1; ++y) {
      float center = 0;
      int first = 0, last = 0;
      stbir__calculate_sample_range_upsample(y, radius, ratio, i->vertical_shift, &first, &last,
                                             &center);
      if (i->ring_buffer_begin_index >= 0) {
        // Drops source rows no longer needed. Going from rows 4-7 to rows 5-8 drops 4 here and
        // loads 8 below. Dropping the only remaining row marks the ring as empty.
        while (first > i->ring_buffer_first_scanline) {
          if (i->ring_buffer_first_scanline == i->ring_buffer_last_scanline) {
            i->ring_buffer_begin_index = -1;
            i->ring_buffer_first_scanline = 0;
            i->ring_buffer_last_scanline = 0;
            break;
          }
          i->ring_buffer_first_scanline++;
          i->ring_buffer_begin_index =
              (i->ring_buffer_begin_index + 1) % i->ring_buffer_num_entries;
        }
      }
      // Rows are loaded in increasing order without gaps, since the ring finds a row by its
      // distance from the first one.
      if (i->ring_buffer_begin_index < 0) load_row(first);
      while (last > i->ring_buffer_last_scanline) load_row(i->ring_buffer_last_scanline + 1);
      write_row(y, lut);
    }
  }

  // Pops ring rows before `needed`, writing those in [y0, y1).
  void flush(int needed, int y0, int y1, const std::uint8_t* lut) {
    // When reducing, the ring holds output rows still being summed, not source rows as in
    // upsample().
    stbir__info* i = &info;
    const int len = i->ring_buffer_length_bytes / int(sizeof(float));
    if (i->ring_buffer_begin_index < 0) return;
    while (needed > i->ring_buffer_first_scanline) {
      int row = i->ring_buffer_first_scanline;
      // Rows outside the band may hold only part of their sum and belong to a neighbouring band,
      // so they are popped without being written.
      if (row >= y0 && row < y1) {
        float* entry =
            stbir__get_ring_buffer_entry(i->ring_buffer, i->ring_buffer_begin_index, len);
        stbir__encode_scanline(i, i->output_w,
                               static_cast<char*>(i->output_data) +
                                   std::size_t(row) * std::size_t(i->output_stride_bytes),
                               entry, 1, i->alpha_channel, STBIR__DECODE(i->type, i->colorspace));
        finish_row(row, lut);
      }
      if (i->ring_buffer_first_scanline == i->ring_buffer_last_scanline) {
        i->ring_buffer_begin_index = -1;
        i->ring_buffer_first_scanline = 0;
        i->ring_buffer_last_scanline = 0;
        break;
      }
      i->ring_buffer_first_scanline++;
      i->ring_buffer_begin_index = (i->ring_buffer_begin_index + 1) % i->ring_buffer_num_entries;
    }
  }

  // stb's downsampling loop restricted to the input rows that reach output
  // rows [y0, y1): each of those rows still gets every contribution, in
  // input order, starting from zero.
  void downsample(int y0, int y1, const std::uint8_t* lut) {
    stbir__info* i = &info;
    const float ratio = i->vertical_scale;
    const float radius = stbir__filter_info_table[i->vertical_filter].support(ratio) / ratio;
    const int margin = i->vertical_filter_pixel_margin;
    // Starts before the first source row and ends after the last because the repeated edge rows
    // also contribute to the outermost output rows.
    for (int y = -margin; y < i->input_h + margin; ++y) {
      float center;
      int first, last;
      stbir__calculate_sample_range_downsample(y, radius, ratio, i->vertical_shift, &first, &last,
                                               &center);
      if (last < 0 || first >= i->output_h) continue;
      if (last < y0 || first >= y1) continue;
      // No later source row reaches output rows before `first`, so they are complete. Writing them
      // out now also frees ring entries for the rows added below.
      flush(first, y0, y1, lut);
      stbir__decode_and_resample_downsample(i, y);
      // New entries start at zero because the vertical step adds to them.
      if (i->ring_buffer_begin_index < 0) stbir__add_empty_ring_buffer_entry(i, first);
      while (last > i->ring_buffer_last_scanline)
        stbir__add_empty_ring_buffer_entry(i, i->ring_buffer_last_scanline + 1);
      stbir__resample_vertical_downsample(i, y);
    }
    // Writes the band's rows still in the ring after the last source row.
    flush(i->output_h, y0, y1, lut);
  }
};

}  // namespace

Grey resize_catmull_rom(const Grey& g, int width, int height, int threads,
                        const std::uint8_t* lut) {
  Grey out;
  out.width = width;
  out.height = height;
  out.px.resize(std::size_t(width) * std::size_t(height));
  // An empty source gives a zero-filled picture of the requested size without entering stb's
  // setup.
  if (g.px.empty() || out.px.empty()) return out;
  // Bands thinner than a few filter heights would mostly redo their neighbours' rows.
  const int bands = std::clamp(std::min(threads, height / 16), 1, 64);
  in_row_bands(height, bands, [&](int, int y0, int y1) {
    // The state is built per band because the ring and working buffers change as rows are
    // processed.
    StbBand band(g, out);
    if (stbir__use_height_upsampling(&band.info))
      band.upsample(y0, y1, lut);
    else
      band.downsample(y0, y1, lut);
  });
  return out;
}

// The box filter averages the covered source pixels. Alpha is treated as a fourth ordinary
// channel, so the colour of transparent pixels counts in the average as much as that of opaque
// ones.
Image resize_area(const Image& img, int width, int height) {
  Image out;
  out.width = std::uint32_t(width);
  out.height = std::uint32_t(height);
  out.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  stbir_resize_uint8_generic(img.rgba.data(), int(img.width), int(img.height), 0, out.rgba.data(),
                             width, height, 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

}  // namespace vantle::shots
