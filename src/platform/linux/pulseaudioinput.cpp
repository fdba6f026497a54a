#include "platform/linux/pulseaudioinput.h"

#include "common/logging.h"
#include "common/trace.h"

#include <QFileInfo>
#include <QMutex>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace std::chrono_literals;

namespace voxendo::platform {
namespace {

constexpr uint32_t kSampleRate = 16000;
// 10 ms per read during a take: 100 wake-ups a second, and only while recording.
constexpr uint32_t kFragmentBytes = kSampleRate * 2 / 100;
// The first audio arrives about one fragment after the start: the stream opens with 2 ms ones,
// so the press is answered by audio at once, and widens to kFragmentBytes after the first read.
constexpr uint32_t kFirstFragmentBytes = kSampleRate * 2 / 500;

void signalLoop(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

QString errorText(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// Detaches our callbacks before letting go, so none runs on a stream that is being dropped.
// Called with the main loop's lock held.
void closeRecordStream(pa_stream *&stream)
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING)
        pa_stream_disconnect(stream);
    pa_stream_unref(std::exchange(stream, nullptr));
}

// One take's record stream. The stream lives on libpulse's thread; audio is queued here and
// announced to the main thread, which reads it.
class PulseAudioCapture final : public AudioCapture
{
public:
    explicit PulseAudioCapture(pa_threaded_mainloop *loop) : m_loop(loop) {}
    ~PulseAudioCapture() override
    {
        pa_threaded_mainloop_lock(m_loop);
        closeLocked();
        pa_threaded_mainloop_unlock(m_loop);
    }

    QByteArray read() override
    {
        QMutexLocker lock(&m_mutex);
        m_announced = false;
        return std::exchange(m_audio, QByteArray());
    }

    QString inputName() const override { return m_name; }

    pa_stream *openLocked(pa_context *context, const QByteArray &source)
    {
        pa_sample_spec spec{PA_SAMPLE_S16NE, kSampleRate, 1};
        m_stream = pa_stream_new(context, "Dictation", &spec, nullptr);
        if (!m_stream)
            return nullptr;
        pa_stream_set_state_callback(m_stream, &PulseAudioCapture::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseAudioCapture::onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = kFirstFragmentBytes;
        if (pa_stream_connect_record(m_stream, source.isEmpty() ? nullptr : source.constData(), &attr,
                                     PA_STREAM_ADJUST_LATENCY)
            < 0) {
            closeLocked();
            return nullptr;
        }
        return m_stream;
    }

    pa_stream *streamLocked() const { return m_stream; }

    // The stream is recording and startCapture hands it out: from now on its end is a loss, and
    // its audio, kept since the stream opened, is announced.
    void startedLocked()
    {
        m_live = true;
        if (const char *device = pa_stream_get_device_name(m_stream))
            m_name = QString::fromUtf8(device);
        QMutexLocker lock(&m_mutex);
        m_handedOut = true;
        if (!m_audio.isEmpty() && !std::exchange(m_announced, true))
            announce(this);
    }

    void closeLocked() { closeRecordStream(m_stream); }

private:
    // libpulse's thread, with its lock held. Queued calls to this object are dropped by Qt if
    // it is deleted first, and no callback runs once the destructor has cleared them.
    static void onState(pa_stream *stream, void *self)
    {
        auto *p = static_cast<PulseAudioCapture *>(self);
        pa_threaded_mainloop_signal(p->m_loop, 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && p->m_live && !p->m_lost) {
            p->m_lost = true;
            const QString reason = errorText(pa_stream_get_context(stream));
            QMetaObject::invokeMethod(p, [p, reason] { Q_EMIT p->lost(reason); }, Qt::QueuedConnection);
        }
    }

    static void onRead(pa_stream *stream, size_t, void *self)
    {
        auto *p = static_cast<PulseAudioCapture *>(self);
        QByteArray audio;
        for (;;) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            // A hole (data lost by the server) is kept as silence, so the timing stays true.
            if (data)
                audio.append(static_cast<const char *>(data), qsizetype(bytes));
            else
                audio.append(qsizetype(bytes), '\0');
            pa_stream_drop(stream);
        }
        if (audio.isEmpty())
            return;
        if (!std::exchange(p->m_flowing, true)) {
            trace("first-frame"); // the moment audio is ours, whatever the main thread is doing
            if (const pa_buffer_attr *current = pa_stream_get_buffer_attr(stream)) {
                pa_buffer_attr attr = *current;
                attr.fragsize = kFragmentBytes;
                if (pa_operation *op = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr))
                    pa_operation_unref(op);
            }
        }
        QMutexLocker lock(&p->m_mutex);
        p->m_audio.append(audio);
        if (p->m_handedOut && !std::exchange(p->m_announced, true))
            announce(p);
    }

