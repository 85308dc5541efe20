#pragma once
// The main window: split one file into volumes of a chosen size, with
// recovery volumes when asked, or merge a set of volumes back into a chosen
// folder. All archive work is done by the window's archiver `zip` on a
// worker thread; the window shows how far it has come, asks the job's
// questions and answers the user meanwhile.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "archiver/Arkiva.h"

class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QMessageBox;
class QMimeData;
class QLabel;
class QProgressBar;
class QSpacerItem;
class QToolButton;
class QtDialogs;
class TBrowseForFolder;
class TOpenDialog;
class Dialogs;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // A job still running is stopped and waited for.
    ~TForm1() override;

    // Components, in their stored order (owned by the window).
    QLabel* Image1 = nullptr;       // the picture, under the other controls
    QLabel* Label2 = nullptr;       // the status: the step and its figures, or how a job ended
    QLabel* Label3 = nullptr;       // what the size box holds, in bytes, or what is wrong with it
    QLabel* Label1 = nullptr;       // "Select size:"
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QProgressBar* bar = nullptr;
    QComboBox* sizeBox = nullptr;   // the volume size: a named one, or typed with its unit
    QLabel* recoveryLabel = nullptr;
    QComboBox* recoveryBox = nullptr; // recovery volumes of a split: none, 1, 10%, 20%
    QLabel* namesLabel = nullptr;
    QComboBox* namesBox = nullptr;  // the volumes' names: NAME_001.qvt ..., or the split ZIP's NAME.z01 ...
    QToolButton* openFolder = nullptr; // after a job: shows the folder its files went to
    TOpenDialog* open1 = nullptr;
    TOpenDialog* Open2 = nullptr;
    TBrowseForFolder* browse = nullptr;
    std::unique_ptr<TArkiva> zip;

    // Handlers.
    void FormCreate();
    void SpeedButton1Click();   // the split command
    void SpeedButton2Click();   // the merge command
    // The commands after their file dialog: a file chosen or dropped on the
    // window is split with the chosen size; a volume is merged into the
    // folder then asked for. Each starts a job and returns.
    void SplitFile(const QString& file);
    void MergeArchive(const QString& archive);
    // Files and folders (dropped together) split into one set, each under
    // its path from the folder that holds it; named after the first.
    void SplitFiles(const QStringList& names);

    // The volume size the size box names; 0 when it names none (Label3 says why).
    int64_t VolumeSize() const;

    // A job is running: the commands are off.
    bool Busy() const { return busy_; }

    // Replaceable by tests: the file to split and the archive to merge (an
    // empty name cancels the command), the display of a failure, and the
    // opening of a folder.
    std::function<QString()> ChooseFileToSplit;
    std::function<QString()> ChooseArchive;
    std::function<void(const QString& message)> ShowException;
    std::function<void(const QUrl& folder)> OpenUrl;
    // Called on the window's thread each time it shows a job's progress, for tests.
    std::function<void()> OnProgressStep;
    // Called on the job's thread at each of its progress events with the
    // step's status line, for tests (which may hold the job there).
    std::function<void(const std::string& line)> OnJobStep;

    // Where the window keeps what it remembers between starts.
    static QString SettingsFile();

signals:
    // From the job's thread to the window's.
    void JobProgress(int permille, const QString& line);
    void JobEnded();

protected:
    // Closing while a job runs asks to stop it; the window closes once it has stopped.
    void closeEvent(QCloseEvent* event) override;
    // Esc on the window while a job runs asks to stop it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Archiver;
    struct SplitJob;
    struct MergeJob;
    // How a job ended, as the status tells it.
    enum class Outcome { Done, Partial, Failed, Cancelled, Untouched };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString said;      // the status after "Done: " / "Failed: " / ...
        QString message;   // shown once the status tells the end
        QString folder;    // where the job's files are, offered to open
    };

    void BuildComponents();
    void ConfigureArchiver();
    void LoadSettings();
    // What the window remembers, and its writing (on any thread).
    QVariantMap SettingsValues() const;
    static void WriteSettings(const QVariantMap& values);
    // The local files and folders a drag carries, when the window takes
    // them; else none.
    QStringList DroppedNames(const QMimeData* data) const;
    // Runs work on the job's thread; the window shows `first` meanwhile.
    void StartJob(const QString& kind, const QString& first, std::function<Result()> work);
    void FinishJob();
    void ShowProgress(int permille, const QString& line);
    // The job's own steps, on its thread.
    Result SplitWork(const SplitJob& job);
    Result MergeWork(const MergeJob& job);
    // The job's progress, sent to the window now and then (always when forced).
    void Report(bool force);
    // Asks whether to stop the running job; `thenClose` closes the window once it has.
    void AskToStop(bool thenClose);
    void ShowStatus(const QString& caption);
    void UpdateSizeHint();
    Archiver& Work();

    std::shared_ptr<QtDialogs> dialogs_;
    std::shared_ptr<Dialogs> previousDialogs_;
    QSpacerItem* titleRoom_ = nullptr;  // keeps the status below the picture's title
    bool busy_ = false;
    bool closePending_ = false;
    QString jobKind_;               // "split" or "merge", while one runs
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    Result result_;                 // written by the job before JobEnded
    QMessageBox* stopQuestion_ = nullptr;
    QString lastSource_, lastSet_, lastDestination_;
};

// The application's main window.
extern TForm1* Form1;
