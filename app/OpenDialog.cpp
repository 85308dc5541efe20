/*
 * Shows a modal Qt file dialog set up from the component's settings and keeps the name of the file
 * chosen.
 */
#include "app/OpenDialog.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TOpenDialog::Execute()
{
    QFileDialog dialog(owner_ ? owner_->window() : nullptr, title_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only a file that is there can be split or merged.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(options_.count(ofEnableSizing) > 0);

    const QStringList filters = filter_.isEmpty() ? QStringList() : filter_.split(QStringLiteral(";;"));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex is 1-based; zero, a negative index or one past the count selects the first
        // filter, so 3 with two filters selects index 0.
        const int index = filterIndex_ >= 1 && filterIndex_ <= filters.size() ? filterIndex_ - 1 : 0;
        dialog.selectNameFilter(filters.at(index));
    }
    QString suffix = defaultExt_;
    if (suffix.startsWith(QStringLiteral("*."))) suffix.remove(0, 2);
    else if (suffix.startsWith('.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (!initialDir_.isEmpty()) dialog.setDirectory(initialDir_);
    // The last name is preselected only when no folder was set or the dialog opens in that name's
    // own folder.
    if (!fileName_.isEmpty() && (initialDir_.isEmpty() || QFileInfo(fileName_).absolutePath() == initialDir_))
        dialog.selectFile(fileName_);

    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    // Cancelling, or choosing no name, leaves FileName as it was.
    if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
    fileName_ = chosen.first();
    return true;
}
