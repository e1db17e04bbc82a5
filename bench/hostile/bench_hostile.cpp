// Hostile HTML: 1 MB of each shape that once stalled or bloated the text
// conversion, through html_to_text and through the whole message-to-text
// path. Each shape runs in a child process of its own, so its peak memory
// (ru_maxrss) is its own. The floor, measured in the same run: gumbo alone
// (error recording off) on an ordinary 1 MB newsletter, and the peak of a
// child that converts nothing.
//
//   bench_hostile [runs] [KiB] [shape]   (a Release build; default 5 runs of 1024 KiB,
//                                       every shape or those whose name contains `shape`)
#include <fmt/format.h>
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mail/body_text.h"
#include "mail/html_text.h"

using Clock = std::chrono::steady_clock;

namespace {

std::size_t kSize = 1u << 20;  // 1 MB unless given

std::string fill(const std::string& head, const std::string& unit, const std::string& tail = "") {
  std::string s = head;
  while (s.size() + unit.size() + tail.size() <= kSize) s += unit;
  return s + tail;
}

// Links nested as deep as 1 MB allows, then all closed.
std::string nested_links() {
  const std::string open = "<a href=\"https://h.example\">t";
  std::size_t n = kSize / (open.size() + 4);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += open;
  for (std::size_t i = 0; i < n; ++i) s += "</a>";
  return s;
}

std::string deep_divs() {
  std::size_t n = kSize / 11;
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "<div>";
  s += "x";
  for (std::size_t i = 0; i < n; ++i) s += "</div>";
  return s;
}

std::string newsletter() {
  std::string h = "<html><body>";
  for (int n = 0; h.size() < kSize; ++n)
    h += fmt::format(
        "<table width=\"100%\"><tr><td><h2>Section {0}</h2><p>Paragraph {0} with <b>bold</b> "
        "and a <a href=\"https://www.example.com/item/{0}\">link</a>. &nbsp;Terms &amp; "
        "conditions.</p><ul><li>One</li><li>Two</li></ul></td></tr></table>\n",
        n);
  return h + "</body></html>";
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"stray end tags <div></span>", [] { return fill("", "<div></span>"); }},
      {"stray end tags <a></q>", [] { return fill("", "<a></q>"); }},
      {"nested links", nested_links},
      {"references past Unicode",
       [] { return fill("<p>", "a&#x80000000;b &#4294967296; ", "</p>"); }},
      {"parse errors (attributes, end tags, NULs)",
       [] { return fill("", std::string("<p a=1 a=2 <b></br></p =x>&#0;\0<!x>", 36)); }},
      {"deep nesting", deep_divs},
      {"ordinary newsletter", newsletter},
  };
  return all;
}

std::string as_message(const std::string& html) {
  return "From: a@example.com\r\nSubject: hostile\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html;
}

struct Stats {
  double median = 0, min = 0, max = 0;
};
Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Runs `work` `runs` times in a child; the times and the child's peak RSS.
struct Measured {
  Stats ms;
  long peak_kib = 0;
  bool ok = false;
};
Measured in_child(int runs, const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      work();
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (write(fds[1], &ms, sizeof ms) != sizeof ms) _exit(2);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<double> times;
  double ms;
  while (read(fds[0], &ms, sizeof ms) == sizeof ms) times.push_back(ms);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Measured m;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !times.empty();
  if (!times.empty()) m.ms = stats_of(times);
  m.peak_kib = ru.ru_maxrss;
  return m;
}

void row(const char* path, const Measured& m, long base_kib) {
  if (!m.ok) {
    fmt::print("  {:<16} FAILED\n", path);
    return;
  }
  fmt::print(
      "  {:<16} median {:8.1f} ms (min {:.1f}, max {:.1f})   peak {:6.1f} MB ({:+.1f} MB over the "
      "idle child)\n",
      path, m.ms.median, m.ms.min, m.ms.max, m.peak_kib / 1024.0, (m.peak_kib - base_kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (argc > 2) kSize = std::size_t(std::max(1, std::atoi(argv[2]))) << 10;
  std::string ordinary = newsletter();

  // Floors: a child that only builds its input, and gumbo alone on an ordinary message.
  Measured idle = in_child(1, [&] {
    volatile std::size_t n = ordinary.size();
    (void)n;
  });
  GumboOptions quiet = kGumboDefaultOptions;
  quiet.max_errors = 0;
  Measured gumbo = in_child(runs, [&] {
    GumboOutput* out = gumbo_parse_with_options(&quiet, ordinary.data(), ordinary.size());
    gumbo_destroy_output(&quiet, out);
  });
  fmt::print("floor ({} KiB ordinary newsletter, {} runs)\n", kSize >> 10, runs);
  row("idle child", idle, 0);
  row("gumbo alone", gumbo, idle.peak_kib);

  double worst_ms = 0, worst_mb = 0;
  std::string only = argc > 3 ? argv[3] : "";
  for (const Shape& s : shapes()) {
    if (std::string(s.name).find(only) == std::string::npos) continue;
    std::string html = s.make();
    std::string raw = as_message(html);
    fmt::print("{} ({} bytes)\n", s.name, html.size());
    Measured text = in_child(runs, [&] {
      auto t = vantle::mail::html_to_text(html);
      if (!t) std::abort();
    });
    Measured msg = in_child(runs, [&] {
      auto m = vantle::mail::message_body_text(1, raw, 0);
      volatile std::size_t n = m.text.size();
      (void)n;
    });
    row("html_to_text", text, idle.peak_kib);
    row("message to text", msg, idle.peak_kib);
    for (const Measured* m : {&text, &msg}) {
      worst_ms = std::max(worst_ms, m->ms.median);
      worst_mb = std::max(worst_mb, (m->peak_kib - idle.peak_kib) / 1024.0);
    }
  }
  fmt::print(
      "worst: median {:.1f} ms ({:.1f}x gumbo alone on an ordinary message), {:.1f} MB over the "
      "idle child\n",
      worst_ms, worst_ms / gumbo.ms.median, worst_mb);
  return 0;
}
