/*
 * Builds the main window, moves settings between controls and the INI file, and drives one job at
 * a time. RunClick gathers and saves the settings, switches the form to its running state and
 * starts a task; PollTimer then feeds the task's lines to the panel until it ends and turns the
 * outcome into status, colours and buttons. FWorker is the mark of a running job, and most
 * handlers return early on it. FLayoutReady and FDestroying keep signals quiet while the form is
 * being set up or taken down. User actions are written to the log through Audit.
 */
#include "app/uMain.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/OvrantErrors.h"

namespace fs = std::filesystem;

namespace {

// Audit runs on the window's thread, so its wait for the log is kept far shorter than the 30
// seconds a job allows; a long wait would freeze the window.
constexpr uint32_t kAuditWaitMS = 200;
constexpr int kPollMS = 150;

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Text) { return Text.toStdString(); }

// Text of blanks alone gives an empty string. For "  a b " the first kept index is 2 and the last
// 4, so 4 - 2 + 1 = 3 characters remain.
std::string Trimmed(const std::string& Text) {
  size_t B = Text.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return std::string();
  return Text.substr(B, Text.find_last_not_of(" \t\r\n") - B + 1);
}

// The error_code form turns an unreadable path into false instead of an exception.
bool IsFile(const std::string& Name) {
  std::error_code Ec;
  return !Name.empty() && fs::is_regular_file(fs::path(Name), Ec);
}
bool IsFolder(const std::string& Name) {
  std::error_code Ec;
  return !Name.empty() && fs::is_directory(fs::path(Name), Ec);
}
// Works on the text of the path and needs no existing file: in /w, "x/../y.pdf" becomes
// "/w/y.pdf". If the current folder cannot be read, the name comes back unchanged.
std::string ExpandedName(const std::string& Name) {
  std::error_code Ec;
  fs::path P = fs::absolute(fs::path(Name), Ec);
  return Ec ? Name : P.lexically_normal().string();
}
// Comparing resolved paths also works for a file that does not exist yet. The second test asks the
// file system, so two hard links to one file count as the same; an error there counts as
// different.
bool SameFile(const std::string& A, const std::string& B) {
  std::error_code Ec;
  if (fs::weakly_canonical(A, Ec) == fs::weakly_canonical(B, Ec) && !Ec) return true;
  Ec.clear();
  return fs::equivalent(A, B, Ec) && !Ec;
}
std::string LowerExtension(const std::string& Name) {
  std::string Ext = fs::path(Name).extension().string();
  for (char& C : Ext) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  return Ext;
}

// Rethrows the stored exception to recover its type, so that one catch-all in RunClick can still
// show the specific message.
std::string ExceptionText(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Неизвестная ошибка в потоке конвертации.";
  }
}

// The seven Browse buttons: picker kind, target, titles and filters.
struct TBrowseRow {
  // Chooses between the folder and the file picker; a folder row leaves its filters empty because
  // they are not used.
  bool Folder;
  const char* TitleEn;
  const char* TitleRu;
  const char* FilterEn;
  const char* FilterRu;
};
constexpr TBrowseRow kTexRow{false, "Select the main LaTeX file", "Выберите главный файл проекта LaTeX",
                             "LaTeX source file (*.tex)|*.tex", "Исходный файл LaTeX (*.tex)|*.tex"};
constexpr TBrowseRow kTemplateRow{false, "Select the IDML template", "Выберите шаблон IDML",
                                  "InDesign document (*.idml)|*.idml", "Документ InDesign (*.idml)|*.idml"};
constexpr TBrowseRow kIdmlOutRow{true, "Select the IDML output folder", "Папка для готового IDML", "", ""};
constexpr TBrowseRow kEqpRow{false, "Select a MathType preferences file", "Выберите настройки MathType",
                             "MathType preferences (*.eqp)|*.eqp", "Настройки MathType (*.eqp)|*.eqp"};
constexpr TBrowseRow kIdmlRow{false, "Select the source IDML file", "Выберите исходный документ IDML",
                              "InDesign document (*.idml)|*.idml", "Документ InDesign (*.idml)|*.idml"};
constexpr TBrowseRow kTexOutRow{true, "Select the LaTeX project folder", "Папка для проекта LaTeX", "", ""};
constexpr TBrowseRow kProfileRow{false, "Select a style profile", "Выберите профиль стилей",
                                 "Style profile (*.ini)|*.ini", "Профиль стилей (*.ini)|*.ini"};

QString ColorStyle(TStatusColor Color) {
  switch (Color) {
    case TStatusColor::Red:
      return "color: rgb(176, 16, 16);";
    case TStatusColor::Brown:
      return "color: rgb(146, 70, 0);";
    default:
      // An empty style sheet takes an earlier colour off the label.
      return QString();
  }
}

}  // namespace

TMainFormEnvironment DefaultMainFormEnvironment(IOvrantDialogs* Dialogs) {
  TMainFormEnvironment E;
  E.SettingsFile = FilePlaces().SettingsFile;
  E.LogFile = FilePlaces().LogFile;
  // The pointer is only borrowed, so the dialogs have to outlive the form.
  E.Dialogs = Dialogs;
  E.Tasks = [](const TOvrantSettings& Settings, bool ToIdml, bool ComparePdf) {
    return std::make_unique<TOvrantTask>(Settings, ToIdml, ComparePdf);
  };
  E.Stories = [](const std::string& Template, std::vector<TTemplateStory>& List) {
    ListTemplateStories(Template, List);
  };
  return E;
}

void ShowLogFeed(QPlainTextEdit& Memo, const TLogFeed& Feed) {
  if (Feed.ClearFirst) Memo.clear();
  QString Block;
  // Joins the lines into one block and appends it once. appendPlainText starts a new paragraph
  // itself, so breaks go between lines and not after the last.
  for (const std::string& L : Feed.Lines) {
    if (!Block.isEmpty()) Block += '\n';
    Block += Q(L);
  }
  Memo.appendPlainText(Block);
  Memo.moveCursor(QTextCursor::End);
  Memo.ensureCursorVisible();
  // Lines begin with their time stamp: keep the view at the left edge.
  Memo.horizontalScrollBar()->setValue(0);
}

