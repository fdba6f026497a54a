#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace voxendo {

// The moment the process goes quiet between dictations. What is kept warm for the next take
// (kept-alive connections, the pill's QML engine, the encoder module) is let go of at this one
// instant, once nothing has been under way for `delay`. Separate timers would each wake the
// process once more, and a slow transcription would push some of them past the others, so that
// the process woke again after it had seemed to settle.
class Rest : public QObject
{
    Q_OBJECT
public:
    // Takes a few seconds apart still find everything warm.
    static constexpr std::chrono::milliseconds defaultDelay{15000};

    explicit Rest(std::chrono::milliseconds delay = defaultDelay, QObject *parent = nullptr);

    // The application's one; main thread only, like every Rest.
    static Rest &shared();

    // Work that keeps the process from resting starts, and ends: each begin() has one end().
    void begin();
    void end();
    int busy() const { return m_busy; }

    void setDelay(std::chrono::milliseconds delay) { m_timer.setInterval(delay); }

Q_SIGNALS:
    // Nothing was under way for the whole delay: let go of what was kept for the next take.
    void settled();

private:
    void settle();

    int m_busy = 0;
    QTimer m_timer;
};

} // namespace voxendo
