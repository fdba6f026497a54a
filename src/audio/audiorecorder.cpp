#include "audio/audiorecorder.h"

#include "audio/aacencodermodule.h"
#include "audio/recordingencoder.h"
#include "common/config.h"
#include "common/console.h"
#include "common/logging.h"
#include "common/trace.h"
#include "platform/audioinput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace voxendo {
namespace {

void printStartFailure(const QString &reason)
{
    Console::printLine(QStringLiteral("Failed to start recording: ") + reason);
}

// The encoder reports FFmpeg's codes, which are negated errno values for system errors.
RecordingFault writeFault(const voxendo::Status &status)
{
    return status.code == -ENOSPC || status.code == -EDQUOT ? RecordingFault::NoSpace
                                                              : RecordingFault::WriteFailed;
}

} // namespace

struct AudioRecorder::Capture
{
    // The encoder is started once audio flows: opening it loads the encoder module unless it is
    // loaded already, tens of milliseconds of work that would otherwise compete with starting
    // the microphone and delay the first captured frame. Until then the session is 0 and the
    // file waits here.
    quint64 session = 0;
    RecordingFile file;
    QString path;
    std::unique_ptr<platform::AudioCapture> input; // none once capture has ended
    QString inputName;
    QTimer *watchdog = nullptr; // child of the recorder
    QElapsedTimer sinceAudio;   // since the start or the last audio
    bool sawAudio = false;
    bool interrupted = false; // the hook has been called for this take
    double capturedSeconds = 0; // once the input was lost
};

AudioRecorder &AudioRecorder::shared()
{
    static AudioRecorder *instance = [] {
        const QString dir = defaultDirectory();
        if (preparePrivateDirectory(dir).ok())
            removeLeftoverRecordings(dir);
        auto inputs = platform::createAudioInputProvider();
        inputs->setPreferredInput(Config::shared().get<QString>(Config::Key::MicrophoneInput).toUtf8());
        return new AudioRecorder(std::move(inputs), dir, kTimeLimit);
    }();
    return *instance;
}

QString AudioRecorder::defaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("voxendo"));
    // The temporary directory is shared with other users: preparePrivateDirectory refuses a
    // directory of this name that somebody else made.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("voxendo-%1").arg(::geteuid()));
}

voxendo::Status AudioRecorder::preparePrivateDirectory(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        return voxendo::Status::failure(-err, QStringLiteral("Could not create the recordings directory %1: %2")
                                                   .arg(dir, QString::fromLocal8Bit(strerror(err))));
    }
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return voxendo::Status::failure(-ENOTDIR, QStringLiteral("The recordings directory %1 is not a directory")
                                                       .arg(dir));
    }
    if (st.st_uid != ::geteuid()) {
        return voxendo::Status::failure(-EPERM, QStringLiteral("The recordings directory %1 belongs to another user")
                                                     .arg(dir));
    }
    if (st.st_mode & 077) {
        return voxendo::Status::failure(-EPERM, QStringLiteral("The recordings directory %1 is open to other users")
                                                     .arg(dir));
    }
    return voxendo::Status::success();
}