TMainForm::TMainForm(TMainFormEnvironment Environment) : FEnv(std::move(Environment)) {
  setWindowTitle(QString::fromUtf8("Lumovar   •   LaTeX ↔ InDesign"));
  // Comes first because everything below, the status and the audit's panel message included, uses
  // the controls.
  BuildControls();
  // Creation: texts, settings (or defaults with saving switched off), layout.
  SetStatus("Ready", "Готово к работе");
  btnLog->setToolTip(Q(FEnv.LogFile));
  const std::string& File = FEnv.SettingsFile;
  try {
    Audit("OPEN | " + File);
    TOvrantSettings Settings;
    Settings.Load(File);
    SettingsToControls(Settings);
    std::error_code Ec;
    // Tells in the log whether the values came from a file or from defaults because there was
    // none.
    Audit((fs::exists(File, Ec) ? "INI LOAD OK | " : "INI DEFAULTS | ") + File);
    // Set only after a load without an exception. SaveSettings refuses to write while it is false,
    // which keeps a file that could not be read from being overwritten.
    FSettingsLoaded = true;
  } catch (const Exception& E) {
    Audit("INI LOAD ERROR | " + E.Message());
    TOvrantSettings Defaults;
    Defaults.Defaults();
    SettingsToControls(Defaults);
    AddPanelLine(ChooseText("Could not read ", "Не удалось прочитать ") + File);
    AddPanelLine(FTexts.EnglishMessage(E.Message()));
    AddPanelLine(ChooseText("To protect the original file, settings will not be saved until you restart.",
                            "Запись настроек отключена до перезапуска, чтобы сохранить исходный файл."));
  }
  // Puts the form in its idle state without touching the status text, so "Ready" stays.
  SetRunning(false);
  // Until now the handlers for template, language and resizing did nothing, so filling the
  // controls neither cleared the saved story nor saved the file. The first layout has to be asked
  // for explicitly.
  FLayoutReady = true;
  FormResize();
}

TMainForm::~TMainForm() {
  // The flags are set first so that signals arriving during teardown find the form inactive.
  FLayoutReady = false;
  FDestroying = true;
  Poll->stop();
  if (FWorker) {
    // The wait lasts until the job's next check notices the stop. A job that has already committed
    // refuses it and runs to its end.
    FWorker->RequestStop();
    FWorker->WaitFor();
    FWorker.reset();
  }
  // Logged after the worker is gone, and only if the log was ever opened.
  if (FAudit) Audit("CLOSE");
  FAudit.reset();
}

