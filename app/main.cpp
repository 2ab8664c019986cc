// Program entry: a metafile preview child or the equation worker when
// started as one; a short text for
// --version and --help; a clear exit without a display; else the window.
#include <QApplication>
#include <QSocketNotifier>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/OvrantDialogs.h"
#include "app/uMain.h"
#include "equations/OvrantMath.h"
#include "latexexport/IdmlToLatexPreview.h"
#include "platform/TerminationSignals.h"

namespace {

constexpr const char* kDesktopProgram = "Lumovar is a desktop program: start it in a graphical session.\n";
constexpr const char* kNoDisplay = "lumovar: no graphical display (DISPLAY and WAYLAND_DISPLAY are not set). ";

// True while Qt opens its platform: a fatal message then means the display.
bool gOpeningDisplay = false;

bool IsHeadlessPlatform(const char* Name) {
  return Name && (std::strcmp(Name, "offscreen") == 0 || std::strcmp(Name, "minimal") == 0);
}

bool Set(const char* Variable) {
  const char* Value = std::getenv(Variable);
  return Value && *Value;
}

// The display the environment names and Qt could not open, as
// "DISPLAY=:99" (both variables when both are set).
std::string NamedDisplays() {
  std::string Named;
  for (const char* Variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!Set(Variable)) continue;
    if (!Named.empty()) Named += ", ";
    Named += std::string(Variable) + "=" + std::getenv(Variable);
  }
  return Named;
}

bool HasDisplay(int Argc, char** Argv) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  if (IsHeadlessPlatform(std::getenv("QT_QPA_PLATFORM"))) return true;
  for (int I = 1; I + 1 < Argc; ++I) {
    if (std::strcmp(Argv[I], "-platform") == 0 && IsHeadlessPlatform(Argv[I + 1])) return true;
  }
  return false;
}

// Qt ends the process with an abort when its platform cannot start (an
// unreachable display); say what is wrong and end plainly instead.
void MessageHandler(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
  if (Type == QtFatalMsg && gOpeningDisplay) {
    const std::string Named = NamedDisplays();
    const std::string Text = Named.empty() ? std::string(kNoDisplay)
                                           : "lumovar: the graphical display named by " + Named +
                                                 " could not be opened. ";
    std::fputs((Text + kDesktopProgram).c_str(), stderr);
    std::_Exit(1);
  }
  std::fprintf(stderr, "%s\n", Message.toLocal8Bit().constData());
  if (Type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int Argc, char** Argv) {
  if (latexexport::IsMetafilePreviewCommandLine()) latexexport::RunMetafilePreviewAndExit();
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  if (Argc == 2 && (std::strcmp(Argv[1], "--version") == 0 || std::strcmp(Argv[1], "--help") == 0)) {
    std::puts("Lumovar 0.1 - carries a document between LaTeX and InDesign (IDML) in both directions,");
    std::puts("with its own LaTeX <-> MathType (MTEF) equation converter.");
    if (std::strcmp(Argv[1], "--help") == 0) {
      std::puts("Start it without arguments in a graphical session; the window holds every setting.");
    }
    return 0;
  }
  if (!HasDisplay(Argc, Argv)) {
    std::fputs((std::string(kNoDisplay) + kDesktopProgram).c_str(), stderr);
    return 1;
  }
  qInstallMessageHandler(&MessageHandler);
  gOpeningDisplay = true;
  QApplication App(Argc, Argv);
  gOpeningDisplay = false;
  // Qt takes the number format from the environment; files need a dot.
  std::setlocale(LC_NUMERIC, "C");
  std::unique_ptr<IOvrantDialogs> Dialogs = NewSystemDialogs();
  int ExitCode = 0;
  {
    TMainForm Form(DefaultMainFormEnvironment(Dialogs.get()));
    int SignalFd = platform::InstallTerminationSignalPipe();
    std::unique_ptr<QSocketNotifier> Signals;
    if (SignalFd >= 0) {
      Signals = std::make_unique<QSocketNotifier>(SignalFd, QSocketNotifier::Read);
      QObject::connect(Signals.get(), &QSocketNotifier::activated, &Form, [&] {
        int Signal = platform::ReadTerminationSignal(SignalFd);
        if (Signal == 0) return;
        // Not the user closing the window: nothing is asked (no one may be
        // there to answer), and exit() cannot be refused as quit() can.
        Form.StopForSignal();
        ExitCode = 128 + Signal;
        App.exit(ExitCode);
      });
    }
    Form.show();
    int Result = App.exec();
    if (ExitCode == 0) ExitCode = Result;
  }
  return ExitCode;
}
