// Another application's clipboard on a Wayland compositor with data-control, for tests (Qt's
// clipboard needs focus there, and wl-copy serves one format per call).
//
//   wlclipboardowner serve FORMAT=FILE...  offers the files' bytes under those formats, in that
//                                          order, prints OWNED and serves until killed or replaced
#include "platform/wayland/datacontrol.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) != QLatin1String("serve"))
        return 2;
    voxendo::platform::ClipboardContents contents;
    for (const QString &argument : args.mid(1)) {
        const qsizetype eq = argument.lastIndexOf(QLatin1Char('=')); // MIME types may hold '='
        QFile file(argument.mid(eq + 1));
        if (eq <= 0 || !file.open(QIODevice::ReadOnly))
            return 2;
        contents.append({argument.left(eq), file.readAll()});
    }
    auto connection = voxendo::platform::DataControl::shared();
    if (!connection->setContents(contents).ok() || !connection->formats().ok())
        return 1;
    QObject::connect(connection.get(), &voxendo::platform::DataControl::ownershipLost, &app, &QCoreApplication::quit);
    std::puts("OWNED");
    std::fflush(stdout);
    return app.exec();
}