void TMainForm::BuildControls() {
  // Captions are given in English here; ApplyLanguage later finds the controls by object name and
  // replaces the texts. The signals are connected after the widgets they refer to exist.
  auto Label = [](const char* Text, QWidget* Parent) { return new QLabel(QString::fromUtf8(Text), Parent); };
  auto Button = [](const char* Text, QWidget* Parent) { return new QPushButton(QString::fromUtf8(Text), Parent); };
  auto Edit = [](QWidget* Parent, const char* Hint = "", const char* Text = "") {
    auto* E = new QLineEdit(QString::fromUtf8(Text), Parent);
    E->setPlaceholderText(QString::fromUtf8(Hint));
    return E;
  };
  auto Frame = [](QWidget* Parent) {
    auto* F = new QFrame(Parent);
    F->setFrameShape(QFrame::StyledPanel);
    return F;
  };

  FViewport = new QScrollArea(this);
  FViewport->setFrameShape(QFrame::NoFrame);
  // The workspace keeps the size that FormResize gives it, so a window smaller than the layout
  // gets scroll bars instead of squeezed panels.
  FViewport->setWidgetResizable(false);
  FWorkspace = new QWidget;
  FViewport->setWidget(FWorkspace);
  auto* Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(0, 0, 0, 0);
  Outer->addWidget(FViewport);

  ForwardPanel = Frame(FWorkspace);
  auto* F = new QGridLayout(ForwardPanel);
  auto* Title = Label("LaTeX  →  IDML", ForwardPanel);
  QFont Bold = Title->font();
  Bold.setBold(true);
  Title->setFont(Bold);
  F->addWidget(Title, 0, 0, 1, 3);
  int Row = 1;
  // Adds one row of caption, field and optional button, and moves the row counter on. Without the
  // third widget the field spans two columns. The object name goes to the caption, since the
  // fields are named further down.
  auto Line = [&](QGridLayout* G, int& R, const char* Name, const char* Caption, QWidget* Field,
                  QWidget* Extra = nullptr) {
    QLabel* Caption_ = Label(Caption, Field->parentWidget());
    Caption_->setObjectName(Name);
    G->addWidget(Caption_, R, 0);
    G->addWidget(Field, R, 1, 1, Extra ? 1 : 2);
    if (Extra) G->addWidget(Extra, R, 2);
    ++R;
  };
  cbLayout = new QComboBox(ForwardPanel);
  // The order matters: index 0 is read back as SourceLayout, and ApplyLanguage refills the list in
  // the same order.
  cbLayout->addItems({"LaTeX layout", "InDesign template"});
  Line(F, Row, "lblLayout", "Layout", cbLayout);
  edTex = Edit(ForwardPanel, "main.tex");
  btnTex = Button("Browse…", ForwardPanel);
  Line(F, Row, "lblTex", "Main LaTeX file", edTex, btnTex);
  edTemplate = Edit(ForwardPanel, "template.idml");
  btnTemplate = Button("Browse…", ForwardPanel);
  Line(F, Row, "lblTemplate", "InDesign template", edTemplate, btnTemplate);
  edIdmlOut = Edit(ForwardPanel);
  btnIdmlOut = Button("Browse…", ForwardPanel);
  Line(F, Row, "lblIdmlOut", "IDML output folder", edIdmlOut, btnIdmlOut);
  edName = Edit(ForwardPanel, "", "article");
  Line(F, Row, "lblName", "File name without extension", edName, Label(".idml", ForwardPanel));
  edEquations = Edit(ForwardPanel, "", "Equations");
  Line(F, Row, "lblEquations", "Equation folder", edEquations);
  edImages = Edit(ForwardPanel, "", "Images");
  Line(F, Row, "lblImages", "Image folder", edImages);
  cbFormat = new QComboBox(ForwardPanel);
  // The visible text is the stored value: the settings are matched by findText and saved from
  // currentText, so these items must not be translated.
  cbFormat->addItems({"EPS", "WMF", "GIF"});
  Line(F, Row, "lblFormat", "Equation format", cbFormat);
  edStory = Edit(ForwardPanel, "Auto or Self");
  btnStories = Button("Stories…", ForwardPanel);
  Line(F, Row, "lblStory", "Template story", edStory, btnStories);
  edEqp = Edit(ForwardPanel, "Preferences file (.eqp)");
  btnEqp = Button("Browse…", ForwardPanel);
  Line(F, Row, "lblEqp", "MathType preferences", edEqp, btnEqp);
  QLabel* Subfolders = Label("Folders go beside the IDML.", ForwardPanel);
  Subfolders->setObjectName("lblSubfolders");
  F->addWidget(Subfolders, Row++, 1, 1, 2);
  chkExact = new QCheckBox("Detailed equation log", ForwardPanel);
  chkCompose = new QCheckBox("Recompose in InDesign", ForwardPanel);
  chkTikz = new QCheckBox("TikZ via XeLaTeX", ForwardPanel);
  F->addWidget(chkExact, Row++, 1, 1, 2);
  F->addWidget(chkCompose, Row++, 1, 1, 2);
  F->addWidget(chkTikz, Row++, 1, 1, 2);
  F->setRowStretch(Row++, 1);
  btnForward = Button("Create IDML", ForwardPanel);
  F->addWidget(btnForward, Row, 1, 1, 2);

  ReversePanel = Frame(FWorkspace);
  auto* R = new QGridLayout(ReversePanel);
  auto* RTitle = Label("IDML  →  LaTeX", ReversePanel);
  RTitle->setFont(Bold);
  R->addWidget(RTitle, 0, 0, 1, 3);
  Row = 1;
  cbLanguage = new QComboBox(ReversePanel);
  // Index 1 stands for Russian in the change handler and in SettingsToControls.
  cbLanguage->addItems({"English", QString::fromUtf8("Русский")});
  Line(R, Row, "lblLanguage", "Language", cbLanguage);
  edIdml = Edit(ReversePanel, "publication.idml");
  btnIdml = Button("Browse…", ReversePanel);
  Line(R, Row, "lblIdml", "Source InDesign document", edIdml, btnIdml);
  edTexOut = Edit(ReversePanel);
  btnTexOut = Button("Browse…", ReversePanel);
  Line(R, Row, "lblTexOut", "LaTeX project folder", edTexOut, btnTexOut);
  auto* Project = Label("If main.tex exists, a new name will be used. Images go in the Images folder. MathType "
                        "equations are converted to LaTeX.",
                        ReversePanel);
  Project->setWordWrap(true);
  Project->setObjectName("lblProject");
  R->addWidget(Project, Row++, 0, 1, 3);
  R->setRowStretch(Row++, 1);
  btnReverse = Button("Create LaTeX project", ReversePanel);
  R->addWidget(btnReverse, Row, 1, 1, 2);

  JournalPanel = Frame(FWorkspace);
  auto* J = new QGridLayout(JournalPanel);
  auto* Bar = new QHBoxLayout;
  lblJournal = Label("Log", JournalPanel);
  lblJournal->setFont(Bold);
  btnNotices = Button("Issues", JournalPanel);
  btnLog = Button("Open log", JournalPanel);
  btnResult = Button("Output folder", JournalPanel);
  Bar->addWidget(lblJournal);
  Bar->addStretch(1);
  Bar->addWidget(btnNotices);
  Bar->addWidget(btnLog);
  Bar->addWidget(btnResult);
  J->addLayout(Bar, 0, 0, 1, 4);
  Memo = new QPlainTextEdit(JournalPanel);
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  J->addWidget(Memo, 1, 0, 1, 4);
  lblState = Label("Ready", JournalPanel);
  Progress = new QProgressBar(JournalPanel);
  Progress->setTextVisible(false);
  btnStopSave = Button("Stop and save", JournalPanel);
  btnStop = Button("Stop", JournalPanel);
  // The outcome has the panel's whole width and two lines, so that every
  // status of both languages is shown whole; the tooltip holds it as well.
  lblState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  lblState->setWordWrap(true);
  lblState->setMinimumHeight(2 * lblState->fontMetrics().lineSpacing() + 2);
  J->addWidget(lblState, 2, 0, 1, 4);
  J->addWidget(Progress, 3, 0, 1, 2);
  J->addWidget(btnStopSave, 3, 2);
  J->addWidget(btnStop, 3, 3);
  J->setColumnStretch(0, 2);
  J->setColumnStretch(1, 1);

  ProfilePanel = Frame(FWorkspace);
  auto* P = new QHBoxLayout(ProfilePanel);
  QLabel* ProfileCaption = Label("Style profile for both directions", ProfilePanel);
  ProfileCaption->setObjectName("lblProfile");
  P->addWidget(ProfileCaption);
  edProfile = Edit(ProfilePanel, "Built-in rules or a custom .ini file");
  P->addWidget(edProfile, 1);
  btnProfile = Button("Browse…", ProfilePanel);
  btnCompare = Button("Compare PDFs…", ProfilePanel);
  btnAbout = Button("About", ProfilePanel);
  P->addWidget(btnProfile);
  P->addWidget(btnCompare);
  P->addWidget(btnAbout);

  // Object names tie each control to its texts in both languages.
  const std::pair<QWidget*, const char*> Named[] = {
      {cbLayout, "cbLayout"},     {cbFormat, "cbFormat"},       {cbLanguage, "cbLanguage"}, {edTex, "edTex"},
      {edTemplate, "edTemplate"}, {edIdmlOut, "edIdmlOut"},     {edName, "edName"},         {edEquations, "edEquations"},
      {edImages, "edImages"},     {edStory, "edStory"},         {edEqp, "edEqp"},           {edIdml, "edIdml"},
      {edTexOut, "edTexOut"},     {edProfile, "edProfile"},     {chkExact, "chkExact"},     {chkCompose, "chkCompose"},
      {chkTikz, "chkTikz"},       {btnTex, "btnTex"},           {btnTemplate, "btnTemplate"}, {btnIdmlOut, "btnIdmlOut"},
      {btnEqp, "btnEqp"},         {btnIdml, "btnIdml"},         {btnTexOut, "btnTexOut"},   {btnProfile, "btnProfile"},
      {btnStories, "btnStories"}, {btnForward, "btnForward"},   {btnReverse, "btnReverse"}, {btnNotices, "btnNotices"},
      {btnLog, "btnLog"},         {btnResult, "btnResult"},     {btnStopSave, "btnStopSave"}, {btnStop, "btnStop"},
      {btnCompare, "btnCompare"}, {btnAbout, "btnAbout"},       {Memo, "Memo"},             {lblState, "lblState"},
      {lblJournal, "lblJournal"}, {Progress, "Progress"}};
  for (const auto& [Widget, Name] : Named) Widget->setObjectName(Name);

  Poll = new QTimer(this);
  Poll->setInterval(kPollMS);
  connect(Poll, &QTimer::timeout, this, &TMainForm::PollTimer);
  // The handler receives the button itself and finds the matching field and titles in its own
  // table.
  for (QPushButton* B : {btnTex, btnTemplate, btnIdmlOut, btnEqp, btnIdml, btnTexOut, btnProfile}) {
    connect(B, &QPushButton::clicked, this, [this, B] { BrowseClick(B); });
  }
  for (QPushButton* B : {btnForward, btnReverse, btnCompare}) {
    connect(B, &QPushButton::clicked, this, [this, B] { RunClick(B); });
  }
  connect(btnStories, &QPushButton::clicked, this, &TMainForm::StoryClick);
  connect(btnStop, &QPushButton::clicked, this, &TMainForm::StopClick);
  connect(btnStopSave, &QPushButton::clicked, this, &TMainForm::StopSaveClick);
  connect(btnNotices, &QPushButton::clicked, this, &TMainForm::NoticesClick);
  connect(btnResult, &QPushButton::clicked, this, &TMainForm::OpenResultClick);
  connect(btnLog, &QPushButton::clicked, this, &TMainForm::OpenLogClick);
  connect(btnAbout, &QPushButton::clicked, this, &TMainForm::AboutClick);
  // Esc presses Stop, the window's cancel button.
  auto* Esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // A shortcut fires whatever the button's state, so the test keeps Esc without effect when there
  // is nothing to stop.
  connect(Esc, &QShortcut::activated, this, [this] {
    if (btnStop->isEnabled()) StopClick();
  });
  // A story Self belongs to one template, so a new path makes the chosen story meaningless. While
  // the constructor fills the fields the saved story has to survive, hence the FLayoutReady test.
  connect(edTemplate, &QLineEdit::textChanged, this, [this] {
    if (FLayoutReady && !FDestroying) edStory->clear();
  });
  connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (!FLayoutReady || FDestroying || FWorker) return;
    bool Russian = Index == 1;
    // Choosing the current language again causes neither an audit line nor a save.
    if (Russian == FTexts.Russian()) return;
    FTexts.SetRussian(Russian);
    ApplyLanguage();
    Audit(std::string("LANGUAGE | ") + (Russian ? "ru" : "en"));
    if (FSettingsLoaded) {
      try {
        // Saves the whole form and not just the language, so other edits made so far reach the
        // file too.
        SaveSettings(ControlsToSettings());
      } catch (const Exception& E) {
        ShowError(ChooseText("Could not save the language selection.", "Не удалось сохранить выбор языка.") + "\r\n" +
                  FTexts.EnglishMessage(E.Message()));
      }
    } else {
      ShowError(ChooseText("Language changed for this session only. The settings file could not be loaded.",
                           "Язык изменён только для текущего сеанса. Не удалось прочитать файл настроек."));
    }
  });
  setMinimumSize(620, 390);
  resize(Scale96(1060), Scale96(640));
}

