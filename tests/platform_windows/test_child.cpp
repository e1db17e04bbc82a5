// A small program the Windows backend suites start: it answers about its own
// arguments, streams, environment and console, or waits to be killed.
//   test_child args|stdin|exit N|sleep|tree|tree-exit|console|env NAME|cwd|echo|spawn-and-exit
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/windows/app_integration.h"
#include "platform/windows/processes.h"
#include "platform/windows/text.h"

using vantle::win::narrow;

namespace {

// A null module means this executable. The returned count leaves out the terminator, so it serves
// directly as the string's length.
std::wstring own_path() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return std::wstring(buf, n);
}

// Writes the bytes straight to the handle, without the C runtime's buffer or newline translation.
// Text is therefore out even when the process is killed in its sleep right afterwards, and byte
// counts stay exact.
void out(const std::string& s) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &wrote,
            nullptr);
}

// Starts this program again with `mode`, inheriting the standard handles.
DWORD start_self(const wchar_t* mode) {
  // CreateProcessW may write into the command line, so it needs a mutable string of its own. Only
  // the path is quoted; mode has to be a single word.
  std::wstring line = L"\"" + own_path() + L"\" " + mode;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(own_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi))
    return 0;
  // Closing the handles does not end the new process; its id is all the caller needs. A failed
  // start gives 0, which is no id of a started process.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

}  // namespace

// One branch for each mode, and the wide entry point keeps arguments intact whatever the code
// page. A mode that lacks its needed argument matches no branch and ends with 2, like an unknown
// one.
int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    nlohmann::json shell = nlohmann::json::array(), crt = nlohmann::json::array();
    int n = 0;
    // Parses the raw command line a second time, independently of argv, which the C runtime has
    // split. Both loops start at 2 to leave out the program and the mode.
    wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 2; i < n; ++i) shell.push_back(narrow(parsed[i]));
    LocalFree(parsed);
    for (int i = 2; i < argc; ++i) crt.push_back(narrow(argv[i]));
    out(nlohmann::json{{"shell", shell}, {"crt", crt}}.dump());
    return 0;
  }
  if (mode == L"stdin") {
    std::string all;
    char buf[4096];
    DWORD got = 0;
    // The null device ends with a read of zero bytes and a closed pipe with a failed read; the
    // loop has to stop on both.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0)
      all.append(buf, got);
    out(std::to_string(all.size()) + ":" + all);
    return 0;
  }
  if (mode == L"exit" && argc > 2) {
    out("to out");
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "to err", 6, &wrote, nullptr);
    return _wtoi(argv[2]);
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"tree" || mode == L"tree-exit") {
    // The id must go out before the sleep, because in "tree" this process is killed and gets no
    // later chance. The started process inherits the output handle and so holds it open after
    // "tree-exit" returns.
    out(std::to_string(start_self(L"sleep")) + "\n");
    if (mode == L"tree") Sleep(INFINITE);
    return 0;
  }
  if (mode == L"console") {
    out(GetConsoleWindow() ? "window" : "none");
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    const wchar_t* v = _wgetenv(argv[2]);
    out(v ? narrow(v) : "<unset>");
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buf)), buf);
    out(narrow(std::wstring_view(buf, n)));
    return 0;
  }
  if (mode == L"echo") {
    std::string line;
    char c;
    DWORD got = 0;
    // Reads single bytes so that a line is answered as soon as its newline arrives, without
    // waiting for a full buffer. A last line without a newline gets no answer.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
      line.push_back(c);
      if (c == '\n') {
        out("echo " + line);
        line.clear();
      }
    }
    return 0;
  }
  if (mode == L"hotkey") {
    // Holds Ctrl+Alt+F10 until killed.
    if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, VK_F10)) {
      out("refused\n");
      return 1;
    }
    // Tells the starter that the keys are taken from now on. The process then has to stay alive,
    // as the registration ends with it.
    out("held\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"second-start" && argc > 2) {
    // A start of the program under the instance name given.
    vantle::win::AppIntegrationOptions o;
    o.instance_name = narrow(argv[2]);
    vantle::win::WinAppIntegration app(o);
    auto first = app.claim_instance();
    if (!first) {
      out("error " + first.error());
      return 1;
    }
    // There are three outcomes: an error, true when this process is the first under the name, and
    // false when another already holds it. Only in the last case is there someone to hand the
    // arguments to.
    if (*first) {
      out("first");
      return 0;
    }
    auto sent = app.signal_first({"--from-child", "a b"}, "C:\\start dir");
    out(sent ? "handed" : "error " + sent.error());
    return 0;
  }
  if (mode == L"snip") {
    // What the snipping overlay leaves: a picture on the clipboard (2x1, 32 bits).
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 2;
    h.biHeight = 1;
    h.biPlanes = 1;
    h.biBitCount = 32;
    // Two pixels of 4 bytes make a row of 8, already a multiple of 4, so the row needs no padding.
    h.biSizeImage = 8;
    // The clipboard takes movable memory, which has to be locked to get a pointer for writing. The
    // pixels follow the header directly, as a 32-bit picture has no colour table here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof h + 8);
    auto* p = static_cast<BYTE*>(GlobalLock(block));
    memcpy(p, &h, sizeof h);
    memcpy(p + sizeof h, "\x10\x20\x30\xff\x40\x50\x60\xff", 8);
    GlobalUnlock(block);
    // Another program may have the clipboard open for a moment, so this tries up to 200 times with
    // 10 ms between, about 2 seconds in all.
    for (int i = 0; i < 200 && !OpenClipboard(nullptr); ++i) Sleep(10);
    EmptyClipboard();
    // Once this succeeds the block belongs to the system, which is why it is not freed here.
    SetClipboardData(CF_DIB, block);
    CloseClipboard();
    return 0;
  }
  if (mode == L"spawn-and-exit") {
    vantle::win::WinProcesses p;
    vantle::platform::SpawnSpec spec;
    spec.argv = {narrow(own_path()), "sleep"};
    // The spec keeps its default mode, so the sleeper is meant to end when this process returns;
    // the printed id lets the test watch for that.
    auto pid = p.spawn(spec);
    out(pid ? std::to_string(*pid) + "\n" : "error " + pid.error() + "\n");
    return 0;
  }
  return 2;
}
