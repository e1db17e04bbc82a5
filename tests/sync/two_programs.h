#pragma once
// Two real programs with data folders of their own, each on a desktop
// session of its own with an unlocked keyring, both talking to one loopback
// sync service.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "config/paths.h"
#include "e2e/harness.h"
#include "support/sync_server.h"

namespace vantle::e2e {

inline void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class TwoPrograms : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "user@example.com";
  static constexpr const char* kPassword = "correct horse 1";

  // One instance runs per session bus, so each program gets a desktop of its own.
  struct Desk {
    std::unique_ptr<Session> session;
    Child keyring;
  };

  void TearDown() override {
    if (!HasFailure()) return;
    for (auto* app : {a_.get(), b_.get()}) {
      if (!app) continue;
      std::cerr << "--- program stderr ---\n" << app->stderr_text() << "\n";
      if (auto code = app->process().wait(std::chrono::milliseconds(0)))
        std::cerr << "exit code " << *code << "\n";
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(app->data_dir(), ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "vantle.log")
          std::cerr << it->path() << "\n" << slurp(it->path()) << "\n";
    }
  }

  // A program with its own data folder that talks to the loopback service.
  std::unique_ptr<App> make_app(Desk& desk, const std::string& name) {
    desk.session = std::make_unique<Session>();
    desk.keyring = start_keyring(*desk.session, scratch_ / (name + "-keyring"));
    fs::path data = scratch_ / name;
    put(data / "config.json", json{{"syncServer", server_.url()}, {"uiLang", "en"}}.dump());
    auto app = std::make_unique<App>(*desk.session, VANTLE_PROGRAM,
                                     std::map<std::string, std::string>{}, data);
    app->start();
    return app;
  }

  // A command's answer; a broken connection names the command and the program.
  json call(App& app, const std::string& cmd, const json& args) {
    try {
      return app.call(cmd, args);
    } catch (const std::exception& e) {
      throw std::runtime_error(app.data_dir().filename().string() + " " + cmd + ": " + e.what());
    }
  }
  json ok(App& app, const std::string& cmd, const json& args = json::object()) {
    json r = call(app, cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.value("ok", json());
  }
  std::string err(App& app, const std::string& cmd, const json& args = json::object()) {
    json r = call(app, cmd, args);
    EXPECT_TRUE(r.contains("err")) << cmd << ": " << r.dump();
    return r.value("err", std::string());
  }
  // A command that restarts the program: its answer, then the new start.
  json restarting(App& app, const std::string& cmd, const json& args) {
    json r;
    try {
      r = ok(app, cmd, args);
    } catch (const std::exception& e) {
      throw std::runtime_error(cmd + ": " + e.what());
    }
    try {
      app.await_restart();
    } catch (const std::exception& e) {
      throw std::runtime_error(cmd + ", restarting: " + e.what());
    }
    return r;
  }
  template <typename F>
  bool eventually(F&& f, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return f();
  }
  fs::path account_folder(App& app) {
    return app.data_dir() / "accounts" / config::account_folder_id(server_.url(), kEmail);
  }

  test::SyncServer server_;
  Scratch scratch_;
  Desk desk_a_, desk_b_;
  std::unique_ptr<App> a_, b_;
};

}  // namespace vantle::e2e
