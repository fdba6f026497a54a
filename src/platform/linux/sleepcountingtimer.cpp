#include "platform/sleepcountingtimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace voxendo::platform {

// CLOCK_BOOTTIME counts suspended time; a timerfd on it wakes the event loop like a socket.
// Where it cannot be made (an old kernel, no descriptors left) a plain QTimer stands in.
struct SleepCountingTimer::Clock
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *fallback = nullptr;
};

SleepCountingTimer::SleepCountingTimer(QObject *parent)
    : QObject(parent)
    , m_clock(std::make_unique<Clock>())
{
    m_clock->fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clock->fd >= 0) {
        m_clock->notifier = new QSocketNotifier(m_clock->fd, QSocketNotifier::Read, this);
        connect(m_clock->notifier, &QSocketNotifier::activated, this, [this] {
            // Nothing to read when a start() or stop() came after the expiry: a new setting
            // clears what the old one had counted.
            std::uint64_t expirations = 0;
            ssize_t n;
            while ((n = ::read(m_clock->fd, &expirations, sizeof expirations)) < 0 && errno == EINTR) {
            }
            if (n == ssize_t(sizeof expirations) && expirations > 0)
                fire();
        });
    } else {
        m_clock->fallback = new QTimer(this);
        m_clock->fallback->setSingleShot(true);
        connect(m_clock->fallback, &QTimer::timeout, this, &SleepCountingTimer::fire);
    }
}

SleepCountingTimer::~SleepCountingTimer()
{
    delete m_clock->notifier; // before the descriptor it watches
    if (m_clock->fd >= 0)
        ::close(m_clock->fd);
}

void SleepCountingTimer::start(std::chrono::milliseconds interval)
{
    m_active = true;
    if (m_clock->fallback) {
        m_clock->fallback->start(interval);
        return;
    }
    // A zero it_value disarms a timerfd: the shortest real wait is a nanosecond.
    const auto ms = std::max<std::chrono::milliseconds::rep>(interval.count(), 0);
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(ms / 1000);
    spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
    if (ms == 0)
        spec.it_value.tv_nsec = 1;
    timerfd_settime(m_clock->fd, 0, &spec, nullptr);
}

void SleepCountingTimer::stop()
{
    m_active = false;
    if (m_clock->fallback) {
        m_clock->fallback->stop();
        return;
    }
    const itimerspec disarm{};
    timerfd_settime(m_clock->fd, 0, &disarm, nullptr);
}

void SleepCountingTimer::fire()
{
    if (!m_active)
        return;
    m_active = false;
    Q_EMIT timeout();
}

} // namespace voxendo::platform
