#include "app/Unit1.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QVariantMap>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "app/JobMeter.h"
#include "app/LocalNames.h"
#include "app/OpenDialog.h"
#include "app/QtDialogs.h"
#include "app/SizeText.h"
#include "app/VolumeDamage.h"
#include "app/WindowParts.h"
#include "app/folderBrowse.h"
#include "archiver/SharedSettings.h"
#include "archiver/SplitSources.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "recovery/Recovery.h"
#include "recovery/RecoverySizes.h"
#include "sets/ProtectSet.h"
#include "sets/SplitSet.h"
#include "volumes/VolumeSizeText.h"
#include "volumes/VolumeSizes.h"

// The images live in the library's resources; a static library needs them
// registered by name.
static void InitWindowResources()
{
    Q_INIT_RESOURCE(qvtsplit);
}

TForm1* Form1 = nullptr;

namespace {

// The window as it first opens, and the range it may be resized in.
constexpr QSize kDefaultSize(660, 310);
constexpr QSize kMinimumSize(600, 300);
constexpr QSize kMaximumSize(960, 540);
constexpr int kBarHeight = 16;
// Where the picture's title and blocks end, in the picture's own pixels:
// the status begins below them.
constexpr int kPictureTitleHeight = 122;

constexpr int32_t kSearchAttr = 10431;  // every kind of entry
constexpr uint16_t kReadOnlyShared = fmOpenRead | fmShareDenyNone; // 64: read only, nothing denied
// More volumes than this are asked about first.
constexpr int64_t kManyVolumes = 100;
// The share of the volumes that the recovery choices stand for (0: none,
// negative: that many volumes).
constexpr int kRecoveryChoices[] = {0, -1, 10, 20};
// The share of a repair spent looking for recovery files.
constexpr double kRepairScanPercent = 5;
// How often a job's progress is sent to the window at most.
constexpr auto kReportEvery = std::chrono::milliseconds(50);

const QColor kSilver(192, 192, 192);
const QColor kButtonFace(240, 240, 240);
const QColor kGrayText(128, 128, 128);
const QColor kHintText(200, 215, 235);
const QColor kProblemText(255, 170, 150);

// "MS Sans Serif" and "Arial" are rarely installed here: the faces after them
// are the nearest sans-serif ones at the same pixel height.
QFont WindowFont(const QString& family, int pixelHeight)
{
    QFont font;
    font.setFamilies({family, QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

void SetTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
}

// A file name as the file system spells it: its bytes, UTF-8 or not.
std::string Local(const QString& s)
{
    return NameToBytes(s).toStdString();
}

// A file name as the file system spells it, for the user.
QString Shown(const std::string& s)
{
    return QFile::decodeName(QByteArray::fromStdString(s));
}

QString FromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The folder of the first of these files whose folder is there; else the home folder.
QString FolderOf(std::initializer_list<QString> files)
{
    for (const QString& f : files)
        if (!f.isEmpty() && QFileInfo(QFileInfo(f).absolutePath()).isDir()) return QFileInfo(f).absolutePath();
    return QDir::homePath();
}

// A folder as the user reads it: no "/" at its end but the root's.
QString ShownFolder(const std::string& folder)
{
    const std::string f = platform::ExcludeTrailingPathDelimiter(folder);
    return Shown(f.empty() ? std::string("/") : f);
}

bool IsFolderItem(const TDirItem& item)
{
    return (item.Header.ExternalAttributes & faDirectory) != 0 ||
           (!item.StoredName.empty() && item.StoredName.back() == '/');
}

// An archive whose directory had to be rebuilt from its local headers is
// damaged, whatever the rebuild found (one where it found nothing does not
// open). Returns the damage to report, empty when the directory was read
// whole.
std::string DirectoryDamage(TAKBaseArchiver& zip)
{
    const std::string damage = zip.DirManager() ? zip.DirManager()->Damage() : std::string();
    return damage.empty() ? damage : zip.Name() + ": " + zip.FileName() + ": " + damage;
}

QString Plural(int64_t n, const char* one, const char* many)
{
    return FromUtf8(GroupedNumber(n)) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// The recovery volumes of choice `index`, as qvt split -r takes them.
sets::TRecoveryAmount RecoveryAmount(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kRecoveryChoices))) return {};
    const int choice = kRecoveryChoices[index];
    return choice < 0 ? sets::TRecoveryAmount{-choice, false} : sets::TRecoveryAmount{choice, true};
}

// The recovery volumes choice `index` asks for a set of `volumes` volumes.
int RecoveryFor(int index, int64_t volumes)
{
    return static_cast<int>(RecoveryAmount(index).For(volumes));
}

} // namespace

// The window's archiver, counting what became of the items of a job (those
// passed over, those written, existing files kept) and how many of the job's
// bytes it has moved. Used by the job's thread only.
class TForm1::Archiver : public TArkiva {
public:
    int32_t PassedOver = 0;
    int32_t Extracted = 0;
    int32_t Kept = 0;
    // The damaged volume a failure question named.
    std::string Damage;
    // A failure question was answered Abort: its error has been told.
    bool AbortAnswered = false;
    // A failing item ends the job without a question (a set of many files
    // is whole or not at all).
    bool AbortOnFailure = false;
    TJobMeter Meter;
    TJobMeter::Clock::time_point LastReport{};

    // A commit still pending is made here, where the overrides below are
    // still this object's.
    ~Archiver() override { CloseArchive(); }

    void Reset()
    {
        PassedOver = 0;
        Extracted = 0;
        Kept = 0;
        Damage.clear();
        AbortAnswered = false;
        AbortOnFailure = false;
        Meter = TJobMeter();
        LastReport = {};
        overwriteAll_.reset();
        SetItemBytes({});
    }
    // The items of the job in the order they are processed, by the name
    // their events carry, with the bytes each moves.
    void SetItemBytes(std::vector<std::pair<std::string, int64_t>> items)
    {
        items_ = std::move(items);
        cursor_ = 0;
        base_ = 0;
        started_ = false;
    }
    // The job's bytes moved so far: the items before the current one, and
    // the current one's position.
    int64_t BytesDone() const
    {
        if (!started_ || cursor_ >= items_.size()) return base_;
        return base_ + std::clamp<int64_t>(static_cast<int64_t>(FileProgressPosition), 0, items_[cursor_].second);
    }

