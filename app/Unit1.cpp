#include "app/Unit1.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/LocalNames.h"
#include "app/OpenDialog.h"
#include "app/QtDialogs.h"
#include "app/folderBrowse.h"
#include "archiver/SharedSettings.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "sets/ProtectSet.h"
#include "sets/SplitSet.h"

// The images live in the library's resources; a static library needs them
// registered by name.
static void InitWindowResources()
{
    Q_INIT_RESOURCE(qvtsplit);
}

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 460;
constexpr int kClientHeight = 217;
constexpr int32_t kSearchAttr = 10431;  // every kind of entry
constexpr uint16_t kReadOnlyShared = fmOpenRead | fmShareDenyNone; // 64: read only, nothing denied
constexpr int kMinVolumeMB = 1;
constexpr int kMaxVolumeMB = 700;

const QColor kSilver(192, 192, 192);
const QColor kButtonFace(240, 240, 240);
const QColor kGrayText(128, 128, 128);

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

} // namespace

// The window's archiver, counting what became of the items of a command:
// those passed over (a failure answered Ignore, a password not given) and
// those written.
class TForm1::Archiver : public TArkiva {
public:
    int32_t PassedOver = 0;
    int32_t Extracted = 0;

    // A commit still pending is made here, where the overrides below are
    // still this object's.
    ~Archiver() override { CloseArchive(); }

    void Reset()
    {
        PassedOver = 0;
        Extracted = 0;
    }
    void DoOnProcessFileFailure(const std::string& FileName, TAKProcessOperation Operation, int32_t NativeError,
                                int32_t ErrorCode, const std::string& ErrorMessage, TAKAction& Action) override
    {
        TArkiva::DoOnProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
        if (Action == fxaIgnore) ++PassedOver;
    }
    void DoOnPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) override
    {
        TArkiva::DoOnPassword(FileName, NewPassword, SkipFile);
        if (SkipFile) ++PassedOver;
    }
    void DoOnFileProgress(const std::string& FileName, double Progress, TAKProcessOperation Operation,
                          TAKProgressPhase Phase, bool& Cancel) override
    {
        // The item loop passes Cancelled itself, which the default answer clears.
        const bool cancelled = Cancelled;
        TArkiva::DoOnFileProgress(FileName, Progress, Operation, Phase, Cancel);
        if (Phase == ppEnd && Operation == poExtract && !SkipCurrentFile && !cancelled) ++Extracted;
    }
};

// Marks a command as running: the two commands are disabled, and a close
// asked for meanwhile is carried out when the command ends.
class TForm1::BusyScope {
public:
    explicit BusyScope(TForm1& form) : form_(form)
    {
        form_.busy_ = true;
        form_.cancelRequested_ = false;
        qApp->installEventFilter(&form_);
        form_.SpeedButton1->setEnabled(false);
        form_.SpeedButton2->setEnabled(false);
    }
    ~BusyScope()
    {
        qApp->removeEventFilter(&form_);
        form_.busy_ = false;
        form_.SpeedButton1->setEnabled(true);
        form_.SpeedButton2->setEnabled(true);
        if (form_.closePending_) {
            form_.closePending_ = false;
            QMetaObject::invokeMethod(&form_, &QWidget::close, Qt::QueuedConnection);
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TForm1& form_;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    InitWindowResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QVT Zedidoru v.0.1.2"));
    setWindowIcon(QIcon(QStringLiteral(":/qvtsplit/qvtsplit.png")));
    setFixedSize(kClientWidth, kClientHeight);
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
        QMessageBox::critical(this, QCoreApplication::applicationName(), message);
    };

    // Centred on the desktop; the stored place is Left 179, Top 139.
    move(179, 139);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        move(desk.left() + (desk.width() - kClientWidth) / 2, desk.top() + (desk.height() - kClientHeight) / 2);
    }
    FormCreate();
}

TForm1::~TForm1()
{
    // Give the prompts back to whoever had them, unless someone took them over.
    std::shared_ptr<Dialogs> current = SetDialogs(previousDialogs_);
    if (current != dialogs_) SetDialogs(current);
    zip->OnOverallProgress = nullptr; // the bar goes before the archiver
    zip.reset();                      // closes any archive that is still open
}

