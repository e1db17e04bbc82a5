/*
 * An in-process HTTP server that plays the sync backend for tests, keeping accounts, bearer tokens
 * and one change stream per account in memory. A request enters Impl::serve, which records it,
 * tries a scripted fault, then the override, and only then handle(), where the /v1 endpoints live.
 * One mutex guards the whole state; its condition variable is signalled when a request is
 * recorded, a stream moves or the server stops, which wakes long polls, pauses and
 * wait_for_requests. The SyncServer methods at the end run on the test's side: they script the
 * behaviour and read the records under that same mutex.
 */
#include "support/sync_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/serving.h"
#include "util/clock.h"
#include "util/random.h"

namespace vantle::test {

namespace {

const std::set<std::string> kCollections = {"snippets", "tasks",   "hosts",
                                            "mail",     "secrets", "shared"};

// A request body field problem, answered with 400.
struct BadRequest {
  // Goes to the client after "Bad request: "; inject_change rethrows it as std::invalid_argument
  // instead.
  std::string text;
};

// ordered_json keeps insertion order, so the keys go out in the order the handlers set them. A
// nullptr body is sent as the text null.
Reply json_reply(int status, const ordered_json& body) {
  return Reply{status, body.dump(), "application/json", {}};
}

// Without a code the key is left out altogether, not sent as null.
Reply error_reply(int status, std::string_view error,
                  std::optional<std::string_view> code = std::nullopt) {
  ordered_json j;
  j["error"] = std::string(error);
  if (code) j["code"] = std::string(*code);
  return json_reply(status, j);
}

// Returns a reference into obj, so obj must outlive the use. A missing key is thrown, and handle()
// turns it into a 400.
const json& field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw BadRequest{std::string("missing field `") + key + "`"};
  return *it;
}
std::string text_field(const json& obj, const char* key) {
  const json& v = field(obj, key);
  if (!v.is_string()) throw BadRequest{std::string("`") + key + "` must be a string"};
  return v.get<std::string>();
}
// Signed and unsigned integers pass; a float such as 5.0 is refused.
std::int64_t int_field(const json& obj, const char* key) {
  const json& v = field(obj, key);
  if (!v.is_number_integer()) throw BadRequest{std::string("`") + key + "` must be an integer"};
  return v.get<std::int64_t>();
}
// Checks the shape only and then returns the whole object, so extra keys are stored and come back
// from prelogin as they were sent. Negative or fractional costs are refused.
json kdf_field(const json& obj, const char* key) {
  const json& v = field(obj, key);
  if (!v.is_object()) throw BadRequest{std::string("`") + key + "` must be an object"};
  text_field(v, "alg");
  text_field(v, "salt");
  for (const char* n : {"m_kib", "t", "p"})
    if (!field(v, n).is_number_unsigned())
      throw BadRequest{std::string("`") + n + "` must be unsigned"};
  return v;
}

// Standard alphabet with padding. The casts to uint8_t keep bytes above 127 from being
// sign-extended into the neighbouring bits.
std::string base64(std::string_view in) {
  static constexpr char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v =
        (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kA[(v >> s) & 63]);
  }
  // One byte left gives two characters and "==": "M" (0x4D) splits into 19 and 16, so "TQ==".
  if (in.size() - i == 1) {
    std::uint32_t v = std::uint8_t(in[i]) << 16;
    out += {kA[(v >> 18) & 63], kA[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
    out += {kA[(v >> 18) & 63], kA[(v >> 12) & 63], kA[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

// Handlers called from handle() expect mu to be held already. serve, pause, take_fault and wait
// lock it themselves and must be called without it, because std::mutex is not recursive.
struct SyncServer::Impl {
  struct Device {
    std::string id;
    std::string name;
    std::int64_t created = 0;
    std::int64_t last_seen = 0;
  };
  struct Stored {
    json change;
    // The key of this change in Account::log, which lets store() remove the old entry when the
    // record is replaced.
    std::int64_t seq = 0;
  };
  // log and latest stay in step: each record key in latest has exactly one entry in log. seq and
  // revision both go up by one per stored change, but replace_data_set resets only seq, so
  // revisions keep rising across data sets.
  struct Account {
    std::string email;
    std::string auth, vault_key, recovery_auth, recovery_vault_key;
    json kdf, recovery_kdf;
    std::vector<Device> devices;
    // Names the data set that a client's cursor belongs to. When unset it is sent as null.
    std::optional<std::string> epoch;
    std::int64_t seq = 0;                     // head of the change stream
    std::int64_t revision = 0;                // last assigned revision
    std::map<std::int64_t, std::string> log;  // seq -> record key
    std::map<std::string, Stored> latest;     // record key -> latest change
    // Counts the characters of the blob strings as sent, for the newest version of each record
    // only. A null blob adds nothing.
    std::int64_t bytes() const {
      std::int64_t n = 0;
      for (const auto& [k, s] : latest)
        if (s.change.contains("blob") && s.change["blob"].is_string())
          n += static_cast<std::int64_t>(s.change["blob"].get_ref<const std::string&>().size());
      return n;
    }
  };
  struct TokenInfo {
    std::string email;
    std::string device_id;
  };

  // Declared before `serving` and so destroyed after it, since the serving thread runs inside this
  // object.
  httplib::Server http;
  Serving serving;

  mutable std::mutex mu;
  mutable std::condition_variable changed;  // stream moved, requests recorded, or stopping
  bool stopping = false;

  // Only "closed" and "invite" hold back register_account; another value leaves registration open.
  // /v1/info returns the text as it is.
  std::string registration;
  std::set<std::string> invites;
  std::int64_t max_devices = 5;
  std::int64_t max_bytes = 100 << 20;
  std::size_t max_blob = 524288;
  // The most changes in one sync answer. It must stay above 0: an empty page with `more` set would
  // never move the cursor on.
  std::size_t page_size = 500;
  std::chrono::milliseconds wait_hold{20'000};
  // 0 turns the limit off.
  int attempt_limit = 0;
  StaleUploads stale_uploads = StaleUploads::LastWriterWins;
  std::map<std::string, int> refused_attempts;  // by e-mail address
  std::deque<Fault> faults;
  std::function<std::optional<Reply>(const RecordedRequest&)> override_fn;

  std::map<std::string, Account> accounts;
  std::map<std::string, TokenInfo> tokens;
  std::vector<RecordedRequest> recorded;
  // Counts only what handle() answered on the normal path, not replies from faults or the
  // override. std::less<> lets answer_bytes_to look up a string_view directly.
  std::map<std::string, std::size_t, std::less<>> answered;  // path -> answer body bytes

  // ---- plumbing

  // Sleeps unless the server stops first. Called without the lock.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // The predicate looks at `stopping` alone, so the signals for new requests and stream moves do
    // not cut the sleep short.
    changed.wait_for(lock, d, [&] { return stopping; });
  }

  std::optional<Fault> take_fault(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->method.empty() && it->method != r.method) continue;
      bool match =
          !it->path.empty() && it->path.back() == '*'
              ? r.path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
              : it->path == r.path;
      if (!match || it->times == 0) continue;
      // A request with too few changes passes by without using up one of the fault's times.
      if (it->min_changes > 0 && uploads_in(r) < it->min_changes) continue;
      // Copied before the erase below frees the entry. With times = 2 the first match leaves 1 and
      // the second removes the fault; a negative count never runs out.
      Fault f = *it;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // A body that is not a JSON object with a `changes` array counts as 0 uploads, so other requests
  // simply miss a fault with min_changes.
  static std::size_t uploads_in(const RecordedRequest& r) {
    auto b = parse_json(r.body);
    if (!b || !b->is_object()) return 0;
    auto it = b->find("changes");
    return it != b->end() && it->is_array() ? it->size() : 0;
  }

  static void write(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    res.set_content(r.body, r.content_type);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    // A parameter sent twice keeps its last value.
    for (const auto& [k, v] : req.params) rec.query[k] = v;
    if (req.has_header("Authorization")) rec.authorization = req.get_header_value("Authorization");
    if (req.has_header("Content-Type")) rec.content_type = req.get_header_value("Content-Type");
    rec.body = req.body;
    {
      std::lock_guard lock(mu);
      recorded.push_back(rec);
    }
    // Signalled before any fault or handling, so wait_for_requests sees a request even while its
    // answer is being held back.
    changed.notify_all();

    auto fault = take_fault(rec);
    // The request takes full effect first, and only then is the client delayed or given another
    // answer. This plays a lost reply: the upload is stored, yet the client hears an error.
    // Without a scripted reply the real one goes out after the delay.
    if (fault && fault->after_handling) {
      Reply real = handle(rec);
      if (fault->delay.count() > 0) pause(fault->delay);
      write(res, fault->reply.value_or(real));
      return;
    }
    // Here the delay comes before any handling. A fault with neither partial body nor reply, as
    // stall() makes, falls through and is handled normally, only late.
    if (auto& f = fault) {
      if (f->delay.count() > 0) pause(f->delay);
      if (f->partial_body) {
        Reply base = f->reply.value_or(Reply{});
        res.status = base.status;
        for (const auto& [k, v] : base.headers) res.set_header(k, v);
        // Shared with the provider below, which httplib calls after serve() has returned.
        auto part = std::make_shared<std::string>(*f->partial_body);
        // Promise more than is sent, so the client waits for the rest.
        res.set_content_provider(
            part->size() + 1024, base.content_type,
            [this, part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // The first call sends the part, then holds the connection for up to 30 seconds or
              // until the server stops; returning false makes httplib give it up. A 10-byte part
              // is announced as 1034 bytes, so the client sees a body that never completes.
              if (offset == 0 && !part->empty()) sink.write(part->data(), part->size());
              pause(std::chrono::milliseconds(30'000));
              return false;
            });
        return;
      }
      if (f->reply) {
        write(res, *f->reply);
        return;
      }
    }
    // Copied under the lock but called without it, so the override can itself call SyncServer
    // methods, which take mu. When it returns nullopt the request goes on to handle().
    std::function<std::optional<Reply>(const RecordedRequest&)> ov;
    {
      std::lock_guard lock(mu);
      ov = override_fn;
    }
    if (ov) {
      if (auto r = ov(rec)) {
        write(res, *r);
        return;
      }
    }
    Reply reply = handle(rec);
    {
      std::lock_guard lock(mu);
      answered[rec.path] += reply.body.size();
    }
    write(res, reply);
  }

  Reply handle(const RecordedRequest& r) {
    try {
      // Kept ahead of the lock because wait() takes mu itself and must release it while it sleeps.
      // The other endpoints hold mu from start to end, so each sees and leaves a consistent state.
      if (r.method == "GET" && r.path == "/v1/wait") return wait(r);
      std::lock_guard lock(mu);
      if (r.method == "GET" && r.path == "/v1/info") {
        ordered_json j;
        j["registration"] = registration;
        return json_reply(200, j);
      }
      if (r.method == "POST") {
        if (r.path == "/v1/prelogin") return prelogin(body(r));
        if (r.path == "/v1/login") return login(body(r));
        if (r.path == "/v1/register") return register_account(body(r));
        if (r.path == "/v1/recover/key") return recover_key(body(r));
        if (r.path == "/v1/recover") return recover(body(r));
        // body(r) runs before the handler looks at the token, so here and in sync a malformed body
        // gives 400 even when the session is also invalid.
        if (r.path == "/v1/password") return password(r, body(r));
        if (r.path == "/v1/logout") return logout(r);
        if (r.path == "/v1/sync") return sync(r, body(r));
      }
      if (r.method == "GET" && r.path == "/v1/account") return account_info(r);
      if (r.method == "GET" && r.path == "/v1/devices") return devices(r);
      // "/v1/devices/" has 12 characters; what follows is the device id.
      if (r.method == "DELETE" && r.path.starts_with("/v1/devices/"))
        return revoke(r, r.path.substr(12));
      return error_reply(404, "Not found");
    } catch (const BadRequest& e) {
      return error_reply(400, "Bad request: " + e.text);
    }
  }

  // The prefix test also lets "application/json; charset=utf-8" through.
  static json body(const RecordedRequest& r) {
    if (!r.content_type || !r.content_type->starts_with("application/json"))
      throw BadRequest{"Content-Type must be application/json"};
    auto j = parse_json(r.body);
    if (!j) throw BadRequest{j.error()};
    if (!j->is_object()) throw BadRequest{"the body must be an object"};
    return *j;
  }

  // The account and device behind the bearer token; nullptr when refused.
  const TokenInfo* session(const RecordedRequest& r) {
    if (!r.authorization || !r.authorization->starts_with("Bearer ")) return nullptr;
    auto it = tokens.find(r.authorization->substr(7));
    // A token whose account is missing is refused as well, so handlers may use accounts.at() on
    // the result. The pointer leads into `tokens` and is good only under mu and until that token
    // is erased.
    if (it == tokens.end() || !accounts.count(it->second.email)) return nullptr;
    return &it->second;
  }
  // The "unauthorized" code sets this 401 apart from the one for a wrong password, which carries
  // no code.
  static Reply refused_token() {
    return error_reply(401, "Session expired — sign in again", "unauthorized");
  }

  static std::pair<std::string, std::string> device_of(const json& b) {
    const json& d = field(b, "device");
    if (!d.is_object()) throw BadRequest{"`device` must be an object"};
    return {text_field(d, "id"), text_field(d, "name")};
  }

  // Links the device (or refreshes it) and issues a token; nullopt when the limit is reached.
  std::optional<std::string> link_device(Account& a,
                                         const std::pair<std::string, std::string>& dev) {
    auto now = now_ms();
    auto it = std::find_if(a.devices.begin(), a.devices.end(),
                           [&](const Device& d) { return d.id == dev.first; });
    if (it == a.devices.end()) {
      // The limit stops new devices only. With a limit of 5 and 5 linked, a sixth id is refused
      // while the five known ones can still sign in.
      if (static_cast<std::int64_t>(a.devices.size()) >= max_devices) return std::nullopt;
      a.devices.push_back(Device{dev.first, dev.second, now, now});
    } else {
      it->name = dev.second;
      it->last_seen = now;
    }
    std::string token = random_hex(32);
    // Earlier tokens of the same device stay valid, so one device can hold several.
    tokens[token] = TokenInfo{a.email, dev.first};
    return token;
  }

  static Reply session_reply(const std::string& token, const std::string& vault_key) {
    ordered_json j;
    j["token"] = token;
    j["vault_key"] = vault_key;
    return json_reply(200, j);
  }

  static Reply device_limit() { return error_reply(403, "Device limit reached", "device_limit"); }

  Reply prelogin(const json& b) {
    std::string email = text_field(b, "email");
    ordered_json j;
    auto it = accounts.find(email);
    if (it != accounts.end()) {
      j["kdf"] = it->second.kdf;
      j["recovery_kdf"] = it->second.recovery_kdf;
      return json_reply(200, j);
    }
    // Unknown addresses get stable made-up parameters, so answers do not tell who has an account.
    auto fake = [&](std::string_view tag) {
      // The hash depends only on tag and address, so asking again in the same run gives the same
      // salt. Its decimal text is cut or filled with '#' to exactly 16 characters, which base64
      // turns into 24.
      std::string seed = std::to_string(std::hash<std::string>{}(std::string(tag) + email));
      seed.resize(16, '#');
      ordered_json k;
      k["alg"] = "argon2id";
      k["salt"] = base64(seed);
      k["m_kib"] = 65536;
      k["t"] = 3;
      k["p"] = 1;
      return k;
    };
    j["kdf"] = fake("p");
    j["recovery_kdf"] = fake("r");
    return json_reply(200, j);
  }

  // With a limit of 3, three refusals are answered normally and the fourth attempt gets 429, even
  // with the right password, because callers ask here before comparing. login and recover_key
  // share the counter, unknown addresses are counted too, and only a successful login clears it.
  bool limited(const std::string& email) const {
    auto it = refused_attempts.find(email);
    return attempt_limit > 0 && it != refused_attempts.end() && it->second >= attempt_limit;
  }
  static Reply too_many() { return error_reply(429, SyncServer::kRateLimitText, "rate_limited"); }

  Reply login(const json& b) {
    std::string email = text_field(b, "email");
    std::string auth = text_field(b, "auth");
    auto dev = device_of(b);
    if (limited(email)) return too_many();
    auto it = accounts.find(email);
    // An unknown address and a wrong password get the same answer, so it does not tell who has an
    // account.
    if (it == accounts.end() || it->second.auth != auth) {
      ++refused_attempts[email];
      return error_reply(401, "Wrong email or password");
    }
    refused_attempts.erase(email);
    auto token = link_device(it->second, dev);
    if (!token) return device_limit();
    return session_reply(*token, it->second.vault_key);
  }

  // The whole body is read before any rule is applied, so a malformed request gives 400 even when
  // registration is closed.
  Reply register_account(const json& b) {
    Account a;
    a.email = text_field(b, "email");
    a.auth = text_field(b, "auth");
    a.kdf = kdf_field(b, "kdf");
    a.vault_key = text_field(b, "vault_key");
    a.recovery_kdf = kdf_field(b, "recovery_kdf");
    a.recovery_auth = text_field(b, "recovery_auth");
    a.recovery_vault_key = text_field(b, "recovery_vault_key");
    auto dev = device_of(b);
    std::optional<std::string> invite;
    if (b.contains("invite")) invite = text_field(b, "invite");
    if (registration == "closed") return error_reply(403, "Registration is closed");
    if (registration == "invite") {
      if (!invite || !invites.count(*invite))
        return error_reply(403, "Invalid invitation code", "invite");
    }
    if (accounts.count(a.email))
      return error_reply(409, "An account with this email already exists");
    // Used up only after the duplicate check, so a 409 does not cost the caller the invitation.
    if (registration == "invite") invites.erase(*invite);
    a.epoch = random_hex(8);
    // operator[] copies the key before the move assignment takes a.email away.
    auto& stored = accounts[a.email] = std::move(a);
    auto token = link_device(stored, dev);
    if (!token) return device_limit();
    return session_reply(*token, stored.vault_key);
  }

  // First step of a recovery: hands out the wrapped vault key and changes no account data. No
  // device is linked and no token issued; recover() does that.
  Reply recover_key(const json& b) {
    std::string email = text_field(b, "email");
    std::string rauth = text_field(b, "recovery_auth");
    if (limited(email)) return too_many();
    auto it = accounts.find(email);
    if (it == accounts.end() || it->second.recovery_auth != rauth) {
      ++refused_attempts[email];
      return error_reply(401, "Wrong email or recovery key");
    }
    ordered_json j;
    j["recovery_vault_key"] = it->second.recovery_vault_key;
    return json_reply(200, j);
  }

  Reply recover(const json& b) {
    std::string email = text_field(b, "email");
    std::string rauth = text_field(b, "recovery_auth");
    std::string auth = text_field(b, "auth");
    json kdf = kdf_field(b, "kdf");
    std::string vault_key = text_field(b, "vault_key");
    auto dev = device_of(b);
    auto it = accounts.find(email);
    if (it == accounts.end() || it->second.recovery_auth != rauth)
      return error_reply(401, "Wrong email or recovery key");
    // Linked before the account is touched, so at the device limit the old password and vault key
    // stay in force. The recovery fields are never replaced here, and the same recovery key works
    // again later.
    auto token = link_device(it->second, dev);
    if (!token) return device_limit();
    it->second.auth = auth;
    it->second.kdf = kdf;
    it->second.vault_key = vault_key;
    return session_reply(*token, vault_key);
  }

  // Needs a valid session and the old password as well. A wrong one gives 403, not 401, so it
  // cannot be taken for an expired session. Existing tokens stay valid.
  Reply password(const RecordedRequest& r, const json& b) {
    const TokenInfo* s = session(r);
    if (!s) return refused_token();
    std::string auth = text_field(b, "auth");
    std::string new_auth = text_field(b, "new_auth");
    json kdf = kdf_field(b, "kdf");
    std::string vault_key = text_field(b, "vault_key");
    Account& a = accounts.at(s->email);
    if (a.auth != auth) return error_reply(403, "Wrong password");
    a.auth = new_auth;
    a.kdf = kdf;
    a.vault_key = vault_key;
    return json_reply(200, nullptr);
  }

  // Drops this token only; the device stays linked and still counts towards the limit.
  Reply logout(const RecordedRequest& r) {
    if (!session(r)) return refused_token();
    tokens.erase(r.authorization->substr(7));
    return json_reply(200, nullptr);
  }

  Reply account_info(const RecordedRequest& r) {
    const TokenInfo* s = session(r);
    if (!s) return refused_token();
    const Account& a = accounts.at(s->email);
    ordered_json j;
    j["email"] = a.email;
    j["devices"] = a.devices.size();
    j["maxDevices"] = max_devices;
    j["bytesUsed"] = a.bytes();
    j["maxBytes"] = max_bytes;
    return json_reply(200, j);
  }

  Reply devices(const RecordedRequest& r) {
    const TokenInfo* s = session(r);
    if (!s) return refused_token();
    ordered_json arr = ordered_json::array();
    for (const auto& d : accounts.at(s->email).devices) {
      ordered_json j;
      j["id"] = d.id;
      j["name"] = d.name;
      j["created"] = d.created;
      j["last_seen"] = d.last_seen;
      j["current"] = d.id == s->device_id;
      arr.push_back(j);
    }
    return json_reply(200, arr);
  }

  Reply revoke(const RecordedRequest& r, const std::string& id) {
    const TokenInfo* s = session(r);
    if (!s) return refused_token();
    Account& a = accounts.at(s->email);
    auto it = std::find_if(a.devices.begin(), a.devices.end(),
                           [&](const Device& d) { return d.id == id; });
    if (it == a.devices.end()) return error_reply(404, "Device not found");
    a.devices.erase(it);
    std::string email = a.email;
    // Removes all tokens of the device, the caller's own included when it revokes itself. `s` may
    // dangle after this and must not be used. The address is compared too, since another account
    // can have a device with the same id.
    std::erase_if(tokens, [&](const auto& kv) {
      return kv.second.email == email && kv.second.device_id == id;
    });
    return json_reply(200, nullptr);
  }

  // Stores one change as the newest version of its record; returns the revision.
  std::int64_t store(Account& a, json change, const std::string& device) {
    // The change must have passed check_change, as the fields are read unchecked here. Waking the
    // long polls is left to the caller.
    std::string key =
        change["collection"].get<std::string>() + "/" + change["id"].get<std::string>();
    auto old = a.latest.find(key);
    // A replaced record moves to the end of the stream and is listed once. With A at 1 and B at 2,
    // storing A again leaves B at 2 and A at 3.
    if (old != a.latest.end()) a.log.erase(old->second.seq);
    ordered_json out;
    out["collection"] = change["collection"];
    out["id"] = change["id"];
    out["updated"] = change["updated"];
    // `deleted` and `blob` are filled in when absent, so code reading a stored change can count on
    // both.
    out["deleted"] = change.value("deleted", false);
    out["blob"] = change.contains("blob") ? change["blob"] : json(nullptr);
    out["device"] = device;
    if (change.contains("base_revision") && !change["base_revision"].is_null())
      out["base_revision"] = change["base_revision"];
    out["revision"] = ++a.revision;
    std::int64_t seq = ++a.seq;
    a.log[seq] = key;
    // Going through text converts ordered_json to json, whose keys are sorted; wire_change
    // restores the order for the client.
    a.latest[key] = Stored{json::parse(out.dump()), seq};
    return a.revision;
  }

  // Checks types and limits but stores nothing. The blob limit is a parameter so that
  // inject_change can lift it. Unknown keys are accepted here and dropped by store().
  static void check_change(const json& c, std::size_t max_blob) {
    if (!c.is_object()) throw BadRequest{"a change must be an object"};
    std::string coll = text_field(c, "collection");
    if (!kCollections.count(coll)) throw BadRequest{"unknown collection " + coll};
    if (text_field(c, "id").empty()) throw BadRequest{"empty record id"};
    int_field(c, "updated");
    if (c.contains("deleted") && !c["deleted"].is_boolean())
      throw BadRequest{"`deleted` must be a boolean"};
    if (c.contains("blob") && !c["blob"].is_null()) {
      if (!c["blob"].is_string()) throw BadRequest{"`blob` must be a string"};
      if (c["blob"].get_ref<const std::string&>().size() > max_blob)
        throw BadRequest{"record too large"};
    }
    if (c.contains("base_revision") && !c["base_revision"].is_null() &&
        !c["base_revision"].is_number_integer())
      throw BadRequest{"`base_revision` must be an integer"};
  }

  // Sends the keys in a fixed order; base_revision appears only when the upload carried one.
  static ordered_json wire_change(const json& stored) {
    ordered_json j;
    for (const char* k :
         {"collection", "id", "updated", "deleted", "blob", "device", "base_revision", "revision"})
      if (stored.contains(k)) j[k] = stored[k];
    return j;
  }

  Reply sync(const RecordedRequest& r, const json& b) {
    const TokenInfo* s = session(r);
    if (!s) return refused_token();
    Account& a = accounts.at(s->email);
    std::int64_t cursor = int_field(b, "cursor");
    const json& changes = field(b, "changes");
    if (!changes.is_array()) throw BadRequest{"`changes` must be an array"};
    std::optional<std::string> epoch;
    if (b.contains("epoch") && !b["epoch"].is_null()) epoch = text_field(b, "epoch");
    // All changes are checked before the first is stored, so one bad change refuses the whole
    // upload.
    for (const auto& c : changes) check_change(c, max_blob);

    // A cursor of another data set means nothing here: no upload, start over.
    bool stale = epoch && epoch != a.epoch;
    // The answer is still a 200, so the client learns that its changes were not stored only from
    // the different epoch. A request without an epoch is never treated as stale.
    if (stale) {
      cursor = 0;
    } else if (!changes.empty()) {
      // Works out the size as if the upload were already stored: old blob off, new blob on. With
      // 900 used, replacing a 300-character blob with 500 gives 1100, which a limit of 1000
      // answers with 507 before anything is written.
      std::int64_t bytes = a.bytes();
      for (const auto& c : changes) {
        std::string key = c["collection"].get<std::string>() + "/" + c["id"].get<std::string>();
        auto old = a.latest.find(key);
        if (old != a.latest.end() && old->second.change["blob"].is_string())
          bytes -= static_cast<std::int64_t>(
              old->second.change["blob"].get_ref<const std::string&>().size());
        if (c.contains("blob") && c["blob"].is_string())
          bytes += static_cast<std::int64_t>(c["blob"].get_ref<const std::string&>().size());
      }
      if (bytes > max_bytes) return error_reply(507, "Storage full", "storage_full");
      // Runs as a pass of its own ahead of the storing loop, so one stale change refuses them all.
      // With revision 7 stored, a base of 5 is refused and a base of 7 passes; new records and
      // changes without a base are let through.
      if (stale_uploads == StaleUploads::Refuse)
        for (const auto& c : changes) {
          auto old =
              a.latest.find(c["collection"].get<std::string>() + "/" + c["id"].get<std::string>());
          if (old == a.latest.end() || !c.contains("base_revision") || c["base_revision"].is_null())
            continue;
          if (c["base_revision"].get<std::int64_t>() <
              old->second.change["revision"].get<std::int64_t>())
            return error_reply(400, SyncServer::kStaleText, "stale");
        }
      for (const auto& c : changes) store(a, c, s->device_id);
      // Long polls wake now but can go on only once handle() has released mu, after this answer is
      // built.
      changed.notify_all();
    }
    for (auto& d : a.devices)
      if (d.id == s->device_id) d.last_seen = now_ms();

    ordered_json out;
    ordered_json list = ordered_json::array();
    std::int64_t next = std::max<std::int64_t>(0, std::min(cursor, a.seq));
    // Starts strictly after the cursor, and after the uploads above, so a client also gets back
    // its own changes with their revisions. With entries 2, 3 and 5, cursor 2 and a page of one,
    // the answer is entry 3, cursor 3 and more = true; the next call returns 5 and more = false.
    auto it = a.log.upper_bound(cursor);
    for (; it != a.log.end() && list.size() < page_size; ++it) {
      list.push_back(wire_change(a.latest.at(it->second).change));
      next = it->first;
    }
    // Also covers an empty log and a cursor past the end: cursor 9 on a stream whose head is 4
    // comes back as 4.
    if (it == a.log.end()) next = a.seq;
    out["cursor"] = next;
    out["changes"] = list;
    out["epoch"] = a.epoch ? json(*a.epoch) : json(nullptr);
    out["more"] = it != a.log.end();
    return json_reply(200, out);
  }

  // Long poll that reports only the head and epoch; the changes are fetched with sync. Reaching
  // the end of the hold is a normal 200 too, so the client must compare the cursor to know whether
  // anything moved.
  Reply wait(const RecordedRequest& r) {
    std::unique_lock lock(mu);
    const TokenInfo* s = session(r);
    if (!s) return refused_token();
    auto q = r.query.find("cursor");
    if (q == r.query.end()) return error_reply(400, "Bad request: missing cursor");
    std::int64_t cursor = 0;
    try {
      std::size_t used = 0;
      cursor = std::stoll(q->second, &used);
      // stoll stops at the first character it cannot use: "12x" yields 12 with 2 of 3 characters
      // read, and is refused. Empty or overflowing text throws by itself.
      if (used != q->second.size()) throw std::invalid_argument("cursor");
    } catch (const std::exception&) {
      return error_reply(400, "Bad request: cursor must be a number");
    }
    std::optional<std::string> epoch;
    if (auto e = r.query.find("epoch"); e != r.query.end()) epoch = e->second;
    // Copied because the lock is released during the wait, when the token behind `s` may be
    // erased.
    std::string email = s->email;
    // Tests for a difference, not for growth, so a cursor ahead of a replaced stream returns at
    // once. So does a request without an epoch when the account has one.
    auto moved = [&] {
      auto it = accounts.find(email);
      return stopping || it == accounts.end() || it->second.seq != cursor ||
             it->second.epoch != epoch;
    };
    changed.wait_for(lock, wait_hold, moved);
    auto it = accounts.find(email);
    if (it == accounts.end()) return refused_token();
    ordered_json out;
    out["cursor"] = it->second.seq;
    out["epoch"] = it->second.epoch ? json(*it->second.epoch) : json(nullptr);
    return json_reply(200, out);
  }

  // For calls from the test, where an unknown account is an error in the test itself. The
  // reference may be used only while mu is held.
  Account& must(std::string_view email) {
    auto it = accounts.find(std::string(email));
    if (it == accounts.end())
      throw std::runtime_error("sync test server: no account " + std::string(email));
    return it->second;
  }
  const Account& must(std::string_view email) const {
    auto it = accounts.find(std::string(email));
    if (it == accounts.end())
      throw std::runtime_error("sync test server: no account " + std::string(email));
    return it->second;
  }
};

// The request never reaches its handler, so the server's state stays as it was.
Fault answer_with(std::string path, Reply reply, std::string method) {
  Fault f;
  f.method = std::move(method);
  f.path = std::move(path);
  f.reply = std::move(reply);
  return f;
}
// Without a reply the request is handled after the delay: an upload is not stored until then.
// stored_then_silent stores it first.
Fault stall(std::string path, std::chrono::milliseconds delay, std::string method) {
  Fault f;
  f.method = std::move(method);
  f.path = std::move(path);
  f.delay = delay;
  return f;
}
// Only the status, headers and content type of `head` are used; its body is not sent.
Fault cut_body(std::string path, Reply head, std::string partial, std::string method) {
  Fault f = answer_with(std::move(path), std::move(head), std::move(method));
  f.partial_body = std::move(partial);
  return f;
}

Fault stored_then(Reply reply, std::size_t min_changes) {
  Fault f = answer_with("/v1/sync", std::move(reply), "POST");
  f.after_handling = true;
  f.min_changes = min_changes;
  return f;
}
Fault stored_then_silent(std::chrono::milliseconds delay, std::size_t min_changes) {
  Fault f = stall("/v1/sync", delay, "POST");
  f.after_handling = true;
  f.min_changes = min_changes;
  return f;
}

SyncServer::SyncServer() : impl_(std::make_unique<Impl>()) {
  auto* d = impl_.get();
  d->http.set_keep_alive_timeout(1);
  d->http.set_tcp_nodelay(true);
  // Routes, not a pre-routing handler: the body is read only for routed requests.
  auto all = [d](const httplib::Request& req, httplib::Response& res) { d->serve(req, res); };
  // The pattern fits every path, so unknown ones are recorded too and get their 404 from handle().
  d->http.Get(".*", all);
  d->http.Post(".*", all);
  d->http.Put(".*", all);
  d->http.Patch(".*", all);
  d->http.Delete(".*", all);
  // start() returns once the accept loop is running, so port() and url() can be used as soon as
  // the constructor ends.
  if (d->serving.start(d->http) == 0)
    throw std::runtime_error("sync test server: cannot bind a loopback port");
}

SyncServer::~SyncServer() {
  {
    // Must come before serving.stop(), which joins the server's thread: a handler still in pause()
    // or wait() would hold it up for the rest of its time. Setting the flag under mu keeps a
    // waiter from missing it between its check and its sleep.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->serving.stop();
}

int SyncServer::port() const {
  return impl_->serving.port();
}
std::string SyncServer::url() const {
  return impl_->serving.url();
}

void SyncServer::set_registration(std::string mode) {
  // Handler threads read this while the test runs, hence the lock here and in the other setters.
  std::lock_guard lock(impl_->mu);
  impl_->registration = std::move(mode);
}
void SyncServer::add_invite(std::string code) {
  std::lock_guard lock(impl_->mu);
  impl_->invites.insert(std::move(code));
}
void SyncServer::set_max_devices(std::int64_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->max_devices = n;
}
void SyncServer::set_max_bytes(std::int64_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->max_bytes = n;
}
void SyncServer::set_max_blob(std::size_t chars) {
  std::lock_guard lock(impl_->mu);
  impl_->max_blob = chars;
}
void SyncServer::set_page_size(std::size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->page_size = std::max<std::size_t>(1, n);
}
void SyncServer::set_wait_hold(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->wait_hold = d;
}
void SyncServer::set_attempt_limit(int failures) {
  std::lock_guard lock(impl_->mu);
  impl_->attempt_limit = failures;
}
void SyncServer::set_stale_uploads(StaleUploads policy) {
  std::lock_guard lock(impl_->mu);
  impl_->stale_uploads = policy;
}
void SyncServer::add_fault(Fault f) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(std::move(f));
}
void SyncServer::clear_faults() {
  // A request that has already taken its fault holds a copy and plays it to the end.
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}
void SyncServer::set_override(std::function<std::optional<Reply>(const RecordedRequest&)> fn) {
  std::lock_guard lock(impl_->mu);
  // An empty function switches the override off. A request that has already copied the old one
  // still uses it.
  impl_->override_fn = std::move(fn);
}

// Devices, tokens and the revision counter survive; only the records and the stream start anew.
// The new epoch makes sync treat older cursors as stale, and waiting polls return with it.
void SyncServer::replace_data_set(std::string_view email) {
  {
    std::lock_guard lock(impl_->mu);
    auto& a = impl_->must(email);
    a.epoch = random_hex(8);
    a.log.clear();
    a.latest.clear();
    a.seq = 0;
  }
  impl_->changed.notify_all();
}
// Leaves the stream alone, so a client still naming the old epoch is sent the same records again
// from the beginning.
void SyncServer::set_epoch(std::string_view email, std::optional<std::string> epoch) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->must(email).epoch = std::move(epoch);
  }
  impl_->changed.notify_all();
}
std::optional<std::string> SyncServer::epoch(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  return impl_->must(email).epoch;
}
std::int64_t SyncServer::head_cursor(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  return impl_->must(email).seq;
}
std::int64_t SyncServer::inject_change(std::string_view email, const json& change,
                                       std::string_view device_id) {
  std::int64_t rev;
  {
    std::lock_guard lock(impl_->mu);
    try {
      // Injected changes skip the blob limit, the storage limit and the stale check, and the
      // device id need not be linked. A malformed change is thrown back at the test.
      Impl::check_change(change, std::numeric_limits<std::size_t>::max());
    } catch (const BadRequest& e) {
      throw std::invalid_argument("sync test server: " + e.text);
    }
    rev = impl_->store(impl_->must(email), change, std::string(device_id));
  }
  impl_->changed.notify_all();
  return rev;
}
// One entry per record, in the order of their last write, deleted ones included.
std::vector<json> SyncServer::stored_changes(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  const auto& a = impl_->must(email);
  std::vector<json> out;
  for (const auto& [seq, key] : a.log) out.push_back(a.latest.at(key).change);
  return out;
}
bool SyncServer::has_account(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  return impl_->accounts.count(std::string(email)) > 0;
}
json SyncServer::account(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  const auto& a = impl_->must(email);
  json j;
  j["email"] = a.email;
  j["auth"] = a.auth;
  j["kdf"] = a.kdf;
  j["vault_key"] = a.vault_key;
  j["recovery_kdf"] = a.recovery_kdf;
  j["recovery_auth"] = a.recovery_auth;
  j["recovery_vault_key"] = a.recovery_vault_key;
  j["devices"] = json::array();
  for (const auto& d : a.devices) j["devices"].push_back({{"id", d.id}, {"name", d.name}});
  return j;
}
// The device stays linked, so signing in again from it does not meet the limit. An unknown token
// is ignored.
void SyncServer::expire_token(std::string_view token) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens.erase(std::string(token));
}
// Sorted by the token text, not by when they were issued.
std::vector<std::string> SyncServer::tokens(std::string_view email) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [t, info] : impl_->tokens)
    if (info.email == email) out.push_back(t);
  return out;
}

std::vector<RecordedRequest> SyncServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}
std::vector<RecordedRequest> SyncServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded)
    if (r.path == path) out.push_back(r);
  return out;
}
// Both records go together, so counts and answer sizes start over from the same moment.
void SyncServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
  impl_->answered.clear();
}
std::size_t SyncServer::answer_bytes_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->answered.find(path);
  return it == impl_->answered.end() ? 0 : it->second;
}
// n is the total since the last clear_requests, earlier requests included, so this can return true
// at once. Requests count when they arrive; their answers may still be pending.
bool SyncServer::wait_for_requests(std::string_view path, std::size_t n,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    for (const auto& r : impl_->recorded)
      if (r.path == path) ++count;
    return count >= n;
  });
}

}  // namespace vantle::test