    void DoOnProcessFileFailure(const std::string& FileName, TAKProcessOperation Operation, int32_t NativeError,
                                int32_t ErrorCode, const std::string& ErrorMessage, TAKAction& Action) override
    {
        if (AbortOnFailure) {
            Action = fxaAbort;
            return;
        }
        // Data that fail their check: the user is told which volume is damaged.
        const std::string damage =
            Operation == poExtract && NativeError == 8 && !Encrypted(FileName) ? DescribeVolumeDamage(*this, FileName)
                                                                                : std::string();
        if (!damage.empty() && !OnProcessFileFailure) {
            const int answer = CurrentDialogs().MessageDlg(
                damage + ": " + FileName + " does not match its recorded size and CRC-32 (" + ErrorMessage +
                    ").\n\nAbort stops the merge; Retry reads it again, once a good copy of the volume is in its "
                    "place; Ignore goes on without " + platform::ExtractFileName(FileName) + ".",
                TMsgDlgType::mtError, {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore});
            Action = answer == mrRetry ? fxaRetry : answer == mrIgnore ? fxaIgnore : fxaAbort;
            Damage = damage;
        } else {
            TArkiva::DoOnProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
        }
        // The question was the error's one telling (45 is not asked).
        if (Action == fxaAbort && NativeError != 45 && !OnProcessFileFailure) AbortAnswered = true;
        if (Action == fxaIgnore) ++PassedOver;
    }
    void DoOnPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) override
    {
        TArkiva::DoOnPassword(FileName, NewPassword, SkipFile);
        if (SkipFile) ++PassedOver;
    }
    void DoOnConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName, bool& Confirm) override
    {
        // Yes to All and No to All hold for the rest of this job only.
        if (overwriteAll_) {
            Confirm = *overwriteAll_;
        } else {
            TArkiva::DoOnConfirmOverwrite(SourceFileName, DestFileName, Confirm);
            if (Options().OverwriteMode() != omPrompt) {
                overwriteAll_ = Options().OverwriteMode() == omAlways;
                Options().SetOverwriteMode(omPrompt);
            }
        }
        if (!Confirm) ++Kept;
    }
    void DoOnFileProgress(const std::string& FileName, double Progress, TAKProcessOperation Operation,
                          TAKProgressPhase Phase, bool& Cancel) override
    {
        if (Phase == ppStart) StartItem(FileName);
        // The item loop passes Cancelled itself, which the default answer clears.
        const bool cancelled = Cancelled;
        TArkiva::DoOnFileProgress(FileName, Progress, Operation, Phase, Cancel);
        if (Phase == ppEnd && Operation == poExtract && !SkipCurrentFile && !cancelled) ++Extracted;
    }

private:
    bool Encrypted(const std::string& storedName) const
    {
        if (!DirManager()) return false;
        const TAKDirArray& list = DirManager()->CurrentList;
        for (int32_t i = 0; i < list.GetCount(); ++i)
            if (list.ItemAt(i).StoredName == storedName) return (list.ItemAt(i).Header.Flags & 1) != 0;
        return false;
    }
    void StartItem(const std::string& name)
    {
        // A retry starts the same item again.
        if (started_ && cursor_ < items_.size() && items_[cursor_].first == name) {
            FileProgressPosition = 0;
            return;
        }
        size_t next = started_ ? cursor_ + 1 : 0;
        size_t found = next;
        while (found < items_.size() && items_[found].first != name) ++found;
        // A name not listed is taken for the next item.
        if (found == items_.size()) found = next;
        for (size_t i = started_ ? cursor_ : 0; i < found && i < items_.size(); ++i) base_ += items_[i].second;
        cursor_ = found;
        started_ = true;
        FileProgressPosition = 0;
    }

    std::optional<bool> overwriteAll_;
    std::vector<std::pair<std::string, int64_t>> items_;
    size_t cursor_ = 0;
    int64_t base_ = 0;
    bool started_ = false;
};

struct TForm1::SplitJob {
    std::vector<std::string> names;  // a file, or files and folders for one set
    std::string archive;
    TSetNaming naming = snQvt;
    int64_t volumeSize = 0;
    int recoveryChoice = 0;          // index into kRecoveryChoices
};

struct TForm1::MergeJob {
    std::string archive;
    std::string folder;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    InitWindowResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QVT Zedidoru v.0.1.2"));
    setWindowIcon(QIcon(QStringLiteral(":/qvtsplit/qvtsplit.png")));
    setMinimumSize(kMinimumSize);
    setMaximumSize(kMaximumSize);
    setWindowOpacity(1.0);
    setAutoFillBackground(true);
    SetTextColour(this, QPalette::Window, kSilver);
    SetTextColour(this, QPalette::WindowText, Qt::black);
    setFont(WindowFont(QStringLiteral("MS Sans Serif"), 11));

    BuildComponents();
    ConfigureArchiver();
    // A file dropped on the window is split, a dropped volume merged.
    setAcceptDrops(true);

    dialogs_ = std::make_shared<QtDialogs>(this);
    previousDialogs_ = SetDialogs(dialogs_);

    ChooseFileToSplit = [this] { return open1->Execute() ? open1->FileName() : QString(); };
    ChooseArchive = [this] { return Open2->Execute() ? Open2->FileName() : QString(); };
    ShowException = [this](const QString& message) {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    connect(this, &TForm1::JobProgress, this, &TForm1::ShowProgress, Qt::QueuedConnection);
    connect(this, &TForm1::JobEnded, this, &TForm1::FinishJob, Qt::QueuedConnection);

    LoadSettings();
    FormCreate();
}

TForm1::~TForm1()
{
    // A job still running stops; a question it waits for is answered as
    // nobody answers it.
    cancel_ = true;
    dialogs_->Shutdown();
    if (worker_.joinable()) worker_.join();
    WriteSettings(SettingsValues());
    // Give the prompts back to whoever had them, unless someone took them over.
    std::shared_ptr<Dialogs> current = SetDialogs(previousDialogs_);
    if (current != dialogs_) SetDialogs(current);
    zip.reset(); // closes any archive that is still open
}

QString TForm1::SettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/qvt-zedidoru/qvtsplit.conf");
}

