#pragma once
// Every question, message box, file or folder dialog and shell request of the
// window goes through this interface, so tests script the answers and nothing
// blocks or launches.
#include <memory>
#include <string>

class QWidget;

class IOvrantDialogs {
 public:
  virtual ~IOvrantDialogs() = default;
  // Warning box with Yes and No (No the default); true for Yes.
  virtual bool AskYesNo(QWidget* Parent, const std::string& Caption, const std::string& Text,
                        const std::string& Yes, const std::string& No) = 0;
  virtual void ShowError(QWidget* Parent, const std::string& Caption, const std::string& Text) = 0;
  // An existing file; Filter is "Description (*.ext)|*.ext". Start is a file to
  // begin at, or empty. False on cancel.
  virtual bool PickFile(QWidget* Parent, const std::string& Title, const std::string& Filter,
                        const std::string& Start, std::string& Chosen) = 0;
  virtual bool PickFolder(QWidget* Parent, const std::string& Title, const std::string& Start,
                          std::string& Chosen) = 0;
  // A modal information box with one button; links in Text open through the shell.
  virtual void About(QWidget* Parent, const std::string& Caption, const std::string& Text,
                     const std::string& Close) = 0;
  // Opens Path with the desktop's handler; false when that failed.
  virtual bool OpenInShell(const std::string& Path) = 0;
};

// Qt's message boxes and dialogs and the desktop's open service.
std::unique_ptr<IOvrantDialogs> NewSystemDialogs();
