// The window on Qt's offscreen platform: its components and settings, the
// split and merge jobs end to end on their worker thread, the questions they
// ask, progress and answering meanwhile, sizes, remembered settings,
// failures, the folder dialog component and the Qt prompts of the archiver.
// Screenshots of the window's states are saved in the build folder.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/JobMeter.h"
#include "app/OpenDialog.h"
#include "app/QtDialogs.h"
#include "app/SizeText.h"
#include "app/Unit1.h"
#include "app/WindowParts.h"
#include "app/folderBrowse.h"
#include "container/DirManager.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "recovery/Recovery.h"
#include "tests/common/TestSupport.h"
#include "tests/opening/ZipBuilder.h"
#include "volumes/VolumeSizes.h"
#include "volumes/VolumeStaging.h"

// Readable QStrings in failure messages.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A folder as the window names it: without its final "/".
QString Folder(const TempFolder& tmp, const std::string& sub = "")
{
    QString f = Q(tmp.File(sub));
    while (f.size() > 1 && f.endsWith('/')) f.chop(1);
    return f;
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Saves what the window shows as the picture of one of its states.
void SaveState(QWidget& window, const char* state, QWidget* over = nullptr)
{
    QPixmap shot = window.grab();
    if (over) {
        // A question lies over the window's middle, as the screen shows it.
        const QPixmap box = over->grab();
        QPainter p(&shot);
        p.drawPixmap((shot.width() - box.width()) / 2, (shot.height() - box.height()) / 2, box);
    }
    shot.save(QStringLiteral(QVT_BINARY_DIR "/qvtsplit-") + state + QStringLiteral(".png"));
}

// Holds a job on its thread at its first step until the test lets it go.
class Gate {
public:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.wait(lock, [this] { return open_; });
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = held_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// A window whose dialogs are answered by the test and whose error boxes are
// recorded instead of shown. Jobs started through the helpers are waited for.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts as on a first start.
        QFile::remove(TForm1::SettingsFile());
        form = std::make_unique<TForm1>();
        // The archiver's prompts are answered from a script (empty: Cancel).
        formDialogs = SetDialogs(scripted);
        form->ChooseFileToSplit = [this] {
            ++fileDialogs;
            return fileToSplit;
        };
        form->ChooseArchive = [this] {
            ++fileDialogs;
            return archiveToMerge;
        };
        form->ShowException = [this](const QString& m) {
            errors.push_back(m);
            labelsAtErrors.push_back(form->Label2->text());
        };
        form->OpenUrl = [this](const QUrl& url) { opened.push_back(url); };
        form->browse->OnShowDialog = [this](const TBrowseRequest& r, QString& chosen) {
            browseRequests.push_back(r);
            if (folderToMerge.isEmpty()) return false;
            chosen = folderToMerge;
            return true;
        };
        // Laid out as on a screen.
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override
    {
        gate.Open(); // a job held by a failed test goes on, and the window waits for it
        SetDialogs(formDialogs);
        form.reset();
    }

    // Waits for the running job to end.
    void Wait()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy(); }, 100000)) << "the job did not end";
        QCoreApplication::processEvents();
    }
    // Splits file with volumes of `size` (a size as typed).
    void Split(const std::string& file, const QString& size)
    {
        fileToSplit = Q(file);
        form->sizeBox->setCurrentText(size);
        form->SpeedButton1Click();
        Wait();
    }
    void Split(const std::string& file, int mebibytes)
    {
        Split(file, QString::number(mebibytes) + QStringLiteral(" MiB"));
    }
    void Merge(const std::string& archive, const std::string& folder)
    {
        archiveToMerge = Q(archive);
        folderToMerge = Q(folder);
        form->SpeedButton2Click();
        Wait();
    }

    std::shared_ptr<ScriptedDialogs> scripted = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<Dialogs> formDialogs;   // the window's own prompts
    std::unique_ptr<TForm1> form;
    int fileDialogs = 0;
    QString fileToSplit, archiveToMerge, folderToMerge;
    std::vector<QString> errors;
    std::vector<QString> labelsAtErrors; // what the status label said behind each error box
    std::vector<TBrowseRequest> browseRequests;
    std::vector<QUrl> opened;
    Gate gate;
    TempFolder tmp;
};

TEST_F(WindowTest, WindowSettings)
{
    TForm1& f = *form;
    EXPECT_EQ(f.objectName(), "Form1");
    EXPECT_EQ(f.windowTitle(), "QVT Zedidoru v.0.1.2");
    // Resizable within limits that hold every control; larger than the
    // picture, which grows with it.
    EXPECT_GE(f.minimumSize().width(), 460);
    EXPECT_GE(f.minimumSize().height(), 217);
    EXPECT_LT(f.minimumWidth(), f.maximumWidth());
    EXPECT_LT(f.minimumHeight(), f.maximumHeight());
    EXPECT_LE(f.maximumSize().width(), 1600);
    EXPECT_TRUE(f.minimumSize().width() <= f.width() && f.width() <= f.maximumSize().width());
    const Qt::WindowFlags flags = f.windowFlags();
    // Other windows may go over it.
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_TRUE(f.autoFillBackground());
    EXPECT_EQ(f.font().pixelSize(), 11);
    EXPECT_FALSE(f.windowIcon().isNull());
    EXPECT_EQ(f.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // On a first start it is centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        EXPECT_LE(std::abs(f.frameGeometry().center().x() - desk.center().x()), 4);
        EXPECT_LE(std::abs(f.frameGeometry().center().y() - desk.center().y()), 4);
    }
    // The window installed its Qt prompts (the fixture has put its script over them).
    EXPECT_NE(dynamic_cast<QtDialogs*>(formDialogs.get()), nullptr);
}

TEST(WindowLifetime, PromptsAreInstalledWhileTheWindowLives)
{
    auto before = std::make_shared<ScriptedDialogs>();
    auto saved = SetDialogs(before);
    {
        TForm1 form;
        EXPECT_NE(dynamic_cast<QtDialogs*>(&CurrentDialogs()), nullptr);
    }
    EXPECT_EQ(&CurrentDialogs(), before.get());
    SetDialogs(saved);
}

TEST_F(WindowTest, ComponentsUnderTheirNames)
{
    struct Visual {
        const char* name;
        QString text;     // null: no caption
        int pixelSize;
        QColor colour;
    };
    const QColor white(Qt::white), black(Qt::black);
    const std::vector<Visual> table = {
        {"Image1", QString(), 11, black},
        {"Label2", QString(11, ' '), 19, white},
        {"Label1", "Select size:", 11, white},
        {"recoveryLabel", "&Recovery volumes:", 11, white},
        {"namesLabel", "Volume &names:", 11, white},
        // The letter after "&" is underlined: Alt and it press the button.
        {"SpeedButton1", "&Select file for split", 11, black},
        {"SpeedButton2", "&Merge Files", 11, black},
        {"openFolder", "&Open folder", 11, black},
    };
    for (const Visual& v : table) {
        SCOPED_TRACE(v.name);
        auto* w = form->findChild<QWidget*>(v.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->font().pixelSize(), v.pixelSize);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!v.text.isNull()) {
                EXPECT_EQ(label->text(), v.text);
            }
            EXPECT_EQ(label->palette().color(QPalette::WindowText), v.colour);
        }
        if (auto* button = qobject_cast<QToolButton*>(w)) {
            EXPECT_EQ(button->text(), v.text);
            EXPECT_TRUE(button->autoRaise());                       // flat
            EXPECT_TRUE(button->autoFillBackground());              // not transparent
            EXPECT_EQ(button->palette().color(QPalette::ButtonText), v.colour);
            EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus); // reachable with Tab
            // Greyed when off, as during a job.
            EXPECT_NE(button->palette().color(QPalette::Disabled, QPalette::ButtonText), v.colour);
        }
    }
    EXPECT_EQ(form->Image1, form->findChild<QLabel*>("Image1"));
    EXPECT_EQ(form->Label2, form->findChild<QLabel*>("Label2"));
    EXPECT_EQ(form->SpeedButton1, form->findChild<QToolButton*>("SpeedButton1"));
    EXPECT_EQ(form->bar, form->findChild<QProgressBar*>("bar"));
    EXPECT_EQ(form->sizeBox, form->findChild<QComboBox*>("sizeBox"));
    EXPECT_EQ(form->recoveryBox, form->findChild<QComboBox*>("recoveryBox"));
    EXPECT_EQ(form->open1, form->findChild<TOpenDialog*>("open1"));
    EXPECT_EQ(form->Open2, form->findChild<TOpenDialog*>("Open2"));
    EXPECT_EQ(form->browse, form->findChild<TBrowseForFolder*>("browse"));

    // The picture lies under every other control.
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(460, 200));
    EXPECT_TRUE(form->Label2->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(form->openFolder->isVisible());

    EXPECT_EQ(form->bar->minimum(), 0);
    EXPECT_EQ(form->bar->maximum(), 100);
    EXPECT_EQ(form->bar->value(), 0);
    EXPECT_FALSE(form->bar->isTextVisible());

    // The named sizes, as `qvt split -s NAME` knows them; any other typed.
    EXPECT_TRUE(form->sizeBox->isEditable());
    ASSERT_EQ(form->sizeBox->count(), static_cast<int>(std::size(kNamedVolumeSizes)));
    for (int i = 0; i < form->sizeBox->count(); ++i)
        EXPECT_EQ(form->sizeBox->itemText(i), QString::fromUtf8(kNamedVolumeSizes[i].Label));
    for (const char* label : {"FAT32 stick (4 GiB \u2212 1 byte)", "CD (700 MB)", "DVD (4.7 GB)", "Email (25 MB)"})
        EXPECT_GE(form->sizeBox->findText(QString::fromUtf8(label)), 0) << label;
    EXPECT_EQ(form->recoveryBox->count(), 4);
    EXPECT_EQ(form->namesBox->count(), 2);
    EXPECT_EQ(form->namesBox->currentIndex(), 0);

    EXPECT_EQ(form->open1->Filter(), "");
    EXPECT_EQ(form->open1->Title(), "");
    EXPECT_EQ(form->open1->FilterIndex(), 2);
    EXPECT_EQ(form->open1->Options(), (TOpenOptions{ofHideReadOnly, ofPathMustExist, ofEnableSizing}));
    EXPECT_TRUE(form->Open2->Filter().startsWith("qvt arhive (*.qvt);;")) << form->Open2->Filter().toStdString();
    EXPECT_EQ(form->Open2->DefaultExt(), "*.qvt");
    EXPECT_EQ(form->Open2->Options(), (TOpenOptions{ofHideReadOnly, ofEnableSizing}));

    EXPECT_EQ(form->browse->Caption(), "Select Destination folder");
    EXPECT_EQ(form->browse->StatusText(), "Plase select folder");
    EXPECT_TRUE(form->browse->Flags().empty());
    EXPECT_EQ(form->browse->Root(), bl_STANDART);
}

// At every size the window may take, each control is whole, inside the
// window and clear of the others, and a long status fits its room.
TEST_F(WindowTest, TheLayoutHoldsAtEverySize)
{
    const std::vector<QWidget*> controls = {form->Label1,        form->sizeBox,      form->Label3,
                                            form->recoveryLabel, form->recoveryBox,  form->namesLabel,
                                            form->namesBox,      form->SpeedButton1, form->SpeedButton2,
                                            form->Label2,        form->openFolder};
    form->openFolder->show();
    form->Label2->setText("Done: movie.avi in /home/someone/Videos/holidays/2026/a-folder-name-without-any-blanks; "
                          "repaired movie_002.qvt and movie_007.qvt from movie.qvt.vol0+1.par2 and "
                          "movie.qvt.vol1+1.par2");
    auto* status = static_cast<TStatusLabel*>(form->Label2);
    for (const QSize size : {form->minimumSize(), QSize(700, 330), form->maximumSize()}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        form->resize(size);
        QCoreApplication::processEvents();
        const QRect inside = form->rect();
        for (size_t i = 0; i < controls.size(); ++i) {
            const QRect r(controls[i]->mapTo(form.get(), QPoint(0, 0)), controls[i]->size());
            EXPECT_TRUE(inside.contains(r)) << controls[i]->objectName().toStdString();
            EXPECT_GE(r.width(), controls[i]->minimumSizeHint().width()) << controls[i]->objectName().toStdString();
            for (size_t j = i + 1; j < controls.size(); ++j) {
                const QRect o(controls[j]->mapTo(form.get(), QPoint(0, 0)), controls[j]->size());
                EXPECT_FALSE(r.intersects(o)) << controls[i]->objectName().toStdString() << " and "
                                              << controls[j]->objectName().toStdString();
            }
        }
        // The bar runs along the bottom.
        EXPECT_EQ(form->bar->geometry().bottom(), inside.bottom());
        EXPECT_EQ(form->bar->width(), inside.width());
        // The status wraps within its room (a long path anywhere) in a font
        // no smaller than can be read.
        const QFont font = status->FittedFont();
        EXPECT_GE(font.pixelSize(), 10);
        EXPECT_LE(status->TextHeight(font, status->width()), status->height());
    }
    SaveState(*form, "long-status");
}

