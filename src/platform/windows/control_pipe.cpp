/*
 * Serves the control channel to clients of a named pipe. start checks the name, makes the first
 * pipe instance and leaves a detached thread waiting for clients. Each client that connects gets a
 * thread of its own in serve, while the waiting thread makes the next instance. serve lends the
 * connection to the shared hub_, posts commands to the UI loop and passes probes on as they are;
 * broadcast goes to the same hub_. The detached threads use this object, so it must outlive them.
 */
#include "platform/windows/control_pipe.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <thread>

#include "platform/windows/app_integration.h"
#include "platform/windows/text.h"

namespace vantle::win {
namespace {

// One client of the pipe.
class PipeConnection final : public platform::ControlConnection {
 public:
  explicit PipeConnection(HANDLE pipe) : pipe_(pipe) {}
  bool read_some(std::string& buf) override {
    char chunk[4096];
    DWORD got = 0;
    // A failed read and a read of zero bytes both end the connection. Otherwise the bytes are
    // appended, so what buf already holds is kept.
    if (!ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
    buf.append(chunk, got);
    return true;
  }
  bool write_all(std::string_view s) override {
    while (!s.empty()) {
      DWORD wrote = 0;
      // WriteFile may take only a part: of 10 bytes with 4 taken, the next turn sends the other 6.
      if (!WriteFile(pipe_, s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr) || wrote == 0)
        return false;
      s.remove_prefix(wrote);
    }
    return true;
  }
  // A peek fails once the client has closed its end.
  bool peer_gone() override {
    DWORD avail = 0;
    return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &avail, nullptr);
  }

 private:
  HANDLE pipe_;
};

}  // namespace

ControlPipe::ControlPipe(platform::UiLoop& ui, Handler handler, Probe probe)
    : ui_(ui), handler_(std::move(handler)), probe_(std::move(probe)) {}

Status ControlPipe::start(const std::string& name) {
  if (!name.starts_with("\\\\.\\pipe\\"))
    return fail(name + ": not a local pipe name (\\\\.\\pipe\\...)");
  name_ = widen(name);
  // Full access for this user alone; nobody else, not even for reading.
  std::wstring sddl = L"D:P(A;;GA;;;" + widen(current_user_sid()) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    return fail(name + ": " + last_error_text());
  // The failure paths below free sd; after success it stays allocated, as the waiting thread's
  // copy of make needs it for every later instance.
  auto make = [this, sd](bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    return CreateNamedPipeW(
        name_.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, &sa);
  };
  // The first instance is ours alone: a pipe of that name someone else made
  // first is refused, not joined. Asked first as well, as Wine does not keep
  // to FILE_FLAG_FIRST_PIPE_INSTANCE.
  if (WaitNamedPipeW(name_.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
    LocalFree(sd);
    return fail(name + ": the pipe exists already");
  }
  HANDLE first = make(true);
  if (first == INVALID_HANDLE_VALUE) {
    // Taken before LocalFree, which may change the last error.
    auto text = last_error_text();
    LocalFree(sd);
    return fail(name + ": " + text);
  }
  std::thread([this, first, make] {
    HANDLE next = first;
    while (next != INVALID_HANDLE_VALUE) {
      // A client that connects between the making of the instance and this call yields FALSE with
      // ERROR_PIPE_CONNECTED, which is a connection too.
      if (ConnectNamedPipe(next, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        std::thread([this, next] { serve(next); }).detach();
      } else {
        CloseHandle(next);
      }
      next = make(false);
    }
  }).detach();
  return {};
}

void ControlPipe::broadcast(const std::string& event, const nlohmann::ordered_json& payload) {
  hub_.broadcast(event, payload);
}

void ControlPipe::serve(void* handle) {
  HANDLE pipe = static_cast<HANDLE>(handle);
  PipeConnection c(pipe);
  platform::ControlHub::Hooks hooks;
  hooks.command = [this](const std::string& cmd, const nlohmann::json& args,
                         platform::WebView::Reply r) {
    // Copies go into the task, since it runs later on another thread than this call.
    ui_.post([this, cmd, args, r = std::move(r)] { handler_(cmd, args, r); });
  };
  hooks.probe = probe_;
  hub_.serve(c, hooks);
  // Disconnecting discards what the client has not read yet, so the flush waits for that first.
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
}

}  // namespace vantle::win
