// Child processes through CreateProcessW under Wine: the arguments arrive as
// given, the streams, the deadline that ends the whole tree, and children
// ending with the program that started them.
#include "platform/windows/processes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/temp_dir.h"
#include "util/os.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using namespace std::chrono_literals;
using platform::SpawnMode;
using platform::SpawnSpec;
using test::win::child_path;
using test::win::ended_within;

// Puts the helper program first and args after it, so child({"exit", "7"}) hands the helper "exit"
// as its argv[1] and "7" as argv[2]. The other fields keep their defaults; a test that needs a
// folder, a mode or environment changes sets them on the returned spec.
SpawnSpec child(std::vector<std::string> args) {
  SpawnSpec s;
  s.argv = {child_path()};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  return s;
}

TEST(WinQuoting, Table) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},           {L"", L"\"\""},
      {L"a b", L"\"a b\""},           {L"a\\b", L"a\\b"},
      {L"a\\ b\\", L"\"a\\ b\\\\\""}, {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\\\"", L"\"\\\\\\\"\""},     {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << narrow(c.arg);
}

// What the child reads back with CommandLineToArgvW and with its C runtime.
TEST(WinProcesses, HostileArgumentsRoundTrip) {
  const std::vector<std::string> hostile = {
      "a b",
      "\"",
      "a\\",
      "a\\\\",
      "\\\"",
      "-x",
      "--flag=1",
      "",
      " ",
      "\t",
      "a\\b c\\",
      "\"\"",
      "x\"y\\\"z\\\\",
      "C:\\Program Files\\",
      "ünï ру",
      "trailing \\",
      "%PATH%",
      "a&b|c>d",
      "*?",
      "\\\\server\\share",
  };
  WinProcesses p;
  auto spec = child({"args"});
  // They follow the mode word, and the child reports from index 2 on, so its lists must equal this
  // one entry for entry, empty strings and order included.
  spec.argv.insert(spec.argv.end(), hostile.begin(), hostile.end());
  auto r = p.run(spec, 60s);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto got = nlohmann::json::parse(r->out);
  // Both parsers have to give the list back: quoting that suited just one of them would still
  // break programs that read their arguments with the other.
  EXPECT_EQ(got["shell"].get<std::vector<std::string>>(), hostile);
  EXPECT_EQ(got["crt"].get<std::vector<std::string>>(), hostile);
}

TEST(WinProcesses, ProgramPathWithSpacesAndFindOnPath) {
  test::TempDir dir;
  // The space makes quoting of the program path necessary, and the non-ASCII letter shows that the
  // UTF-8 in argv is converted on the way to the system.
  auto spaced = dir.path() / os::path_from_utf8("a folder ü");
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(os::path_from_utf8(child_path()), spaced / "child copy.exe");
  WinProcesses p;
  SpawnSpec s;
  s.argv = {os::path_to_utf8(spaced / "child copy.exe"), "args", "x y"};
  auto r = p.run(s, 60s);
  ASSERT_TRUE(r) << r.error();
  // Had the path been split at its spaces, the child's list from index 2 on would start with
  // pieces of the path instead of "x y".
  EXPECT_EQ(nlohmann::json::parse(r->out)["shell"], nlohmann::json::array({"x y"}));

  auto cmd = p.find_on_path("cmd");
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(os::path_from_utf8(*cmd).is_absolute()) << *cmd;
  EXPECT_FALSE(p.find_on_path("no-such-program-here"));
  EXPECT_EQ(p.gh_install_command(), "winget install --id GitHub.cli");
}

TEST(WinProcesses, OutputErrorExitCodeAndStartFailure) {
  WinProcesses p;
  // A nonzero exit code is not a failed run: the result holds a value and carries the 7 inside.
  // The two streams get different text, so swapping or merging them would show.
  auto r = p.run(child({"exit", "7"}), 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "to out");
  EXPECT_EQ(r->err, "to err");

  SpawnSpec missing;
  missing.argv = {"C:\\no\\such\\program.exe"};
  auto m = p.run(missing, 10s);
  ASSERT_FALSE(m);
  // A program that cannot be started is an error of the call itself, with the system's number for
  // a file not found in its text. spawn has to report it in the same way as run.
  EXPECT_NE(m.error().find("(os error 2)"), std::string::npos) << m.error();
  auto ms = p.spawn(missing);
  ASSERT_FALSE(ms);
  EXPECT_NE(ms.error().find("(os error 2)"), std::string::npos) << ms.error();
  // An empty argv names no program to start, so this must come back as an error too.
  EXPECT_FALSE(p.run(SpawnSpec{}, 10s));
}

// Given text reaches the child's input; without any its input is the null
// device, so a child reading it ends at once instead of waiting.
TEST(WinProcesses, StandardInput) {
  WinProcesses p;
  // This is far more than a pipe usually buffers, so run has to keep feeding the child while it
  // reads, then drain an equally long answer. The tail adds 6 bytes, two each for ü and ï, so the
  // expected prefix is "300006:"; a newline translated on the way would change the count.
  std::string big(300000, 'x');
  big += "ünï\n";
  auto r = p.run(child({"stdin"}), 60s, big);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, std::to_string(big.size()) + ":" + big);
  auto empty = p.run(child({"stdin"}), 60s);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->timed_out);
  EXPECT_EQ(empty->out, "0:");
}

