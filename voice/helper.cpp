/*
 * Reads command lines from a descriptor, runs each one against the loaded speech model and writes
 * back one JSON line per command. run_command_loop owns the Helper and a LineInput; a line goes
 * through the UTF-8 check, has its line ending stripped, is parsed by read_cmd and dispatched by
 * Helper::run. The commands share model_, so transcribe and bench answer with an error until a
 * load has succeeded. Failures inside a command come back as answers and the loop goes on, while
 * input or output failures end it.
 */
#include "helper.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model_check.h"
#include "sys.h"
#include "text.h"
#include "whisper.h"

namespace vantle::voice {

namespace {

constexpr const char* kNoModel = "Модель не загружена";
constexpr const char* kLoadFailed = "Не удалось загрузить модель: ";
// Used with the kLoadFailed prefix when the file is refused or the context fails, and without it
// when only the state fails.
constexpr const char* kNoContext = "Failed to create a new whisper context.";

// ok keeps its default of false and ms stays unset, so an error answer carries no timing.
HelperAnswer failure(std::string text) {
  HelperAnswer a;
  a.error = std::move(text);
  return a;
}

HelperAnswer success(std::optional<std::string> text = std::nullopt) {
  HelperAnswer a;
  a.ok = true;
  a.text = std::move(text);
  return a;
}

// n counts samples, not bytes.
std::string no_memory_text(uint64_t n) {
  return "Не удалось выделить память под " + std::to_string(n) + " отсчётов";
}

// Half the CPUs, kept between 1 and 8: 6 give 3, 32 give 8. A count that is zero or negative is
// treated as 2 and so gives 1.
int32_t default_threads() {
  int n = sys::cpu_count();
  if (n <= 0) n = 2;
  if (n < 2) return 1;
  return n / 2 > 8 ? 8 : n / 2;
}

// Starts from the library defaults so that fields not set here keep valid values; the model runs
// on the CPU with token timestamps by alignment off.
whisper_context_params context_params() {
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = false;
  p.flash_attn = true;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads = {0, nullptr};
  p.dtw_mem_size = 134217728;
  return p;
}

// whisper.cpp opens a model path in the ANSI code page on Windows, which
// cannot name a file under a non-ASCII user folder: the file is opened here
// from its UTF-8 name and read through a loader.
whisper_context* init_from_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(sys::open_stream(path), &std::fclose);
  if (!f) return nullptr;
  whisper_model_loader loader{};
  loader.context = f.get();
  loader.read = [](void* ctx, void* out, size_t n) {
    return std::fread(out, 1, n, static_cast<std::FILE*>(ctx));
  };
  loader.eof = [](void* ctx) { return std::feof(static_cast<std::FILE*>(ctx)) != 0; };
  // The unique_ptr above closes the stream, so this callback must do nothing; an fclose here would
  // close it twice.
  loader.close = [](void*) {};
  // Creates the context without a state; load makes the state itself, so it can tell the two
  // failures apart.
  return whisper_init_with_params_no_state(&loader, context_params());
}

}  // namespace

std::expected<std::vector<float>, std::string> read_sample_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected("file name contained an unexpected NUL byte");
  const int fd = sys::open_read(path);
  if (fd < 0) return std::unexpected(sys::error_text(errno));
  // Closes the descriptor on every return below. The error texts are built from errno before this
  // destructor runs, so closing cannot change them.
  struct Closer {
    int fd;
    ~Closer() { sys::close(fd); }
  } closer{fd};

  const int64_t size = sys::regular_file_size(fd);
  // Refuses an oversized file before reading any of it. A negative size means there is no length
  // to go by, and the check inside the loop has to do the work.
  if (size >= 0 && static_cast<uint64_t>(size) / 4 > kMaxSamples)
    return std::unexpected(too_many_samples_text(static_cast<uint64_t>(size) / 4));

  std::vector<char> bytes;
  try {
    if (size >= 0) bytes.reserve(static_cast<size_t>(size));
    char chunk[65536];
    for (;;) {
      const int64_t got = sys::read_some(fd, chunk, sizeof chunk);
      if (got < 0) return std::unexpected(sys::error_text(errno));
      if (got == 0) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
      // Repeated after each chunk because the file may have no known size or may grow while it is
      // read.
      if (bytes.size() / 4 > kMaxSamples)
        return std::unexpected(too_many_samples_text(bytes.size() / 4));
    }
    // Integer division drops the trailing bytes: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / 4);
    // Copying the bytes avoids reading char storage through a float pointer. The floats are taken
    // in the byte order of the machine.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  } catch (const std::bad_alloc&) {
    return std::unexpected(no_memory_text(bytes.size() / 4));
  }
}

