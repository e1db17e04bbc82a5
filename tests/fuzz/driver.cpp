// A small stand-in for libFuzzer's driver, so the harnesses run in the
// ordinary sanitizer build without a second compiler: every seed once, then
// random mutations of the seeds for the given time. No coverage feedback; the
// long searches are the libFuzzer build's job (bench/fuzz).
//
// usage: fuzz_<name> SEED_DIR SECONDS
// A failing input (trap, sanitizer report, more than 10 s) is written to
// "crash-input" in the current folder before the run ends.
#include <fcntl.h>
#if VANTLE_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr unsigned kSlowSeconds = 10;

// What runs now, for the crash handlers; they may only make async-safe calls.
const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

void say(const char* text) {
  ssize_t ignored = write(2, text, std::strlen(text));
  (void)ignored;
}

void dump_input() {
  int fd = open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_size) {
    ssize_t n = write(fd, g_data + done, g_size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  say("fuzz: the failing input is in crash-input\n");
}

void on_signal(int sig) {
  say(sig == SIGALRM ? "fuzz: an input ran longer than 10 s\n" : "fuzz: the harness crashed\n");
  dump_input();
  _exit(1);
}

void run_one(const std::vector<std::uint8_t>& input) {
  g_data = input.data();
  g_size = input.size();
  alarm(kSlowSeconds);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  alarm(0);
}

// Bytes that matter to the readers under test: quotes, brackets, escapes,
// separators and the edges of numbers.
constexpr std::array<std::uint8_t, 22> kInteresting = {0x00, 0xff, 0x7f, 0x80, '"',  '\\', '{', '}',
                                                       '[',  ']',  ':',  ',',  '\n', '\r', ' ', '0',
                                                       '9',  '-',  '.',  'e',  0xd0, 0xc0};

std::vector<std::uint8_t> mutate(const std::vector<std::vector<std::uint8_t>>& seeds,
                                 std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::vector<std::uint8_t> out = seeds[pick(seeds.size())];
  std::size_t steps = 1 + pick(8);
  for (std::size_t s = 0; s < steps; ++s) {
    switch (pick(7)) {
      case 0:  // flip a bit
        if (!out.empty()) out[pick(out.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a byte to an interesting value
        if (!out.empty()) out[pick(out.size())] = kInteresting[pick(kInteresting.size())];
        break;
      case 2: {  // insert a few bytes
        std::size_t at = pick(out.size() + 1), n = 1 + pick(8);
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes)
          b = pick(2) ? kInteresting[pick(kInteresting.size())]
                      : static_cast<std::uint8_t>(pick(256));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
      }
      case 3: {  // delete a range
        if (out.empty()) break;
        std::size_t at = pick(out.size()), n = 1 + pick(std::min<std::size_t>(out.size() - at, 64));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                  out.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4: {  // repeat a range (deep nesting, long runs)
        if (out.empty()) break;
        std::size_t at = pick(out.size()), n = 1 + pick(std::min<std::size_t>(out.size() - at, 16));
        std::vector<std::uint8_t> piece(out.begin() + static_cast<std::ptrdiff_t>(at),
                                        out.begin() + static_cast<std::ptrdiff_t>(at + n));
        std::size_t times = 1 + pick(64);
        for (std::size_t t = 0; t < times; ++t)
          out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        break;
      }
      case 5: {  // splice in part of another seed
        const auto& other = seeds[pick(seeds.size())];
        if (other.empty()) break;
        std::size_t from = pick(other.size()), n = 1 + pick(other.size() - from);
        std::size_t at = pick(out.size() + 1);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at),
                   other.begin() + static_cast<std::ptrdiff_t>(from),
                   other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
      case 6:  // cut the tail
        if (!out.empty()) out.resize(pick(out.size()));
        break;
    }
    if (out.size() > kMaxInput) out.resize(kMaxInput);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED_DIR SECONDS\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> seeds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (ec || seeds.empty()) {
    std::fprintf(stderr, "fuzz: no seeds in %s\n", argv[1]);
    return 2;
  }
  const double seconds = std::atof(argv[2]);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  for (int sig : {SIGILL, SIGFPE, SIGABRT, SIGALRM}) sigaction(sig, &sa, nullptr);
#if VANTLE_FUZZ_SANITIZED
  __sanitizer_set_death_callback(dump_input);
#else
  // Without a sanitizer a bad access is only a signal; catch it too.
  for (int sig : {SIGSEGV, SIGBUS}) sigaction(sig, &sa, nullptr);
#endif

  for (const auto& seed : seeds) run_one(seed);

  // A fixed start, so a failure found here is found again by the next run.
  std::mt19937_64 rng(0x5eed);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::size_t runs = seeds.size();
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 64; ++i, ++runs) run_one(mutate(seeds, rng));
  }
  std::printf("fuzz: %zu seeds, %zu inputs run, no failure\n", seeds.size(), runs);
  return 0;
}