    static void announce(PulseAudioCapture *p)
    {
        QMetaObject::invokeMethod(p, [p] { Q_EMIT p->readyRead(); }, Qt::QueuedConnection);
    }

    pa_threaded_mainloop *const m_loop;
    pa_stream *m_stream = nullptr;
    QString m_name;
    bool m_live = false;
    bool m_lost = false;
    bool m_flowing = false; // audio has arrived
    QMutex m_mutex; // guards the three below, shared with the main thread
    QByteArray m_audio;
    bool m_announced = false;
    bool m_handedOut = false; // an early stream has nobody to tell yet
};

// ---- the level meter of the Settings tab ------------------------------------------------------
// The server computes the peaks (PA_STREAM_PEAK_DETECT): at kMeterRate a second it hands over
// one float per period, the loudest sample in it, so watching the level costs next to nothing.
constexpr uint32_t kMeterRate = 25;

class PulseAudioLevelMeter final : public LevelMeter
{
public:
    explicit PulseAudioLevelMeter(pa_threaded_mainloop *loop) : m_loop(loop) {}
    ~PulseAudioLevelMeter() override
    {
        pa_threaded_mainloop_lock(m_loop);
        closeLocked();
        pa_threaded_mainloop_unlock(m_loop);
    }

    double level() const override { return m_level; }

    bool openLocked(pa_context *context, const QByteArray &source)
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kMeterRate, 1};
        m_stream = pa_stream_new(context, "Level meter", &spec, nullptr);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(m_stream, &PulseAudioLevelMeter::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseAudioLevelMeter::onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = sizeof(float);
        if (pa_stream_connect_record(m_stream, source.isEmpty() ? nullptr : source.constData(), &attr,
                                     pa_stream_flags_t(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY
                                                       | PA_STREAM_DONT_MOVE))
            < 0) {
            closeLocked();
            return false;
        }
        return true;
    }

private:
    void closeLocked() { closeRecordStream(m_stream); }

    // libpulse's thread, with its lock held; see PulseAudioCapture for why the queued calls are
    // safe.
    static void onState(pa_stream *stream, void *self)
    {
        auto *p = static_cast<PulseAudioLevelMeter *>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !std::exchange(p->m_lost, true))
            QMetaObject::invokeMethod(p, [p] { Q_EMIT p->lost(); }, Qt::QueuedConnection);
    }

    static void onRead(pa_stream *stream, size_t, void *self)
    {
        auto *p = static_cast<PulseAudioLevelMeter *>(self);
        float peak = -1;
        for (;;) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            if (data) {
                const auto *values = static_cast<const float *>(data);
                for (size_t i = 0; i < bytes / sizeof(float); ++i)
                    peak = std::max(peak, std::abs(values[i]));
            }
            pa_stream_drop(stream);
        }
        if (peak < 0)
            return;
        const double level = std::min(1.0, double(peak));
        QMetaObject::invokeMethod(p, [p, level] {
            p->m_level = level;
            Q_EMIT p->levelChanged(level);
        }, Qt::QueuedConnection);
    }

    pa_threaded_mainloop *const m_loop;
    pa_stream *m_stream = nullptr;
    bool m_lost = false; // libpulse's thread
    double m_level = 0;  // main thread
};

} // namespace

std::unique_ptr<AudioInputProvider> createAudioInputProvider()
{
    return std::make_unique<PulseAudioInputProvider>();
}

PulseAudioInputProvider::PulseAudioInputProvider(QByteArray source) : m_source(std::move(source))
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PulseAudioInputProvider::retry);
    // A press that did not start a take after all leaves the microphone open this long at most.
    m_earlyExpiry.setSingleShot(true);
    m_earlyExpiry.setInterval(kEarlyStartLife);
    connect(&m_earlyExpiry, &QTimer::timeout, this, &PulseAudioInputProvider::dropEarlyCapture);
    connect(&m_serverWatch, &QFileSystemWatcher::directoryChanged, this,
            &PulseAudioInputProvider::onServerDirectoryChanged);
    // Where a local server listens unless told otherwise; replaced by the address the context
    // really used once it connects.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && !runtime.isEmpty())
        watchServerSocket(runtime + QStringLiteral("/pulse/native"));
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
        qCWarning(lcPlatform) << "Could not start the PulseAudio event thread";
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    connectLocked();
    pa_threaded_mainloop_unlock(m_loop);
}

