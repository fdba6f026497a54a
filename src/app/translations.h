#pragma once

#include <QLocale>

namespace voxendo::Translations {

// Puts the window, the tray and the messages into the language of `locale` (by default the
// desktop's: LANGUAGE, LC_ALL, LC_MESSAGES, LANG), together with Qt's own texts when the system
// has them. Replaces what an earlier call installed. Returns whether Voxendo has a translation
// for that language; without one everything stays in English.
bool install(const QLocale &locale = QLocale());

} // namespace voxendo::Translations
