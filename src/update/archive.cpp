/*
 * Unpacks a gzip-compressed tar archive into a new folder and removes that folder again if a step
 * fails. GzipReader inflates the file on demand, and Unpacker walks the stream in 512-byte blocks:
 * a header, its data, then padding up to the next block. Each entry has to consume exactly its
 * padded size, or the next header would be read from the wrong place. Names are checked before a
 * path is built from them, and the limits on entries and bytes are tested before the entry
 * concerned is written.
 */
#include "update/archive.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/os.h"

namespace vantle::update {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
// A long name or a pax header is a few hundred bytes; more is not a release.
constexpr std::uint64_t kMaxHeaderData = 64 << 10;

const std::string kCutShort = "the archive is cut short";

// The gzip stream of the archive file, inflated on demand; its trailer's
// CRC and length are checked by zlib when the stream ends.
class GzipReader {
 public:
  explicit GzipReader(int fd) : fd_(fd) {
    // zlib wants the allocator and input fields set before the set-up call; null allocators select
    // its own.
    std::memset(&z_, 0, sizeof z_);
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() {
    if (ok_) inflateEnd(&z_);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Exactly n bytes, or a failure.
  Status read(char* out, std::size_t n) {
    if (!ok_) return fail("the archive reader could not be set up");
    std::size_t got = 0;
    while (got < n) {
      // The stream ended in an earlier round and bytes are still owed.
      if (ended_) return fail(kCutShort);
      VANTLE_TRY_STATUS(refill());
      z_.next_out = reinterpret_cast<Bytef*>(out + got);
      // The casts need n to fit zlib's unsigned int; the callers here ask for 64 KiB at most.
      z_.avail_out = static_cast<uInt>(n - got);
      // Z_BUF_ERROR only means that no progress was possible with this input, so the loop goes on
      // and refills.
      int rc = inflate(&z_, Z_NO_FLUSH);
      // Counted before the result is looked at, since the call that ends the stream may also
      // deliver the last bytes.
      got = n - z_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(fmt::format("the archive is damaged ({})", z_.msg ? z_.msg : "gzip"));
      }
    }
    return {};
  }

  // Reads what is left (tar pads its last record with zeros) up to the
  // stream's checked end; anything else after the end of the archive refuses it.
  Status finish() {
    std::array<char, 4096> buf;
    // The tar end blocks can be read before zlib has reached the gzip trailer. Without running on
    // to the stream's end, a wrong CRC would go unnoticed.
    while (!ended_) {
      if (!ok_) return fail("the archive reader could not be set up");
      VANTLE_TRY_STATUS(refill());
      z_.next_out = reinterpret_cast<Bytef*>(buf.data());
      z_.avail_out = static_cast<uInt>(buf.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      std::size_t got = buf.size() - z_.avail_out;
      for (std::size_t i = 0; i < got; ++i)
        if (buf[i] != 0) return fail("the archive has data after its end");
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        return fail(fmt::format("the archive is damaged ({})", z_.msg ? z_.msg : "gzip"));
    }
    return {};
  }

 private:
  // More compressed bytes once the last are used up; the file ending first
  // means the archive was cut.
  Status refill() {
    // Input left from the last call must be used first; reading now would overwrite it.
    if (z_.avail_in != 0) return {};
    std::int64_t r = os::read_some(fd_, in_.data(), in_.size());
    if (r < 0) return fail(os::error_text(errno));
    if (r == 0) return fail(kCutShort);
    z_.next_in = reinterpret_cast<Bytef*>(in_.data());
    z_.avail_in = static_cast<uInt>(r);
    return {};
  }

  int fd_;
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
  // z_.next_in points into this buffer, so a copied reader would go on reading from the other
  // one's.
  std::array<char, 64 << 10> in_;
};

// A text that fills its field has no closing NUL, so the length bounds the search as well.
std::string field(const char* h, std::size_t at, std::size_t len) {
  std::size_t n = 0;
  while (n < len && h[at + n] != '\0') ++n;
  return std::string(h + at, n);
}

// An octal number field (spaces and NULs around it allowed); none otherwise,
// including the base-256 form, which no release needs.
std::optional<std::uint64_t> octal(const char* h, std::size_t at, std::size_t len) {
  std::size_t i = 0;
  while (i < len && h[at + i] == ' ') ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < len && h[at + i] >= '0' && h[at + i] <= '7'; ++i) {
    // The shift below drops the top three bits, so a value that has any of them set would
    // overflow.
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    // The digits "644" give 6, then 52, then 420, which is 0644.
    v = (v << 3) | std::uint64_t(h[at + i] - '0');
    any = true;
  }
  for (; i < len; ++i)
    if (h[at + i] != ' ' && h[at + i] != '\0') return std::nullopt;
  // A field of nothing but spaces and NULs is not taken as zero.
  if (!any) return std::nullopt;
  return v;
}

bool checksum_ok(const char* h) {
  auto want = octal(h, 148, 8);
  if (!want) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *want;
}

// The entry's path below the top folder: its parts, checked. An empty list
// is the top folder itself.
Result<std::vector<std::string>> inner_parts(const std::string& name) {
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("the archive's path “{}” {}", name, why));
  };
  if (name.empty()) return refuse("is empty");
  if (name.front() == '/') return refuse("is absolute");
  // Of the names that get here only a pax path can hold a NUL, as the others were cut at their
  // first one.
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
    return refuse("is not a plain path");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed like those before a slash. With T
  // as the top folder, "./T/bin//x" gives T, bin, x, and the result is bin, x.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    std::string part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    // Refused even where the path as a whole would stay inside the folder.
    if (part == "..") return refuse("leaves the folder");
    parts.push_back(std::move(part));
  }
  if (parts.empty() || parts.front() != kArchiveTopFolder)
    return refuse(fmt::format("lies outside the folder “{}”", kArchiveTopFolder));
  parts.erase(parts.begin());
  return parts;
}

