/*
 * Reads, watches and owns the X11 CLIPBOARD selection on a connection, a hidden window and a
 * thread of its own. Public methods that need X queue a job through Impl::call() and wait; the
 * service thread runs the jobs between X events, so the connection and the stored items are
 * touched by one thread at a time. A job that waits for another program's answer keeps handling
 * other events meanwhile, so pastes from our content go on. open() prepares everything before the
 * thread starts, and the destructor joins the thread before it closes the connection.
 */
#include "platform/linux/clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11.h"

namespace vantle::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaxTransfer = 256u << 20;  // bytes read from another owner
constexpr std::size_t kChunk = 256u << 10;        // INCR piece when we serve
constexpr auto kReadLimit = 1500ms;               // per conversion, between INCR pieces too

const char* const kTextType = "text/plain;charset=utf-8";
const char* const kTextAliases[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                    "text/plain"};

// Targets that describe the selection rather than hold content.
bool meta_target(const std::string& t) {
  // snapshot() must not convert these: asking for DELETE, for one, tells the owner to delete the
  // selected content.
  return t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE" || t == "SAVE_TARGETS" ||
         t == "DELETE" || t == "INSERT_SELECTION" || t == "INSERT_PROPERTY" || t.starts_with("_");
}

}  // namespace

// Once the thread runs, only it uses dpy, until the destructor has joined it. mu guards jobs and
// stop and nothing else.
struct ClipboardService::Impl {
  Display* dpy = nullptr;
  Window win = 0;
  // The server assigns extension event numbers at run time; this is the base XFixes got.
  int fixes_event = 0;
  // An eventfd that ends the poll in loop() when a job is queued or a stop is requested.
  int wake = -1;
  // The service's change counter, set before the thread starts.
  std::atomic<std::uint64_t>* seq = nullptr;
  Atom clipboard = 0, targets = 0, timestamp = 0, incr = 0, utf8 = 0, prop = 0, stamp_prop = 0,
       atom_pair = 0;

  // Our content, served while we own the selection (service thread only).
  platform::ClipboardItems items;
  // The server time at which we took the selection, given to clients that ask for TIMESTAMP.
  Time owned_since = CurrentTime;
  // Atomic because is_ours() reads it from other threads without queueing a job.
  std::atomic<bool> owned{false};

  // INCR transfers we are serving: (requestor, property) -> what is left.
  struct Outgoing {
    Atom type;
    std::string data;
    std::size_t sent = 0;
    // When the last piece went out; expire_outgoing() measures from here.
    Clock::time_point last;
  };
  std::map<std::pair<Window, Atom>, Outgoing> outgoing;

  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  std::thread thread;
  bool stop = false;

  // False makes the server create a name it does not know yet.
  Atom atom(const std::string& name) { return XInternAtom(dpy, name.c_str(), False); }
  std::string name_of(Atom a) {
    char* n = XGetAtomName(dpy, a);
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
  }

  // Runs fn on the service thread and waits for it.
  template <typename T>
  T call(std::function<T()> fn, T on_timeout) {
    // Must not be used from the service thread: it would wait for a job that only it can run.
    struct Box {
      std::mutex m;
      std::condition_variable cv;
      std::optional<T> v;
    };
    // Shared, because the caller may give up while the job is still queued or running; the late
    // result then still has a place to go.
    auto box = std::make_shared<Box>();
    {
      std::lock_guard lk(mu);
      jobs.push_back([box, fn = std::move(fn)] {
        // Runs without the box's lock, which is held only to store the value.
        T v = fn();
        std::lock_guard l(box->m);
        box->v.emplace(std::move(v));
        box->cv.notify_all();
      });
    }
    // Written after the job is in the queue. The eventfd keeps its count, so the wake is not lost
    // when the thread is not in poll yet.
    std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
    std::unique_lock lk(box->m);
    // A timeout does not cancel the job: it can still run and take effect later.
    if (!box->cv.wait_for(lk, 20s, [&] { return box->v.has_value(); })) return on_timeout;
    return std::move(*box->v);
  }

