#pragma once

#include "common/status.h"

#include <QByteArray>
#include <QList>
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

// ---- choosing the input ---------------------------------------------------------------------

// One input the sound server offers to record from (a microphone, not the monitor of an
// output).
struct AudioInputDevice
{
    QByteArray name;     // the server's name for it, stable across reconnects and restarts
    QString description; // as the sound settings show it
    friend bool operator==(const AudioInputDevice &, const AudioInputDevice &) = default;
};

// The server's inputs as they are now, kept current by the provider that owns it. Main thread.
class AudioInputList : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QList<AudioInputDevice> inputs() const { return m_inputs; }
    // The name of the desktop's default input; empty when unknown.
    QByteArray defaultInput() const { return m_default; }
    // The server has answered since the last (re)connection.
    bool isKnown() const { return m_known; }
    // The input named `name`, if the server has it.
    const AudioInputDevice *find(const QByteArray &name) const
    {
        for (const AudioInputDevice &input : m_inputs) {
            if (input.name == name)
                return &input;
        }
        return nullptr;
    }

    // For the provider: the server's latest answer, or unknown (no connection).
    void update(QList<AudioInputDevice> inputs, QByteArray defaultInput, bool known)
    {
        if (inputs == m_inputs && defaultInput == m_default && known == m_known)
            return;
        m_inputs = std::move(inputs);
        m_default = std::move(defaultInput);
        m_known = known;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    QList<AudioInputDevice> m_inputs;
    QByteArray m_default;
    bool m_known = false;
};

// A live peak level of one input, for a meter the user watches. Opening it opens the input;
// deleting it closes it. Main thread.
class LevelMeter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The loudest sample since the previous report, 0..1.
    virtual double level() const = 0;

Q_SIGNALS:
    void levelChanged(double level);
    // The input went away; no more levels follow.
    void lost();
};

// Opens the microphone the desktop has chosen (its default input), or the one the user chose
// in Voxendo while it is there.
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

    // A start is moments away (the shortcut was pressed): the provider may ask the server for the
    // stream now, without waiting, so that startCapture finds it opening or open, and its audio
    // from this moment is kept. One not taken up by startCapture soon is closed. Any thread (the
    // shortcut's own, at the press); answers at once.
    virtual void startCaptureEarly() {}
    // The start asked for above will not come (it failed before it needed the input): the early
    // stream, if any, is closed now. Main thread.
    virtual void dropEarlyCapture() {}

    // The input the next take records from: an input's name, or empty for the desktop's
    // default. A take that starts while that input is absent records from the default. Main
    // thread.
    virtual void setPreferredInput(const QByteArray &name) { m_preferredInput = name; }
    QByteArray preferredInput() const { return m_preferredInput; }

    // The server's inputs, followed live; null where this provider cannot list them.
    virtual AudioInputList *inputList() { return nullptr; }

    // A level meter on the input `name` (empty: the default), at a low rate. Answers at once;
    // the levels follow once the server has opened the input.
    virtual Result<std::unique_ptr<LevelMeter>> openLevelMeter(const QByteArray &name)
    {
        Q_UNUSED(name);
        return Result<std::unique_ptr<LevelMeter>>::failure(
            Status::failure(kStartFailed, QStringLiteral("Levels cannot be shown for this input")));
    }

private:
    QByteArray m_preferredInput;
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
