// Single instance: the request format, the listener's checks, and real launches of a peer
// program that take the lock or hand their request over.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"
#include "desktop/instance.hpp"

namespace {

using namespace desktop::instance;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Initialised before main, and so before the first test. With SIGPIPE ignored, writing to a closed
// socket gives an error instead of ending the test program; peers started later inherit this
// through fork and exec.
const bool kFixed = [] {
  appdata::settings::init_profile_paths();
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Length prefix of a path, low byte first: 2 gives the bytes 02 00, and 300 gives 2C 01. Values
// above 65535 do not fit.
std::string u16(std::size_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }
// Header of an open request: four letters and the byte 1. The same letters followed by the byte 2
// are refused below.
const std::string kOpen("open\x01", 5);

TEST(InstanceWire, EncodeAndDecode) {
  EXPECT_EQ(encode(InstanceMessage::show()), "show\n");
  // Each path is its length and then its bytes, with no separator or terminator, so the space in
  // "/tmp/b c" needs no escaping and counts towards the 8.
  EXPECT_EQ(encode(InstanceMessage::open({"/a", "/tmp/b c"})), kOpen + u16(2) + "/a" + u16(8) + "/tmp/b c");
  EXPECT_EQ(decode("show\n"), InstanceMessage::show());
  EXPECT_EQ(decode(kOpen + u16(2) + "/a" + u16(3) + "/bc"), InstanceMessage::open({"/a", "/bc"}));
  std::string longest(kMaxPathBytes, 'x');
  // The leading slash keeps the path absolute, so that its length is all that is being tried;
  // exactly kMaxPathBytes is still accepted.
  longest[0] = '/';
  EXPECT_EQ(decode(kOpen + u16(kMaxPathBytes) + longest), InstanceMessage::open({longest}));
  std::string two_hundred = kOpen;
  for (int i = 0; i < 200; ++i) two_hundred += u16(2) + "/p";
  // 200 paths are the upper bound; the next test shows that 201 are refused.
  EXPECT_EQ(decode(two_hundred)->paths.size(), 200u);
}

// One fault refuses the whole request: decode gives nullopt and not the paths read so far. Each
// case breaks a rule of the format while keeping the rest as valid as it can, so a loosened check
// shows up as a single failing entry.
TEST(InstanceWire, MalformedRequestsAreDropped) {
  std::string too_long(kMaxPathBytes + 1, 'x');
  too_long[0] = '/';
  std::string too_many = kOpen;
  for (int i = 0; i < 201; ++i) too_many += u16(2) + "/p";
  const std::string cases[] = {
      "show",
      "show\n\n",
      "SHOW\n",
      kOpen,                                    // no path
      kOpen + u16(3) + "a/b",                   // relative
      kOpen + u16(0),                           // empty path
      kOpen + u16(2) + "/a" + "x",              // a single byte left over
      kOpen + u16(5) + "/a",                    // shorter than its length
      kOpen + u16(3) + std::string("/\0a", 3),  // zero byte
      kOpen + u16(kMaxPathBytes + 1) + too_long,
      too_many,
      std::string("open\x02", 5) + u16(2) + "/a",
      "",
  };
  // The bytes are printed in escaped form, since several cases hold zero or control bytes.
  for (const std::string& bytes : cases)
    EXPECT_EQ(decode(bytes), std::nullopt) << testing::PrintToString(bytes);
}

// build_request resolves relative names against the given folder and drops "." parts and doubled
// slashes. It keeps "..", because cutting it out of the text could name another file where a
// folder is a symbolic link. A trailing slash stays and an empty argument is skipped.
TEST(InstanceWire, RequestOfALaterLaunch) {
  std::vector<std::string> files = {"notes.txt", "./a/./b.md", "../up/c.docx", "/abs//d.pdf", "dir/", ""};
  EXPECT_EQ(
      build_request(files, fs::path("/home/ann/work")),
      encode(InstanceMessage::open({"/home/ann/work/notes.txt", "/home/ann/work/a/b.md",
                                    "/home/ann/work/../up/c.docx", "/abs/d.pdf", "/home/ann/work/dir/"})));
  std::string too_long(8193, 'a');
  // Too long, holding a zero byte, empty: with no usable path left, the request falls back to
  // showing the window.
  EXPECT_EQ(build_request(std::vector<std::string>{too_long, std::string("a\0b", 3), ""}, fs::path("/w")),
            "show\n");
  EXPECT_EQ(build_request({}, fs::path("/w")), "show\n");
  // A relative path that only grows too long once made absolute is left out as well.
  std::string nearly(8190, 'n');
  // "/work/" adds 6 bytes to the 8190, which makes 8196.
  EXPECT_EQ(build_request(std::vector<std::string>{nearly}, fs::path("/work")), "show\n");
  std::vector<std::string> many(250, "/f");
  // The first 200 of 250 are sent and the rest are cut, so the receiver does not refuse the
  // request as a whole.
  EXPECT_EQ(decode(build_request(many, fs::path("/w")))->paths.size(), 200u);
  // Only the first 200 arguments count, skipped ones included.
  std::vector<std::string> late(200, "");
  late.push_back("/late");
  EXPECT_EQ(build_request(late, fs::path("/w")), "show\n");
}

// --- a listener in this process -------------------------------------------------------------

class Received {
 public:
  // Runs on the listener's thread while the test waits in next(), hence the mutex around the
  // queue.
  void push(InstanceMessage m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
    cv_.notify_all();
  }
  // The next message; the long guard only keeps a broken build from hanging.
  std::optional<InstanceMessage> next() {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a message pushed before this call is not missed.
    // After 20 seconds the result is nullopt, which no expected message equals.
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !messages_.empty(); }))
      return std::nullopt;
    InstanceMessage m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<InstanceMessage> messages_;
};