void TForm1::BuildComponents()
{
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 460, 201);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/qvtsplit/background.jpg")));

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(99, 136, 55, 22);
    Label2->setText(QString(11, QLatin1Char(' ')));
    // Item names are shown here: never read as markup.
    Label2->setTextFormat(Qt::PlainText);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setFont(WindowFont(QStringLiteral("Arial"), 19));
    SetTextColour(Label2, QPalette::WindowText, Qt::white);

    Label3 = new QLabel(QStringLiteral("MB"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(432, 96, 16, 13);
    SetTextColour(Label3, QPalette::WindowText, Qt::white);

    Label1 = new QLabel(QStringLiteral("Select size:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(304, 96, 54, 13);
    SetTextColour(Label1, QPalette::WindowText, Qt::white);

    // Flat speed buttons with an opaque face: no border until the mouse is over them.
    auto makeButton = [this](const QString& name, const QString& caption, int left) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(caption);
        b->setGeometry(left, 136, 90, 25);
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
        // Greyed while a command runs, so the user sees they are off.
        p.setColor(QPalette::Disabled, QPalette::ButtonText, kGrayText);
        b->setPalette(p);
        return b;
    };
    SpeedButton1 = makeButton(QStringLiteral("SpeedButton1"), QStringLiteral("&Select file for split"), 256);
    SpeedButton2 = makeButton(QStringLiteral("SpeedButton2"), QStringLiteral("&Merge Files"), 360);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });

    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("bar"));
    bar->setGeometry(0, 201, 460, 16);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);

    spin = new QSpinBox(this);
    spin->setObjectName(QStringLiteral("spin"));
    spin->setGeometry(368, 88, 57, 22);
    spin->setRange(kMinVolumeMB, kMaxVolumeMB);
    spin->setValue(0); // stored 0, clamped to the minimum
    setTabOrder(bar, spin);
    setTabOrder(spin, SpeedButton1);
    setTabOrder(SpeedButton1, SpeedButton2);

    open1 = new TOpenDialog(this);
    open1->setObjectName(QStringLiteral("open1"));
    open1->SetFilterIndex(2);
    open1->SetOptions({ofHideReadOnly, ofPathMustExist, ofEnableSizing});

    Open2 = new TOpenDialog(this);
    Open2->setObjectName(QStringLiteral("Open2"));
    Open2->SetFilter(QStringLiteral("qvt arhive (*.qvt)"));
    Open2->SetDefaultExt(QStringLiteral("*.qvt"));
    Open2->SetOptions({ofHideReadOnly, ofEnableSizing});

    browse = new TBrowseForFolder(this);
    browse->setObjectName(QStringLiteral("browse"));
    browse->SetCaption(QStringLiteral("Select Destination folder"));
    browse->SetStatusText(QStringLiteral("Plase select folder"));
    browse->SetFolderName(QDir::homePath());
    browse->SetFlags({});
    browse->SetRoot(bl_STANDART);

    // The labels size themselves to their captions, as they did with the
    // stored font; a wider fallback face widens them.
    for (QLabel* label : {Label2, Label3, Label1}) SetLabelCaption(label, label->text());
    Image1->lower();
}

void TForm1::ConfigureArchiver()
{
    zip = std::make_unique<Archiver>();
    zip->SetName("zip");
    ApplyWindowSettings(*zip);
    zip->SetCurrentVersion("2.70 ");
    zip->OnOverallProgress = [this](TAKBaseArchiver* Sender, double Progress, TAKProcessOperation Operation,
                                    TAKProgressPhase ProgressPhase, bool& Cancel) {
        zipOverallProgress(Sender, Progress, Operation, ProgressPhase, Cancel);
    };
}

void TForm1::FormCreate() {}

void TForm1::SetLabelCaption(QLabel* label, const QString& caption)
{
    label->setText(caption);
    // The label grows with a longer caption, keeping its left edge.
    const int needed = label->fontMetrics().horizontalAdvance(caption);
    if (needed > label->width()) label->resize(needed, label->height());
}

void TForm1::ShowStatus(const QString& caption)
{
    // Where the label stands in the stored form; the room it may take: the
    // picture left of the buttons, above the bar.
    const QRect stored(99, 136, 55, 22);
    const int roomLeft = 0;
    const int roomRight = SpeedButton1->x() - 4;
    const int room = roomRight - roomLeft;
    const int maxHeight = bar->y() - stored.y();
    const QFontMetrics metrics = Label2->fontMetrics();

    // Measured as the label lays it out: one line if it fits the room, else
    // wrapped at the blanks.
    auto measure = [&](const QString& t) {
        return metrics.boundingRect(QRect(0, 0, room, 10 * maxHeight), Qt::TextWordWrap | Qt::AlignHCenter, t);
    };
    QString text = caption;
    QRect need = measure(text);
    if (need.width() > room || need.height() > maxHeight) {
        // A name too long for any line keeps its start and its end.
        text = metrics.elidedText(text, Qt::ElideMiddle, room - metrics.averageCharWidth());
        need = measure(text);
    }
    const bool wrap = need.height() > metrics.height();
    int width = std::min(need.width(), room);
    const int height = std::clamp(need.height(), stored.height(), maxHeight);
    width = std::max(width, stored.width());
    const int centre = stored.x() + stored.width() / 2;
    const int left = std::clamp(centre - width / 2, roomLeft, roomRight - width);
    Label2->setWordWrap(wrap);
    Label2->setText(text);
    Label2->setToolTip(text == caption ? QString() : caption);
    Label2->setGeometry(left, stored.y(), width, height);
}