  void loop() {
    const int xfd = ConnectionNumber(dpy);
    for (;;) {
      {
        std::unique_lock lk(mu);
        if (stop) return;
      }
      // Xlib may already have read events into its own queue, where poll on the socket cannot see
      // them, so the queue is emptied first.
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle(ev);
      }
      run_jobs();
      expire_outgoing();
      // The one-second limit lets stalled transfers expire even when nothing arrives.
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake, POLLIN, 0}};
      ::poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        // One read resets the counter, so several wakes collapse into one; run_jobs() then empties
        // the whole queue.
        std::uint64_t n;
        (void)::read(wake, &n, sizeof n);
      }
    }
  }

  void run_jobs() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lk(mu);
        if (jobs.empty()) return;
        // Taken out under the lock but run without it, so callers can queue more work while a job
        // waits for X.
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  void expire_outgoing() {
    auto now = Clock::now();
    // A requestor that went away never deletes its property; after 10 s without progress its data
    // is dropped.
    std::erase_if(outgoing, [&](const auto& kv) { return now - kv.second.last > 10s; });
  }

  // Waits for an event that `match` accepts, handling every other one.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& match,
                                 std::chrono::milliseconds limit) {
    // A fixed deadline: unrelated events do not extend the wait.
    const auto deadline = Clock::now() + limit;
    const int xfd = ConnectionNumber(dpy);
    for (;;) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        // A matched event goes to the caller only and is not passed to handle().
        if (match(ev)) return ev;
        handle(ev);
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Checked after the queue is empty, so an answer that is already here wins over the
      // deadline.
      if (left <= 0) return std::nullopt;
      // Watches only the X socket: jobs queued meanwhile wait until the current one has finished.
      pollfd fd = {xfd, POLLIN, 0};
      ::poll(&fd, 1, int(std::min<long long>(left, 100)));
    }
  }

  void handle(const XEvent& ev) {
    if (ev.type == fixes_event + XFixesSelectionNotify) {
      auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      // Notices that name our own window are skipped because take() has already counted that
      // change. Any other owner, or none, means that our content is no longer the current one.
      if (n.selection == clipboard && n.owner != win) {
        owned = false;
        seq->fetch_add(1);
      }
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        serve(ev.xselectionrequest);
        break;
      case SelectionClear:
        // The counter is left alone here; the XFixes notice about the new owner moves it.
        if (ev.xselectionclear.selection == clipboard) owned = false;
        break;
      case PropertyNotify:
        // A requestor deletes the property once it has read a piece, which asks for the next.
        // Deletions on our own window arrive here too and match no transfer.
        if (ev.xproperty.state == PropertyDelete)
          continue_incr(ev.xproperty.window, ev.xproperty.atom);
        break;
      default:
        break;
    }
  }

  // The bytes we answer for a target, when we have it.
  std::optional<std::pair<Atom, std::string>> content_for(Atom target) {
    // An exact type match goes before the text aliases. TEXT leaves the encoding to the owner, so
    // the answer names the concrete type UTF8_STRING instead.
    std::string t = name_of(target);
    for (const auto& it : items)
      if (it.type == t) return std::pair{t == "TEXT" ? utf8 : target, it.data};
    // Our text also answers the usual aliases.
    if (std::find(std::begin(kTextAliases), std::end(kTextAliases), t) != std::end(kTextAliases))
      for (const auto& it : items)
        if (it.type == kTextType) return std::pair{t == "TEXT" ? utf8 : target, it.data};
    // serve() turns this into a refusal.
    return std::nullopt;
  }

  // The answer to TARGETS. With only text/plain;charset=utf-8 stored, the list has seven entries:
  // TARGETS, TIMESTAMP, that type, and the four aliases that are not in it yet.
  std::vector<Atom> offered() {
    std::vector<Atom> out = {targets, timestamp};
    bool text = false;
    for (const auto& it : items) {
      out.push_back(atom(it.type));
      if (it.type == kTextType) text = true;
    }
    if (text)
      for (const char* a : kTextAliases) {
        Atom x = atom(a);
        if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
      }
    return out;
  }

  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Stays None unless a branch below stores an answer; None tells the requestor that it was
    // refused. A reply is sent either way, so the requestor need not run into its own timeout.
    reply.property = None;
    Atom property = req.property != None ? req.property : req.target;  // obsolete clients
    if (req.selection == clipboard && owned) {
      if (req.target == targets) {
        auto list = offered();
        // Xlib takes 32-bit property items as an array of long, which is also the size of an Atom,
        // whatever the width of long.
        XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        reply.property = property;
      } else if (req.target == timestamp) {
        long t = long(owned_since);
        XChangeProperty(dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
      } else if (auto c = content_for(req.target)) {
        // Exactly 256 KiB still goes out in one piece.
        if (c->second.size() > kChunk) {
          // Large: announce INCR and send pieces as the requestor deletes the property.
          long size = long(c->second.size());
          // Selected before the announcement is written, so that the requestor's first deletion
          // cannot be missed.
          XSelectInput(dpy, req.requestor, PropertyChangeMask);
          XChangeProperty(dpy, req.requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          // A new request for the same window and property replaces an unfinished one.
          outgoing[{req.requestor, property}] =
              Outgoing{c->first, std::move(c->second), 0, Clock::now()};
        } else {
          XChangeProperty(dpy, req.requestor, property, c->first, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(c->second.data()),
                          int(c->second.size()));
        }
        reply.property = property;
      }
    }
    // Sent after the property is in place, since the requestor reads it as soon as this arrives.
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }

  void continue_incr(Window w, Atom property) {
    auto it = outgoing.find({w, property});
    if (it == outgoing.end()) return;
    Outgoing& o = it->second;
    // 600 KiB go out as 256, 256 and 88 KiB, then as an empty piece. The first call comes when the
    // requestor deletes the INCR announcement, the last when it deletes the 88 KiB.
    std::size_t n = std::min(kChunk, o.data.size() - o.sent);
    XChangeProperty(dpy, w, property, o.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.data.data() + o.sent), int(n));
    o.sent += n;
    o.last = Clock::now();
    // The empty property just written marks the end. Erasing comes last because o refers into the
    // map entry.
    if (n == 0) {
      XSelectInput(dpy, w, NoEventMask);
      outgoing.erase(it);
    }
    XFlush(dpy);
  }

  // A server timestamp: a zero-length append to our own window.
  Time server_time() {
    // Even an empty append makes the server send a PropertyNotify with its current time. This
    // relies on the event mask that open() sets on the window.
    XChangeProperty(dpy, win, stamp_prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy);
    auto ev = wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win &&
                 e.xproperty.atom == stamp_prop;
        },
        1s);
    return ev ? ev->xproperty.time : CurrentTime;
  }

  Status take(const platform::ClipboardItems& next) {
    if (next.empty()) {
      items.clear();
      // Gives up the selection only when we hold it; when another program does, its content stays.
      if (owned || XGetSelectionOwner(dpy, clipboard) == win)
        XSetSelectionOwner(dpy, clipboard, None, server_time());
      owned = false;
      seq->fetch_add(1);
      XFlush(dpy);
      return {};
    }
    // Stored before the selection is claimed, so the first request already finds the content.
    items = next;
    Time t = server_time();
    XSetSelectionOwner(dpy, clipboard, win, t);
    // XSetSelectionOwner reports no result, and the server ignores a request with an outdated
    // time; asking for the owner is the only way to know.
    if (XGetSelectionOwner(dpy, clipboard) != win) {
      owned = false;
      return fail("the X server did not give us the clipboard");
    }
    owned_since = t;
    owned = true;
    // Counted by hand, as handle() skips the notice for our own window.
    seq->fetch_add(1);
    XFlush(dpy);
    return {};
  }

  // One property read; deletes it. Fails on a read error.
  Result<std::pair<Atom, std::string>> read_property(Window w, Atom p) {
    std::string out;
    Atom type = None;
    long offset = 0;
    for (;;) {
      Atom actual = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      // Offset and length count 32-bit units, so one round fetches at most 4 MiB. The property is
      // not deleted here, because more rounds may follow.
      if (XGetWindowProperty(dpy, w, p, offset, 1 << 20, False, AnyPropertyType, &actual, &format,
                             &n, &after, &data) != Success)
        return fail("the clipboard property cannot be read");
      type = actual;
      // Xlib hands out 32-bit items as long, which takes 8 bytes each on 64-bit Linux.
      std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
      if (data && n) out.append(reinterpret_cast<char*>(data), n * unit);
      if (data) XFree(data);
      if (out.size() > kMaxTransfer) return fail("the clipboard content is too large");
      if (after == 0) break;
      offset += long(n * unit / 4);
    }
    // During an INCR transfer this deletion is the signal for the owner to write the next piece.
    XDeleteProperty(dpy, w, p);
    XFlush(dpy);
    return std::pair{type, out};
  }

  // Converts the selection to `target`; nullopt when the owner refuses it.
  Result<std::optional<std::string>> convert(Atom target) {
    // Removes what an earlier, failed conversion may have left, so it cannot be taken for the new
    // answer.
    XDeleteProperty(dpy, win, prop);
    XConvertSelection(dpy, clipboard, target, prop, win, CurrentTime);
    XFlush(dpy);
    auto ev = wait_for(
        [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == win; },
        kReadLimit);
    if (!ev) return fail("the clipboard owner did not answer");
    // A refusal is an empty optional, not an error; callers treat the two differently.
    if (ev->xselection.property == None) return std::optional<std::string>{};
    auto first = read_property(win, prop);
    if (!first) return fail(first.error());
    // For an INCR answer the value just read is only an announcement, and reading it has already
    // deleted it, which starts the transfer.
    if (first->first != incr) return std::optional<std::string>(std::move(first->second));
    // INCR: every new value of the property is the next piece; an empty one ends it.
    std::string out;
    for (;;) {
      auto piece_ev = wait_for(
          [&](const XEvent& e) {
            // Only new values count. Our own deletions raise the same event with another state.
            return e.type == PropertyNotify && e.xproperty.window == win &&
                   e.xproperty.atom == prop && e.xproperty.state == PropertyNewValue;
          },
          kReadLimit);
      // The limit starts again for each piece, so a large transfer may take longer than 1.5 s in
      // total.
      if (!piece_ev) return fail("the clipboard owner stopped sending");
      auto piece = read_property(win, prop);
      if (!piece) return fail(piece.error());
      if (piece->second.empty()) break;
      out += piece->second;
      // read_property() checks each piece alone; this bounds their sum.
      if (out.size() > kMaxTransfer) return fail("the clipboard content is too large");
    }
    return std::optional<std::string>(std::move(out));
  }

  Result<std::vector<std::string>> foreign_targets() {
    // An empty clipboard is a successful, empty list.
    if (XGetSelectionOwner(dpy, clipboard) == None) return std::vector<std::string>{};
    XDeleteProperty(dpy, win, prop);
    XConvertSelection(dpy, clipboard, targets, prop, win, CurrentTime);
    XFlush(dpy);
    auto ev = wait_for(
        [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == win; },
        kReadLimit);
    if (!ev) return fail("the clipboard owner did not answer");
    std::vector<std::string> out;
    if (ev->xselection.property == None) return out;
    auto raw = read_property(win, prop);
    if (!raw) return fail(raw.error());
    // read_property() keeps each item at the size of a long, so 40 bytes hold five atoms on 64-bit
    // Linux.
    const Atom* atoms = reinterpret_cast<const Atom*>(raw->second.data());
    for (std::size_t i = 0; i < raw->second.size() / sizeof(Atom); ++i) {
      std::string n = name_of(atoms[i]);
      // Repeated names are dropped and the owner's order is kept.
      if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
  }
};

