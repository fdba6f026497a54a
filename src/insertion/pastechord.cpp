#include "insertion/pastechord.h"

namespace voxendo {

using platform::PasteChord;

const QList<PasteChords::Entry> &PasteChords::knownTerminals()
{
    // X11 WM_CLASS instance and class names and Wayland app ids; several terminals use one
    // form on X11 and a reverse-domain one on Wayland. xterm and urxvt have no chord for the
    // clipboard by default: their Shift+Insert pastes the primary selection, which the injector
    // fills for that paste.
    static const QList<Entry> table = [] {
        const PasteChord shiftV = PasteChord::ControlShiftV;
        const PasteChord shiftInsert = PasteChord::ShiftInsert;
        return QList<Entry>{
            {QStringLiteral("xterm"), shiftInsert},
            {QStringLiteral("uxterm"), shiftInsert},
            {QStringLiteral("urxvt"), shiftInsert},
            {QStringLiteral("rxvt"), shiftInsert},
            {QStringLiteral("xfce4-terminal"), shiftV},
            {QStringLiteral("org.xfce.terminal"), shiftV},
            {QStringLiteral("gnome-terminal"), shiftV},
            {QStringLiteral("gnome-terminal-server"), shiftV},
            {QStringLiteral("org.gnome.terminal"), shiftV},
            {QStringLiteral("kgx"), shiftV},
            {QStringLiteral("org.gnome.console"), shiftV},
            {QStringLiteral("org.gnome.ptyxis"), shiftV},
            {QStringLiteral("ptyxis"), shiftV},
            {QStringLiteral("konsole"), shiftV},
            {QStringLiteral("org.kde.konsole"), shiftV},
            {QStringLiteral("yakuake"), shiftV},
            {QStringLiteral("org.kde.yakuake"), shiftV},
            {QStringLiteral("kitty"), shiftV},
            {QStringLiteral("alacritty"), shiftV},
            {QStringLiteral("foot"), shiftV},
            {QStringLiteral("footclient"), shiftV},
            {QStringLiteral("tilix"), shiftV},
            {QStringLiteral("com.gexperts.tilix"), shiftV},
            {QStringLiteral("terminator"), shiftV},
            {QStringLiteral("st"), shiftV},
            {QStringLiteral("st-256color"), shiftV},
            {QStringLiteral("org.wezfurlong.wezterm"), shiftV},
            {QStringLiteral("wezterm"), shiftV},
            {QStringLiteral("mate-terminal"), shiftV},
            {QStringLiteral("lxterminal"), shiftV},
            {QStringLiteral("qterminal"), shiftV},
            {QStringLiteral("terminology"), shiftV},
            {QStringLiteral("sakura"), shiftV},
            {QStringLiteral("guake"), shiftV},
            {QStringLiteral("tilda"), shiftV},
            {QStringLiteral("com.mitchellh.ghostty"), shiftV},
            {QStringLiteral("com.raggesilver.blackbox"), shiftV},
        };
    }();
    return table;
}

QStringList PasteChords::splitEntries(const QString &text)
{
    QStringList entries;
    for (const QString &raw : QString(text).replace(u';', u',').replace(u'\n', u',').split(u',')) {
        const QString entry = raw.trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

QList<PasteChords::Entry> PasteChords::parseUserEntries(const QString &text)
{
    QList<Entry> entries;
    for (const QString &raw : splitEntries(text)) {
        const QString item = raw.toLower();
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString name = (eq < 0 ? item : item.left(eq)).trimmed();
        if (name.isEmpty())
            continue;
        if (eq < 0) {
            entries.append({name, PasteChord::ControlShiftV});
            continue;
        }
        QString chord = item.mid(eq + 1).simplified().remove(u' ');
        chord.replace(QLatin1String("control"), QLatin1String("ctrl"));
        if (chord == QLatin1String("ctrl+shift+v") || chord == QLatin1String("shift+ctrl+v"))
            entries.append({name, PasteChord::ControlShiftV});
        else if (chord == QLatin1String("shift+insert") || chord == QLatin1String("shift+ins"))
            entries.append({name, PasteChord::ShiftInsert});
        else if (chord == QLatin1String("ctrl+v"))
            entries.append({name, PasteChord::ControlV});
    }
    return entries;
}

PasteChord PasteChords::forWindow(const QStringList &names, const QString &userEntries)
{
    QStringList lower;
    for (const QString &name : names) {
        if (!name.isEmpty())
            lower.append(name.toLower());
    }
    for (const QList<Entry> &table : {parseUserEntries(userEntries), knownTerminals()}) {
        for (const Entry &entry : table) {
            if (lower.contains(entry.name))
                return entry.chord;
        }
    }
    return PasteChord::ControlV;
}

QString PasteChords::displayName(PasteChord chord)
{
    switch (chord) {
    case PasteChord::ControlShiftV:
        return QStringLiteral("Ctrl+Shift+V");
    case PasteChord::ShiftInsert:
        return QStringLiteral("Shift+Insert");
    case PasteChord::ControlV:
        break;
    }
    return QStringLiteral("Ctrl+V");
}

} // namespace voxendo