// Gives a connected descriptor that the caller must close, or -1.
int connect_to(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed structure supplies the
  // terminator.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes, bypassing deliver, so that malformed requests can be tried. A failed ASSERT
// here leaves this helper but not the calling test.
void send_and_close(const fs::path& socket, std::string_view bytes) {
  int fd = connect_to(socket);
  ASSERT_GE(fd, 0);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Not a failure: the listener may close the connection while an oversized request is still
    // being sent.
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Each test gets its own socket and its own thread serving it. That thread captures the descriptor
// and the shared queue by value and not the fixture, so it may outlive the test that started it.
class Listener : public tolvane_test::TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    socket_ = runtime_ / "listener.sock";
    auto fd = listen_at(socket_);
    ASSERT_TRUE(fd.has_value()) << fd.error().text;
    // The detached listener thread keeps its own reference for the rest of the run.
    std::thread([fd = *fd, received = received_] {
      // Each decoded request goes into the queue that the test reads with next().
      serve_connections(fd, [received](InstanceMessage m) { received->push(std::move(m)); });
    }).detach();
  }
  fs::path socket_;
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
};

TEST_F(Listener, DropsBadRequestsAndServesTheNextOne) {
  // Starts like a valid request but is 5 bytes over the limit, so a listener that judged only the
  // beginning would accept it.
  std::string oversized = "show\n" + std::string(kMaxRequestBytes, ' ');
  for (const std::string& bad :
       {std::string("show"), kOpen + u16(3) + "a/b", kOpen + u16(2) + "/a" + "x", oversized}) {
    send_and_close(socket_, bad);
  }
  send_and_close(socket_, encode(InstanceMessage::open({"/after/bad"})));
  // next() returns the oldest message, so a bad request queued earlier would turn up here in place
  // of this one.
  EXPECT_EQ(received_->next(), InstanceMessage::open({"/after/bad"}));
}

