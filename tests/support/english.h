#pragma once
// The system's texts in English for as long as the scope lasts.
#include "util/tr.h"

namespace vantle::test {

struct English {
  English() { set_english(true); }
  ~English() { set_english(false); }
  English(const English&) = delete;
  English& operator=(const English&) = delete;
};

}  // namespace vantle::test