PulseAudioInputProvider::~PulseAudioInputProvider()
{
    if (!m_loop)
        return;
    dropEarlyCapture();
    pa_threaded_mainloop_lock(m_loop);
    dropContextLocked();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop); // joins the thread: no callback runs after this
    pa_threaded_mainloop_free(m_loop);
}

void PulseAudioInputProvider::connectLocked()
{
    dropContextLocked();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Voxendo");
    if (!m_context)
        return;
    trace("sound-server-connecting");
    pa_context_set_state_callback(m_context, &PulseAudioInputProvider::onContextState, this);
    // Never spawn a server of our own: without one there is no microphone to record from.
    // A refused connection ends in the failed state, which the callback reports.
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseAudioInputProvider::dropContextLocked()
{
    if (!m_context)
        return;
    // Operations of a disconnected context are cancelled without their callbacks.
    m_scanPending = 0;
    m_scanAgain = false;
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(std::exchange(m_context, nullptr));
}

bool PulseAudioInputProvider::waitLocked(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(timeout.count()) * 1000;
    while (!done()) {
        const pa_usec_t now = pa_rtclock_now();
        if (now >= deadline || !m_context)
            return false;
        // Wakes the wait at the deadline; every state change of ours signals too.
        pa_time_event *alarm = pa_context_rttime_new(m_context, deadline, &signalLoop, m_loop);
        pa_threaded_mainloop_wait(m_loop);
        if (alarm)
            pa_threaded_mainloop_get_api(m_loop)->time_free(alarm);
    }
    return true;
}

bool PulseAudioInputProvider::readyContextLocked(QString *why)
{
    if (!m_loop) {
        *why = QStringLiteral("The sound system could not be used");
        return false;
    }
    const auto state = [this] { return m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED; };
    if (state() == PA_CONTEXT_FAILED || state() == PA_CONTEXT_TERMINATED)
        connectLocked(); // the server may be back already: no need to wait for the next retry
    const bool settled = waitLocked(
        [&] { return state() == PA_CONTEXT_READY || state() == PA_CONTEXT_FAILED || state() == PA_CONTEXT_TERMINATED; },
        kAnswerTimeout);
    if (state() == PA_CONTEXT_READY)
        return true;
    *why = settled ? QStringLiteral("No sound server is running")
                   : QStringLiteral("The sound server does not answer");
    return false;
}

Status PulseAudioInputProvider::checkInput()
{
    if (!m_loop)
        return Status::failure(kNoInput, QStringLiteral("The sound system could not be used"));
    pa_threaded_mainloop_lock(m_loop);
    QString why;
    if (!readyContextLocked(&why)) {
        pa_threaded_mainloop_unlock(m_loop);
        return Status::failure(kNoInput, why);
    }

    struct Query
    {
        pa_threaded_mainloop *loop;
        QByteArray name;
        bool found = false;
    } query{m_loop, m_source};
    const auto runLocked = [this](pa_operation *op) {
        if (!op)
            return;
        waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kAnswerTimeout);
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
    };
    if (query.name.isEmpty()) {
        runLocked(pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *q) {
                auto *query = static_cast<Query *>(q);
                if (info && info->default_source_name)
                    query->name = info->default_source_name;
                pa_threaded_mainloop_signal(query->loop, 0);
            },
            &query));
    }
    if (!query.name.isEmpty()) {
        runLocked(pa_context_get_source_info_by_name(
            m_context, query.name.constData(),
            [](pa_context *, const pa_source_info *info, int eol, void *q) {
                auto *query = static_cast<Query *>(q);
                if (info && eol == 0)
                    query->found = true;
                if (eol != 0)
                    pa_threaded_mainloop_signal(query->loop, 0);
            },
            &query));
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (!query.found)
        return Status::failure(kNoInput, QStringLiteral("No microphone is available"));
    return Status::success();
}

