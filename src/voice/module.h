#pragma once
// Voice dictation as a module of the application.
#include <memory>

#include "host/module.h"

namespace vantle::voice {

struct VoiceOptions;

std::unique_ptr<host::Module> make_module(host::Host& h);
// Tests: a module with its own options (model table, clock, paste).
std::unique_ptr<host::Module> make_module(host::Host& h, VoiceOptions options);

}  // namespace vantle::voice
