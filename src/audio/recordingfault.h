#pragma once

namespace voxendo {

// Why a recording could not start, or ended before it was stopped.
enum class RecordingFault {
    NoInput,     // no usable microphone or no sound server: nothing is recorded
    InputLost,   // the microphone or the sound server went away during the take
    NoSpace,     // the disk is full
    WriteFailed, // any other write error of the recording file
    StartFailed, // any other reason the recording could not start
};

} // namespace voxendo
