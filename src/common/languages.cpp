#include "common/languages.h"

namespace voxendo::Languages {

namespace {

// One table for the picker and the service: a row with a name is offered, in this order;
// every row is accepted.
struct Row
{
    const char *code;
    const char *name;
};

// The names are English here; the picker shows them in the reader's language.
constexpr Row rows[] = {
    {"auto", QT_TRANSLATE_NOOP("voxendo::Languages", "Auto-detect")},
    {"en", QT_TRANSLATE_NOOP("voxendo::Languages", "English")},
    {"ru", QT_TRANSLATE_NOOP("voxendo::Languages", "Russian")},
    {"es", QT_TRANSLATE_NOOP("voxendo::Languages", "Spanish")},
    {"fr", QT_TRANSLATE_NOOP("voxendo::Languages", "French")},
    {"de", QT_TRANSLATE_NOOP("voxendo::Languages", "German")},
    {"it", QT_TRANSLATE_NOOP("voxendo::Languages", "Italian")},
    {"pt", QT_TRANSLATE_NOOP("voxendo::Languages", "Portuguese")},
    {"ja", QT_TRANSLATE_NOOP("voxendo::Languages", "Japanese")},
    {"ko", QT_TRANSLATE_NOOP("voxendo::Languages", "Korean")},
    {"zh", QT_TRANSLATE_NOOP("voxendo::Languages", "Chinese")},
    {"ar", nullptr}, {"hi", nullptr}, {"nl", nullptr}, {"pl", nullptr}, {"tr", nullptr},
    {"vi", nullptr}, {"th", nullptr}, {"id", nullptr}, {"cs", nullptr}, {"ro", nullptr},
    {"hu", nullptr}, {"el", nullptr}, {"da", nullptr}, {"fi", nullptr}, {"no", nullptr},
    {"sv", nullptr}, {"he", nullptr}, {"uk", nullptr}, {"bg", nullptr}, {"hr", nullptr},
    {"sk", nullptr}, {"sl", nullptr},
};

} // namespace

const QList<Language> &offered()
{
    static const QList<Language> list = [] {
        QList<Language> result;
        for (const Row &row : rows) {
            if (row.name)
                result.append({QString::fromLatin1(row.code), QString::fromLatin1(row.name)});
        }
        return result;
    }();
    return list;
}

const QSet<QString> &accepted()
{
    static const QSet<QString> codes = [] {
        QSet<QString> result;
        for (const Row &row : rows)
            result.insert(QString::fromLatin1(row.code));
        return result;
    }();
    return codes;
}

} // namespace voxendo::Languages
