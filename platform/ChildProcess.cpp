#include "platform/ChildProcess.h"

#include "platform/FileOps.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <cerrno>
#include <string_view>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Undoes posix_spawn setup objects on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool haveActions = false, haveAttr = false;
  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttr) posix_spawnattr_destroy(&attr);
  }
};

// The child's side of a start with a file-size limit, between fork and
// exec: async-signal-safe calls only. A failure reports its errno into Report.
[[noreturn]] void ExecWithLimits(const char* Program, char* const* Argv, char* const* Envp, const char* Folder,
                                 const char* ErrorFile, uint64_t FileSize, int Report) {
  auto fail = [Report](int rc) {
    ssize_t written = ::write(Report, &rc, sizeof rc);
    (void)written;
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) fail(errno);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int fd = 0; fd <= 2; ++fd) {
    const bool toFile = fd == 2 && ErrorFile[0] != 0;
    const int opened = toFile ? ::open(ErrorFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                              : ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (opened < 0) fail(errno);
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) fail(errno);
      ::close(opened);
    } else {
      ::fcntl(fd, F_SETFD, 0);
    }
  }
  // Nothing of ours beyond the three streams (and the report pipe, closed by
  // the exec) reaches the program.
  ::close_range(3, static_cast<unsigned>(Report) - 1, 0);
  ::close_range(static_cast<unsigned>(Report) + 1, ~0U, 0);
  if (Folder[0] != 0 && ::chdir(Folder) != 0) fail(errno);
  struct rlimit size{static_cast<rlim_t>(FileSize), static_cast<rlim_t>(FileSize)};
  struct rlimit core{0, 0};
  if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0) fail(errno);
  ::execve(Program, Argv, Envp);
  fail(errno);
  ::_exit(127);
}

// posix_spawn cannot set resource limits in the child: a fork that only
// makes async-signal-safe calls before the exec does it instead. 0 or errno.
int StartWithLimits(const std::string& Program, char* const* Argv, char* const* Envp, const ChildOptions& Options,
                    pid_t& Pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  // Above the standard streams, so that the child's own three never meet it.
  for (int& end : report) {
    if (end > 2) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
    ::close(end);
    end = moved;
  }
  if (report[0] < 0 || report[1] < 0) {
    if (report[0] >= 0) ::close(report[0]);
    if (report[1] >= 0) ::close(report[1]);
    return EMFILE;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int rc = errno;
    ::close(report[0]);
    ::close(report[1]);
    return rc;
  }
  if (pid == 0)
    ExecWithLimits(Program.c_str(), Argv, Envp, Options.WorkingFolder.c_str(), Options.ErrorFile.c_str(),
                   Options.FileSizeLimit, report[1]);
  ::close(report[1]);
  // Its own group at once, so that a forced end reaches it even before the exec.
  ::setpgid(pid, pid);
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return childError != 0 ? childError : ECHILD;
  }
  Pid = pid;
  return 0;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (FPid > 0 && !FEnded) {
    Terminate(FTerminateCode);
    WaitFor(5000);
  }
}

int ChildProcess::Start(const std::string& Program, const std::vector<std::string>& Arguments) {
  return Start(Program, Arguments, ChildOptions());
}

int ChildProcess::Start(const std::string& Program, const std::vector<std::string>& Arguments,
                        const ChildOptions& Options) {
  if (FPid > 0) return EBUSY;
  SpawnSetup s;
  if (int rc = posix_spawn_file_actions_init(&s.actions)) return rc;
  s.haveActions = true;
  if (int rc = posix_spawnattr_init(&s.attr)) return rc;
  s.haveAttr = true;
  for (int fd = 0; fd <= 2; ++fd) {
    const bool toFile = fd == 2 && !Options.ErrorFile.empty();
    if (int rc = posix_spawn_file_actions_addopen(&s.actions, fd, toFile ? Options.ErrorFile.c_str() : "/dev/null",
                                                  fd == 0 ? O_RDONLY : toFile ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY,
                                                  0600))
      return rc;
  }
  // Nothing of ours beyond the three streams reaches the child, even a
  // descriptor some library opened without close-on-exec.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return rc;
  if (!Options.WorkingFolder.empty())
    if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, Options.WorkingFolder.c_str())) return rc;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& a : Arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child's environment: ours, with the requested names replaced.
  std::vector<std::string> envText;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : Options.Environment) replaced = replaced || name == n;
    if (!replaced) envText.emplace_back(entry);
  }
  for (const auto& [n, v] : Options.Environment) {
    if (n.empty() || n.find('=') != std::string::npos) return EINVAL;
    envText.push_back(n + "=" + v);
  }
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (Options.FileSizeLimit > 0) {
    if (int rc = StartWithLimits(Program, argv.data(), envp.data(), Options, pid)) return rc;
  } else if (int rc = posix_spawn(&pid, Program.c_str(), &s.actions, &s.attr, argv.data(), envp.data())) {
    return rc;
  }
  FPid = pid;
  FEnded = false;
  FTerminated = false;
  FExitCode = 0;
  return 0;
}