namespace {

// Seconds to samples at 16 kHz: 0.5 gives 8000, and no value gives 80000, which is 5 s. Zero,
// negative and NaN give 0, since NaN fails the comparison too. Values of 2^64 and up are clamped
// first because converting them to uint64_t is undefined.
uint64_t bench_sample_count(const std::optional<float>& seconds) {
  if (!seconds) return 80000;
  const float x = *seconds * 16000.0f;
  if (!(x > 0.0f)) return 0;
  if (x >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

}  // namespace

HelperAnswer Helper::run(const Cmd& cmd) {
  return std::visit(
      [this](const auto& c) -> HelperAnswer {
        using T = std::decay_t<decltype(c)>;
        // The last branch takes whatever is not matched here, so a new alternative in Cmd needs a
        // test of its own.
        if constexpr (std::is_same_v<T, LoadCmd>)
          return load(c);
        else if constexpr (std::is_same_v<T, TranscribeCmd>)
          return transcribe(c);
        else
          return bench(c);
      },
      cmd);
}

// Builds the new context and state completely before model_ is touched. Exceptions from the
// library calls are turned into null, so they end in the same error answers as an ordinary
// failure.
HelperAnswer Helper::load(const LoadCmd& c) {
  if (auto nul = c.model.find('\0'); nul != std::string::npos)
    return failure(kLoadFailed + nul_byte_text(nul));
  // whisper.cpp trusts the file: anything it cannot read safely stops here.
  if (!check_model_file(c.model)) return failure(std::string(kLoadFailed) + kNoContext);

  whisper_context* ctx = nullptr;
  try {
    ctx = init_from_file(c.model);
  } catch (...) {
    ctx = nullptr;
  }
  if (ctx == nullptr) return failure(std::string(kLoadFailed) + kNoContext);

  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(ctx);
  } catch (...) {
    state = nullptr;
  }
  if (state == nullptr) {
    // Nothing owns the context yet at this point, so it has to be freed by hand.
    whisper_free(ctx);
    return failure(kNoContext);
  }

  const int32_t threads = c.threads ? *c.threads : default_threads();
  // The previous model goes only now, so a failed load keeps it.
  model_ = std::make_unique<LoadedModel>(ctx, state, threads);
  return success();
}

// The sample file is read first, but a missing model is reported ahead of a file error when both
// apply.
HelperAnswer Helper::transcribe(const TranscribeCmd& c) {
  auto samples = read_sample_file(c.audio);
  if (!model_) return failure(kNoModel);
  if (!samples) return failure(samples.error());
  auto text = transcribe_samples(*model_, *samples, c.lang, c.prompt, c.full_window);
  if (!text) return failure(text.error());
  return success(std::move(*text));
}

HelperAnswer Helper::bench(const BenchCmd& c) {
  if (!model_) return failure(kNoModel);
  const uint64_t n = bench_sample_count(c.seconds);
  if (n > kMaxSamples) return failure(too_many_samples_text(n));

  // malloc reports failure as null, which becomes an error answer, and it does not clear memory
  // that the loop below fills anyway.
  std::unique_ptr<float, decltype(&std::free)> buf(nullptr, &std::free);
  if (n > 0) {
    buf.reset(static_cast<float*>(std::malloc(n * sizeof(float))));
    if (!buf) return failure(no_memory_text(n));
  }
  float* s = buf.get();
  // A repeatable quiet signal between -0.001 and 0.001, the same on every run: i = 0 gives -0.001,
  // and i = 1 gives (0.919 - 0.5) * 0.002 = 0.000838.
  for (uint64_t i = 0; i < n; ++i)
    s[i] = (static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f) * 0.002f;

  auto text = transcribe_samples(*model_, std::span<const float>(s, n), std::string("ru"),
                                 std::nullopt, false);
  // The recognised text is dropped; only the time, added by run_command_loop, is of interest.
  if (!text) return failure(text.error());
  return success();
}

namespace {

// Commands are short; a line past this is refused without being kept.
constexpr size_t kMaxLineBytes = 1 << 20;

// Splits a descriptor into lines. Bytes from begin_ up to end_ are read but not yet handed out, so
// one read can serve several calls and no other code should read from the same descriptor.
class LineInput {
 public:
  explicit LineInput(int fd) : fd_(fd) {}

