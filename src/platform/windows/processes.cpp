/*
 * Starts programs, either to leave them running, to collect their output before a deadline, or to
 * talk to them over pipes. Those paths meet in launch, which resolves the program, builds the
 * command line and environment, and creates the process suspended so that it can join a job before
 * it runs. Callers pass in the child's ends of the pipes and must close their own copies
 * afterwards, since a reader sees the end only when the last write handle is gone. Reader threads
 * in run share a Collector with it and may outlive the call.
 */
#include "platform/windows/processes.h"

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/text.h"
#include "util/os.h"
#include "util/path_search.h"

namespace vantle::win {

using platform::RunOutput;
using platform::SpawnMode;
using platform::SpawnSpec;

std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument has to be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one
    // is doubled and the quote escaped.
    if (c == L'"')
      out.append(slashes * 2 + 1, L'\\');
    else
      out.append(slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  // Before the closing quote every backslash is doubled.
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // The program's own name ends at the next quote: no escapes there, and
      // a file name never holds a quote.
      line = L"\"" + argv[0] + L"\"";
      continue;
    }
    line += L' ';
    line += quote_argument(argv[i]);
  }
  return line;
}

namespace {

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

bool has_path_part(const std::string& program) {
  return program.find_first_of("/\\:") != std::string::npos;
}

std::optional<std::string> resolve(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash, backslash or colon is taken as a path and never looked up in PATH, so
  // C:tool is checked as a file relative to that drive's folder.
  if (has_path_part(program)) {
    if (!is_executable_file(program)) return std::nullopt;
    return os::path_to_utf8(
        std::filesystem::absolute(os::path_from_utf8(program)).lexically_normal());
  }
  auto path = os::get_env("PATH");
  auto found = search_path_value(program, path ? std::string_view(*path) : kDefaultSearchPath);
  if (!found) return std::nullopt;
  return os::path_to_utf8(std::filesystem::absolute(os::path_from_utf8(*found)).lexically_normal());
}

bool is_batch_file(const std::string& exe) {
  auto ext = upper(widen(os::path_to_utf8(os::path_from_utf8(exe).extension())));
  return ext == L".BAT" || ext == L".CMD";
}

// The command interpreter that runs a batch file reads these characters
// itself, whatever the quoting: such an argument cannot be passed safely.
bool unsafe_for_batch(const std::vector<std::string>& argv) {
  // Starts at 1 because the program's own name is not an argument.
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i].find_first_of("%^&|<>\"!\r\n") != std::string::npos) return true;
  return false;
}

// The environment block: the program's own with the requested changes. Names
// compare without regard to case, as Windows treats them.
std::optional<std::wstring> environment_block(const SpawnSpec& spec) {
  // With no changes asked for there is no block, and launch passes null so that the child inherits
  // this program's environment.
  if (spec.env_set.empty() && spec.env_unset.empty()) return std::nullopt;
  std::map<std::wstring, std::wstring> env;  // upper-case name -> "Name=value"
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      std::wstring entry(p);
      // Entries such as "=C:=C:\dir" (the current folder per drive) start with '='.
      auto eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      env[upper(entry.substr(0, eq))] = entry;
    }
    FreeEnvironmentStringsW(block);
  }
  // Removals come before additions, so a name in both lists ends up set.
  for (auto& name : spec.env_unset) env.erase(upper(widen(name)));
  for (auto& [name, value] : spec.env_set) {
    std::wstring wname = widen(name);
    env[upper(wname)] = wname + L"=" + widen(value);
  }
  std::wstring out;
  // The map hands the entries out sorted by upper-case name, the order Windows expects in a block.
  for (auto& [key, entry] : env) {
    out += entry;
    out.push_back(L'\0');
  }
  // Each entry ends in a null and one more null ends the block, as in A=1\0\0. An empty block
  // still needs two.
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// Closing the last handle to the job ends the processes in it. The breakaway flag lets a process
// inside it start a child outside it when it asks for that explicitly.
HANDLE new_kill_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  return job;
}

// Closed only by the system when this program ends, which ends its children.
HANDLE program_job() {
  static HANDLE job = new_kill_job();
  return job;
}

// The three standard handles of a child, inheritable; null = none given.
struct StdHandles {
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};

