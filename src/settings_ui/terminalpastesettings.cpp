#include "settings_ui/terminalpastesettings.h"

#include "common/config.h"
#include "insertion/pastechord.h"

#include <QJSEngine>

namespace voxendo {

TerminalPasteSettings *TerminalPasteSettings::shared()
{
    static TerminalPasteSettings *instance = new TerminalPasteSettings;
    return instance;
}

TerminalPasteSettings *TerminalPasteSettings::create(QQmlEngine *, QJSEngine *)
{
    TerminalPasteSettings *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString TerminalPasteSettings::storedClasses()
{
    return Config::shared().get<QString>(Config::Key::TerminalPasteClasses);
}

void TerminalPasteSettings::storeClasses(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed != storedClasses())
        Config::shared().set(Config::Key::TerminalPasteClasses, trimmed);
}

QString TerminalPasteSettings::unreadableEntries(const QString &text)
{
    QStringList bad;
    for (const QString &entry : PasteChords::splitEntries(text)) {
        if (PasteChords::parseUserEntries(entry).isEmpty())
            bad.append(entry);
    }
    return bad.join(QStringLiteral(", "));
}

} // namespace voxendo
