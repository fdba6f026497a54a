#pragma once

#include "platform/texttyper.h"

#include <memory>

namespace voxendo::platform {

// The text typer for this session, or none where nothing could type for us (X11 pastes instead).
std::unique_ptr<TextTyper> createTextTyper();

} // namespace voxendo::platform