// Every text the window tells: its figures and sizes.
TEST(WindowSizes, TypedTextsGiveTheirBytes)
{
    struct Case {
        const char* text;
        int64_t bytes;   // 0: refused
    };
    const std::vector<Case> cases = {
        {"750 MB", 750000000},
        {"4000 MB", 4000000000},
        {"4000MB", 4000000000},
        {"750", 750LL << 20},               // a number alone is MiB
        {" 700M ", 700LL << 20},
        {"1.5 GiB", 3LL << 29},
        {"4.7 GB", 4700000000},
        {"25 mb", 25000000},
        {"100k", 102400},
        {"64 KiB", 65536},
        {"65536 B", 65536},
        {"0.1 MiB", 104857},                // a fraction of a byte is dropped
        {"4 TiB", 4LL << 40},
        {"FAT32 stick (4 GiB \u2212 1 byte)", 4294967295},
        {"CD (700 MB)", 700LL << 20},
        {"Email (25 MB)", 25000000},
        {"", 0},
        {"abc", 0},
        {"75O MB", 0},
        {"1,5 GB", 0},
        {"63 KiB", 0},
        {"65535 B", 0},
        {"4.1 TiB", 0},
        {"5 TB", 0},
        {"12 XB", 0},
        {"99999999999999999999 MB", 0},
        {"-1 MB", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TSizeText parsed = ParseVolumeSizeText(c.text);
        if (c.bytes == 0) {
            EXPECT_FALSE(parsed.Problem.empty()) << parsed.Bytes;
        } else {
            EXPECT_EQ(parsed.Problem, "");
            EXPECT_EQ(parsed.Bytes, c.bytes);
        }
    }
    EXPECT_EQ(ExactSize(1LL << 20), "1 MiB");
    EXPECT_EQ(ExactSize(750000000), "750 MB");
    EXPECT_EQ(ExactSize(4700000000), "4.7 GB");
    EXPECT_EQ(ExactSize(4294967295), "4,294,967,295 bytes");
    EXPECT_EQ(FigureOf(1288490188, 3221225472), "1.2 of 3.0 GiB");
    EXPECT_EQ(FigureOf(512, 3000), "0.5 of 2.9 KiB");
    EXPECT_EQ(TimeLeft(44.6), "45 s");
    EXPECT_EQ(TimeLeft(185), "3 min");
    EXPECT_EQ(TimeLeft(3900), "1 h 5 min");
}

// The status line of a job: the step, its figures, and the time left once
// the step has run long enough to tell; the bar's share never falls back.
TEST(WindowFigures, TheStatusLineTellsStepFiguresAndTimeLeft)
{
    using namespace std::chrono_literals;
    const TJobMeter::Clock::time_point t0{};
    TJobMeter meter;
    // A split that takes two thirds of the bar, recovery volumes the rest.
    meter.Step("Splitting movie.mp4", 3LL << 30, 2, 1, t0);
    EXPECT_EQ(meter.Line(), "Splitting movie.mp4\u2026");
    meter.Update(1LL << 29, t0 + 1s);
    EXPECT_EQ(meter.Line(), "Splitting movie.mp4: 0.5 of 3.0 GiB");
    meter.Update(1288490188, t0 + 18s); // 1.2 GiB in 18 s: 27 s for the rest
    EXPECT_EQ(meter.Line(), "Splitting movie.mp4: 1.2 of 3.0 GiB, 27 s left");
    EXPECT_EQ(meter.Permille(), 266);
    meter.Update(3LL << 30, t0 + 45s);
    EXPECT_EQ(meter.Permille(), 666);
    // A step weighed too light does not move the bar back.
    meter.Step("Making recovery volumes", 100, 1, 0, t0 + 45s);
    meter.Update(10, t0 + 46s);
    EXPECT_GE(meter.Permille(), 666);
    meter.Update(100, t0 + 50s);
    EXPECT_EQ(meter.Permille(), 1000);
    meter.Step("Checking volumes", 0, 1, 0, t0 + 50s);
    meter.Retitle("Repairing movie_003.qvt from movie.qvt.vol0+1.par2");
    EXPECT_EQ(meter.Line(), "Repairing movie_003.qvt from movie.qvt.vol0+1.par2\u2026");
}

TEST_F(WindowTest, ArchiverSettings)
{
    const TArkiva& zip = *form->zip;
    EXPECT_EQ(zip.Name(), "zip");
    EXPECT_FALSE(zip.ExtractCorruptedFiles());
    EXPECT_EQ(zip.CompressionLevel(), clNone);
    EXPECT_EQ(zip.CompressionMode(), 0);
    EXPECT_EQ(zip.CompressionMethod(), 0);
    EXPECT_EQ(zip.CurrentVersion(), "2.70 ");
    EXPECT_EQ(zip.SpanningMode(), smSplitting);
    EXPECT_TRUE(zip.SpanningOptions().AdvancedNaming());
    EXPECT_EQ(zip.SpanningOptions().VolumeSize(), vsCustom);
    EXPECT_EQ(zip.Options().StorePath(), spNoPath);
    EXPECT_TRUE(zip.Options().FlushBuffers());
    EXPECT_TRUE(zip.Options().OEMFileNames());
    EXPECT_EQ(form->zip->FileMasks(), std::vector<std::string>{"qvt"});
    EXPECT_FALSE(zip.InMemory());
    EXPECT_TRUE(static_cast<bool>(zip.OnOverallProgress));
    EXPECT_EQ(zip.Zip64Mode(), zmAuto);
    // Defaults the commands rely on.
    EXPECT_TRUE(zip.Options().Recurse());
    EXPECT_TRUE(zip.Options().CreateDirs());
    EXPECT_TRUE(zip.Options().ReplaceReadOnly());
    EXPECT_TRUE(zip.Options().SetAttributes());
    EXPECT_EQ(zip.Options().ShareMode(), smShareDenyNone);
    EXPECT_FALSE(zip.Active());
}

TEST_F(WindowTest, SplitThenMergeGivesTheFileBack)
{
    fs::create_directory(tmp.File("src"));
    fs::create_directory(tmp.File("out"));
    const std::string data = RandomBytes(5 * 512 * 1024, 17); // 2.5 MiB
    const std::string source = tmp.File("src/movie.avi");
    WriteFile(source, data);

    // Whenever the window shows progress: the commands and choices are off
    // and the status tells the step.
    int events = 0;
    QString step = "Splitting movie.avi";
    bool offThroughout = true, stepShown = true;
    form->OnProgressStep = [&] {
        ++events;
        offThroughout = offThroughout && form->Busy() && !form->SpeedButton1->isEnabled() &&
                        !form->SpeedButton2->isEnabled() && !form->sizeBox->isEnabled() &&
                        !form->recoveryBox->isEnabled();
        stepShown = stepShown && form->Label2->text().startsWith(step);
    };

    Split(source, 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(FilesIn(tmp.File("src")),
              (std::set<std::string>{"movie.avi", "movie_001.qvt", "movie_002.qvt", "movie.qvt"}));
    EXPECT_EQ(fs::file_size(tmp.File("src/movie_001.qvt")), 1048576u);
    EXPECT_EQ(fs::file_size(tmp.File("src/movie_002.qvt")), 1048576u);
    EXPECT_EQ(form->zip->SpanningOptions().CustomVolumeSize(), 1048576);
    EXPECT_EQ(form->zip->FileName(), tmp.File("src/movie.qvt"));
    EXPECT_FALSE(form->zip->Active());
    // The status names the folder and offers to open it.
    EXPECT_EQ(form->Label2->text(), "Done: 3 volumes in " + Folder(tmp, "src"));
    EXPECT_EQ(form->bar->value(), 100);
    EXPECT_GT(events, 0);
    EXPECT_TRUE(offThroughout);
    EXPECT_TRUE(stepShown);
    EXPECT_TRUE(form->SpeedButton1->isEnabled());
    EXPECT_TRUE(form->sizeBox->isEnabled());
    EXPECT_FALSE(form->Busy());
    ASSERT_FALSE(form->openFolder->isHidden());
    form->openFolder->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(Folder(tmp, "src")));
    SaveState(*form, "done");

    // 7-Zip reads the set too, under its own volume names.
    if (HaveTool("7zz")) {
        fs::create_directory(tmp.File("peer"));
        fs::copy_file(tmp.File("src/movie_001.qvt"), tmp.File("peer/set.z01"));
        fs::copy_file(tmp.File("src/movie_002.qvt"), tmp.File("peer/set.z02"));
        fs::copy_file(tmp.File("src/movie.qvt"), tmp.File("peer/set.zip"));
        std::string out;
        ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.File("peer")) + " && 7zz x -y -bd set.zip", &out), 0) << out;
        EXPECT_TRUE(ReadFile(tmp.File("peer/movie.avi")) == data);
    }

    step = "Merging movie.avi";
    Merge(tmp.File("src/movie.qvt"), tmp.File("out"));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_EQ(browseRequests.size(), 1u);
    EXPECT_EQ(browseRequests[0].Title, "Select Destination folder");
    // The folder dialog opens on the set's own folder.
    EXPECT_EQ(browseRequests[0].Selection, Folder(tmp, "src"));
    EXPECT_EQ(browseRequests[0].Owner, form.get());
    EXPECT_EQ(FilesIn(tmp.File("out")), std::set<std::string>{"movie.avi"});
    EXPECT_TRUE(ReadFile(tmp.File("out/movie.avi")) == data);
    EXPECT_EQ(form->browse->FolderName(), Q(tmp.File("out")));
    EXPECT_EQ(form->browse->DisplayName(), "out");
    EXPECT_EQ(form->Label2->text(), "Done: movie.avi in " + Folder(tmp, "out"));
    EXPECT_EQ(form->bar->value(), 100);
    EXPECT_TRUE(offThroughout);
    EXPECT_TRUE(stepShown);
    EXPECT_TRUE(scripted->Log.empty());
    form->openFolder->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(Folder(tmp, "out")));
}

TEST_F(WindowTest, SmallFilesGiveOneArchiveFile)
{
    // No extension: ".qvt" is appended. At 700 MiB the size is 734,003,200 bytes.
    const std::string source = tmp.File("readme");
    WriteFile(source, "short text\n");
    Split(source, 700);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(FilesIn(tmp.Path()), (std::set<std::string>{"readme", "readme.qvt"}));
    EXPECT_EQ(form->zip->SpanningOptions().CustomVolumeSize(), 734003200);
    if (HaveTool("unzip")) {
        std::string out;
        EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(tmp.File("readme.qvt")) + " readme", &out), 0);
        EXPECT_EQ(out, "short text\n");
    }
}

