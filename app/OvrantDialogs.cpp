/*
 * Puts the window's questions, errors and file choices to the user through Qt's modal boxes, and
 * passes paths and links to the desktop. Text comes in as UTF-8 and is turned into QString at each
 * call; chosen paths go back the same way. The modal calls return only after the user has
 * answered, and a picker writes its result only when something was chosen. The implementing class
 * is hidden in this unit, so callers get it through the factory at the end and own it.
 */
#include "app/OvrantDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QUrl>

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// "Description (*.ext)|*.ext" as a Qt filter whose pattern matches the
// extension in any letter case, as the run does.
QString QtFilter(const std::string& Filter) {
  // "LaTeX (*.tex)|*.tex" comes out as "LaTeX (*.[tT][eE][xX])". Without a bar the whole string is
  // the description and the pattern is "*".
  std::string Description = Filter.substr(0, Filter.find('|'));
  std::string Pattern = Filter.find('|') == std::string::npos ? "*" : Filter.substr(Filter.find('|') + 1);
  std::string AnyCase;
  for (char C : Pattern) {
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')) {
      // ASCII cases differ by the bit 0x20: 'T' (0x54) becomes 't' (0x74), and subtracting 0x20
      // gives the capital back.
      char Lower = static_cast<char>(C | 0x20);
      AnyCase += std::string("[") + Lower + static_cast<char>(Lower - 0x20) + "]";
    } else {
      AnyCase += C;
    }
  }
  // Qt reads the patterns from the parentheses, so the description's own pair is cut off before
  // the new one is added.
  size_t Open = Description.find('(');
  if (Open != std::string::npos) Description = Description.substr(0, Open);
  while (!Description.empty() && Description.back() == ' ') Description.pop_back();
  return Q(Description + " (" + AnyCase + ")");
}

class TSystemDialogs : public IOvrantDialogs {
 public:
  bool AskYesNo(QWidget* Parent, const std::string& Caption, const std::string& Text, const std::string& Yes,
                const std::string& No) override {
    QMessageBox Box(QMessageBox::Warning, Q(Caption), Q(Text), QMessageBox::NoButton, Parent);
    QPushButton* YesButton = Box.addButton(Q(Yes), QMessageBox::YesRole);
    QPushButton* NoButton = Box.addButton(Q(No), QMessageBox::NoRole);
    // Enter and Escape both end on No, so only a deliberate Yes returns true.
    Box.setDefaultButton(NoButton);
    Box.setEscapeButton(NoButton);
    Box.exec();
    return Box.clickedButton() == YesButton;
  }
  void ShowError(QWidget* Parent, const std::string& Caption, const std::string& Text) override {
    QMessageBox::critical(Parent, Q(Caption), Q(Text));
  }
  bool PickFile(QWidget* Parent, const std::string& Title, const std::string& Filter, const std::string& Start,
                std::string& Chosen) override {
    QFileDialog Dialog(Parent, Q(Title));
    Dialog.setFileMode(QFileDialog::ExistingFile);
    Dialog.setNameFilter(QtFilter(Filter));
    if (!Start.empty()) {
      // Start is split so that the dialog opens in its folder with the file already selected.
      QFileInfo Info(Q(Start));
      Dialog.setDirectory(Info.absolutePath());
      Dialog.selectFile(Info.fileName());
    }
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
    Chosen = Dialog.selectedFiles().front().toStdString();
    return true;
  }
  bool PickFolder(QWidget* Parent, const std::string& Title, const std::string& Start,
                  std::string& Chosen) override {
    QString Folder = QFileDialog::getExistingDirectory(Parent, Q(Title), Q(Start), QFileDialog::ShowDirsOnly);
    // Qt reports a cancel as an empty string; Chosen then keeps its old value.
    if (Folder.isEmpty()) return false;
    Chosen = Folder.toStdString();
    return true;
  }
  void About(QWidget* Parent, const std::string& Caption, const std::string& Text,
             const std::string& Close) override {
    QMessageBox Box(QMessageBox::Information, Q(Caption), Q(Text), QMessageBox::NoButton, Parent);
    Box.setTextFormat(Qt::RichText);
    // Together with the rich text format this makes links in Text clickable.
    Box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    QPushButton* CloseButton = Box.addButton(Q(Close), QMessageBox::RejectRole);
    Box.setEscapeButton(CloseButton);
    Box.exec();
  }
  bool OpenInShell(const std::string& Path) override {
    // Only text with "://" is parsed as a URL. A plain path goes through fromLocalFile, so that
    // characters such as '#' stay part of the file name.
    QUrl Url = Path.find("://") != std::string::npos ? QUrl(Q(Path)) : QUrl::fromLocalFile(Q(Path));
    return QDesktopServices::openUrl(Url);
  }
};

}  // namespace

std::unique_ptr<IOvrantDialogs> NewSystemDialogs() { return std::make_unique<TSystemDialogs>(); }
