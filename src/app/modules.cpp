#include "app/modules.h"

#include <atomic>

#include "ai/module.h"
#include "app/app_state.h"
#ifdef VANTLE_WITH_MAIL
#include "mail/module.h"
#endif
#include "projects/module.h"
#include "records/module.h"
#include "shots/module.h"
#include "sync/module.h"
#include "update/module.h"
#include "voice/module.h"

namespace vantle::app {

namespace {
std::atomic<host::ModuleList*> made{nullptr};
}  // namespace

host::ModuleList& modules() {
  static host::ModuleList* list = [] {
    host::Host& h = app_host();
    auto* m = new host::ModuleList;
    // One line a module. Start order of the late threads: sync, then the
    // project rescan, the update check, the speech-helper reaper, the
    // reminders, the mail poller. Screenshots start right after the window.
    m->push_back(sync::make_module(h));
    m->push_back(projects::make_module(h));
    m->push_back(update::make_module(h));
    m->push_back(voice::make_module(h));
    m->push_back(records::make_module(h));
#ifdef VANTLE_WITH_MAIL
    m->push_back(mail::make_module(h));
#endif
    m->push_back(ai::make_module(h));
    m->push_back(shots::make_module(h));
    made.store(m);
    return m;
  }();
  return *list;
}

void stop_modules() {
  host::ModuleList* list = made.load();
  if (!list) return;
  for (auto it = list->rbegin(); it != list->rend(); ++it) (*it)->stop();
}

}  // namespace vantle::app