ClipboardService::ClipboardService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ClipboardService>> ClipboardService::open(const char* display) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(display);
  if (!impl->dpy) return fail("no X11 display for the clipboard");
  Display* d = impl->dpy;
  int ev_base = 0, err_base = 0;
  // Without XFixes, copies made by other programs would go unnoticed and the change counter would
  // stand still.
  if (!XFixesQueryExtension(d, &ev_base, &err_base)) {
    XCloseDisplay(d);
    return fail("the XFixes extension is missing");
  }
  impl->fixes_event = ev_base;
  // Never mapped: it exists to own the selection and to receive properties.
  impl->win = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, impl->win, PropertyChangeMask);
  impl->clipboard = impl->atom("CLIPBOARD");
  impl->targets = impl->atom("TARGETS");
  impl->timestamp = impl->atom("TIMESTAMP");
  impl->incr = impl->atom("INCR");
  impl->utf8 = impl->atom("UTF8_STRING");
  impl->prop = impl->atom("VANTLE_CLIPBOARD");
  impl->stamp_prop = impl->atom("VANTLE_TIMESTAMP");
  impl->atom_pair = impl->atom("ATOM_PAIR");
  // An owner can also vanish without a successor, so a destroyed window and a closed client are
  // watched as well.
  XFixesSelectSelectionInput(d, impl->win, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(d);
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto svc = std::unique_ptr<ClipboardService>(new ClipboardService(std::move(impl)));
  // The counter lives in the service object, whose heap address stays the same when the returned
  // pointer is moved. It must be set before the thread starts, since handle() uses it.
  svc->impl_->seq = &svc->seq_;
  Impl* raw = svc->impl_.get();
  svc->impl_->thread = std::thread([raw] { raw->loop(); });
  return svc;
}

