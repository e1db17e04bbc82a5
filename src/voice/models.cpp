/*
 * Keeps the table of speech models and downloads one into the profile's models folder. The body
 * goes to a ".part" file and is hashed block by block; it gets its final name, the one
 * model_downloaded looks for, after the SHA-256 digest has matched. The curl callbacks run inside
 * curl_easy_perform and leave the reason of a failure in Transfer or Opener, where
 * download_voice_model finds it afterwards.
 */
#include "voice/models.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>
#include <system_error>

#include "util/os.h"
#include "util/tr.h"

namespace vantle::voice {

// Digest and size must both belong to the named file: a size too small aborts the download, and a
// wrong digest discards it at the end.
std::vector<VoiceModel> default_voice_models() {
  return {
      {"base", "ggml-base-q5_1.bin",
       "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898",
       "Base — быстрая, для команд и коротких фраз", "Base — fast, for commands and short phrases",
       59'707'625},
      {"small", "ggml-small-q5_1.bin",
       "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb",
       "Small — хорошо для писем и задач", "Small — good for letters and tasks", 190'085'487},
      {"turbo", "ggml-large-v3-turbo-q5_0.bin",
       "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
       "Large-v3 Turbo — лучшее качество, нужен мощный ПК",
       "Large-v3 Turbo — best quality, needs a powerful PC", 574'041'195},
  };
}

#ifndef VANTLE_MODEL_BASE_URL
// The file name is appended directly, so a replacement set at build time must end with a slash and
// serve files that match the table's digests.
#define VANTLE_MODEL_BASE_URL \
  "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
#endif

std::string default_model_base_url() {
  return VANTLE_MODEL_BASE_URL;
}

Result<VoiceModel> find_voice_model(const std::vector<VoiceModel>& table, std::string_view id) {
  for (const auto& m : table)
    if (m.id == id) return m;
  return fail(fmt::format(fmt::runtime(tr("Неизвестная модель {}", "Unknown model {}")), id));
}

std::filesystem::path models_dir(const std::filesystem::path& profile_dir) {
  return profile_dir / "models";
}

std::filesystem::path model_path(const std::filesystem::path& profile_dir, const VoiceModel& m) {
  return models_dir(profile_dir) / m.file;
}

// Tests for a regular file and not for its content, so a file put there by hand counts as well. A
// failed lookup gives false.
bool model_downloaded(const std::filesystem::path& profile_dir, const VoiceModel& m) {
  std::error_code ec;
  return std::filesystem::is_regular_file(model_path(profile_dir, m), ec);
}

namespace {

struct Transfer {
  std::FILE* file = nullptr;
  crypto_hash_sha256_state sha;
  // Bytes written so far. It does not pass a nonzero `total`, so total - done in on_data can't
  // wrap.
  std::uint64_t done = 0;
  // Divisor for the percentage: the size, or 1 when the size is unknown, to avoid dividing by
  // zero.
  std::uint64_t base = 1;
  // 0 means the size is unknown and turns the length check off.
  std::uint64_t total = 0;
  std::uint64_t last_percent = 0;
  const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;
  std::string write_error;
  bool too_long = false;  // the body went past the row's size
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // The table knows the file's size: a body past it is not that file, and
  // one that never ends must not fill the disk.
  if (t->total && len > t->total - t->done) {
    // Returning less than `len` makes curl stop with a general write error; the flag keeps the
    // real reason.
    t->too_long = true;
    return 0;
  }
  if (std::fwrite(data, 1, len, t->file) != len) {
    t->write_error = std::error_code(errno, std::generic_category()).message();
    return 0;
  }
  // Blocks are hashed in the order they are written, so the digest describes the file without
  // reading it again.
  crypto_hash_sha256_update(&t->sha, reinterpret_cast<const unsigned char*>(data), len);
  t->done += len;
  std::uint64_t percent = t->done * 100 / t->base;
  // Reports when the whole percent changes, not for each block: with 59,707,625 bytes the first
  // report comes once 597,077 have arrived. With an unknown size, each block that carries data
  // changes the value and is reported.
  if (percent != t->last_percent) {
    t->last_percent = percent;
    if (*t->progress) (*t->progress)(t->done, t->total);
  }
  return len;
}

// Lower case is required because the computed digest is printed that way; an upper-case one could
// not match after a full download.
bool well_formed_digest(const std::string& hex) {
  return hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

Status download_voice_model(const std::filesystem::path& profile_dir, const VoiceModel& m,
                            std::string_view base_url,
                            const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                            const DownloadOptions& options) {
  // Checked before anything touches the disk or the network.
  if (!well_formed_digest(m.sha256))
    return fail(fmt::format(
        fmt::runtime(tr("Скачать модель «{}» нельзя: в программе нет её контрольной суммы, а "
                        "непроверенный файл не ставится. Можно положить файл {} в папку {} самому",
                        "The “{}” model cannot be downloaded: the program has no checksum for it "
                        "and does not install an unchecked file. You can put the file {} into {} "
                        "yourself")),
        m.id, m.file, models_dir(profile_dir).string()));
  std::error_code ec;
  std::filesystem::create_directories(models_dir(profile_dir), ec);
  if (ec) return fail(ec.message());
  // In the same folder as the final file, so the rename at the end stays within one file system.
  std::filesystem::path part = models_dir(profile_dir) / (m.file + ".part");
  std::string url = std::string(base_url) + m.file;

  CURL* h = curl_easy_init();
  if (!h) return fail(std::string("could not set up the HTTP client"));
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not drop from https to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.starts_with("https:") ? "https" : "http,https");
  // A declared length past the row's size is refused before the body.
  if (m.size) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m.size));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Makes a status of 400 or more fail the transfer, so an error page is not stored as a model.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // A read that stalls for the read limit ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Ends the transfer when it stays below 1 byte per second for this long. There is no limit on
  // the total time, so a large model can finish over a slow line.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.read_timeout.count()));
  if (auto ca = os::get_env("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());

  // The partial file is made with the first byte of a successful answer, so
  // a refused request leaves nothing behind.
  Transfer t;
  t.total = m.size;
  t.base = m.size ? m.size : 1;
  // Points at the caller's function, which outlives the transfer because curl_easy_perform blocks.
  t.progress = &progress;
  crypto_hash_sha256_init(&t.sha);
  struct Opener {
    Transfer* t;
    std::filesystem::path part;
    std::string error;
  } opener{&t, part, {}};
  // The plus turns the lambda into a plain function pointer; curl_easy_setopt takes variadic
  // arguments and would not convert it.
  auto data_cb = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    auto* o = static_cast<Opener*>(user);
    if (!o->t->file) {
      o->t->file = os::open_stream(o->part, "wb");
      if (!o->t->file) {
        // errno is read right after the failed open, before another call can change it.
        o->error = std::error_code(errno, std::generic_category()).message();
        return 0;
      }
    }
    return on_data(data, size, n, o->t);
  };
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, data_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &opener);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  std::string client_text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

