#pragma once

#include "audio/aacfilewriter.h"

#include <sys/types.h>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace voxendo {

// AacFileWriter on FFmpeg's native AAC-LC encoder and its "ipod" (.m4a) muxer, writing
// through the descriptor it is given.
class FfmpegAacFileWriter final : public AacFileWriter
{
public:
    // Takes ownership of fd, created for `path`; on failure the file is deleted.
    static voxendo::Result<std::unique_ptr<AacFileWriter>> open(int fd, const QString &path,
                                                                  const Settings &settings);
    ~FfmpegAacFileWriter() override;

    voxendo::Status write(std::span<const qint16> samples) override;
    voxendo::Status finish() override;
    void discard() override;
    QString path() const override { return m_path; }
    qint64 samplesWritten() const override { return m_samplesIn; }

private:
    FfmpegAacFileWriter() = default;

    voxendo::Status encodeFrame(int samples);
    voxendo::Status drain(bool flush);
    voxendo::Status fail(const QString &what, int averror);
    void close();

    QString m_path;
    int m_fd = -1;
    dev_t m_device = 0; // of the file created for m_path
    ino_t m_inode = 0;
    AVFormatContext *m_format = nullptr;
    AVIOContext *m_io = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    int m_pending = 0; // samples waiting in m_frame
    qint64 m_samplesIn = 0;
    qint64 m_nextPts = 0;
    voxendo::Status m_failure;
    bool m_finished = false;
};

} // namespace voxendo