bool ChildProcess::HasEnded() {
  if (FPid <= 0) return true;
  if (FEnded) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(FPid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  FEnded = true;
  if (r < 0) {
    FExitCode = kSignalExitBase;  // reaped elsewhere; nothing better is known
  } else if (WIFEXITED(status)) {
    FExitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (FTerminated && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    FExitCode = FTerminateCode;
  } else if (WIFSIGNALED(status)) {
    FExitCode = kSignalExitBase + static_cast<uint32_t>(WTERMSIG(status));
  }
  // The rest of the job (anything the child started) ends with it.
  ::kill(-FPid, SIGKILL);
  return true;
}

bool ChildProcess::WaitFor(uint32_t TimeoutMS) {
  const uint64_t start = MonotonicMilliseconds();
  uint32_t pause = 1;
  for (;;) {
    if (HasEnded()) return true;
    uint64_t waited = MonotonicMilliseconds() - start;
    if (waited >= TimeoutMS) return false;
    SleepMilliseconds(static_cast<uint32_t>(std::min<uint64_t>(pause, TimeoutMS - waited)));
    if (pause < 10) pause *= 2;
  }
}

void ChildProcess::Terminate(uint32_t Code) {
  if (FPid <= 0 || FEnded) return;
  if (!FTerminated) {
    FTerminated = true;
    FTerminateCode = Code;
  }
  ::kill(-FPid, SIGKILL);
  ::kill(FPid, SIGKILL);  // in case it left its group
}

void ChildProcess::KillGroup() {
  if (FPid <= 0) return;
  if (!FEnded && !FTerminated) {
    FTerminated = true;
    FTerminateCode = 1;
  }
  ::kill(-FPid, SIGKILL);
  if (!FEnded) ::kill(FPid, SIGKILL);
}

namespace {

// State and process group of a process from /proc/<pid>/stat; false when it
// is gone. The name in parentheses may hold anything, so the fields are read
// after its last ")".
bool ReadProcessStat(const std::string& Pid, char& State, long& Group) {
  std::vector<uint8_t> raw;
  if (ReadRegularFile("/proc/" + Pid + "/stat", 4096, raw) != 0) return false;
  const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return false;
  State = text[close + 2];
  // ") S ppid pgrp"
  size_t at = close + 3;
  for (int field = 0; field < 2; ++field) {
    while (at < text.size() && text[at] == ' ') ++at;
    const size_t start = at;
    while (at < text.size() && text[at] != ' ') ++at;
    if (field == 1) {
      long value = 0;
      auto [end, ec] = std::from_chars(text.data() + start, text.data() + at, value);
      if (ec != std::errc()) return false;
      Group = value;
    }
  }
  return true;
}

}  // namespace

bool ChildProcess::GroupExists() const {
  if (FPid <= 0) return false;
  if (::kill(-FPid, 0) != 0 && errno != EPERM) return false;
  // Killed members that nobody reaps stay as zombies (a container's first
  // process may never wait); they run no more, so they do not count.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    long group = 0;
    if (ReadProcessStat(name, state, group) && group == FPid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

bool ProcessAlive(int Pid) {
  if (!ProcessExists(Pid)) return false;
  char state = 0;
  long group = 0;
  if (!ReadProcessStat(std::to_string(Pid), state, group)) return false;
  return state != 'Z' && state != 'X';
}

void ChildProcess::RequestEnd() {
  if (FPid > 0 && !FEnded) ::kill(FPid, SIGTERM);
}

void ChildProcess::Clear() {
  if (FPid > 0 && !FEnded) return;
  FPid = -1;
  FEnded = false;
  FTerminated = false;
  FExitCode = 0;
}

void ChildProcess::Abandon() {
  if (FPid > 0 && !FEnded) {
    ::kill(-FPid, SIGKILL);
    ::kill(FPid, SIGKILL);
    // Killed, it ends when the kernel lets it; a thread of its own reaps it
    // then, so that no zombie stays behind.
    std::thread([Pid = FPid] {
      int status = 0;
      while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  FPid = -1;
  FEnded = false;
  FTerminated = false;
  FExitCode = 0;
}

int ParentProcessId() { return static_cast<int>(::getppid()); }

bool ProcessExists(int Pid) { return Pid > 0 && (::kill(Pid, 0) == 0 || errno == EPERM); }

std::vector<std::string> ProcessArguments() {
  std::vector<uint8_t> raw;
  std::vector<std::string> args;
  // The kernel reports a size of 0 for this file; the read goes on to its end.
  if (ReadRegularFile("/proc/self/cmdline", 1u << 20, raw) != 0) return args;
  std::string current;
  for (uint8_t b : raw) {
    if (b == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(b);
    }
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

void SetEnvironmentValue(const std::string& Name, const std::string& Value) {
  if (Value.empty())
    ::unsetenv(Name.c_str());
  else
    ::setenv(Name.c_str(), Value.c_str(), 1);
}

namespace {
void (*gFaultReport)(int) = nullptr;
int gFaultExitCode = 1;
alignas(16) char gFaultStack[64 * 1024];

void OnFault(int Signal) {
  if (gFaultReport) gFaultReport(Signal);
  ::_exit(gFaultExitCode);
}
}  // namespace

void InstallFaultHandler(void (*Report)(int Signal), int ExitCode) {
  gFaultReport = Report;
  gFaultExitCode = ExitCode;
  stack_t ss{};
  ss.ss_sp = gFaultStack;
  ss.ss_size = sizeof gFaultStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = OnFault;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

const char* FaultSignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void ExitProcessNow(int Code) { ::_exit(Code); }

uint64_t MonotonicMilliseconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMilliseconds(uint32_t Milliseconds) {
  struct timespec ts{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
