/*
 * Walks a ggml whisper model from start to end and returns its sizes, or a reason for refusing it,
 * without keeping any weights. check_model_file goes through the parts in file order: header, mel
 * filters, vocabulary, tensors. All of them draw on one ModelReader, whose position moves forward
 * only, so no step can be reordered or left out. The header sizes are checked first because the
 * later steps compute with them and derive the expected tensors from them.
 */
#include "model_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "ggml.h"
#include "sys.h"

namespace vantle::voice {

namespace {

// unique_ptr does not call its deleter for a null stream, so a failed open needs no special case.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Bounds every read and skip by the file length measured beforehand. The stream must stand at
// offset 0 when this is built, and it is not closed here. pos_ never passes size_, so remaining()
// cannot wrap around. After a false result the stream and pos_ may disagree, so callers have to
// stop.
class ModelReader {
 public:
  ModelReader(std::FILE* f, uint64_t size) : f_(f), size_(size) {}

  uint64_t remaining() const { return size_ - pos_; }
  uint64_t pos() const { return pos_; }

  bool read(void* dst, uint64_t n) {
    if (n > remaining()) return false;
    if (n != 0 && std::fread(dst, 1, n, f_) != n) return false;
    pos_ += n;
    return true;
  }
  bool skip(uint64_t n) {
    // Seeking past the end of a file can succeed, so this comparison is what detects data that is
    // cut short.
    if (n > remaining()) return false;
    // A larger count would turn negative in the cast below and move the stream backwards.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    if (sys::seek(f_, static_cast<int64_t>(n), SEEK_CUR) != 0) return false;
    pos_ += n;
    return true;
  }
  // Copies raw bytes into v in the machine's byte order, so T must be a plain type such as a
  // fixed-width integer.
  template <class T>
  bool value(T& v) {
    return read(&v, sizeof v);
  }

