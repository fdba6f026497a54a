#pragma once

#include "audio/aacfilewriter.h"
#include "common/rest.h"
#include "common/status.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QThread>
#include <memory>

namespace voxendo {

class RecordingEncoderWorker;

// Runs the AAC encoding of recordings on one worker thread, so the main thread only hands over
// captured buffers. Called on the thread that owns it (the main thread); its signals arrive there
// too, in the order the worker produced them.
class RecordingEncoder : public QObject
{
    Q_OBJECT
public:
    // The encoder module is unloaded when the process comes to rest (`rest`), which a session
    // in progress keeps it from: dictations come in bursts, and loading the module again costs a
    // few tens of milliseconds of the encoder thread, while audio is already being captured.
    explicit RecordingEncoder(QObject *parent = nullptr, Rest &rest = Rest::shared());
    // Stops the worker; files still open are removed.
    ~RecordingEncoder() override;

    // Hands an open writer to the worker; the answer is the session's id (never 0).
    quint64 begin(std::unique_ptr<AacFileWriter> writer);
    // Opens the encoder on `file` on the worker, where loading the encoder module costs the
    // main thread nothing; a failure to open is answered by failed().
    quint64 begin(RecordingFile file, const AacFileWriter::Settings &settings = {});
    // 16-bit native-endian mono samples, in capture order; may split a sample across calls.
    void append(quint64 session, const QByteArray &pcm);
    // Encodes the rest and closes the file; answered by finished() unless failed() came first.
    // A file that could not be completed is removed.
    void finish(quint64 session);
    // Closes and removes the file, without an answer.
    void abandon(quint64 session);

Q_SIGNALS:
    // A write or encoding error ended the session before its finish was handled, and its file
    // has been removed; nothing else follows for that session. The code is FFmpeg's (a
    // negated errno value for a system error, such as -ENOSPC for a full disk).
    void failed(quint64 session, const voxendo::Status &status);
    // The answer to finish(): success, or why the file could not be completed (and was removed).
    void finished(quint64 session, const voxendo::Status &status);

private:
    void sessionEnded(quint64 session);

    Rest &m_rest;
    QSet<quint64> m_live; // begun, and neither answered nor abandoned
    QThread m_thread;
    RecordingEncoderWorker *m_worker = nullptr;
    quint64 m_nextSession = 1;
};

} // namespace voxendo