int TMainForm::Scale96(int N) const {
  int Ppi = FEnv.FixedPpi > 0 ? FEnv.FixedPpi : logicalDpiX();
  // The leading colons call the free function of the same name; without them the member would be
  // found first. A fixed resolution from the environment wins over the screen's, and 96 is the
  // fallback.
  return ::Scale96(N, Ppi > 0 ? Ppi : 96);
}

void TMainForm::FormResize() {
  // Resizing the workspace can bring the call back here, and FResizeActive cuts that short.
  if (!FLayoutReady || FResizeActive || FDestroying) return;
  FResizeActive = true;
  const int Ppi = FEnv.FixedPpi > 0 ? FEnv.FixedPpi : logicalDpiX();
  // A maximized or minimized size is not recorded, so the saved size stays that of the normal
  // window.
  if (!isMaximized() && !isMinimized() && width() > 0 && height() > 0) {
    // Scales back to units of 96 per inch. At 144 the second argument is 9216 / 144 = 64, and
    // 64/96 is the inverse of 144/96.
    FWidth96 = ::Scale96(width(), 96 * 96 / Ppi);
    FHeight96 = ::Scale96(height(), 96 * 96 / Ppi);
  }
  TPanelLayout L = LayoutPanels(width(), height(), Ppi);
  FWorkspace->resize(L.WorkspaceWidth, L.WorkspaceHeight);
  auto Place = [](QWidget* W, const TRect& R) { W->setGeometry(R.Left, R.Top, R.Width, R.Height); };
  Place(ForwardPanel, L.Forward);
  Place(ReversePanel, L.Reverse);
  Place(JournalPanel, L.Journal);
  Place(ProfilePanel, L.Profile);
  FResizeActive = false;
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  FormResize();
}

void TMainForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (QScreen* Screen = screen()) {
    QRect Area = Screen->availableGeometry();
    // A size restored from a larger screen is cut to the available area and centred. On 1280 by
    // 700, a window of 1600 by 600 becomes 1280 wide and keeps its height.
    if (frameGeometry().width() > Area.width() || frameGeometry().height() > Area.height()) {
      resize(std::min(width(), Area.width()), std::min(height(), Area.height()));
      move(Area.center() - rect().center());
    }
  }
  edTex->setFocus();
}

// ---- texts ----

void TMainForm::SetStatus(const std::string& En, const std::string& Ru) {
  // Both texts are kept so that ApplyLanguage can show the current status again in the other
  // language.
  FTexts.SetStatus(En, Ru);
  ShowStatus();
}

void TMainForm::ShowStatus() {
  lblState->setText(Q(FTexts.Status()));
  lblState->setToolTip(lblState->text());
}

std::string TMainForm::StatusText() const { return S(lblState->text()); }

void TMainForm::SetStatusColor(TStatusColor Color) {
  FStatusColor = Color;
  lblState->setStyleSheet(ColorStyle(Color));
}

void TMainForm::UpdateJournalCaptions(bool IsRunning) {
  btnNotices->setText(Q(FShowingNotices ? ChooseText("All entries", "Все записи") : ChooseText("Issues", "Замечания")));
  // The report caption needs a finished comparison that left a folder; while a job runs the
  // general caption is used.
  btnResult->setText(Q(!IsRunning && FComparing && !FFolder.empty() ? ChooseText("Report folder", "Папка отчёта")
                                                                    : ChooseText("Output folder", "Папка результата")));
}

void TMainForm::ApplyLanguage() {
  const bool Ru = FTexts.Russian();
  for (const TControlText& T : ControlTexts()) {
    QWidget* W = findChild<QWidget*>(T.Name);
    // Entries without a widget are passed over, and a null text leaves the control's present one
    // alone.
    if (!W) continue;
    if (const char* Caption = Ru ? T.CaptionRu : T.CaptionEn) {
      if (auto* L = qobject_cast<QLabel*>(W)) L->setText(QString::fromUtf8(Caption));
      if (auto* B = qobject_cast<QAbstractButton*>(W)) B->setText(QString::fromUtf8(Caption));
    }
    if (const char* Hint = Ru ? T.PlaceholderRu : T.PlaceholderEn) {
      if (auto* E = qobject_cast<QLineEdit*>(W)) E->setPlaceholderText(QString::fromUtf8(Hint));
    }
    if (const char* Tip = Ru ? T.HintRu : T.HintEn) W->setToolTip(QString::fromUtf8(Tip));
  }
  {
    QSignalBlocker Block(cbLayout);
    // Refilling the list loses the selection, so it is noted first; no selection counts as item 0.
    // The blocker hides the changes in between from listeners.
    const int Selected = cbLayout->currentIndex() == 1 ? 1 : 0;
    cbLayout->clear();
    for (const char* Item : Ru ? kLayoutItemsRu : kLayoutItemsEn) cbLayout->addItem(QString::fromUtf8(Item));
    cbLayout->setCurrentIndex(Selected);
  }
  UpdateJournalCaptions(static_cast<bool>(FWorker));
  ShowStatus();
}

void TMainForm::AddPanelLine(const std::string& Line) { Memo->appendPlainText(Q(Line)); }

