#include "audio/recordingfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace voxendo {

voxendo::Result<RecordingFile> RecordingFile::create(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        return voxendo::Result<RecordingFile>::failure(voxendo::Status::failure(
            -err, QStringLiteral("Could not create %1: %2").arg(path, QString::fromLocal8Bit(strerror(err)))));
    }
    ::fchmod(fd, 0600); // the umask may only have narrowed it; make it exact
    return voxendo::Result<RecordingFile>::success(RecordingFile(fd, path));
}

RecordingFile::RecordingFile(RecordingFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

RecordingFile &RecordingFile::operator=(RecordingFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

RecordingFile::~RecordingFile()
{
    close();
}

int RecordingFile::releaseDescriptor()
{
    return std::exchange(m_fd, -1);
}

void RecordingFile::discard()
{
    if (m_fd < 0)
        return;
    close();
    ::unlink(QFile::encodeName(m_path).constData());
}

void RecordingFile::close()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

QString KeptRecording::pathIn(const QString &directory)
{
    return QDir(directory).filePath(QStringLiteral("kept-recording.m4a"));
}

voxendo::Result<KeptRecording> KeptRecording::keep(const QString &recording)
{
    const QString target = pathIn(QFileInfo(recording).absolutePath());
    // rename(2) within the directory: the file keeps its mode and its time, and an older kept
    // recording is replaced in the same step.
    if (QFileInfo(recording).absoluteFilePath() != target
        && ::rename(QFile::encodeName(recording).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        return voxendo::Result<KeptRecording>::failure(voxendo::Status::failure(
            -err, QStringLiteral("Could not keep %1: %2").arg(recording, QString::fromLocal8Bit(strerror(err)))));
    }
    // The user's voice, kept for a while: nobody else may read it, whatever made the file.
    struct stat st;
    if (::chmod(QFile::encodeName(target).constData(), 0600) != 0
        || ::lstat(QFile::encodeName(target).constData(), &st) != 0) {
        const int err = errno;
        return voxendo::Result<KeptRecording>::failure(voxendo::Status::failure(
            -err, QStringLiteral("Could not keep %1: %2").arg(recording, QString::fromLocal8Bit(strerror(err)))));
    }
    return voxendo::Result<KeptRecording>::success(
        {target, QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).addMSecs(st.st_mtim.tv_nsec / 1'000'000)});
}

std::optional<KeptRecording> KeptRecording::find(const QString &directory)
{
    struct stat dir;
    if (::lstat(QFile::encodeName(directory).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode)
        || dir.st_uid != ::geteuid() || (dir.st_mode & 077) != 0)
        return std::nullopt;
    const QString path = pathIn(directory);
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return KeptRecording{path,
                         QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).addMSecs(st.st_mtim.tv_nsec / 1'000'000)};
}

} // namespace voxendo