Handle open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose `child_end` is inheritable and whose other end is not.
Status make_pipe(Handle& read, Handle& write, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return fail(last_error_text());
  read.reset(r);
  write.reset(w);
  // The parent's end must not be inherited: a child holding a copy of it would keep its own pipe
  // open, and the end of the data would never be seen.
  SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

struct Started {
  Handle process;
  DWORD pid = 0;
};

// Starts the program suspended, puts it into `job` (when given), then lets
// it run. Only the standard handles given are inherited.
Result<Started> launch(const SpawnSpec& spec, const StdHandles* std_handles, HANDLE job) {
  if (spec.argv.empty() || spec.argv[0].empty()) return fail(std::string("no program given"));
  auto exe = resolve(spec.argv[0]);
  if (!exe) return fail(error_text(ERROR_FILE_NOT_FOUND));
  if (is_batch_file(*exe) && unsafe_for_batch(spec.argv))
    return fail(spec.argv[0] + ": these arguments cannot be passed safely to a batch file");

  std::vector<std::wstring> wargv;
  for (auto& a : spec.argv) wargv.push_back(widen(a));
  // Kept in a string of its own because CreateProcessW may write into the command line buffer it
  // is given.
  std::wstring line = command_line(wargv);
  std::wstring wexe = widen(*exe);
  auto env = environment_block(spec);
  std::wstring cwd = spec.cwd ? widen(*spec.cwd) : std::wstring();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // The attribute list keeps a pointer to this array rather than a copy, so the vector must stay
  // unchanged until the process has been created.
  std::vector<HANDLE> inherit;
  std::vector<char> attr_buf;
  if (std_handles) {
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std_handles->in;
    si.StartupInfo.hStdOutput = std_handles->out;
    si.StartupInfo.hStdError = std_handles->err;
    // Null handles are left out and a repeated one is listed once; spawn, for instance, passes the
    // same handle for output and error.
    for (HANDLE h : {std_handles->in, std_handles->out, std_handles->err})
      if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
    SIZE_T size = 0;
    // This first call is meant to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_buf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                  inherit.size() * sizeof(HANDLE), nullptr, nullptr))
      si.lpAttributeList = list;
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (si.lpAttributeList) flags |= EXTENDED_STARTUPINFO_PRESENT;
  switch (spec.mode) {
    case SpawnMode::Hidden:
      flags |= CREATE_NO_WINDOW;
      break;
    case SpawnMode::NewConsole:
      flags |= CREATE_NEW_CONSOLE;
      break;
    case SpawnMode::Detached:
      flags |= CREATE_NO_WINDOW | DETACHED_PROCESS;
      break;
  }
  // Outliving this program: out of any job this program itself runs in.
  DWORD breakaway = job ? 0 : CREATE_BREAKAWAY_FROM_JOB;

  PROCESS_INFORMATION pi{};
  auto create = [&](DWORD f) {
    return CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, std_handles ? TRUE : FALSE,
                          f, env ? env->data() : nullptr, spec.cwd ? cwd.c_str() : nullptr,
                          &si.StartupInfo, &pi);
  };
  BOOL ok = create(flags | breakaway);
  // A surrounding job may forbid breaking away, which shows as access denied. The program is then
  // started inside that job rather than not at all.
  if (!ok && breakaway && GetLastError() == ERROR_ACCESS_DENIED) ok = create(flags);
  // Read before the attribute list is deleted, as that call could overwrite the error.
  DWORD code = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return fail(error_text(code));
  Started s{Handle(pi.hProcess), pi.dwProcessId};
  Handle thread(pi.hThread);
  // The child has not run a single instruction yet, so whatever it starts later belongs to the job
  // too. Resuming it first would let an early grandchild slip out.
  if (job) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  return s;
}

// Reads a pipe to its end on a thread of its own.
struct Collector {
  // Guards the fields below, which the two reader threads and run share; cv is signalled when a
  // reader finishes.
  std::mutex mu;
  std::condition_variable cv;
  int open = 0;
  std::string out, err;
};

// Runs detached, so it holds shared ownership of the collector and the pipe: both must stay valid
// if run returns first. The lock is taken only to append, not during the blocking read. ReadFile
// fails once the last write end is closed, and that ends the loop.
void read_to_end(std::shared_ptr<Collector> c, std::shared_ptr<Handle> pipe,
                 std::string Collector::*into) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe->get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    std::lock_guard lk(c->mu);
    (c.get()->*into).append(buf, got);
  }
  std::lock_guard lk(c->mu);
  --c->open;
  c->cv.notify_all();
}

}  // namespace

