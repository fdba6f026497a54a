#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace voxendo::platform {

// A single-shot timer whose time also runs while the machine is suspended, unlike QTimer's. A
// wait for a moment of the wall clock (a token's expiry) then ends on time after a resume
// without waking now and then to look. Main thread, or any thread with an event loop.
class SleepCountingTimer : public QObject
{
    Q_OBJECT
public:
    explicit SleepCountingTimer(QObject *parent = nullptr);
    ~SleepCountingTimer() override;

    // Starts anew: timeout() follows once `interval` has passed, suspended time included.
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void timeout();

private:
    void fire();

    struct Clock;
    std::unique_ptr<Clock> m_clock;
    bool m_active = false;
};

} // namespace voxendo::platform