TForm1::Archiver& TForm1::Work()
{
    return static_cast<Archiver&>(*zip);
}

void TForm1::RunCommand(const std::function<Result()>& steps)
{
    Work().Reset();
    Result result{Outcome::Failed, QString(), QString()};
    try {
        result = steps();
    } catch (const std::exception& e) {
        result.message = QString::fromUtf8(e.what());
    } catch (...) {
        result.message = QStringLiteral("The operation failed.");
    }
    // A stop the user asked for may end in the archiver's error: it is what
    // they wanted, not something to be shown.
    if (result.outcome == Outcome::Failed && cancelRequested_) {
        result.outcome = Outcome::Cancelled;
        result.message.clear();
    }
    // The label first, so that it already tells the end behind a message box.
    switch (result.outcome) {
    case Outcome::Done:
        ShowStatus(QStringLiteral("Done: ") + result.done);
        bar->setValue(100);
        break;
    case Outcome::Partial:
        ShowStatus(QStringLiteral("Not all files were extracted"));
        bar->setValue(bar->minimum());
        break;
    case Outcome::Failed:
        ShowStatus(QStringLiteral("Failed"));
        bar->setValue(bar->minimum());
        break;
    case Outcome::Cancelled:
        ShowStatus(QStringLiteral("Cancelled"));
        bar->setValue(bar->minimum());
        break;
    case Outcome::Untouched:
        break;
    }
    if (!result.message.isEmpty()) ShowException(result.message);
}

void TForm1::SpeedButton1Click()
{
    if (busy_) return;
    const QString chosen = ChooseFileToSplit ? ChooseFileToSplit() : QString();
    if (chosen.isEmpty()) return;
    SplitFile(chosen);
}

