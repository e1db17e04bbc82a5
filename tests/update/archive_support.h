#pragma once
// Release archives made in the test: tar entries written by hand (so that
// hostile ones can be made too) and gzip-compressed with zlib.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vantle::test {

struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  unsigned mode = 0644;
  std::string link{};  // the target of a link entry
};

inline std::string tar_header(const TarEntry& e, std::size_t size) {
  std::string h(512, '\0');
  std::memcpy(h.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", e.mode);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  std::snprintf(h.data() + 124, 12, "%011zo", size);
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = e.type;
  std::memcpy(h.data() + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

// A tar stream with its two zero blocks at the end.
inline std::string tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += tar_header(e, e.data.size());
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

inline std::string gzip(const std::string& raw) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A program folder as a release holds it: the program (a shell script that
// leaves `mark` with its first argument... or whatever `body` says), the
// engines and both speech helpers.
inline std::vector<TarEntry> program_folder(const std::string& body) {
  return {{"Vantle/", "", '5', 0755},
          {"Vantle/Vantle", "#!/bin/sh\n" + body + "\n", '0', 0755},
          {"Vantle/libvantle-engines.so", "engines", '0', 0644},
          {"Vantle/vantle-voice-avx2", "avx2", '0', 0755},
          {"Vantle/vantle-voice-sse", "sse", '0', 0755}};
}

}  // namespace vantle::test
