#pragma once
// The sync_ commands of the page, registered on the dispatcher.
#include "host/dispatcher.h"
#include "sync/service.h"

namespace vantle::sync {

void register_sync_commands(host::Dispatcher& d, SyncService& svc);

}  // namespace vantle::sync
