#pragma once
// Code projects and GitHub as a module of the application.
#include <chrono>
#include <memory>

#include "host/module.h"
#include "projects/github.h"
#include "util/json.h"

namespace vantle::projects {

struct ModuleOptions {
  std::chrono::milliseconds tick{2000};  // between rescan passes
  std::chrono::milliseconds max_age{
      30000};  // a scan whose inputs did not change is redone after this
  GitHubOptions github;
};

std::unique_ptr<host::Module> make_module(host::Host& h);
std::unique_ptr<host::Module> make_module(host::Host& h, ModuleOptions options);

// The project list as the projects tab shows it (each project in its JSON
// form), from the live projects module made for `h`; empty when there is none.
json listed_projects_json(host::Host& h);

}  // namespace vantle::projects
