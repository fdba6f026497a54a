#pragma once

#include "common/status.h"

#include <QCoreApplication>
#include <QString>
#include <functional>

namespace voxendo::platform {

// Types text into whichever application has the keyboard focus, key by key, for sessions where
// we cannot paste: no clipboard access without focus, but a desktop service that accepts
// synthetic key presses. The user's clipboard is never touched.
class TextTyper
{
public:
    // Status codes of a failed canType() / typeText().
    enum Error {
        Unavailable = 1,     // this session has no way to type (no service, not running)
        Denied = 2,          // the user refused the desktop's permission request
        Untypable = 3,       // the text holds a character that has no key; nothing was typed
        Interrupted = 4,     // the desktop ended the session or a key was refused mid-way
    };

    virtual ~TextTyper() = default;

    // Ok when typing may work in this session (the service is there). It does not ask the user
    // anything; a later typeText() may still fail with Denied.
    virtual Status canType() = 0;

    // Types the text, then calls done once, from the event loop, never from inside this call.
    // A text with a character that cannot be typed fails with Untypable before any key is sent.
    // Calls made while one is running are queued and typed in order.
    virtual void typeText(const QString &text, std::function<void(Status)> done) = 0;

    // True when the next typeText() will first make the desktop ask the user for permission.
    virtual bool needsConsent() const = 0;

    // Called just before the desktop shows its permission dialog, so the window can say first
    // why Voxendo asks (consentExplanation()). Called from the event loop.
    void setConsentNotice(std::function<void()> notice) { m_consentNotice = std::move(notice); }

protected:
    void notifyConsentNeeded() const
    {
        if (m_consentNotice)
            m_consentNotice();
    }

private:
    std::function<void()> m_consentNotice;
};

// What the window shows before the desktop's permission dialog.
inline QString consentExplanation()
{
    return QCoreApplication::translate(
        "TextTyper",
        "Voxendo types the text for you. Your desktop will ask once whether Voxendo may send "
        "key presses; allow it so the dictated text appears where your cursor is.");
}

// The message of a Denied failure; the caller adds what happens to the text instead.
inline QString consentDeniedMessage()
{
    return QCoreApplication::translate(
        "TextTyper", "Voxendo was not allowed to type: the desktop's permission was refused.");
}

} // namespace voxendo::platform