TEST_F(WindowTest, ANameWithWildcardsSplitsOnlyThatFile)
{
    // "?" is a legal file-name character here; the add's mask must not take
    // the neighbour it matches along.
    const std::string source = tmp.File("a?c.bin");
    WriteFile(source, "the one\n");
    WriteFile(tmp.File("abc.bin"), "a neighbour\n");
    Split(source, 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    TArkiva check;
    check.SetFileName(tmp.File("a?c.qvt"));
    check.OpenArchive(64);
    ASSERT_EQ(check.DirManager()->CurrentList.GetCount(), 1);
    EXPECT_EQ(check.DirManager()->CurrentList.ItemAt(0).StoredName, "a?c.bin");
    // The handler is gone again: a merge extracts every item.
    Merge(tmp.File("a?c.qvt"), tmp.File("back"));
    EXPECT_EQ(ReadFile(tmp.File("back/a?c.bin")), "the one\n");
}

TEST_F(WindowTest, SplitAfterMergingASingleVolumeStillCutsVolumes)
{
    fs::create_directory(tmp.File("out"));
    WriteFile(tmp.File("small.txt"), "one volume\n");
    Split(tmp.File("small.txt"), 1);
    Merge(tmp.File("small.qvt"), tmp.File("out"));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(ReadFile(tmp.File("out/small.txt")), "one volume\n");
    EXPECT_EQ(form->zip->SpanningMode(), smNone); // what the open found

    WriteFile(tmp.File("big.bin"), RandomBytes(3 * 512 * 1024, 11));
    Split(tmp.File("big.bin"), 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(fs::exists(tmp.File("big_001.qvt")));
    EXPECT_TRUE(fs::exists(tmp.File("big.qvt")));
    EXPECT_EQ(fs::file_size(tmp.File("big_001.qvt")), 1048576u);
}

TEST_F(WindowTest, ReplacingASetIsAskedFirst)
{
    const std::string source = tmp.File("movie.avi");
    WriteFile(source, RandomBytes(3 * 512 * 1024, 71)); // 1.5 MiB: two volumes
    Split(source, 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(scripted->Log.empty());
    const std::string set = ReadFile(tmp.File("movie_001.qvt")) + ReadFile(tmp.File("movie.qvt"));

    const std::string next = RandomBytes(100000, 72);
    WriteFile(source, next);
    scripted->MessageAnswers = {mrNo};
    Split(source, 1);
    ASSERT_EQ(scripted->Log.size(), 1u);
    EXPECT_EQ(scripted->Log[0].Text, "movie.qvt already exists. Replace it?");
    EXPECT_EQ(scripted->Log[0].Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(scripted->Log[0].Buttons, (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
    // Enter keeps the old set.
    EXPECT_EQ(scripted->Log[0].Default, TMsgDlgBtn::mbNo);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ReadFile(tmp.File("movie_001.qvt")) + ReadFile(tmp.File("movie.qvt")), set);
    // Nothing happened: the status of the split before does not stay.
    EXPECT_EQ(form->Label2->text().trimmed(), "");
    EXPECT_EQ(form->bar->value(), 0);
    EXPECT_TRUE(form->openFolder->isHidden());

    // While another program holds the set's lock, the split is refused
    // before it asks anything, naming the holder, and the set stays.
    QProcess holder;
    holder.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                          QStringLiteral("exec 9>\"$1\" && flock -n 9 && echo held && read"),
                                          QStringLiteral("holder"), Q(TVolumeSetStaging::LockName(tmp.File("movie.qvt")))});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), "held");
    scripted->MessageAnswers = {mrYes};
    Split(source, 1);
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(10000));
    ASSERT_EQ(errors.size(), 1u);
    // (The holder named is the flock that took the lock for the shell.)
    EXPECT_TRUE(errors[0].contains("being used by another process (process ")) << errors[0].toStdString();
    EXPECT_EQ(scripted->Log.size(), 1u);
    EXPECT_EQ(ReadFile(tmp.File("movie_001.qvt")) + ReadFile(tmp.File("movie.qvt")), set);
    errors.clear();

    Split(source, 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(FilesIn(tmp.Path()), (std::set<std::string>{"movie.avi", "movie.qvt"}));
    Merge(tmp.File("movie.qvt"), tmp.File("out"));
    EXPECT_EQ(ReadFile(tmp.File("out/movie.avi")), next);
}

TEST_F(WindowTest, ASplitOnASmallDriveUsesItsOwnVolumeSize)
{
    const TmpfsDrive drive(4 * 1048576);
    if (!drive.Refused().empty()) GTEST_SKIP() << drive.Refused();
    // A split with volumes larger than that drive, elsewhere, first.
    WriteFile(tmp.File("a.bin"), RandomBytes(100000, 73));
    Split(tmp.File("a.bin"), 5);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();

    WriteFile(drive.File("b.bin"), RandomBytes(1100000, 74));
    Split(drive.File("b.bin"), 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(FilesIn(drive.Path()), (std::set<std::string>{"b.bin", "b_001.qvt", "b.qvt"}));
}

TEST_F(WindowTest, CancelledDialogsChangeNothing)
{
    WriteFile(tmp.File("a.qvt"), "not touched");
    const QString blanks(11, ' ');
    auto unchanged = [&] {
        EXPECT_EQ(form->Label2->text(), blanks);
        EXPECT_EQ(form->bar->value(), 0);
        EXPECT_FALSE(form->Busy());
        EXPECT_FALSE(form->zip->Active());
        EXPECT_EQ(form->zip->FileName(), "");
        EXPECT_EQ(form->zip->BaseDir(), "");
        EXPECT_EQ(FilesIn(tmp.Path()), std::set<std::string>{"a.qvt"});
        EXPECT_TRUE(errors.empty());
    };
    fileToSplit.clear();
    form->SpeedButton1->click();
    unchanged();
    archiveToMerge.clear();
    form->SpeedButton2->click();
    unchanged();
    EXPECT_EQ(fileDialogs, 2);
    EXPECT_TRUE(browseRequests.empty());
    // An archive chosen, the folder dialog cancelled: the merge is off. The
    // dialog opened on the set's own folder.
    Merge(tmp.File("a.qvt"), "");
    unchanged();
    ASSERT_EQ(browseRequests.size(), 1u);
    EXPECT_EQ(browseRequests[0].Selection, Folder(tmp));
}

TEST_F(WindowTest, SplittingAnArchiveNameIsRefused)
{
    const std::string source = tmp.File("set.qvt");
    WriteFile(source, "precious");
    Split(source, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The archive would replace the file to split.");
    EXPECT_EQ(ReadFile(source), "precious");
    EXPECT_EQ(FilesIn(tmp.Path()), std::set<std::string>{"set.qvt"});
    EXPECT_FALSE(form->zip->Active());
    EXPECT_EQ(form->zip->FileName(), "");
}

TEST_F(WindowTest, SplittingAFileThatIsGoneIsReported)
{
    Split(tmp.File("gone.bin"), 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "zip: File \"" + Q(tmp.File("gone.bin")) + "\" not found - Native error: 00012");
    EXPECT_EQ(form->Label2->text(), "Failed");
    EXPECT_TRUE(FilesIn(tmp.Path()).empty());
    EXPECT_FALSE(form->zip->Active());
    EXPECT_TRUE(form->SpeedButton1->isEnabled());
    // The picture with the error's box over it, as the window shows it.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), errors[0], QMessageBox::Ok, form.get());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    SaveState(*form, "failed", &box);
}

TEST_F(WindowTest, BadArchivesShowTheArchiversMessage)
{
    // Code 35 of a file that holds no archive comes without the archiver's
    // name, code 12 of a missing one with it.
    const QRegularExpression archiverMessage(QStringLiteral("^(zip: )?.+ - Native error: \\d{5}$"));
    fs::create_directory(tmp.File("out"));
    struct Case {
        const char* what;
        bool create;
        std::string bytes;
        bool named;
    };
    const std::vector<Case> cases = {
        {"garbage", true, RandomBytes(5000, 3), false},
        {"empty", true, "", false},
        {"missing", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        const std::string name = tmp.File(std::string(c.what) + ".qvt");
        if (c.create) WriteFile(name, c.bytes);
        Merge(name, tmp.File("out"));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(archiverMessage.match(errors[0]).hasMatch()) << errors[0].toStdString();
        EXPECT_EQ(errors[0].startsWith("zip: "), c.named) << errors[0].toStdString();
        EXPECT_EQ(fs::exists(name), c.create); // a missing archive is not created
        EXPECT_TRUE(FilesIn(tmp.File("out")).empty());
        EXPECT_FALSE(form->Busy());
        EXPECT_TRUE(form->SpeedButton2->isEnabled());
    }
    EXPECT_TRUE(errors[0].contains(Q(tmp.File("missing.qvt")))) << errors[0].toStdString();
}

// A volume that fails the check of the data in it is named in the failure
// question where it can be (a copy cut short, an item in one volume), else
// the volumes the item lies in; the error is told once.
TEST_F(WindowTest, ADamagedVolumeIsNamed)
{
    fs::create_directory(tmp.File("out"));
    const std::string data = RandomBytes(5 * 512 * 1024, 5); // 2.5 MiB: three volumes
    WriteFile(tmp.File("movie.avi"), data);
    Split(tmp.File("movie.avi"), 1);
    WriteFile(tmp.File("small.bin"), RandomBytes(30000, 6));
    Split(tmp.File("small.bin"), 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    const std::string middle = ReadFile(tmp.File("movie_002.qvt"));
    const std::string smallSet = ReadFile(tmp.File("small.qvt"));
    auto flip = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        return bytes;
    };

    struct Case {
        const char* what;
        std::string set;      // the set's last volume
        std::string volume;   // the volume damaged
        std::string damaged;  // its bytes now
        int answer;           // to the failure question
        QString question;     // how the question begins
        QString status;
    };
    const std::vector<Case> cases = {
        {"cut short", "movie.qvt", "movie_002.qvt", middle.substr(0, 1000000), mrAbort,
         "movie_002.qvt is damaged (1,000,000 bytes where the set's volumes have 1,048,576): movie.avi does not "
         "match its recorded size and CRC-32",
         "Failed: movie_002.qvt is damaged (1,000,000 bytes where the set's volumes have 1,048,576)"},
        {"flipped", "movie.qvt", "movie_002.qvt", flip(middle, 5000), mrIgnore,
         "one of movie_001.qvt to movie.qvt is damaged: movie.avi does not match its recorded size and CRC-32",
         "Not all files were extracted: one of movie_001.qvt to movie.qvt is damaged"},
        {"in one volume", "small.qvt", "small.qvt", flip(smallSet, 5000), mrAbort,
         "small.qvt is damaged: small.bin does not match its recorded size and CRC-32",
         "Failed: small.qvt is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string good = ReadFile(tmp.File(c.volume));
        WriteFile(tmp.File(c.volume), c.damaged);
        errors.clear();
        scripted->Log.clear();
        scripted->MessageAnswers = {c.answer};
        Merge(tmp.File(c.set), tmp.File("out"));
        ASSERT_EQ(scripted->Log.size(), 1u);
        EXPECT_TRUE(Q(scripted->Log[0].Text).startsWith(c.question)) << scripted->Log[0].Text;
        EXPECT_EQ(scripted->Log[0].Buttons,
                  (TMsgDlgButtons{TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore}));
        // Abort shows the error no second time; the status says what broke.
        EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_EQ(form->Label2->text(), c.status);
        EXPECT_NE(form->bar->value(), 100);
        EXPECT_TRUE(FilesIn(tmp.File("out")).empty());
        EXPECT_FALSE(form->Busy());
        if (c.answer == mrAbort) SaveState(*form, "failed-damaged");
        WriteFile(tmp.File(c.volume), good);
    }

    // Retry reads it again: a good copy put in place meanwhile is merged.
    WriteFile(tmp.File("movie_002.qvt"), middle.substr(0, 1000000));
    struct Fixing : ScriptedDialogs {
        std::function<void()> fix;
        int MessageDlg(const std::string& m, TMsgDlgType t, const TMsgDlgButtons& b) override
        {
            fix();
            return ScriptedDialogs::MessageDlg(m, t, b);
        }
    };
    auto fixing = std::make_shared<Fixing>();
    fixing->fix = [&] { WriteFile(tmp.File("movie_002.qvt"), middle); };
    fixing->MessageAnswers = {mrRetry};
    SetDialogs(fixing);
    Merge(tmp.File("movie.qvt"), tmp.File("out"));
    SetDialogs(scripted);
    EXPECT_EQ(fixing->Log.size(), 1u);
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(form->Label2->text(), "Done: movie.avi in " + Folder(tmp, "out"));
    EXPECT_TRUE(ReadFile(tmp.File("out/movie.avi")) == data);
}

TEST_F(WindowTest, FailureDuringTheWorkSaysFailedAndLeavesTheArchiveOpen)
{
    fs::create_directory(tmp.File("out"));
    const std::string data = RandomBytes(3 * 512 * 1024, 5); // 1.5 MiB
    const std::string source = tmp.File("disk.img");
    WriteFile(source, data);
    Split(source, 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();

    // The folder to merge into cannot take the file: the archiver's own
    // failure question, answered Abort, is the one telling of the error.
    fs::create_directory(tmp.File("out/disk.img"));
    Merge(tmp.File("disk.qvt"), tmp.File("out"));
    ASSERT_EQ(scripted->Log.size(), 1u);
    EXPECT_EQ(scripted->Log[0].Buttons, (TMsgDlgButtons{TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore}));
    EXPECT_TRUE(QString::fromStdString(scripted->Log[0].Text).contains("disk.img")) << scripted->Log[0].Text;
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    // The later steps did not run.
    EXPECT_TRUE(form->Label2->text().startsWith("Failed")) << form->Label2->text().toStdString();
    EXPECT_TRUE(form->zip->Active());
    EXPECT_NE(form->bar->value(), 100);
    EXPECT_TRUE(fs::is_directory(tmp.File("out/disk.img")));
    EXPECT_FALSE(form->Busy());

    // The next job closes that archive before opening its own.
    fs::remove(tmp.File("out/disk.img"));
    Merge(tmp.File("disk.qvt"), tmp.File("out"));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(ReadFile(tmp.File("out/disk.img")) == data);
    EXPECT_FALSE(form->zip->Active());
    EXPECT_EQ(form->Label2->text(), "Done: disk.img in " + Folder(tmp, "out"));
    EXPECT_EQ(form->bar->value(), 100);
}

// The status fits its text in its room: wrapped, in a font shrunk if need be.
void ExpectStatusFits(const TForm1& form)
{
    const auto& label = static_cast<const TStatusLabel&>(*form.Label2);
    const QFont font = label.FittedFont();
    EXPECT_GE(font.pixelSize(), 10) << label.text().toStdString();
    EXPECT_LE(label.TextHeight(font, label.width()), label.height()) << label.text().toStdString();
}

TEST_F(WindowTest, TheStatusLabelTellsHowAMergeEnded)
{
    const std::string film = RandomBytes(70000, 81);
    // Two stored items; a flipped byte in the first one's data fails its check.
    std::string damaged = ZipSet::Simple({{"bad.bin", RandomBytes(5000, 82)}, {"good.txt", "good\n"}});
    damaged[30 + 7 + 100] = static_cast<char>(damaged[30 + 7 + 100] ^ 0x5A);
    // One item whose directory is cut off: rebuilt from the local header; cut
    // inside the item's data, nothing whole is left.
    const std::string whole = ZipSet::Simple({{"film.bin", film}});
    const std::string cut = whole.substr(0, 30 + 8 + film.size() + 10);
    const std::string cutInData = whole.substr(0, 30 + 8 + 1000);
    // An empty archive: its end record says no entries.
    const std::string empty = ZipSet::Simple({});
    // An encrypted item, whose password prompt the script cancels.
    WriteFile(tmp.File("secret.txt"), "secret\n");
    {
        TArkiva maker;
        maker.SetFileName(tmp.File("secret.zip"));
        maker.SetPassword("pw");
        maker.OpenArchive(fmCreate);
        maker.SetBaseDir(tmp.Path());
        maker.AddFiles(tmp.File("secret.txt"), 10431, "");
        maker.CloseArchive();
    }
    const std::string secret = ReadFile(tmp.File("secret.zip"));

    struct Case {
        const char* what;
        std::string bytes;
        std::deque<int> answers;       // to the archiver's failure question
        QString label;                 // "%1": the folder merged into
        std::set<std::string> files;   // in the folder afterwards
        QString error;                 // in the one message box, when one is shown
        bool full;                     // the bar at 100
    };
    const std::vector<Case> cases = {
        {"several", ZipSet::Simple({{"a.txt", "one"}, {"b.txt", "two"}}), {}, "Done: 2 files in %1", {"a.txt", "b.txt"},
         "", true},
        {"empty", empty, {}, "Done: 0 files in %1", {}, "", true},
        {"ignored", damaged, {mrIgnore}, "Not all files were extracted: ignored.zip is damaged", {"good.txt"}, "", false},
        {"aborted", damaged, {mrAbort}, "Failed: aborted.zip is damaged", {}, "", false},
        {"password", secret, {}, "Not all files were extracted", {}, "", false},
        {"rebuilt", cut, {}, "Not all files were extracted", {"film.bin"},
         "archive damaged: directory rebuilt from local headers (1 item recovered)", false},
        {"cut in its data", cutInData, {mrAbort}, "Failed", {}, "Native error: 000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        scripted->MessageAnswers = c.answers;
        const std::string archive = tmp.File(std::string(c.what) + ".zip");
        const std::string out = tmp.File(std::string(c.what) + "-out");
        WriteFile(archive, c.bytes);
        fs::create_directory(out);
        Merge(archive, out);
        EXPECT_EQ(form->Label2->text(), QString(c.label).replace("%1", Folder(tmp, std::string(c.what) + "-out")));
        EXPECT_EQ(FilesIn(out), c.files);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].contains(c.error)) << errors[0].toStdString();
            // The label tells the end already behind the box.
            EXPECT_EQ(labelsAtErrors.back(), c.label);
        }
        EXPECT_EQ(form->bar->value() == 100, c.full) << form->bar->value();
        ExpectStatusFits(*form);
        EXPECT_FALSE(form->Busy());
    }
    EXPECT_EQ(ReadFile(tmp.File("rebuilt-out/film.bin")), film);
}

TEST_F(WindowTest, TheStatusLabelTellsHowASplitEnded)
{
    WriteFile(tmp.File("small.bin"), "small\n");
    Split(tmp.File("small.bin"), 1);
    EXPECT_EQ(form->Label2->text(), "Done: 1 volume in " + Folder(tmp));
    EXPECT_EQ(form->bar->value(), 100);
    ExpectStatusFits(*form);
    // A long name is shown whole: wrapped, never cut.
    const std::string longName = std::string(60, 'n') + ".bin";
    fs::create_directory(tmp.File("out"));
    WriteFile(tmp.File("long.zip"), ZipSet::Simple({{longName, "x"}}));
    Merge(tmp.File("long.zip"), tmp.File("out"));
    EXPECT_EQ(form->Label2->text(), "Done: " + Q(longName) + " in " + Folder(tmp, "out"));
    ExpectStatusFits(*form);
}

// A merge onto existing files asks for each one with the archiver's
// overwrite prompt; No keeps the file, the "to All" answers hold for the
// rest of that merge only.
TEST_F(WindowTest, MergeOntoExistingFilesAsks)
{
    WriteFile(tmp.File("set.zip"), ZipSet::Simple({{"a.txt", "new a"}, {"b.txt", "new b"}}));
    const std::string out = tmp.File("out");
    struct Case {
        const char* what;
        std::deque<int> answers;
        size_t asked;
        std::string a, b;    // the files afterwards
        const char* said;    // the status after "Done: "
    };
    const std::vector<Case> cases = {
        {"no, no", {mrNo, mrNo}, 2, "old a", "old b", "the existing files were kept in %1"},
        {"yes, no", {mrYes, mrNo}, 2, "new a", "old b", "2 files in %1, 1 existing file kept"},
        {"yes to all", {mrYesToAll}, 1, "new a", "new b", "2 files in %1"},
        {"no to all", {mrNoToAll}, 1, "old a", "old b", "the existing files were kept in %1"},
        {"closed", {mrCancel}, 2, "old a", "old b", "the existing files were kept in %1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directory(out);
        WriteFile(tmp.File("out/a.txt"), "old a");
        WriteFile(tmp.File("out/b.txt"), "old b");
        scripted->Log.clear();
        scripted->MessageAnswers = c.answers;
        Merge(tmp.File("set.zip"), out);
        ASSERT_EQ(scripted->Log.size(), c.asked);
        EXPECT_EQ(scripted->Log[0].Text, "Overwrite file \"" + tmp.File("out/a.txt") + "\" with \"a.txt\"");
        EXPECT_EQ(scripted->Log[0].Buttons, (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo,
                                                            TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYesToAll}));
        EXPECT_EQ(ReadFile(tmp.File("out/a.txt")), c.a);
        EXPECT_EQ(ReadFile(tmp.File("out/b.txt")), c.b);
        EXPECT_EQ(form->Label2->text(), "Done: " + QString(c.said).replace("%1", Folder(tmp, "out")));
        EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    }
    // Where nothing is in the way, nothing is asked.
    fs::remove_all(out);
    scripted->Log.clear();
    Merge(tmp.File("set.zip"), out);
    EXPECT_TRUE(scripted->Log.empty());
    EXPECT_EQ(ReadFile(tmp.File("out/b.txt")), "new b");
}

// The job's questions in the window's own message boxes: asked from the
// job's thread, shown by the window's, answered by the user.
TEST_F(WindowTest, TheJobsQuestionsAreTheWindowsMessageBoxes)
{
    fs::create_directory(tmp.File("ow"));
    WriteFile(tmp.File("f.bin"), RandomBytes(200000, 31));
    Split(tmp.File("f.bin"), 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    WriteFile(tmp.File("ow/f.bin"), "my edited notes\n");
    SetDialogs(formDialogs);

    struct Seen {
        QString text, status;
        std::set<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton enter = QMessageBox::NoButton;
    };
    std::vector<Seen> seen;
    // Answers each box as it opens: No for the first, with Enter for the second.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        Seen s;
        s.text = box->text();
        s.status = form->Label2->text();
        for (QAbstractButton* b : box->buttons()) s.buttons.insert(box->standardButton(b));
        s.enter = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        seen.push_back(s);
        if (seen.size() == 1) {
            SaveState(*form, "asking", box);
            box->button(QMessageBox::No)->click();
        } else {
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    poll.start(20);
    Merge(tmp.File("f.qvt"), tmp.File("ow"));
    EXPECT_EQ(ReadFile(tmp.File("ow/f.bin")), "my edited notes\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Overwrite file \"" + Q(tmp.File("ow/f.bin")) + "\" with \"f.bin\"");
    EXPECT_EQ(seen[0].buttons,
              (std::set<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No, QMessageBox::YesToAll,
                                                     QMessageBox::NoToAll}));
    // While it asks, the status tells the merge, not the job before.
    EXPECT_TRUE(seen[0].status.startsWith("Merging f.bin")) << seen[0].status.toStdString();
    EXPECT_EQ(form->Label2->text(), "Done: the existing f.bin was kept in " + Folder(tmp, "ow"));

    // Enter on the split's Replace question keeps the old set.
    const std::string set = ReadFile(tmp.File("f.qvt"));
    WriteFile(tmp.File("f.bin"), RandomBytes(100000, 32));
    Split(tmp.File("f.bin"), 1);
    poll.stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, "f.qvt already exists. Replace it?");
    EXPECT_EQ(seen[1].enter, QMessageBox::No);
    EXPECT_TRUE(seen[1].status.startsWith("Splitting f.bin")) << seen[1].status.toStdString();
    EXPECT_TRUE(ReadFile(tmp.File("f.qvt")) == set);
    EXPECT_EQ(form->Label2->text().trimmed(), "");
    SetDialogs(scripted);
}

// The window answers within 100 ms at every moment of a split that makes
// recovery volumes, and of a merge that repairs a lost volume first; the bar
// rises to 100 and never back, and the status tells each step.
TEST_F(WindowTest, TheWindowAnswersWhileItWorks)
{
    const std::string data = RandomBytes(24 << 20, 93);
    WriteFile(tmp.File("tape.img"), data);
    fs::create_directory(tmp.File("out"));
    // A slow disk: the job takes a little longer at each of its steps.
    form->OnJobStep = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(4)); };

    std::vector<int> bar;
    QObject::connect(form->bar, &QProgressBar::valueChanged, [&](int v) { bar.push_back(v); });
    std::vector<QString> statuses;
    std::set<std::string> saved;
    // The window's timer, and a thread of the test's own beside it: where
    // that thread stood still too, the machine did (another process, the
    // hypervisor), not the window, and the wait is not the window's.
    using Clock = std::chrono::steady_clock;
    constexpr int kTick = 20;
    Clock::time_point last{};
    qint64 worst = 0;
    int ticks = 0;
    std::mutex controlLock;
    std::vector<Clock::time_point> control;
    std::atomic<bool> controlling{false};
    auto controlStood = [&](Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(controlLock);
        Clock::time_point before = from;
        for (const Clock::time_point t : control) {
            if (t <= from) continue;
            if (t - before > std::chrono::milliseconds(60)) return true;
            before = t;
            if (t >= to) return false;
        }
        return to - before > std::chrono::milliseconds(60);
    };
    QTimer timer;
    timer.setInterval(kTick);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (form->Busy() && !controlStood(last, now)) {
            worst = std::max<qint64>(worst, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            ++ticks;
        }
        last = now;
    });
    auto run = [&](const std::function<void()>& job) {
        bar.clear();
        statuses.clear();
        worst = 0;
        ticks = 0;
        control.clear();
        controlling = true;
        std::thread beside([&] {
            while (controlling) {
                {
                    std::lock_guard<std::mutex> lock(controlLock);
                    control.push_back(Clock::now());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        last = Clock::now();
        timer.start();
        job();
        timer.stop();
        controlling = false;
        beside.join();
    };
    auto rises = [](const std::vector<int>& values) {
        return std::is_sorted(values.begin(), values.end()) && !values.empty() && values.back() == 100;
    };
    auto saw = [&](const QString& prefix) {
        return std::any_of(statuses.begin(), statuses.end(), [&](const QString& s) { return s.startsWith(prefix); });
    };

    // Without recovery volumes the split is the whole job: the bar stands
    // where the figures say, "Splitting tape.img: 6.0 of 24.0 MiB" at 25.
    form->recoveryBox->setCurrentIndex(0);
    std::vector<std::pair<int, QString>> shown;
    form->OnProgressStep = [&] { shown.emplace_back(form->bar->value(), form->Label2->text()); };
    Split(tmp.File("tape.img"), 1);
    const QRegularExpression figures(QStringLiteral("^Splitting tape\\.img: (\\d+\\.\\d) of 24\\.0 MiB"));
    int told = 0;
    for (const auto& [value, status] : shown) {
        const QRegularExpressionMatch m = figures.match(status);
        if (!m.hasMatch()) continue;
        ++told;
        EXPECT_NEAR(value, 100 * m.captured(1).toDouble() / 24, 1.5) << status.toStdString();
    }
    EXPECT_GE(told, 2);
    form->recoveryBox->setCurrentIndex(1);
    scripted->MessageAnswers = {mrYes};
    form->OnProgressStep = [&] {
        const QString s = form->Label2->text();
        if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
        for (const auto& [state, prefix] : std::map<std::string, QString>{{"splitting", "Splitting tape.img: "},
                                                                          {"repairing", "Repairing"}})
            if (s.startsWith(prefix) && saved.insert(state).second) {
                SaveState(*form, state.c_str());
                last = Clock::now(); // the picture's own time is the test's, not the window's
            }
    };

    run([&] { Split(tmp.File("tape.img"), 1); });
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_TRUE(form->Label2->text().startsWith("Done: 25 volumes and 1 recovery volume in"))
        << form->Label2->text().toStdString();
    EXPECT_GT(ticks, 5);
    EXPECT_LE(worst, kTick + 100);
    EXPECT_TRUE(rises(bar)) << ::testing::PrintToString(bar);
    EXPECT_GE(bar.size(), 3u);
    // "Splitting tape.img: 1.2 of 24.0 MiB" (and the time left once it can tell).
    EXPECT_TRUE(saw("Splitting tape.img: ")) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const QString& s) {
        return QRegularExpression(QStringLiteral("^Splitting tape\\.img: \\d+\\.\\d of 24\\.0 MiB")).match(s).hasMatch();
    })) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(saw("Making recovery volumes")) << ::testing::PrintToString(statuses);

    fs::remove(tmp.File("tape_002.qvt"));
    run([&] { Merge(tmp.File("tape.qvt"), tmp.File("out")); });
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(ReadFile(tmp.File("out/tape.img")) == data);
    const QString vol = Q(platform::ExtractFileName(recovery::IndexFileName(tmp.File("tape.qvt"))))
                            .replace(".par2", ".vol0+1.par2");
    EXPECT_EQ(form->Label2->text(), "Done: tape.img in " + Folder(tmp, "out") + "; repaired tape_002.qvt from " + vol);
    EXPECT_GT(ticks, 5);
    EXPECT_LE(worst, kTick + 100);
    EXPECT_TRUE(rises(bar)) << ::testing::PrintToString(bar);
    EXPECT_TRUE(saw("Checking volumes\u2026")) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(saw("Repairing tape_002.qvt from " + vol + "\u2026")) << ::testing::PrintToString(statuses);
    EXPECT_TRUE(saw("Merging tape.img: ")) << ::testing::PrintToString(statuses);
    // The steps come in this order.
    const auto at = [&](const QString& prefix) {
        return std::find_if(statuses.begin(), statuses.end(), [&](const QString& s) { return s.startsWith(prefix); });
    };
    EXPECT_LT(at("Checking volumes"), at("Repairing"));
    EXPECT_LT(at("Repairing"), at("Merging"));
}

// Esc while a job runs asks whether to stop it: Yes stops it (a split
// leaves the folder as it was, a merge no partial file), No lets it go on.
TEST_F(WindowTest, EscAsksAndStopsTheJob)
{
    const std::string data = RandomBytes(4 << 20, 91);
    WriteFile(tmp.File("movie.avi"), data);
    fs::create_directory(tmp.File("out"));
    Split(tmp.File("movie.avi"), 1);
    ASSERT_EQ(form->Label2->text(), "Done: 5 volumes in " + Folder(tmp));
    const std::set<std::string> set = FilesIn(tmp.Path());
    std::map<std::string, std::string> volumes;
    for (const std::string& name : set)
        if (name.ends_with(".qvt")) volumes[name] = ReadFile(tmp.File(name));
    WriteFile(tmp.File("movie.avi"), RandomBytes(4 << 20, 92));

    // A split is also stopped while its recovery volumes are made: no
    // recovery file of the new set is left beside the older one.
    struct Case {
        bool merge;
        QMessageBox::StandardButton answer;
        bool recovery = false;
    };
    for (const Case c : {Case{false, QMessageBox::Yes}, Case{false, QMessageBox::Yes, true},
                         Case{true, QMessageBox::Yes}, Case{true, QMessageBox::No}}) {
        SCOPED_TRACE(std::string(c.merge ? "merge, " : "split, ") + (c.answer == QMessageBox::Yes ? "yes" : "no") +
                     (c.recovery ? ", recovery" : ""));
        // The job waits at its first step (or its recovery volumes' first)
        // while Esc is pressed and answered.
        gate.Reset();
        form->recoveryBox->setCurrentIndex(c.recovery ? 1 : 0);
        std::atomic<bool> first{true};
        form->OnJobStep = [&](const std::string& line) {
            if ((!c.recovery || line.starts_with("Making recovery volumes")) && first.exchange(false)) gate.Hold();
        };
        scripted->MessageAnswers = {mrYes}; // replace the set
        if (c.merge) {
            archiveToMerge = Q(tmp.File("movie.qvt"));
            folderToMerge = Q(tmp.File("out"));
            form->SpeedButton2Click();
        } else {
            fileToSplit = Q(tmp.File("movie.avi"));
            form->SpeedButton1Click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Held(); }, 20000));
        QTest::keyClick(form.get(), Qt::Key_Escape);
        auto* question = form->findChild<QMessageBox*>("stopQuestion");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), c.merge ? "Stop the merge?" : "Stop the split?");
        EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Yes));
        EXPECT_TRUE(form->Busy());
        question->button(c.answer)->click();
        gate.Open();
        Wait();
        EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
        if (c.answer == QMessageBox::Yes) {
            EXPECT_EQ(form->Label2->text(), "Cancelled");
            EXPECT_NE(form->bar->value(), 100);
            // The older set stands as it was, nothing else beside it.
            EXPECT_EQ(FilesIn(tmp.Path()), set);
            for (const auto& [name, bytes] : volumes) EXPECT_TRUE(ReadFile(tmp.File(name)) == bytes) << name;
            EXPECT_TRUE(FilesIn(tmp.File("out")).empty());
        } else {
            EXPECT_EQ(form->Label2->text(), "Done: movie.avi in " + Folder(tmp, "out"));
            EXPECT_TRUE(ReadFile(tmp.File("out/movie.avi")) == data);
        }
        EXPECT_EQ(form->findChild<QMessageBox*>("stopQuestion"), nullptr);
    }

    // Esc between jobs changes nothing.
    form->OnJobStep = nullptr;
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(form->findChild<QMessageBox*>("stopQuestion"), nullptr);
}

