#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cfloat>
#include <cmath>
#include <filesystem>

#include "platform/linux/engines.h"

namespace vantle::shell {

struct TesseractOcr::Engine {
  std::mutex mu;  // one recognition at a time per instance
  tesseract::TessBaseAPI api;
};

TesseractOcr::TesseractOcr() = default;
TesseractOcr::~TesseractOcr() {
  for (auto& [_, e] : engines_) e->api.End();
}

std::string TesseractOcr::language_of(const std::string& tag) {
  std::string primary = tag.substr(0, tag.find_first_of("-_"));
  for (auto& c : primary) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The Russian engine also knows Latin letters, so English words do not come out as look-alike
  // Cyrillic.
  if (primary == "ru") return "rus+eng";
  if (primary == "en") return "eng";
  if (primary == "uk") return "ukr";
  if (primary == "de") return "deu";
  if (primary == "fr") return "fra";
  return {};
}

Result<TesseractOcr::Engine*> TesseractOcr::engine(const std::string& lang) {
  std::lock_guard lk(mu_);
  if (auto it = engines_.find(lang); it != engines_.end()) return it->second.get();
  auto e = std::make_unique<Engine>();
  if (e->api.Init(nullptr, lang.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    available_[lang] = false;
    return fail("tesseract has no data for the language " + lang);
  }
  e->api.SetPageSegMode(tesseract::PSM_AUTO);
  e->api.SetVariable("debug_file", "/dev/null");
  available_[lang] = true;
  Engine* raw = e.get();
  engines_[lang] = std::move(e);
  return raw;
}

bool TesseractOcr::supports(const std::string& tag) {
  std::string lang = language_of(tag);
  if (lang.empty()) return false;
  {
    std::lock_guard lk(mu_);
    if (auto it = available_.find(lang); it != available_.end()) return it->second;
  }
  return engine(lang).has_value();
}

Result<std::vector<platform::OcrLine>> TesseractOcr::recognize(const std::string& tag,
                                                               const std::uint8_t* grey, int width,
                                                               int height) {
  std::string lang = language_of(tag);
  if (lang.empty()) return fail("no text recognition for " + tag);
  Engine* e = VANTLE_TRY(engine(lang));
  std::lock_guard lk(e->mu);
  // One thread: tesseract's OpenMP teams spin for their peers, and on a busy
  // desktop that costs many times the work itself. Its loops ask for their
  // team size outright (num_threads), so only a zero nesting limit keeps
  // every region on this thread; both settings belong to the calling thread.
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
  e->api.SetImage(grey, width, height, 1, width);
  if (e->api.Recognize(nullptr) != 0) {
    e->api.Clear();
    return fail("tesseract could not recognise the image");
  }
  std::vector<platform::OcrLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(e->api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      if (it->Empty(tesseract::RIL_WORD)) continue;
      // The line's text from its words; its box the union of theirs.
      platform::OcrLine line;
      float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
      for (;;) {
        std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        int l = 0, t = 0, r = 0, b = 0;
        if (word && *word.get()) {
          if (!line.text.empty()) line.text += ' ';
          line.text += word.get();
          if (it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) {
            x0 = std::fmin(x0, float(l)), y0 = std::fmin(y0, float(t));
            x1 = std::fmax(x1, float(r)), y1 = std::fmax(y1, float(b));
          }
        }
        if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
        if (!it->Next(tesseract::RIL_WORD)) break;
      }
      if (line.text.empty()) continue;
      if (x1 >= x0 && y1 >= y0) line.x = x0, line.y = y0, line.w = x1 - x0, line.h = y1 - y0;
      lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  e->api.Clear();
  return lines;
}

}  // namespace vantle::shell