std::vector<std::string> TMainForm::PanelLines() const {
  std::vector<std::string> Lines;
  QString Text = Memo->toPlainText();
  // Splitting an empty text would give one empty line, whereas callers expect an empty panel to
  // have none.
  if (Text.isEmpty()) return Lines;
  for (const QString& L : Text.split('\n')) Lines.push_back(S(L));
  return Lines;
}

void TMainForm::ShowError(const std::string& Text) {
  if (FEnv.Dialogs) FEnv.Dialogs->ShowError(this, ChooseText("Lumovar — Error", "Lumovar — Ошибка"), Text);
}

bool TMainForm::AskYesNo(const std::string& Text) {
  // Without dialogs the answer is no, so whatever needed consent does not happen.
  return FEnv.Dialogs && FEnv.Dialogs->AskYesNo(this, "Lumovar", Text, ChooseText("Yes", "Да"), ChooseText("No", "Нет"));
}

void TMainForm::Audit(const std::string& Event) {
  try {
    // Opened on first use. If that throws, FAudit stays empty and the next event tries again.
    if (!FAudit) FAudit = std::make_unique<TOvrantLog>(kAuditWaitMS, FEnv.LogFile);
    FAudit->Clear();
    FAudit->Add("UI | " + Event);
    FAuditFailed = false;
  } catch (const Exception& E) {
    // Reports a broken log once; the flag is cleared by the next successful entry, after which a
    // new failure is reported again. The exception stops here, so callers need not guard an audit
    // line.
    if (!FAuditFailed && Memo && !FDestroying) AddPanelLine(ChooseText("Log unavailable. ", "Журнал недоступен. ") + E.Message());
    FAuditFailed = true;
  }
}

// The button's tooltip also stores the log path, so changing that tooltip changes which file is
// tested and opened.
bool TMainForm::LogFileExists() const { return IsFile(S(btnLog->toolTip())); }

// ---- settings ----

void TMainForm::SettingsToControls(const TOvrantSettings& Settings) {
  std::string Language = Settings.Language;
  for (char& C : Language) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  FTexts.SetRussian(Language == "ru");
  {
    // Selecting the item would otherwise call the language handler, which could save the file in
    // the middle of loading.
    QSignalBlocker Block(cbLanguage);
    cbLanguage->setCurrentIndex(FTexts.Russian() ? 1 : 0);
  }
  // Has to come before the layout index is set, because it refills that list.
  ApplyLanguage();
  cbLayout->setCurrentIndex(Settings.SourceLayout ? 0 : 1);
  edTex->setText(Q(Settings.TexFile));
  edTemplate->setText(Q(Settings.TemplateFile));
  edIdmlOut->setText(Q(Settings.IdmlOutputDir));
  edName->setText(Q(Settings.IdmlName));
  chkCompose->setChecked(Settings.ComposeInDesign);
  chkTikz->setChecked(Settings.RenderTikz);
  chkExact->setChecked(Settings.ExactMathOnly);
  edEquations->setText(Q(Settings.EquationsDirName));
  edImages->setText(Q(Settings.ImagesDirName));
  int Format = cbFormat->findText(Q(Settings.EquationFormat));
  // An unknown format selects EPS and says so in the log and the panel, since the next save will
  // store EPS in its place.
  if (Format < 0) {
    cbFormat->setCurrentIndex(0);
    Audit("FORMAT FALLBACK EPS | " + Settings.EquationFormat);
    AddPanelLine(ChooseText("Unknown equation format in the INI file “" + Settings.EquationFormat +
                                "”. EPS was selected. Check the format before converting.",
                            "Неизвестный формат формул в INI «" + Settings.EquationFormat +
                                "». Выбран EPS. Проверьте формат перед запуском."));
  } else {
    cbFormat->setCurrentIndex(Format);
  }
  edEqp->setText(Q(Settings.EqpFile));
  // Set after the template, whose change handler can clear this field.
  edStory->setText(Q(Settings.TargetStory));
  edIdml->setText(Q(Settings.IdmlFile));
  edTexOut->setText(Q(Settings.TexOutputDir));
  edProfile->setText(Q(Settings.StyleProfile));
  // The PDF pair has no controls, so it lives in members between loading, running and saving.
  FReferencePdf = Settings.ReferencePdf;
  FResultPdf = Settings.ResultPdf;
  // A size outside 320 to 16384 by 240 to 16384 is ignored as a whole and the window keeps the
  // size it has: 300 by 500 is dropped although its height would do.
  if (Settings.ClientWidth96 >= 320 && Settings.ClientWidth96 <= 16384 && Settings.ClientHeight96 >= 240 &&
      Settings.ClientHeight96 <= 16384) {
    resize(Scale96(Settings.ClientWidth96), Scale96(Settings.ClientHeight96));
  }
  const int Ppi = FEnv.FixedPpi > 0 ? FEnv.FixedPpi : logicalDpiX();
  // Noted here as well because FormResize records nothing before the layout is ready.
  FWidth96 = ::Scale96(width(), 96 * 96 / Ppi);
  FHeight96 = ::Scale96(height(), 96 * 96 / Ppi);
}

TOvrantSettings TMainForm::ControlsToSettings() const {
  TOvrantSettings Settings;
  Settings.Language = FTexts.Russian() ? "ru" : "en";
  Settings.SourceLayout = cbLayout->currentIndex() == 0;
  auto T = [](const QLineEdit* E) { return Trimmed(S(E->text())); };
  Settings.TexFile = T(edTex);
  Settings.TemplateFile = T(edTemplate);
  Settings.IdmlOutputDir = T(edIdmlOut);
  Settings.IdmlName = T(edName);
  Settings.EquationsDirName = T(edEquations);
  Settings.ImagesDirName = T(edImages);
  Settings.EquationFormat = S(cbFormat->currentText());
  Settings.EqpFile = T(edEqp);
  Settings.IdmlFile = T(edIdml);
  Settings.TexOutputDir = T(edTexOut);
  Settings.TargetStory = T(edStory);
  Settings.StyleProfile = T(edProfile);
  Settings.ReferencePdf = FReferencePdf;
  Settings.ResultPdf = FResultPdf;
  Settings.ComposeInDesign = chkCompose->isChecked();
  Settings.RenderTikz = chkTikz->isChecked();
  Settings.ExactMathOnly = chkExact->isChecked();
  const int Ppi = FEnv.FixedPpi > 0 ? FEnv.FixedPpi : logicalDpiX();
  // A maximized or minimized window saves its last normal size instead of the present one.
  if (!isMaximized() && !isMinimized()) {
    Settings.ClientWidth96 = ::Scale96(width(), 96 * 96 / Ppi);
    Settings.ClientHeight96 = ::Scale96(height(), 96 * 96 / Ppi);
  } else {
    Settings.ClientWidth96 = FWidth96;
    Settings.ClientHeight96 = FHeight96;
  }
  return Settings;
}