// Closing the window while a job runs asks too; the window closes once the
// job has stopped, and stays with No. A question left open goes when the
// job ends by itself.
TEST_F(WindowTest, ClosingDuringAJobAsksToStop)
{
    const std::string source = tmp.File("big.bin");
    WriteFile(source, RandomBytes(3 * 512 * 1024, 9));
    form->sizeBox->setCurrentText("1 MiB");

    auto start = [&] {
        gate.Reset();
        auto first = std::make_shared<std::atomic<bool>>(true);
        form->OnJobStep = [this, first](const std::string&) {
            if (first->exchange(false)) gate.Hold();
        };
        scripted->MessageAnswers = {mrYes};
        fileToSplit = Q(source);
        form->SpeedButton1Click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate.Held(); }, 20000));
    };

    // No: the split goes on; a second command meanwhile is ignored.
    start();
    form->close();
    auto* question = form->findChild<QMessageBox*>("stopQuestion");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Stop the split?");
    question->button(QMessageBox::No)->click();
    fileToSplit = Q(tmp.File("other"));
    form->SpeedButton1Click();
    gate.Open();
    Wait();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Label2->text().startsWith("Done: 2 volumes")) << form->Label2->text().toStdString();
    EXPECT_FALSE(fs::exists(tmp.File("other.qvt")));

    // Left open, the question goes with the job's end.
    start();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    ASSERT_NE(form->findChild<QMessageBox*>("stopQuestion"), nullptr);
    gate.Open();
    Wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->findChild<QMessageBox*>("stopQuestion"), nullptr);
    EXPECT_TRUE(form->Label2->text().startsWith("Done")) << form->Label2->text().toStdString();

    // Yes: the split stops and the window closes.
    start();
    form->close();
    question = form->findChild<QMessageBox*>("stopQuestion");
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    gate.Open();
    Wait();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 5000));
    EXPECT_EQ(form->Label2->text(), "Cancelled");
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// Sizes typed with their unit make volumes of that size; none loses a digit.
TEST_F(WindowTest, TypedSizesMakeVolumesOfThatSize)
{
    // Typed key by key, as a user types them: every digit stays.
    form->sizeBox->lineEdit()->selectAll();
    QTest::keyClicks(form->sizeBox->lineEdit(), "750 MB");
    EXPECT_EQ(form->sizeBox->currentText(), "750 MB");
    EXPECT_EQ(form->VolumeSize(), 750000000);
    EXPECT_EQ(form->Label3->text(), "750,000,000 bytes per volume");
    form->sizeBox->lineEdit()->selectAll();
    QTest::keyClicks(form->sizeBox->lineEdit(), "4000 MB");
    EXPECT_EQ(form->VolumeSize(), 4000000000);

    WriteFile(tmp.File("data.bin"), RandomBytes(300000, 61));
    struct Case {
        const char* size;
        int64_t volume;
    };
    for (const Case c : {Case{"100 KB", 100000}, Case{"64 KiB", 65536}, Case{"0.2 MiB", 209715}}) {
        SCOPED_TRACE(c.size);
        scripted->MessageAnswers = {mrYes};
        Split(tmp.File("data.bin"), c.size);
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_EQ(fs::file_size(tmp.File("data_001.qvt")), static_cast<uintmax_t>(c.volume));
        EXPECT_LT(fs::file_size(tmp.File("data.qvt")), static_cast<uintmax_t>(c.volume));
    }

    // A text that is no size is said so, and splits nothing.
    for (const char* bad : {"75O MB", "63 KiB", ""}) {
        SCOPED_TRACE(bad);
        errors.clear();
        form->sizeBox->setCurrentText(bad);
        EXPECT_EQ(form->VolumeSize(), 0);
        EXPECT_FALSE(form->Label3->text().contains("bytes per volume"));
        fileToSplit = Q(tmp.File("data.bin"));
        form->SpeedButton1Click();
        EXPECT_FALSE(form->Busy());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].startsWith("No volume size: ")) << errors[0].toStdString();
    }
}

