#pragma once
// Dispatcher answers as plain json values, for tests that compare values
// and do not look at the key order.
#include "host/dispatcher.h"

namespace vantle::test {

inline Result<json> plain(const Result<host::Answer>& r) {
  if (!r) return fail(r.error());
  return json(*r);
}

}  // namespace vantle::test