TEST_F(Listener, AcceptsTheLargestRequest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    // Neighbouring paths use different letters, so paths swapped or run together would not compare
    // equal.
    std::string p(kMaxPathBytes, static_cast<char>('a' + i % 26));
    p[0] = '/';
    paths.push_back(p);
  }
  std::string bytes = encode(InstanceMessage::open(paths));
  // The limit is the exact size of this request: 5 header bytes plus 200 times (2 +
  // kMaxPathBytes).
  ASSERT_EQ(bytes.size(), kMaxRequestBytes);
  send_and_close(socket_, bytes);
  EXPECT_EQ(received_->next(), InstanceMessage::open(paths));
}

TEST_F(Listener, SilentPeerIsDroppedAndDoesNotBlockOthers) {
  int silent = connect_to(socket_);
  ASSERT_GE(silent, 0);
  auto sent = deliver(socket_, "show\n");
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(received_->next(), InstanceMessage::show());
  // The listener closed the silent connection on its own.
  char byte;
  // Blocks until the listener closes its end; 0 means end of file, with no answer sent to a peer
  // that asked nothing.
  EXPECT_EQ(::read(silent, &byte, 1), 0);
  ::close(silent);
}

// A peer that sends a byte now and then, and many that send nothing, while a launch hands
// its request over: it is read beside them and answered at once.
TEST_F(Listener, ADrippingPeerAndManyIdleOnesDoNotHoldARequestBack) {
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(connect_to(socket_));
  const int dripping = connect_to(socket_);
  ASSERT_GE(dripping, 0);
  std::atomic<bool> done{false};
  std::thread drip([&] {
    // Ten bytes at 900 ms each would take about 9 seconds. The loop ends earlier once send fails
    // because the listener has closed the connection.
    for (int i = 0; i < 10 && !done && ::send(dripping, "o", 1, MSG_NOSIGNAL) == 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
  });
  const auto start = std::chrono::steady_clock::now();
  auto sent = deliver(socket_, encode(InstanceMessage::open({"/while/dripping"})));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(sent.has_value()) << sent.error().text;
  // All 101 other connections are still open on this side while the request is delivered.
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(received_->next(), InstanceMessage::open({"/while/dripping"}));
  // The dripping peer is closed at the whole request's deadline, a byte a second or not.
  drip.join();
  // Undisturbed dripping would last about 9 seconds, so ending within 6 shows that the listener
  // cut it off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  done = true;
  ::close(dripping);
  for (const int fd : idle) ::close(fd);
}

// A socket whose listener takes the request and closes without the answer (one that is hung
// half way, or of an earlier version): the launch does not report it delivered, and does not
// send it a second time.
TEST_F(Listener, ALaunchIsDeliveredOnlyOnceTheInstanceAnswers) {
  const fs::path socket = runtime_ / "mute.sock";
  auto listening = listen_at(socket);
  ASSERT_TRUE(listening.has_value()) << listening.error().text;
  std::atomic<int> connections{0};
  std::thread mute([&, fd = *listening] {
    pollfd p{fd, POLLIN, 0};
    // Keeps listening for 1.5 seconds after each connection, so that a repeated attempt would be
    // accepted and counted.
    while (::poll(&p, 1, 1500) == 1) {
      const int c = ::accept(fd, nullptr, nullptr);
      ++connections;
      char buffer[4096];
      // Reads until the sender has finished, so the request was taken in full and just the answer
      // is lacking.
      while (::read(c, buffer, sizeof buffer) > 0) {}
      ::close(c);
    }
  });
  auto sent = deliver(socket, "show\n");
  mute.join();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "the running instance did not answer");
  EXPECT_EQ(connections.load(), 1);
  ::close(*listening);
}

// --- real launches ---------------------------------------------------------------------------

struct Launch {
  // In these three fields -1 means no child or no open descriptor. stop() tests for it, which
  // makes a second call harmless.
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string out_buffer;