void TMainForm::SaveSettings(const TOvrantSettings& Settings) {
  const std::string& File = FEnv.SettingsFile;
  if (!FSettingsLoaded) {
    Audit("INI SAVE SKIPPED | " + File);
    return;
  }
  try {
    // Saving writes to the settings file, so a profile under the same path would be overwritten.
    // The name is expanded first so that a relative spelling is recognised too.
    if (!Settings.StyleProfile.empty() && SameFile(ExpandedName(Settings.StyleProfile), File)) {
      throw EArgumentException(ChooseText("Use a separate INI file for the style profile.",
                                          "Используйте отдельный INI для профиля стилей."));
    }
    Settings.Save(File);
    FWidth96 = Settings.ClientWidth96;
    FHeight96 = Settings.ClientHeight96;
    Audit("INI SAVE OK | " + File);
  } catch (const Exception& E) {
    // Logged here and passed on, because the callers differ: a run does not start, closing asks
    // the user, and a signal goes on without saving.
    Audit("INI SAVE ERROR | " + E.Message());
    throw;
  }
}

// ---- pickers, stories, shell ----

void TMainForm::BrowseClick(QPushButton* Sender) {
  if (FWorker) return;
  // Ties each button to the field it fills and the row with its texts; exactly one entry matches a
  // sender, and the loop returns after it.
  struct TTarget {
    QPushButton* Button;
    QLineEdit* Edit;
    const TBrowseRow* Row;
  } Targets[] = {{btnTex, edTex, &kTexRow},       {btnTemplate, edTemplate, &kTemplateRow},
                 {btnIdmlOut, edIdmlOut, &kIdmlOutRow}, {btnEqp, edEqp, &kEqpRow},
                 {btnIdml, edIdml, &kIdmlRow},    {btnTexOut, edTexOut, &kTexOutRow},
                 {btnProfile, edProfile, &kProfileRow}};
  for (const TTarget& T : Targets) {
    if (T.Button != Sender) continue;
    const std::string Title = ChooseText(T.Row->TitleEn, T.Row->TitleRu);
    try {
      // The present value is offered as the starting place only if it still exists; otherwise the
      // picker gets an empty string.
      std::string Current = Trimmed(S(T.Edit->text()));
      std::string Chosen;
      bool Ok = T.Row->Folder
                    ? FEnv.Dialogs->PickFolder(this, Title, IsFolder(Current) ? Current : std::string(), Chosen)
                    : FEnv.Dialogs->PickFile(this, Title, ChooseText(T.Row->FilterEn, T.Row->FilterRu),
                                             IsFile(Current) ? Current : std::string(), Chosen);
      if (Ok) {
        T.Edit->setText(Q(Chosen));
        Audit("PICK OK | " + Title + " | " + Chosen);
      } else {
        Audit("PICK CANCEL | " + Title);
      }
    } catch (const Exception& E) {
      Audit("PICK ERROR | " + E.Message());
      ShowError(FTexts.EnglishMessage(E.Message()));
    }
    return;
  }
}

void TMainForm::StoryClick() {
  if (FWorker) return;
  try {
    // Without a template the picker opens first. If it is cancelled the field stays empty and the
    // method ends quietly.
    if (Trimmed(S(edTemplate->text())).empty()) BrowseClick(btnTemplate);
    const std::string Template = Trimmed(S(edTemplate->text()));
    if (Template.empty()) return;
    std::vector<TTemplateStory> List;
    FEnv.Stories(Template, List);
    // Reading the stories can create the log file, so the button is brought up to date here and
    // again after a failure.
    btnLog->setEnabled(LogFileExists());
    if (List.empty()) {
      throw EConvertError(ChooseText("The template contains no placed stories.",
                                     "В шаблоне нет размещённых текстовых потоков."));
    }
    // One menu is reused. clear() deletes the actions the menu owns, and with them their
    // connections from the previous listing.
    if (!FStoryMenu) FStoryMenu = new QMenu(this);
    FStoryMenu->clear();
    for (const TTemplateStory& Story : List) {
      TStoryMenuEntry Entry = StoryMenuEntry(FTexts, Story.Id, Story.Member, Story.FrameCount, Story.Preview,
                                             Story.Eligible, S(edStory->text()));
      QAction* Item = FStoryMenu->addAction(Q(Entry.Caption));
      // The tooltip carries the story id to the handler below, since the caption is meant for
      // reading.
      Item->setToolTip(Q(Entry.Id));
      Item->setEnabled(Entry.Enabled);
      Item->setCheckable(true);
      Item->setChecked(Entry.Checked);
      connect(Item, &QAction::triggered, this, [this, Item] {
        if (!Item->isEnabled()) return;
        edStory->setText(Item->toolTip());
        Audit("STORY SELECT | " + S(Item->toolTip()));
      });
    }
    Audit("STORIES OK | " + std::to_string(List.size()) + " | " + Template);
    // popup returns at once; the choice arrives later through the triggered signal.
    FStoryMenu->popup(edStory->mapToGlobal(QPoint(0, edStory->height())));
  } catch (const Exception& E) {
    Audit("STORIES ERROR | " + E.Message());
    btnLog->setEnabled(LogFileExists());
    AddPanelLine(FTexts.EnglishMessage(E.Message()));
    ShowError(FTexts.EnglishMessage(E.Message()));
  }
}

void TMainForm::OpenInShell(const std::string& Path) {
  if (FEnv.Dialogs && FEnv.Dialogs->OpenInShell(Path)) {
    Audit("SHELL OK | " + Path);
  } else {
    Audit("SHELL ERROR | " + Path);
    ShowError(ChooseText("Could not open ", "Не удалось открыть ") + Path);
  }
}

void TMainForm::OpenLogClick() {
  if (LogFileExists()) OpenInShell(S(btnLog->toolTip()));
}

void TMainForm::AboutClick() {
  Audit("ABOUT OPEN");
  FEnv.Dialogs->About(this, ChooseText("About", "О программе"),
                      ChooseText("<p><b>Lumovar</b> carries a document between LaTeX and InDesign (IDML) in both "
                                 "directions, with its own LaTeX ⇄ MathType equation converter.</p>"
                                 "<p><a href=\"https://www.latex-project.org/\">latex-project.org</a></p>",
                                 "<p><b>Lumovar</b> переносит документ между LaTeX и InDesign (IDML) в обе стороны "
                                 "и сам преобразует формулы LaTeX ⇄ MathType.</p>"
                                 "<p><a href=\"https://www.latex-project.org/\">latex-project.org</a></p>"),
                      ChooseText("Close", "Закрыть"));
  Audit("ABOUT CLOSE");
}

// ---- jobs ----