// "path" from the records of a pax extended header ("<len> <key>=<value>\n").
Result<std::optional<std::string>> pax_path(std::string_view data) {
  std::optional<std::string> path;
  while (!data.empty()) {
    // The length counts the whole record: in "12 path=a/b\n" the space is at 2 and the record text
    // is the 12 - 2 - 2 = 8 bytes "path=a/b".
    std::size_t sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0) return fail("the archive has a damaged header");
    std::uint64_t len = 0;
    for (char c : data.substr(0, sp)) {
      // Testing len before the multiplication keeps it at 655369 or less, so a long run of digits
      // cannot overflow it.
      if (c < '0' || c > '9' || len > kMaxHeaderData)
        return fail("the archive has a damaged header");
      len = len * 10 + std::uint64_t(c - '0');
    }
    // The order matters: the last byte may be looked at only once len is known to lie within the
    // data. A len of sp + 1 or less leaves no room for the newline.
    if (len <= sp + 1 || len > data.size() || data[len - 1] != '\n')
      return fail("the archive has a damaged header");
    std::string_view rec = data.substr(sp + 1, len - sp - 2);
    std::size_t eq = rec.find('=');
    if (eq == std::string_view::npos) return fail("the archive has a damaged header");
    std::string_view key = rec.substr(0, eq);
    // If the key is repeated, the last value wins.
    if (key == "path") path = std::string(rec.substr(eq + 1));
    // A size beyond the header's field is beyond any release as well.
    if (key == "size") return fail("the archive holds a file larger than a release can be");
    data.remove_prefix(len);
  }
  return path;
}

class Unpacker {
 public:
  Unpacker(GzipReader& in, const fs::path& dest, const UnpackLimits& limits)
      : in_(in), dest_(dest), limits_(limits) {}