int AudioRecorder::removeLeftoverRecordings(const QString &dir)
{
    // Held until the process ends: while it is, other instances leave this directory alone.
    static std::map<QString, std::unique_ptr<QLockFile>> held;
    const QString key = QDir(dir).absolutePath();
    if (!held.count(key)) {
        auto lock = std::make_unique<QLockFile>(QDir(key).filePath(QStringLiteral(".voxendo.lock")));
        lock->setStaleLockTime(0); // only a lock whose process is gone is stale
        if (!lock->tryLock(0)) {
            qCInfo(lcAudio) << "Another Voxendo records in" << key << "- its recordings are left alone";
            return 0;
        }
        held[key] = std::move(lock);
    }
    int removed = 0;
    const QFileInfoList files =
        QDir(key).entryInfoList({QStringLiteral("voxendo_*.m4a")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    if (removed > 0)
        qCInfo(lcAudio) << "Removed" << removed << "recordings left by an earlier run";
    return removed;
}

AudioRecorder::AudioRecorder(std::unique_ptr<platform::AudioInputProvider> inputs,
                             QString directory, std::chrono::milliseconds timeLimit,
                             std::chrono::milliseconds stallTimeout, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_directory(std::move(directory))
    , m_timeLimit(timeLimit)
    , m_stallTimeout(stallTimeout)
    , m_encoder(new RecordingEncoder(this))
{
    // The encoder module is looked up from the encoder thread; its directories are worked out
    // here, on the recorder's (main) thread, where the application's path may be asked for.
    AacEncoderModule::shared();
    connect(m_encoder, &RecordingEncoder::failed, this, &AudioRecorder::onEncoderFailed);
    connect(m_encoder, &RecordingEncoder::finished, this, &AudioRecorder::onEncoderFinished);
}

AudioRecorder::~AudioRecorder()
{
    m_accessCheck.waitForFinished(); // it reads the input provider

    if (m_active)
        abandon(std::move(m_active));
}

bool AudioRecorder::isRecording() const
{
    return m_active && m_active->input;
}

quint64 AudioRecorder::encoderSession(Capture &capture)
{
    if (capture.session == 0)
        capture.session = m_encoder->begin(std::move(capture.file));
    return capture.session;
}

void AudioRecorder::abandon(std::unique_ptr<Capture> capture)
{
    endCapture(*capture, false);
    if (capture->session != 0)
        m_encoder->abandon(capture->session); // also removes the file
    else
        capture->file.discard(); // no audio was ever written to it
}

void AudioRecorder::requestMicrophoneAccess()
{
    // Off the main thread: a sound server that is there but slow can take seconds to answer,
    // and start-up must not wait for a check whose answer only prints a line.
    if (m_accessCheck.isRunning())
        return;
    const QPointer<AudioRecorder> self(this);
    m_accessCheck = QtConcurrent::run([self, inputs = m_inputs.get()] {
        const voxendo::Status input = inputs->checkInput();
        if (!input.ok()) {
            qCWarning(lcAudio) << "No microphone:" << input.message;
            Console::printLine(QStringLiteral("Microphone permission denied"));
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (self)
                Q_EMIT self->microphoneAccessChecked();
        }, Qt::QueuedConnection);
    });
}

std::optional<RecordingFault> AudioRecorder::failStart(RecordingFault fault, const QString &reason)
{
    m_inputs->dropEarlyCapture(); // a microphone asked for at the press is not left open
    printStartFailure(reason);
    return fault;
}

void AudioRecorder::prepareStart()
{
    m_inputs->startCaptureEarly();
}

std::optional<RecordingFault> AudioRecorder::startRecording()
{
    trace("start-recording");
    const QString path = QDir(m_directory).filePath(
        QStringLiteral("voxendo_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".m4a"));
    m_recordingUrl = QUrl::fromLocalFile(path);

    // Made again if something removed it since; refused if it is not private.
    const voxendo::Status dir = preparePrivateDirectory(m_directory);
    if (!dir.ok())
        return failStart(dir.code == -ENOSPC ? RecordingFault::NoSpace : RecordingFault::StartFailed, dir.message);

    // Only the file is made here; the encoder opens on the encoder thread.
    auto file = RecordingFile::create(path);
    if (!file.ok()) {
        return failStart(file.status.code == -ENOSPC ? RecordingFault::NoSpace : RecordingFault::StartFailed,
                         file.status.message);
    }

    auto input = m_inputs->startCapture();
    if (!input.ok()) {
        file.value->discard(); // nobody will be given this name
        return failStart(input.status.code == platform::AudioInputProvider::kNoInput ? RecordingFault::NoInput
                                                                                      : RecordingFault::StartFailed,
                         input.status.message);
    }

    if (m_active) {
        // Not done by the dictation controller. Nobody would ever be given the earlier file.
        qCWarning(lcAudio) << "A recording was started while another was under way";
        abandon(std::move(m_active));
    }

    auto capture = std::make_unique<Capture>();
    capture->path = path;
    capture->file = std::move(*file.value);
    capture->input = std::move(*input.value);
    capture->inputName = capture->input->inputName();
    qCInfo(lcAudio) << "Recording from" << capture->inputName;
    connect(capture->input.get(), &platform::AudioCapture::readyRead, this, &AudioRecorder::onAudioReady);
    connect(capture->input.get(), &platform::AudioCapture::lost, this, &AudioRecorder::loseInput);
    capture->watchdog = new QTimer(this);
    capture->watchdog->setInterval(std::max<std::chrono::milliseconds>(m_stallTimeout / 4, 10ms));
    connect(capture->watchdog, &QTimer::timeout, this, &AudioRecorder::checkForStall);
    capture->watchdog->start();
    capture->sinceAudio.start();
    m_active = std::move(capture);
    m_recordingStartTime.start();
    armTimeLimit();
    return std::nullopt;
}

void AudioRecorder::stopRecording(Completion completion)
{
    if (m_recordingTimer) {
        // Possibly called from the timer's own timeout (through the hook): never delete it here.
        m_recordingTimer->stop();
        m_recordingTimer->deleteLater();
        m_recordingTimer = nullptr;
    }

    if (!m_active) {
        if (completion)
            completion(std::nullopt);
        return;
    }

    std::unique_ptr<Capture> capture = std::move(m_active);
    if (capture->input) {
        m_lastRecordingDuration =
            m_recordingStartTime.isValid() ? double(m_recordingStartTime.nsecsElapsed()) / 1e9 : 0.0;
        endCapture(*capture, true);
    } else {
        m_lastRecordingDuration = capture->capturedSeconds; // the input was lost
    }
    m_recordingStartTime.invalidate();

    if (capture->interrupted && !capture->sawAudio) {
        // The input went away before it delivered anything: there is nothing to hand over.
        abandon(std::move(capture));
        if (completion)
            completion(std::nullopt);
        return;
    }
    // Each stop keeps its own completion and file, so an answer can never reach the caller of
    // a different recording.
    const quint64 session = encoderSession(*capture);
    m_stopping[session] = Stopping{capture->path, std::move(completion)};
    m_encoder->finish(session);
}

void AudioRecorder::armTimeLimit()
{
    if (m_recordingTimer) {
        m_recordingTimer->stop();
        m_recordingTimer->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may be 5 % (6 s) off at 120 s
    connect(timer, &QTimer::timeout, this, [this] {
        const double seconds = double(m_timeLimit.count()) / 1000.0;
        Console::printLine(QStringLiteral("[Voxendo] Recording timeout reached (%1s), stopping automatically")
                               .arg(QString::number(seconds, 'f', 1)));
        if (m_onRecordingTimeout)
            m_onRecordingTimeout();
    });
    timer->start(m_timeLimit);
    m_recordingTimer = timer;
}

void AudioRecorder::onAudioReady()
{
    if (m_active && m_active->input && sender() == m_active->input.get())
        pullAudio();
}

bool AudioRecorder::pullAudio()
{
    const QByteArray pcm = m_active->input->read();
    if (pcm.isEmpty())
        return false;
    m_active->sinceAudio.start();
    m_encoder->append(encoderSession(*m_active), pcm);
    if (!m_active->sawAudio) {
        m_active->sawAudio = true;
        trace("first-frame-read"); // the capture thread marked its arrival
        Q_EMIT captureStarted(); // last: a receiver may stop the recording
    }
    return true;
}

void AudioRecorder::checkForStall()
{
    if (!m_active || !m_active->input || m_active->sinceAudio.elapsed() < m_stallTimeout.count())
        return;
    // The main thread may merely have been busy: audio waiting to be read is no stall.
    if (pullAudio())
        return;
    loseInput(QStringLiteral("no audio from \"%1\" for %2 ms")
                  .arg(m_active->inputName)
                  .arg(m_active->sinceAudio.elapsed()));
}

void AudioRecorder::loseInput(const QString &reason)
{
    if (!m_active || !m_active->input)
        return;
    if (sender() && sender() != m_active->input.get() && sender() != m_active->watchdog)
        return;
    qCWarning(lcAudio) << "The audio input stopped:" << reason;
    Console::printLine(QStringLiteral("Recording finished unsuccessfully"));
    m_active->capturedSeconds =
        m_recordingStartTime.isValid() ? double(m_recordingStartTime.nsecsElapsed()) / 1e9 : 0.0;
    endCapture(*m_active, true); // what arrived before the loss is kept
    interrupt(*m_active, RecordingFault::InputLost);
}

void AudioRecorder::interrupt(Capture &capture, RecordingFault fault)
{
    if (std::exchange(capture.interrupted, true))
        return;
    if (m_onInterrupted)
        m_onInterrupted(fault); // last: the hook may stop or start a recording
}

void AudioRecorder::onEncoderFailed(quint64 session, const voxendo::Status &status)
{
    // The encoder has removed the file already.
    Console::printLine(QStringLiteral("Recording encode error: ") + status.message);
    if (m_active && m_active->session == session) {
        // Before any stop: the take is over, and the next stop answers none at once.
        std::unique_ptr<Capture> capture = std::move(m_active);
        endCapture(*capture, false);
        interrupt(*capture, writeFault(status));
        return;
    }
    const auto it = m_stopping.find(session);
    if (it == m_stopping.end())
        return; // a recording nobody waits for any more
    Completion completion = std::move(it->second.completion);
    m_stopping.erase(it);
    if (completion)
        completion(std::nullopt);
}

void AudioRecorder::onEncoderFinished(quint64 session, const voxendo::Status &status)
{
    const auto it = m_stopping.find(session);
    if (it == m_stopping.end())
        return;
    Stopping stopping = std::move(it->second);
    m_stopping.erase(it);
    if (!status.ok())
        Console::printLine(QStringLiteral("Recording encode error: ") + status.message);
    if (stopping.completion)
        stopping.completion(status.ok() ? std::optional<QUrl>(QUrl::fromLocalFile(stopping.path)) : std::nullopt);
}

void AudioRecorder::endCapture(Capture &capture, bool keepTail)
{
    if (capture.watchdog) {
        capture.watchdog->stop();
        capture.watchdog->deleteLater(); // may be inside its own timeout
        capture.watchdog = nullptr;
    }
    if (!capture.input)
        return;
    if (keepTail) {
        // What the server delivered since the last read: the end of the last word.
        const QByteArray tail = capture.input->read();
        if (!tail.isEmpty()) {
            m_encoder->append(encoderSession(capture), tail);
            capture.sawAudio = true;
        }
    }
    capture.input->disconnect(this);
    // This may run inside one of the input's own signals: it is deleted (which closes the
    // microphone) from the event loop.
    m_retired.push_back(std::move(capture.input));
    QMetaObject::invokeMethod(this, [this] { m_retired.clear(); }, Qt::QueuedConnection);
}

} // namespace voxendo