TEST(WinProcesses, EnvironmentAndFolder) {
  WinProcesses p;
  // Set in this program's own environment, from which children inherit. The last run, with
  // env_unset cleared, prints "here" and so proves that the unset entry was what hid it before.
  ASSERT_EQ(setenv("VANTLE_TEST_GONE", "here", 1), 0);
  // The name asked for differs in case from the one set below, as Windows ignores case in variable
  // names. The unset entry further down is in lower case for the same reason.
  auto set = child({"env", "Vantle_Test_Set"});
  set.env_set = {{"VANTLE_TEST_SET", "v ü"}};
  auto r = p.run(set, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "v ü");
  auto gone = child({"env", "VANTLE_TEST_GONE"});
  gone.env_unset = {"vantle_test_gone"};
  r = p.run(gone, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "<unset>");
  gone.env_unset.clear();
  r = p.run(gone, 60s);
  EXPECT_EQ(r->out, "here");

  test::TempDir dir;
  auto folder = dir.path() / os::path_from_utf8("папка");
  std::filesystem::create_directories(folder);
  auto cwd = child({"cwd"});
  cwd.cwd = os::path_to_utf8(folder);
  r = p.run(cwd, 60s);
  ASSERT_TRUE(r) << r.error();
  // Compares the folders themselves, not their spelling, since the child may report the same
  // folder in another form.
  EXPECT_TRUE(std::filesystem::equivalent(os::path_from_utf8(r->out), folder)) << r->out;
}

// At the deadline the child and what it started end together; a child that
// ends while something it started still holds its output is held to the
// deadline as well.
TEST(WinProcesses, DeadlineEndsTheWholeTree) {
  WinProcesses p;
  // In "tree" the child sleeps beside the process it started. In "tree-exit" it returns 0 at once,
  // yet the result must still be the timed-out one with -1.
  for (const char* mode : {"tree", "tree-exit"}) {
    auto start = std::chrono::steady_clock::now();
    auto r = p.run(child({mode}), 1500ms);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out) << mode;
    EXPECT_EQ(r->exit_code, -1) << mode;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    // The number is the grandchild's, printed before the deadline, so output gathered up to then
    // must survive the timeout. The helper prints 0 when it could not start one, hence the check
    // below.
    auto pid = std::stoll(r->out);
    ASSERT_GT(pid, 0) << mode;
    EXPECT_TRUE(ended_within(pid, 20s)) << mode;
  }
}

TEST(WinProcesses, HiddenChildrenEndWithTheProgram) {
  WinProcesses p;
  // The helper spawns a sleeper in the default mode and returns. Nothing kills that sleeper by
  // hand, so it can end only through its tie to the helper.
  auto r = p.run(child({"spawn-and-exit"}), 60s);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->out;
  auto pid = std::stoll(r->out);
  ASSERT_GT(pid, 0) << r->out;
  EXPECT_TRUE(ended_within(pid, 20s));

  // Detached programs (the updater's swap script) outlive it.
  auto detached = child({"sleep"});
  detached.mode = SpawnMode::Detached;
  auto d = p.spawn(detached);
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(ended_within(*d, 300ms));
  // The sleeper waits without limit, so it would stay behind after the suite if it were not killed
  // here.
  test::win::kill_process(*d);
}

TEST(WinProcesses, HiddenChildHasNoConsoleWindow) {
  WinProcesses p;
  auto r = p.run(child({"console"}), 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "none");
}

TEST(WinProcesses, BatchFilesRefuseArgumentsTheInterpreterWouldRead) {
  test::TempDir dir;
  auto bat = dir.path() / "t.cmd";
  test::write_file(bat, "@echo %1\r\n");
  WinProcesses p;
  SpawnSpec s;
  // To the command interpreter & separates two commands, so this argument could start a second
  // program. The same character goes unharmed to an ordinary program in the round trip above; for
  // a batch file the run must be refused.
  s.argv = {os::path_to_utf8(bat), "a&calc"};
  auto r = p.run(s, 30s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("batch file"), std::string::npos) << r.error();
}

TEST(WinChildLauncher, LinesBothWays) {
  WinChildLauncher l;
  auto c = l.start({child_path(), "echo"});
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE((*c)->write_all("one\ntwo\n"));
  // value_or("?") keeps a failed read apart from an empty line.
  EXPECT_EQ((*c)->read_line(100).value_or("?"), "echo one\n");
  // The limit cuts the line "echo two" after 4 bytes, and the rest must wait for the next read
  // instead of being lost.
  EXPECT_EQ((*c)->read_line(4).value_or("?"), "echo");
  EXPECT_EQ((*c)->read_line(100).value_or("?"), " two\n");
  (*c)->close_pipes();
  // With its input closed the child leaves its loop and exits, and the end of its output reads as
  // empty text, not as a missing value.
  EXPECT_EQ((*c)->read_line(100).value_or("?"), "");
  (*c)->terminate_and_wait();
  EXPECT_FALSE(l.start({"C:\\no\\such.exe"}));
}

}  // namespace
}  // namespace vantle::win
