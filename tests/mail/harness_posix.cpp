// The peers on Linux: the CA through the openssl command, dovecot by fork
// and exec in a process group of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "harness.h"

namespace vantle::mail::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the XXXXXX in place, so the template must be a writable string; afterwards
  // it holds the real folder name.
  std::string tmpl = (fs::temp_directory_path() / "vantle-mail-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // dovecot's mail user must be able to walk into the folder.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

int run_shell(const std::string& command) {
  int rc = std::system(command.c_str());
  // -1 stands for a shell that ended by a signal or could not be started, so it cannot be mistaken
  // for an exit status (0 to 255).
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

namespace {

// Quotes a path for the shell, so spaces and most special characters pass unchanged. The path
// itself must not contain a single quote, which would end the quoting early.
std::string q(const fs::path& p) {
  std::string out(1, '\'');
  out += p.string();
  out += '\'';
  return out;
}

// The command's own output is thrown away; the exception carries only the command line.
void must(const std::string& command) {
  if (run_shell(command + " >/dev/null 2>&1") != 0) throw std::runtime_error("failed: " + command);
}

void make_key(const fs::path& key) {
  must("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + q(key));
}

// Makes a key, a signing request and then the certificate signed by `ca`. The host names go in
// through the extension file at the signing step, because that is where openssl takes them from
// here; the request carries only the CN. `cn` is placed inside single quotes, so it must not
// contain one.
void make_leaf(const fs::path& dir, const std::string& name, const std::string& cn,
               const std::string& san, const fs::path& ca, const fs::path& ca_key) {
  fs::path key = dir / (name + ".key"), csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
  make_key(key);
  must("openssl req -new -key " + q(key) + " -subj '/CN=" + cn + "' -out " + q(csr));
  write_text(
      ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Two days of validity outlast the 20 hours for which the TestCa constructor reuses a cached
  // set.
  must("openssl x509 -req -in " + q(csr) + " -CA " + q(ca) + " -CAkey " + q(ca_key) +
       " -CAcreateserial -days 2 -out " + q(dir / (name + ".pem")) + " -extfile " + q(ext));
}

void make_ca(const fs::path& dir, const std::string& name, const std::string& cn) {
  fs::path key = dir / (name + ".key");
  make_key(key);
  must("openssl req -x509 -new -key " + q(key) + " -subj '/CN=" + cn + "' -days 2 -out " +
       q(dir / (name + ".pem")));
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// free again once the socket closes, so another process may grab it before dovecot binds;
// Dovecot::start retries with a new port for that case.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace {

// Order matters: the CA must exist before the leaves it signs, and "done" is written last, so its
// presence means a full set and its modification time gives the set's age.
void make_all(const fs::path& d) {
  make_ca(d, "ca", "Vantle Test CA");
  make_ca(d, "other-ca", "Unrelated Test CA");
  make_leaf(d, "server", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", d / "ca.pem",
            d / "ca.key");
  make_leaf(d, "wrong", "wrong.test", "DNS:wrong.test", d / "ca.pem", d / "ca.key");
  make_key(d / "self.key");
  must("openssl req -x509 -new -key " + q(d / "self.key") +
       " -subj '/CN=localhost' -days 2 -addext " +
       "'subjectAltName=DNS:localhost,IP:127.0.0.1' -out " + q(d / "self.pem"));
  write_text(d / "done", "");
}

}  // namespace

TestCa::TestCa(const fs::path& cache) {
  if (cache.empty()) {
    dir = scratch.path();
    make_all(dir);
  } else {
    fs::create_directories(cache);
    dir = cache;
    // The lock file is separate from "done", which comes and goes. Parallel test processes wait
    // here until the holder has finished making the certificates. O_CLOEXEC keeps the openssl
    // children from inheriting the descriptor and with it a share in the lock.
    int lock = ::open((cache / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock the test CA cache");
    std::error_code ec;
    auto made = fs::last_write_time(cache / "done", ec);
    // An error means there is no finished set yet. A set is reused for up to 20 hours, which
    // leaves at least 28 of its 48 hours of validity.
    if (ec || fs::file_time_type::clock::now() - made > std::chrono::hours(20)) {
      // The marker goes before the files are remade, so a run that breaks off halfway leaves a set
      // that the next process makes again.
      fs::remove(cache / "done", ec);
      make_all(dir);
    }
    ::close(lock);  // releases the lock
  }
  use_dir(dir);
}

namespace {

// A negative pid addresses the whole process group. The loop ends when waitpid finds no child of
// that group left; an interrupted wait is simply repeated.
void stop_group(pid_t pid) {
  kill(-pid, SIGKILL);
  // dovecot's own children come back to this process (a subreaper) once
  // their master is gone; reap the whole group so no zombie stays behind.
  while (true) {
    pid_t r = waitpid(-pid, nullptr, 0);
    if (r < 0 && errno != EINTR) break;
  }
}

}  // namespace

Dovecot::Dovecot(const TestCa& ca, std::vector<MailUser> users, bool self_signed)
    : users_(std::move(users)) {
  const fs::path& d = dir_.path();
  bool root = geteuid() == 0;
  // As root, mail gets an unprivileged owner of its own; otherwise the current user owns it, since
  // only root may give files away.
  mail_uid_ = root ? 65534 : geteuid();
  mail_gid_ = root ? 65534 : getegid();
  fs::create_directories(d / "run");
  fs::create_directories(d / "state");
  std::string passwd;
  for (const MailUser& u : users_) {
    // One passwd-file line per user, e.g. tester:{PLAIN}secret::::::. A colon in the name or
    // password would shift the fields.
    passwd += u.name + ":{PLAIN}" + u.password + "::::::\n";
    for (const char* sub : {"new", "cur", "tmp"})
      fs::create_directories(d / "home" / u.name / "Maildir" / sub);
  }
  write_text(d / "passwd", passwd);
  // Runs after all maildirs exist, so that the recursive chown reaches each of them.
  if (root)
    must("chown -R " + std::to_string(mail_uid_) + ":" + std::to_string(mail_gid_) + " " +
         q(d / "home"));
  fs::copy_file(self_signed ? ca.self_cert : ca.server_cert, d / "server.pem");
  fs::copy_file(self_signed ? ca.self_key : ca.server_key, d / "server.key");
  conf_ = d / "dovecot.conf";
  start();
}

void Dovecot::start() {
  const fs::path& d = dir_.path();
  bool root = geteuid() == 0;
  // Each attempt takes a new port and rewrites the configuration. Only a failure whose log
  // mentions "in use" leads to another attempt.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    // Both variants end inside an open "service imap-login {" block; the tail of the configuration
    // below adds the listeners and closes it.
    std::string user_settings;
    if (root) {
      user_settings =
          "default_login_user = dovenull\n"
          "default_internal_user = dovecot\n"
          "service imap-login {\n  chroot = login\n";
    } else {
      // Without root dovecot can neither switch users nor chroot, so its services run as the
      // current user with chroot emptied. An id without a passwd or group entry is written as a
      // number.
      const passwd* pw = getpwuid(geteuid());
      const group* gr = getgrgid(getegid());
      std::string who = pw ? pw->pw_name : std::to_string(geteuid());
      std::string grp = gr ? gr->gr_name : std::to_string(getegid());
      user_settings = "default_login_user = " + who + "\ndefault_internal_user = " + who +
                      "\ndefault_internal_group = " + grp +
                      "\nservice stats {\n  unix_listener stats-reader {\n    mode = 0600\n  }\n"
                      "  unix_listener stats-writer {\n    mode = 0600\n  }\n}\n"
                      "service anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n";
    }
    std::string conf =
        "listen = 127.0.0.1\n"
        "base_dir = " +
        (d / "run").string() +
        "\n"
        "state_dir = " +
        (d / "state").string() +
        "\n"
        "log_path = " +
        (d / "dovecot.log").string() +
        "\n"
        "protocols = imap\n"
        "ssl = required\n"
        "ssl_min_protocol = TLSv1.2\n"
        "ssl_cert = <" +
        (d / "server.pem").string() +
        "\n"
        "ssl_key = <" +
        (d / "server.key").string() +
        "\n"
        "auth_mechanisms = plain\n"
        "auth_failure_delay = 0\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " +
        (d / "passwd").string() +
        "\n}\n"
        "userdb {\n  driver = static\n  args = uid=" +
        std::to_string(mail_uid_) + " gid=" + std::to_string(mail_gid_) +
        " home=" + (d / "home").string() +
        "/%u\n}\n"
        "mail_location = maildir:~/Maildir\n"
        "imap_idle_notify_interval = 2 mins\n" +
        user_settings +
        "  inet_listener imap {\n    port = 0\n  }\n"
        "  inet_listener imaps {\n    port = " +
        std::to_string(port_) + "\n    ssl = yes\n  }\n}\n";
    write_text(conf_, conf);

    // Makes orphaned descendants children of this process, which stop_group needs in order to wait
    // for them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      setpgid(0, 0);
      // The signal is tied to the thread that forked, so a Dovecot must be created on a thread
      // that outlives it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test takes dovecot with it
      std::string out = (d / "stdout.log").string();
      FILE* f = freopen(out.c_str(), "a", stdout);
      (void)f;
      // stderr joins stdout.log, which is read back to explain a failed start.
      dup2(fileno(stdout), 2);
      execlp("dovecot", "dovecot", "-F", "-c", conf_.c_str(), static_cast<char*>(nullptr));
      // Reached only if execlp failed, for instance because /usr/sbin is not in PATH.
      execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", conf_.c_str(), static_cast<char*>(nullptr));
      // _exit skips the exit handlers and stream buffers copied from the test process. The parent
      // sees the exit in its waitpid below.
      _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and kill(-pid) can
    // reach it.
    setpgid(pid, pid);
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool exited = false;
    while (std::chrono::steady_clock::now() < until) {
      int status;
      // Checked before the port, so a dovecot that has already died is not taken for ready because
      // something else listens there.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      if (port_open(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A throwing constructor never reaches ~Dovecot, so the group has to be stopped here.
    if (!exited) stop_group(pid_);
    pid_ = -1;
    std::string why = read_text(d / "stdout.log") + log();
    if (why.find("in use") == std::string::npos)
      throw std::runtime_error("dovecot did not start: " + why);
  }
  throw std::runtime_error("dovecot found no free port");
}

Dovecot::~Dovecot() {
  if (pid_ > 0) stop_group(pid_);
}

// The file is written in tmp/ and renamed when complete, so dovecot never sees half a message. The
// counter keeps names unique: the first is 1700000001.M1P<pid>.vantle, with ":2,S" added when it
// counts as read.
void Dovecot::add_message(const std::string& raw, bool seen, const std::string& user) {
  fs::path maildir = dir_.path() / "home" / user / "Maildir";
  unsigned n = ++counter_;
  std::string name = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P" +
                     std::to_string(getpid()) + ".vantle";
  fs::path tmp = maildir / "tmp" / name;
  write_text(tmp, raw);
  // Done before the rename, so the message is already readable by the mail user when it appears.
  if (geteuid() == 0 && chown(tmp.c_str(), mail_uid_, mail_gid_) != 0)
    throw std::runtime_error("chown failed");
  fs::rename(tmp, seen ? maildir / "cur" / (name + ":2,S") : maildir / "new" / name);
}

// Shares counter_ with add_message, so file names do not repeat. `user` goes to the shell unquoted
// and must be a plain word. The shell opens the message file for stdin, so the mail user needs no
// access to it.
void Dovecot::deliver(const std::string& raw, const std::string& user) {
  fs::path file = dir_.path() / ("deliver-" + std::to_string(++counter_) + ".eml");
  write_text(file, raw);
  must("doveadm -c " + q(conf_) + " save -u " + user + " < " + q(file));
}

std::string Dovecot::log() const {
  return read_text(dir_.path() / "dovecot.log");
}

}  // namespace vantle::mail::test