void TForm1::BuildComponents()
{
    auto* picture = new TPicture(this);
    Image1 = picture;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/qvtsplit/background.jpg")));
    Image1->setMinimumSize(1, 1);
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    Label2 = new TStatusLabel(QString(11, QLatin1Char(' ')), Image1);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Item names are shown here: never read as markup.
    Label2->setTextFormat(Qt::PlainText);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setFont(WindowFont(QStringLiteral("Arial"), 19));
    Label2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    SetTextColour(Label2, QPalette::WindowText, Qt::white);

    Label3 = new QLabel(Image1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setTextFormat(Qt::PlainText);
    Label3->setWordWrap(true);
    SetTextColour(Label3, QPalette::WindowText, kHintText);

    Label1 = new QLabel(QStringLiteral("Select size:"), Image1);
    Label1->setObjectName(QStringLiteral("Label1"));
    SetTextColour(Label1, QPalette::WindowText, Qt::white);

    sizeBox = new QComboBox(Image1);
    sizeBox->setObjectName(QStringLiteral("sizeBox"));
    sizeBox->setEditable(true);
    sizeBox->setInsertPolicy(QComboBox::NoInsert);
    for (const TNamedVolumeSize& named : kNamedVolumeSizes) sizeBox->addItem(FromUtf8(named.Label));
    sizeBox->lineEdit()->setPlaceholderText(QStringLiteral("750 MB, 4 GiB, ..."));
    sizeBox->setToolTip(QStringLiteral("A named size, or a number and its unit: KB, MB, GB, TB count in powers of "
                                       "1,000; KiB, MiB, GiB, TiB (and K, M, G, T) in powers of 1,024; a number "
                                       "alone is MiB. 64 KiB to 4 TiB."));
    sizeBox->setMinimumContentsLength(18);
    sizeBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(sizeBox, &QComboBox::currentTextChanged, this, [this] { UpdateSizeHint(); });

    recoveryLabel = new QLabel(QStringLiteral("&Recovery volumes:"), Image1);
    recoveryLabel->setObjectName(QStringLiteral("recoveryLabel"));
    SetTextColour(recoveryLabel, QPalette::WindowText, Qt::white);
    recoveryBox = new QComboBox(Image1);
    recoveryBox->setObjectName(QStringLiteral("recoveryBox"));
    recoveryBox->addItems({QStringLiteral("None"), QStringLiteral("1 (one volume may be lost)"),
                           QStringLiteral("10% of the volumes"), QStringLiteral("20% of the volumes")});
    recoveryBox->setToolTip(QStringLiteral("PAR 2.0 files written beside the set, as qvt split -r writes them: "
                                           "as many lost or damaged volumes as there are recovery volumes can "
                                           "be rebuilt (merge does it by itself)."));
    recoveryLabel->setBuddy(recoveryBox);
    recoveryBox->setMinimumContentsLength(18);
    recoveryBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    namesLabel = new QLabel(QStringLiteral("Volume &names:"), Image1);
    namesLabel->setObjectName(QStringLiteral("namesLabel"));
    SetTextColour(namesLabel, QPalette::WindowText, Qt::white);
    namesBox = new QComboBox(Image1);
    namesBox->setObjectName(QStringLiteral("namesBox"));
    namesBox->addItems({QStringLiteral("NAME_001.qvt \u2026 NAME.qvt"),
                        QStringLiteral("NAME.z01 \u2026 NAME.zip (7-Zip, WinZip)")});
    namesBox->setToolTip(QStringLiteral("The split ZIP's names let 7-Zip, WinZip and the archive tools built on "
                                        "them open the set by themselves; both are merged here."));
    namesLabel->setBuddy(namesBox);
    namesBox->setMinimumContentsLength(18);
    namesBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    // Flat speed buttons with an opaque face: no border until the mouse is over them.
    auto makeButton = [this](const QString& name, const QString& caption) {
        auto* b = new QToolButton(Image1);
        b->setObjectName(name);
        b->setText(caption);
        b->setMinimumSize(90, 25);
        b->setAutoRaise(true);
        // Reachable with Tab, by its mnemonic (Alt and the underlined
        // letter), and pressed with Space or Enter once it has the focus.
        b->setFocusPolicy(Qt::StrongFocus);
        b->installEventFilter(this);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setAutoFillBackground(true);
        QPalette p = b->palette();
        p.setColor(QPalette::Button, kButtonFace);
        p.setColor(QPalette::Window, kButtonFace);
        p.setColor(QPalette::ButtonText, Qt::black);
        // Greyed while a job runs, so the user sees they are off.
        p.setColor(QPalette::Disabled, QPalette::ButtonText, kGrayText);
        b->setPalette(p);
        return b;
    };
    SpeedButton1 = makeButton(QStringLiteral("SpeedButton1"), QStringLiteral("&Select file for split"));
    SpeedButton2 = makeButton(QStringLiteral("SpeedButton2"), QStringLiteral("&Merge Files"));
    openFolder = makeButton(QStringLiteral("openFolder"), QStringLiteral("&Open folder"));
    openFolder->hide();
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(openFolder, &QToolButton::clicked, this, [this] {
        const QString folder = openFolder->property("folder").toString();
        if (!folder.isEmpty() && OpenUrl) OpenUrl(QUrl::fromLocalFile(folder));
    });

    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("bar"));
    bar->setFixedHeight(kBarHeight);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);

    // The controls lie on the picture: the status below its title on the
    // left; the choices, each under its label, and the commands on the right.
    auto* grid = new QGridLayout(Image1);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);
    titleRoom_ = new QSpacerItem(10, kPictureTitleHeight, QSizePolicy::Minimum, QSizePolicy::Fixed);
    grid->addItem(titleRoom_, 0, 0, 8, 1);
    int row = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, sizeBox, Label3, recoveryLabel, recoveryBox, namesLabel,
                                                       namesBox})
        grid->addWidget(w, row++, 1);
    // A little room between one choice and the next label.
    for (QLabel* label : {recoveryLabel, namesLabel}) label->setContentsMargins(0, 4, 0, 0);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(14);
    buttons->addStretch(1);
    buttons->addWidget(SpeedButton1);
    buttons->addWidget(SpeedButton2);
    grid->addLayout(buttons, 8, 1, Qt::AlignTop);
    grid->addWidget(Label2, 8, 0);
    grid->addWidget(openFolder, 9, 0, Qt::AlignHCenter | Qt::AlignTop);
    grid->setRowStretch(7, 1);
    grid->setRowStretch(10, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(0, 200);
    // The choices as wide as the two buttons, clear of the picture's title.
    for (QComboBox* box : {sizeBox, recoveryBox, namesBox}) box->setMaximumWidth(200);
    // The status keeps below the picture's title as the picture grows with the window.
    Image1->installEventFilter(this);

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    whole->addWidget(Image1, 1);
    whole->addWidget(bar);

    setTabOrder(sizeBox, recoveryBox);
    setTabOrder(recoveryBox, namesBox);
    setTabOrder(namesBox, SpeedButton1);
    setTabOrder(SpeedButton1, SpeedButton2);
    setTabOrder(SpeedButton2, openFolder);

    open1 = new TOpenDialog(this);
    open1->setObjectName(QStringLiteral("open1"));
    open1->SetFilterIndex(2);
    open1->SetOptions({ofHideReadOnly, ofPathMustExist, ofEnableSizing});

    Open2 = new TOpenDialog(this);
    Open2->setObjectName(QStringLiteral("Open2"));
    // The split ZIP's names too, which a set may carry.
    Open2->SetFilter(QStringLiteral("qvt arhive (*.qvt);;split ZIP (*.zip *.z[0-9][0-9]);;all files (*)"));
    Open2->SetDefaultExt(QStringLiteral("*.qvt"));
    Open2->SetOptions({ofHideReadOnly, ofEnableSizing});

    browse = new TBrowseForFolder(this);
    browse->setObjectName(QStringLiteral("browse"));
    browse->SetCaption(QStringLiteral("Select Destination folder"));
    browse->SetStatusText(QStringLiteral("Plase select folder"));
    browse->SetFolderName(QDir::homePath());
    browse->SetFlags({});
    browse->SetRoot(bl_STANDART);
}

