#pragma once
// The AI assistant as a module of the application. For now it holds the
// keys of the AI connections (ai_set_key, ai_has_key).
#include <memory>

#include "host/module.h"

namespace vantle::ai {

std::unique_ptr<host::Module> make_module(host::Host& h);

}  // namespace vantle::ai