  if (rc != CURLE_OK) {
    // Separates a request that brought no data from a download that broke midway; the two get
    // different messages.
    bool body_started = t.file != nullptr;
    if (t.file) std::fclose(t.file);
    // A broken transfer is not resumed: its partial file goes at once.
    std::filesystem::remove(part, ec);
    // Local causes go first, because curl itself reports them just as a failed write.
    if (!opener.error.empty()) return fail(opener.error);
    if (!t.write_error.empty()) return fail(t.write_error);
    if (t.too_long || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(fmt::format(
          fmt::runtime(tr("Скачивание прервалось: {}", "The download was interrupted: {}")),
          fmt::format(
              fmt::runtime(tr("сервер присылает больше {} байт — это не тот файл",
                              "the server sends more than {} bytes — not the model's file")),
              m.size)));
    if (!body_started)
      return fail(fmt::format(
          fmt::runtime(tr("Не удалось скачать модель: {}", "Could not download the model: {}")),
          client_text));
    return fail(fmt::format(
        fmt::runtime(tr("Скачивание прервалось: {}", "The download was interrupted: {}")),
        client_text));
  }
  // curl may not call the callback for an empty body. Creating the file here sends that case
  // through the same digest check as the others.
  if (!t.file) {
    t.file = os::open_stream(part, "wb");  // an empty body
    if (!t.file) return fail(std::error_code(errno, std::generic_category()).message());
  }
  // Closing flushes buffered data, so a full disk may show up here; it must succeed before the
  // file is renamed.
  if (std::fclose(t.file) != 0)
    return fail(std::error_code(errno, std::generic_category()).message());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&t.sha, digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  if (hex != m.sha256) {
    std::filesystem::remove(part, ec);
    return fail(tr("Скачанный файл повреждён (не совпала контрольная сумма) — попробуй ещё раз",
                   "The downloaded file is corrupted (checksum mismatch) — try again"));
  }
  // Replaces an existing file of that name, so a repeated download leaves the old model in place
  // until this point.
  std::filesystem::rename(part, model_path(profile_dir, m), ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace vantle::voice
