#include "audio/recordingencoder.h"

#include "audio/aacencodermodule.h"
#include "common/memory.h"
#include "common/trace.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace voxendo {

// Lives on the encoder thread; owns the writers of the sessions in progress.
class RecordingEncoderWorker : public QObject
{
public:
    explicit RecordingEncoderWorker(RecordingEncoder *owner)
        : m_owner(owner)
    {
    }

    void begin(quint64 id, std::shared_ptr<AacFileWriter> writer)
    {
        m_sessions[id].writer = std::move(writer);
    }

    void open(quint64 id, RecordingFile file, const AacFileWriter::Settings &settings)
    {
        auto writer = AacFileWriter::open(std::move(file), settings); // removes the file on failure
        if (!writer.ok()) {
            post([o = m_owner, id, status = writer.status] { Q_EMIT o->failed(id, status); });
            return;
        }
        m_sessions[id].writer = std::shared_ptr<AacFileWriter>(std::move(*writer.value));
    }

    void append(quint64 id, const QByteArray &pcm)
    {
        auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return; // already failed or abandoned
        Session &s = it->second;
        const qsizetype carried = s.carry.isEmpty() ? 0 : 1;
        const qsizetype bytes = carried + pcm.size();
        m_samples.resize(size_t(bytes / 2));
        if (!m_samples.empty()) {
            auto *dst = reinterpret_cast<char *>(m_samples.data());
            if (carried)
                dst[0] = s.carry.at(0);
            std::memcpy(dst + carried, pcm.constData(), size_t(bytes / 2 * 2 - carried));
        }
        s.carry = (bytes % 2) ? pcm.right(1) : QByteArray();
        const voxendo::Status status = s.writer->write(m_samples);
        if (!status.ok()) {
            // A partial recording is of no use to anyone, and on a full disk it holds the space
            // the next one needs.
            s.writer->discard();
            m_sessions.erase(it);
            post([o = m_owner, id, status] { Q_EMIT o->failed(id, status); });
        }
    }

    void finish(quint64 id)
    {
        auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return; // failed() is already on its way
        const voxendo::Status status = it->second.writer->finish();
        if (!status.ok())
            it->second.writer->discard();
        m_sessions.erase(it);
        post([o = m_owner, id, status] { Q_EMIT o->finished(id, status); });
    }

    void abandon(quint64 id)
    {
        const auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return;
        it->second.writer->discard();
        m_sessions.erase(it);
    }

    ~RecordingEncoderWorker() override
    {
        for (auto &[id, session] : m_sessions)
            session.writer->discard();
    }

    // At rest. A recording begun since (its begin is queued ahead of this) keeps the module.
    void unloadIfIdle()
    {
        if (!m_sessions.empty() || !AacEncoderModule::shared().unloadIfUnused())
            return;
        // The takes' buffers and FFmpeg's were freed, but glibc keeps the pages until asked.
        releaseFreedMemory();
        trace("encoder-unloaded");
    }

private:
    struct Session
    {
        std::shared_ptr<AacFileWriter> writer;
        QByteArray carry; // odd byte of a sample split across buffers
    };

    template <typename F>
    void post(F &&f)
    {
        QMetaObject::invokeMethod(m_owner, std::forward<F>(f), Qt::QueuedConnection);
    }

    RecordingEncoder *m_owner;
    std::unordered_map<quint64, Session> m_sessions;
    std::vector<qint16> m_samples;
};

RecordingEncoder::RecordingEncoder(QObject *parent, Rest &rest)
    : QObject(parent)
    , m_rest(rest)
{
    // First among the receivers, so that the count is right by the time anyone else hears.
    connect(this, &RecordingEncoder::failed, this, &RecordingEncoder::sessionEnded);
    connect(this, &RecordingEncoder::finished, this, &RecordingEncoder::sessionEnded);
    connect(&rest, &Rest::settled, this, [this] {
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->unloadIfIdle(); }, Qt::QueuedConnection);
    });
    m_worker = new RecordingEncoderWorker(this);
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("voxendo-encoder"));
    m_thread.start();
}

RecordingEncoder::~RecordingEncoder()
{
    m_thread.quit();
    m_thread.wait();
    delete m_worker; // the thread is gone: its writers can be closed from here
    for (qsizetype i = 0; i < m_live.size(); ++i)
        m_rest.end();
}

void RecordingEncoder::sessionEnded(quint64 session)
{
    if (m_live.remove(session))
        m_rest.end();
}

quint64 RecordingEncoder::begin(std::unique_ptr<AacFileWriter> writer)
{
    const quint64 id = m_nextSession++;
    m_live.insert(id);
    m_rest.begin();
    // Queued lambdas must be copyable, hence a shared pointer for the hand-over.
    std::shared_ptr<AacFileWriter> shared(std::move(writer));
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, id, shared] { w->begin(id, shared); }, Qt::QueuedConnection);
    return id;
}

quint64 RecordingEncoder::begin(RecordingFile file, const AacFileWriter::Settings &settings)
{
    const quint64 id = m_nextSession++;
    m_live.insert(id);
    m_rest.begin();
    auto shared = std::make_shared<RecordingFile>(std::move(file));
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, id, shared, settings] { w->open(id, std::move(*shared), settings); },
        Qt::QueuedConnection);
    return id;
}

void RecordingEncoder::append(quint64 session, const QByteArray &pcm)
{
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, session, pcm] { w->append(session, pcm); }, Qt::QueuedConnection);
}

void RecordingEncoder::finish(quint64 session)
{
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, session] { w->finish(session); }, Qt::QueuedConnection);
}

void RecordingEncoder::abandon(quint64 session)
{
    sessionEnded(session);
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, session] { w->abandon(session); }, Qt::QueuedConnection);
}

} // namespace voxendo