void PulseAudioInputProvider::startCaptureEarly()
{
    if (!m_loop)
        return;
    bool opened = false;
    pa_threaded_mainloop_lock(m_loop);
    // Only on a connection that is ready: anything else is startCapture's to wait for or report.
    if (!m_early && m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
        auto capture = std::make_unique<PulseAudioCapture>(m_loop);
        const QByteArray preferred = m_source.isEmpty() ? m_earlyPreferred : QByteArray();
        if (capture->openLocked(m_context, m_source.isEmpty() ? preferred : m_source)) {
            capture->moveToThread(thread()); // read, like every take, on the main thread
            m_early = std::move(capture);
            m_earlyFor = preferred;
            opened = true;
        }
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (opened)
        QMetaObject::invokeMethod(this, [this] { m_earlyExpiry.start(); }, Qt::QueuedConnection);
}

void PulseAudioInputProvider::dropEarlyCapture()
{
    m_earlyExpiry.stop();
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    std::unique_ptr<AudioCapture> early = std::move(m_early);
    pa_threaded_mainloop_unlock(m_loop);
    // Closed by its destructor.
}

void PulseAudioInputProvider::setPreferredInput(const QByteArray &name)
{
    AudioInputProvider::setPreferredInput(name);
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_earlyPreferred = name;
    pa_threaded_mainloop_unlock(m_loop);
}

Result<std::unique_ptr<AudioCapture>> PulseAudioInputProvider::startCapture()
{
    using R = Result<std::unique_ptr<AudioCapture>>;
    if (!m_loop)
        return R::failure(Status::failure(kNoInput, QStringLiteral("The sound system could not be used")));
    m_earlyExpiry.stop();
    pa_threaded_mainloop_lock(m_loop);
    std::unique_ptr<PulseAudioCapture> early(static_cast<PulseAudioCapture *>(m_early.release()));
    QString why;
    if (!readyContextLocked(&why)) {
        if (early)
            early->closeLocked();
        pa_threaded_mainloop_unlock(m_loop);
        return R::failure(Status::failure(kNoInput, why));
    }

    // A source given to the constructor is the only one; the user's choice gives way to the
    // default while it is not plugged in.
    const QByteArray preferred = m_source.isEmpty() ? preferredInput() : QByteArray();
    // An early stream is taken up while it still opens, or is open, on this connection (the
    // server may have gone since), and for the input asked for now.
    std::unique_ptr<PulseAudioCapture> capture;
    pa_stream *stream = nullptr;
    if (early) {
        pa_stream *s = early->streamLocked();
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (pa_stream_get_context(s) == m_context && (st == PA_STREAM_CREATING || st == PA_STREAM_READY)
            && preferred == m_earlyFor) {
            capture = std::move(early);
            stream = s;
        } else {
            early->closeLocked();
        }
    }
    if (!capture) {
        capture = std::make_unique<PulseAudioCapture>(m_loop);
        stream = capture->openLocked(m_context, m_source.isEmpty() ? preferred : m_source);
    }
    const auto state = [&] { return stream ? pa_stream_get_state(stream) : PA_STREAM_FAILED; };
    waitLocked([&] { return state() != PA_STREAM_CREATING; }, kAnswerTimeout);
    if (!preferred.isEmpty() && state() == PA_STREAM_FAILED && pa_context_errno(m_context) == PA_ERR_NOENTITY) {
        qCInfo(lcPlatform) << "The chosen input" << preferred << "is not there; recording from the default";
        capture->closeLocked();
        stream = capture->openLocked(m_context, {});
        waitLocked([&] { return state() != PA_STREAM_CREATING; }, kAnswerTimeout);
    }

    Status failure;
    if (state() == PA_STREAM_READY) {
        trace("stream-ready"); // the server records into the stream from here on
        capture->startedLocked();
    } else if (state() == PA_STREAM_CREATING) {
        failure = Status::failure(kStartFailed, QStringLiteral("The sound server did not open the microphone in time"));
    } else if (pa_context_errno(m_context) == PA_ERR_NOENTITY) {
        failure = Status::failure(kNoInput, QStringLiteral("No microphone is available"));
    } else {
        failure = Status::failure(kStartFailed,
                                  QStringLiteral("The microphone could not be opened: %1").arg(errorText(m_context)));
    }
    if (!failure.ok())
        capture->closeLocked();
    pa_threaded_mainloop_unlock(m_loop);
    if (!failure.ok())
        return R::failure(failure);
    return R::success(std::move(capture));
}

void PulseAudioInputProvider::onContextState(pa_context *context, void *self)
{
    // libpulse's thread: wake a waiting start, and let the main thread look at the new state.
    auto *p = static_cast<PulseAudioInputProvider *>(self);
    pa_threaded_mainloop_signal(p->m_loop, 0);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
        // Inputs plugged in or out, and a new default, are told to us as they happen.
        pa_context_set_subscribe_callback(
            context,
            [](pa_context *c, pa_subscription_event_type_t type, uint32_t index, void *self) {
                onServerEvent(c, int(type), index, self);
            },
            p);
        if (pa_operation *op = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(op);
        p->scanInputsLocked();
    }
    QMetaObject::invokeMethod(p, &PulseAudioInputProvider::onContextChanged, Qt::QueuedConnection);
}

void PulseAudioInputProvider::onContextChanged()
{
    pa_threaded_mainloop_lock(m_loop);
    const pa_context_state_t state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
    const QString error = m_context ? errorText(m_context) : QString();
    QString server;
    if (state == PA_CONTEXT_READY && pa_context_is_local(m_context) > 0)
        server = QString::fromUtf8(pa_context_get_server(m_context));
    pa_threaded_mainloop_unlock(m_loop);
    if (server.startsWith(QLatin1String("unix:")))
        server.remove(0, 5);
    if (server.startsWith(QLatin1Char('/')))
        watchServerSocket(server);

    const bool connected = state == PA_CONTEXT_READY;
    const bool gone = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    if (connected) {
        m_retryTimer.stop();
        m_retryDelay = kFirstRetryDelay;
    } else if (gone && !m_retryTimer.isActive()) {
        m_retryTimer.start(m_retryDelay);
        m_retryDelay = std::min(m_retryDelay * 2, kLongestRetryDelay);
    }
    if (connected == m_connected || (!connected && !gone))
        return;
    m_connected = connected;
    if (!connected)
        m_inputList.update({}, {}, false); // a new connection scans again
    trace(connected ? "sound-server-connected" : "sound-server-lost");
    if (connected)
        qCInfo(lcPlatform) << "Connected to the sound server";
    else
        qCInfo(lcPlatform) << "No connection to the sound server:" << error;
    Q_EMIT connectedChanged(connected);
}

// ---- the server's inputs, and the level meter ------------------------------------------------

void PulseAudioInputProvider::onServerEvent(pa_context *, int type, uint32_t, void *self)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A source's changes of state (running, idle) come with every take: only what changes the
    // list, or the default, is worth a scan.
    if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        static_cast<PulseAudioInputProvider *>(self)->scanInputsLocked();
}

