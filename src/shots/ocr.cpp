/*
 * Turns a decoded picture into text. The picture becomes a grey, light-background image scaled to
 * suit the engine, one or two engines read it, and their lines are merged, sorted into reading
 * order, filtered and joined with newlines. The order of the engine tags carries through to the
 * merge, which treats the first list as the one to trust for Cyrillic. Row bands and the second
 * engine run on extra threads, and each stage waits for its threads before the next begins.
 */
#include "shots/ocr.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "platform/words.h"
#include "records/unicode.h"
#include "util/tr.h"
#include "util/utf8.h"

namespace vantle::shots {

PreparedImage prepare_for_ocr(const Image& img, int max_side, int threads) {
  PreparedImage out;
  Grey& g = out.grey;
  g.width = int(img.width);
  g.height = int(img.height);
  g.px.resize(std::size_t(img.width) * img.height);
  // Grey and the sum of grey in one pass, a band of rows a thread.
  const int bands = std::clamp(threads, 1, 64);
  // One slot for each band, so the threads never write to the same sum.
  std::vector<std::uint64_t> sums(std::size_t(bands), 0);
  in_row_bands(g.height, bands, [&](int band, int y0, int y1) {
    const std::size_t from = std::size_t(y0) * img.width, to = std::size_t(y1) * img.width;
    const std::uint8_t* p = img.rgba.data() + from * 4;
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < to; ++i, p += 4) {
      // The weights add up to 10000, so white stays 255, and pure red gives 2126 * 255 / 10000 =
      // 54. The largest sum, 2550000, fits in 32 bits. Alpha is ignored.
      auto v = std::uint8_t((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
      g.px[i] = v;
      sum += v;
    }
    sums[std::size_t(band)] = sum;
  });
  const std::uint64_t n = g.px.size();
  if (n > 0) {
    std::uint64_t sum = 0;
    for (auto s : sums) sum += s;
    // The mean is rounded down, so 127.9 counts as 127 and is inverted. A dark picture with a mean
    // of 40 ends up near 215. An empty picture skips this and is never marked as inverted.
    std::uint64_t mean = sum / std::max<std::uint64_t>(n, 1);
    if (mean < 128) {
      out.inverted = true;
      in_row_bands(g.height, bands, [&](int, int y0, int y1) {
        auto* p = g.px.data() + std::size_t(y0) * std::size_t(g.width);
        auto* e = g.px.data() + std::size_t(y1) * std::size_t(g.width);
        for (; p != e; ++p) *p = std::uint8_t(255 - *p);
      });
    }
  }
  const int m = std::clamp(max_side, 1, kOcrSideCap);
  const int longer = std::max({g.width, g.height, 1});
  // Enlarges at most three times. With a limit of 4000, a picture 800 wide would allow 5 but gets
  // 3 and becomes 2400 wide; one 8000 wide gets 0.5. `longer` is at least 1, so an empty picture
  // does not divide by zero.
  const double s = std::min(double(m) / double(longer), 3.0);
  out.scale = s;
  // Contrast by 30 when enlarged: a factor of 1.3 squared, in 32-bit floats.
  std::uint8_t lut[256];
  const float c = 1.6899998f;
  // Stretches values away from the middle, 127.5, and clips the ends: 200 becomes 250, and 50
  // would fall to about -3 and becomes 0.
  for (int p = 0; p < 256; ++p) {
    float v = ((float(p) / 255.0f - 0.5f) * c + 0.5f) * 255.0f;
    lut[p] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
  }
  const std::uint8_t* contrast = s > 1.0 ? lut : nullptr;
  // The lower clamp keeps thin pictures alive: 8000 by 1 at a scale of 0.5 would truncate to a
  // height of 0 and gets 1 instead.
  if (s != 1.0 && n > 0) {
    int w = std::clamp(int(std::trunc(g.width * s)), 1, m);
    int h = std::clamp(int(std::trunc(g.height * s)), 1, m);
    // The contrast step rides on the resize, row by row.
    g = resize_catmull_rom(g, w, h, threads, contrast);
  }
  return out;
}

// hardware_concurrency() may answer 0 when the count is unknown; the clamp makes that one thread.
int preparation_threads() {
  // A few passes over up to 16 megapixels: worth a few cores, not all of them.
  return std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
}

// Takes the first two supported tags in list order, so "en" is not asked for once "ru" and "en-US"
// are in. Russian has to stay first, because merge_ocr_lines prefers the first engine for Cyrillic
// lines.
Result<std::vector<std::string>> choose_ocr_engines(platform::Ocr& ocr,
                                                    platform::Desktop* desktop) {
  std::vector<std::string> tags;
  for (const char* tag : {"ru", "en-US", "en"}) {
    if (ocr.supports(tag)) tags.push_back(tag);
    if (tags.size() == 2) break;
  }
  // The interface language is a last resort, tried only when none of the fixed tags is supported.
  if (tags.empty() && desktop) {
    std::string lang = desktop->ui_language();
    if (!lang.empty() && ocr.supports(lang)) tags.push_back(lang);
  }
  if (tags.empty()) return fail(platform::word(platform::Word::OcrNoLanguage));
  return tags;
}

int total_cmp(float a, float b) {
  auto key = [](float f) {
    std::int32_t i = std::bit_cast<std::int32_t>(f);
    // For a negative float this flips every bit but the sign, so larger magnitudes sort lower: -2
    // comes before -1. Positive values keep their bits. NaN gets a fixed place too, so two values
    // always compare.
    return i ^ std::int32_t(std::uint32_t(i >> 31) >> 1);
  };
  std::int32_t x = key(a), y = key(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// The reading-order comparison; not transitive, so only the insertion and
// merge sorts below may use it.
bool reads_after(const OcrLine& p, const OcrLine& q) {
  // Tops closer than half the smaller height count as one row, ordered left to right. With heights
  // 20 and 30, tops 8 apart compare by x and tops 12 apart by y. With heights of 20 and tops at 0,
  // 8 and 16, each neighbouring pair shares a row but the outer two do not, which is why the
  // relation is not transitive.
  if (std::fabs(p.y - q.y) < 0.5f * std::min(p.h, q.h)) return total_cmp(p.x, q.x) > 0;
  return total_cmp(p.y, q.y) > 0;
}

// Swaps only when the left line strictly reads after the right one, so equal lines keep their
// order.
void insertion_sort(std::vector<OcrLine>& v, std::size_t lo, std::size_t hi) {
  for (std::size_t i = lo + 1; i < hi; ++i)
    for (std::size_t j = i; j > lo && reads_after(v[j - 1], v[j]); --j) std::swap(v[j - 1], v[j]);
}

void merge_sort(std::vector<OcrLine>& v, std::vector<OcrLine>& tmp, std::size_t lo,
                std::size_t hi) {
  // Since the comparison is not transitive, the result depends on which pairs get compared.
  // Changing this limit or the split point can change the order of the text.
  if (hi - lo <= 20) {
    insertion_sort(v, lo, hi);
    return;
  }
  std::size_t mid = lo + (hi - lo) / 2;
  merge_sort(v, tmp, lo, mid);
  merge_sort(v, tmp, mid, hi);
  std::size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) tmp[k++] = reads_after(v[i], v[j]) ? v[j++] : v[i++];
  while (i < mid) tmp[k++] = v[i++];
  while (j < hi) tmp[k++] = v[j++];
  for (std::size_t x = lo; x < hi; ++x) v[x] = std::move(tmp[x]);
}

float area(const OcrLine& l) {
  return l.w * l.h;
}

// The share of the smaller box that is covered. A 100x20 box at x 0 and a 50x20 box at x 60 share
// 40x20 = 800 of 1000, giving 0.8. The negated tests also turn NaN into 0, and the floor of 1
// prevents division by zero.
float overlap(const OcrLine& a, const OcrLine& b) {
  float iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  float ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (!(iw > 0) || !(ih > 0)) return 0;
  return iw * ih / std::max(1.0f, std::min(area(a), area(b)));
}

// Letters, and the Cyrillic letters of the Russian alphabet among them.
std::pair<int, int> letter_counts(const std::string& s) {
  int letters = 0, cyr = 0;
  for (char32_t c : utf8_to_u32(s)) {
    if (records::is_alphabetic(c)) {
      ++letters;
      // The two single codes are the upper and lower case of the letter yo, which lie outside the
      // continuous range of the other Russian letters.
      if (c == 0x401 || c == 0x451 || (c >= 0x410 && c <= 0x44f)) ++cyr;
    }
  }
  return {letters, cyr};
}

}  // namespace

void sort_reading_order(std::vector<OcrLine>& lines) {
  if (lines.size() <= 20) {
    insertion_sort(lines, 0, lines.size());
    return;
  }
  std::vector<OcrLine> tmp(lines.size());
  merge_sort(lines, tmp, 0, lines.size());
}

// Pairs each line of `a` with the free line of `b` that overlaps it most, and uses each line of
// `b` once at most. In a pair, `a` wins when at least half of its letters are Cyrillic; a line
// without letters, such as "123", comes from `b`. Lines without a partner are kept from both
// sides.
std::vector<OcrLine> merge_ocr_lines(const std::vector<OcrLine>& a, const std::vector<OcrLine>& b) {
  std::vector<bool> matched(b.size(), false);
  std::vector<OcrLine> out;
  for (const auto& la : a) {
    std::optional<std::size_t> best;
    float best_ov = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (matched[j]) continue;
      float ov = overlap(la, b[j]);
      // On equal overlap the later line of `b` wins.
      if (!best || total_cmp(ov, best_ov) >= 0) best = j, best_ov = ov;
    }
    if (best && best_ov > 0.5f) {
      matched[*best] = true;
      auto [letters, cyr] = letter_counts(la.text);
      if (letters > 0 && float(cyr) / float(letters) >= 0.5f)
        out.push_back(la);
      else
        out.push_back(b[*best]);
    } else {
      out.push_back(la);
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j)
    if (!matched[j]) out.push_back(b[j]);
  // Needed because leftover lines of `b` were appended at the end, wherever they stand in the
  // picture.
  sort_reading_order(out);
  return out;
}

std::vector<std::string> filter_ocr_lines(const std::vector<OcrLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    const std::u32string cps = utf8_to_u32(l.text);
    std::size_t lo = 0, hi = cps.size();
    while (lo < hi && is_unicode_space(cps[lo])) ++lo;
    while (hi > lo && is_unicode_space(cps[hi - 1])) --hi;
    // Drops a lone character unless it is a digit: "|" goes, "7" stays. Trimming serves this test
    // only; the kept text has its spaces, and blank lines pass through.
    if (hi - lo == 1 && !(cps[lo] >= '0' && cps[lo] <= '9')) continue;
    out.push_back(l.text);
  }
  return out;
}

Result<std::string> recognize_image_text(platform::Ocr& ocr, platform::Desktop* desktop,
                                         const Image& img) {
  // An engine that names no limit gets the fallback of 10000, which the next line still cuts to
  // kOcrSideCap.
  int m = ocr.max_image_dimension().value_or(kOcrFallbackLimit);
  PreparedImage prep = prepare_for_ocr(img, std::clamp(m, 1, kOcrSideCap), preparation_threads());
  auto tags = VANTLE_TRY(choose_ocr_engines(ocr, desktop));
  // Each language has its own engine, so the second reads on a thread of its
  // own while the first reads here; the first error in engine order wins.
  auto read = [&](const std::string& tag) {
    return ocr.recognize(tag, prep.grey.px.data(), prep.grey.width, prep.grey.height);
  };
  std::vector<Result<std::vector<OcrLine>>> results;
  if (tags.size() == 2) {
    // The lambda refers to locals of this function. get() waits for the thread, and the future's
    // destructor would wait too if the first read threw, so those locals outlive it.
    auto second = std::async(std::launch::async, read, tags[1]);
    results.push_back(read(tags[0]));
    results.push_back(second.get());
  } else {
    results.push_back(read(tags[0]));
  }
  std::vector<std::vector<OcrLine>> per_engine;
  for (auto& r : results) per_engine.push_back(VANTLE_TRY(std::move(r)));
  std::vector<OcrLine> lines =
      per_engine.size() == 2 ? merge_ocr_lines(per_engine[0], per_engine[1]) : per_engine[0];
  std::string text;
  bool first = true;
  for (const auto& t : filter_ocr_lines(lines)) {
    if (!first) text += "\n";
    text += t;
    first = false;
  }
  return text;
}

}  // namespace vantle::shots
