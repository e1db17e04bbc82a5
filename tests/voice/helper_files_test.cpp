// The helper's files as the system hands them over: sample bytes read exactly
// as written (no newline or end-of-file byte translation), and a model and
// audio under folder and file names that are not ASCII, driven through the
// command loop over real file descriptors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "helper.h"
#include "support/temp_dir.h"
#include "util/os.h"

namespace {

using vantle::test::read_file;
using vantle::test::TempDir;
using vantle::test::write_file;
namespace os = vantle::os;
namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path utf8_path(const fs::path& base, const std::string& name) {
  return base / os::path_from_utf8(name);
}

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

TEST(VoiceSampleFile, BytesComeBackExactlyAsWritten) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      // 0x1A ends a file read in the Windows text mode.
      {"end-of-file byte first", std::string("\x1A\x1A\x1A\x3C", 4) + std::string(8, '\x3C')},
      {"CR LF pairs", std::string("\r\n\r\n\r\n\x3C\x3C", 8)},
      {"lone LF and CR", std::string("\n\x00\x00\x3F\r\x00\x00\xBF", 8)},
      {"NUL bytes", std::string(8, '\0')},
      {"trailing bytes ignored", std::string("\x00\x00\x80\x3F\x1A\r\n", 7)},
      {"too short for a sample", std::string("\r\n\x1A", 3)},
      {"empty", std::string()},
  };
  TempDir dir;
  const fs::path folder = utf8_path(dir.path(), "Голос ü");
  fs::create_directory(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = utf8_path(folder, "звук.f32");
    write_file(file, c.bytes);
    auto samples = vantle::voice::read_sample_file(os::path_to_utf8(file));
    ASSERT_TRUE(samples) << samples.error();
    const std::vector<float> want = floats_of(c.bytes);
    ASSERT_EQ(samples->size(), want.size());
    if (!want.empty()) {
      EXPECT_EQ(std::memcmp(samples->data(), want.data(), want.size() * sizeof(float)), 0);
    }
  }
}

TEST(VoiceSampleFile, AMissingFileIsTheSystemsError) {
  TempDir dir;
  auto samples =
      vantle::voice::read_sample_file(os::path_to_utf8(utf8_path(dir.path(), "нет.f32")));
  ASSERT_FALSE(samples);
  EXPECT_TRUE(samples.error().ends_with("(os error 2)")) << samples.error();
}

#ifdef VOICE_MODEL_A
// What the generated model A says whatever it hears; its word ends in half a
// letter, which the helper replaces.
const std::string kSaysA = "a1067\xEF\xBF\xBD";

std::string tone_bytes(double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 440 * i / 16000.0));
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(float));
}

// Runs the command loop from a file of commands into a file of answers.
std::string run_loop(const fs::path& dir, const std::string& commands) {
  const fs::path in = dir / "commands.txt", out = dir / "answers.txt";
  write_file(in, commands);
  const int in_fd = os::open_read(in);
  const int out_fd = os::open_truncate(out);
  EXPECT_GE(in_fd, 0);
  EXPECT_GE(out_fd, 0);
  vantle::voice::run_command_loop(in_fd, out_fd);
  os::close_file(in_fd);
  os::close_file(out_fd);
  return read_file(out);
}

std::vector<json> answer_lines(const std::string& answers) {
  std::vector<json> lines;
  size_t start = 0;
  for (size_t nl; (nl = answers.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(json::parse(answers.substr(start, nl - start), nullptr, false));
  EXPECT_EQ(start, answers.size()) << "an answer without its line feed";
  EXPECT_EQ(answers.find('\r'), std::string::npos);
  return lines;
}

// Each folder: the model loads through its own name and a sample file there is
// read (one sample: under 100 ms, an empty text without running the model).
// Recognition itself runs once, in the last folder.
TEST(VoiceCommandLoop, ModelAndAudioUnderNonAsciiNames) {
  const char* folders[] = {"plain", "モデル ü", "Голос и речь"};
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path folder = utf8_path(dir.path(), name);
    fs::create_directory(folder);
    const fs::path model = utf8_path(folder, "модель tiny.bin");
    const fs::path blip = utf8_path(folder, "щелчок.f32");
    const fs::path tone = utf8_path(folder, "звук.f32");
    fs::copy_file(VOICE_MODEL_A, model);
    write_file(blip, std::string(4, '\0'));
    write_file(tone, tone_bytes(1.0));
    const bool recognise = std::string(name) == folders[std::size(folders) - 1];

    std::string commands =
        json{{"cmd", "load"}, {"model", os::path_to_utf8(model)}, {"threads", 2}}.dump() + "\r\n" +
        json{{"cmd", "transcribe"}, {"audio", os::path_to_utf8(blip)}, {"lang", "en"}}.dump() +
        "\r\n";
    if (recognise)
      commands +=
          json{{"cmd", "transcribe"}, {"audio", os::path_to_utf8(tone)}, {"lang", "en"}}.dump() +
          "\n";
    const std::string answers = run_loop(dir.path(), commands);
    const std::vector<json> lines = answer_lines(answers);
    ASSERT_EQ(lines.size(), recognise ? 3u : 2u) << answers;
    EXPECT_EQ(lines[0].value("ok", false), true) << answers;
    EXPECT_EQ(lines[1].value("ok", false), true) << answers;
    EXPECT_EQ(lines[1].value("text", std::string("<none>")), "") << answers;
    if (recognise) {
      EXPECT_EQ(lines[2].value("text", std::string("<none>")), kSaysA) << answers;
    }
  }
}
#endif

}  // namespace
