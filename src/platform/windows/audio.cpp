/*
 * Opens the default microphone and feeds its frames to a callback until the stream object is
 * destroyed. start turns away formats it does not offer, then builds a WasapiStream, whose thread
 * does all the COM work for that stream, and waits on a promise to learn whether it opened. From
 * then on the thread polls for packets, hands each to the data callback, and calls the error
 * callback once if reading fails. Destruction sets a flag and joins the thread, so no callback
 * runs afterwards.
 */
#include "platform/windows/audio.h"

#include <windows.h>
// After windows.h, which they need.
#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/windows/text.h"

namespace vantle::win {
namespace {

using platform::InputConfig;
using platform::SampleFormat;

// Owns one COM reference and releases it at the end of the scope. put() does not release a pointer
// already held, so use it on an empty one, and pass the object by reference because a copy adds no
// reference.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// COM for the calling thread, for as long as it lives.
struct Apartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~Apartment() {
    // Initialization fails when the thread is already in a single-threaded apartment; that one
    // belongs to someone else and must not be closed here.
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

std::string hr_text(HRESULT hr) {
  return error_text(static_cast<DWORD>(hr));
}

HRESULT default_client(Com<IAudioClient>& client) {
  Com<IMMDeviceEnumerator> devices;
  HRESULT hr =
      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(devices.put()));
  if (FAILED(hr)) return hr;
  Com<IMMDevice> device;
  hr = devices->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
  if (FAILED(hr)) return hr;
  return device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                          reinterpret_cast<void**>(client.put()));
}

InputConfig config_of(const WAVEFORMATEX* f) {
  InputConfig c;
  c.channels = f->nChannels;
  c.rate = f->nSamplesPerSec;
  GUID sub{};
  // 22 bytes is what WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX. With a smaller cbSize there is no
  // SubFormat to read, so the cast must wait for this test.
  bool ext = f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22;
  if (ext) sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat;
  bool is_float = f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                  (ext && IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
  bool is_pcm =
      f->wFormatTag == WAVE_FORMAT_PCM || (ext && IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM));
  if (is_float && f->wBitsPerSample == 32) {
    c.format = SampleFormat::F32;
    c.format_name = "f32";
  } else if (is_pcm && f->wBitsPerSample == 16) {
    c.format = SampleFormat::I16;
    c.format_name = "i16";
  } else {
    c.format = SampleFormat::Other;
    // The name still tells what the device has: 24-bit integer samples give "i24", an unknown
    // encoding with 32 bits gives "?32".
    c.format_name = (is_float ? "f" : is_pcm ? "i" : "?") + std::to_string(f->wBitsPerSample);
  }
  return c;
}

WAVEFORMATEXTENSIBLE format_of(const InputConfig& c) {
  WAVEFORMATEXTENSIBLE f{};
  bool is_float = c.format == SampleFormat::F32;
  WORD bits = is_float ? 32 : 16;
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = c.channels;
  f.Format.nSamplesPerSec = c.rate;
  f.Format.wBitsPerSample = bits;
  // For two float channels at 48000 Hz a frame is 2 * 32 / 8 = 8 bytes, and a second is 48000 * 8
  // = 384000 bytes.
  f.Format.nBlockAlign = static_cast<WORD>(c.channels * bits / 8);
  f.Format.nAvgBytesPerSec = c.rate * f.Format.nBlockAlign;
  f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask =
      c.channels == 1 ? SPEAKER_FRONT_CENTER : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
  f.SubFormat = is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

class WasapiStream final : public platform::InputStream {
 public:
  // Opens and starts the stream on its own thread; `opened` tells how that went.
  WasapiStream(const InputConfig& cfg, platform::AudioCapture::DataCallback data,
               platform::AudioCapture::ErrorCallback error,
               std::promise<std::optional<platform::AudioCapture::StartError>>& opened) {
    thread_ = std::thread([this, cfg, data = std::move(data), error = std::move(error), &opened] {
      // Declared before the COM pointers so that it is destroyed after them; they must be released
      // while COM is still up.
      Apartment com;
      Com<IAudioClient> client;
      HRESULT hr = default_client(client);
      auto format = format_of(cfg);
      // Each step runs only if the one before succeeded, so the first failing code is the one
      // reported.
      if (SUCCEEDED(hr))
        hr = client->Initialize(
            AUDCLNT_SHAREMODE_SHARED,
            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
            2'000'000 /* 200 ms in 100 ns units */, 0, &format.Format, nullptr);
      Com<IAudioCaptureClient> capture;
      if (SUCCEEDED(hr))
        hr = client->GetService(__uuidof(IAudioCaptureClient),
                                reinterpret_cast<void**>(capture.put()));
      // The flag in StartError marks the stage: true when the stream could not be set up, false
      // when it was set up but did not start.
      if (FAILED(hr)) {
        opened.set_value(platform::AudioCapture::StartError{true, hr_text(hr)});
        return;
      }
      hr = client->Start();
      if (FAILED(hr)) {
        opened.set_value(platform::AudioCapture::StartError{false, hr_text(hr)});
        return;
      }
      // The promise is a local of start, which may return as soon as this is set; opened must not
      // be touched after this line.
      opened.set_value(std::nullopt);
      const std::size_t frame_bytes = format.Format.nBlockAlign;
      std::vector<BYTE> silence;
      while (!stop_.load()) {
        UINT32 packet = 0;
        hr = capture->GetNextPacketSize(&packet);
        // Drains every waiting packet before sleeping again; a size of 0 means the queue is empty.
        while (SUCCEEDED(hr) && packet > 0 && !stop_.load()) {
          BYTE* bytes = nullptr;
          UINT32 frames = 0;
          DWORD flags = 0;
          hr = capture->GetBuffer(&bytes, &frames, &flags, nullptr, nullptr);
          if (FAILED(hr)) break;
          // With this flag the buffer's contents are to be ignored. Zeros of the same length go
          // out instead, so the receiver's timing holds: 480 frames of 8 bytes make 3840 zero
          // bytes.
          if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
            silence.assign(frames * frame_bytes, 0);
            bytes = silence.data();
          }
          // The bytes are valid only during this call, as the buffer is given back right after it;
          // the callback has to copy what it keeps.
          data(bytes, frames);
          capture->ReleaseBuffer(frames);
          hr = capture->GetNextPacketSize(&packet);
        }
        if (FAILED(hr)) {
          error(hr_text(hr));
          break;  // the stream delivers nothing more
        }
        Sleep(10);  // the engine fills its buffer in 10 ms periods
      }
      client->Stop();
    });
  }
  // Must not run on the stream's own thread, for instance from a callback, because the join would
  // wait for itself.
  ~WasapiStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

bool WasapiCapture::has_default_input() {
  Apartment com;
  Com<IAudioClient> client;
  // Activating a client is enough for the answer; no stream is opened.
  return SUCCEEDED(default_client(client));
}

Result<InputConfig> WasapiCapture::default_input_config() {
  Apartment com;
  Com<IAudioClient> client;
  HRESULT hr = default_client(client);
  if (FAILED(hr)) return fail(hr_text(hr));
  WAVEFORMATEX* mix = nullptr;
  hr = client->GetMixFormat(&mix);
  if (FAILED(hr)) return fail(hr_text(hr));
  auto c = config_of(mix);
  CoTaskMemFree(mix);
  return c;
}

std::expected<std::unique_ptr<platform::InputStream>, platform::AudioCapture::StartError>
WasapiCapture::start(const InputConfig& cfg, DataCallback data, ErrorCallback error) {
  // format_of turns everything that is not F32 into 16-bit, so other formats have to be stopped
  // here.
  if (cfg.format != SampleFormat::F32 && cfg.format != SampleFormat::I16)
    return std::unexpected(StartError{true, "only 32-bit float and 16-bit capture is offered"});
  std::promise<std::optional<StartError>> opened;
  auto result = opened.get_future();
  auto stream = std::make_unique<WasapiStream>(cfg, std::move(data), std::move(error), opened);
  // Blocks until the thread has reported, which keeps the reference to opened valid. On failure
  // the stream's destructor joins the thread, which is already ending.
  if (auto failed = result.get()) return std::unexpected(*failed);
  return std::unique_ptr<platform::InputStream>(std::move(stream));
}

}  // namespace vantle::win
