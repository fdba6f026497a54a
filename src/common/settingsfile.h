#pragma once

#include <QString>
#include <QStringList>

namespace voxendo::SettingsFile {

// Voxendo stores only text and numbers in its settings file. A value in one of QSettings' typed
// forms ("@Variant(...)", "@Rect(...)", ...) was written by something else, and reading it
// makes Qt deserialise arbitrary types: a hand-edited or damaged file could then abort the
// process or ask for gigabytes at start-up. Removes such lines from the file at `path` before
// anything reads it and returns the keys removed (empty when the file was left alone).
QStringList dropForeignValues(const QString &path);

} // namespace voxendo::SettingsFile