// A split that makes more than 100 volumes is asked about first, with the
// count it makes; up to 100 it is not.
TEST_F(WindowTest, ManyVolumesAreAskedAbout)
{
    // Sparse sources: nothing is written unless the answer is yes.
    auto sparse = [&](const std::string& name, int64_t size) {
        WriteFile(tmp.File(name), "");
        fs::resize_file(tmp.File(name), static_cast<uintmax_t>(size));
        return tmp.File(name);
    };
    struct Case {
        const char* size;
        int recovery;          // the choice
        int64_t source;
        const char* question;  // null: none
    };
    const std::vector<Case> cases = {
        {"1 MiB", 0, 3LL << 30, "This makes 3,073 volumes of 1 MiB. Go on?"},
        // Recovery volumes make the volumes smaller, so that theirs fit too.
        {"10 MB", 2, 3LL << 30, "This makes 325 volumes of at most 10 MB and 33 recovery volumes. Go on?"},
        {"750", 0, 75000LL << 20, "This makes 101 volumes of 750 MiB. Go on?"},
        {"4000 MB", 0, 400000000001LL, "This makes 101 volumes of 4 GB. Go on?"},
        {"FAT32 stick (4 GiB \u2212 1 byte)", 0, 101 * 4294967295LL,
         "This makes 102 volumes of 4,294,967,295 bytes. Go on?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        scripted->Log.clear();
        scripted->MessageAnswers = {mrNo};
        form->recoveryBox->setCurrentIndex(c.recovery);
        Split(sparse("huge.bin", c.source), QString::fromUtf8(c.size));
        ASSERT_EQ(scripted->Log.size(), 1u);
        EXPECT_EQ(scripted->Log[0].Text, c.question);
        EXPECT_EQ(scripted->Log[0].Default, TMsgDlgBtn::mbNo);
        EXPECT_EQ(FilesIn(tmp.Path()), std::set<std::string>{"huge.bin"});
        fs::remove(tmp.File("huge.bin"));
    }

    // The count asked is the count made: 100 volumes of 64 KiB are not
    // asked about, 101 are.
    form->recoveryBox->setCurrentIndex(0);
    scripted->Log.clear();
    Split(sparse("a.bin", 99 * 65536 + 1000), "64 KiB");
    EXPECT_TRUE(scripted->Log.empty());
    EXPECT_EQ(FilesIn(tmp.Path()).size(), 1u + 100u);
    scripted->MessageAnswers = {mrYes};
    Split(sparse("b.bin", 100 * 65536), "64 KiB");
    ASSERT_EQ(scripted->Log.size(), 1u);
    EXPECT_EQ(scripted->Log[0].Text, "This makes 101 volumes of 64 KiB. Go on?");
    EXPECT_TRUE(fs::exists(tmp.File("b_100.qvt")));
    EXPECT_TRUE(fs::exists(tmp.File("b.qvt")));
    EXPECT_FALSE(fs::exists(tmp.File("b_101.qvt")));
}

// The large sizes people split for give volumes of exactly that size, here
// from sparse sources in memory.
TEST_F(WindowTest, LargeNamedAndTypedSizesMakeThoseVolumes)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "writes 9 GB: too slow under AddressSanitizer";
#endif
    if (platform::DiskFreeBytes("/dev/shm") < (int64_t{11} << 29)) GTEST_SKIP() << "no room in /dev/shm";
    const TempFolder shm("/dev/shm/");
    struct Case {
        const char* size;
        int64_t source;
        int64_t volume;
    };
    for (const Case c : {Case{"750 MB", 800000000, 750000000}, Case{"4000 MB", 4000065536, 4000000000},
                         Case{"FAT32 stick (4 GiB \u2212 1 byte)", 4295032832, 4294967295}}) {
        SCOPED_TRACE(c.size);
        const std::string source = shm.File("video.bin");
        WriteFile(source, "");
        fs::resize_file(source, static_cast<uintmax_t>(c.source));
        Split(source, QString::fromUtf8(c.size));
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_EQ(FilesIn(shm.Path()), (std::set<std::string>{"video.bin", "video_001.qvt", "video.qvt"}));
        EXPECT_EQ(fs::file_size(shm.File("video_001.qvt")), static_cast<uintmax_t>(c.volume));
        EXPECT_LE(fs::file_size(shm.File("video.qvt")), static_cast<uintmax_t>(c.volume));
        for (const std::string& f : FilesIn(shm.Path())) fs::remove(shm.File(f));
    }
}

