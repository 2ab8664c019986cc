#pragma once
// SIGINT, SIGTERM and SIGHUP as ordinary events: the handler only writes the
// signal's number into a pipe whose read end an event loop watches, so the
// program can stop its job and clean up instead of dying mid-write.
namespace platform {

// Installs the handlers (once per process) and returns the pipe's read end,
// or -1 when that failed.
int InstallTerminationSignalPipe();
// The next signal number waiting in the pipe, 0 when none.
int ReadTerminationSignal(int Fd);

}  // namespace platform