  Status run() {
    std::array<char, kBlock> h;
    // A name from an "L" or "x" header, kept until the file or folder entry that follows it.
    std::optional<std::string> long_name;
    std::size_t entries = 0;
    for (;;) {
      VANTLE_TRY_STATUS(in_.read(h.data(), kBlock));
      if (all_zero(h.data())) {
        // The end: a second zero block, then only padding.
        VANTLE_TRY_STATUS(in_.read(h.data(), kBlock));
        if (!all_zero(h.data())) return fail("the archive has a damaged header");
        return in_.finish();
      }
      if (!checksum_ok(h.data())) return fail("the archive has a damaged header");
      // Name and pax headers count towards the limit too.
      if (++entries > limits_.max_entries)
        return fail(fmt::format("the archive holds more than {} entries", limits_.max_entries));
      auto size = octal(h.data(), 124, 12);
      if (!size) return fail("the archive has a damaged header");
      char type = h[156];
      std::string name = field(h.data(), 0, 100);
      if (field(h.data(), 257, 5) == "ustar") {
        // The ustar form splits a long path: the prefix "a/b" and the name "c" mean "a/b/c".
        std::string prefix = field(h.data(), 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      if (type == 'L' || type == 'x' || type == 'g') {
        // Tested before read_data, which allocates the full size at once.
        if (*size > kMaxHeaderData) return fail("the archive has a damaged header");
        // The data is read for all three types to get past it; that of a "g" header is then
        // dropped.
        std::string data = VANTLE_TRY(read_data(*size));
        // Going through c_str cuts the name at its closing NUL.
        if (type == 'L') long_name = std::string(data.c_str());
        if (type == 'x')
          if (auto p = VANTLE_TRY(pax_path(data))) long_name = *p;
        continue;
      }
      // Taking the long name also clears it, so the next entry falls back to its own header's
      // name.
      if (long_name) name = *std::exchange(long_name, std::nullopt);
      auto parts = VANTLE_TRY(inner_parts(name));
      auto mode = octal(h.data(), 100, 8).value_or(0644);
      if (type == '5') {
        // For the top folder parts is empty and this does nothing, as dest stands for that folder.
        VANTLE_TRY_STATUS(make_folders(parts, parts.size()));
        VANTLE_TRY_STATUS(skip(*size));
      } else if (type == '0' || type == '\0') {
        if (parts.empty())
          return fail(fmt::format("the archive's path “{}” is not a folder", name));
        VANTLE_TRY_STATUS(write_file(parts, *size, mode, name));
      } else {
        // Links and devices end up here. make_folders counts on that when it takes what exists
        // below dest to be no link.
        return fail(fmt::format("the archive's entry “{}” is not a file or a folder", name));
      }
    }
  }

 private:
  static bool all_zero(const char* b) {
    for (std::size_t i = 0; i < kBlock; ++i)
      if (b[i] != 0) return false;
    return true;
  }

  // Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024. The 12-digit size
  // field holds at most 36 bits, so the sum cannot overflow.
  static std::uint64_t padded(std::uint64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

  Result<std::string> read_data(std::uint64_t size) {
    std::string data(padded(size), '\0');
    VANTLE_TRY_STATUS(in_.read(data.data(), data.size()));
    data.resize(size);
    return data;
  }

  Status skip(std::uint64_t size) {
    std::array<char, kBlock> b;
    // The padded size is a multiple of the block, so left reaches exactly 0 and does not wrap.
    for (std::uint64_t left = padded(size); left > 0; left -= kBlock)
      VANTLE_TRY_STATUS(in_.read(b.data(), kBlock));
    return {};
  }

  fs::path path_of(const std::vector<std::string>& parts, std::size_t n) const {
    fs::path p = dest_;
    for (std::size_t i = 0; i < n; ++i) p /= os::path_from_utf8(parts[i]);
    return p;
  }

  // Every folder up to parts[n-1]. Nothing but folders made here exists
  // below `dest`, so no part can be a link.
  Status make_folders(const std::vector<std::string>& parts, std::size_t n) {
    // Parents come first, since make_dir is called for one level at a time.
    for (std::size_t i = 1; i <= n; ++i) {
      fs::path p = path_of(parts, i);
      int err = os::make_dir(p, 0755);
      if (err == EEXIST) {
        std::error_code ec;
        // A folder named by an earlier entry is fine. The status is that of the path itself and
        // not of a link's target, so only a real folder passes.
        if (fs::is_directory(fs::symlink_status(p, ec))) continue;
        return fail(fmt::format("the archive holds “{}” twice", os::path_to_utf8(p)));
      }
      if (err != 0) return fail(os::error_text(err));
    }
    return {};
  }

  Status write_file(const std::vector<std::string>& parts, std::uint64_t size, std::uint64_t mode,
                    const std::string& name) {
    // total_ stays within max_bytes, so the subtraction cannot wrap, while adding size first
    // could. With a limit of 100 and 60 used, a size of 41 is refused.
    if (size > limits_.max_bytes - total_)
      return fail(fmt::format("the archive unpacks to more than {} bytes", limits_.max_bytes));
    total_ += size;
    // The last part is the file itself. parts must not be empty here, or the subtraction would
    // wrap; run has checked that.
    VANTLE_TRY_STATUS(make_folders(parts, parts.size() - 1));
    fs::path p = path_of(parts, parts.size());
    // Drops group and other write and the set-id bits, and keeps the owner able to read and write:
    // 0777 becomes 0755, and 0444 becomes 0644.
    int fd = os::open_new_file(p, unsigned(mode & 0755) | 0600);
    if (fd < 0) {
      // Saved at once, because later calls may change errno.
      int err = errno;
      if (err == EEXIST) return fail(fmt::format("the archive holds “{}” twice", name));
      return fail(os::error_text(err));
    }
    std::array<char, 64 << 10> buf;
    std::uint64_t left = size;
    Status st;
    while (st && left > 0) {
      std::size_t n = std::size_t(std::min<std::uint64_t>(left, buf.size()));
      st = in_.read(buf.data(), n);
      if (st)
        if (int err = os::write_all(fd, {buf.data(), n}); err != 0) st = fail(os::error_text(err));
      left -= n;
    }
    // The file is closed in both cases. After a failure the first error is kept; otherwise an
    // error on closing counts, as a late write error can show up there.
    int err = st ? os::close_file(fd) : (os::close_file(fd), 0);
    if (st && err != 0) st = fail(os::error_text(err));
    VANTLE_TRY_STATUS(st);
    // A file of 513 bytes is followed by 511 of padding, which must be read to reach the next
    // header.
    std::uint64_t pad = padded(size) - size;
    if (pad) VANTLE_TRY_STATUS(in_.read(buf.data(), std::size_t(pad)));
    return {};
  }

  GzipReader& in_;
  fs::path dest_;
  UnpackLimits limits_;
  std::uint64_t total_ = 0;
};

}  // namespace

Status unpack_release_archive(const fs::path& archive, const fs::path& dest,
                              const UnpackLimits& limits) {
  auto fd = VANTLE_TRY(os::open_regular(archive));
  // dest must not exist yet. If it does, this returns without removing anything, so a folder that
  // was already there is left alone.
  if (int err = os::make_dir(dest, 0755); err != 0) {
    os::close_file(fd);
    return fail(os::error_text(err));
  }
  Status st;
  {
    // The inner block ends the reader's life before its descriptor is closed.
    GzipReader in(fd);
    Unpacker u(in, dest, limits);
    st = u.run();
  }
  os::close_file(fd);
  if (!st) {
    std::error_code ec;
    // Only a folder made by this call gets here. An error in the removal is dropped so that the
    // caller sees why the unpacking failed.
    fs::remove_all(dest, ec);
  }
  return st;
}

}  // namespace vantle::update
