#pragma once
// The sync account (and, later, the record exchange) as a module of the application.
#include <memory>

#include "host/module.h"

namespace vantle::sync {

std::unique_ptr<host::Module> make_module(host::Host& h);

}  // namespace vantle::sync
