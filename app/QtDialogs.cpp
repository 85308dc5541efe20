/*
 * Answers the archiver's message boxes and password prompt from any thread. MessageDlg and
 * MessageDlgDefault pick the Enter button and hand over to Ask, which has the GUI thread run Show
 * through TGuiCall, with NonInteractiveDialogs' answer as the fallback. InputQuery does the same
 * with Input. Show builds a QMessageBox with one button per distinct choice, maps each button to
 * its modal result and returns the result of the one clicked.
 */
#include "app/QtDialogs.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

// A custom message is titled with the application's name.
QString TitleOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    case TMsgDlgType::mtCustom: break;
    }
    return QCoreApplication::applicationName();
}

bool Offers(const TMsgDlgButtons& buttons, TMsgDlgBtn b)
{
    return std::find(buttons.begin(), buttons.end(), b) != buttons.end();
}

// The button for one choice with the modal result it gives.
QAbstractButton* AddButton(QMessageBox& box, TMsgDlgBtn b, int& result)
{
    switch (b) {
    // mbAll has no standard button, so it gets a labelled one in the Yes role; mbHelp adds a
    // button whose result is mrNone.
    case TMsgDlgBtn::mbYes: result = mrYes; return box.addButton(QMessageBox::Yes);
    case TMsgDlgBtn::mbNo: result = mrNo; return box.addButton(QMessageBox::No);
    case TMsgDlgBtn::mbOK: result = mrOk; return box.addButton(QMessageBox::Ok);
    case TMsgDlgBtn::mbCancel: result = mrCancel; return box.addButton(QMessageBox::Cancel);
    case TMsgDlgBtn::mbAbort: result = mrAbort; return box.addButton(QMessageBox::Abort);
    case TMsgDlgBtn::mbRetry: result = mrRetry; return box.addButton(QMessageBox::Retry);
    case TMsgDlgBtn::mbIgnore: result = mrIgnore; return box.addButton(QMessageBox::Ignore);
    case TMsgDlgBtn::mbAll: result = mrAll; return box.addButton(QStringLiteral("&All"), QMessageBox::YesRole);
    case TMsgDlgBtn::mbNoToAll: result = mrNoToAll; return box.addButton(QMessageBox::NoToAll);
    case TMsgDlgBtn::mbYesToAll: result = mrYesToAll; return box.addButton(QMessageBox::YesToAll);
    case TMsgDlgBtn::mbHelp: result = mrNone; return box.addButton(QMessageBox::Help);
    }
    // A value outside the enum adds nothing, and the caller skips the null button.
    result = mrNone;
    return nullptr;
}

} // namespace

QtDialogs::QtDialogs(QWidget* parent) : parent_(parent), gui_(std::make_unique<TGuiCall>()) {}

int QtDialogs::MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons)
{
    // The default answer is OK, else Yes, else Retry.
    std::optional<TMsgDlgBtn> enter;
    // For example, Yes and No give Yes as the Enter answer; Abort, Retry and Ignore give Retry;
    // with none of the three offered there is no default.
    for (TMsgDlgBtn b : {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbYes, TMsgDlgBtn::mbRetry})
        if (Offers(buttons, b)) {
            enter = b;
            break;
        }
    return Ask(parent_, msg, type, buttons, enter);
}

int QtDialogs::MessageDlgDefault(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                                 TMsgDlgBtn defaultButton)
{
    return Ask(parent_, msg, type, buttons, defaultButton);
}

int QtDialogs::Ask(QPointer<QWidget> parent, const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                   std::optional<TMsgDlgBtn> enter)
{
    // Unanswered, a question is answered as nobody answers it.
    NonInteractiveDialogs nobody;
    // The fallback is worked out first, on the caller's thread. Everything the lambda needs is
    // copied into it, as Run requires, because a caller released by Shutdown leaves while the
    // queued lambda may still be pending.
    return gui_->Run<int>([=] { return Show(parent, msg, type, buttons, enter); },
                          nobody.MessageDlg(msg, type, buttons));
}

int QtDialogs::Show(QPointer<QWidget> parent, const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                    std::optional<TMsgDlgBtn> enter)
{
    // A QPointer gives null once the window has gone, and the box then opens without a parent.
    QMessageBox box(parent.data());
    box.setIcon(IconOf(type));
    box.setWindowTitle(TitleOf(type));
    box.setText(QString::fromUtf8(msg.data(), static_cast<qsizetype>(msg.size())));
    box.setTextFormat(Qt::PlainText);

    std::map<QAbstractButton*, int> results;
    std::map<TMsgDlgBtn, QAbstractButton*> made;
    for (TMsgDlgBtn b : buttons) {
        // A button listed twice is made only once.
        if (made.count(b)) continue;
        int result = mrNone;
        if (QAbstractButton* button = AddButton(box, b, result)) {
            results[button] = result;
            made[b] = button;
        }
    }
    // When no usable button is listed, an OK button stands in, so that the box still closes with a
    // result.
    if (made.empty()) {
        QAbstractButton* ok = box.addButton(QMessageBox::Ok);
        results[ok] = mrOk;
        made[TMsgDlgBtn::mbOK] = ok;
    }

    // The default is set only when that button was made and is a push button.
    if (enter && made.count(*enter))
        if (auto* push = qobject_cast<QPushButton*>(made[*enter])) box.setDefaultButton(push);
    // Escape answers Cancel, else No.
    for (TMsgDlgBtn b : {TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbNo}) {
        if (Offers(buttons, b)) {
            box.setEscapeButton(made[b]);
            break;
        }
    }

    box.exec();
    const auto it = results.find(box.clickedButton());
    // A close that clicked no mapped button gives mrCancel.
    return it == results.end() ? mrCancel : it->second;
}

bool QtDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value)
{
    using TAnswer = std::pair<bool, std::string>;
    // The parent and the shown value are copied for the queued call. value is written only when
    // the input was accepted, so a fallback leaves it unchanged.
    const QPointer<QWidget> parent = parent_;
    const std::string shown = value;
    const TAnswer answer = gui_->Run<TAnswer>(
        [=] {
            std::string v = shown;
            const bool ok = Input(parent, caption, prompt, v);
            return TAnswer{ok, v};
        },
        TAnswer{false, std::string()});
    if (answer.first) value = answer.second;
    return answer.first;
}

bool QtDialogs::Input(QPointer<QWidget> parent, const std::string& caption, const std::string& prompt,
                      std::string& value)
{
    QInputDialog dialog(parent.data());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    dialog.setLabelText(QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size())));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    if (dialog.exec() != QDialog::Accepted) return false;
    // toStdString gives UTF-8, matching the fromUtf8 that the initial value went in with.
    value = dialog.textValue().toStdString();
    return true;
}