  // Starts the peer in the given folder with its output on two pipes. An empty Launch comes back
  // when the pipes cannot be made. O_CLOEXEC keeps these pipe ends out of peers launched later;
  // dup2 clears the flag on descriptors 1 and 2.
  static Launch start(const std::vector<std::string>& args, const fs::path& cwd) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    // Built before the fork: listener threads may be running, and the child of a threaded process
    // should make just simple system calls before exec. The pointers refer into args, which
    // outlives the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(INSTANCE_PEER));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      // Status 9 for a failed chdir and 8 for a failed exec differ from the 0, 2, 3 and 4 that the
      // peer itself returns.
      if (::chdir(cwd.c_str()) != 0) ::_exit(9);
      ::execv(INSTANCE_PEER, argv.data());
      ::_exit(8);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // With the write ends closed in this process, reading reaches end of file as soon as the child
    // has ended.
    Launch l;
    l.pid = pid;
    l.out = out_pipe[0];
    l.err = err_pipe[0];
    return l;
  }

  // The next line of standard output; the long guard only keeps a broken build from hanging.
  std::string next_line() {
    // One read may bring several lines or part of one. The remainder stays in out_buffer for the
    // next call.
    while (true) {
      auto newline = out_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = out_buffer.substr(0, newline);
        out_buffer.erase(0, newline + 1);
        return line;
      }
      pollfd p{out, POLLIN, 0};
      // This text and "<end>" are returned as if they were lines, so the failing comparison says
      // whether the peer stayed silent or closed its output.
      if (::poll(&p, 1, 20000) <= 0) return "<no line>";
      char buffer[4096];
      ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) return "<end>";
      out_buffer.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Reads to end of file and would block on a peer that is still running, so call it after wait().
  // What the peer wrote stays readable in the pipe after its end.
  std::string all_stderr() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  // Gives the exit status, or 128 plus the signal number as shells do: SIGKILL gives 137. Clearing
  // pid keeps stop() from signalling a number the system may have reused.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // SIGKILL leaves the peer no chance to tidy up, so this also serves to imitate a crash.
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    out = err = -1;
  }
};

class Launches : public tolvane_test::TempProfile {
 protected:
  void TearDown() override {
    // A primary peer waits forever and has to be killed, and this happens before the base class
    // takes the profile down.
    for (Launch& l : launches_) l.stop();
    TempProfile::TearDown();
  }
  Launch& launch(std::vector<std::string> args = {}, fs::path cwd = "/") {
    launches_.push_back(Launch::start(args, cwd));
    return launches_.back();
  }
  // Waits for the peer to report its role, which it does after taking the lock. Without this a
  // following launch could win the race and become primary itself.
  Launch& first() {
    Launch& l = launch();
    EXPECT_EQ(l.next_line(), "primary");
    return l;
  }
  // A deque, because push_back leaves references to earlier elements valid; tests hold one launch
  // while starting others. A vector could move them.
  std::deque<Launch> launches_;
};

TEST_F(Launches, SecondLaunchAsksTheFirstToShowItself) {
  Launch& primary = first();
  EXPECT_TRUE(fs::exists(runtime_ / "tolvane.lock"));
  EXPECT_TRUE(fs::is_socket(runtime_ / "tolvane.sock"));
  Launch& second = launch();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_THAT(second.all_stderr(), HasSubstr("] already running: asked that instance to show its window\n"));
  EXPECT_EQ(primary.next_line(), "show");
}

TEST_F(Launches, SecondLaunchHandsOverItsFilesAsAbsolutePaths) {
  Launch& primary = first();
  fs::path work = root_ / "work";
  fs::create_directories(work);
  // The primary runs in "/", so the absolute paths below must have been resolved by the second
  // launch. A leading "--" has no special meaning here, and the 8193-byte name is left out without
  // losing the others.
  Launch& second =
      launch({"notes.txt", "./sub/./b.md", "/abs/c.pdf", "--flag-like", std::string(8193, 'x')}, work);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(primary.next_line(), "open " + (work / "notes.txt").string() + "|" +
                                     (work / "sub/b.md").string() + "|/abs/c.pdf|" +
                                     (work / "--flag-like").string());
}

