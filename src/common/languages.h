#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace voxendo::Languages {

// Transcription languages: "auto" (the service detects the language) or an ISO 639-1 code.
inline const QString automatic = QStringLiteral("auto");

struct Language
{
    QString code;
    QString name; // as the picker shows it
};

// The languages the Settings tab offers, in the picker's order, "auto" first.
const QList<Language> &offered();

// Every code the transcription service accepts, in lower case: the offered ones and more.
// A stored code outside offered() but in here (put there by hand) still transcribes.
const QSet<QString> &accepted();

} // namespace voxendo::Languages
