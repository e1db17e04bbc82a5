// Code projects through the real program's control socket: the rescan thread
// finds a real git repository under the configured root, pinning and opening
// land in state.json, and the editor is a stand-in program on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

// Creates the parent folders first, so callers can name a file in a folder that does not exist
// yet. The stream is a temporary, so the file is closed when the statement ends.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// With exceptions switched off, a missing or malformed file gives a discarded value here, not a
// parse error.
json read_json(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return json::parse(ss.str(), nullptr, false);
}

}  // namespace

TEST(ProjectsE2E, ScanPinAndOpenThroughTheRealProgram) {
  Scratch scratch;
  fs::path root = scratch / "code";
  fs::path repo = root / "tool";
  fs::create_directories(repo);
  // Keeps the machine's own git settings out, so the repository looks the same wherever the test
  // runs.
  std::map<std::string, std::string> git_env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                {"GIT_CONFIG_NOSYSTEM", "1"},
                                                {"HOME", scratch.path().string()}};
  ASSERT_EQ(run_tool({"git", "-C", repo.string(), "init", "-q", "-b", "main"}, git_env).code, 0);
  ASSERT_EQ(run_tool({"git", "-C", repo.string(), "remote", "add", "origin",
                      "git@github.com:acme/tool.git"},
                     git_env)
                .code,
            0);
  write(repo / "Cargo.toml", "[package]\n");
  // A stand-in editor records what it was asked to open.
  fs::path bin = scratch / "bin";
  fs::path opened = scratch / "opened.txt";
  // Each argument goes on its own line, so the first line of the file is the first argument.
  write(bin / "code", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.string() + "'\n");
  ::chmod((bin / "code").c_str(), 0755);
  fs::path data = scratch / "data";
  // The repository sits one level below the root, within scanDepth 1.
  write(data / "config.json",
        json({{"projectRoots", {root.string()}}, {"scanDepth", 1}, {"editor", "auto"}}).dump());

  Session session;
  App app(session, VANTLE_PROGRAM, {{"PATH", bin.string() + ":/usr/bin:/bin"}}, data);
  app.start();
  json list;
  // The scan runs beside the socket, so early answers may be empty; this polls for about 20 s.
  for (int i = 0; i < 200; ++i) {
    list = app.call("get_projects")["ok"];
    if (list.is_array() && !list.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "tool");
  EXPECT_EQ(list[0]["path"], repo.string());
  EXPECT_EQ(list[0]["lang"], "Rust");
  EXPECT_EQ(list[0]["branch"], "main");
  EXPECT_EQ(list[0]["githubRepository"], "acme/tool");

  EXPECT_EQ(app.call("pin_project", {{"path", repo.string()}, {"pinned", true}}),
            json({{"ok", nullptr}}));
  // The file is read straight after the answer, so the pin must be saved before the command
  // replies.
  EXPECT_EQ(read_json(data / "state.json")["pinnedProjects"], json::array({repo.string()}));

  EXPECT_EQ(app.call("open_project", {{"path", repo.string()}, {"how", "editor"}}),
            json({{"ok", "VS Code"}}));
  // The editor is a separate process and may write after the reply; allow it about 5 s.
  for (int i = 0; i < 100 && !fs::exists(opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(opened);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, fs::canonical(repo).string());
  EXPECT_TRUE(read_json(data / "state.json")["recentProjects"].contains(repo.string()));

  // The action name is case-sensitive: "editor" worked above.
  EXPECT_EQ(app.call("open_project", {{"path", repo.string()}, {"how", "Editor"}})["err"],
            "Unknown action: Editor");  // the session is English
  EXPECT_EQ(app.call("github_catalog"),
            json({{"ok", {{"status", "unavailable"}, {"install", "sudo apt install gh"}}}}));
}
