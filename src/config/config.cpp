/*
 * Converts the settings record to and from JSON and performs the set-up load. One template writes
 * both JSON types, so the file and the value form hold the same keys. Reading goes through a table
 * that ties each key to a member: the reader stops at the first bad value and takes members it did
 * not see from default_config. The file reader also passes a locator that walks the text again to
 * give an error its line and column. The set-up load falls back to defaults, then migrates old AI
 * keys, sets the language and checks the editor.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <cmath>
#include <functional>
#include <variant>

#include "config/system.h"
#include "platform/platform.h"
#include "records/store.h"
#include "util/atomic_write.h"
#include "util/json_cursor.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::config {

namespace fs = std::filesystem;

// These three members are empty in a plain Config, so the full defaults come from this function
// and not from Config{}.
Config default_config() {
  Config c;
  c.projectRoots = sys::default_project_roots();
  c.updateFeed = std::string(kDefaultUpdateFeed);
  c.voiceCloudBase = std::string(kDefaultVoiceCloudBase);
  return c;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// JSON has no NaN or infinity, so such a price or volume is written as null.
template <typename J>
J number_or_null(double d) {
  return std::isfinite(d) ? J(d) : J(nullptr);
}

template <typename J>
J connection_json(const AiConnection& a) {
  J o = J::object();
  o["id"] = a.id;
  o["name"] = a.name;
  o["kind"] = a.kind;
  o["baseUrl"] = a.baseUrl;
  o["model"] = a.model;
  o["priceIn"] = number_or_null<J>(a.priceIn);
  o["priceOut"] = number_or_null<J>(a.priceOut);
  o["currency"] = a.currency;
  return o;
}

// Members are added in table order; an ordered_json keeps it, a json sorts it.
template <typename J>
J config_json(const Config& c) {
  // The four legacy AI keys are left out, so the write that follows a migration drops them from
  // the file. A new setting needs a line here and a row in kFields; with just one of them it is
  // either not saved or not read back.
  J o = J::object();
  o["hotkeyToggle"] = c.hotkeyToggle;
  o["hotkeyScreenshot"] = c.hotkeyScreenshot;
  o["hotkeyTask"] = c.hotkeyTask;
  o["projectRoots"] = c.projectRoots;
  o["scanDepth"] = c.scanDepth;
  o["editor"] = c.editor;
  o["retentionHours"] = c.retentionHours;
  o["captureAllClipboardImages"] = c.captureAllClipboardImages;
  o["autostart"] = c.autostart;
  o["reduceMotion"] = c.reduceMotion;
  o["monitor"] = c.monitor;
  o["updateSource"] = c.updateSource;
  o["updateFeed"] = c.updateFeed;
  o["reminderSound"] = c.reminderSound;
  o["reminderVolume"] = number_or_null<J>(c.reminderVolume);
  o["mailIntervalMin"] = c.mailIntervalMin;
  o["mailNotify"] = c.mailNotify;
  o["mailPush"] = c.mailPush;
  J conns = J::array();
  for (const auto& a : c.aiConnections) conns.push_back(connection_json<J>(a));
  o["aiConnections"] = std::move(conns);
  o["aiActive"] = c.aiActive;
  o["voiceEnabled"] = c.voiceEnabled;
  o["voiceHotkey"] = c.voiceHotkey;
  o["voiceEngine"] = c.voiceEngine;
  o["voiceModel"] = c.voiceModel;
  o["voiceLang"] = c.voiceLang;
  o["voiceCloudPreset"] = c.voiceCloudPreset;
  o["voiceCloudBase"] = c.voiceCloudBase;
  o["voiceCloudModel"] = c.voiceCloudModel;
  o["uiLang"] = c.uiLang;
  o["syncServer"] = c.syncServer;
  return o;
}

}  // namespace

json serialize_config(const Config& c) {
  return config_json<json>(c);
}

ordered_json config_file_json(const Config& c) {
  return config_json<ordered_json>(c);
}

std::string config_file_text(const Config& c) {
  return json_pretty(config_file_json(c));
}

Status write_config(const fs::path& path, const Config& c) {
  return atomic_write(path, config_file_text(c));
}

void write_config_at_setup(const fs::path& path, const Config& c) {
  // A failed write is logged and dropped, so set-up goes on with the values in memory.
  if (auto r = write_config(path, c); !r) log_error(r.error());
}

// ---------------------------------------------------------------------------
// Reading

namespace {

using Path = std::vector<std::size_t>;
// Gives " at line L column C" for the value at a path of the input (empty for value inputs).
using Locate = std::function<std::string(const Path&)>;

// The file is read as ordered_json; util's typed readers take json.
template <typename J>
std::string invalid_type(const J& v, std::string_view expected) {
  return json_invalid_type(json(v), expected);
}

using TextField = std::string Config::*;
using BoolField = bool Config::*;
using UintField = std::uint64_t Config::*;
using FloatField = double Config::*;
using TextsField = std::vector<std::string> Config::*;
using ConnsField = std::vector<AiConnection> Config::*;

// Ties a JSON key to a Config member. The type of the member pointer selects how the value is
// read, and uint_word is the type name handed to json_as_int for the integer members.
struct Field {
  std::string_view key;
  std::variant<TextField, BoolField, UintField, FloatField, TextsField, ConnsField> member;
  std::string_view uint_word = {};
};

// Declared order: the table order with the four legacy keys after aiActive.
const std::array<Field, 34> kFields = {{
    {"hotkeyToggle", &Config::hotkeyToggle},
    {"hotkeyScreenshot", &Config::hotkeyScreenshot},
    {"hotkeyTask", &Config::hotkeyTask},
    {"projectRoots", &Config::projectRoots},
    {"scanDepth", &Config::scanDepth, "usize"},
    {"editor", &Config::editor},
    {"retentionHours", &Config::retentionHours, "u64"},
    {"captureAllClipboardImages", &Config::captureAllClipboardImages},
    {"autostart", &Config::autostart},
    {"reduceMotion", &Config::reduceMotion},
    {"monitor", &Config::monitor},
    {"updateSource", &Config::updateSource},
    {"updateFeed", &Config::updateFeed},
    {"reminderSound", &Config::reminderSound},
    {"reminderVolume", &Config::reminderVolume},
    {"mailIntervalMin", &Config::mailIntervalMin, "u64"},
    {"mailNotify", &Config::mailNotify},
    {"mailPush", &Config::mailPush},
    {"aiConnections", &Config::aiConnections},
    {"aiActive", &Config::aiActive},
    {"aiPreset", &Config::aiPreset},
    {"aiKind", &Config::aiKind},
    {"aiBaseUrl", &Config::aiBaseUrl},
    {"aiModel", &Config::aiModel},
    {"voiceEnabled", &Config::voiceEnabled},
    {"voiceHotkey", &Config::voiceHotkey},
    {"voiceEngine", &Config::voiceEngine},
    {"voiceModel", &Config::voiceModel},
    {"voiceLang", &Config::voiceLang},
    {"voiceCloudPreset", &Config::voiceCloudPreset},
    {"voiceCloudBase", &Config::voiceCloudBase},
    {"voiceCloudModel", &Config::voiceCloudModel},
    {"uiLang", &Config::uiLang},
    {"syncServer", &Config::syncServer},
}};

constexpr std::array<std::string_view, 8> kConnectionKeys = {
    "id", "name", "kind", "baseUrl", "model", "priceIn", "priceOut", "currency"};

// Returns -1 for an unknown key, which the object reader skips, so extra keys do not fail a load.
int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].key == key) return static_cast<int>(i);
  return -1;
}

// Fills a Config or an AiConnection from either JSON type. A Path records the index taken at each
// level, so that an error deep inside can be placed in the text.
template <typename J>
class Reader {
 public:
  explicit Reader(Locate locate) : locate_(std::move(locate)) {}

  // Accepts an object, matched by key, or an array, matched by position in kFields: element 4 of
  // an array is scanDepth. An array may be shorter than the table but not longer.
  Result<Config> config(const J& v) {
    Config c;
    std::bitset<kFields.size()> seen;
    auto set = [&](std::size_t i, const J& value, const Path& p) -> Status {
      seen.set(i);
      return field(c, kFields[i], value, p);
    };
    if (v.is_object()) {
      // Counts unknown members too, because locate_path steps through the text by place and not by
      // key; skipping them would shift the reported position.
      std::size_t idx = 0;
      for (auto it = v.begin(); it != v.end(); ++it, ++idx) {
        int i = field_index(it.key());
        if (i < 0) continue;
        VANTLE_TRY_STATUS(set(static_cast<std::size_t>(i), it.value(), {idx}));
      }
    } else if (v.is_array()) {
      // The path names the first surplus element: with 35 elements that is index 34.
      if (v.size() > kFields.size()) return fail(too_many(v.size(), {kFields.size()}));
      for (std::size_t i = 0; i < v.size(); ++i) VANTLE_TRY_STATUS(set(i, v[i], {i}));
    } else {
      return fail(err(invalid_type(v, "struct Config"), {}));
    }
    // Defaults fill just the members the input did not mention. With {"scanDepth": 5} the 5 stays
    // and projectRoots comes from default_config, while a key given as an empty string or empty
    // list counts as seen and stays empty.
    Config d = default_config();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (seen.test(i)) continue;
      // The lambda is instantiated for each member-pointer type, so one line copies text, flags,
      // numbers and lists alike.
      std::visit([&](auto m) { c.*m = d.*m; }, kFields[i].member);
    }
    return c;
  }

  // Takes the same two shapes as config, with array positions following kConnectionKeys. There is
  // no pass for defaults: a key that is absent leaves empty text or a price of 0.
  Result<AiConnection> connection(const J& v, const Path& p) {
    AiConnection a;
    auto set = [&](std::string_view key, const J& value, const Path& vp) -> Status {
      if (key == "priceIn" || key == "priceOut") {
        auto d = VANTLE_TRY(number(value, vp));
        (key == "priceIn" ? a.priceIn : a.priceOut) = d;
        return {};
      }
      std::string* dst = key == "id"         ? &a.id
                         : key == "name"     ? &a.name
                         : key == "kind"     ? &a.kind
                         : key == "baseUrl"  ? &a.baseUrl
                         : key == "model"    ? &a.model
                         : key == "currency" ? &a.currency
                                             : nullptr;
      // An unknown key is skipped without looking at its value, so that value may have any type.
      if (!dst) return {};
      *dst = VANTLE_TRY(text(value, vp));
      return {};
    };
    if (v.is_object()) {
      std::size_t idx = 0;
      for (auto it = v.begin(); it != v.end(); ++it, ++idx) {
        // Extends the caller's path instead of starting a new one, so a bad price in a nested
        // connection is located inside that connection.
        Path vp = p;
        vp.push_back(idx);
        VANTLE_TRY_STATUS(set(it.key(), it.value(), vp));
      }
    } else if (v.is_array()) {
      if (v.size() > kConnectionKeys.size()) {
        Path vp = p;
        vp.push_back(kConnectionKeys.size());
        return fail(too_many(v.size(), vp));
      }
      for (std::size_t i = 0; i < v.size(); ++i) {
        Path vp = p;
        vp.push_back(i);
        VANTLE_TRY_STATUS(set(kConnectionKeys[i], v[i], vp));
      }
    } else {
      return fail(err(invalid_type(v, "struct AiConnection"), p));
    }
    return a;
  }

 private:
  // Adds the position when a locator was given; the value readers pass nullptr, which leaves the
  // bare message.
  std::string err(std::string what, const Path& p) const {
    return what + (locate_ ? locate_(p) : std::string());
  }

  std::string too_many(std::size_t n, const Path& p) const {
    // With a text at hand the surplus is reported as trailing characters at its position; a value
    // has no position, so the message gives the length instead.
    if (locate_) return err("trailing characters", p);
    return fmt::format("invalid length {}, expected fewer elements in array", n);
  }

  Result<std::string> text(const J& v, const Path& p) const {
    if (!v.is_string()) return fail(err(invalid_type(v, "a string"), p));
    return v.template get<std::string>();
  }

  Result<double> number(const J& v, const Path& p) const {
    if (!v.is_number()) return fail(err(invalid_type(v, "f64"), p));
    return v.template get<double>();
  }

  // Picks the reader by the member's type at compile time; the last branch is the one left over,
  // the connection list. A new alternative in the variant needs its own branch before it.
  Status field(Config& c, const Field& f, const J& v, const Path& p) {
    return std::visit(
        [&](auto m) -> Status {
          using M = decltype(m);
          if constexpr (std::is_same_v<M, TextField>) {
            c.*m = VANTLE_TRY(text(v, p));
          } else if constexpr (std::is_same_v<M, BoolField>) {
            if (!v.is_boolean()) return fail(err(invalid_type(v, "a boolean"), p));
            c.*m = v.template get<bool>();
          } else if constexpr (std::is_same_v<M, UintField>) {
            // The error from json_as_int carries no position, so err adds it here.
            auto n = json_as_int<std::uint64_t>(json(v), f.uint_word);
            if (!n) return fail(err(std::move(n.error()), p));
            c.*m = *n;
          } else if constexpr (std::is_same_v<M, FloatField>) {
            c.*m = VANTLE_TRY(number(v, p));
          } else if constexpr (std::is_same_v<M, TextsField>) {
            if (!v.is_array()) return fail(err(invalid_type(v, "a sequence"), p));
            // Built aside and moved in at the end, so a bad element fails the read before the
            // member is touched.
            std::vector<std::string> out;
            for (std::size_t i = 0; i < v.size(); ++i) {
              Path ep = p;
              ep.push_back(i);
              out.push_back(VANTLE_TRY(text(v[i], ep)));
            }
            c.*m = std::move(out);
          } else {
            if (!v.is_array()) return fail(err(invalid_type(v, "a sequence"), p));
            std::vector<AiConnection> out;
            for (std::size_t i = 0; i < v.size(); ++i) {
              Path ep = p;
              ep.push_back(i);
              out.push_back(VANTLE_TRY(connection(v[i], ep)));
            }
            c.*m = std::move(out);
          }
          return {};
        },
        f.member);
  }

  Locate locate_;
};

// Walks a text already known to be valid JSON to the value at a path (each
// step an object member's or array element's index) and reports where a
// reader stands after looking at it: after a scalar, on its last byte;
// before an object or array, on the byte before it.
std::string locate_path(std::string_view text, const Path& path) {
  JsonCursor c(text);
  c.ws();
  // For {"projectRoots": ["a", 7]} the bad value has the path {0, 1}: enter member 0 of the
  // object, then element 1 of the array, and the skip below moves over the 7. An empty path stays
  // at the top-level value.
  for (std::size_t idx : path) {
    if (c.at_end()) break;
    if ((c.peek() == '{' || c.peek() == '[') && !c.enter_index(idx)) break;
  }
  if (!c.at_end() && c.peek() != '{' && c.peek() != '[') c.skip_value();
  return " at " + c.where();
}

}  // namespace

Result<Config> parse_config_file(std::string_view text) {
  auto doc = parse_ordered_json_strict(text);
  if (!doc) return fail(doc.error().text());
  // The lambda keeps a view of text, not a copy; that holds because the reader is used up within
  // this statement.
  return Reader<ordered_json>([text](const Path& p) { return locate_path(text, p); }).config(*doc);
}

Result<Config> parse_config_arg(const json& value) {
  return Reader<json>(nullptr).config(value);
}

Result<Config> parse_shared_config(const json& value) {
  return Reader<json>(nullptr).config(value);
}

Result<AiConnection> parse_ai_connection(const json& value) {
  return Reader<json>(nullptr).connection(value, {});
}

// ---------------------------------------------------------------------------
// Legacy migration, language, set-up load

bool migrate_legacy_ai(Config& c) {
  // Needs an old address or model; a preset or kind alone creates nothing. Once a connection
  // exists this returns false, so a repeated call adds no duplicate.
  if (!c.aiConnections.empty() || (c.aiBaseUrl.empty() && c.aiModel.empty())) return false;
  // The preset becomes both the connection's id and the active one. For example, deepseek with an
  // empty kind gives id deepseek, name DeepSeek and kind openai; an empty preset gives id custom
  // and name AI.
  std::string id = c.aiPreset.empty() ? "custom" : c.aiPreset;
  static const std::array<std::pair<std::string_view, std::string_view>, 6> names = {{
      {"ollama", "Ollama"},
      {"openai", "OpenAI"},
      {"lmstudio", "LM Studio"},
      {"deepseek", "DeepSeek"},
      {"anthropic", "Claude"},
      {"openrouter", "OpenRouter"},
  }};
  std::string name = "AI";
  for (const auto& [k, v] : names)
    if (k == id) name = v;
  AiConnection a;
  a.id = id;
  a.name = name;
  a.kind = c.aiKind.empty() ? "openai" : c.aiKind;
  a.baseUrl = c.aiBaseUrl;
  a.model = c.aiModel;
  c.aiConnections.push_back(std::move(a));
  c.aiActive = id;
  return true;
}

// A value other than ru or en, such as auto, asks the system. Setting the flag is a side effect,
// so a caller that wants to detect a change must read the old language before this call.
std::string resolve_ui_language(std::string_view ui_lang) {
  std::string lang = ui_lang == "ru" ? "ru" : ui_lang == "en" ? "en" : sys::system_ui_language();
  set_english(lang == "en");
  return lang;
}

namespace {

void copy_aside(const fs::path& path) {
  // Three outcomes: an error is logged, a copy that was made is logged with its path, and no copy
  // without an error passes in silence.
  auto kept = keep_bad_copy(path);
  if (!kept)
    log_error(fmt::format("{}: не удалось сохранить копию: {}", path.string(), kept.error()));
  else if (*kept)
    log_warn(fmt::format("Копия нечитаемого файла сохранена: {}", (*kept)->string()));
}

}  // namespace

Config load_config_at_setup(const fs::path& path, platform::Processes* procs) {
  Config cfg;
  // Separates a failed read, a missing file and a text. Only the missing file gets defaults
  // written at once, since there is nothing to lose there.
  auto text = records::read_record_file_text(path);
  if (!text) {
    log_error(fmt::format("{}: {}", path.string(), text.error()));
    // Kept because a later save replaces config.json whole, and the user's old settings would go
    // with it.
    copy_aside(path);
    cfg = default_config();
  } else if (!*text) {
    cfg = default_config();
    write_config_at_setup(path, cfg);
  } else if (auto r = parse_config_file(**text)) {
    cfg = std::move(*r);
  } else {
    log_error(
        fmt::format("{} повреждён, взяты настройки по умолчанию: {}", path.string(), r.error()));
    copy_aside(path);
    // The defaults hold no legacy AI keys and have the editor set to auto, so neither write below
    // fires and the damaged file stays as it was during set-up.
    cfg = default_config();
  }
  // Writes only when the migration changed something, so an ordinary start leaves the file alone.
  if (migrate_legacy_ai(cfg)) write_config_at_setup(path, cfg);
  resolve_ui_language(cfg.uiLang);
  // A stored "code" that is not on the PATH becomes "auto", and the change is saved. Other editor
  // values are not looked up here. This runs after the migration, so its write includes the
  // migrated connection too.
  if (cfg.editor == "code") {
    bool found = procs ? procs->find_on_path("code").has_value() : sys::find_on_path("code");
    if (!found) {
      cfg.editor = "auto";
      write_config_at_setup(path, cfg);
    }
  }
  return cfg;
}

}  // namespace vantle::config