ClipboardService::~ClipboardService() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stop = true;
  }
  // Ends the poll at once instead of after up to a second.
  std::uint64_t one = 1;
  (void)::write(impl_->wake, &one, sizeof one);
  // A job in progress finishes first; only then may the window and the connection go.
  if (impl_->thread.joinable()) impl_->thread.join();
  XDestroyWindow(impl_->dpy, impl_->win);
  XCloseDisplay(impl_->dpy);
  ::close(impl_->wake);
}

bool ClipboardService::is_ours() {
  // Never waits, but reflects only the events the service thread has handled so far.
  return impl_->owned.load();
}

Result<std::optional<std::string>> ClipboardService::text() {
  using R = Result<std::optional<std::string>>;
  return impl_->call<R>(
      [this]() -> R {
        Impl& m = *impl_;
        // Our own text comes straight from the stored items, with no request through the X server.
        if (m.owned) {
          for (const auto& it : m.items)
            if (it.type == kTextType || it.type == "UTF8_STRING")
              return std::optional<std::string>(it.data);
          return std::optional<std::string>{};
        }
        auto list = m.foreign_targets();
        if (!list) return fail(list.error());
        // In order of preference, UTF-8 first; the first type on offer is the only one asked for.
        for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"})
          if (std::find(list->begin(), list->end(), t) != list->end()) return m.convert(m.atom(t));
        return std::optional<std::string>{};
      },
      fail("the clipboard did not answer"));
}

