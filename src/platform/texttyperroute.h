#pragma once

#include "platform/keysender.h"
#include "platform/texttyper.h"

#include <QString>

#include <memory>

namespace voxendo::platform {

// The text typer for this session, or none where nothing could type for us (X11 pastes instead).
std::unique_ptr<TextTyper> createTextTyper();

// How this session's key sender or typer reaches other applications, in words for the user
// ("XTest (X11)", "Virtual keyboard (wlroots)", ...).
QString routeName(KeySender &sender);
QString routeName(TextTyper &typer);

// Whether the user refused the desktop's permission to send keys (the RemoteDesktop portal's
// dialog). Until asked again, pasting or typing through it fails.
bool syntheticInputRefused();
// Asks the desktop for that permission again now (it shows its dialog); false where there is
// nothing to ask.
bool askForSyntheticInputAgain();

} // namespace voxendo::platform
