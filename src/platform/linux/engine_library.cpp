/*
 * Opens the engines library on first need and hands out engines that stand in for the real ones
 * until then. A call on LazyOcr or LazyAudio asks its Lazy member for the real engine, which looks
 * up a factory through EngineLibrary::symbol, runs it once and keeps the object. A failed load is
 * remembered in the EngineLibrary, so wrappers that share one also share its handle and its error.
 */
#include "platform/linux/engine_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/linux/engines_entry.h"

namespace vantle::shell {

EngineLibrary::EngineLibrary(std::string path) : path_(std::move(path)) {}

Result<void*> EngineLibrary::symbol(const char* name) {
  std::lock_guard lk(mu_);
  // No handle and no error means loading has not been tried yet; after one attempt exactly one of
  // the two is set, so dlopen is not repeated.
  if (!handle_ && error_.empty()) {
    std::string path = path_;
    if (path.empty()) {
      std::error_code ec;
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      // Without the program's own path only the bare file name is left, and dlopen then searches
      // the loader's usual directories.
      path =
          ec ? std::string(kEngineLibraryName) : (self.parent_path() / kEngineLibraryName).string();
    }
    // RTLD_NOW makes unresolved functions fail here, with a reason to report, instead of at some
    // later call. The handle is never closed, so symbols handed out stay valid.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = dlerror();
      error_ = "the engines library could not be loaded: " + std::string(why ? why : path);
    }
  }
  if (!handle_) return fail(error_);
  dlerror();
  void* sym = dlsym(handle_, name);
  if (!sym) return fail("the engines library has no " + std::string(name));
  return sym;
}

namespace {

// Makes the real engine once; a failure to load is kept and told each time.
template <class Engine>
class Lazy {
 public:
  Lazy(std::shared_ptr<EngineLibrary> lib, const char* factory)
      : lib_(std::move(lib)), factory_(factory) {}

  Result<Engine*> get() {
    // Held while the factory runs, so two threads making the first call cannot build two engines.
    // It is released before the engine is used, so it does not serialise the engine's own calls.
    std::lock_guard lk(mu_);
    if (!real_) {
      auto make = lib_->symbol(factory_);
      if (!make) return fail(make.error());
      real_.reset(reinterpret_cast<Engine* (*)()>(*make)());
      // Unlike a failed load, this is not remembered: the next call runs the factory again.
      if (!real_) return fail(std::string(factory_) + " made no engine");
    }
    return real_.get();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<EngineLibrary> lib_;
  const char* factory_;
  std::unique_ptr<Engine> real_;
};

class LazyOcr final : public platform::Ocr {
 public:
  explicit LazyOcr(std::shared_ptr<EngineLibrary> lib) : real_(std::move(lib), kMakeOcrSymbol) {}
  bool supports(const std::string& tag) override {
    auto e = real_.get();
    // This interface has no room for an error, so a library that cannot be loaded reads as an
    // unsupported language.
    return e && (*e)->supports(tag);
  }
  std::optional<int> max_image_dimension() override {
    auto e = real_.get();
    return e ? (*e)->max_image_dimension() : std::nullopt;
  }
  Result<std::vector<platform::OcrLine>> recognize(const std::string& tag, const std::uint8_t* grey,
                                                   int width, int height) override {
    platform::Ocr* e = VANTLE_TRY(real_.get());
    return e->recognize(tag, grey, width, height);
  }

 private:
  Lazy<platform::Ocr> real_;
};

class LazyAudio final : public platform::AudioCapture {
 public:
  explicit LazyAudio(std::shared_ptr<EngineLibrary> lib)
      : real_(std::move(lib), kMakeAudioSymbol) {}
  bool has_default_input() override {
    auto e = real_.get();
    return e && (*e)->has_default_input();
  }
  Result<platform::InputConfig> default_input_config() override {
    platform::AudioCapture* e = VANTLE_TRY(real_.get());
    return e->default_input_config();
  }
  std::expected<std::unique_ptr<platform::InputStream>, StartError> start(
      const platform::InputConfig& cfg, DataCallback data, ErrorCallback error) override {
    auto e = real_.get();
    if (!e) return std::unexpected(StartError{true, e.error()});
    return (*e)->start(cfg, std::move(data), std::move(error));
  }

 private:
  Lazy<platform::AudioCapture> real_;
};

}  // namespace

std::unique_ptr<platform::Ocr> make_lazy_ocr(std::shared_ptr<EngineLibrary> lib) {
  return std::make_unique<LazyOcr>(std::move(lib));
}

std::unique_ptr<platform::AudioCapture> make_lazy_audio(std::shared_ptr<EngineLibrary> lib) {
  return std::make_unique<LazyAudio>(std::move(lib));
}

}  // namespace vantle::shell
