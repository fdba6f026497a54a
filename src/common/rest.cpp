#include "common/rest.h"

#include "common/memory.h"
#include "common/trace.h"

namespace voxendo {

Rest::Rest(std::chrono::milliseconds delay, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &Rest::settle);
}

Rest &Rest::shared()
{
    // Never destroyed, like the objects that hold it.
    static auto *rest = new Rest;
    return *rest;
}

void Rest::begin()
{
    ++m_busy;
    m_timer.stop();
}

void Rest::end()
{
    Q_ASSERT(m_busy > 0);
    if (m_busy > 0 && --m_busy == 0)
        m_timer.start();
}

void Rest::settle()
{
    if (m_busy > 0)
        return;
    trace("at-rest");
    Q_EMIT settled();
    // What the receivers freed just now; what they free on other threads they hand back there.
    releaseFreedMemory();
}

} // namespace voxendo