// The size, the recovery choice, the last folders and the window's place
// are kept between starts; dialogs open where the user worked last.
TEST_F(WindowTest, TheWindowRemembersBetweenStarts)
{
    // A first start: the size is a CD's, the dialogs open in the home folder.
    EXPECT_EQ(form->sizeBox->currentText(), "CD (700 MB)");
    EXPECT_EQ(form->recoveryBox->currentIndex(), 0);
    QString splitDialogDir, mergeDialogDir;
    form->ChooseFileToSplit = [&] {
        splitDialogDir = form->open1->InitialDir();
        return QString();
    };
    form->ChooseArchive = [&] {
        mergeDialogDir = form->Open2->InitialDir();
        return QString();
    };
    form->SpeedButton1Click();
    form->SpeedButton2Click();
    EXPECT_EQ(splitDialogDir, QDir::homePath());
    EXPECT_EQ(mergeDialogDir, QDir::homePath());

    fs::create_directory(tmp.File("videos"));
    fs::create_directory(tmp.File("out"));
    WriteFile(tmp.File("videos/a.bin"), RandomBytes(100000, 51));
    form->recoveryBox->setCurrentIndex(2);
    form->ChooseFileToSplit = [&] { return Q(tmp.File("videos/a.bin")); };
    form->sizeBox->setCurrentText("750 MB");
    form->SpeedButton1Click();
    Wait();
    // The merge dialog opens beside the set just made.
    form->SpeedButton2Click();
    EXPECT_EQ(mergeDialogDir, Folder(tmp, "videos"));
    folderToMerge = Q(tmp.File("out"));
    form->MergeArchive(Q(tmp.File("videos/a.qvt")));
    Wait();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_TRUE(fs::exists(tmp.File("out/a.bin")));
    form->resize(720, 340);
    form->move(40, 30);
    form.reset();

    // Started again.
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->sizeBox->currentText(), "750 MB");
    EXPECT_EQ(form->VolumeSize(), 750000000);
    EXPECT_EQ(form->recoveryBox->currentIndex(), 2);
    EXPECT_EQ(form->size(), QSize(720, 340));
    form->ChooseFileToSplit = [&] {
        splitDialogDir = form->open1->InitialDir();
        return QString();
    };
    form->ChooseArchive = [&] {
        mergeDialogDir = form->Open2->InitialDir();
        return Q(tmp.File("videos/a.qvt"));
    };
    std::vector<QString> preselected;
    form->browse->OnShowDialog = [&](const TBrowseRequest& r, QString&) {
        preselected.push_back(r.Selection);
        return false;
    };
    form->SpeedButton1Click();
    form->SpeedButton2Click();
    EXPECT_EQ(splitDialogDir, Folder(tmp, "videos"));
    EXPECT_EQ(mergeDialogDir, Folder(tmp, "videos"));
    // The folder merged into last.
    EXPECT_EQ(preselected, std::vector<QString>{Q(tmp.File("out"))});
}

// Recovery volumes from the window, as `qvt split -r` writes them: the
// choice's count, every file within the size chosen (the volumes less by
// what a recovery file adds), PAR 2.0 files that par2cmdline verifies.
TEST_F(WindowTest, RecoveryVolumesFromTheWindow)
{
    WriteFile(tmp.File("photo.raw"), RandomBytes(1600000, 41)); // 13 volumes of 128 KiB
    struct Case {
        int choice;
        int count;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.choice);
        form->recoveryBox->setCurrentIndex(c.choice);
        scripted->MessageAnswers = {mrYes};
        Split(tmp.File("photo.raw"), "128 KiB");
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        const std::set<std::string> files = FilesIn(tmp.Path());
        const auto recoveryVolumes =
            std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.find(".vol") != f.npos; });
        EXPECT_EQ(recoveryVolumes, c.count);
        EXPECT_EQ(fs::exists(recovery::IndexFileName(tmp.File("photo.qvt"))), c.count > 0);
        for (const std::string& f : files) {
            if (f != "photo.raw") {
                EXPECT_LE(fs::file_size(tmp.File(f)), 131072u) << f;
            }
        }
        EXPECT_EQ(form->Label2->text(),
                  "Done: 13 volumes" +
                      (c.count == 0   ? QString()
                       : c.count == 1 ? QString(" and 1 recovery volume")
                                      : QStringLiteral(" and %1 recovery volumes").arg(c.count)) +
                      " in " + Folder(tmp));
        if (c.count > 0 && HaveTool("par2")) {
            std::string out;
            EXPECT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) + " && par2 verify -q " +
                                     ShellQuote(recovery::IndexFileName(tmp.File("photo.qvt"))),
                                 &out),
                      0)
                << out;
        }
    }
    // The same split by qvt gives the same files, byte for byte (the file's
    // times, which the volumes record, are those of the same file).
    fs::create_directory(tmp.File("peer"));
    std::string out;
    ASSERT_EQ(RunCommand(ShellQuote(QVT_CLI_PATH) + " split " + ShellQuote(tmp.File("photo.raw")) + " -o " +
                             ShellQuote(tmp.File("peer/photo.qvt")) + " -s 131072 -r 20% 2>&1",
                         &out),
              0)
        << out;
    std::set<std::string> ours = FilesIn(tmp.Path());
    ours.erase("peer");
    ours.erase("photo.raw");
    EXPECT_EQ(FilesIn(tmp.File("peer")), ours);
    for (const std::string& f : ours)
        EXPECT_TRUE(ReadFile(tmp.File(f)) == ReadFile(tmp.File("peer/" + f))) << f;
    fs::remove_all(tmp.File("peer"));
    // No room left for the data beside what a recovery file adds: said
    // before anything is written, with the smallest size that fits.
    const std::set<std::string> before = FilesIn(tmp.Path());
    scripted->MessageAnswers = {mrYes};
    Split(tmp.File("photo.raw"), "64 KiB");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("64 KiB is too small for this split with recovery volumes")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("the smallest size that fits is ")) << errors[0].toStdString();
    EXPECT_EQ(FilesIn(tmp.Path()), before);
}

TEST_F(WindowTest, MergeRepairsALostVolumeFromRecoveryFiles)
{
    const std::string data = RandomBytes(5 * 512 * 1024, 23); // 2.5 MiB: 3 volumes of 1 MiB
    WriteFile(tmp.File("movie.avi"), data);
    Split(tmp.File("movie.avi"), 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    recovery::CreateRecoveryFiles(tmp.File("movie.qvt"),
                                  {tmp.File("movie_001.qvt"), tmp.File("movie_002.qvt"), tmp.File("movie.qvt")}, 1,
                                  false);
    fs::remove(tmp.File("movie_002.qvt"));
    fs::create_directory(tmp.File("out"));
    Merge(tmp.File("movie.qvt"), tmp.File("out"));
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(ReadFile(tmp.File("out/movie.avi")) == data);
    const QString vol = Q(platform::ExtractFileName(recovery::IndexFileName(tmp.File("movie.qvt"))))
                            .replace(".par2", ".vol0+1.par2");
    EXPECT_EQ(form->Label2->text(), "Done: movie.avi in " + Folder(tmp, "out") + "; repaired movie_002.qvt from " + vol);

    // A new split of that name drops the recovery files of the old set.
    scripted->MessageAnswers.push_back(mrYes);
    Split(tmp.File("movie.avi"), 2);
    EXPECT_FALSE(fs::exists(recovery::IndexFileName(tmp.File("movie.qvt"))));
    EXPECT_FALSE(fs::exists(tmp.File(vol.toStdString())));
}

TEST_F(WindowTest, ASplitLeavesTheRecoveryFilesOfTheFileItSplits)
{
    if (!HaveTool("par2")) GTEST_SKIP() << "par2 is not installed";
    WriteFile(tmp.File("movie.avi"), RandomBytes(3 * 512 * 1024, 24));
    std::string out;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.Path()) + " && par2 create -q -s65536 -r10 movie.par2 movie.avi", &out), 0)
        << out;
    std::map<std::string, std::string> theirs;
    for (const std::string& name : FolderEntries(tmp.Path()))
        if (name.find(".par2") != std::string::npos) theirs[name] = ReadFile(tmp.File(name));
    // par2cmdline protects movie.avi, not the set made of it.
    Split(tmp.File("movie.avi"), 1);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_TRUE(fs::exists(tmp.File("movie_001.qvt")));
    for (const auto& [name, bytes] : theirs)
        EXPECT_TRUE(fs::exists(tmp.File(name)) && ReadFile(tmp.File(name)) == bytes) << name;
}

