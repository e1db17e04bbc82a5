#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/backend.h"
#include "platform/words.h"
#include "webui/webui.h"

namespace vantle::shell {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxPendingEvents = 1000;

template <typename J>
std::string dump(const J& v) {
  return v.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Runs in the main frame before any page script: the invoke key, this
// system's words for the texts the page shows itself, and a queue for events
// that arrive before the page's IPC client sets `emit`.
std::string bridge_script(const std::string& key) {
  return fmt::format(R"JS((function () {{
  if (window.__VANTLE__) return;
  var queue = [], pageEmit = null;
  function park(name, payload) {{ if (queue.length < {1}) queue.push([name, payload]); }}
  var native = {{}};
  Object.defineProperty(native, "key", {{ value: {0}, enumerable: true }});
  Object.defineProperty(native, "words", {{ value: Object.freeze({2}), enumerable: true }});
  Object.defineProperty(native, "emit", {{
    enumerable: true,
    get: function () {{ return pageEmit || park; }},
    set: function (fn) {{
      pageEmit = typeof fn === "function" ? fn : null;
      if (!pageEmit) return;
      var q = queue; queue = [];
      for (var i = 0; i < q.length; i++) {{
        try {{ pageEmit(q[i][0], q[i][1]); }} catch (e) {{ console.error(e); }}
      }}
    }}
  }});
  Object.defineProperty(window, "__VANTLE__", {{ value: native, writable: false, configurable: false }});
}})();)JS",
                     dump(json(key)), kMaxPendingEvents, dump(platform::page_words()));
}

constexpr const char* kAssetScheme = "asset";

void refuse_request(WebKitURISchemeRequest* req, GIOErrorEnum code, const std::string& why) {
  GError* err = g_error_new(G_IO_ERROR, code, "%s", why.c_str());
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

// A 200 answer with the stream's bytes. With headers set WebKit takes the
// type from them only. `csp` may be null.
void respond(WebKitURISchemeRequest* req, GInputStream* stream, gint64 size,
             const std::string& type, const char* csp, const char* cache) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  if (csp) soup_message_headers_append(h, "Content-Security-Policy", csp);
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(h, "Cache-Control", cache);
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(GtkWebView::kOrigin) + "/";
  return u.substr(0, origin.size()) == origin;
}

// What the bar's one page may keep (MiB) before the web process releases
// memory: the expanded panel at rest needs about 200.
constexpr guint kWebMemoryLimitMiB = 320;

}  // namespace

GtkWebView::GtkWebView(GtkUiLoop& ui, std::string invoke_key)
    : ui_(ui), key_(std::move(invoke_key)) {
  // The web process holds on to what each opening of the panel drew (the
  // software renderer's textures): left alone it grew by about 4 MiB every
  // time the panel opened, for as long as the bar runs. Above these shares of
  // the limit WebKit releases what it can (never ends the process).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
  // Strict first: each setter refuses a value on the wrong side of the other.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.9);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  WebKitWebContext* ctx = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // One page, served from memory with "no-store": no page or disk cache.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kScheme, &GtkWebView::on_scheme_request, this,
                                         nullptr);
  // Screenshot files for the page's <img>: only inside the allowed folders.
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, &GtkWebView::on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAssetScheme);

  ucm_ = webkit_user_content_manager_new();
  const char* allow[] = {"vantle://app/*", nullptr};
  std::string script = bridge_script(key_);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm_, us);
  webkit_user_script_unref(us);
  g_signal_connect(ucm_, "script-message-with-reply-received::vantle",
                   G_CALLBACK(&GtkWebView::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "vantle", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // Composited rendering hands the window a whole new frame each time. The
  // non-composited path keeps one backing store and blends each update over
  // it, so on a transparent view every pixel the page stops painting (a
  // shrinking panel, scrolled text, a shadow) stays on screen.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (g_getenv("VANTLE_WEB_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   ucm_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ctx);  // the view keeps its own reference
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebView::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebView::on_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::on_decide_policy), this);
}

void GtkWebView::load_start_page() {
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/index.html").c_str());
}

void GtkWebView::on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto asset = is_own_page(uri) && path ? webui::load_asset(path)
                                        : Result<webui::ServedAsset>(fail("not found"));
  if (!asset)
    return refuse_request(req, G_IO_ERROR_NOT_FOUND,
                          fmt::format("{}: {}", path ? path : "", asset.error()));
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(req, stream, gint64(g_bytes_get_size(bytes)), std::string(asset->content_type),
          std::string(webui::content_security_policy()).c_str(), "no-store");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkWebView::on_asset_request(WebKitURISchemeRequest* req, gpointer self_p) {
  auto* self = static_cast<GtkWebView*>(self_p);
  if (webkit_uri_scheme_request_get_web_view(req) != self->view_ ||
      !is_own_page(webkit_web_view_get_uri(self->view_)))
    return refuse_request(req, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  auto file = self->assets_.resolve(uri ? uri : "");
  if (!file) return refuse_request(req, G_IO_ERROR_NOT_FOUND, file.error());
  // The checked path has no links left; one swapped in since is not followed.
  int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return refuse_request(req, G_IO_ERROR_NOT_FOUND, "not found");
  }
  // Streamed by the engine: a large picture is never read whole on this thread.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  respond(req, stream, gint64(st.st_size), std::string(platform::asset_content_type(*file)),
          nullptr, "no-cache");
  g_object_unref(stream);
}

Status GtkWebView::allow_asset_dir(const std::filesystem::path& dir) {
  return assets_.allow_dir(dir);
}

