#pragma once

#include "platform/keysender.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace voxendo {

// Which chord pastes into the focused window. Terminal emulators take Ctrl+V as a control
// character (a shell's "literal next"), so they get the chord they paste with; every other
// window gets Ctrl+V.
class PasteChords
{
public:
    struct Entry
    {
        QString name; // a window class, X11 instance name or Wayland app id, lower case
        platform::PasteChord chord;
    };

    // The terminals we know, by the names they really give their windows.
    static const QList<Entry> &knownTerminals();

    // The user's own additions: entries separated by commas, semicolons or line breaks, each a
    // window class or app id ("myterm", pasted with Ctrl+Shift+V) or "name=chord" where chord is
    // "ctrl+shift+v", "shift+insert" or "ctrl+v" (the last takes a known terminal off the list).
    // Entries that cannot be read are left out.
    static QList<Entry> parseUserEntries(const QString &text);

    // The entries of `text` as written, trimmed, empty ones left out.
    static QStringList splitEntries(const QString &text);

    // The chord for a window known by `names` (its class, instance name or app id; any order,
    // any case). The user's entries win over the built-in table.
    static platform::PasteChord forWindow(const QStringList &names, const QString &userEntries = {});

    // "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert": as printed on the keys.
    static QString displayName(platform::PasteChord chord);
};

} // namespace voxendo
