#pragma once
// The archiver's prompts as Qt message boxes and the password input. Asked
// from a job's worker thread, they are shown by the GUI thread while the
// worker waits for the answer.
#include "platform/Dialogs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/GuiCall.h"

class QtDialogs : public Dialogs {
public:
    // parent: the window the prompts belong to (may be null or go away).
    // Made on the GUI thread.
    explicit QtDialogs(QWidget* parent = nullptr);

    // A message box with exactly the given buttons; closing it gives mrCancel.
    // Enter presses OK, else Yes, else Retry.
    int MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons) override;
    int MessageDlgDefault(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                          TMsgDlgBtn defaultButton) override;
    // The archiver asks only for passwords here: the entry is masked.
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;

    // The window goes: a question still waiting is answered as nobody
    // answers (Cancel, or Abort), and so is every later one.
    void Shutdown() { gui_->Shutdown(); }

private:
    int Ask(QPointer<QWidget> parent, const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
            std::optional<TMsgDlgBtn> enter);
    // On the GUI thread.
    static int Show(QPointer<QWidget> parent, const std::string& msg, TMsgDlgType type,
                    const TMsgDlgButtons& buttons, std::optional<TMsgDlgBtn> enter);
    static bool Input(QPointer<QWidget> parent, const std::string& caption, const std::string& prompt,
                      std::string& value);

    QPointer<QWidget> parent_;
    std::unique_ptr<TGuiCall> gui_;
};
