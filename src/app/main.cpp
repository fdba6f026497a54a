#include "app/application.h"
#include "app/commandline.h"
#include "app/controlclient.h"
#include "app/controlservice.h"
#include "app/translations.h"
#include "app/updater.h"
#include "common/config.h"
#include "common/memory.h"
#include "common/quitsignals.h"
#include "dictation/appstate.h"
#include "settings_ui/desktoproutes.h"

#include <QApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QTextStream>
#include <QThreadPool>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace voxendo;

int main(int argc, char *argv[])
{
#if defined(__GLIBC__)
    // glibc gives every thread that allocates an arena of its own (up to 8 per core), and each
    // keeps its freed pages. Voxendo's few threads (microphone, encoder, network, D-Bus) allocate
    // little and rarely at once: two arenas hold it all, with less memory kept while idle.
    mallopt(M_ARENA_MAX, 2);
#endif
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    const auto command = CommandLine::parse(arguments);
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
        QTextStream(stdout) << CommandLine::helpText();
        return 0;
    case CommandLine::Action::ShowVersion:
        QTextStream(stdout) << CommandLine::versionText() << '\n';
        return 0;
    case CommandLine::Action::Fail:
        QTextStream(stderr) << command.message << '\n';
        return 2;
    case CommandLine::Action::Control: {
        QCoreApplication app(argc, argv);
        return ControlClient::run(command.controlMethod);
    }
    case CommandLine::Action::Run:
        break;
    }

    // Without any display Qt would abort with a core dump; say what is missing instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QTextStream(stderr) << "voxendo: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY "
                               "is set). Start Voxendo from your desktop session.\n";
        return 1;
    }

    // The pill and the settings window are small 2D scenes that the software renderer draws in
    // a millisecond or two. An OpenGL context per window instead costs tens of MB (a software GL
    // driver loads LLVM) and holds the main thread, which reads the microphone and starts the
    // upload, for tens of ms at every show of the pill. QT_QUICK_BACKEND still picks another.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxendo"));
    QApplication::setApplicationName(QStringLiteral("Voxendo"));
    QApplication::setApplicationVersion(QStringLiteral(VOXENDO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.voxendo.Voxendo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/voxendo/icons/voxendo.svg")));
    Translations::install();
    // Logging out ends Voxendo as Quit does: a recording kept for another try is deleted then.
    // Installed before anything announces the instance, so no signal finds the default action.
    quitOnTerminationSignals(&app);
    // Opening the settings drops what Voxendo cannot have written, before anything reads it.
    for (const QString &key : Config::shared().droppedKeys())
        QTextStream(stderr) << "voxendo: ignoring the setting \"" << key
                            << "\", which Voxendo did not write\n";
    // Closing the settings window leaves Voxendo running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second launch hands over to the running instance: its window comes to the front.
    if (ControlClient::instanceRunning())
        return ControlClient::run(QStringLiteral("Show"));

    // A pool thread left idle wakes once more when it expires (30 s by default): between
    // dictations that is a wake-up long after the work that used it. Let them go soon.
    QThreadPool::globalInstance()->setExpiryTimeout(idlePoolThreadExpiryMs);

    Updater::shared(); // created at launch, like the rest of the shell
    AppState *appState = AppState::shared();
    Application shell(appState, Application::systemSteps());

    ControlService control({[appState] {
                                // Proof that the user bound the command: the Settings tab and
                                // the tooltip stop asking for it.
                                DesktopRoutes::shared()->noteToggleCommand();
                                appState->toggleRecording();
                            },
                            [&shell] { shell.openSettingsWindow(); },
                            [appState] { return appState->statusText(); }});
    QString reason;
    if (!control.registerOnSessionBus(&reason)) {
        // Lost a race with another instance that started at the same moment: hand over.
        if (ControlClient::instanceRunning())
            return ControlClient::run(QStringLiteral("Show"));
        QTextStream(stderr) << "voxendo: remote control unavailable (" << reason
                            << "); `voxendo toggle` will not reach this instance\n";
    }

    shell.start();
    return app.exec();
}