void TForm1::SplitFile(const QString& chosen)
{
    if (busy_) return;
    const std::string file = Local(chosen);
    const std::string archive = platform::ChangeFileExt(file, ".qvt");
    if (archive == file) {
        ShowStatus(QStringLiteral("Failed"));
        bar->setValue(bar->minimum());
        ShowException(QStringLiteral("The archive would replace the file to split."));
        return;
    }

    BusyScope busy(*this);
    RunCommand([&]() -> Result {
        // A file gone since it was chosen would leave an empty archive behind.
        if (!platform::FileExists(file)) throw EAKException(12, zip.get(), {file});
        // Opening an existing archive in a merge sets the spanning mode and
        // the naming to what it found; a split always cuts volumes under the
        // window's naming. These can be set only while no archive is open (a
        // failed command may have left one): close it as the open would.
        zip->CloseArchive();
        zip->SetSpanningMode(smSplitting);
        zip->SpanningOptions().SetAdvancedNaming(true);
        sets::TSplitSetJob job;
        job.Archive = archive;
        const int32_t megabytes = std::clamp(spin->value(), kMinVolumeMB, kMaxVolumeMB);
        job.VolumeSize = static_cast<int64_t>(megabytes) << 20;
        job.Sources = {file};
        // A set may be all that is left of a file: it is replaced only when
        // the user says so; No gives the new set up unseen.
        job.ConfirmReplace = [&archive] {
            return CurrentDialogs().MessageDlg(platform::ExtractFileName(archive) + " already exists. Replace it?",
                                               TMsgDlgType::mtConfirmation,
                                               {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) == mrYes;
        };
        job.Stop = [this] { return cancelRequested_; };
        job.Add = [&](TAKBaseArchiver&) {
            zip->SetBaseDir(platform::ExtractFilePath(file));
            ShowStatus(QStringLiteral("WAIT!!"));
            QApplication::processEvents();
            // The file's name is the add's mask: a name holding "*" or "?"
            // (legal here) would also take the neighbours it matches.
            zip->OnConfirmProcessFile = [file](TAKBaseArchiver*, const std::string& name, TAKProcessOperation,
                                               bool& confirm) { confirm = name == file; };
            struct ResetHandler {
                TArkiva& a;
                ~ResetHandler() { a.OnConfirmProcessFile = nullptr; }
            } reset{*zip};
            zip->AddFiles(file, kSearchAttr, "");
        };
        // The set with its recovery files is published as one step once the
        // file is in it (a late Esc changes nothing then).
        const sets::TSplitSetResult split = sets::SplitSet(*zip, job);
        switch (split.Outcome) {
        case sets::TSplitOutcome::Done:
            return {Outcome::Done,
                    split.Volumes == 1 ? QStringLiteral("1 volume") : QStringLiteral("%1 volumes").arg(split.Volumes),
                    QString()};
        case sets::TSplitOutcome::Declined:
            return {Outcome::Untouched, QString(), QString()};
        case sets::TSplitOutcome::Cancelled:
            return {Outcome::Cancelled, QString(), QString()};
        case sets::TSplitOutcome::NothingStored:
            break;
        }
        return {cancelRequested_ ? Outcome::Cancelled : Outcome::Failed, QString(), QString()};
    });
}

void TForm1::SpeedButton2Click()
{
    if (busy_) return;
    const QString chosen = ChooseArchive ? ChooseArchive() : QString();
    if (chosen.isEmpty()) return;
    MergeArchive(chosen);
}

void TForm1::MergeArchive(const QString& chosen)
{
    if (busy_) return;
    if (!browse->Execute()) return;

    BusyScope busy(*this);
    RunCommand([&]() -> Result {
        // Recovery files beside the set rebuild a missing or damaged volume first.
        const QString repaired = QString::fromStdString(sets::RepairBeforeReading(Local(chosen), [this](double) {
            QApplication::processEvents();
            return !cancelRequested_;
        }));
        zip->SetFileName(Local(chosen));
        // A missing archive is reported, not created empty.
        if (platform::FileExists(zip->FileName())) zip->OpenArchive();
        else zip->OpenArchive(kReadOnlyShared);
        const std::string damage = DirectoryDamage(*zip);
        zip->SetBaseDir(Local(browse->FolderName()));
        ShowStatus(QStringLiteral("WAIT!!"));
        QApplication::processEvents();
        zip->ExtractFiles("*.*", kSearchAttr, "");
        // What the set held: its files (folders aside), and the name of the
        // first one.
        int32_t items = 0, files = 0;
        std::string first;
        if (const TAKDirManager* dir = zip->DirManager()) {
            items = dir->CurrentList.GetCount();
            for (int32_t i = 0; i < items; ++i) {
                const TDirItem& item = dir->CurrentList.ItemAt(i);
                if (IsFolderItem(item)) continue;
                if (files++ == 0) first = platform::ExtractFileName(ItemPathName(item));
            }
        }
        zip->CloseArchive();
        const bool whole = Work().Extracted == items && Work().PassedOver == 0;
        const QString done = files == 1 ? Shown(first) : QStringLiteral("%1 files").arg(files);
        if (whole && damage.empty())
            return {Outcome::Done, repaired.isEmpty() ? done : done + QStringLiteral("; ") + repaired, QString()};
        if (!whole && cancelRequested_) return {Outcome::Cancelled, QString(), QString()};
        // What was recovered is written; that it may not be all is said.
        const QString said = QString::fromStdString(damage);
        return {Outcome::Partial, QString(),
                repaired.isEmpty() ? said : said.isEmpty() ? repaired : said + QStringLiteral("\n") + repaired};
    });
}

void TForm1::zipOverallProgress(TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase, bool& Cancel)
{
    QApplication::processEvents();
    StepBar();
    if (OnProgressStep) OnProgressStep();
    // Esc pressed meanwhile stops the command at this event.
    if (cancelRequested_) Cancel = true;
}

QString TForm1::DroppedFile(const QMimeData* data) const
{
    // One local file, while no command runs; a folder is neither split nor merged.
    if (busy_ || !data || !data->hasUrls() || data->urls().size() != 1) return QString();
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return QString();
    const QString path = NameFromUrl(url);
    if (path.isEmpty() || platform::DirectoryExists(Local(path))) return QString();
    return path;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedFile(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (DroppedFile(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // The drag's source waits for the drop to end: the command runs after it.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            if (path.endsWith(QStringLiteral(".qvt"), Qt::CaseInsensitive)) MergeArchive(path);
            else SplitFile(path);
        },
        Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        (watched == SpeedButton1 || watched == SpeedButton2)) {
        // Flat until the mouse is over it, or the keyboard's focus is on it:
        // then it shows its frame, as under the mouse.
        static_cast<QToolButton*>(watched)->setAutoRaise(event->type() == QEvent::FocusOut);
    }
    if (event->type() == QEvent::KeyPress && (watched == SpeedButton1 || watched == SpeedButton2)) {
        // A tool button takes Space itself; Enter presses it as it does a push button.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto* button = static_cast<QToolButton*>(watched);
            if (button->isEnabled() && !busy_) button->click();
            return true;
        }
    }
    if (busy_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Only keys meant for this window: a prompt of the archiver's keeps its own Esc.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            cancelRequested_ = true;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::StepBar()
{
    int next = bar->value() + BarStep;
    if (next > bar->maximum()) next = bar->minimum();
    bar->setValue(next);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        // The archiver is working inside this call chain: close when it is done.
        closePending_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
