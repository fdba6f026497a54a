#pragma once

#include "platform/audioinput.h"

#include <QPointer>

namespace voxendo::test {

// A microphone that delivers what the test pushes, and goes away when the test says so.
class FakeAudioCapture : public platform::AudioCapture
{
public:
    QByteArray read() override { return std::exchange(pending, QByteArray()); }
    QString inputName() const override { return QStringLiteral("Fake microphone"); }

    void push(const QByteArray &pcm)
    {
        pending.append(pcm);
        Q_EMIT readyRead();
    }
    void lose() { Q_EMIT lost(QStringLiteral("the fake microphone was unplugged")); }

    QByteArray pending;
};

// An input provider that answers what the test says: a fake capture, or a failure.
class FakeAudioInputProvider : public platform::AudioInputProvider
{
public:
    static std::unique_ptr<FakeAudioInputProvider> none()
    {
        return failing(voxendo::Status::failure(kNoInput, QStringLiteral("No microphone is available")));
    }
    static std::unique_ptr<FakeAudioInputProvider> failing(voxendo::Status status)
    {
        auto p = std::make_unique<FakeAudioInputProvider>();
        p->failure = std::move(status);
        return p;
    }

    voxendo::Status checkInput() override { return failure; }

    voxendo::Result<std::unique_ptr<platform::AudioCapture>> startCapture() override
    {
        ++starts;
        if (!failure.ok())
            return voxendo::Result<std::unique_ptr<platform::AudioCapture>>::failure(failure);
        auto capture = std::make_unique<FakeAudioCapture>();
        current = capture.get();
        return voxendo::Result<std::unique_ptr<platform::AudioCapture>>::success(std::move(capture));
    }

    voxendo::Status failure;                // ok: starts succeed
    QPointer<FakeAudioCapture> current;      // the capture of the last start, while it exists
    int starts = 0;
};

} // namespace voxendo::test
