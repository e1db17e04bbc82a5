#include "ai/module.h"

#include "ai/keys.h"

namespace vantle::ai {
namespace {

class AiModule final : public host::Module {
 public:
  explicit AiModule(host::Host& h) : host_(h) {}
  std::string_view id() const override { return "ai"; }

  void register_commands(host::Dispatcher& d) override {
    host::Host& h = host_;
    d.add("ai_has_key", host::Runs::EventLoop, [&h](const host::Args& a) -> Result<host::Answer> {
      std::string id = VANTLE_TRY(a.text("id"));
      return ai_has_key(h.platform().credentials, id);
    });
    d.add("ai_set_key", host::Runs::EventLoop, [&h](const host::Args& a) -> Result<host::Answer> {
      std::string id = VANTLE_TRY(a.text("id"));
      std::string key = VANTLE_TRY(a.text("key"));
      auto base = VANTLE_TRY(a.opt_text("baseUrl"));
      VANTLE_TRY_STATUS(ai_set_key(h.platform().credentials, h.paths().profile_dir, id, key, base));
      return nullptr;
    });
  }

 private:
  host::Host& host_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return std::make_unique<AiModule>(h);
}

}  // namespace vantle::ai
