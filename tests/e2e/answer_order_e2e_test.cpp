// Command answers keep their key order all the way through the dispatcher
// and the control socket (the page's bridge sends the same text).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "e2e/harness.h"
#include "fake_ai_server.h"
#include "mail/harness.h"
#include "support/serving.h"
#include "support/sync_server.h"

namespace vantle::e2e {
namespace {

using Keys = std::vector<std::string>;

// Checks that the program's JSON answers carry their keys in a fixed order, reading them as
// ordered_json because plain json sorts keys by name. The first two tests compare a few answers
// with literal key lists and with the tasks file on disk. The last test walks a table of commands,
// each with a shape text, the way it is expected to end and a function that builds its arguments.
// parse_shape turns the text into a tree, and shape_problems walks that tree alongside the answer
// and notes each difference. Accepted answers are kept by command name and feed the arguments of
// later rows, so the order of the table matters.
class AnswerOrderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(session_, VANTLE_PROGRAM);
    app_->start();
  }
  // EXPECT doesn't stop the test on a refusal; indexing the non-const object then yields null, and
  // the caller's own comparison fails as well.
  nlohmann::ordered_json ok(const std::string& cmd, const json& args = json::object()) {
    auto r = app_->call_ordered(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r["ok"];
  }
  // Declared before app_, so it is destroyed after the program that was built on it.
  Session session_;
  std::unique_ptr<App> app_;
};

TEST_F(AnswerOrderE2E, StatusAndConfigKeepTheirKeyOrder) {
  // Comparing whole lists catches a missing or extra key as well as a misplaced one.
  EXPECT_EQ(
      keys_of(ok("get_status")),
      (Keys{"hotkeyToggle", "hotkeyScreenshot", "hotkeyTask", "errors", "screensDir",
            "retentionHours", "vantleOffset", "updateAvailable", "updateChannel", "updateVersion",
            "reminderSound", "reminderVolume", "reduceMotion", "dev", "voiceEnabled", "lang"}));

  auto cfg = ok("get_config");
  EXPECT_EQ(keys_of(cfg),
            (Keys{"hotkeyToggle", "hotkeyScreenshot", "hotkeyTask",     "projectRoots",
                  "scanDepth",    "editor",           "retentionHours", "captureAllClipboardImages",
                  "autostart",    "reduceMotion",     "monitor",        "updateSource",
                  "updateFeed",   "reminderSound",    "reminderVolume", "mailIntervalMin",
                  "mailNotify",   "mailPush",         "aiConnections",  "aiActive",
                  "voiceEnabled", "voiceHotkey",      "voiceEngine",    "voiceModel",
                  "voiceLang",    "voiceCloudPreset", "voiceCloudBase", "voiceCloudModel",
                  "uiLang",       "syncServer"}));

  // A connection nested in the configuration keeps its own order too.
  json next = json(cfg);
  // `next` is plain json, so this connection is sent sorted by name: baseUrl, currency, id and so
  // on. The id-first order expected below must therefore come from the program and can't be an
  // echo of the input.
  next["aiConnections"] = json::array({{{"currency", "USD"},
                                        {"id", "c1"},
                                        {"kind", "openai"},
                                        {"name", "Main"},
                                        {"baseUrl", "https://api.example.com/v1"},
                                        {"model", "m"},
                                        {"priceIn", 1},
                                        {"priceOut", 2}}});
  // ASSERT, because the check below indexes the connection that this call saves.
  ASSERT_EQ(app_->call("save_config", {{"cfg", next}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(keys_of(ok("get_config")["aiConnections"][0]),
            (Keys{"id", "name", "kind", "baseUrl", "model", "priceIn", "priceOut", "currency"}));
}

TEST_F(AnswerOrderE2E, RecordAnswersKeepTheFileOrder) {
  auto tasks =
      ok("mutate_task",
         {{"change", {{"kind", "create"}, {"value", {{"text", "Call Bob"}, {"created", 1}}}}}});
  ASSERT_TRUE(tasks.is_array() && tasks.size() == 1) << tasks.dump();
  // Parsed as ordered_json to keep the file's own order; plain json would sort the keys and hide
  // what is being compared.
  auto file = nlohmann::ordered_json::parse(std::ifstream(app_->data_dir() / "tasks.json"));
  EXPECT_EQ(keys_of(tasks[0]), keys_of(file[0]));
  // Two lists sorted by name would also equal each other, but then "created" would come before
  // "id". This check rules that out.
  EXPECT_EQ(keys_of(tasks[0]).front(), "id");
}

// The key order an answer must have, written as "{a,b?,c{d,e},f[{g}]}": an
// object's keys in order ("?" marks a key written only when set), a nested
// object, and "[…]" for an array whose every element has that shape.
struct Shape {
  // Any is what a key gets when nothing follows its name: a plain value. It rejects an object but
  // doesn't look inside an array, so elements are checked only where the text spells out "[...]".
  enum Kind { Any, Object, Array } kind = Any;
  struct Key {
    std::string name;
    bool optional = false;
    // A pointer, because Shape is still incomplete here. parse_shape always fills it, with an Any
    // shape for a plain key.
    std::shared_ptr<Shape> value;
  };
  std::vector<Key> keys;
  // Stays null for "[]", which asks for an array and says nothing about its elements.
  std::shared_ptr<Shape> element;
};

// Recursive descent with one cursor shared by all levels: each call starts at `i` and leaves it
// just past what it consumed. For "{a,b[{c}]}" the outer call reads "a", gets an Any, skips the
// comma, reads "b", and hands "[{c}]" to a nested call that returns with `i` on the last brace.
std::shared_ptr<Shape> parse_shape(std::string_view text, std::size_t& i) {
  auto out = std::make_shared<Shape>();
  // Consumes nothing, so after a plain key the cursor still stands on the "," or "}" that the
  // caller expects.
  if (i >= text.size() || (text[i] != '{' && text[i] != '[')) return out;
  if (text[i++] == '[') {
    out->kind = Shape::Array;
    // at() throws when the text ends too early, whereas [] on a string_view would read past the
    // end unchecked.
    if (text.at(i) != ']') out->element = parse_shape(text, i);
    ++i;  // ']'
    return out;
  }
  out->kind = Shape::Object;
  while (text.at(i) != '}') {
    Shape::Key k;
    while (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_') k.name += text[i++];
    // The mark sits between the name and any nested shape, as in "repositories?[{repository}]", so
    // it must be taken before the recursive call.
    if (text[i] == '?') k.optional = true, ++i;
    k.value = parse_shape(text, i);
    out->keys.push_back(std::move(k));
    // The comma is skipped if there is one; the closing brace is what ends the loop.
    if (text[i] == ',') ++i;
  }
  ++i;  // '}'
  return out;
}

// Where `v` strays from `shape`, one line per place.
void shape_problems(const Shape& shape, const nlohmann::ordered_json& v, const std::string& at,
                    std::vector<std::string>& out) {
  if (shape.kind == Shape::Array) {
    if (!v.is_array()) return out.push_back(at + ": not an array: " + v.dump());
    // An empty array passes whatever its element shape is. Rows that need real elements therefore
    // also carry a `ready` test.
    if (shape.element)
      for (std::size_t n = 0; n < v.size(); ++n)
        shape_problems(*shape.element, v[n], at + "[" + std::to_string(n) + "]", out);
    return;
  }
  if (shape.kind == Shape::Any) {
    // An object that the shape text doesn't mention is reported, so a new nested object can't
    // appear without its key order being written down.
    if (v.is_object()) out.push_back(at + ": an object where none was expected: " + v.dump());
    return;
  }
  if (!v.is_object()) return out.push_back(at + ": not an object: " + v.dump());
  // The expected list is built against this very answer: an optional key joins it only when
  // present. With "{status,install?,repositories?}" and an answer holding status and repositories,
  // `want` is status,repositories, so their relative order is still checked.
  Keys want, got = keys_of(v);
  for (const auto& k : shape.keys)
    if (!k.optional || v.contains(k.name)) want.push_back(k.name);
  if (got != want) {
    auto join = [](const Keys& ks) {
      std::string s;
      for (const auto& k : ks) s += (s.empty() ? "" : ",") + k;
      return s;
    };
    out.push_back(at + ": keys " + join(got) + ", expected " + join(want));
    // Stops at this level, so one wrong key list gives one line and not a trail of follow-up lines
    // from the values below it.
    return;
  }
  // An optional key may be absent, and [] on a const object requires the key to exist, so
  // contains() has to come first.
  for (const auto& k : shape.keys)
    if (k.value && v.contains(k.name)) shape_problems(*k.value, v[k.name], at + "." + k.name, out);
}

// Returns an empty string for a match, so a test can compare with "" and have the differences
// printed when it fails. Places read like "answer[0].tokens". An empty shape text parses to Any,
// which accepts null, texts, numbers and arrays.
std::string problems_of(std::string_view shape_text, const nlohmann::ordered_json& v) {
  std::size_t i = 0;
  auto shape = parse_shape(shape_text, i);
  std::vector<std::string> out;
  shape_problems(*shape, v, "answer", out);
  std::string s;
  for (const auto& p : out) s += p + "\n";
  return s;
}

// The records' sync fields, written ahead of each record's own keys.
#define META "id,updated,deleted?,deletedFrom?,deletedFromHash?,hash,"
// META is a macro so that the literals join at compile time: the text begins
// "{id,updated,deleted?," and runs on into the task's own keys.
const std::string kTask = "{" META
                          "text,project,due,important,lowPriority?,done,doneAt,created,kind,"
                          "duration,remindBefore}";
const std::string kSnippet = "{" META "group,title,text,order?}";
const std::string kHost = "{" META "name,address,kind,user,port,source}";
const std::string kAccount = "{" META "label,email,host,port,username,webUrl,color}";
#undef META
const std::string kSyncStatus =
    "{loggedIn,localProfile,hasConflicts,email,available,state,lastSync,error}";

// The register, recover and login rows must name the same account, and recovery must repeat the
// phrase given at registration, so both values are shared.
const char* kEmail = "order@example.com";
const char* kRecovery = "a long recovery phrase";

// How a command is run here.
enum class Run {
  Answers,    // answers; the answer has the shape
  MayRefuse,  // answers with the shape, or refuses (it needs something this desktop lacks)
  Refuses,    // refused by its checks before it acts (no answer to look at)
  Restarts,   // answers with the shape, then the program starts again in place
  NotRun,     // waits for the user or leaves the machine (a dialog, a drag, a download)
};

struct Row {
  std::string cmd;
  Run run;
  std::string
      shape;  // "" for an answer that holds no object (null, a text, a number, a list of texts)
  // Called just before the command is sent, not when the table is built, which lets it read the
  // answers of earlier rows. Rows that pass nullptr here to reach `ready` are given an empty
  // object by the loop.
  std::function<json()> args = [] { return json::object(); };
  // Asked again (for up to a minute) until the answer passes.
  std::function<bool(const nlohmann::ordered_json&)> ready = nullptr;
};

// Every command of the program with the peers it needs: dovecot for mail, a
// loopback sync service, and one loopback HTTP service for the AI models and
// the update feed; a private keyring holds the passwords and keys.
class EveryAnswerE2E : public ::testing::Test {
 protected:
  // The peers come up first because the configuration file holds their addresses and ports, and
  // that file must be complete before the program starts and reads it.
  void SetUp() override {
    ca_.trust();
    dovecot_ = std::make_unique<mail::test::Dovecot>(ca_);
    // Gives the mailbox one message, which the mail_inbox row waits for and the mail_read row
    // opens.
    dovecot_->add_message(
        "From: Ann Sender <ann@example.com>\r\nTo: tester@example.com\r\nSubject: Hello\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nBody\r\n");
    web_.set_handler([](const test::AiRequest& r) -> test::Canned {
      // One model comes without prices and one with them, so the ai_models answer is checked
      // against both kinds of entry.
      if (r.path == "/v1/models")
        return {
            200,
            R"({"data":[{"id":"model-b"},{"id":"model-a","pricing":{"prompt":"0.000001","completion":"0.000002"}}]})"};
      if (r.path == "/v1/chat/completions") return {200, test::completions_answer("pong", 3, 1)};
      return {404, "{}"};
    });
    // The update feed is https only.
    feed_srv_ =
        std::make_unique<httplib::SSLServer>(ca_.server_cert.c_str(), ca_.server_key.c_str());
    // The offered version is set very high so that check_update has something to report. The
    // installer's address points at port 1 on the loopback, and the install_update row counts on
    // that download failing.
    feed_srv_->Get("/feed.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"version", "999.0.0"},
                           {"notes", "Faster"},
                           {"url", "https://127.0.0.1:1/setup.exe"},
                           {"signature", "c2ln"}}
                          .dump(),
                      "application/json");
    });
    feed_.start(*feed_srv_);
    fs::create_directories(scratch_ / "projects" / "demo");
    // Gives the project scan something to list; the pin_project and open_project rows take their
    // path from it.
    std::ofstream(scratch_ / "projects" / "demo" / "package.json") << "{}";
    // An editor on the PATH, so that the commands that open files have one.
    fs::create_directories(scratch_ / "bin");
    std::ofstream(scratch_ / "bin" / "code") << "#!/bin/sh\nexit 0\n";
    fs::permissions(scratch_ / "bin" / "code", fs::perms::owner_all);

    keyring_ = start_keyring(session_, scratch_ / "keyring");
    fs::path data = scratch_ / "data";
    fs::create_directories(data);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program is started. The extra braces around the connection make it an array
    // holding one object.
    std::ofstream(data / "config.json") << json{
        {"uiLang", "en"},
        {"projectRoots", {(scratch_ / "projects").string()}},
        {"syncServer", sync_.url()},
        {"updateFeed", "https://127.0.0.1:" + std::to_string(feed_.port()) + "/feed.json"},
        {"aiConnections",
         {{{"id", "local-1"},
           {"name", "Loopback"},
           {"kind", "openai"},
           {"baseUrl", web_.base() + "/v1"},
           {"model", "m"},
           {"priceIn", 1},
           {"priceOut", 2},
           {"currency", "$"}}}},
        {"aiActive", "local-1"}}.dump();
    // getenv may return null, hence the fallback below. The scratch folder goes in front, so its
    // "code" is found before any editor installed on the machine.
    const char* path = std::getenv("PATH");
    app_ = std::make_unique<App>(
        session_, VANTLE_PROGRAM,
        std::map<std::string, std::string>{
            {"SSL_CERT_FILE", ca_.ca.string()},
            {"PATH", (scratch_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}},
        data);
    app_->start();
  }
  void TearDown() override {
    // app_ is still null if SetUp stopped before creating it, and TearDown can run even then.
    if (HasFailure() && app_)
      std::cerr << "--- program stderr ---\n" << app_->stderr_text() << "\n";
  }

  // The last answer of a command.
  json last(const std::string& cmd) { return json(last_[cmd]); }

  // Rows run from top to bottom, and each argument function may use only answers that an earlier
  // row has stored. get_status comes first for the screens folder, save_host precedes delete_host,
  // and mail_delete_account follows the mail rows that use the account. Moving a row can leave a
  // later one with a null argument.
  std::vector<Row> rows() {
    // A small PNG in the screens folder for the screenshot commands.
    auto shot = [this] {
      // Must be the same name that the test writes before it starts the loop.
      return (fs::path(last("get_status")["screensDir"].get<std::string>()) /
              "Screenshot 2026-01-02 030405.png")
          .string();
    };
    // A function, so that the server's port is read when the row runs. The id is empty here; later
    // rows take the id from the answer to mail_save_account.
    auto account = [this] {
      return json{{"id", ""},
                  {"label", "Work"},
                  {"email", "tester@example.com"},
                  {"host", "127.0.0.1"},
                  {"port", dovecot_->port()},
                  {"username", "tester"},
                  {"webUrl", ""},
                  {"color", ""}};
    };
    auto non_empty = [](const nlohmann::ordered_json& v) { return v.is_array() && !v.empty(); };
    return {
        // The program's core.
        {"get_status", Run::Answers,
         "{hotkeyToggle,hotkeyScreenshot,hotkeyTask,errors,screensDir,retentionHours,"
         "vantleOffset,updateAvailable,updateChannel,updateVersion,reminderSound,reminderVolume,"
         "reduceMotion,dev,voiceEnabled,lang}"},
        {"get_config", Run::Answers,
         "{hotkeyToggle,hotkeyScreenshot,hotkeyTask,projectRoots,scanDepth,editor,retentionHours,"
         "captureAllClipboardImages,autostart,reduceMotion,monitor,updateSource,updateFeed,"
         "reminderSound,reminderVolume,mailIntervalMin,mailNotify,mailPush,"
         "aiConnections[{id,name,kind,baseUrl,model,priceIn,priceOut,currency}],aiActive,"
         "voiceEnabled,voiceHotkey,voiceEngine,voiceModel,voiceLang,voiceCloudPreset,"
         "voiceCloudBase,voiceCloudModel,uiLang,syncServer}"},
        {"save_config", Run::Answers, "",
         [this] {
           // Sends back the configuration just read, so the saved settings stay as the later rows
           // need them.
           return json{{"cfg", last("get_config")}};
         }},
        {"open_config", Run::Answers, ""},
        {"open_log", Run::MayRefuse, ""},
        {"set_hit_rect", Run::Answers, "",
         [] {
           return json{{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}};
         }},
        {"focus_window", Run::Answers, ""},
        {"suspend_hotkeys", Run::MayRefuse, "",
         [] {
           return json{{"on", false}};
         }},
        {"clipboard_text", Run::Answers, ""},
        {"drag_vantle", Run::NotRun, ""},  // follows the pointer until the button is let go
        {"center_vantle", Run::Answers, ""},
        {"set_memory_saving", Run::Answers, "",
         [] {
           return json{{"on", false}};
         }},
        // Tasks, snippets, hosts.
        {"mutate_task", Run::Answers, "[" + kTask + "]",
         [] {
           // The due time of 1000 lies far in the past, so get_due_tasks has a task to return.
           return json{{"change",
                        {{"kind", "create"},
                         {"value", {{"text", "Call Bob"}, {"created", 1}, {"due", 1000}}}}}};
         }},
        {"get_tasks", Run::Answers, "[" + kTask + "]"},
        {"save_tasks", Run::Answers, "[" + kTask + "]",
         [this] {
           return json{{"tasks", last("get_tasks")}};
         }},
        {"get_due_tasks", Run::Answers, "[" + kTask + "]", nullptr, non_empty},
        {"save_ics", Run::MayRefuse, "",
         [] {
           return json{{"name", "Meeting"},
                       {"content", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"}};
         }},
        {"mutate_snippet", Run::Answers, "[" + kSnippet + "]",
         [] {
           return json{
               {"change",
                {{"kind", "create"}, {"value", {{"group", "G"}, {"title", "T"}, {"text", "X"}}}}}};
         }},
        {"get_snippets", Run::Answers, "[" + kSnippet + "]"},
        {"save_snippets", Run::Answers, "[" + kSnippet + "]",
         [this] {
           return json{{"snippets", last("get_snippets")}};
         }},
        {"copy_text", Run::Answers, "",
         [] {
           return json{{"text", "copied"}};
         }},
        {"open_snippets_file", Run::Answers, ""},
        {"save_host", Run::Answers, kHost,
         [] {
           return json{{"host",
                        {{"id", ""},
                         {"name", "Box"},
                         {"address", "10.0.0.2"},
                         {"kind", "ssh"},
                         {"user", "me"},
                         {"port", 22},
                         {"source", "manual"}}}};
         }},
        {"get_hosts", Run::Answers, "[" + kHost + "]"},
        {"connect_host", Run::Refuses, "",
         [] {
           // An id that matches no saved host makes the command refuse before it opens a
           // connection.
           return json{{"id", "no-such-host"}, {"how", "ssh"}};
         }},
        {"delete_host", Run::Answers, "",
         [this] {
           // Uses the id the program gave the host, and runs after get_hosts so that the list
           // there still has an entry.
           return json{{"id", last("save_host")["id"]}};
         }},
        // Screenshots.
        {"list_shots", Run::Answers, "[{path,name,created,width,height,bytes,pinned}]", nullptr,
         non_empty},
        {"pin_shot", Run::Answers, "",
         [shot] {
           return json{{"path", shot()}, {"pinned", true}};
         }},
        {"copy_shot", Run::Answers, "",
         [shot] {
           return json{{"path", shot()}};
         }},
        {"ocr_shot", Run::MayRefuse, "",
         [shot] {
           return json{{"path", shot()}};
         }},
        {"reveal_shot", Run::MayRefuse, "",
         [shot] {
           return json{{"path", shot()}};
         }},
        {"open_screens_dir", Run::MayRefuse, ""},
        {"drag_shot", Run::NotRun, ""},  // holds a drag until something takes the drop
        {"take_screenshot", Run::Answers, ""},
        {"cancel_screenshot", Run::Answers, ""},
        {"paste_text", Run::MayRefuse, "",
         [] {
           return json{{"text", "pasted"}};
         }},
        {"delete_shots", Run::Refuses, "",
         [] {
           // A file outside the screens folder, which the command is expected to refuse.
           return json{{"paths", {"/etc/passwd"}}};
         }},
        // Projects.
        {"get_projects", Run::Answers,
         "[{name,path,lang,branch,githubRepository,pinned,lastOpened,modified}]", nullptr,
         non_empty},
        {"pin_project", Run::Answers, "",
         [this] {
           // The first element exists because get_projects is asked again until its list is not
           // empty.
           return json{{"path", last("get_projects")[0]["path"]}, {"pinned", true}};
         }},
        {"open_project", Run::Answers, "",
         [this] {
           return json{{"path", last("get_projects")[0]["path"]}, {"how", "editor"}};
         }},
        {"list_editors", Run::Answers, "[{name,path,light}]", nullptr, non_empty},
        {"pick_folder", Run::NotRun, ""},  // a folder dialog
        {"github_catalog", Run::Answers,
         "{status,install?,repositories?[{repository,private,archived,defaultBranch}]}"},
        {"github_sign_in", Run::Refuses, ""},  // no GitHub client here
        {"clone_github_repository", Run::Refuses, "",
         [] {
           return json{{"repository", "a/b"}};
         }},
        {"open_github_repository", Run::MayRefuse, "",
         [] {
           return json{{"repository", "a/b"}};
         }},
        // Mail.
        {"mail_save_account", Run::Answers, kAccount,
         [account] {
           return json{{"account", account()}, {"password", "secret"}};
         }},
        {"mail_accounts", Run::Answers, "[" + kAccount + "]"},
        {"mail_update_password", Run::Answers, "",
         [this] {
           return json{{"account", last("mail_save_account")}, {"password", "secret"}};
         }},
        {"mail_refresh", Run::Answers, ""},
        {"mail_inbox", Run::Answers,
         "[{accountId,unseen,items[{uid,uidValidity,from,fromEmail,subject,date}],error,checkedAt}"
         "]",
         nullptr,
         [](const nlohmann::ordered_json& v) {
           // The inbox may answer before the message has been fetched, so waiting for a non-empty
           // array is not enough: the account's items must be there too. The empty() test guards
           // the v[0] after it.
           return v.is_array() && !v.empty() && !v[0]["items"].empty();
         }},
        {"mail_read", Run::Answers,
         "{uid,from,fromEmail,replyTo,to,cc,date,subject,text,attachments}",
         [this] {
           // The message is named by the values the inbox reported, so mail_read depends on
           // mail_inbox having waited for an item.
           auto box = last("mail_inbox")[0];
           return json{{"accountId", box["accountId"]},
                       {"uid", box["items"][0]["uid"]},
                       {"uidValidity", box["items"][0]["uidValidity"]}};
         }},
        {"mail_open", Run::Refuses, "",  // no webmail address
         [this] {
           return json{{"id", last("mail_save_account")["id"]}};
         }},
        {"mail_compose", Run::Refuses, "",  // no recipient
         [] {
           return json{{"to", ""}, {"subject", "s"}, {"body", "b"}};
         }},
        {"mail_delete_account", Run::Answers, "",
         [this] {
           return json{{"id", last("mail_save_account")["id"]}};
         }},
        // The AI assistant.
        {"ai_set_key", Run::Answers, "",
         [this] {
           return json{{"id", "local-1"}, {"key", "sk-order"}, {"baseUrl", web_.base() + "/v1"}};
         }},
        {"ai_has_key", Run::Answers, "",
         [] {
           return json{{"id", "local-1"}};
         }},
        {"ai_models", Run::Answers, "[{id,chat,vision,priceIn,priceOut,currency}]",
         [this] {
           return json{{"id", "local-1"}, {"kind", "openai"}, {"baseUrl", web_.base() + "/v1"}};
         }},
        {"ai_test", Run::Answers, "",
         [this] {
           // Takes the connection from the stored get_config answer, so this is the loopback model
           // service written in SetUp.
           return json{{"conn", last("get_config")["aiConnections"][0]}};
         }},
        {"ai_ask", Run::Answers,
         "{text,tokens{input,output},requests,tools,noTools,cost,currency,proposals}",
         [] {
           // Also produces the usage that the ai_usage row waits for, so it must stay ahead of
           // that row and of ai_usage_clear.
           return json{{"req", {{"prompt", "ping"}}}};
         }},
        {"ai_usage", Run::Answers,
         "[{day,conn,name,model,feature,requests,input,output,cost,currency}]", nullptr, non_empty},
        {"ai_usage_clear", Run::Answers, ""},
        // Voice input.
        {"voice_info", Run::Answers,
         "{avx2,cores,ramGb,models[{id,title,size,downloaded,benchMs}],recommended,reason,"
         "downloading}"},
        {"voice_ready", Run::Answers, "{ready,missing}"},
        {"voice_set_key", Run::Answers, "",
         [] {
           return json{{"preset", "groq"}, {"key", "gsk-order"}};
         }},
        {"voice_has_key", Run::Answers, "",
         [] {
           return json{{"preset", "groq"}};
         }},
        {"voice_start", Run::MayRefuse, ""},
        {"voice_stop", Run::Answers, ""},
        {"voice_paste", Run::MayRefuse, "",
         [] {
           return json{{"text", "x"}, {"recordingId", 987654}};
         }},
        {"voice_delete", Run::MayRefuse, "",
         [] {
           return json{{"id", "base"}};
         }},
        {"voice_bench", Run::Refuses, "",
         [] {
           return json{{"id", "base"}};
         }},                                     // not downloaded
        {"voice_download", Run::NotRun, ""},     // fetches a model from the internet
        {"voice_quick_setup", Run::NotRun, ""},  // the same download first
        // Self-update, from the loopback feed.
        {"update_info", Run::Answers, "{version,kind,feed,source,local,lastError}"},
        {"check_update", Run::Answers, "{version,notes}"},
        {"install_update", Run::Refuses, ""},      // the installer's address answers nothing
        {"apply_local_update", Run::Refuses, ""},  // no builds folder
        {"pick_update_source", Run::NotRun, ""},   // a folder dialog
        // The sync account last: signing in and out starts the program again.
        {"sync_status", Run::Answers, kSyncStatus},
        {"sync_registration", Run::Answers, ""},
        {"sync_register", Run::Restarts, kSyncStatus,
         [] {
           // Registration leaves the program signed in after its restart, which the account,
           // device and password rows below rely on.
           return json{{"email", kEmail}, {"password", "correct horse 1"}, {"recovery", kRecovery}};
         }},
        {"sync_account", Run::Answers, "{email,devices,maxDevices,bytesUsed,maxBytes}"},
        {"sync_devices", Run::Answers, "[{id,name,created,last_seen,current}]", nullptr, non_empty},
        {"sync_password", Run::Answers, "",
         [] {
           // The password moves through the rows: registered as 1, changed here to 2, set to 3 by
           // recovery, and the last login uses 3.
           return json{{"old", "correct horse 1"}, {"new", "correct horse 2"}};
         }},
        {"sync_revoke", Run::Refuses, "",
         [] {
           return json{{"id", "no-such-device"}};
         }},
        {"sync_now", Run::Answers, ""},
        {"sync_import_local", Run::MayRefuse, ""},
        {"sync_open_conflicts", Run::MayRefuse, ""},
        {"sync_logout", Run::Restarts, ""},
        {"sync_recover", Run::Restarts, kSyncStatus,
         [] {
           // Runs after sync_logout and gives the recovery phrase in place of the old password.
           return json{{"email", kEmail}, {"recovery", kRecovery}, {"password", "correct horse 3"}};
         }},
        {"sync_logout", Run::Restarts, ""},
        {"sync_login", Run::Restarts, kSyncStatus,
         [] {
           // Succeeds only if recovery really replaced the password, since this is the one set
           // there.
           return json{{"email", kEmail}, {"password", "correct horse 3"}};
         }},
    };
  }

  // Members are destroyed in reverse order, so the program goes before the keyring, the session,
  // the scratch folder and the servers it talks to, and the certificates go last.
  mail::test::TestCa ca_;
  std::unique_ptr<mail::test::Dovecot> dovecot_;
  test::FakeAiServer web_;
  test::SyncServer sync_;
  std::unique_ptr<httplib::SSLServer> feed_srv_;
  test::Serving feed_;  // after the server it runs: stops first
  Scratch scratch_;
  Session session_;
  Child keyring_;
  std::unique_ptr<App> app_;
  // Keyed by command name, so a command that appears twice, such as sync_logout, keeps its latest
  // answer. Refusals are not stored.
  std::map<std::string, nlohmann::ordered_json> last_;
};

TEST_F(EveryAnswerE2E, EveryCommandAnswersInItsKeyOrder) {
  auto status = app_->call("get_status")["ok"];
  // Two by three pixels with three bytes each, 18 bytes in all, every one 200.
  Image png{2, 3, std::vector<unsigned char>(2 * 3 * 3, 200)};
  // Written before the loop because list_shots and the rows that name a screenshot need the file
  // to exist.
  ASSERT_TRUE(write_png(
      png, fs::path(status["screensDir"].get<std::string>()) / "Screenshot 2026-01-02 030405.png"));
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.cmd);
    if (row.run == Run::NotRun) continue;
    json args = row.args ? row.args() : json::object();
    nlohmann::ordered_json r = app_->call_ordered(row.cmd, args);
    // The deadline is set once, on entry. The loop ends when the answer passes, when the command
    // refuses, or after 60 seconds; a row without `ready` never enters it.
    for (auto end = std::chrono::steady_clock::now() + 60s;
         row.ready && r.contains("ok") && !row.ready(r["ok"]) &&
         std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(200ms);
      r = app_->call_ordered(row.cmd, args);
    }
    if (row.run == Run::Refuses) {
      EXPECT_TRUE(r.contains("err")) << r.dump();
      continue;
    }
    // A refusal is accepted and nothing is stored, so no later row may take its arguments from a
    // MayRefuse command.
    if (row.run == Run::MayRefuse && r.contains("err")) continue;
    // ASSERT ends the whole test here, because later rows may build their arguments from this
    // answer.
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    if (row.ready) {
      // The wait may have ended by running out of time, so the condition is checked once more.
      EXPECT_TRUE(row.ready(r["ok"])) << r.dump();
    }
    EXPECT_EQ(problems_of(row.shape, r["ok"]), "") << r.dump();
    last_[row.cmd] = r["ok"];
    // The next row must not be sent to the process that is about to be replaced.
    if (row.run == Run::Restarts) app_->await_restart();
  }
}

}  // namespace
}  // namespace vantle::e2e
