// libcurl, loaded on first use. Linked in, libcurl and what it needs (GnuTLS,
// LDAP, SASL, libssh2, RTMP…) are mapped, relocated and initialised at every
// start, about 20 ms before main, although nothing speaks HTTP until much
// later, if at all. These are the functions the program calls; each loads the
// library once and forwards to it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
  bool loaded = false;
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  void (*easy_reset)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename F>
bool bind(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

const Curl& curl() {
  static Curl c;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded until the process ends.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    c.loaded = bind(lib, c.global_init, "curl_global_init") &&
               bind(lib, c.easy_init, "curl_easy_init") &&
               bind(lib, c.easy_setopt, "curl_easy_setopt") &&
               bind(lib, c.easy_perform, "curl_easy_perform") &&
               bind(lib, c.easy_cleanup, "curl_easy_cleanup") &&
               bind(lib, c.easy_getinfo, "curl_easy_getinfo") &&
               bind(lib, c.easy_strerror, "curl_easy_strerror") &&
               bind(lib, c.easy_reset, "curl_easy_reset") &&
               bind(lib, c.slist_append, "curl_slist_append") &&
               bind(lib, c.slist_free_all, "curl_slist_free_all");
  });
  return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl& c = curl();
  return c.loaded ? c.global_init(flags) : CURLE_FAILED_INIT;
}

// Without the library there is no handle, and so no other call with one.
CURL* curl_easy_init() {
  const Curl& c = curl();
  return c.loaded ? c.easy_init() : nullptr;
}

// The option's number says what its one argument is, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const Curl& c = curl();
  if (!c.loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = c.easy_setopt(h, option, va_arg(ap, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = c.easy_setopt(h, option, va_arg(ap, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = c.easy_setopt(h, option, va_arg(ap, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    rc = c.easy_setopt(h, option, va_arg(ap, curl_off_t));
  else
    rc = c.easy_setopt(h, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) {
  const Curl& c = curl();
  return c.loaded ? c.easy_perform(h) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* h) {
  const Curl& c = curl();
  if (c.loaded) c.easy_cleanup(h);
}

// Every kind of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const Curl& c = curl();
  if (!c.loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = c.easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& c = curl();
  return c.loaded ? c.easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

void curl_easy_reset(CURL* h) {
  const Curl& c = curl();
  if (c.loaded) c.easy_reset(h);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl& c = curl();
  return c.loaded ? c.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const Curl& c = curl();
  if (c.loaded) c.slist_free_all(list);
}

}  // extern "C"
