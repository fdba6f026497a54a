#pragma once

#include "common/status.h"
#include "platform/keysender.h"
#include "platform/texttyper.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace voxendo::platform::wayland {

// One key event as the RemoteDesktop interfaces take it: an X keysym, pressed or released.
struct KeysymEvent
{
    quint32 keysym = 0;
    bool pressed = false;
    friend bool operator==(const KeysymEvent &, const KeysymEvent &) = default;
};

// Press and release of each character's keysym (libxkbcommon's mapping; a line break is Return).
// Fails with TextTyper::Untypable, naming the first character that has no keysym.
Result<QList<KeysymEvent>> keysymEventsForText(const QString &text);

// The keymap the compositor gives applications for the seat's keyboard (xkb text format), read
// through a Wayland connection of our own. Fails where there is no compositor or no keyboard.
Result<QByteArray> seatKeymap();

// Ok when every keysym of the events comes from some key, at some level, of the keymap (xkb text
// format); otherwise fails with TextTyper::Untypable naming the first one that does not. GNOME
// maps each keysym to a key of the layout in effect and silently drops the rest, so a text that
// fails here would come out with holes. Which of several layouts is in effect is told only to
// the focused application, so any layout counts.
Status checkKeysymsInKeymap(const QByteArray &keymap, const QList<KeysymEvent> &events);

// Control+V: Control_L down, v down, v up, Control_L up.
QList<KeysymEvent> pasteChordEvents();

// A Shift tap. Mutter drops the first key event of a new remote-desktop session, so every
// session starts with this harmless one.
QList<KeysymEvent> sessionPrimerEvents();

// Posts key events strictly in order: each one only after the previous was accepted (the portal
// may reorder calls in flight together), and a short pause after each release, so the compositor
// and the application keep up with long texts.
class KeyStream : public QObject
{
    Q_OBJECT
public:
    using Post = std::function<QDBusPendingCall(const KeysymEvent &)>;

    KeyStream(Post post, int pauseAfterReleaseMs, QObject *parent = nullptr);

    // done(Ok) after the last event was accepted; the first refused event ends the stream with
    // TextTyper::Interrupted. One stream at a time.
    void send(QList<KeysymEvent> events, std::function<void(Status)> done);
    // Ends the running stream now with this status (the session went away).
    void abort(const Status &status);
    bool busy() const { return bool(m_done); }

private:
    void next();
    void finish(const Status &status);

    Post m_post;
    int m_pauseMs;
    QList<KeysymEvent> m_events;
    qsizetype m_index = 0;
    std::function<void(Status)> m_done;
    QTimer m_pause;
    quint64 m_generation = 0;
};

// A keyboard-only session of the org.freedesktop.portal.RemoteDesktop portal, created on first
// use and kept for the life of the process (a new session on GNOME means a new consent dialog);
// when the desktop closes it, the next request creates another.
class RemoteDesktopPortal : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        // Whether starting a session makes the desktop ask the user (GNOME does; Plasma does
        // not for a keyboard alone).
        bool startAsksUser = true;
        // A portal request that gets no answer fails after this long; Start, which waits for the
        // user, after the longer one.
        int requestTimeoutMs = 15000;
        int startTimeoutMs = 180000;
        int pauseAfterReleaseMs = 8;
        // Where a restore token lives between runs (portals from version 2 on let a session be
        // restored without asking again).
        std::function<QString()> loadRestoreToken;
        std::function<void(const QString &)> saveRestoreToken;
    };

    explicit RemoteDesktopPortal(Options options, QObject *parent = nullptr);
    ~RemoteDesktopPortal() override;

    // The process-wide instance on the session bus, for the production key sender and typer.
    static RemoteDesktopPortal &shared();

    // Ok when the portal service is on the bus (running or activatable).
    Status available() const;
    // True when the next request will have to start a session that asks the user.
    bool needsConsent() const;
    // Called just before a session start that asks the user.
    void setConsentNotice(std::function<void()> notice) { m_consentNotice = std::move(notice); }

    // Sends the events through the session, starting one first if needed. Requests queue and run
    // in order; done is called once, from the event loop.
    void send(QList<KeysymEvent> events, std::function<void(Status)> done);
    // Starts a session now if none runs, so that the first real request need not wait for it.
    void prepare();

    bool sessionActive() const { return m_state == State::Active; }
    // The failure of the last session start, if it failed (Denied when the user refused).
    Status lastStartFailure() const { return m_lastStartFailure; }

private Q_SLOTS:
    void onSessionClosed(const QVariantMap &details);

private:
    enum class State { Idle, Starting, Active };
    struct Job
    {
        QList<KeysymEvent> events;
        std::function<void(Status)> done;
    };
    void startSession();
    void createSession();
    void selectDevices();
    void startDevices();
    void sessionStarted();
    void startFailed(const Status &status);
    void runNext();
    void dropSession(const Status &reason);
    void request(const QString &method, const QList<QVariant> &leadingArgs, QVariantMap options,
                 int timeoutMs, std::function<void(const Status &, const QVariantMap &)> done);

    Options m_options;
    State m_state = State::Idle;
    uint m_version = 0;
    QString m_sessionHandle;
    bool m_primed = false;
    std::deque<Job> m_jobs;
    bool m_jobRunning = false;
    KeyStream m_stream;
    Status m_lastStartFailure;
    std::function<void()> m_consentNotice;
    quint64 m_attempt = 0;
};

// Control+V through the portal (Plasma). The portal cannot tell which keys the user holds, so
// heldModifiers() fails and the caller settles for a fixed wait. Posting is asynchronous: a
// session is started on first use, and the chord follows as soon as it runs.
class RemoteDesktopKeySender final : public KeySender
{
public:
    explicit RemoteDesktopKeySender(RemoteDesktopPortal &portal) : m_portal(&portal) {}

    Status canPostSyntheticInput() override;
    Result<Qt::KeyboardModifiers> heldModifiers() override;
    Status postPasteChord() override;

    // postPasteChord() with the outcome: done once the chord was delivered or failed.
    void postPasteChord(std::function<void(Status)> done);

private:
    QPointer<RemoteDesktopPortal> m_portal;
};

// Types text as keysyms through the portal (GNOME, where nothing may take the clipboard).
// Each text is first checked against the keyboard's keymap, so that nothing is typed of a text
// the desktop would type with holes.
class RemoteDesktopTextTyper final : public TextTyper
{
public:
    // Where the keymap comes from; a failure skips the check (no way to tell: type anyway).
    using KeymapSource = std::function<Result<QByteArray>()>;

    explicit RemoteDesktopTextTyper(RemoteDesktopPortal &portal, KeymapSource keymap = seatKeymap);
    ~RemoteDesktopTextTyper() override;

    Status canType() override;
    void typeText(const QString &text, std::function<void(Status)> done) override;
    bool needsConsent() const override;

private:
    QPointer<RemoteDesktopPortal> m_portal;
    KeymapSource m_keymap;
};

// The production instances on the shared portal session. The typer asks the user's consent on
// desktops where the portal shows a dialog (GNOME); the key sender is meant for Plasma.
std::unique_ptr<KeySender> createRemoteDesktopKeySender();
std::unique_ptr<TextTyper> createRemoteDesktopTextTyper();

} // namespace voxendo::platform::wayland
