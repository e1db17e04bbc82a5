#pragma once
// The personal records as a module of the application.
#include <memory>

#include "host/module.h"

namespace vantle::records {

std::unique_ptr<host::Module> make_module(host::Host& h);

}  // namespace vantle::records