TEST_F(Launches, PreviewModeUsesItsOwnLockAndSocket) {
  Launch& normal = first();
  ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  Launch& preview = launch();
  // Becomes primary although the normal instance still holds its lock. The variable set above
  // reaches the peer through its inherited environment.
  EXPECT_EQ(preview.next_line(), "primary");
  EXPECT_TRUE(fs::is_socket(runtime_ / "tolvane-preview.sock"));
  Launch& second = launch();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(preview.next_line(), "show");
  ::unsetenv("TOLVANE_LOCAL_PREVIEW");
  // With the variable unset again, a launch reaches the normal instance while the preview is still
  // running.
  EXPECT_EQ(launch().wait(), 0);
  EXPECT_EQ(normal.next_line(), "show");
}

TEST_F(Launches, SocketLeftByACrashedInstanceIsTakenOver) {
  {
    Launch& crashed = first();
    crashed.stop();
  }
  // The system frees the lock when the process dies, but the socket file stays, and the next
  // instance has to replace it.
  ASSERT_TRUE(fs::is_socket(runtime_ / "tolvane.sock"));
  Launch& next = first();
  EXPECT_EQ(launch({"/x"}).wait(), 0);
  EXPECT_EQ(next.next_line(), "open /x");
}

TEST_F(Launches, ConnectionOfAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Launch& primary = first();
  // Let the other user reach the socket; only the peer check stands in its way.
  ::chmod(root_.c_str(), 0755);
  ::chmod(runtime_.c_str(), 0755);
  ::chmod((runtime_ / "tolvane.sock").c_str(), 0777);
  // The request is a valid "show", so nothing but the sender's user id can be the reason for
  // dropping it.
  Launch& stranger = launch({"--nobody-send", (runtime_ / "tolvane.sock").string()});
  EXPECT_EQ(stranger.next_line(), "closed");
  EXPECT_EQ(stranger.wait(), 0);
  EXPECT_EQ(launch({"/from/owner"}).wait(), 0);
  // Had the stranger's request been accepted, "show" would be the next line instead.
  EXPECT_EQ(primary.next_line(), "open /from/owner");
}

TEST_F(Launches, ListenerOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(root_.c_str(), 0755);
  fs::path shared = root_ / "shared";
  // Open to everyone, so that the other user can create the socket here.
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  fs::path socket = shared / "foreign.sock";
  Launch& foreign = launch({"--nobody-listen", socket.string()});
  ASSERT_EQ(foreign.next_line(), "listening");
  auto sent = deliver(socket, "open\x01", std::chrono::milliseconds(300));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "permission denied");
  // Not a single byte arrived: the listener's owner is checked before the request is sent.
  EXPECT_EQ(foreign.next_line(), "received 0");
}

TEST_F(Launches, UnreachableInstanceLeavesALaunchIndependent) {
  // Another process holds the lock but nobody listens: the launch gives up and runs on.
  int lock = ::open((runtime_ / "tolvane.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(lock, 0);
  // The child inherits the descriptor opened above. Both copies share one open file description,
  // so the parent's close below does not release the lock; it lasts until the child is killed.
  pid_t holder = ::fork();
  if (holder == 0) {
    ::flock(lock, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  ::close(lock);
  // The child takes the lock at a moment of its own, so the launch must wait until a separate open
  // finds it held. A probe that wins the lock gives it back by closing.
  while (true) {
    int probe = ::open((runtime_ / "tolvane.lock").c_str(), O_WRONLY);
    bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    ::close(probe);
    if (held) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Launch& late = launch();
  EXPECT_EQ(late.next_line(), "independent");
  // Status 3 is the peer's own code for running independently, neither primary nor handed over.
  EXPECT_EQ(late.wait(), 3);
  EXPECT_THAT(late.all_stderr(), HasSubstr("] cannot reach the running instance, or become it: "));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