bool TMainForm::PickPdf(std::string& Path, const std::string& TitleEn, const std::string& TitleRu) {
  const std::string Title = ChooseText(TitleEn, TitleRu);
  Audit("PDF PICK BEGIN | " + Title);
  std::string Chosen;
  if (!FEnv.Dialogs->PickFile(this, Title, ChooseText("PDF document (*.pdf)|*.pdf", "Документ PDF (*.pdf)|*.pdf"),
                              IsFile(Path) ? Path : std::string(), Chosen)) {
    Audit("PDF PICK CANCEL | " + Title);
    return false;
  }
  // A picker can return a typed name or another file type, so extension and existence are tested
  // again. "A.PDF" passes because the extension is lowered first.
  if (LowerExtension(Chosen) != ".pdf" || !IsFile(Chosen)) {
    throw EArgumentException(ChooseText("Choose an existing PDF file. ", "Выберите существующий PDF-файл. ") + Chosen);
  }
  // Path changes only on success, so a cancelled or refused choice leaves the caller's value as it
  // was.
  Path = ExpandedName(Chosen);
  Audit("PDF PICK OK | " + Title + " | " + Path);
  return true;
}

void TMainForm::RunClick(QPushButton* Sender) {
  if (FWorker) return;
  // With both flags false the job is the conversion from IDML to LaTeX.
  const bool ComparePdf = Sender == btnCompare;
  const bool ToIdml = Sender == btnForward;
  try {
    TOvrantSettings Settings = ControlsToSettings();
    if (ComparePdf) {
      Audit("PDF COMPARE BEGIN");
      // Local copies, so that cancelling at either picker keeps the remembered pair. The second
      // picker does not open when the first is cancelled.
      std::string Reference = FReferencePdf;
      std::string Result = FResultPdf;
      if (!PickPdf(Reference, "Select the reference PDF", "Выберите эталонный PDF") ||
          !PickPdf(Result, "Select the PDF to check", "Выберите PDF проверяемой публикации")) {
        SetStatus("PDF comparison cancelled.", "Сравнение PDF отменено.");
        Audit("PDF COMPARE CANCEL");
        return;
      }
      if (SameFile(Reference, Result)) {
        throw EArgumentException(ChooseText("Select two different PDF files to compare.",
                                            "Для сравнения выберите два разных PDF-файла."));
      }
      Settings.ReferencePdf = Reference;
      Settings.ResultPdf = Result;
      Audit("RUN PDF | " + Reference + " | " + Result);
    } else if (ToIdml) {
      Audit("RUN FORWARD | " + Settings.TexFile);
      auto Ask = [this](const std::string& Text) { return AskYesNo(Text); };
      // A refusal returns before anything is saved or reset, so the previous log and result stay
      // on the form.
      if (!ConfirmReplace(Settings, FTexts, Ask, [this](const std::string& A) { Audit(A); })) return;
      if (Settings.RenderTikz) {
        const std::string Question =
            ChooseText("XeLaTeX will run code from this project and its packages.", "XeLaTeX выполнит код проекта и его пакетов.") +
            "\r\n" + ChooseText("Only run projects you trust.", "Запускайте только доверенные проекты.") + "\r\n" +
            Settings.TexFile + "\r\n" +
            ChooseText("Enable TikZ rendering for this run?", "Разрешить генерацию TikZ для этого запуска?");
        // Asked anew for each run with the option on. A no ends the whole run rather than
        // continuing without TikZ.
        if (!AskYesNo(Question)) {
          Audit("TIKZ DENIED | " + Settings.TexFile);
          return;
        }
        Audit("TIKZ APPROVED | " + Settings.TexFile);
      }
    } else {
      Audit("RUN REVERSE | " + Settings.IdmlFile);
    }
    // Saved ahead of the start: if this throws, no job runs. When the settings were never loaded
    // it returns without writing and the run goes on.
    SaveSettings(Settings);
    // SetRunning reads this flag for the buttons and the status, so it has to be set before that
    // call.
    FComparing = ComparePdf;
    if (ComparePdf) {
      FReferencePdf = Settings.ReferencePdf;
      FResultPdf = Settings.ResultPdf;
    }
    FCancelRequested = FPartialRequested = FShowingNotices = FCloseGuardShown = false;
    FNotices.clear();
    FRecent.clear();
    Memo->clear();
    FLastCount = 0;
    // A comparison has no folder until its outcome supplies one; the conversions know theirs from
    // the settings.
    FFolder = ComparePdf ? std::string() : ToIdml ? Settings.IdmlOutputDir : Settings.TexOutputDir;
    if (!FFolder.empty()) FFolder = ExpandedName(FFolder);
    // The form is locked before the task is made; if making or starting it throws, the handler
    // below unlocks it.
    SetRunning(true);
    FWorker = FEnv.Tasks(Settings, ToIdml, ComparePdf);
    FWorker->Start();
    Poll->start();
  } catch (...) {
    std::string Message = ExceptionText(std::current_exception());
    Audit("RUN ERROR | " + Message);
    // Destroying the task also waits for a thread that did start. The folder is emptied before
    // SetRunning, which would otherwise enable the result button for a run that never took place.
    FWorker.reset();
    FFolder.clear();
    SetRunning(false);
    if (ComparePdf) {
      SetStatus("Could not start the PDF comparison.", "Не удалось запустить сравнение PDF");
    } else {
      SetStatus("Could not start the conversion.", "Не удалось запустить конвертацию");
    }
    AddPanelLine(FTexts.EnglishMessage(Message));
    ShowError(FTexts.EnglishMessage(Message));
  }
}

void TMainForm::SetRunning(bool IsRunning) {
  ForwardPanel->setEnabled(!IsRunning);
  ReversePanel->setEnabled(!IsRunning);
  ProfilePanel->setEnabled(!IsRunning);
  btnStopSave->setEnabled(IsRunning && !FComparing);
  btnStop->setEnabled(IsRunning);
  // The buttons for result and notices depend on FFolder and FNotices, so callers have to update
  // those two before switching to idle.
  btnResult->setEnabled(!IsRunning && !FFolder.empty());
  btnNotices->setEnabled(!IsRunning && !FNotices.empty());
  btnLog->setEnabled(!IsRunning && LogFileExists());
  // Resets the colour on each switch, so a caller that wants one sets it afterwards.
  SetStatusColor(TStatusColor::Normal);
  UpdateJournalCaptions(IsRunning);
  if (!IsRunning) {
    btnResult->setToolTip(Q(FFolder));
    Progress->setRange(0, 100);
    Progress->setValue(0);
  } else {
    btnResult->setToolTip(QString());
    if (FComparing) {
      SetStatus("Comparing PDFs…", "Выполняется сравнение PDF…");
    } else {
      SetStatus("Converting…", "Выполняется конвертация…");
    }
    Progress->setRange(0, 0);  // a busy bar
  }
}

