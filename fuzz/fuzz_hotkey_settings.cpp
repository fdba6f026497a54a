// The stored shortcut: the input is the settings file as a user or another program may have
// left it. Whatever it holds, load() gives a shortcut that saves and loads back the same, or none.
#include "fuzzsupport.h"
#include "shortcut/hotkeyshortcut.h"

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

using namespace voxendo;

namespace {
QTemporaryDir *scratch = nullptr;
quint64 runs = 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    scratch = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // A new name each run: QSettings caches what it parsed per file.
    const QString path = scratch->filePath(QStringLiteral("Voxendo-%1.conf").arg(++runs));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(input);
    }
    std::optional<HotkeyShortcut> loaded;
    {
        const QSettings settings(path, QSettings::IniFormat);
        loaded = HotkeyShortcut::load(settings);
    }
    if (loaded) {
        (void)loaded->displayString();
        (void)loaded->isValid();
        QSettings settings(path, QSettings::IniFormat);
        loaded->save(settings);
        const QSettings reread(path, QSettings::IniFormat);
        FUZZ_CHECK(HotkeyShortcut::load(reread) == loaded);
    }
    QFile::remove(path);
    // The JSON record form of the same value.
    if (const auto fromJson = HotkeyShortcut::fromJson(QJsonDocument::fromJson(input).object()))
        FUZZ_CHECK(HotkeyShortcut::fromJson(fromJson->toJson()) == fromJson);
    return 0;
}
