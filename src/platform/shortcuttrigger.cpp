#include "platform/shortcuttrigger.h"

#include <QStringList>

namespace voxendo::platform {

namespace {

struct NamedKey
{
    Qt::Key key;
    const char *name;
};

// Keys with a name of their own; letters and digits are their own lowercase symbol.
constexpr NamedKey kMainKeys[] = {
    {Qt::Key_Space, "space"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Minus, "minus"},
    {Qt::Key_Equal, "equal"},
    {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_BracketRight, "bracketright"},
    {Qt::Key_Backslash, "backslash"},
    {Qt::Key_Semicolon, "semicolon"},
    {Qt::Key_Apostrophe, "apostrophe"},
    {Qt::Key_Comma, "comma"},
    {Qt::Key_Period, "period"},
    {Qt::Key_Slash, "slash"},
    {Qt::Key_QuoteLeft, "grave"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "Page_Up"},
    {Qt::Key_PageDown, "Page_Down"},
};

constexpr NamedKey kKeypadKeys[] = {
    {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Period, "KP_Decimal"},
    {Qt::Key_Asterisk, "KP_Multiply"},
    {Qt::Key_Plus, "KP_Add"},
    {Qt::Key_Slash, "KP_Divide"},
    {Qt::Key_Minus, "KP_Subtract"},
    {Qt::Key_Equal, "KP_Equal"},
};

} // namespace

QString xkbKeysymName(Qt::Key key, bool keypad)
{
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return QStringLiteral("KP_") + QChar(u'0' + (key - Qt::Key_0));
        for (const NamedKey &k : kKeypadKeys) {
            if (k.key == key)
                return QString::fromLatin1(k.name);
        }
        return {};
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QChar(u'a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QChar(u'0' + (key - Qt::Key_0));
    // F1 to F35 are consecutive in both Qt and xkb.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    for (const NamedKey &k : kMainKeys) {
        if (k.key == key)
            return QString::fromLatin1(k.name);
    }
    return {};
}

QString portalTrigger(const HotkeyChord &chord)
{
    const QString key = xkbKeysymName(chord.key, chord.modifiers.testFlag(Qt::KeypadModifier));
    if (key.isEmpty())
        return {};
    QStringList parts;
    if (chord.modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (chord.modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (chord.modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (chord.modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

} // namespace voxendo::platform
