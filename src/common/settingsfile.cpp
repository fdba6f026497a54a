#include "common/settingsfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace voxendo::SettingsFile {

QStringList dropForeignValues(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray contents = file.readAll();
    file.close();

    // "key=@Type(": QSettings writes a literal text that starts with "@" as "@@", so a single
    // "@" followed by a name and "(" is always one of its typed forms.
    static const QRegularExpression typed(QStringLiteral(R"(^\s*([^=;#\s][^=]*?)\s*=\s*@[A-Za-z]+\()"));
    QStringList dropped;
    QByteArray kept;
    kept.reserve(contents.size());
    for (const QByteArray &line : contents.split('\n')) {
        const QRegularExpressionMatch match = typed.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            dropped.append(match.captured(1));
            continue;
        }
        kept += line;
        kept += '\n';
    }
    if (dropped.isEmpty())
        return {};
    kept.chop(1); // split() gave one piece more than there were line ends

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit())
        return {};
    return dropped;
}

} // namespace voxendo::SettingsFile
