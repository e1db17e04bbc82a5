#pragma once
// The program's two lives (installer check or normal run) and the small
// operations around the process: second start, quitting.
#include <optional>
#include <string>

namespace vantle::app {

struct AppState;

inline constexpr std::string_view kVerifyFlag = "--verify-release-installer";

// The installer-check mode: exit code 0 (signature valid) or 2; nullopt for
// a normal run. Prints nothing.
std::optional<int> verify_mode_exit_code(int argc, char** argv);
bool verify_release_installer(const std::optional<std::string>& installer);

// A second start of the program: remember where the user was, bring the bar
// forward and toggle the pill.
void on_second_instance(AppState& st);

// Ends the process with `code` once the log is flushed. Never runs
// destructors that could race live threads.
void exit_app(AppState& st, int code);

}  // namespace vantle::app
