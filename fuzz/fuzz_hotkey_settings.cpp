// The stored shortcut: the input is the settings file as a user or another program may have
// left it. Whatever it holds, load() gives a shortcut that saves and loads back the same, or none.
#include "fuzzsupport.h"
#include "common/config.h"
#include "shortcut/hotkeyshortcut.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace voxendo;

namespace {
QTemporaryDir *scratch = nullptr;
quint64 runs = 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    // The settings file may name any stored type (@Variant), images included; the app reads it
    // with a GUI application present, and so does this.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_hotkey_settings";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    scratch = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // One name for every run: QSettings keeps a cache entry per file name it has seen. Its
    // cache is keyed on size and time too, so each run's content is read afresh.
    const QString path = scratch->filePath(QStringLiteral("Voxendo.conf"));
    ++runs;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(input);
    }
    // As at start-up, the settings table drops values in a typed form Voxendo never writes
    // before anything reads them.
    std::optional<HotkeyShortcut> loaded;
    {
        const Config config(path);
        loaded = HotkeyShortcut::load(config);
    }
    if (loaded) {
        (void)loaded->displayString();
        (void)loaded->isValid();
        Config config(path);
        loaded->save(config);
        const Config reread(path);
        FUZZ_CHECK(HotkeyShortcut::load(reread) == loaded);
    }
    QFile::remove(path);
    // The JSON record form of the same value.
    if (const auto fromJson = HotkeyShortcut::fromJson(QJsonDocument::fromJson(input).object()))
        FUZZ_CHECK(HotkeyShortcut::fromJson(fromJson->toJson()) == fromJson);
    return 0;
}
