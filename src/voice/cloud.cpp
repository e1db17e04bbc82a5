/*
 * Turns 16 kHz mono samples into a multipart upload, posts it and reduces the service's answer to
 * text or an error. transcribe_in_cloud drives the rest: it normalises the address, looks up the
 * key, builds the body, makes one blocking curl request and hands status and body to
 * read_cloud_answer. The address comes before the key, because the stored secret is unbound
 * against the origin taken from that address. Error texts of the transfer and of the service go
 * through mask_secret on their way out.
 */
#include "voice/cloud.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "config/credentials.h"
#include "util/ascii.h"
#include "util/json.h"
#include "util/os.h"
#include "util/random.h"
#include "util/secret_text.h"
#include "util/tr.h"

namespace vantle::voice {
namespace {

// Least significant byte first, as RIFF needs, whatever the host's byte order: 16000 (0x3E80)
// becomes 80 3E 00 00.
void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

}  // namespace

std::string to_pcm16(const std::vector<float>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (float f : samples) {
    std::int16_t v = 0;
    // NaN is tested first: clamp would pass it through, and converting it to an integer is
    // undefined. 0.5 gives 16383.5, cut to 16383; -1.0 gives -32767, so -32768 does not occur.
    if (!std::isnan(f)) v = static_cast<std::int16_t>(std::clamp(f, -1.0f, 1.0f) * 32767.0f);
    put_u16(out, static_cast<std::uint16_t>(v));
  }
  return out;
}

// The header states 16 kHz whatever rate the samples really have, so they must be resampled before
// this call or the speech comes out at the wrong speed.
std::string wav_file(const std::vector<float>& samples) {
  std::string pcm = to_pcm16(samples);
  std::string w;
  w.reserve(44 + pcm.size());
  w += "RIFF";
  // RIFF counts what follows its first 8 bytes: 36 more header bytes and the data. One second of
  // sound is 32000 data bytes, so 32036 here.
  put_u32(w, static_cast<std::uint32_t>(pcm.size() + 36));
  w += "WAVE";
  w += "fmt ";
  put_u32(w, 16);
  // Format 1 is integer PCM; the next 1 is the channel count.
  put_u16(w, 1);
  put_u16(w, 1);
  put_u32(w, 16000);
  // Bytes per second, then bytes per frame and bits per sample. They follow from 16000 frames of
  // one 2-byte sample and must change together with them.
  put_u32(w, 32000);
  put_u16(w, 2);
  put_u16(w, 16);
  w += "data";
  put_u32(w, static_cast<std::uint32_t>(pcm.size()));
  w += pcm;
  return w;
}

// The boundary must not occur inside any part, or the receiver would split the body there; the
// caller makes a random one.
std::string multipart_body(std::string_view boundary, std::string_view model, std::string_view lang,
                           const std::vector<float>& samples) {
  auto field = [&](std::string_view name, std::string_view value) {
    return fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n",
                       boundary, name, value);
  };
  std::string body = field("model", model) + field("response_format", "json");
  // "auto" is not sent as a language: the field is left out and the choice stays with the service.
  if (lang != "auto") body += field("language", lang);
  body += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"speech.wav\"\r\nContent-Type: "
      "audio/wav\r\n\r\n",
      boundary);
  body += wav_file(samples);
  // The leading line break ends the file part, which wav_file leaves open; the two dashes after
  // the boundary close the whole body.
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

// Scheme, host and port come from the parsed address, the path from the trimmed text. The path
// "/a/./b/../v1/" gives the segments a, v1 and an empty one, and ends as "/a/v1".
Result<std::string> parse_api_base_url(std::string_view address) {
  const std::string invalid = tr("Неверный адрес API", "Invalid API address");
  auto parsed = config::parse_url(address);
  if (!parsed) return fail(invalid);
  std::string t(trim_ascii(address));
  // Callers append a path to the result; after a "?" or "#" it would become part of the query or
  // fragment.
  if (t.find('?') != std::string::npos || t.find('#') != std::string::npos) return fail(invalid);
  // Skips the slashes of "://", so that the first one found next starts the path.
  std::size_t auth = t.find("://") + 3;
  std::size_t slash = t.find('/', auth);
  std::string path = slash == std::string::npos ? "" : t.substr(slash);
  // Dot segments as a URL parser resolves them.
  std::vector<std::string> segs;
  std::size_t i = 0;
  // `i` stands on a slash and the segment runs to the next one. A trailing slash yields an empty
  // segment, which the final stripping removes.
  while (i < path.size()) {
    std::size_t j = path.find('/', i + 1);
    std::string seg = path.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
    if (seg == "..") {
      // A ".." at the root is dropped and is not an error.
      if (!segs.empty()) segs.pop_back();
    } else if (seg != ".") {
      segs.push_back(seg);
    }
    if (j == std::string::npos) break;
    i = j;
  }
  std::string out = parsed->scheme + "://" + parsed->host;
  if (parsed->port) {
    out += ':';
    out += std::to_string(*parsed->port);
  }
  for (const auto& s : segs) {
    out += '/';
    out += s;
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<std::optional<std::string>> cloud_speech_key(platform::Credentials* store,
                                                    std::string_view preset,
                                                    std::string_view address) {
  auto entry = config::open_credential_entry(store, config::kVoiceService, preset);
  // An entry that can't be opened or read counts as no key, so the request goes out without
  // authorization. The address is parsed after this, so a bad one is reported here just when a
  // secret is stored.
  if (!entry) return std::optional<std::string>{};
  auto stored = entry->read();
  if (!stored || !*stored) return std::optional<std::string>{};
  std::string base = VANTLE_TRY(parse_api_base_url(address));
  std::string origin = VANTLE_TRY(config::key_service_origin(base));
  auto key = config::unbind_secret(**stored, origin, "voice:" + std::string(preset));
  if (!key) return fail(key.error());
  if (key->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*key));
}

namespace {

// curl takes any return other than the byte count it passed as a failure, so 0 aborts the
// transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<std::string*>(user);
  // Transcription answers are small; a runaway body is cut off.
  if (s->size() + size * n > (8u << 20)) return 0;
  s->append(data, size * n);
  return size * n;
}

}  // namespace