void PulseAudioInputProvider::scanInputsLocked()
{
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    if (m_scanPending > 0) {
        m_scanAgain = true;
        return;
    }
    m_scanInputs.clear();
    m_scanDefault.clear();
    m_scanPending = 2;
    pa_operation *server = pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *self) {
            auto *p = static_cast<PulseAudioInputProvider *>(self);
            if (info && info->default_source_name)
                p->m_scanDefault = info->default_source_name;
            p->finishScanLocked();
        },
        this);
    if (server)
        pa_operation_unref(server);
    else
        --m_scanPending;
    pa_operation *sources = pa_context_get_source_info_list(
        m_context,
        [](pa_context *, const pa_source_info *info, int eol, void *self) {
            auto *p = static_cast<PulseAudioInputProvider *>(self);
            if (eol) {
                p->finishScanLocked();
                return;
            }
            // A sink's monitor records what the speakers play, not a voice.
            if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
                p->m_scanInputs.append({QByteArray(info->name),
                                        QString::fromUtf8(info->description && *info->description
                                                              ? info->description : info->name)});
            }
        },
        this);
    if (sources)
        pa_operation_unref(sources);
    else
        --m_scanPending;
}

void PulseAudioInputProvider::finishScanLocked()
{
    if (--m_scanPending > 0)
        return;
    if (std::exchange(m_scanAgain, false)) {
        scanInputsLocked();
        return;
    }
    QMetaObject::invokeMethod(this, [this, inputs = m_scanInputs, defaultInput = m_scanDefault] {
        m_inputList.update(inputs, defaultInput, true);
    }, Qt::QueuedConnection);
}

Result<std::unique_ptr<LevelMeter>> PulseAudioInputProvider::openLevelMeter(const QByteArray &name)
{
    using R = Result<std::unique_ptr<LevelMeter>>;
    if (!m_loop)
        return R::failure(Status::failure(kNoInput, QStringLiteral("The sound system could not be used")));
    pa_threaded_mainloop_lock(m_loop);
    // Never waits: a meter is only worth showing while the connection is there already.
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        pa_threaded_mainloop_unlock(m_loop);
        return R::failure(Status::failure(kNoInput, QStringLiteral("No sound server is running")));
    }
    auto meter = std::make_unique<PulseAudioLevelMeter>(m_loop);
    const bool opened = meter->openLocked(m_context, name);
    const QString why = opened ? QString() : errorText(m_context);
    pa_threaded_mainloop_unlock(m_loop);
    if (!opened)
        return R::failure(Status::failure(kStartFailed, QStringLiteral("The level could not be measured: %1").arg(why)));
    return R::success(std::move(meter));
}