TEST(WindowProgram, WithoutADisplayItSaysSoAndFails)
{
    // Nothing listens on display 9999: the program is told of a display it cannot reach.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "qvtsplit: no display found"},
        {"env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9999", "qvtsplit: cannot open the display"},
    };
    for (const auto& [env, message] : cases) {
        SCOPED_TRACE(env);
        std::string out;
        EXPECT_EQ(RunCommand(env + " " + ShellQuote(QVTSPLIT_PATH), &out), 1) << out;
        EXPECT_NE(out.find(message), std::string::npos) << out;
    }
}

TEST_F(WindowTest, Screenshot)
{
    const QPixmap shot = form->grab();
    EXPECT_EQ(shot.size(), form->size());
    SaveState(*form, "idle");
}

// ---- the folder dialog component ----

class FolderBrowseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        browse = new TBrowseForFolder(&owner);
        browse->OnShowDialog = [this](const TBrowseRequest& r, QString& chosen) {
            requests.push_back(r);
            if (answer.isEmpty()) return false;
            chosen = answer;
            return true;
        };
    }
    QWidget owner;
    TBrowseForFolder* browse = nullptr; // owned by owner
    std::vector<TBrowseRequest> requests;
    QString answer;
};

TEST_F(FolderBrowseTest, Defaults)
{
    EXPECT_EQ(browse->DisplayName(), "");
    EXPECT_EQ(browse->StatusText(), "Plase select folder");
    EXPECT_EQ(browse->FolderName(), QDir::homePath());
    EXPECT_TRUE(browse->Flags().empty());
    EXPECT_EQ(browse->Root(), bl_STANDART);
    EXPECT_EQ(browse->Caption(), "Select Folder");
    EXPECT_EQ(browse->parent(), &owner);
}

TEST_F(FolderBrowseTest, FlagsAreTheRecordsBits)
{
    const std::vector<std::pair<TBrowseFlag, uint32_t>> table = {
        {bf_BrowseForComputer, 0x1000}, {bf_BrowseForPrinter, 0x2000}, {bf_DontGoBelowDomain, 0x0002},
        {bf_statustext, 0x0004},        {bf_ReturnFSanceStors, 0x0008}, {bf_ReturnOnlyFSDIRS, 0x0001},
        {bf_EditBox, 0x0010},
    };
    for (const auto& [flag, bit] : table) {
        browse->SetFlags({flag});
        EXPECT_EQ(browse->BrowseInfo().Flags, bit) << flag;
        EXPECT_EQ(browse->Flags(), TBrowseFlags{flag});
    }

    browse->SetFlags({bf_ReturnOnlyFSDIRS, bf_EditBox});
    EXPECT_EQ(browse->BrowseInfo().Flags, 0x11u);
    EXPECT_FALSE(browse->Execute());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Flags, 0x31u);
    EXPECT_EQ(browse->BrowseInfo().Flags, 0x31u);
    EXPECT_EQ(browse->Flags(), (TBrowseFlags{bf_ReturnOnlyFSDIRS, bf_EditBox}));
    // Setting the flags leaves the other bits alone.
    browse->SetFlags({});
    EXPECT_EQ(browse->BrowseInfo().Flags, 0x20u);
    EXPECT_TRUE(browse->Flags().empty());
}

TEST_F(FolderBrowseTest, RootStaysUntilAnotherIsSet)
{
    const QString fonts = QStandardPaths::writableLocation(QStandardPaths::FontsLocation);
    browse->Execute();
    browse->SetRoot(bl_FONTS);
    browse->Execute();
    browse->SetRoot(bl_STANDART);
    browse->Execute();
    browse->SetRoot(bl_CUSTOM);
    browse->Execute();
    browse->SetRoot(bl_PERSONAL);
    browse->Execute();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].Root, "");
    EXPECT_EQ(requests[1].Root, fonts);
    EXPECT_EQ(requests[2].Root, fonts);
    EXPECT_EQ(requests[3].Root, "");
    EXPECT_EQ(requests[4].Root, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(browse->BrowseInfo().Root, requests[4].Root);
    EXPECT_EQ(SpecialFolderPath(bl_DRIVES), "/");
    EXPECT_EQ(SpecialFolderPath(bl_PRINTERS), "");
}

TEST_F(FolderBrowseTest, ChoiceIsKeptAndPreselected)
{
    TempFolder tmp;
    fs::create_directory(tmp.File("Data"));
    browse->SetCaption("Pick one");
    browse->SetStatusText("status here");
    answer = Q(tmp.File("Data"));
    EXPECT_TRUE(browse->Execute());
    EXPECT_EQ(browse->FolderName(), Q(tmp.File("Data")));
    EXPECT_EQ(browse->DisplayName(), "Data");
    // Cancelled: both keep their values; the last choice is preselected.
    answer.clear();
    EXPECT_FALSE(browse->Execute());
    EXPECT_EQ(browse->FolderName(), Q(tmp.File("Data")));
    EXPECT_EQ(browse->DisplayName(), "Data");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Selection, QDir::homePath());
    EXPECT_EQ(requests[1].Selection, Q(tmp.File("Data")));
    EXPECT_EQ(requests[1].Title, "Pick one");
    EXPECT_EQ(requests[1].StatusText, "status here");
    EXPECT_EQ(requests[1].Owner, &owner);
    EXPECT_EQ(browse->BrowseInfo().Title, "Pick one");
}

// ---- the archiver's prompts in Qt ----

// Answers the message box or input dialog that opens next from inside its loop.
template <typename Dialog, typename Act>
void WhenShown(Act act)
{
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        act(*d);
    });
}

// Answers the message box that a question from another thread opens, once
// it is there.
void WhenShownLater(std::function<void(QMessageBox&)> act)
{
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act(*box);
    });
    poll->start(10);
}

// The real dialogs behind the hooks, answered from inside their loops.
TEST(WindowRealDialogs, FolderDialogOpensOnTheFolderAndReturnsIt)
{
    TempFolder tmp;
    fs::create_directory(tmp.File("Data"));
    QWidget owner;
    TBrowseForFolder browse(&owner);
    browse.SetCaption("Select Destination folder");
    browse.SetFolderName(Q(tmp.File("Data")));
    browse.SetFlags({bf_statustext});
    QString shownDir, title, status;
    bool directoryMode = false;
    WhenShown<QFileDialog>([&](QFileDialog& d) {
        shownDir = d.directory().absolutePath();
        title = d.windowTitle();
        directoryMode = d.fileMode() == QFileDialog::Directory;
        if (auto* label = d.findChild<QLabel*>("statusText")) status = label->text();
        static_cast<QDialog&>(d).accept(); // QFileDialog::accept, which checks the entry
    });
    EXPECT_TRUE(browse.Execute());
    EXPECT_EQ(shownDir, Q(tmp.File("Data")));
    EXPECT_EQ(title, "Select Destination folder");
    EXPECT_TRUE(directoryMode);
    EXPECT_EQ(status, "Plase select folder");
    EXPECT_EQ(browse.FolderName(), Q(tmp.File("Data")));
    EXPECT_EQ(browse.DisplayName(), "Data");

    WhenShown<QFileDialog>([](QFileDialog& d) { d.reject(); });
    EXPECT_FALSE(browse.Execute());
    EXPECT_EQ(browse.FolderName(), Q(tmp.File("Data")));
}

// A folder that is gone by the time the dialog is accepted (or any entry
// that is no folder) keeps the dialog open; the next choice is returned.
TEST(WindowRealDialogs, FolderDialogStaysOpenUntilAnExistingFolderIsChosen)
{
    TempFolder tmp;
    fs::create_directory(tmp.File("Data"));
    fs::create_directory(tmp.File("Gone"));
    QWidget owner;
    TBrowseForFolder browse(&owner);
    browse.SetFolderName(Q(tmp.File("Data")));
    int shown = 0;
    // Polls for the dialog each time it is shown; gone with the test.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (d == nullptr || !d->isVisible()) return;
        if (++shown == 1) {
            d->setDirectory(Q(tmp.File("Gone")));
            fs::remove(tmp.File("Gone"));
            static_cast<QDialog*>(d)->done(QDialog::Accepted); // past QFileDialog's own look at the entry
        } else {
            d->setDirectory(Q(tmp.File("Data")));
            static_cast<QDialog*>(d)->accept();
        }
    });
    poll.start(10);
    EXPECT_TRUE(browse.Execute());
    poll.stop();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(browse.FolderName(), Q(tmp.File("Data")));
}

TEST(WindowRealDialogs, OpenDialogUsesItsSettings)
{
    TempFolder tmp;
    WriteFile(tmp.File("set.qvt"), "x");
    QWidget owner;
    TOpenDialog open(&owner);
    open.SetFilter("qvt arhive (*.qvt)");
    open.SetDefaultExt("*.qvt");
    QStringList filters;
    QString suffix;
    bool existingOnly = false;
    WhenShown<QFileDialog>([&](QFileDialog& d) {
        filters = d.nameFilters();
        suffix = d.defaultSuffix();
        existingOnly = d.fileMode() == QFileDialog::ExistingFile;
        d.selectFile(Q(tmp.File("set.qvt")));
        static_cast<QDialog&>(d).accept(); // QFileDialog::accept, which checks the entry
    });
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName(), Q(tmp.File("set.qvt")));
    EXPECT_EQ(filters, QStringList{"qvt arhive (*.qvt)"});
    EXPECT_EQ(suffix, "qvt");
    EXPECT_TRUE(existingOnly);

    WhenShown<QFileDialog>([](QFileDialog& d) { d.reject(); });
    EXPECT_FALSE(open.Execute());
    EXPECT_EQ(open.FileName(), Q(tmp.File("set.qvt")));

    // InitialDir wins over the folder of the name chosen before.
    fs::create_directory(tmp.File("elsewhere"));
    open.SetInitialDir(Q(tmp.File("elsewhere")));
    QString shownDir;
    WhenShown<QFileDialog>([&](QFileDialog& d) {
        shownDir = d.directory().absolutePath();
        d.reject();
    });
    EXPECT_FALSE(open.Execute());
    EXPECT_EQ(shownDir, Q(tmp.File("elsewhere")));
}

std::set<QMessageBox::StandardButton> StandardButtons(QMessageBox& box)
{
    std::set<QMessageBox::StandardButton> s;
    for (QAbstractButton* b : box.buttons()) s.insert(box.standardButton(b));
    return s;
}