// From 400 up the result is an error even when the body is not JSON; the message part then stays
// empty.
Result<std::string> read_cloud_answer(long status, std::string_view answer) {
  if (status >= 400) {
    std::string message;
    if (auto v = parse_json(answer); v && v->is_object()) {
      auto e = v->find("error");
      if (e != v->end() && e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && m->is_string()) message = m->get<std::string>();
      }
    }
    return fail(fmt::format(fmt::runtime(tr("Облако: ошибка {}. {}", "Cloud: error {}. {}")),
                            status, message));
  }
  // Redirects land here too, since the request does not follow them.
  if (status < 200 || status > 299)
    return fail(fmt::format(fmt::runtime(tr("Сервис распознавания вернул код {}",
                                            "The recognition service returned status {}")),
                            status));
  auto v = parse_json(answer);
  if (!v) return fail(v.error());
  if (v->is_object()) {
    auto t = v->find("text");
    if (t != v->end() && t->is_string()) return t->get<std::string>();
  }
  // Valid JSON without a text string counts as nothing recognised, while a body that is not JSON
  // is an error.
  return std::string();
}

Result<std::string> transcribe_in_cloud(const std::vector<float>& samples,
                                        const config::Config& cfg, std::string_view lang,
                                        platform::Credentials* store, const CloudOptions& options) {
  std::string model(trim_ascii(cfg.voiceCloudModel));
  if (trim_ascii(cfg.voiceCloudBase).empty() || model.empty())
    return fail(tr("Облачное распознавание не настроено", "Cloud recognition is not set up"));
  std::string base = VANTLE_TRY(parse_api_base_url(cfg.voiceCloudBase));
  // The steps that can return early through VANTLE_TRY come before curl_easy_init, so they have no
  // handle to clean up.
  std::optional<std::string> key = VANTLE_TRY(cloud_speech_key(store, cfg.voiceCloudPreset, base));
  std::string boundary = "vantle" + random_hex(8);
  std::string body = multipart_body(boundary, model, lang, samples);

  CURL* h = curl_easy_init();
  if (!h) return fail(std::string("could not set up the HTTP client"));
  std::string url = base + "/audio/transcriptions";
  std::string answer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  std::string ctype = "Content-Type: multipart/form-data; boundary=" + boundary;
  headers = curl_slist_append(headers, ctype.c_str());
  // An empty value removes the "Expect: 100-continue" header curl may add to larger posts, and
  // with it the wait for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  std::string auth;
  if (key) {
    auth = "Authorization: Bearer " + *key;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The recording and the key go to the configured address and are not carried on to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options.total_timeout_s);
  if (auto ca = os::get_env("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying, so `body` must live until the transfer ends. The size
  // is set explicitly because WAV data contains zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  // Overwrites the local header text; `key` itself is still needed to mask the error texts below.
  std::fill(auth.begin(), auth.end(), '\0');
  curl_easy_cleanup(h);

  // Status 0 means that no HTTP answer arrived.
  if (rc != CURLE_OK || status == 0) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return fail(
        mask_secret(fmt::format(fmt::runtime(tr("Нет связи с сервисом распознавания: {}",
                                                "No connection to the recognition service: {}")),
                                detail),
                    key));
  }
  auto text = read_cloud_answer(status, answer);
  // A service may quote the key in its error message.
  if (!text) return fail(mask_secret(std::move(text.error()), key));
  return text;
}

}  // namespace vantle::voice
