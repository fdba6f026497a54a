#include "settings_ui/languagesettings.h"

#include "common/config.h"
#include "common/languages.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QVariantMap>

namespace voxendo {

LanguageSettings *LanguageSettings::shared()
{
    static LanguageSettings *instance = new LanguageSettings;
    return instance;
}

LanguageSettings *LanguageSettings::create(QQmlEngine *, QJSEngine *)
{
    LanguageSettings *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QVariantList LanguageSettings::languages()
{
    // Built on each call: the names follow the language installed at the time.
    QVariantList result;
    for (const Languages::Language &language : Languages::offered())
        result.append(QVariantMap{{QStringLiteral("code"), language.code},
                                  {QStringLiteral("name"), QCoreApplication::translate(
                                                               "voxendo::Languages", language.name.toUtf8())}});
    return result;
}

QString LanguageSettings::storedLanguage()
{
    return Config::shared().get<QString>(Config::Key::SelectedLanguage);
}

void LanguageSettings::storeLanguage(const QString &code)
{
    Config::shared().set(Config::Key::SelectedLanguage, code);
}

} // namespace voxendo
