#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace voxendo {

// The user's additions to the table of terminals that paste with Ctrl+Shift+V, as the Settings
// tab edits them. The injector reads the stored text at each paste.
class TerminalPasteSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static TerminalPasteSettings *shared();
    static TerminalPasteSettings *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE static QString storedClasses();
    Q_INVOKABLE static void storeClasses(const QString &text);
    // The entries of `text` that would not be used, joined for display; empty when all are fine.
    Q_INVOKABLE static QString unreadableEntries(const QString &text);

private:
    TerminalPasteSettings() = default;
};

} // namespace voxendo