void TForm1::ConfigureArchiver()
{
    zip = std::make_unique<Archiver>();
    zip->SetName("zip");
    ApplyWindowSettings(*zip);
    zip->SetCurrentVersion("2.70 ");
    // Raised on the job's thread: the bytes moved, and Esc's answer.
    zip->OnOverallProgress = [this](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase, bool& Cancel) {
        Work().Meter.Update(Work().BytesDone(), TJobMeter::Clock::now());
        Report(false);
        if (cancel_) Cancel = true;
    };
}

void TForm1::FormCreate() {}

void TForm1::LoadSettings()
{
    QSettings s(SettingsFile(), QSettings::IniFormat);
    const QString size = s.value(QStringLiteral("size")).toString();
    sizeBox->setCurrentText(size.isEmpty() ? FromUtf8(kNamedVolumeSizes[1].Label) : size); // CD (700 MB)
    const int recovery = s.value(QStringLiteral("recovery"), 0).toInt();
    recoveryBox->setCurrentIndex(std::clamp(recovery, 0, recoveryBox->count() - 1));
    namesBox->setCurrentIndex(s.value(QStringLiteral("names"), 0).toString() == QLatin1String("zip") ? 1 : 0);
    lastSource_ = s.value(QStringLiteral("lastSource")).toString();
    lastSet_ = s.value(QStringLiteral("lastSet")).toString();
    lastDestination_ = s.value(QStringLiteral("lastDestination")).toString();
    UpdateSizeHint();

    if (!restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray())) {
        resize(kDefaultSize);
        // Centred on the desktop.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desk = screen->availableGeometry();
            move(desk.left() + (desk.width() - kDefaultSize.width()) / 2,
                 desk.top() + (desk.height() - kDefaultSize.height()) / 2);
        }
    }
}

QVariantMap TForm1::SettingsValues() const
{
    return {
        {QStringLiteral("size"), sizeBox->currentText()},
        {QStringLiteral("recovery"), recoveryBox->currentIndex()},
        {QStringLiteral("names"), namesBox->currentIndex() == 1 ? QStringLiteral("zip") : QStringLiteral("qvt")},
        {QStringLiteral("lastSource"), lastSource_},
        {QStringLiteral("lastSet"), lastSet_},
        {QStringLiteral("lastDestination"), lastDestination_},
        {QStringLiteral("geometry"), saveGeometry()},
    };
}

void TForm1::WriteSettings(const QVariantMap& values)
{
    QSettings s(SettingsFile(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) s.setValue(it.key(), it.value());
    s.sync();
}

int64_t TForm1::VolumeSize() const
{
    const TSizeText parsed = ParseVolumeSizeText(sizeBox->currentText().toStdString());
    return parsed.Problem.empty() ? parsed.Bytes : 0;
}

void TForm1::UpdateSizeHint()
{
    const TSizeText parsed = ParseVolumeSizeText(sizeBox->currentText().toStdString());
    if (parsed.Problem.empty()) {
        Label3->setText(FromUtf8(GroupedNumber(parsed.Bytes)) + QStringLiteral(" bytes per volume"));
        SetTextColour(Label3, QPalette::WindowText, kHintText);
    } else {
        Label3->setText(FromUtf8(parsed.Problem));
        SetTextColour(Label3, QPalette::WindowText, kProblemText);
    }
}

void TForm1::ShowStatus(const QString& caption)
{
    Label2->setText(caption);
    Label2->update();
}

TForm1::Archiver& TForm1::Work()
{
    return static_cast<Archiver&>(*zip);
}

void TForm1::Report(bool force)
{
    Archiver& a = Work();
    if (OnJobStep) OnJobStep(a.Meter.Line());
    const auto now = TJobMeter::Clock::now();
    if (!force && now - a.LastReport < kReportEvery) return;
    a.LastReport = now;
    emit JobProgress(a.Meter.Permille(), FromUtf8(a.Meter.Line()));
}

void TForm1::StartJob(const QString& kind, const QString& first, std::function<Result()> work)
{
    busy_ = true;
    cancel_ = false;
    closePending_ = false;
    jobKind_ = kind;
    qApp->installEventFilter(this);
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton2, sizeBox, recoveryBox, namesBox})
        w->setEnabled(false);
    openFolder->hide();
    bar->setValue(0);
    ShowStatus(first);
    Work().Reset();
    result_ = Result{};
    // What the window remembers is written by the job's thread: a disk
    // busy with the job may keep a write waiting.
    worker_ = std::thread([this, work = std::move(work), remembered = SettingsValues()] {
        WriteSettings(remembered);
        Result r;
        try {
            r = work();
        } catch (const recovery::ERecoveryCancelled&) {
            r.outcome = Outcome::Cancelled;
        } catch (const std::exception& e) {
            r.outcome = Outcome::Failed;
            r.message = QString::fromUtf8(e.what());
        } catch (...) {
            r.outcome = Outcome::Failed;
            r.message = QStringLiteral("The operation failed.");
        }
        result_ = r;
        emit JobEnded();
    });
}

