#pragma once
// Child processes without a shell: started with posix_spawn from an argument
// vector, in a process group of their own (the "job"), with the standard
// streams on /dev/null and no inherited descriptors. Waits are bounded; ending
// the job kills the whole group. A child is never left running or unreaped
// when its object goes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Where and with what environment a child starts. An empty WorkingFolder
// keeps ours; Environment entries are set (replacing ours) in the child's
// copy of our environment only, so other threads never see them.
struct ChildOptions {
  std::string WorkingFolder;
  std::vector<std::pair<std::string, std::string>> Environment;
  // The child's standard error goes to this new file (owner-only) instead of
  // /dev/null, for callers that show or check what a child says.
  std::string ErrorFile;
  // Bytes any one file the child writes may reach (RLIMIT_FSIZE; 0: no
  // limit). A child past it ends by SIGXFSZ and writes no core file.
  uint64_t FileSizeLimit = 0;
};

// Exit code reported for a child that a signal ended (other than our own
// forced end): this bit plus the signal number.
inline constexpr uint32_t kSignalExitBase = 0x80000000u;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts Program with Arguments (Arguments[0] is the program's name as it
  // sees it). 0 or errno.
  int Start(const std::string& Program, const std::vector<std::string>& Arguments);
  // The same, started in Options.WorkingFolder with Options.Environment
  // added (a missing folder fails the start with its errno).
  int Start(const std::string& Program, const std::vector<std::string>& Arguments, const ChildOptions& Options);
  bool Started() const { return FPid > 0; }
  int Pid() const { return FPid; }

  // True once the child has ended (reaped); polls without blocking.
  bool HasEnded();
  // Waits up to TimeoutMS milliseconds for the end; true when it ended.
  bool WaitFor(uint32_t TimeoutMS);
  // The exit status once ended: the exit code, the code given to Terminate
  // when our kill ended it, else kSignalExitBase + signal.
  uint32_t ExitCode() const { return FExitCode; }
  // Kills the child's whole process group; ExitCode then reports Code.
  void Terminate(uint32_t Code);
  // Kills what is left of the child's process group, also after the child
  // itself ended (a job's grandchildren); the group id stays reserved while
  // any member lives, so this never reaches a stranger.
  void KillGroup();
  // Whether any process of the child's group still exists.
  bool GroupExists() const;
  // Asks the child (not its group) to end, as a session's logout does (SIGTERM).
  void RequestEnd();
  // Forgets an ended child (after its exit code was read).
  void Clear();
  // Forgets a child that was killed but could not be reaped in time, so that
  // this object can start another; a thread of its own reaps the old one
  // once the kernel has ended it.
  void Abandon();

 private:
  int FPid = -1;
  bool FEnded = false;
  uint32_t FExitCode = 0;
  bool FTerminated = false;
  uint32_t FTerminateCode = 0;
};

// The id of this process's parent; a worker whose parent changes knows that
// its client has ended.
int ParentProcessId();
// Whether a process of this id exists (for checks after a forced end).
bool ProcessExists(int Pid);
// Whether it exists and still runs (not a zombie waiting to be reaped).
bool ProcessAlive(int Pid);
// The command line of this process (argument 0 first), as it was started.
std::vector<std::string> ProcessArguments();
// Sets a variable of this process's environment, which children inherit.
// Tests use it for the switches of the stand-in SDK and the temporary folder.
void SetEnvironmentValue(const std::string& Name, const std::string& Value);
// Ends this process at once with Code, running no exit handlers or destructors.
[[noreturn]] void ExitProcessNow(int Code);
// Makes processor faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) and abort end the
// process with ExitCode after Report(signal) ran on an alternate stack.
// Report must be async-signal-safe: plain stores into memory it owns, no
// allocation, no locks. No message or core dialog of any kind is shown.
void InstallFaultHandler(void (*Report)(int Signal), int ExitCode);
// "SIGSEGV", "SIGBUS" ... for the signals of InstallFaultHandler, else "signal".
const char* FaultSignalName(int Signal);
// Milliseconds of a monotonic clock, for bounded waits.
uint64_t MonotonicMilliseconds();
// Sleeps for the given milliseconds.
void SleepMilliseconds(uint32_t Milliseconds);

}  // namespace platform
