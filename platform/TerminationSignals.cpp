/*
 * Turns termination signals into bytes in a pipe, which OnSignal writes and ReadTerminationSignal
 * takes out one at a time.
 */
#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform {

namespace {

int gWriteEnd = -1;
int gReadEnd = -1;

void OnSignal(int Signal) {
  // The interrupted code may still need its errno, which write can change.
  int Saved = errno;
  unsigned char Byte = static_cast<unsigned char>(Signal);
  if (gWriteEnd >= 0) {
    ssize_t Ignored = write(gWriteEnd, &Byte, 1);
    (void)Ignored;
  }
  errno = Saved;
}

}  // namespace

int InstallTerminationSignalPipe() {
  if (gReadEnd >= 0) return gReadEnd;
  int Fds[2];
  // Non-blocking, so a full pipe cannot hang the handler and an empty one cannot hang the reader.
  if (pipe2(Fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  // Both ends are stored before the handlers go in.
  gReadEnd = Fds[0];
  gWriteEnd = Fds[1];
  struct sigaction Action = {};
  Action.sa_handler = &OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
  return gReadEnd;
}

int ReadTerminationSignal(int Fd) {
  unsigned char Byte = 0;
  ssize_t N = read(Fd, &Byte, 1);
  return N == 1 ? Byte : 0;
}

}  // namespace platform
