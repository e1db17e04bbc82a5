// A minimal program on the Linux shell, without the application core: the
// shell's own end-to-end tests drive it through the control socket.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/linux/shell.h"

using nlohmann::json;
using vantle::Result;
using vantle::Status;
namespace platform = vantle::platform;

namespace {
// Set first in the setup callback below. The handlers run after that callback has returned and
// reach the platform through this pointer.
platform::Platform* P = nullptr;
// Guards the rectangle, which is written by the page's reports and read by the tests' queries.
std::mutex hit_mu;
// Starts as the compact rectangle, so the value alone does not prove that the page has reported;
// the call counter does.
json hit = json{{"x", 318}, {"y", 0}, {"w", 64}, {"h", 28}};
std::atomic<int> hit_calls{0};
}  // namespace

int main(int argc, char** argv) {
  vantle::shell::ShellOptions options;
  // Each run of the first-instance hook leaves a line in the home folder.
  options.on_first_instance = [] {
    // Appends, so a second run of the hook would add a line and not hide the first. Without HOME
    // nothing is written.
    if (const char* home = std::getenv("HOME"))
      std::ofstream(std::string(home) + "/first-instance.log", std::ios::app) << ::getpid() << "\n";
  };
  auto rc = vantle::shell::run_shell(argc, argv, options, [](platform::Platform& p) -> Status {
    P = &p;
    p.app->on_second_instance([] { P->webview->emit("vantle-toggle", nullptr); });
    // The event goes out before the reload, so a test can see the failure and then wait for the
    // page to come back.
    p.webview->on_process_failed([] {
      P->webview->emit("web-process-failed", nullptr);
      P->webview->reload();
    });
    // Commands from the page and from the control socket both end up here. Each branch replies
    // once, except quit, which ends the program instead.
    p.webview->set_command_handler([](const std::string& cmd, const json& args,
                                      platform::WebView::Reply reply) {
      if (cmd == "set_hit_rect") {
        std::lock_guard lk(hit_mu);
        // The arguments are stored as they came; their shape is not checked here.
        hit = args;
        ++hit_calls;
        reply(json(nullptr));
      } else if (cmd == "get_hit_rect") {
        std::lock_guard lk(hit_mu);
        reply(json{{"rect", hit}, {"calls", hit_calls.load()}});
      } else if (cmd == "echo") {
        reply(args);
      } else if (cmd == "fail") {
        reply(vantle::fail("Ошибка: nope"));
      } else if (cmd == "later") {
        // Answered from another thread.
        std::thread([reply] { reply(json("late")); }).detach();
      } else if (cmd == "emit") {
        P->webview->emit(args.at("event").get<std::string>(), args.value("payload", json(nullptr)));
        reply(json(nullptr));
      } else if (cmd == "register") {
        std::string accel = args.at("accel").get<std::string>();
        // The shortcut text is captured by value because the callback outlives this command.
        auto st = P->shortcuts->register_shortcut(accel, [accel](bool pressed) {
          P->webview->emit("hotkey", json{{"accel", accel}, {"pressed", pressed}});
        });
        reply(st ? vantle::Result<nlohmann::ordered_json>(nullptr)
                 : vantle::Result<nlohmann::ordered_json>(vantle::fail(st.error())));
      } else if (cmd == "unregister_all") {
        P->shortcuts->unregister_all();
        reply(json(nullptr));
      } else if (cmd == "tray") {
        std::vector<platform::TrayItem> items;
        for (auto& i : args.at("items"))
          items.push_back({i.at("id").get<std::string>(), i.at("label").get<std::string>()});
        P->tray->set_menu(items);
        reply(json(nullptr));
      } else if (cmd == "move") {
        P->window->set_position({args.at("x").get<int>(), args.at("y").get<int>()});
        // Answers with the position read back from the window, not with the one asked for.
        auto pos = P->window->outer_position();
        reply(json{{"x", pos.x}, {"y", pos.y}});
      } else if (cmd == "input") {
        // The width decides: with it all four numbers must be given; without it the region becomes
        // empty and the pointer passes through.
        if (args.contains("w"))
          P->window->set_input_region(platform::Rect{args["x"].get<int>(), args["y"].get<int>(),
                                                     args["w"].get<int>(), args["h"].get<int>()});
        else
          P->window->set_input_region(std::nullopt);
        reply(json(nullptr));
      } else if (cmd == "monitors") {
        json out = json::array();
        for (auto& m : P->window->monitors())
          out.push_back({{"x", m.work_area.x},
                         {"y", m.work_area.y},
                         {"w", m.work_area.w},
                         {"h", m.work_area.h},
                         {"scale", m.scale},
                         {"primary", m.primary}});
        reply(out);
      } else if (cmd == "cursor") {
        auto c = P->desktop->cursor_position();
        reply(json{{"x", c.x}, {"y", c.y}, {"button", P->desktop->is_mouse_button_down()}});
      } else if (cmd == "run") {
        platform::SpawnSpec spec;
        spec.argv = args.at("argv").get<std::vector<std::string>>();
        auto r = P->processes->run(spec, std::chrono::milliseconds(args.value("timeoutMs", 5000)),
                                   args.value("stdin", ""));
        // An error here means that the run itself failed; a non-zero exit code or a timeout is
        // reported in the normal answer below.
        if (!r) return reply(vantle::fail(r.error()));
        reply(json{
            {"code", r->exit_code}, {"timedOut", r->timed_out}, {"out", r->out}, {"err", r->err}});
      } else if (cmd == "autostart") {
        auto st = P->app->set_autostart(args.at("on").get<bool>());
        if (!st) return reply(vantle::fail(st.error()));
        // Reports the state read back after the change, so the answer is true after switching on
        // and false after switching off.
        reply(json(*P->app->autostart_enabled()));
      } else if (cmd == "quit") {
        P->app->quit(args.value("code", 0));
      } else {
        reply(vantle::fail("Command " + cmd + " not found"));
      }
    });
    // A click is announced for each item, but only the id "quit" does something more. A menu set
    // later must keep that id for its quit item to work.
    p.tray->on_item([](const std::string& id) {
      P->webview->emit("tray", json(id));
      if (id == "quit") P->app->quit(0);
    });
    p.tray->set_menu(
        {{"config", "Open config.json"}, {"shots", "Screenshots folder"}, {"quit", "Quit"}});
    // Centres a bar 700 wide on a screen 1920 wide; the window tests rely on this position.
    p.window->set_position({610, 0});
    p.window->set_input_region(std::nullopt);
    // Shown last, when the handlers, the position and the empty input region are already in place.
    p.window->show();
    return {};
  });
  if (!rc) {
    std::fprintf(stderr, "error while running the shell host: %s\n", rc.error().c_str());
    // A failed start has its own code, apart from the one passed to quit.
    return 70;
  }
  return *rc;
}
