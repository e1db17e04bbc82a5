/*
 * Stands in for a page host and a text recognizer the build lacks. Commands pass through
 * handle_command to the stored handler and events through emit to the stored sink, while
 * recognition answers a fixed refusal. Handler and sink share one mutex, held just long enough to
 * copy or replace them.
 */
#include "platform/windows/standins.h"

#include "util/tr.h"

namespace vantle::win {

std::string not_built(const std::string& what) {
  return what + tr(": в сборке для Windows этого пока нет", ": not in the Windows build yet");
}

void StandinWebView::set_command_handler(CommandHandler h) {
  std::lock_guard lk(mu_);
  handler_ = std::move(h);
}

void StandinWebView::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  EventSink sink;
  {
    std::lock_guard lk(mu_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

void StandinWebView::handle_command(const std::string& cmd, const nlohmann::json& args,
                                    Reply reply) {
  CommandHandler h;
  {
    // Copied out and called unlocked, so a handler may emit events or replace itself without
    // deadlocking on mu_.
    std::lock_guard lk(mu_);
    h = handler_;
  }
  // Without a handler the reply still gets an error, so the caller is not left waiting.
  if (!h) {
    reply(fail(std::string("no command handler")));
    return;
  }
  h(cmd, args, std::move(reply));
}

void StandinWebView::set_event_sink(EventSink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

Result<std::vector<platform::OcrLine>> StandinOcr::recognize(const std::string&,
                                                             const std::uint8_t*, int, int) {
  return fail(not_built(tr("распознавание текста", "text recognition")));
}

}  // namespace vantle::win
