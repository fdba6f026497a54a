#pragma once

#include "common/status.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace voxendo::platform {

// The microphone while it records: 16 kHz, mono, 16-bit native-endian samples. Made by
// AudioInputProvider::startCapture on the main thread; deleting it closes the microphone.
// Signals arrive on the main thread. It must not outlive its provider.
class AudioCapture : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes what has been captured since the last read (possibly nothing).
    virtual QByteArray read() = 0;
    // The input recorded from, for the log.
    virtual QString inputName() const = 0;

Q_SIGNALS:
    // New audio can be read.
    void readyRead();
    // The input or the sound server went away: no more audio follows, but what arrived
    // before can still be read. Emitted at most once.
    void lost(const QString &reason);
};

// Opens the microphone the desktop has chosen (its default input).
class AudioInputProvider
{
public:
    // Failure codes of checkInput and startCapture.
    static constexpr int kNoInput = 1;     // no sound server, or no input device on it
    static constexpr int kStartFailed = 2; // any other reason

    virtual ~AudioInputProvider() = default;

    // Whether an input is usable now. Main thread; may wait briefly for the sound server.
    virtual Status checkInput() = 0;

    // Starts capturing from the default input. Main thread. Answers promptly: a missing sound
    // server is a failure at once, never a wait.
    virtual Result<std::unique_ptr<AudioCapture>> startCapture() = 0;
};

// The desktop's provider (PulseAudio, or PipeWire through its PulseAudio interface).
std::unique_ptr<AudioInputProvider> createAudioInputProvider();

// Failure codes of describeDefaultInput().
inline constexpr int kNoSoundServer = 3; // nothing answers (sound server not running)
// AudioInputProvider::kNoInput: the server has no microphone to record from.

// The description of the input the desktop records from (its default source, as the sound
// settings name it). A short query of its own, independent of any capture; it blocks for up to
// a few seconds on a server that hangs, so call it off the UI thread.
Result<QString> describeDefaultInput();

} // namespace voxendo::platform
