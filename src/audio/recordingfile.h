#pragma once

#include "common/status.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace voxendo {

// The file a recording is written to, created before any audio exists. It holds the user's
// voice, so it is created exclusively (a name planted in a shared temp directory is never
// written through) with mode 0600. Move-only; closing it leaves the file where it is.
class RecordingFile
{
public:
    static voxendo::Result<RecordingFile> create(const QString &path);

    RecordingFile() = default;
    RecordingFile(RecordingFile &&other) noexcept;
    RecordingFile &operator=(RecordingFile &&other) noexcept;
    ~RecordingFile();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Hands the descriptor over to the writer; this object no longer closes it.
    int releaseDescriptor();
    // Closes and deletes the file: for a recording that never got under way, whose name nobody
    // else has seen.
    void discard();

private:
    RecordingFile(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    void close();

    int m_fd = -1;
    QString m_path;
};

// The one recording kept for another try after a transcription that failed for a passing reason.
// It stays in the recordings directory (private to the user) under a name that the clean-up of
// an earlier run's leftovers does not match, so it outlives a crash; its owner deletes it.
struct KeptRecording
{
    QString path;
    QDateTime recordedAt; // the end of the take: the file's last modification

    static QString pathIn(const QString &directory);
    // Moves `recording` to pathIn() of its own directory, replacing the one kept before, if any.
    static voxendo::Result<KeptRecording> keep(const QString &recording);
    // The kept recording in `directory`, if there is one to trust: a plain file of the user's,
    // in a directory nobody else can enter.
    static std::optional<KeptRecording> find(const QString &directory);
};

} // namespace voxendo