Result<std::optional<platform::ClipboardItem>> ClipboardService::image() {
  using R = Result<std::optional<platform::ClipboardItem>>;
  return impl_->call<R>(
      [this]() -> R {
        Impl& m = *impl_;
        const char* kinds[] = {"image/png", "image/bmp", "image/x-bmp"};
        if (m.owned) {
          for (const char* k : kinds)
            for (const auto& it : m.items)
              if (it.type == k) return std::optional<platform::ClipboardItem>(it);
          return std::optional<platform::ClipboardItem>{};
        }
        auto list = m.foreign_targets();
        if (!list) return fail(list.error());
        for (const char* k : kinds) {
          if (std::find(list->begin(), list->end(), k) == list->end()) continue;
          auto data = m.convert(m.atom(k));
          if (!data) return fail(data.error());
          // Unlike in text(), a refused type is passed over and the next kind is tried.
          if (!*data) continue;
          // Both BMP names are reported as image/bmp, so callers have one to check.
          return std::optional<platform::ClipboardItem>(platform::ClipboardItem{
              std::string(k) == "image/png" ? "image/png" : "image/bmp", std::move(**data)});
        }
        return std::optional<platform::ClipboardItem>{};
      },
      fail("the clipboard did not answer"));
}

Result<platform::ClipboardItems> ClipboardService::snapshot() {
  using R = Result<platform::ClipboardItems>;
  return impl_->call<R>(
      [this]() -> R {
        Impl& m = *impl_;
        if (m.owned) return m.items;
        auto list = m.foreign_targets();
        if (!list) return fail(list.error());
        platform::ClipboardItems out;
        for (const auto& t : *list) {
          if (meta_target(t)) continue;
          auto data = m.convert(m.atom(t));
          // One failed read fails the whole snapshot, so a partial copy is not taken for a
          // complete one.
          if (!data) return fail(data.error());
          if (*data)
            out.push_back({t, std::move(**data)});  // a type the owner refuses cannot be kept
        }
        return out;
      },
      fail("the clipboard did not answer"));
}

Status ClipboardService::set(const platform::ClipboardItems& items) {
  // The job holds its own copy of the items, because the caller's may be gone if the wait times
  // out first.
  return impl_->call<Status>([this, items]() -> Status { return impl_->take(items); },
                             fail("the clipboard did not answer"));
}

}  // namespace vantle::shell
