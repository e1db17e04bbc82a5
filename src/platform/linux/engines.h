#pragma once
// The screenshot engines of the Linux backend: the region-capture command,
// tesseract and the GTK drag source.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

struct Pix;

namespace vantle::shell {

class GtkUiLoop;
class GtkBarWindow;

// Words of a configured command line (no shell: split on blanks).
std::vector<std::string> capture_command_from(const char* configured);
// What to install when no capture tool is found: the known tools by name.
std::string missing_tool_hint();

// VANTLE_CAPTURE_COMMAND when set, else the first known tool found on PATH.
class CommandCapture final : public platform::ScreenCapture {
 public:
  explicit CommandCapture(platform::Processes& p) : processes_(p) {}
  Status start() override;

 private:
  platform::Processes& processes_;
};

// One tesseract instance per language, made on first use and kept.
class TesseractOcr final : public platform::Ocr {
 public:
  TesseractOcr();
  ~TesseractOcr() override;
  bool supports(const std::string& tag) override;
  std::optional<int> max_image_dimension() override { return std::nullopt; }
  Result<std::vector<platform::OcrLine>> recognize(const std::string& tag, const std::uint8_t* grey,
                                                   int width, int height) override;

  // The tesseract language of a tag ("ru" -> "rus"), empty when unknown.
  static std::string language_of(const std::string& tag);
  // A grey picture as the 8-bit Pix tesseract keeps it (null when out of memory).
  static Pix* grey_pix(const std::uint8_t* grey, int width, int height);

 private:
  struct Engine;
  Result<Engine*> engine(const std::string& lang);
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Engine>> engines_;
  std::map<std::string, bool> available_;
};

// Drags a file out of the bar window with GTK's drag source.
class GtkDragOut final : public platform::DragOut {
 public:
  GtkDragOut(GtkUiLoop& ui, GtkBarWindow& window) : ui_(ui), window_(window) {}
  Result<bool> drag(const platform::DragRequest& req) override;

 private:
  Result<bool> drag_ui(const platform::DragRequest& req);
  GtkUiLoop& ui_;
  GtkBarWindow& window_;
  bool running_ = false;  // UI thread only
};

}  // namespace vantle::shell
