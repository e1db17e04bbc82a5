#pragma once
// One blocking HTTP GET (libcurl, certificate checks always on) with a cap
// on the body, for the update feed and the update download.
#include <chrono>
#include <cstddef>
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

}  // namespace vantle::update