// A new console gets no standard handles and no job. Hidden and detached programs read from and
// write to NUL, but only a hidden one joins the job that ends with this program. The returned
// number is the process id; the process handle is closed on return, which does not end the child.
Result<std::int64_t> WinProcesses::spawn(const SpawnSpec& spec) {
  bool hidden = spec.mode == SpawnMode::Hidden;
  Result<Started> started = fail(std::string());
  if (spec.mode == SpawnMode::NewConsole) {
    started = launch(spec, nullptr, nullptr);
  } else {
    Handle in = open_null(false), out = open_null(true);
    StdHandles std_handles{in.get(), out.get(), out.get()};
    started = launch(spec, &std_handles, hidden ? program_job() : nullptr);
  }
  if (!started) return fail(started.error());
  return static_cast<std::int64_t>(started->pid);
}

// Waits twice against one deadline, first for the child to exit, then for both output pipes to
// close. Missing either sets timed_out and ends the job; the output read so far is still returned,
// but no exit code is stored.
Result<RunOutput> WinProcesses::run(const SpawnSpec& spec, std::chrono::milliseconds timeout,
                                    const std::string& stdin_text) {
  auto collector = std::make_shared<Collector>();
  auto out_read = std::make_shared<Handle>(), err_read = std::make_shared<Handle>();
  Handle out_write, err_write, in_read, in_write;
  if (auto s = make_pipe(*out_read, out_write, false); !s) return fail(s.error());
  if (auto s = make_pipe(*err_read, err_write, false); !s) return fail(s.error());
  if (stdin_text.empty()) {
    // The child reads the end of its input at once, and in_write stays null, so no writer thread
    // is started below.
    in_read = open_null(false);
  } else if (auto s = make_pipe(in_read, in_write, true); !s) {
    return fail(s.error());
  }
  // The whole tree the child starts ends at the deadline, and with this program.
  Handle job(new_kill_job());
  StdHandles std_handles{in_read.get(), out_write.get(), err_write.get()};
  SpawnSpec hidden = spec;
  // Output is captured through pipes, so a console window would have nothing to show.
  if (hidden.mode == SpawnMode::NewConsole) hidden.mode = SpawnMode::Hidden;
  auto started = launch(hidden, &std_handles, job ? job.get() : program_job());
  if (!started) return fail(started.error());
  // The child has its own copies now. Keeping these write ends open would stop the readers from
  // ever seeing the end.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  // Set before the readers start, since each one takes one off when it finishes.
  collector->open = 2;
  std::thread(read_to_end, collector, out_read, &Collector::out).detach();
  std::thread(read_to_end, collector, err_read, &Collector::err).detach();
  if (in_write) {
    auto pipe = std::make_shared<Handle>(std::move(in_write));
    // Written on a separate thread, so a child that does not read its input cannot hold run past
    // the deadline. The pipe closes when the thread's function is destroyed, which tells the child
    // that its input has ended.
    std::thread([pipe, text = stdin_text] {
      std::size_t done = 0;
      DWORD wrote = 0;
      while (done < text.size() &&
             WriteFile(pipe->get(), text.data() + done,
                       static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20)),
                       &wrote, nullptr))
        done += wrote;
    }).detach();
  }

  RunOutput result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero because a negative count would turn into a huge wait: 30 ms past the
    // deadline would become 4294967266 ms.
    return static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
  };
  bool exited = WaitForSingleObject(started->process.get(), left_ms()) == WAIT_OBJECT_0;
  bool drained = false;
  if (exited) {
    // Until both pipes are closed: whatever still holds them is held to the deadline.
    std::unique_lock lk(collector->mu);
    drained = collector->cv.wait_until(lk, deadline, [&] { return collector->open == 0; });
  }
  if (!exited || !drained) {
    result.timed_out = true;
    if (job) TerminateJobObject(job.get(), 1);
    // Covers the child itself when no job of its own could be made. Termination is not immediate,
    // hence the wait that follows.
    TerminateProcess(started->process.get(), 1);
    WaitForSingleObject(started->process.get(), INFINITE);
    // The pipes break once every holder has ended; one that left the job
    // keeps its reader, which is left behind.
    std::unique_lock lk(collector->mu);
    collector->cv.wait_for(lk, std::chrono::seconds(2), [&] { return collector->open == 0; });
  } else {
    DWORD code = 0;
    GetExitCodeProcess(started->process.get(), &code);
    result.exit_code = static_cast<int>(code);
  }
  // Needed even now, as a reader left behind may still be appending.
  std::lock_guard lk(collector->mu);
  result.out = collector->out;
  result.err = collector->err;
  return result;
}

