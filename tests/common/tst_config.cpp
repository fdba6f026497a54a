// The settings table: the names existing files use, what each entry reads as when the file
// holds something unusable, and a file as earlier releases wrote it read by the parts that use
// it. Also the one list of transcription languages.
#include "common/config.h"
#include "common/languages.h"
#include "settings_ui/languagesettings.h"
#include "shortcut/hotkeyshortcut.h"
#include "transcription/whisperservice.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace voxendo;
using Key = Config::Key;

Q_DECLARE_METATYPE(voxendo::Config::Key)

namespace {

const QString builtInBackend = QStringLiteral("https://backend.invalid");

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &contents)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Before anything opens the user's file: it lives here for this process.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("VOXENDO_BACKEND_URL", builtInBackend.toUtf8());
    }

    // The names are what files on disk already hold; renaming one loses the user's choice.
    void namesTypesAndDefaults()
    {
        struct Row
        {
            Key key;
            const char *name;
            QMetaType type;
            QVariant defaultValue;
        };
        const Row rows[] = {
            {Key::SelectedLanguage, "selectedLanguage", QMetaType::fromType<QString>(), QStringLiteral("auto")},
            {Key::ProxyURL, "proxyURL", QMetaType::fromType<QString>(), builtInBackend},
            {Key::HotkeyKeyCode, "hotkeyKeyCode", QMetaType::fromType<quint32>(), QVariant::fromValue(49u)},
            {Key::HotkeyModifiers, "hotkeyModifiers", QMetaType::fromType<quint32>(), QVariant::fromValue(2048u)},
            {Key::RemoteDesktopRestoreToken, "RemoteDesktop/restoreToken", QMetaType::fromType<QString>(), QString()},
            {Key::HoldToTalk, "holdToTalk", QMetaType::fromType<bool>(), false},
            {Key::TerminalPasteClasses, "terminalPasteClasses", QMetaType::fromType<QString>(), QString()},
            {Key::MicrophoneInput, "microphoneInput", QMetaType::fromType<QString>(), QString()},
        };
        QCOMPARE(std::size(rows), std::size(Config::allKeys));
        for (const Row &row : rows) {
            QCOMPARE(Config::name(row.key), QLatin1String(row.name));
            QCOMPARE(Config::type(row.key), row.type);
            QCOMPARE(Config::defaultValue(row.key), row.defaultValue);
            QCOMPARE(Config::defaultValue(row.key).metaType(), row.type);
        }
        QCOMPARE(HotkeyShortcut::defaultShortcut(), (HotkeyShortcut{49, HotkeyShortcut::optionKey}));
    }

    // What an entry reads as, written in the file by hand. Anything unusable reads as the
    // default, in the entry's type; a language outside the picker's list is kept as it is.
    void reading_data()
    {
        QTest::addColumn<Key>("key");
        QTest::addColumn<QByteArray>("line"); // empty: no entry
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QVariant>("value");

        const auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };
        const auto number = [](quint32 n) { return QVariant::fromValue(n); };
        const QVariant autoDetect = text("auto");
        const QVariant backend(builtInBackend);

        QTest::newRow("language absent") << Key::SelectedLanguage << QByteArray() << false << autoDetect;
        QTest::newRow("language offered") << Key::SelectedLanguage << QByteArray("selectedLanguage=fr") << true << text("fr");
        QTest::newRow("language outside the picker") << Key::SelectedLanguage << QByteArray("selectedLanguage=xx") << true << text("xx");
        QTest::newRow("language a list") << Key::SelectedLanguage << QByteArray("selectedLanguage=en, de") << false << autoDetect;
        QTest::newRow("language typed form") << Key::SelectedLanguage << QByteArray("selectedLanguage=@Rect(1 2 3 4)") << false << autoDetect;

        QTest::newRow("proxy absent") << Key::ProxyURL << QByteArray() << false << backend;
        QTest::newRow("proxy https") << Key::ProxyURL << QByteArray("proxyURL=https://proxy.example.com/v2") << true << text("https://proxy.example.com/v2");
        QTest::newRow("proxy HTTPS") << Key::ProxyURL << QByteArray("proxyURL=HTTPS://proxy.example.com") << true << text("HTTPS://proxy.example.com");
        QTest::newRow("proxy http") << Key::ProxyURL << QByteArray("proxyURL=http://proxy.example.com") << false << backend;
        QTest::newRow("proxy no host") << Key::ProxyURL << QByteArray("proxyURL=https://") << false << backend;
        QTest::newRow("proxy garbage") << Key::ProxyURL << QByteArray("proxyURL=not a url at all") << false << backend;
        QTest::newRow("proxy empty") << Key::ProxyURL << QByteArray("proxyURL=") << false << backend;

        QTest::newRow("key code absent") << Key::HotkeyKeyCode << QByteArray() << false << number(49);
        QTest::newRow("key code") << Key::HotkeyKeyCode << QByteArray("hotkeyKeyCode=2") << true << number(2);
        QTest::newRow("key code largest") << Key::HotkeyKeyCode << QByteArray("hotkeyKeyCode=4294967295") << true << number(4294967295u);
        QTest::newRow("key code too large") << Key::HotkeyKeyCode << QByteArray("hotkeyKeyCode=4294967296") << false << number(49);
        QTest::newRow("key code negative") << Key::HotkeyKeyCode << QByteArray("hotkeyKeyCode=-1") << false << number(49);
        QTest::newRow("key code fraction") << Key::HotkeyKeyCode << QByteArray("hotkeyKeyCode=2.5") << false << number(49);
        QTest::newRow("key code text") << Key::HotkeyKeyCode << QByteArray("hotkeyKeyCode=space") << false << number(49);
        QTest::newRow("modifiers") << Key::HotkeyModifiers << QByteArray("hotkeyModifiers=4608") << true << number(4608);
        QTest::newRow("modifiers empty") << Key::HotkeyModifiers << QByteArray("hotkeyModifiers=") << false << number(2048);

        QTest::newRow("hold absent") << Key::HoldToTalk << QByteArray() << false << QVariant(false);
        QTest::newRow("hold on") << Key::HoldToTalk << QByteArray("holdToTalk=true") << true << QVariant(true);
        QTest::newRow("hold off") << Key::HoldToTalk << QByteArray("holdToTalk=false") << true << QVariant(false);
        QTest::newRow("hold a number") << Key::HoldToTalk << QByteArray("holdToTalk=1") << false << QVariant(false);
        QTest::newRow("hold garbage") << Key::HoldToTalk << QByteArray("holdToTalk=yes please") << false << QVariant(false);
    }

    void reading()
    {
        QFETCH(Key, key);
        QFETCH(QByteArray, line);
        QFETCH(bool, usable);
        QFETCH(QVariant, value);
        const Config config(writeFile(QStringLiteral("reading/%1.ini").arg(QTest::currentDataTag()),
                                      "[General]\n" + line + "\n"));
        QCOMPARE(config.contains(key), !line.isEmpty() && !line.contains("=@"));
        QCOMPARE(config.stored(key).has_value(), usable);
        QCOMPARE(config.get(key), value);
        QCOMPARE(config.get(key).metaType(), Config::type(key));
        // A typed form was removed from the file when it was opened, before the read.
        QCOMPARE(config.droppedKeys(), line.contains("=@") ? QStringList{Config::name(key)} : QStringList());
    }

    // Values go to disk at once, as plain text a later release reads back; a value written
    // in this process reads back the same before and after the file is parsed again.
    void writing()
    {
        const QString path = m_dir.filePath(QStringLiteral("writing.ini"));
        {
            Config config(path);
            config.set(Key::SelectedLanguage, QStringLiteral("de"));
            config.set({{Key::HotkeyKeyCode, QVariant::fromValue(2u)},
                        {Key::HotkeyModifiers, QVariant::fromValue(4608u)}});
            config.set(Key::HoldToTalk, true);
            QCOMPARE(config.get<bool>(Key::HoldToTalk), true);
            QCOMPARE(config.get<QString>(Key::SelectedLanguage), QStringLiteral("de"));
            QCOMPARE(config.get<quint32>(Key::HotkeyModifiers), 4608u);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArrayList lines = file.readAll().split('\n');
        for (const char *expected : {"selectedLanguage=de", "hotkeyKeyCode=2", "hotkeyModifiers=4608", "holdToTalk=true"})
            QVERIFY2(lines.contains(expected), expected);

        const Config reopened(path);
        QCOMPARE(reopened.get<QString>(Key::SelectedLanguage), QStringLiteral("de"));
        QCOMPARE(reopened.get<quint32>(Key::HotkeyKeyCode), 2u);
        QCOMPARE(reopened.get<quint32>(Key::HotkeyModifiers), 4608u);
        QCOMPARE(reopened.get<bool>(Key::HoldToTalk), true);
        QVERIFY(reopened.droppedKeys().isEmpty());
    }

    // The user's file as earlier releases wrote it (the shortcut, the language; the proxy
    // address added by hand), in the place they wrote it, read by the parts that use it.
    void fileOfEarlierReleases()
    {
        const QString path = writeFile(QStringLiteral("config/Voxendo/Voxendo.conf"),
                                       "[General]\n"
                                       "hotkeyKeyCode=2\n"
                                       "hotkeyModifiers=4608\n"
                                       "proxyURL=https://proxy.example.com\n"
                                       "selectedLanguage=fr\n");
        QCOMPARE(Config::shared().fileName(), path);
        QCOMPARE(LanguageSettings::storedLanguage(), QStringLiteral("fr"));
        QCOMPARE(WhisperService::proxyBaseURL(), QStringLiteral("https://proxy.example.com"));
        QCOMPARE(HotkeyShortcut::load(Config::shared()), (HotkeyShortcut{2, 4608}));

        // The Settings tab's choice is what the next read gets, and what the file then holds.
        LanguageSettings::storeLanguage(QStringLiteral("ja"));
        QCOMPARE(Config::shared().get<QString>(Key::SelectedLanguage), QStringLiteral("ja"));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("selectedLanguage"), QVariant(QStringLiteral("ja")));
    }

    // One list: the picker offers these, in this order; the transcription request accepts
    // each of them and a few more, and nothing else.
    void languages()
    {
        const QStringList offeredCodes = {"auto", "en", "ru", "es", "fr", "de", "it", "pt", "ja", "ko", "zh"};
        const QStringList offeredNames = {"Auto-detect", "English", "Russian", "Spanish", "French", "German",
                                          "Italian", "Portuguese", "Japanese", "Korean", "Chinese"};
        QStringList codes, names;
        for (const Languages::Language &language : Languages::offered()) {
            codes << language.code;
            names << language.name;
        }
        QCOMPARE(codes, offeredCodes);
        QCOMPARE(names, offeredNames);

        QSet<QString> accepted(offeredCodes.cbegin(), offeredCodes.cend());
        for (const char *code : {"ar", "hi", "nl", "pl", "tr", "vi", "th", "id", "cs", "ro", "hu",
                                 "el", "da", "fi", "no", "sv", "he", "uk", "bg", "hr", "sk", "sl"})
            accepted.insert(QString::fromLatin1(code));
        QCOMPARE(Languages::accepted(), accepted);
        QCOMPARE(WhisperService::supportedLanguages(), accepted);

        const QVariantList shown = LanguageSettings::languages();
        QCOMPARE(shown.size(), offeredCodes.size());
        QCOMPARE(shown.last().toMap().value("code").toString(), QStringLiteral("zh"));
        QCOMPARE(shown.last().toMap().value("name").toString(), QStringLiteral("Chinese"));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
