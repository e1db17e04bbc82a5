// Password hardening at the default parameters and sealing plus opening of
// 10,000 records of 1 KB, each beside its floor: the same work done with raw
// libsodium calls (no Base64 framing, no result objects).
// Run: bench_sync_crypto --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sync/crypto.h"

namespace {

using namespace vantle::sync;

// Two pairs of benchmarks run the same inputs, once through the sync layer and once through
// libsodium directly, so the gap within a pair is what the layer adds. Each pair agrees on
// password, cost numbers, record contents and record keys, and a change on one side has to be made
// on the other too. Inputs are built before the timed loop. One iteration of the record pair seals
// the whole set and then opens the whole set.
constexpr int kRecords = 10'000;
constexpr std::size_t kRecordSize = 1024;

// The 65536 and the 3 reappear in BM_HardenPasswordFloor as 65536 * 1024 bytes and 3 passes.
// Change them together, or the two hashes no longer cost the same.
const Kdf& default_kdf() {
  static const Kdf k{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 65536, 3, 1};
  return k;
}

std::vector<std::string> records() {
  std::vector<std::string> out;
  out.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    std::string r(kRecordSize, 'a');
    // Record 0 starts at 'a' and record 1 at 'h', seven letters on. The pattern repeats after 26
    // records, so contents are not unique; only the keys are.
    for (std::size_t j = 0; j < kRecordSize; ++j) r[j] = static_cast<char>('a' + (i * 7 + j) % 26);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> record_keys() {
  std::vector<std::string> out;
  // Counting from 100000 keeps six digits up to 109999, so each key is 13 characters long and adds
  // the same work to its record.
  for (int i = 0; i < kRecords; ++i) out.push_back("tasks/t" + std::to_string(100000 + i));
  return out;
}

void min_max(benchmark::internal::Benchmark* b) {
  // These statistics are taken over repetitions, so they show up only when the run asks for more
  // than one.
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics(
      "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
  b->Unit(benchmark::kMillisecond);
}

void BM_HardenPassword(benchmark::State& state) {
  for (auto _ : state) {
    auto d = derive_keys("correct horse battery", default_kdf());
    // SkipWithError does not leave the function: the rest of this body still runs, and the loop
    // ends at its next step.
    if (!d) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_HardenPassword)->Apply(min_max)->Iterations(3);

// Floor: libsodium's Argon2id alone, same parameters.
void BM_HardenPasswordFloor(benchmark::State& state) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure. An error set before the loop keeps its body from running.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  unsigned char out[32];
  unsigned char salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<unsigned char>(i);
  const char pw[] = "correct horse battery";
  for (auto _ : state) {
    // sizeof pw - 1 leaves out the terminating zero, so 21 bytes are hashed. The memory limit is
    // in bytes, hence the factor 1024.
    if (crypto_pwhash(out, sizeof out, pw, sizeof pw - 1, salt, 3, 65536ull * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
      state.SkipWithError("crypto_pwhash");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HardenPasswordFloor)->Apply(min_max)->Iterations(3);

void BM_SealOpenRecords(benchmark::State& state) {
  const auto recs = records();
  const auto keys = record_keys();
  Key32 vault = new_vault_key();
  std::vector<std::string> sealed(kRecords);
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) sealed[i] = seal(vault, recs[i], keys[i]);
    for (int i = 0; i < kRecords; ++i) {
      auto p = open_sealed(vault, sealed[i], keys[i]);
      // The size is read only once opening has succeeded. This checks the length of the result,
      // not its contents.
      if (!p || p->size() != kRecordSize) state.SkipWithError("open failed");
      benchmark::DoNotOptimize(p);
    }
  }
  // An item is one record sealed and opened again, so an iteration counts 10,000 items, not
  // 20,000.
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SealOpenRecords)->Apply(min_max);

// Floor: raw XChaCha20-Poly1305 encrypt and decrypt of the same records, no Base64.
void BM_SealOpenRecordsFloor(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const auto recs = records();
  const auto keys = record_keys();
  unsigned char key[32];
  randombytes_buf(key, sizeof key);
  const std::size_t n = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  const std::size_t a = crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Each box holds nonce, ciphertext and tag in that order: 24 + 1024 + 16 = 1064 bytes, allocated
  // once and overwritten by each iteration.
  std::vector<std::vector<unsigned char>> boxes(kRecords,
                                                std::vector<unsigned char>(n + kRecordSize + a));
  std::vector<unsigned char> plain(kRecordSize);
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      auto& b = boxes[i];
      // The nonce must be fresh for every encryption under the same key. It goes to the front of
      // the box, where both calls below read it.
      randombytes_buf(b.data(), n);
      unsigned long long clen = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(
          b.data() + n, &clen, reinterpret_cast<const unsigned char*>(recs[i].data()),
          recs[i].size(), reinterpret_cast<const unsigned char*>(keys[i].data()), keys[i].size(),
          nullptr, b.data(), key);
    }
    for (int i = 0; i < kRecords; ++i) {
      auto& b = boxes[i];
      unsigned long long plen = 0;
      // The length passed is ciphertext plus tag, 1064 - 24 = 1040 bytes. The record key is the
      // associated data, so a box paired with another record's key fails here.
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(
              plain.data(), &plen, nullptr, b.data() + n, b.size() - n,
              reinterpret_cast<const unsigned char*>(keys[i].data()), keys[i].size(), b.data(),
              key) != 0)
        state.SkipWithError("decrypt failed");
      benchmark::DoNotOptimize(plain);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SealOpenRecordsFloor)->Apply(min_max);

}  // namespace

BENCHMARK_MAIN();
