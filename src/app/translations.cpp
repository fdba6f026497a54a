#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace voxendo::Translations {

namespace {

// The catalogues are built into the binary, so an installed and a build-tree Voxendo alike find
// them.
constexpr auto ownDirectory = ":/i18n";

QPointer<QTranslator> &installed(int which)
{
    static QPointer<QTranslator> translators[2];
    return translators[which];
}

bool replace(int which, const QLocale &locale, const QString &name, const QString &directory)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (QTranslator *old = installed(which)) {
        app->removeTranslator(old);
        delete old;
    }
    auto *translator = new QTranslator(app);
    if (!translator->load(locale, name, QStringLiteral("_"), directory)) {
        delete translator;
        return false;
    }
    app->installTranslator(translator);
    installed(which) = translator;
    return true;
}

} // namespace

bool install(const QLocale &locale)
{
    // Qt's own texts (standard buttons, context menus of text fields) come from the system's
    // catalogues, which a desktop may not have installed: optional.
    replace(1, locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return replace(0, locale, QStringLiteral("voxendo"), QString::fromLatin1(ownDirectory));
}

} // namespace voxendo::Translations
