#pragma once
// One blocking HTTP GET (libcurl, certificate checks always on) with a cap
// on the body, for the update feed and the update download.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::update {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct GetOptions {
  std::size_t max_bytes = 1 << 20;
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest silence while the answer arrives.
  std::chrono::milliseconds stall_timeout{60'000};
  // The whole request, answer included.
  std::chrono::milliseconds total_timeout{60'000};
};

// Redirects are followed (at most 5, never from https to http). A body over
// the cap fails; so does a transport failure, with libcurl's description.
Result<HttpAnswer> http_get(std::string_view url, const GetOptions& options);

// The same request with the body handed to `sink` a piece at a time instead
// of kept (a false answer from it ends the transfer with `sink_error`), and
// the bytes so far with the announced length (0 when unknown) to `progress`.
// Only a 2xx answer's body reaches the sink; `body` stays empty.
struct BodySink {
  std::function<bool(std::string_view)> take;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  std::string sink_error;
};
Result<HttpAnswer> http_get_to(std::string_view url, const GetOptions& options, BodySink& sink);

}  // namespace vantle::update