void TMainForm::DrainLog() {
  TStrings Lines;
  int64_t Count = 0;
  // The lines are moved out of the task, so each is fed to the panel once. FWorker is not tested
  // here; both callers make sure that it exists.
  FWorker->ReadLines(Lines, Count);
  TLogFeed Feed = FeedLogPanel(FTexts, Lines, Count, FLastCount, Memo->blockCount());
  if (Feed.Lines.empty()) return;
  ShowLogFeed(*Memo, Feed);
  // The status texts of an accepted stop or of the close guard stay.
  if (!FCancelRequested && !FPartialRequested && !FCloseGuardShown) {
    const std::string N = std::to_string(Count);
    if (FComparing) {
      SetStatus("Comparing PDFs. Log entries — " + N, "Выполняется сравнение PDF. Записей в журнале — " + N);
    } else {
      SetStatus("Converting. Log entries — " + N, "Выполняется конвертация. Записей в журнале — " + N);
    }
  }
}

void TMainForm::PollTimer() {
  if (!FWorker) return;
  // Read before the drain on purpose. The job queues its last line before it raises the flag, so a
  // true value means the drain below gets everything; read afterwards, lines queued in between
  // would be lost.
  const bool Ended = FWorker->Ended();
  DrainLog();
  if (!Ended) {
    // Once the job has committed or accepted a stop, further requests would be refused, so both
    // buttons go off.
    if (!FWorker->CanStop()) {
      btnStopSave->setEnabled(false);
      btnStop->setEnabled(false);
    }
    return;
  }
  Poll->stop();
  // Joins the thread; the task's results may be read from here on.
  FWorker->WaitFor();
  TJobEndState State;
  State.Comparing = FComparing;
  State.PartialRequested = FPartialRequested;
  State.Folder = FFolder;
  // A copy of the panel lets the outcome test whether a line is already on show; the comparison is
  // by the full text.
  const std::vector<std::string> Shown = PanelLines();
  TJobOutcome O = JobOutcome(*FWorker, State, FTexts, [&](const std::string& Line) {
    return std::find(Shown.begin(), Shown.end(), Line) != Shown.end();
  });
  // Notices and folder are stored before SetRunning, which enables their buttons by them. The
  // outcome was computed first, because it reads the task that is released next.
  FNotices = O.Notices;
  FWorker.reset();
  FFolder = O.Folder;
  SetRunning(false);
  for (const std::string& L : O.PanelLines) AddPanelLine(L);
  // Status, colour, tooltip and progress follow SetRunning because it resets the last three.
  SetStatus(O.StatusEN, O.StatusRU);
  SetStatusColor(O.Color);
  btnResult->setToolTip(Q(O.ResultHint));
  if (O.ProgressFull) Progress->setValue(Progress->maximum());
  Memo->moveCursor(QTextCursor::End);
  Memo->ensureCursorVisible();
  Memo->horizontalScrollBar()->setValue(0);
  Audit(O.Audit);
  // Comes last, when the form is already idle and complete behind the message.
  if (O.ShowErrorBox) ShowError(O.ErrorBoxText);
}

void TMainForm::StopSaveClick() {
  if (!FWorker || FComparing || FCancelRequested || FPartialRequested) return;
  // False means that the job got to its commit, or ended, before the request.
  FPartialRequested = FWorker->RequestPartial();
  FCloseGuardShown = false;
  btnStopSave->setEnabled(false);
  if (FPartialRequested) {
    SetStatus("Stopping. Preparing partial output…", "Остановка. Подготовка частичного результата…");
    Audit("PARTIAL REQUESTED");
  } else {
    // The refused request changed nothing, so Stop stays available only if the task would still
    // accept it.
    btnStop->setEnabled(FWorker->CanStop());
    SetStatus("The job is already finishing.", "Задание уже завершается.");
    Audit("PARTIAL TOO LATE");
  }
}

void TMainForm::StopClick() {
  if (!FWorker || FCancelRequested) return;
  // Also works after an accepted partial request, which it replaces with a full stop. If it comes
  // too late the flag stays false and the outcome is handled as that of an ordinary run.
  FCancelRequested = FWorker->RequestStop();
  FCloseGuardShown = false;
  btnStopSave->setEnabled(false);
  btnStop->setEnabled(false);
  if (FCancelRequested) {
    SetStatus("Stopping. Removing temporary files…", "Остановка. Удаляются временные файлы…");
    Audit("CANCEL REQUESTED");
  } else {
    SetStatus("The job is already finishing.", "Задание уже завершается.");
    Audit("CANCEL TOO LATE");
  }
}

void TMainForm::NoticesClick() {
  if (FWorker || FNotices.empty()) return;
  if (FShowingNotices) {
    Memo->clear();
    for (const std::string& L : FRecent) AddPanelLine(L);
  } else {
    // Keeps the present panel text, so that the next click can bring it back; the task's own queue
    // has been drained by then.
    FRecent = PanelLines();
    Memo->clear();
    for (const std::string& L : FNotices) AddPanelLine(L);
  }
  FShowingNotices = !FShowingNotices;
  UpdateJournalCaptions(false);
  Audit(FShowingNotices ? "SHOW NOTICES" : "SHOW RECENT");
}

void TMainForm::OpenResultClick() {
  // The folder may have been removed since the job ended, so it is tested again.
  if (!FWorker && IsFolder(FFolder)) OpenInShell(FFolder);
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  if (FWorker) {
    Event->ignore();
    Audit("CLOSE BLOCKED | worker active");
    // Keeps DrainLog from replacing this message with its entry count; a stop request or the next
    // run clears the flag.
    FCloseGuardShown = true;
    if (FComparing) {
      SetStatus("Wait for the PDF comparison to finish before exiting.",
                "Дождитесь завершения сравнения PDF перед выходом.");
    } else {
      SetStatus("Wait for the conversion to finish before exiting.", "Дождитесь завершения конвертации перед выходом.");
    }
    return;
  }
  try {
    SaveSettings(ControlsToSettings());
    Event->accept();
  } catch (const Exception& E) {
    // A no, which is also the answer without dialogs, keeps the window open so that the settings
    // can be corrected.
    if (AskYesNo(ChooseText("Could not save the settings.", "Не удалось сохранить настройки.") + "\r\n" +
                 FTexts.EnglishMessage(E.Message()) + "\r\n" + ChooseText("Exit without saving?", "Выйти без сохранения?"))) {
      Audit("CLOSE WITHOUT SAVE");
      Event->accept();
    } else {
      Audit("CLOSE STAY");
      Event->ignore();
    }
  }
}

void TMainForm::StopForSignal() {
  // Stopped first so that PollTimer does not handle the end of the job, which could open an error
  // box with nobody there to close it.
  Poll->stop();
  if (FWorker) {
    FWorker->RequestStop();
    FWorker->WaitFor();
    // Needs the worker, so it comes before the reset, and after the wait, so that the job's last
    // lines are included.
    DrainLog();
    FWorker.reset();
  }
  // The settings are saved as on closing; a failure is only logged (the
  // audit's INI SAVE ERROR line): a signal asks nobody.
  try {
    SaveSettings(ControlsToSettings());
  } catch (const Exception&) {
    Audit("CLOSE WITHOUT SAVE | signal");
  }
}
