/*
 * Masks a secret wherever it occurs in a text.
 */
#include "util/secret_text.h"

namespace vantle {

std::string mask_secret(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(*secret, pos)) != std::string::npos) {
    text.replace(pos, secret->size(), "***");
    // Skips the asterisks: the secret "*" would otherwise match its own replacement forever.
    pos += 3;
  }
  return text;
}

}  // namespace vantle
