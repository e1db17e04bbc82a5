#pragma once
// Self-update as a module of the application, and the installer check of
// the command line.
#include <filesystem>
#include <memory>
#include <string>

#include "host/module.h"

namespace vantle::update {

std::unique_ptr<host::Module> make_module(host::Host& h);

// The updater public key in force: the environment variable
// VANTLE_UPDATER_PUBKEY when set and not empty, else the key embedded in the
// application configuration (plugins.updater.pubkey; empty when missing).
std::string updater_pubkey();

// The --verify-release-installer check: true when the installer's signature
// is valid for the key in force. Prints nothing, writes nothing.
bool verify_release_installer(const std::filesystem::path& installer);

}  // namespace vantle::update
