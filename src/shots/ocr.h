#pragma once
// Text recognition of one screenshot: preparation of the picture, up to two
// engines (one per language), their lines merged and put in reading order.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shots/image.h"
#include "util/result.h"

namespace vantle::shots {

using platform::OcrLine;

inline constexpr int kOcrSideCap = 4000;
inline constexpr int kOcrFallbackLimit = 10000;

struct PreparedImage {
  Grey grey;
  double scale = 1.0;
  bool inverted = false;
};

// Grey, light background, longer side at most `max_side`, contrast when
// enlarged; the work shared out among `threads` threads.
PreparedImage prepare_for_ocr(const Image& img, int max_side, int threads = 1);
// How many threads the program prepares a picture with.
int preparation_threads();

// The language tags of the engines to use, first engine first; error text when none.
Result<std::vector<std::string>> choose_ocr_engines(platform::Ocr& ocr, platform::Desktop* desktop);

// Float comparison by total order (as the bits order them).
int total_cmp(float a, float b);
void sort_reading_order(std::vector<OcrLine>& lines);
std::vector<OcrLine> merge_ocr_lines(const std::vector<OcrLine>& a, const std::vector<OcrLine>& b);
std::vector<std::string> filter_ocr_lines(const std::vector<OcrLine>& lines);

// The whole job for one decoded picture: the joined text (not yet on the clipboard).
Result<std::string> recognize_image_text(platform::Ocr& ocr, platform::Desktop* desktop,
                                         const Image& img);

}  // namespace vantle::shots
