/*
 * The working Dialogs implementation, showing real modal Qt message boxes and the save-file
 * dialog; tests replace the virtual methods.
 */
#include "ui/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace velquor {

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void Dialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QString Dialogs::save_file_name(QWidget* parent, const SaveFileRequest& request) {
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.default_suffix);
    dialog.setNameFilter(request.name_filter);
    // With an empty directory, the dialog keeps its own starting folder.
    if (!request.directory.isEmpty())
        dialog.setDirectory(request.directory);
    dialog.selectFile(request.initial_name);
    // Cancelling, or accepting with no file selected, gives empty text, which callers read as a
    // cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace velquor