void TForm1::ShowProgress(int permille, const QString& line)
{
    if (!busy_) return;
    bar->setValue(std::clamp(permille / 10, bar->value(), bar->maximum()));
    // Once stopped, "Stopping…" stays until the job has ended.
    if (!cancel_) ShowStatus(line);
    if (OnProgressStep) OnProgressStep();
}

void TForm1::FinishJob()
{
    if (worker_.joinable()) worker_.join();
    Result result = result_;
    qApp->removeEventFilter(this);
    busy_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton2, sizeBox, recoveryBox, namesBox})
        w->setEnabled(true);
    if (stopQuestion_) {
        // The job ended before the answer: there is nothing left to stop.
        QMessageBox* question = stopQuestion_;
        stopQuestion_ = nullptr;
        question->disconnect(this);
        question->reject();
        question->deleteLater();
    }
    // A stop the user asked for may end in the archiver's error: it is what
    // they wanted, not something to be shown.
    // A set that was published anyway (without its recovery volumes) is
    // no stop: it is said as it is.
    if (result.outcome == Outcome::Failed && cancel_ && result.folder.isEmpty()) {
        result.outcome = Outcome::Cancelled;
        result.message.clear();
    }
    // A failure question answered Abort told the error already: the status
    // keeps it.
    if (result.outcome == Outcome::Failed && Work().AbortAnswered) {
        if (result.said.isEmpty()) result.said = Work().Damage.empty() ? result.message : FromUtf8(Work().Damage);
        result.message.clear();
    }
    auto with = [](const QString& head, const QString& said) {
        return said.isEmpty() ? head : head + QStringLiteral(": ") + said;
    };
    // The status first, so that it already tells the end behind a message box.
    switch (result.outcome) {
    case Outcome::Done:
        ShowStatus(with(QStringLiteral("Done"), result.said));
        bar->setValue(100);
        break;
    case Outcome::Partial:
        ShowStatus(with(QStringLiteral("Not all files were extracted"), result.said));
        bar->setValue(bar->minimum());
        break;
    case Outcome::Failed:
        ShowStatus(with(QStringLiteral("Failed"), result.said));
        bar->setValue(bar->minimum());
        break;
    case Outcome::Cancelled:
        ShowStatus(with(QStringLiteral("Cancelled"), result.said));
        bar->setValue(bar->minimum());
        break;
    case Outcome::Untouched:
        ShowStatus(QString(11, QLatin1Char(' ')));
        bar->setValue(bar->minimum());
        break;
    }
    if (!result.folder.isEmpty() && (result.outcome == Outcome::Done || result.outcome == Outcome::Partial)) {
        openFolder->setProperty("folder", result.folder);
        openFolder->setToolTip(result.folder);
        openFolder->show();
    }
    jobKind_.clear();
    if (!result.message.isEmpty()) ShowException(result.message);
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

void TForm1::AskToStop(bool thenClose)
{
    if (!busy_) return;
    if (stopQuestion_) {
        // Asked already; closing meanwhile closes once it has stopped.
        if (thenClose) stopQuestion_->setProperty("thenClose", true);
        return;
    }
    auto* question = new QMessageBox(QMessageBox::Question, windowTitle(),
                                     jobKind_ == QLatin1String("merge") ? QStringLiteral("Stop the merge?")
                                                                        : QStringLiteral("Stop the split?"),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("stopQuestion"));
    question->setInformativeText(jobKind_ == QLatin1String("merge")
                                     ? QStringLiteral("No file is left half-written.")
                                     : QStringLiteral("The folder is left as it was before the split."));
    // Stopping loses nothing that was there before.
    question->setDefaultButton(QMessageBox::Yes);
    question->setEscapeButton(QMessageBox::No);
    question->setProperty("thenClose", thenClose);
    connect(question, &QMessageBox::finished, this, [this, question] {
        if (stopQuestion_ == question) stopQuestion_ = nullptr;
        question->deleteLater();
        if (!busy_ || question->standardButton(question->clickedButton()) != QMessageBox::Yes) return;
        cancel_ = true;
        if (question->property("thenClose").toBool()) closePending_ = true;
        ShowStatus(QStringLiteral("Stopping\u2026"));
    });
    stopQuestion_ = question;
    question->open();
}

void TForm1::SpeedButton1Click()
{
    if (busy_) return;
    // Beside the file split last, else beside the set merged last.
    open1->SetInitialDir(FolderOf({lastSource_, lastSet_}));
    const QString chosen = ChooseFileToSplit ? ChooseFileToSplit() : QString();
    if (chosen.isEmpty()) return;
    SplitFile(chosen);
}

void TForm1::SplitFile(const QString& chosen)
{
    SplitFiles({chosen});
}

void TForm1::SplitFiles(const QStringList& chosen)
{
    if (busy_ || chosen.isEmpty()) return;
    SplitJob job;
    for (const QString& name : chosen)
        job.names.push_back(platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(Local(name))));
    job.naming = namesBox->currentIndex() == 1 ? snZip : snQvt;
    job.archive = DefaultSetName(job.names.front(), job.naming);
    {
        // A name given that the set would overwrite: the file itself, or
        // one of the volumes beside it.
        TArkiva set;
        ApplyWindowSettings(set);
        ApplySetNaming(set, job.naming);
        set.SetFileName(job.archive);
        for (const std::string& name : job.names)
            if (name == job.archive || (platform::FileExists(name) && IsFileOfSet(set, name))) {
                ShowStatus(QStringLiteral("Failed"));
                bar->setValue(bar->minimum());
                ShowException(QStringLiteral("The archive would replace the file to split."));
                return;
            }
    }
    const TSizeText size = ParseVolumeSizeText(sizeBox->currentText().toStdString());
    if (!size.Problem.empty()) {
        ShowException(QStringLiteral("No volume size: ") + FromUtf8(size.Problem) + QLatin1Char('.'));
        sizeBox->setFocus();
        return;
    }
    job.volumeSize = size.Bytes;
    job.recoveryChoice = recoveryBox->currentIndex();
    lastSource_ = chosen.front();
    lastSet_ = Shown(job.archive);
    const QString what = chosen.size() == 1 ? Shown(platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(
                                                  job.names.front())))
                                            : Plural(chosen.size(), "name", "names");
    StartJob(QStringLiteral("split"), QStringLiteral("Splitting ") + what + QStringLiteral("\u2026"),
             [this, job] { return SplitWork(job); });
}

