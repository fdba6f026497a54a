#pragma once

#include "platform/audioinput.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

struct pa_context;
struct pa_threaded_mainloop;

namespace voxendo::platform {

// Captures with libpulse (PipeWire answers the same protocol) from the server's default source,
// the one the user chose in the desktop's sound settings. One context on libpulse's own thread
// stays connected while Voxendo runs, so a start costs one record stream; the microphone itself
// is only open during a take. When the server goes away (a crash, a restart, a user switch) a
// new context is made after a short back-off, as soon as the server's socket appears again,
// and at once when a start asks for one, so recording works again without any action from the
// user and a press right after a restart finds a connection ready.
class PulseAudioInputProvider final : public QObject, public AudioInputProvider
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFirstRetryDelay{250};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{4000};
    // How long a start waits for a server that is there but slow to answer.
    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};

    // Records from `source` when given (a PulseAudio source name), else the default source.
    explicit PulseAudioInputProvider(QByteArray source = {});
    ~PulseAudioInputProvider() override;

    Status checkInput() override;
    Result<std::unique_ptr<AudioCapture>> startCapture() override;
    void startCaptureEarly() override;
    void dropEarlyCapture() override;
    void setPreferredInput(const QByteArray &name) override;
    static constexpr std::chrono::milliseconds kEarlyStartLife{1000};

    // True while connected to the sound server. Main thread.
    bool isConnected() const { return m_connected; }

    // ---- the user's choice of input -------------------------------------------------------
    // The list follows the server's events on the kept context (no polling); a source given to
    // the constructor is used as it is, never replaced by the default.
    AudioInputList *inputList() override { return &m_inputList; }
    Result<std::unique_ptr<LevelMeter>> openLevelMeter(const QByteArray &name) override;

Q_SIGNALS:
    void connectedChanged(bool connected);

private:
    // Everything named ...Locked runs with libpulse's lock held.
    void connectLocked();
    void dropContextLocked();
    // A ready context, connecting first if there is none; false (with `why`) if the server
    // cannot be reached.
    bool readyContextLocked(QString *why);
    bool waitLocked(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    void onContextChanged(); // main thread
    void retry();
    // Watches the directory of the server's local socket (no wake-ups while nothing changes),
    // so a restarted server is reconnected to the moment it listens again. Main thread.
    void watchServerSocket(const QString &socketPath);
    void onServerDirectoryChanged();

    static void onContextState(pa_context *context, void *self);

    // Asks the server for its inputs and default; the answer reaches m_inputList on the main
    // thread. A scan asked for while one runs follows it.
    void scanInputsLocked();
    void finishScanLocked();
    static void onServerEvent(pa_context *context, int type, uint32_t index, void *self);

    const QByteArray m_source;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_connected = false;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_retryDelay = kFirstRetryDelay;
    QFileSystemWatcher m_serverWatch;
    // The stream asked for by startCaptureEarly (a PulseAudioCapture), for the input then chosen;
    // with libpulse's lock held, since the early start may come on another thread.
    std::unique_ptr<AudioCapture> m_early;
    QByteArray m_earlyFor;
    QByteArray m_earlyPreferred; // preferredInput(), for that thread
    QTimer m_earlyExpiry;
    QString m_socketPath;

    AudioInputList m_inputList;
    // The scan under way, on libpulse's thread (its lock held).
    int m_scanPending = 0;
    bool m_scanAgain = false;
    QList<AudioInputDevice> m_scanInputs;
    QByteArray m_scanDefault;
};

} // namespace voxendo::platform
