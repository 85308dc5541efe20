#pragma once
// The main window: split one file into volumes of a chosen size, or merge a
// set of volumes back into a chosen folder. All archive work is done by the
// window's archiver `zip`.
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "archiver/Arkiva.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QMimeData;
class QLabel;
class QProgressBar;
class QSpinBox;
class QToolButton;
class QtDialogs;
class TBrowseForFolder;
class TOpenDialog;
class Dialogs;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in their stored order (owned by the window).
    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QProgressBar* bar = nullptr;
    QSpinBox* spin = nullptr;
    TOpenDialog* open1 = nullptr;
    TOpenDialog* Open2 = nullptr;
    TBrowseForFolder* browse = nullptr;
    std::unique_ptr<TArkiva> zip;

    // Step of the progress bar.
    static constexpr int BarStep = 10;

    // Handlers.
    void FormCreate();
    void SpeedButton1Click();   // the split command
    void SpeedButton2Click();   // the merge command
    // The commands after their file dialog: a file chosen or dropped on the
    // window is split with the chosen size; a volume is merged into the
    // folder then asked for.
    void SplitFile(const QString& file);
    void MergeArchive(const QString& archive);
    void zipOverallProgress(TAKBaseArchiver* Sender, double Progress, TAKProcessOperation Operation,
                            TAKProgressPhase ProgressPhase, bool& Cancel);

    // Steps the bar by BarStep; past its maximum it starts over from its minimum.
    void StepBar();
    // A command is running: the commands are disabled and closing waits for it.
    bool Busy() const { return busy_; }

    // Replaceable by tests: the file to split and the archive to merge (an
    // empty name cancels the command), and the display of a failure.
    std::function<QString()> ChooseFileToSplit;
    std::function<QString()> ChooseArchive;
    std::function<void(const QString& message)> ShowException;
    // Called at the end of every progress event, for tests.
    std::function<void()> OnProgressStep;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc on the window while a command runs asks it to stop.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class BusyScope;
    class Archiver;
    // How a command ended, as the status label tells it.
    enum class Outcome { Done, Partial, Failed, Cancelled, Untouched };
    struct Result {
        Outcome outcome;
        QString done;    // the label's text after "Done: "
        QString message; // shown once the label tells the end
    };
    void BuildComponents();
    // The local file a drag carries, when the window takes it; else empty.
    QString DroppedFile(const QMimeData* data) const;
    void ConfigureArchiver();
    // Runs a command's archive steps; a failure ends them and is shown. The
    // label and the bar then tell how it ended.
    void RunCommand(const std::function<Result()>& steps);
    void SetLabelCaption(QLabel* label, const QString& caption);
    // The status label's text, centred where the label stands; a longer text
    // widens it to both sides (and wraps) within the picture left of the buttons.
    void ShowStatus(const QString& caption);
    Archiver& Work();

    std::shared_ptr<QtDialogs> dialogs_;
    std::shared_ptr<Dialogs> previousDialogs_;
    bool busy_ = false;
    bool closePending_ = false;
    bool cancelRequested_ = false;
};

// The application's main window.
extern TForm1* Form1;