void PulseAudioInputProvider::retry()
{
    pa_threaded_mainloop_lock(m_loop);
    const pa_context_state_t state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        connectLocked();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseAudioInputProvider::watchServerSocket(const QString &socketPath)
{
    if (socketPath == m_socketPath)
        return;
    if (!m_serverWatch.directories().isEmpty())
        m_serverWatch.removePaths(m_serverWatch.directories());
    m_socketPath = socketPath;
    const QString dir = QFileInfo(socketPath).absolutePath();
    if (QFileInfo(dir).isDir())
        m_serverWatch.addPath(dir);
}

void PulseAudioInputProvider::onServerDirectoryChanged()
{
    if (!m_loop || m_connected || !QFileInfo::exists(m_socketPath))
        return;
    // The server (re)created its socket: connect now rather than at the next back-off step.
    m_retryDelay = kFirstRetryDelay;
    retry();
}

} // namespace voxendo::platform

// ---- the default input's description, for the Settings tab ------------------------------------
// Kept apart from the provider: a private context on a plain main loop of its own, so asking
// costs the capture path nothing and cannot disturb a take.

#include <QDeadlineTimer>
#include <algorithm>
#include <optional>
#include <pulse/mainloop.h>

namespace voxendo::platform {

Result<QString> describeDefaultInput()
{
    struct Query
    {
        pa_mainloop *loop = pa_mainloop_new();
        pa_context *context = nullptr;
        bool answered = false;
        QByteArray sourceName;
        std::optional<QString> description;
        ~Query()
        {
            if (context) {
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
            pa_mainloop_free(loop);
        }
    } query;

    const auto failure = [](int code, const char *message) {
        return Result<QString>::failure(Status::failure(code, QString::fromUtf8(message)));
    };
    const auto serverGone = [&] { return failure(kNoSoundServer, "the sound server is not running"); };
    const auto noInput = [&] {
        return failure(AudioInputProvider::kNoInput, "the sound server has no microphone");
    };

    // A server that accepts the connection but never answers must not hold the caller forever.
    const QDeadlineTimer deadline(3s);
    const auto runUntil = [&](const std::function<bool()> &done) {
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            const qint64 left = std::max<qint64>(1, deadline.remainingTime());
            if (pa_mainloop_prepare(query.loop, int(std::min<qint64>(left, 100)) * 1000) < 0
                || pa_mainloop_poll(query.loop) < 0 || pa_mainloop_dispatch(query.loop) < 0)
                return false;
        }
        return true;
    };

    query.context = pa_context_new(pa_mainloop_get_api(query.loop), "Voxendo");
    if (!query.context || pa_context_connect(query.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return serverGone();
    const auto settled = [&] {
        const pa_context_state_t state = pa_context_get_state(query.context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!runUntil(settled) || pa_context_get_state(query.context) != PA_CONTEXT_READY)
        return serverGone();

    pa_operation *info = pa_context_get_server_info(
        query.context,
        [](pa_context *, const pa_server_info *server, void *data) {
            auto *q = static_cast<Query *>(data);
            if (server && server->default_source_name)
                q->sourceName = server->default_source_name;
            q->answered = true;
        },
        &query);
    if (!info)
        return serverGone();
    pa_operation_unref(info);
    if (!runUntil([&] { return query.answered; }))
        return serverGone();
    if (query.sourceName.isEmpty())
        return noInput();

    query.answered = false;
    pa_operation *source = pa_context_get_source_info_by_name(
        query.context, query.sourceName.constData(),
        [](pa_context *, const pa_source_info *info, int eol, void *data) {
            auto *q = static_cast<Query *>(data);
            if (eol) {
                q->answered = true;
                return;
            }
            // A sink's monitor records what the speakers play, not a voice.
            if (info && info->monitor_of_sink == PA_INVALID_INDEX)
                q->description = QString::fromUtf8(info->description && *info->description
                                                       ? info->description : info->name);
        },
        &query);
    if (!source)
        return serverGone();
    pa_operation_unref(source);
    if (!runUntil([&] { return query.answered; }))
        return serverGone();
    if (!query.description)
        return noInput();
    return Result<QString>::success(*query.description);
}

} // namespace voxendo::platform