 private:
  std::FILE* f_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// The weight types whisper.cpp knows how to load (anything else aborts inside ggml).
ggml_type weight_type_of(int32_t ftype) {
  switch (ftype) {
    case GGML_FTYPE_ALL_F32:
      return GGML_TYPE_F32;
    case GGML_FTYPE_MOSTLY_F16:
      return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_BF16:
      return GGML_TYPE_BF16;
    case GGML_FTYPE_MOSTLY_Q4_0:
      return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1:
      return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q5_0:
      return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1:
      return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0:
      return GGML_TYPE_Q8_0;
    case GGML_FTYPE_MOSTLY_Q2_K:
      return GGML_TYPE_Q2_K;
    case GGML_FTYPE_MOSTLY_Q3_K:
      return GGML_TYPE_Q3_K;
    case GGML_FTYPE_MOSTLY_Q4_K:
      return GGML_TYPE_Q4_K;
    case GGML_FTYPE_MOSTLY_Q5_K:
      return GGML_TYPE_Q5_K;
    case GGML_FTYPE_MOSTLY_Q6_K:
      return GGML_TYPE_Q6_K;
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
      return GGML_TYPE_IQ2_XXS;
    case GGML_FTYPE_MOSTLY_IQ2_XS:
      return GGML_TYPE_IQ2_XS;
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
      return GGML_TYPE_IQ3_XXS;
    case GGML_FTYPE_MOSTLY_IQ1_S:
      return GGML_TYPE_IQ1_S;
    case GGML_FTYPE_MOSTLY_IQ1_M:
      return GGML_TYPE_IQ1_M;
    case GGML_FTYPE_MOSTLY_IQ4_NL:
      return GGML_TYPE_IQ4_NL;
    case GGML_FTYPE_MOSTLY_IQ4_XS:
      return GGML_TYPE_IQ4_XS;
    case GGML_FTYPE_MOSTLY_IQ3_S:
      return GGML_TYPE_IQ3_S;
    case GGML_FTYPE_MOSTLY_IQ2_S:
      return GGML_TYPE_IQ2_S;
    default:
      // Not a real type; check_header takes it to mean an unknown ftype.
      return GGML_TYPE_COUNT;
  }
}

// Lets a function that returns expected fail in a single return statement.
std::unexpected<std::string> bad(std::string why) {
  return std::unexpected(std::move(why));
}

std::expected<ModelSizes, std::string> check_header(ModelReader& r) {
  uint32_t magic = 0;
  if (!r.value(magic) || magic != kGgmlMagic) return bad("not a ggml model file");

  ModelSizes s;
  // The order of this list is the order of the fields in the file, so it must not be rearranged.
  int32_t* fields[] = {&s.n_vocab,       &s.n_audio_ctx, &s.n_audio_state, &s.n_audio_head,
                       &s.n_audio_layer, &s.n_text_ctx,  &s.n_text_state,  &s.n_text_head,
                       &s.n_text_layer,  &s.n_mels,      &s.ftype};
  for (int32_t* f : fields)
    if (!r.value(*f)) return bad("header cut short");

  // Special tokens sit at fixed ids up to 51864, and the encoder always sees 30 s windows.
  if (s.n_vocab < 51864) return bad("vocabulary too small");
  if (s.n_audio_ctx != kAudioCtx) return bad("audio context is not 1500");
  // The encoder and the decoder must have the same width.
  if (s.n_audio_state <= 0 || s.n_audio_state != s.n_text_state) return bad("bad state size");
  // The test for zero comes first, so the remainder never divides by it. A state of 384 with 6
  // heads passes; with 5 heads it leaves 4 and is refused.
  if (s.n_audio_head <= 0 || s.n_audio_state % s.n_audio_head != 0) return bad("bad audio heads");
  if (s.n_text_head <= 0 || s.n_text_state % s.n_text_head != 0) return bad("bad text heads");
  if (s.n_audio_layer <= 0 || s.n_text_layer <= 0) return bad("bad layer count");
  if (s.n_text_ctx <= 0 || s.n_mels <= 0) return bad("bad context or mel size");
  // Each layer needs more than a hundred bytes of tensor headers alone.
  const uint64_t max_layers = r.remaining() / 128;
  if (static_cast<uint64_t>(s.n_audio_layer) > max_layers ||
      static_cast<uint64_t>(s.n_text_layer) > max_layers)
    return bad("more layers than the file can hold");

  // A negative value would give a negative remainder below.
  if (s.ftype < 0) return bad("bad ftype");
  // The quantization version is stored in the upper part of ftype: 2008 % 1000 leaves 8, which is
  // Q5_0.
  const ggml_type wtype = weight_type_of(s.ftype % GGML_QNT_VERSION_FACTOR);
  if (wtype == GGML_TYPE_COUNT) return bad("unknown ftype");
  // Quantized rows are stored in whole blocks. With blocks of 256, as in Q4_K, a state of 384
  // leaves 128 over and is refused.
  if (s.n_audio_state % ggml_blck_size(wtype) != 0)
    return bad("state size does not fit the weight type");
  return s;
}

// Crosses each tensor found off a list of expected ones. An unknown name and a second copy both
// fail the same lookup, and whatever is left at the end is missing. On false, why holds the
// reason.
bool check_tensor_data(ModelReader& r, const ModelSizes& s, std::string& why) {
  std::unordered_map<std::string, std::vector<int64_t>> expected;
  for (auto& t : whisper_tensor_layout(s)) expected.emplace(t.name, t.ne);

  // Runs to the exact end of the file, so stray bytes after the last tensor are read as another
  // header and have to pass as one.
  while (r.remaining() > 0) {
    int32_t n_dims = 0, name_len = 0, ttype = 0;
    if (!r.value(n_dims) || !r.value(name_len) || !r.value(ttype)) {
      why = "tensor header cut short";
      return false;
    }
    // The type is checked before it is used to look up ggml's tables, and the name length before
    // memory is reserved for it.
    if (n_dims < 1 || n_dims > 4 || name_len < 1 || name_len > 256 || ttype < 0 ||
        ttype >= GGML_TYPE_COUNT) {
      why = "bad tensor header";
      return false;
    }
    const auto type = static_cast<ggml_type>(ttype);
    const int64_t blck = ggml_blck_size(type);
    const uint64_t type_size = ggml_type_size(type);
    // ggml gives zero sizes for types it has dropped; the block size is a divisor further down.
    if (blck <= 0 || type_size == 0) {
      why = "unsupported tensor type";
      return false;
    }
    std::vector<int64_t> ne(n_dims);
    int64_t nelements = 1;
    for (int i = 0; i < n_dims; ++i) {
      int32_t d = 0;
      if (!r.value(d) || d <= 0) {
        why = "bad tensor dimensions";
        return false;
      }
      ne[i] = d;
      nelements *= d;
      // Checked after each factor: the product so far and the next dimension both fit in 31 bits,
      // so the 64-bit multiplication cannot overflow.
      if (nelements > std::numeric_limits<int32_t>::max()) {
        why = "tensor too large";
        return false;
      }
    }
    std::string name(static_cast<size_t>(name_len), '\0');
    if (!r.read(name.data(), name.size())) {
      why = "tensor name cut short";
      return false;
    }
    auto it = expected.find(name);
    if (it == expected.end()) {
      why = "unexpected or repeated tensor " + name;
      return false;
    }
    // Both shapes are padded with ones to equal length, so {384} and {384, 1} match. The order of
    // the dimensions still counts.
    std::vector<int64_t> want = it->second;
    while (want.size() < ne.size()) want.push_back(1);
    while (ne.size() < want.size()) ne.push_back(1);
    if (ne != want) {
      why = "wrong shape of " + name;
      return false;
    }
    expected.erase(it);
    // Data size is whole blocks times bytes per block: 576000 elements in Q8_0 are 18000 blocks of
    // 34 bytes, or 612000 bytes.
    if (nelements % blck != 0 || !r.skip(static_cast<uint64_t>(nelements / blck) * type_size)) {
      why = "data of " + name + " cut short";
      return false;
    }
  }
  if (!expected.empty()) {
    // The map has no order, so this names one of the missing tensors, not necessarily the first in
    // the layout.
    why = "missing tensor " + expected.begin()->first;
    return false;
  }
  return true;
}

}  // namespace

std::expected<ModelSizes, std::string> check_model_file(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(sys::open_stream(path));
  if (!f) return bad(std::strerror(errno));
  // The length is measured by seeking to the end; the stream has to be back at the start before
  // the reader is made.
  if (sys::seek(f.get(), 0, SEEK_END) != 0) return bad("cannot seek");
  const int64_t end = sys::tell(f.get());
  if (end < 0 || sys::seek(f.get(), 0, SEEK_SET) != 0) return bad("cannot seek");

  ModelReader r(f.get(), static_cast<uint64_t>(end));
  auto sizes = check_header(r);
  if (!sizes) return sizes;
  const ModelSizes& s = *sizes;

  int32_t n_mel = 0, n_fft = 0;
  if (!r.value(n_mel) || !r.value(n_fft)) return bad("mel filters cut short");
  if (n_mel != s.n_mels || n_fft != kMelFftBins) return bad("mel filters do not match the header");
  // n_mel equals a header value already known to be positive, so the casts are sound, and the
  // product is formed in 64 bits.
  if (!r.skip(static_cast<uint64_t>(n_mel) * static_cast<uint64_t>(n_fft) * sizeof(float)))
    return bad("mel filters cut short");

  int32_t n_words = 0;
  if (!r.value(n_words) || n_words < 0) return bad("vocabulary cut short");
  // The words are stepped over, not stored. Each round uses at least the four bytes of its length
  // or fails, so a huge count stops at the end of the file. A word of length zero is accepted.
  for (int32_t i = 0; i < n_words; ++i) {
    uint32_t len = 0;
    if (!r.value(len) || !r.skip(len)) return bad("vocabulary cut short");
  }

  std::string why;
  if (!check_tensor_data(r, s, why)) return bad(why);
  return s;
}

}  // namespace vantle::voice