TEST(WindowPromptsTest, MessageBoxesOfferExactlyTheNamedButtons)
{
    QtDialogs dialogs;
    struct Case {
        TMsgDlgButtons buttons;
        std::set<QMessageBox::StandardButton> shown;
        QMessageBox::StandardButton click;   // NoButton: close with Escape
        int result;
    };
    const std::vector<Case> cases = {
        {{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYesToAll},
         {QMessageBox::Yes, QMessageBox::No, QMessageBox::NoToAll, QMessageBox::YesToAll}, QMessageBox::NoToAll,
         mrNoToAll},
        {{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYesToAll},
         {QMessageBox::Yes, QMessageBox::No, QMessageBox::NoToAll, QMessageBox::YesToAll}, QMessageBox::YesToAll,
         mrYesToAll},
        {{TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore},
         {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, QMessageBox::Retry, mrRetry},
        {{TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore},
         {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, QMessageBox::Ignore, mrIgnore},
        {{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Ok, mrOk},
        {{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::NoButton,
         mrCancel},
    };
    for (const Case& c : cases) {
        std::set<QMessageBox::StandardButton> shown;
        QString text;
        const QMessageBox::StandardButton click = c.click;
        WhenShown<QMessageBox>([&shown, &text, click](QMessageBox& box) {
            shown = StandardButtons(box);
            text = box.text();
            if (click == QMessageBox::NoButton) QTest::keyClick(&box, Qt::Key_Escape);
            else box.button(click)->click();
        });
        const int result = dialogs.MessageDlg("Overwrite file \"a\" with \"b\"", TMsgDlgType::mtConfirmation, c.buttons);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(text, "Overwrite file \"a\" with \"b\"");
        EXPECT_EQ(result, c.result);
    }
}

TEST(WindowPromptsTest, PasswordIsAskedMasked)
{
    QtDialogs dialogs;
    std::string value = "old";
    QLineEdit::EchoMode mode = QLineEdit::Normal;
    QString title, label, shownValue;
    WhenShown<QInputDialog>([&](QInputDialog& d) {
        mode = d.textEchoMode();
        title = d.windowTitle();
        label = d.labelText();
        shownValue = d.textValue();
        d.setTextValue("s\u00e9cret");
        d.accept();
    });
    EXPECT_TRUE(dialogs.InputQuery("Password for \"x.txt\"", "Enter password: ", value));
    EXPECT_EQ(mode, QLineEdit::Password);
    EXPECT_EQ(title, "Password for \"x.txt\"");
    EXPECT_EQ(label, "Enter password: ");
    EXPECT_EQ(shownValue, "old");
    EXPECT_EQ(value, "s\xc3\xa9" "cret");

    WhenShown<QInputDialog>([](QInputDialog& d) { d.reject(); });
    EXPECT_FALSE(dialogs.InputQuery("Password for \"x.txt\"", "Enter password: ", value));
    EXPECT_EQ(value, "s\xc3\xa9" "cret");
}


// A question with the button Enter presses named: Enter gives it.
TEST(WindowPromptsTest, EnterPressesTheNamedButton)
{
    QtDialogs dialogs;
    for (const auto& [button, result] : std::vector<std::pair<TMsgDlgBtn, int>>{{TMsgDlgBtn::mbNo, mrNo},
                                                                                 {TMsgDlgBtn::mbYes, mrYes}}) {
        WhenShown<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
        EXPECT_EQ(dialogs.MessageDlgDefault("x.qvt already exists. Replace it?", TMsgDlgType::mtConfirmation,
                                            {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, button),
                  result);
    }
}

// Asked from another thread, a question is shown by the GUI thread and its
// answer given back; once the prompts are shut down (the window goes), a
// waiting question is answered as nobody answers it.
TEST(WindowPromptsTest, QuestionsFromAnotherThreadAreShownHere)
{
    QtDialogs dialogs;
    WhenShownLater([](QMessageBox& box) {
        EXPECT_EQ(box.thread(), QApplication::instance()->thread());
        box.button(QMessageBox::YesToAll)->click();
    });
    std::atomic<int> answer{-1};
    std::thread asker([&] {
        answer = dialogs.MessageDlg("Overwrite file \"a\" with \"b\"", TMsgDlgType::mtConfirmation,
                                    {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbNoToAll,
                                     TMsgDlgBtn::mbYesToAll});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -1; }, 10000));
    asker.join();
    EXPECT_EQ(answer, mrYesToAll);

    // A question still waiting when the prompts are shut down: this thread
    // runs no events meanwhile, so it is never shown; the asker is released.
    answer = -1;
    std::thread waiting([&] {
        answer = dialogs.MessageDlg("zip: x. File processing error, possibly disk is full", TMsgDlgType::mtConfirmation,
                                    {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(answer, -1);
    dialogs.Shutdown();
    waiting.join();
    EXPECT_EQ(answer, mrAbort);
    // Later ones are answered at once.
    std::string password = "kept";
    std::thread input([&] { EXPECT_FALSE(dialogs.InputQuery("Password for \"x\"", "Enter password: ", password)); });
    input.join();
    EXPECT_EQ(password, "kept");
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace

namespace {

// Sends a drag of urls over the window and, when it is taken, drops it;
// returns whether the window took the drag.
bool DragAndDrop(QWidget& window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(40, 40); // over the picture
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    // The job starts once the drop has ended.
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

} // namespace

TEST_F(WindowTest, DroppedFilesAreSplitAndDroppedVolumesMerged)
{
    fs::create_directory(tmp.File("out"));
    const std::string data = RandomBytes(2621440, 41); // 2.5 MiB
    WriteFile(tmp.File("movie.avi"), data);
    form->sizeBox->setCurrentText("1 MiB");

    // A file: split with the chosen size, no file dialog.
    ASSERT_TRUE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File("movie.avi")))}));
    Wait();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(fileDialogs, 0);
    EXPECT_EQ(form->Label2->text(), "Done: 3 volumes in " + Folder(tmp));
    EXPECT_EQ(fs::file_size(tmp.File("movie_001.qvt")), 1048576u);
    EXPECT_TRUE(fs::exists(tmp.File("movie.qvt")));

    // A volume (any of the set): merged into the folder then asked for.
    folderToMerge = Q(tmp.File("out"));
    ASSERT_TRUE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File("movie_001.qvt")))}));
    Wait();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(fileDialogs, 0);
    ASSERT_EQ(browseRequests.size(), 1u);
    EXPECT_EQ(browseRequests[0].Title, "Select Destination folder");
    EXPECT_EQ(form->Label2->text(), "Done: movie.avi in " + Folder(tmp, "out"));
    EXPECT_TRUE(ReadFile(tmp.File("out/movie.avi")) == data);

    // Cancelling the folder dialog merges nothing.
    folderToMerge.clear();
    fs::remove(tmp.File("out/movie.avi"));
    ASSERT_TRUE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File("movie.qvt")))}));
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(browseRequests.size(), 2u);
    EXPECT_FALSE(fs::exists(tmp.File("out/movie.avi")));

    // Not taken: a remote file, alone or beside a local one, nothing.
    const std::set<std::string> before = FilesIn(tmp.Path());
    EXPECT_FALSE(DragAndDrop(*form, {QUrl(QStringLiteral("https://example.invalid/movie.avi"))}));
    EXPECT_FALSE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File("movie.avi"))),
                                     QUrl(QStringLiteral("https://example.invalid/movie.avi"))}));
    EXPECT_FALSE(DragAndDrop(*form, {}));
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(FilesIn(tmp.Path()), before);
    EXPECT_EQ(browseRequests.size(), 2u);
}

// A dropped folder, or several dropped files and folders, make one set
// named after the first, each under its path; under the split ZIP's names
// too, which 7-Zip opens by itself, and which a drop of its volume merges.
TEST_F(WindowTest, DroppedFoldersAndFilesMakeOneSet)
{
    fs::create_directories(tmp.File("trip/photos/day 1"));
    fs::create_directories(tmp.File("trip/empty"));
    WriteFile(tmp.File("trip/photos/day 1/a.jpg"), RandomBytes(700000, 81));
    WriteFile(tmp.File("trip/photos/b.jpg"), RandomBytes(500000, 82));
    WriteFile(tmp.File("trip/notes.txt"), "notes\n");
    fs::create_directory(tmp.File("out"));
    form->sizeBox->setCurrentText("256 KiB");

    struct Case {
        int names;
        const char* set;       // the last volume
        const char* first;     // the first volume
    };
    for (const Case c : {Case{0, "photos.qvt", "photos_001.qvt"}, Case{1, "photos.zip", "photos.z01"}}) {
        SCOPED_TRACE(c.set);
        form->namesBox->setCurrentIndex(c.names);
        fs::remove_all(tmp.File("out"));
        fs::create_directory(tmp.File("out"));
        ASSERT_TRUE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File("trip/photos"))),
                                        QUrl::fromLocalFile(Q(tmp.File("trip/notes.txt"))),
                                        QUrl::fromLocalFile(Q(tmp.File("trip/empty")))}));
        Wait();
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_EQ(form->Label2->text(), "Done: 5 volumes in " + Folder(tmp, "trip"));
        EXPECT_TRUE(fs::exists(tmp.File(std::string("trip/") + c.first)));
        if (c.names == 1 && HaveTool("7zz")) {
            std::string out;
            EXPECT_EQ(RunCommand("cd " + ShellQuote(tmp.File("trip")) + " && 7zz t -bd " + c.set, &out), 0) << out;
            EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
        }
        // A drop of one of its volumes merges it.
        folderToMerge = Q(tmp.File("out"));
        ASSERT_TRUE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File(std::string("trip/") + c.first)))}));
        Wait();
        ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
        EXPECT_EQ(form->Label2->text(), "Done: 3 files in " + Folder(tmp, "out"));
        std::string diff;
        EXPECT_EQ(RunCommand("diff -r " + ShellQuote(tmp.File("trip/photos")) + " " + ShellQuote(tmp.File("out/photos")),
                             &diff),
                  0)
            << diff;
        EXPECT_EQ(ReadFile(tmp.File("out/notes.txt")), "notes\n");
        EXPECT_TRUE(fs::is_directory(tmp.File("out/empty")));
        EXPECT_TRUE(fs::is_directory(tmp.File("out/photos/day 1")));
    }
    // Two names that would store the same item: nothing is written.
    fs::create_directory(tmp.File("other"));
    WriteFile(tmp.File("other/notes.txt"), "other\n");
    const std::set<std::string> before = FilesIn(tmp.File("trip"));
    ASSERT_TRUE(DragAndDrop(*form, {QUrl::fromLocalFile(Q(tmp.File("trip/notes.txt"))),
                                    QUrl::fromLocalFile(Q(tmp.File("other/notes.txt")))}));
    Wait();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains("notes.txt")) << errors[0].toStdString();
    EXPECT_EQ(FilesIn(tmp.File("trip")), before);
}

TEST_F(WindowTest, TheControlsAreReachableWithTheKeyboard)
{
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QSize size = form->size();

    // Tab goes from the size to the recovery and the names choice, then to
    // the split and the merge button.
    form->sizeBox->setFocus();
    for (QWidget* next :
         std::vector<QWidget*>{form->recoveryBox, form->namesBox, form->SpeedButton1, form->SpeedButton2}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // The focused button shows its frame; the other stays flat.
    EXPECT_FALSE(form->SpeedButton2->autoRaise());
    EXPECT_TRUE(form->SpeedButton1->autoRaise());
    // Alt+R reaches the recovery choice, the arrows change it.
    QTest::keyClick(form.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->recoveryBox);
    QTest::keyClick(form->recoveryBox, Qt::Key_Down);
    EXPECT_EQ(form->recoveryBox->currentIndex(), 1);

    // Each way of pressing runs its command's dialog (cancelled here).
    struct Case {
        const char* how;
        QToolButton* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool focusFirst;
    } cases[] = {
        {"Alt+S", form->SpeedButton1, Qt::Key_S, Qt::AltModifier, false},
        {"Alt+M", form->SpeedButton2, Qt::Key_M, Qt::AltModifier, false},
        {"Space on split", form->SpeedButton1, Qt::Key_Space, Qt::NoModifier, true},
        {"Enter on split", form->SpeedButton1, Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter on merge", form->SpeedButton2, Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Space on merge", form->SpeedButton2, Qt::Key_Space, Qt::NoModifier, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QWidget* target = form.get();
        if (c.focusFirst) {
            c.button->setFocus();
            target = c.button;
        } else {
            form->sizeBox->setFocus();
            target = form->sizeBox;
        }
        int splits = 0, merges = 0;
        form->ChooseFileToSplit = [&] {
            ++splits;
            return QString();
        };
        form->ChooseArchive = [&] {
            ++merges;
            return QString();
        };
        QTest::keyClick(target, c.key, c.modifiers);
        // A mnemonic presses its button as the mouse would, down and then up a moment later.
        (void)QTest::qWaitFor([&] { return splits + merges > 0; }, 2000);
        EXPECT_EQ(splits, c.button == form->SpeedButton1 ? 1 : 0);
        EXPECT_EQ(merges, c.button == form->SpeedButton2 ? 1 : 0);
    }

    // After a job, Alt+O opens its folder.
    WriteFile(tmp.File("k.bin"), "k");
    form->SplitFile(Q(tmp.File("k.bin")));
    Wait();
    QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 2000));
    EXPECT_EQ(form->size(), size);
}

int main(int argc, char** argv)
{
    // No display needed: Qt draws into memory.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // What the window remembers goes to a folder of this run's own.
    char config[] = "/tmp/qvt-window-test-XXXXXX";
    if (!mkdtemp(config)) return 1;
    setenv("XDG_CONFIG_HOME", config, 1);
    std::setlocale(LC_ALL, "");
    int result;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    return result;
}