gboolean GtkWebView::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self_p) {
  auto* self = static_cast<GtkWebView*>(self_p);
  auto refuse = [reply](const char* text) {
    webkit_script_message_reply_return_error_message(reply, text);
    return TRUE;
  };
  // Only our own page in the main frame knows the key.
  if (!is_own_page(webkit_web_view_get_uri(self->view_))) return refuse("Forbidden");
  if (!jsc_value_is_object(value)) return refuse("Forbidden");
  gchar* text = jsc_value_to_json(value, 0);
  if (!text) return refuse("Forbidden");
  json msg = json::parse(text, nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("key") || !msg["key"].is_string() ||
      msg["key"].get<std::string>() != self->key_)
    return refuse("Forbidden");
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) return refuse("Forbidden");
  json args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : json::object();

  webkit_script_message_reply_ref(reply);
  JSCContext* jsctx = jsc_value_get_context(value);
  g_object_ref(jsctx);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  GtkUiLoop* ui = &self->ui_;
  self->handle_command(msg["cmd"].get<std::string>(), args,
                       [ui, reply, jsctx, answered](Result<nlohmann::ordered_json> r) {
                         if (answered->exchange(true)) return;
                         std::string payload = r ? dump(*r) : r.error();
                         bool ok = r.has_value();
                         ui->run_on_ui([reply, jsctx, payload = std::move(payload), ok] {
                           if (ok) {
                             JSCValue* v = jsc_value_new_from_json(jsctx, payload.c_str());
                             webkit_script_message_reply_return_value(reply, v);
                             g_object_unref(v);
                           } else {
                             webkit_script_message_reply_return_error_message(reply,
                                                                              payload.c_str());
                           }
                           webkit_script_message_reply_unref(reply);
                           g_object_unref(jsctx);
                         });
                       });
  return TRUE;
}

void GtkWebView::handle_command(const std::string& cmd, const json& args, Reply reply) {
#ifdef VANTLE_TEST_HOOKS
  if (auto* s = socket_.load()) s->note_command(cmd);
#endif
  if (!handler_) {
    reply(fail(fmt::format("Command {} not found", cmd)));
    return;
  }
  handler_(cmd, args, std::move(reply));
}

void GtkWebView::set_command_handler(CommandHandler h) {
  ui_.run_on_ui([this, h = std::move(h)]() mutable { handler_ = std::move(h); });
}

void GtkWebView::emit(const std::string& event, const nlohmann::ordered_json& payload) {
#ifdef VANTLE_TEST_HOOKS
  if (auto* s = socket_.load()) s->broadcast(event, payload);
#endif
  std::string script = fmt::format("window.__VANTLE__&&window.__VANTLE__.emit({},{})",
                                   dump(json(event)), dump(payload));
  {
    std::lock_guard lk(ev_mu_);
    if (pending_.size() >= kMaxPendingEvents) pending_.erase(pending_.begin());
    pending_.push_back(std::move(script));
  }
  ui_.post([this] { flush_events_ui(); });
}

void GtkWebView::flush_events_ui() {
  std::vector<std::string> out;
  {
    std::lock_guard lk(ev_mu_);
    if (!committed_) return;  // delivered when the document exists
    out.swap(pending_);
  }
  for (auto& s : out)
    webkit_web_view_evaluate_javascript(view_, s.c_str(), gssize(s.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self_p) {
  auto* self = static_cast<GtkWebView*>(self_p);
  if (ev == WEBKIT_LOAD_STARTED) {
    std::lock_guard lk(self->ev_mu_);
    self->committed_ = false;
  } else if (ev == WEBKIT_LOAD_COMMITTED) {
    {
      std::lock_guard lk(self->ev_mu_);
      self->committed_ = true;
    }
    self->flush_events_ui();
  }
}

void GtkWebView::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self_p) {
  auto* self = static_cast<GtkWebView*>(self_p);
  {
    std::lock_guard lk(self->ev_mu_);
    self->committed_ = false;
  }
  if (self->process_failed_) self->process_failed_();
}

gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The bar only ever shows its own page.
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(d));
    WebKitURIRequest* r = webkit_navigation_action_get_request(a);
    if (!is_own_page(webkit_uri_request_get_uri(r))) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkWebView::reload() {
  ui_.run_on_ui([this] {
    if (is_own_page(webkit_web_view_get_uri(view_)))
      webkit_web_view_reload(view_);
    else
      load_start_page();
  });
}

void GtkWebView::on_process_failed(std::function<void()> cb) {
  ui_.run_on_ui([this, cb = std::move(cb)]() mutable { process_failed_ = std::move(cb); });
}

void GtkWebView::run_js(const std::string& body, Reply done) {
  auto* boxed = new Reply(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(p));
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          std::string text = err ? err->message : "failed";
          if (err) g_error_free(err);
          (*reply)(fail(text));
          return;
        }
        nlohmann::ordered_json out = nullptr;
        if (!jsc_value_is_undefined(v)) {
          gchar* t = jsc_value_to_json(v, 0);
          if (t) out = nlohmann::ordered_json::parse(t, nullptr, false);
          g_free(t);
        }
        g_object_unref(v);
        (*reply)(out);
      },
      boxed);
}

void GtkWebView::set_memory_saving(bool low) {
  // WebKitGTK has no memory target to hold: going low releases once what
  // the web process keeps only to be quicker later (its memory cache); back
  // to normal needs nothing.
  if (!low) return;
  ui_.run_on_ui([this] {
    WebKitWebContext* ctx = webkit_web_view_get_context(view_);
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(ctx),
                                      WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr,
                                      nullptr);
  });
}

}  // namespace vantle::shell
