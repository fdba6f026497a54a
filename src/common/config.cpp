#include "common/config.h"

#include "common/endpoints.h"
#include "common/languages.h"
#include "common/network.h"
#include "common/settingsfile.h"

#include <QSettings>
#include <QUrl>

#include <cmath>
#include <iterator>
#include <limits>

namespace voxendo {

namespace {

constexpr qint64 maxUInt32 = std::numeric_limits<quint32>::max();

std::optional<QVariant> inUInt32Range(qint64 value)
{
    if (value < 0 || value > maxUInt32)
        return std::nullopt;
    return QVariant::fromValue(quint32(value));
}

// A key code or modifier mask. INI files hand back strings; a value written in this process
// comes back as its own type. Text, fractions and anything out of range are not usable.
std::optional<QVariant> readUInt32(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return inUInt32Range(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        return v > qulonglong(maxUInt32) ? std::nullopt : inUInt32Range(qint64(v));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = value.toDouble();
        if (!std::isfinite(v) || std::trunc(v) != v || v < 0 || v > double(maxUInt32))
            return std::nullopt;
        return QVariant::fromValue(quint32(v));
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        const qlonglong v = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? inUInt32Range(v) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Only text counts: a list (an unquoted comma in the file) or a number is not a choice anyone
// made. Codes outside the picker's list are kept as they are; the transcription request judges
// them.
std::optional<QVariant> readLanguage(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value;
}

// An override that is not a well-formed https address is ignored, not an error: the built-in
// backend is used instead.
std::optional<QVariant> readProxyURL(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty() || !Network::isSecure(QUrl(text, QUrl::StrictMode)))
        return std::nullopt;
    return value;
}

// Whatever the portal (or the sound server) handed out; it alone can judge it.
std::optional<QVariant> readText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value;
}

// INI files hand back "true" or "false"; a value written in this process comes back as bool.
std::optional<QVariant> readBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value;
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return QVariant(true);
    if (text == QLatin1String("false"))
        return QVariant(false);
    return std::nullopt;
}

// Names separated by commas; a hand-edited file with an unquoted comma reads back as a list.
std::optional<QVariant> readNameList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return readText(value);
}

QVariant noText() { return QString(); }
QVariant off() { return false; }
QVariant automaticLanguage() { return Languages::automatic; }
QVariant builtInBackend() { return Endpoints::backendBaseUrl(); }
QVariant defaultKeyCode() { return QVariant::fromValue(quint32(49)); }     // Space
QVariant defaultModifiers() { return QVariant::fromValue(quint32(2048)); } // Option (Alt)

struct Entry
{
    const char *name; // as stored; existing files depend on it
    QMetaType type;
    QVariant (*defaultValue)();
    std::optional<QVariant> (*read)(const QVariant &stored);
};

// In the order of Config::Key.
const Entry table[] = {
    {"selectedLanguage", QMetaType::fromType<QString>(), automaticLanguage, readLanguage},
    {"proxyURL", QMetaType::fromType<QString>(), builtInBackend, readProxyURL},
    {"hotkeyKeyCode", QMetaType::fromType<quint32>(), defaultKeyCode, readUInt32},
    {"hotkeyModifiers", QMetaType::fromType<quint32>(), defaultModifiers, readUInt32},
    {"RemoteDesktop/restoreToken", QMetaType::fromType<QString>(), noText, readText},
    {"holdToTalk", QMetaType::fromType<bool>(), off, readBool},
    {"terminalPasteClasses", QMetaType::fromType<QString>(), noText, readNameList},
    {"microphoneInput", QMetaType::fromType<QString>(), noText, readText},
};
static_assert(std::size(table) == std::size(Config::allKeys));

const Entry &entry(Config::Key key)
{
    return table[static_cast<int>(key)];
}

} // namespace

Config::Config(std::function<std::unique_ptr<QSettings>()> open)
    : m_open(std::move(open))
{
    // Before anything reads the file: a value Voxendo cannot have written is dropped, not read.
    m_dropped = SettingsFile::dropForeignValues(fileName());
}

Config::Config(const QString &path)
    : Config([path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); })
{
}

Config::~Config() = default;

Config &Config::shared()
{
    static Config *const instance = new Config([] {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("Voxendo"), QStringLiteral("Voxendo"));
    });
    return *instance;
}

QString Config::name(Key key)
{
    return QString::fromLatin1(entry(key).name);
}

QMetaType Config::type(Key key)
{
    return entry(key).type;
}

QVariant Config::defaultValue(Key key)
{
    return entry(key).defaultValue();
}

QString Config::fileName() const
{
    return m_open()->fileName();
}

bool Config::contains(Key key) const
{
    return m_open()->contains(name(key));
}

std::optional<QVariant> Config::stored(Key key) const
{
    const QVariant value = m_open()->value(name(key));
    if (!value.isValid())
        return std::nullopt;
    return entry(key).read(value);
}

QVariant Config::get(Key key) const
{
    return stored(key).value_or(defaultValue(key));
}

void Config::set(Key key, const QVariant &value)
{
    set({{key, value}});
}

void Config::set(std::initializer_list<std::pair<Key, QVariant>> entries)
{
    const std::unique_ptr<QSettings> settings = m_open();
    for (const auto &[key, value] : entries) {
        Q_ASSERT(value.metaType() == type(key));
        settings->setValue(name(key), value);
    }
    settings->sync();
}

} // namespace voxendo
