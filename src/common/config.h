#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

class QSettings;

namespace voxendo {

// Everything Voxendo keeps in its settings file, in one table: each entry's name as stored,
// its type, its default and which stored values are usable. A value of the wrong type or out
// of bounds reads as the default, so a hand-edited file never hands a caller nonsense.
//
// Every read and write opens the file afresh (Qt shares one parsed copy per file in the
// process), so a value written by one part is what the next reader gets, a change made by
// another process shows at the next read, and any thread may read.
class Config
{
public:
    enum class Key {
        SelectedLanguage, // "selectedLanguage": text, "auto". Only the Settings tab writes it.
        ProxyURL,         // "proxyURL": an https address; the built-in backend otherwise. Read only.
        HotkeyKeyCode,    // "hotkeyKeyCode": macOS virtual key code, 0..4294967295; 49 (Space)
        HotkeyModifiers,  // "hotkeyModifiers": Carbon modifier mask, 0..4294967295; 2048 (Option)
        RemoteDesktopRestoreToken, // "RemoteDesktop/restoreToken": text the desktop's portal gave, ""
        HoldToTalk,       // "holdToTalk": true or false; false (each press toggles)
        TerminalPasteClasses, // "terminalPasteClasses": text, ""; extra terminal window classes / app ids
        MicrophoneInput,  // "microphoneInput": the sound server's name of the chosen input, "" (the default)
    };
    static constexpr Key allKeys[] = {Key::SelectedLanguage, Key::ProxyURL, Key::HotkeyKeyCode,
                                      Key::HotkeyModifiers, Key::RemoteDesktopRestoreToken,
                                      Key::HoldToTalk, Key::TerminalPasteClasses, Key::MicrophoneInput};

    // The user's file: organisation "Voxendo", application "Voxendo", the platform's place for
    // settings. Created on first use.
    static Config &shared();
    // The INI file at `path`.
    explicit Config(const QString &path);
    ~Config();
    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

    static QString name(Key key);
    static QMetaType type(Key key);
    // ProxyURL's default is the built-in backend address as it is at the time of the call.
    static QVariant defaultValue(Key key);

    QString fileName() const;
    // Entries in one of QSettings' typed forms, which Voxendo never writes, are removed from the
    // file before anything reads it (see SettingsFile); these are their names.
    QStringList droppedKeys() const { return m_dropped; }

    // Whether the file has an entry for `key`, usable or not.
    bool contains(Key key) const;
    // The stored value as type(key), or none when there is no entry or it is not usable.
    std::optional<QVariant> stored(Key key) const;
    // stored(key), else defaultValue(key).
    QVariant get(Key key) const;
    template <typename T>
    T get(Key key) const
    {
        Q_ASSERT(QMetaType::fromType<T>() == type(key));
        return get(key).template value<T>();
    }
    // Writes `value` (of type(key)) and flushes the file at once: the shared managers are never
    // destroyed, so nothing would flush it at exit.
    void set(Key key, const QVariant &value);
    // Several entries in this order, flushed together.
    void set(std::initializer_list<std::pair<Key, QVariant>> entries);

private:
    explicit Config(std::function<std::unique_ptr<QSettings>()> open);

    std::function<std::unique_ptr<QSettings>()> m_open;
    QStringList m_dropped;
};

} // namespace voxendo
