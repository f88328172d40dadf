#pragma once

#include <QString>

class QWidget;

namespace velquor {

// What the save-file dialog is asked for.
struct SaveFileRequest {
    QString title;
    QString directory;
    QString initial_name;
    QString default_suffix;
    QString name_filter;
};

// The message boxes and the save-file dialog, behind a seam so that tests can answer.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void error(QWidget* parent, const QString& title, const QString& text);
    // The chosen path, or empty text when the operator cancels.
    virtual QString save_file_name(QWidget* parent, const SaveFileRequest& request);
};

} // namespace velquor
