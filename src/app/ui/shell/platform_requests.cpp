#include "app/ui/shell/platform_requests.hpp"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "app/common/executor.hpp"
#include "app/ui/common/main_thread.hpp"

extern char** environ;

namespace tolvane::shell {

class OpenerWaits {
 public:
  ~OpenerWaits() { stopping.store(true); }  // before the threads are joined

  std::atomic<bool> stopping{false};
  common::Executor threads;
};

namespace {

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

QUrl file_url(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(absolute_path(path).string()));
}

enum class Opened { Yes, NoOpener, Failed };

using Waits = std::weak_ptr<OpenerWaits>;

// Reaps the opener once it ended and hands on whether it succeeded. A pidfd watched on the main
// thread waits without holding a thread; where the kernel has none, a thread of the requests'
// waits does (once the requests have gone, no one waits: the program is ending).
void watch_opener(const Waits& waits, pid_t pid, std::function<void(Opened)> done) {
  auto outcome = [](int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Opened::Yes : Opened::Failed;
  };
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (const auto owner = waits.lock())
      owner->threads.submit([pid, done = std::move(done), outcome, stopping = &owner->stopping] {
        // Asked again every tenth of a second, so that the requests' end is not held up by an
        // opener that runs on.
        int status = 0;
        for (;;) {
          const pid_t ended = ::waitpid(pid, &status, WNOHANG);
          if (ended == pid || (ended < 0 && errno != EINTR)) break;
          if (stopping->load()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ui::main_thread().post([done, result = outcome(status)] { done(result); });
      });
    return;
  }
  auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [notifier, pidfd, pid, done = std::move(done), outcome] {
                     notifier->setEnabled(false);
                     int status = 0;
                     while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
                     ::close(pidfd);
                     notifier->deleteLater();
                     done(outcome(status));
                   });
}

// Runs "xdg-open TARGET" and answers, on the main thread, whether it opened the target; an
// opener that is not installed answers at once.
void xdg_open(const Waits& waits, const std::string& target, std::function<void(Opened)> done) {
  std::vector<std::string> storage{"xdg-open", target};
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [done = std::move(done), error] { done(error == ENOENT ? Opened::NoOpener : Opened::Failed); });
    return;
  }
  watch_opener(waits, pid, std::move(done));
}

using WeakHandler = std::weak_ptr<const DesktopRequests::FailureHandler>;

void report(const WeakHandler& failed, OpenFailure failure) {
  if (auto handler = failed.lock(); handler && *handler) (*handler)(std::move(failure));
}

// Opens the URL with xdg-open, else with the launchers Qt knows (a browser named by $BROWSER, the
// desktop's own opener); the failure is reported when neither opened it.
void open_with_desktop(const Waits& waits, const QUrl& url, const std::string& target, WeakHandler failed,
                       OpenFailure failure) {
  xdg_open(waits, target, [url, failed = std::move(failed), failure = std::move(failure)](Opened opened) {
    if (opened == Opened::Yes) return;
    if (opened == Opened::NoOpener && QDesktopServices::openUrl(url)) return;
    report(failed, failure);
  });
}

void open_folder_of(const Waits& waits, const std::filesystem::path& path, WeakHandler failed) {
  const std::filesystem::path absolute = absolute_path(path);
  const std::filesystem::path folder = absolute.has_parent_path() ? absolute.parent_path() : absolute;
  open_with_desktop(waits, file_url(folder), folder.string(), std::move(failed),
                    {OpenFailure::Kind::Reveal, absolute.string()});
}

}  // namespace

DesktopRequests::DesktopRequests(FailureHandler failed)
    : failed_(std::make_shared<const FailureHandler>(std::move(failed))),
      waits_(std::make_shared<OpenerWaits>()) {}

DesktopRequests::~DesktopRequests() = default;

void DesktopRequests::open_url(const std::string& address) {
  open_with_desktop(waits_, QUrl(QString::fromStdString(address)), address, failed_,
                    {OpenFailure::Kind::Address, address});
}

void DesktopRequests::open_path(const std::filesystem::path& path) {
  const std::string target = absolute_path(path).string();
  open_with_desktop(waits_, file_url(path), target, failed_, {OpenFailure::Kind::File, target});
}

void DesktopRequests::reveal_path(const std::filesystem::path& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  static const QString kService = "org.freedesktop.FileManager1";
  if (bus.isConnected() && bus.interface() != nullptr) {
    auto registered = bus.interface()->isServiceRegistered(kService);
    if (registered.isValid() && registered.value()) {
      QDBusMessage call =
          QDBusMessage::createMethodCall(kService, "/org/freedesktop/FileManager1", kService, "ShowItems");
      call << QStringList{file_url(path).toString()} << QString();
      auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
      QObject::connect(
          watcher, &QDBusPendingCallWatcher::finished, watcher,
          [watcher, path, failed = WeakHandler(failed_), waits = Waits(waits_)](QDBusPendingCallWatcher*) {
            watcher->deleteLater();
            if (watcher->isError()) open_folder_of(waits, path, failed);
          });
      return;
    }
  }
  open_folder_of(waits_, path, failed_);
}

}  // namespace tolvane::shell