TForm1::Result TForm1::SplitWork(const SplitJob& job)
{
    Archiver& a = Work();
    const std::string& archive = job.archive;
    // Opening an existing archive in a merge sets the spanning mode and the
    // naming to what it found; a split always cuts volumes under the
    // naming chosen. These can be set only while no archive is open (a
    // failed job may have left one): close it as the open would.
    zip->CloseArchive();
    zip->SetSpanningMode(smSplitting);
    ApplySetNaming(*zip, job.naming);
    zip->SetFileName(archive);

    // What goes into the set, before anything of a set is made: one file as
    // it is, or files and folders with all they hold under their paths.
    const std::string& file = job.names.front();
    const bool tree = job.names.size() > 1 || platform::DirectoryExists(file);
    std::optional<TSplitSources> sources;
    std::vector<std::pair<std::string, int64_t>> itemBytes;
    std::vector<std::string> storedNames;
    int64_t size = 0;
    QString what;
    if (tree) {
        try {
            sources = CollectSplitSources(job.names, [this](const std::string& path) { return IsFileOfSet(*zip, path); });
        } catch (const ESourceConflict& e) {
            return {Outcome::Failed, {}, FromUtf8(e.Message()) + QStringLiteral("; split them into sets of their own."),
                    {}};
        }
        for (const TSplitSource& item : sources->Items) {
            itemBytes.emplace_back(item.Path, item.Folder ? 0 : item.Size);
            storedNames.push_back(item.StoredName);
        }
        size = sources->Bytes;
        const int64_t files = std::count_if(sources->Items.begin(), sources->Items.end(),
                                            [](const TSplitSource& item) { return !item.Folder; });
        what = Plural(files, "file", "files");
    } else {
        // A file gone since it was chosen would leave an empty archive behind.
        if (!platform::FileExists(file)) throw EAKException(12, zip.get(), {file});
        size = std::max<int64_t>(platform::FileSize(file), 0);
        itemBytes.emplace_back(file, size);
        storedNames.push_back(platform::ExtractFileName(file));
        what = Shown(platform::ExtractFileName(file));
    }

    // The volumes' size: the size chosen; with recovery volumes, less by
    // what a recovery file adds beyond its slice, so that every file the
    // split writes fits the size chosen.
    std::vector<TAKNewItemSize> newItems;
    for (size_t i = 0; i < storedNames.size(); ++i)
        newItems.push_back({itemBytes[i].second, static_cast<int64_t>(storedNames[i].size())});
    const int64_t setBytes = zip->NewSetBytes(newItems);
    int64_t volumeSize = job.volumeSize;
    if (RecoveryAmount(job.recoveryChoice).Any()) {
        const auto volumeName = [this](int32_t volume) {
            std::string name = zip->FileName();
            zip->GetVolumeFileName(name, volume, false);
            return platform::ExtractFileName(name);
        };
        const recovery::TVolumeFit fit = recovery::FitVolumesWithRecovery(
            job.volumeSize, setBytes, kMinCustomVolumeSize,
            {[volumeName](int64_t index) { return volumeName(static_cast<int32_t>(index)); }, volumeName(-1)},
            [&job](int64_t volumes) { return RecoveryFor(job.recoveryChoice, volumes); });
        const QString smallest =
            fit.SmallestLimit > 0 ? QStringLiteral("; the smallest size that fits is ") + FromUtf8(ExactSize(fit.SmallestLimit))
                                  : QStringLiteral("; choose fewer recovery volumes");
        if (fit.State == recovery::TVolumeFit::fsTooSmall)
            return {Outcome::Failed, {},
                    FromUtf8(ExactSize(job.volumeSize)) +
                        QStringLiteral(" is too small for this split with recovery volumes: a recovery volume adds ") +
                        FromUtf8(ExactSize(fit.Overhead)) +
                        QStringLiteral(" to a volume's data, and a volume holds at least 64 KiB") + smallest +
                        QLatin1Char('.'),
                    {}};
        if (fit.State == recovery::TVolumeFit::fsTooManySlices)
            return {Outcome::Failed, {},
                    QStringLiteral("Recovery volumes describe at most 32,768 volumes and recovery volumes together; "
                                   "this split makes ") +
                        Plural(fit.Volumes, "volume", "volumes") + smallest + QLatin1Char('.'),
                    {}};
        volumeSize = fit.VolumeSize;
    }
    const int64_t guessedVolumes = std::max<int64_t>(1, (setBytes + volumeSize - 1) / volumeSize);
    const int guessedRecovery = RecoveryFor(job.recoveryChoice, guessedVolumes);
    // A size left small by mistake would make thousands of files.
    if (cancel_) return {Outcome::Cancelled, {}, {}, {}};
    if (guessedVolumes > kManyVolumes) {
        QString question = QStringLiteral("This makes ") + Plural(guessedVolumes, "volume", "volumes") +
                           QStringLiteral(" of ") + (volumeSize < job.volumeSize ? QStringLiteral("at most ") : QString()) +
                           FromUtf8(ExactSize(job.volumeSize));
        if (guessedRecovery > 0)
            question += QStringLiteral(" and ") + Plural(guessedRecovery, "recovery volume", "recovery volumes");
        question += QStringLiteral(". Go on?");
        if (CurrentDialogs().MessageDlgDefault(question.toStdString(), TMsgDlgType::mtConfirmation,
                                               {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo) != mrYes)
            return {Outcome::Untouched, {}, {}, {}};
    }

    // The split reads the files and writes them; the recovery volumes read
    // the set and write their own.
    const double recoveryWeight =
        guessedRecovery > 0 ? double(size) + double(guessedRecovery) * double(std::min(volumeSize, size)) : 0;
    sets::TSplitSetJob split;
    split.Archive = archive;
    split.VolumeSize = volumeSize;
    split.Recovery = RecoveryAmount(job.recoveryChoice);
    // Each recovery file within the size chosen, as the volumes are.
    split.RecoveryLimit = job.volumeSize;
    // The files are stored: they fill at least this many volumes.
    split.LeastVolumes = std::max<int64_t>(size / volumeSize, 1);
    // A set of many files is published only with every one of them.
    if (tree) split.ExpectedItems = static_cast<int32_t>(sources->Items.size());
    // The files being split stay whatever the set drops.
    for (const auto& item : itemBytes) split.Sources.push_back(item.first);
    // A set may be all that is left of a file: it is replaced only when the
    // user says so, and Enter says no. Asked with the set's lock held; No
    // gives the new set up unseen.
    split.ConfirmReplace = [&archive, this] {
        if (cancel_) return false; // stopped: nothing more to ask
        std::string last = archive;
        zip->GetVolumeFileName(last, -1, false);
        return CurrentDialogs().MessageDlgDefault(platform::ExtractFileName(last) + " already exists. Replace it?",
                                                  TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                                                  TMsgDlgBtn::mbNo) == mrYes;
    };
    split.Add = [&](TAKBaseArchiver&) {
        a.Meter.Step("Splitting " + what.toStdString(), size, 2.0 * double(size), recoveryWeight,
                     TJobMeter::Clock::now());
        Report(true);
        if (tree) {
            // A set of many files is whole or not at all: the first file
            // that fails ends the split.
            a.AbortOnFailure = true;
            zip->AddNamedFiles(sources->Named());
            return;
        }
        zip->SetBaseDir(platform::ExtractFilePath(file));
        // The file's name is the add's mask: a name holding "*" or "?"
        // (legal here) would also take the neighbours it matches.
        zip->OnConfirmProcessFile = [file](TAKBaseArchiver*, const std::string& found, TAKProcessOperation,
                                           bool& confirm) { confirm = found == file; };
        struct ResetHandler {
            TArkiva& a;
            ~ResetHandler() { a.OnConfirmProcessFile = nullptr; }
        } reset{*zip};
        zip->AddFiles(file, kSearchAttr, "");
    };
    bool protecting = false;
    split.RecoveryProgress = [&](double percent) {
        if (!protecting) {
            protecting = true;
            a.Meter.Step("Making recovery volumes", setBytes, recoveryWeight, 0, TJobMeter::Clock::now());
            Report(true);
        }
        a.Meter.Update(static_cast<int64_t>(double(setBytes) * percent / 100), TJobMeter::Clock::now());
        Report(false);
    };
    split.Stop = [this] { return cancel_.load(); };
    a.SetItemBytes(std::move(itemBytes));
    // The set with its recovery files is published as one step once the
    // files are in it (a late Esc changes nothing then).
    const sets::TSplitSetResult made = sets::SplitSet(*zip, split);
    switch (made.Outcome) {
    case sets::TSplitOutcome::Done:
        break;
    case sets::TSplitOutcome::Declined:
        return {Outcome::Untouched, {}, {}, {}};
    case sets::TSplitOutcome::Cancelled:
        return {Outcome::Cancelled, {}, {}, {}};
    case sets::TSplitOutcome::NothingStored:
        return {cancel_ ? Outcome::Cancelled : Outcome::Failed, {}, {}, {}};
    }

    const QString folder = ShownFolder(platform::ExtractFilePath(archive));
    QString said = Plural(made.Volumes, "volume", "volumes");
    if (!made.RecoveryProblem.empty())
        // The set itself stands; only its protection is missing.
        return {Outcome::Failed, said + QStringLiteral(" written in ") + folder + QStringLiteral(", but no recovery volumes"),
                FromUtf8(made.RecoveryProblem), folder};
    if (made.RecoveryFiles.size() > 1)
        said += QStringLiteral(" and ") +
                Plural(static_cast<int64_t>(made.RecoveryFiles.size()) - 1, "recovery volume", "recovery volumes");
    said += QStringLiteral(" in ") + folder;
    // What a folder held and the set does not is said.
    if (sources && !sources->Skipped.empty())
        said += QStringLiteral("; left out: ") + FromUtf8(sources->Skipped.front()) +
                (sources->Skipped.size() > 1 ? QStringLiteral(" and %1 more").arg(sources->Skipped.size() - 1)
                                             : QString());
    a.Meter.Finish();
    return {Outcome::Done, said, {}, folder};
}

void TForm1::SpeedButton2Click()
{
    if (busy_) return;
    // Beside the set merged last, else beside the file split last.
    Open2->SetInitialDir(FolderOf({lastSet_, lastSource_}));
    const QString chosen = ChooseArchive ? ChooseArchive() : QString();
    if (chosen.isEmpty()) return;
    MergeArchive(chosen);
}

void TForm1::MergeArchive(const QString& chosen)
{
    if (busy_) return;
    // The folder chosen last, else the set's own.
    const QString setFolder = QFileInfo(chosen).absolutePath();
    browse->SetFolderName(!lastDestination_.isEmpty() && QFileInfo(lastDestination_).isDir() ? lastDestination_
                                                                                            : setFolder);
    if (!browse->Execute()) return;
    lastSet_ = chosen;
    lastDestination_ = browse->FolderName();
    MergeJob job{Local(chosen), Local(browse->FolderName())};
    StartJob(QStringLiteral("merge"), QStringLiteral("Merging\u2026"), [this, job] { return MergeWork(job); });
}

TForm1::Result TForm1::MergeWork(const MergeJob& job)
{
    Archiver& a = Work();
    // Recovery files beside the set rebuild a missing or damaged volume
    // first: checking reads the set once, merging reads it again and writes.
    bool checking = false;
    recovery::TRepairOptions repair;
    repair.Progress = [&](double percent) {
        // A repair's first twentieth looks for recovery files beside the
        // set; with them, the set's own checks follow.
        if (!checking && percent > kRepairScanPercent) {
            checking = true;
            a.Meter.Step("Checking volumes", 0, 1, 2, TJobMeter::Clock::now());
        }
        if (checking) {
            a.Meter.UpdateFraction(percent / 100, TJobMeter::Clock::now());
            Report(false);
        }
        return !cancel_;
    };
    repair.Rebuilding = [&](const std::vector<std::string>& damaged, const std::vector<std::string>& from) {
        a.Meter.Retitle("Repairing " + recovery::JoinNames(damaged) + " from " + recovery::JoinNames(from));
        Report(true);
    };
    const QString repaired = FromUtf8(sets::RepairBeforeReading(job.archive, repair));
    if (cancel_) return {Outcome::Cancelled, {}, {}, {}};

    zip->SetFileName(job.archive);
    // A missing archive is reported, not created empty.
    if (platform::FileExists(zip->FileName())) zip->OpenArchive();
    else zip->OpenArchive(kReadOnlyShared);
    const std::string damage = DirectoryDamage(*zip);
    zip->SetBaseDir(job.folder);
    // An existing file is replaced only when the user says so.
    zip->Options().SetOverwriteMode(omPrompt);

    // What the set holds: its files (folders aside), and the name of the
    // first one; and the bytes each item reads.
    int32_t items = 0, files = 0;
    std::string first;
    std::vector<std::pair<std::string, int64_t>> itemBytes;
    int64_t total = 0;
    if (const TAKDirManager* dir = zip->DirManager()) {
        items = dir->CurrentList.GetCount();
        for (int32_t i = 0; i < items; ++i) {
            const TDirItem& item = dir->CurrentList.ItemAt(i);
            const int64_t bytes = IsFolderItem(item) ? 0 : std::max<int64_t>(ItemCompressedSize(item), 0);
            itemBytes.emplace_back(platform::ForwardSlashes(item.StoredName), bytes);
            total += bytes;
            if (IsFolderItem(item)) continue;
            if (files++ == 0) first = platform::ExtractFileName(ItemPathName(item));
        }
    }
    const QString what = files == 1 ? Shown(first) : Plural(files, "file", "files");
    a.SetItemBytes(std::move(itemBytes));
    a.Meter.Step("Merging " + what.toStdString(), total, 2, 0, TJobMeter::Clock::now());
    Report(true);
    zip->ExtractFiles("*.*", kSearchAttr, "");
    zip->CloseArchive();

    const QString folder = ShownFolder(job.folder);
    const bool whole = a.Extracted == items && a.PassedOver == 0;
    if (!whole && cancel_) return {Outcome::Cancelled, {}, {}, {}};
    QString said;
    if (a.Kept > 0 && a.Kept >= files)
        said = (files == 1 ? QStringLiteral("the existing ") + what + QStringLiteral(" was kept")
                           : QStringLiteral("the existing files were kept")) +
               QStringLiteral(" in ") + folder;
    else
        said = what + QStringLiteral(" in ") + folder +
               (a.Kept > 0 ? QStringLiteral(", ") + Plural(a.Kept, "existing file", "existing files") +
                                 QStringLiteral(" kept")
                           : QString());
    if (whole && damage.empty()) {
        a.Meter.Finish();
        return {Outcome::Done, repaired.isEmpty() ? said : said + QStringLiteral("; ") + repaired, {}, folder};
    }
    // What was recovered is written; that it may not be all is said.
    const QString told = FromUtf8(damage);
    return {Outcome::Partial, FromUtf8(a.Damage),
            repaired.isEmpty() ? told : told.isEmpty() ? repaired : told + QStringLiteral("\n") + repaired, folder};
}

namespace {

// A volume of a set, which a drop merges: a ".qvt", a split ZIP's ".z01"
// ..., or a ".zip" with its ".z01" beside it (else a ZIP file to split).
bool IsSetVolume(const QString& path)
{
    const QFileInfo info(path);
    const QString ext = info.suffix().toLower();
    if (ext == QLatin1String("qvt")) return true;
    if (QRegularExpression(QStringLiteral("^z[0-9]{2,}$")).match(ext).hasMatch()) return true;
    if (ext != QLatin1String("zip")) return false;
    const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    return platform::FileExists(Local(base + QStringLiteral(".z01"))) ||
           platform::FileExists(Local(base + QStringLiteral(".Z01")));
}

} // namespace

QStringList TForm1::DroppedNames(const QMimeData* data) const
{
    // Local files and folders, while no job runs.
    if (busy_ || !data || !data->hasUrls() || data->urls().isEmpty()) return {};
    QStringList names;
    for (const QUrl& url : data->urls()) {
        // By its URL: the bytes of a name that is not UTF-8 stay in it.
        const QString name = NameFromUrl(url);
        if (name.isEmpty()) return {};
        names.push_back(name);
    }
    return names;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedNames(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (DroppedNames(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QStringList names = DroppedNames(event->mimeData());
    if (names.isEmpty()) return;
    event->acceptProposedAction();
    // The drag's source waits for the drop to end: the job starts after it.
    // One volume of a set is merged; a file, a folder, or several of them
    // are split into one set.
    QMetaObject::invokeMethod(
        this,
        [this, names] {
            if (names.size() == 1 && !platform::DirectoryExists(Local(names.front())) && IsSetVolume(names.front()))
                MergeArchive(names.front());
            else
                SplitFiles(names);
        },
        Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::Resize) {
        // The status keeps below the picture's title, which grows with it.
        const int height = static_cast<int>(kPictureTitleHeight * static_cast<TPicture*>(Image1)->Scale());
        if (titleRoom_->sizeHint().height() != height) {
            titleRoom_->changeSize(10, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
            Image1->layout()->invalidate();
        }
    }
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        (watched == SpeedButton1 || watched == SpeedButton2 || watched == openFolder)) {
        // Flat until the mouse is over it, or the keyboard's focus is on it:
        // then it shows its frame, as under the mouse.
        static_cast<QToolButton*>(watched)->setAutoRaise(event->type() == QEvent::FocusOut);
    }
    if (event->type() == QEvent::KeyPress &&
        (watched == SpeedButton1 || watched == SpeedButton2 || watched == openFolder)) {
        // A tool button takes Space itself; Enter presses it as it does a push button.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto* button = static_cast<QToolButton*>(watched);
            if (button->isEnabled() && !busy_) button->click();
            return true;
        }
    }
    if (busy_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Only keys meant for this window: a question keeps its own Esc.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            AskToStop(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        // The job stops first, if the user wants it to: the window closes when it has.
        event->ignore();
        AskToStop(true);
        return;
    }
    WriteSettings(SettingsValues());
    QWidget::closeEvent(event);
}