  enum class Status { Line, TooLong, End, Error };

  // Bytes up to and including a line feed, or up to the end of input. A
  // line longer than kMaxLineBytes is read past up to its line feed and
  // answers TooLong.
  Status next(std::string& line) {
    line.clear();
    bool too_long = false;
    for (;;) {
      if (begin_ < end_) {
        const char* p = static_cast<const char*>(std::memchr(buf_ + begin_, '\n', end_ - begin_));
        const size_t take = p ? static_cast<size_t>(p - (buf_ + begin_)) + 1 : end_ - begin_;
        // The extra byte leaves room for the line feed. Once a line is too long its storage is
        // released and the rest is only skipped, so memory stays bounded however long the line is.
        if (!too_long && line.size() + take > kMaxLineBytes + 1) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        }
        if (!too_long) line.append(buf_ + begin_, take);
        begin_ += take;
        if (p) return too_long ? Status::TooLong : Status::Line;
      }
      const int64_t got = sys::read_some(fd_, buf_, sizeof buf_);
      if (got < 0) return Status::Error;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
      // A last line without a line feed is still handed out as Line; the next call then finds
      // nothing and gives End.
      if (got == 0) return too_long ? Status::TooLong : line.empty() ? Status::End : Status::Line;
    }
  }

 private:
  int fd_;
  char buf_[65536];
  size_t begin_ = 0, end_ = 0;
};

// Repeats until everything is written, since one call may take only part: if 4 of 10 bytes go out,
// the next call starts at offset 4.
bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const int64_t n = sys::write_some(fd, s.data() + done, s.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void run_command_loop(int in_fd, int out_fd) {
  Helper helper;
  // On the heap because the object holds a 64 KiB buffer.
  auto input = std::make_unique<LineInput>(in_fd);
  std::string line;
  for (;;) {
    const LineInput::Status status = input->next(line);
    // The long line has already been consumed up to its end, so the loop can answer and carry on
    // with the next one.
    if (status == LineInput::Status::TooLong) {
      if (!write_all(out_fd, answer_json(failure("Плохая команда: строка длиннее 1 МиБ")) + "\n"))
        break;
      continue;
    }
    if (status != LineInput::Status::Line) break;
    if (!is_valid_utf8(line)) break;
    // A carriage return is removed only in front of a line feed, so both Unix and Windows line
    // endings work.
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // Blank lines get no answer, so a caller that counts answers must not count them.
    if (is_blank(line)) continue;

    // The time covers parsing as well as running the command; a steady clock is not moved by
    // changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    auto cmd = read_cmd(line);
    HelperAnswer answer = cmd ? helper.run(*cmd) : failure("Плохая команда: " + cmd.error());
    if (answer.ok) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now() - start);
      // Rounds down: 1999999 ns is reported as 1 ms.
      answer.ms = static_cast<uint64_t>(ns.count()) / 1000000;
    }
    if (!write_all(out_fd, answer_json(answer) + "\n")) break;
  }
}

}  // namespace vantle::voice