std::optional<std::string> WinProcesses::find_on_path(const std::string& program) {
  return resolve(program);
}

std::string WinProcesses::gh_install_command() const {
  return "winget install --id GitHub.cli";
}

namespace {

// A running helper whose input and output are the other ends of two pipes. It owns the process,
// and destroying the object closes the input, ends the process and waits until it is gone.
class WinPipedChild final : public platform::PipedChild {
 public:
  WinPipedChild(Started s, Handle in, Handle out)
      : process_(std::move(s.process)), in_(std::move(in)), out_(std::move(out)) {}
  ~WinPipedChild() override {
    close_pipes();
    terminate_and_wait();
  }

  Status write_all(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD wrote = 0;
      HANDLE h;
      {
        std::lock_guard lk(mu_);
        h = in_.get();
      }
      // The handle is null once close_pipes has run, and the write then fails as it would on a
      // broken pipe.
      if (!h) return fail(error_text(ERROR_BROKEN_PIPE));
      if (!WriteFile(h, bytes.data() + done,
                     static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20)),
                     &wrote, nullptr))
        return fail(last_error_text());
      done += wrote;
    }
    return {};
  }

  // Returns the text up to and including the newline, or without one when the limit is reached or
  // the output ends. An empty string therefore means the end, not a blank line, which comes back
  // as a lone newline.
  Result<std::string> read_line(std::size_t limit) override {
    std::string line;
    for (;;) {
      if (begin_ < end_) {
        const char* p = static_cast<const char*>(std::memchr(buf_ + begin_, '\n', end_ - begin_));
        // With ab, a newline and cd in the buffer, take is 3: the first line is returned and
        // begin_ stops at cd, which the next call starts from.
        std::size_t take = p ? static_cast<std::size_t>(p - (buf_ + begin_)) + 1 : end_ - begin_;
        take = std::min(take, limit - line.size());
        line.append(buf_ + begin_, take);
        begin_ += take;
        if ((!line.empty() && line.back() == '\n') || line.size() >= limit) return line;
      }
      DWORD got = 0;
      if (!ReadFile(out_.get(), buf_, sizeof buf_, &got, nullptr)) {
        DWORD code = GetLastError();
        // The child's end was closed or the read was cancelled; both count as the end of output
        // and hand back what was gathered.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_OPERATION_ABORTED) return line;
        return fail(error_text(code));
      }
      if (got == 0) return line;
      // Reached only when the buffer has been used up, so no unread bytes are overwritten.
      begin_ = 0;
      end_ = got;
    }
  }

  void close_pipes() override {
    std::lock_guard lk(mu_);
    in_.reset();
  }

  void terminate_and_wait() override {
    std::lock_guard lk(mu_);
    // The handle is dropped after the first call, so calling again, as the destructor does, has no
    // effect.
    if (process_) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), INFINITE);
      process_.reset();
    }
  }

 private:
  std::mutex mu_;
  Handle process_;
  Handle in_;
  Handle out_;
  char buf_[8192];
  // The unread bytes in buf_ run from begin_ up to, but not including, end_.
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

Result<std::unique_ptr<platform::PipedChild>> WinChildLauncher::start(
    const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(std::string("no program"));
  Handle in_read, in_write, out_read, out_write;
  if (auto s = make_pipe(in_read, in_write, true); !s) return fail(s.error());
  if (auto s = make_pipe(out_read, out_write, false); !s) return fail(s.error());
  Handle err = open_null(true);
  SpawnSpec spec;
  spec.argv = argv;
  StdHandles std_handles{in_read.get(), out_write.get(), err.get()};
  // The child's ends are local handles and close on return, which leaves the child as their
  // holder; read_line can then see the end when it exits.
  auto started = launch(spec, &std_handles, program_job());
  if (!started) return fail(started.error());
  return std::unique_ptr<platform::PipedChild>(
      new WinPipedChild(std::move(*started), std::move(in_write), std::move(out_read)));
}

}  // namespace vantle::win
