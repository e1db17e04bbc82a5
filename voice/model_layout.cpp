/*
 * Turns header sizes into the list of tensors a whisper model of those sizes has to hold.
 * whisper_tensor_layout adds the encoder's tensors, then the decoder's, and leaves the repeated
 * layers to add_block. Sizes are used as given, without range checks: a zero or negative layer
 * count simply adds no blocks, and the list grows with the layer counts.
 */
#include "model_layout.h"

namespace vantle::voice {

namespace {

// Appends one attention group and, unless cross is set, the block's feed-forward tensors first. A
// plain call adds 15 tensors, a cross call 9.
void add_block(std::vector<TensorSpec>& out, const std::string& prefix, int64_t n_state,
               bool cross) {
  const std::string a = cross ? "cross_attn" : "attn";
  const std::string ln = cross ? "cross_attn_ln" : "attn_ln";
  if (!cross) {
    out.push_back({prefix + "mlp_ln.weight", {n_state}, TensorStore::F32});
    out.push_back({prefix + "mlp_ln.bias", {n_state}, TensorStore::F32});
    // The product is taken in int64_t, so no width that fits the header's int32_t can overflow it.
    // A width of 384 gives {384, 1536}.
    out.push_back({prefix + "mlp.0.weight", {n_state, 4 * n_state}, TensorStore::Weight});
    out.push_back({prefix + "mlp.0.bias", {4 * n_state}, TensorStore::F32});
    out.push_back({prefix + "mlp.2.weight", {4 * n_state, n_state}, TensorStore::Weight});
    out.push_back({prefix + "mlp.2.bias", {n_state}, TensorStore::F32});
  }
  out.push_back({prefix + ln + ".weight", {n_state}, TensorStore::F32});
  out.push_back({prefix + ln + ".bias", {n_state}, TensorStore::F32});
  out.push_back({prefix + a + ".query.weight", {n_state, n_state}, TensorStore::Weight});
  out.push_back({prefix + a + ".query.bias", {n_state}, TensorStore::F32});
  // The key projection has no bias, unlike query, value and out.
  out.push_back({prefix + a + ".key.weight", {n_state, n_state}, TensorStore::Weight});
  out.push_back({prefix + a + ".value.weight", {n_state, n_state}, TensorStore::Weight});
  out.push_back({prefix + a + ".value.bias", {n_state}, TensorStore::F32});
  out.push_back({prefix + a + ".out.weight", {n_state, n_state}, TensorStore::Weight});
  out.push_back({prefix + a + ".out.bias", {n_state}, TensorStore::F32});
}

}  // namespace

std::vector<TensorSpec> whisper_tensor_layout(const ModelSizes& s) {
  std::vector<TensorSpec> out;
  const int64_t as = s.n_audio_state;
  const int64_t ts = s.n_text_state;
  out.push_back({"encoder.positional_embedding", {as, s.n_audio_ctx}, TensorStore::F32});
  out.push_back({"encoder.conv1.weight", {3, s.n_mels, as}, TensorStore::Conv});
  // This bias has two dimensions, {1, as}, where the block biases have one.
  out.push_back({"encoder.conv1.bias", {1, as}, TensorStore::F32});
  out.push_back({"encoder.conv2.weight", {3, as, as}, TensorStore::Conv});
  out.push_back({"encoder.conv2.bias", {1, as}, TensorStore::F32});
  out.push_back({"encoder.ln_post.weight", {as}, TensorStore::F32});
  out.push_back({"encoder.ln_post.bias", {as}, TensorStore::F32});
  for (int i = 0; i < s.n_audio_layer; ++i)
    add_block(out, "encoder.blocks." + std::to_string(i) + ".", as, false);

  out.push_back({"decoder.positional_embedding", {ts, s.n_text_ctx}, TensorStore::F32});
  out.push_back({"decoder.token_embedding.weight", {ts, s.n_vocab}, TensorStore::Weight});
  out.push_back({"decoder.ln.weight", {ts}, TensorStore::F32});
  out.push_back({"decoder.ln.bias", {ts}, TensorStore::F32});
  for (int i = 0; i < s.n_text_layer; ++i) {
    const std::string prefix = "decoder.blocks." + std::to_string(i) + ".";
    // Both calls share the prefix without name clashes, because the cross call uses its own
    // attention names and skips the mlp tensors.
    add_block(out, prefix, ts, false);
    add_block(out, prefix, ts, true);
  }
  return out;
}

}  // namespace vantle::voice
