#pragma once

#include "insertion/alertpresenter.h"
#include "platform/clipboard.h"
#include "platform/clipboardfetchwatcher.h"
#include "platform/keysender.h"
#include "platform/texttyperroute.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace voxendo {

// Delays of one insertion; tests shorten them.
struct TextInjectorTiming
{
    // From writing the clipboard to posting the chord.
    std::chrono::milliseconds pasteDelay{150};
    // From posting the chord to the earliest restore.
    std::chrono::milliseconds restoreDelay{500};
    // How long the chord waits for the user to let go of the shortcut's modifier keys.
    std::chrono::milliseconds modifierReleaseTimeout{1000};
    // How long after the chord a target that has not fetched the text is waited for.
    std::chrono::milliseconds fetchTimeout{3000};
    // Quiet time after the target's last fetch: some ask for a second format right after.
    std::chrono::milliseconds fetchSettle{100};
    // Where the key sender cannot tell which keys are held (Wayland), the time given to the user
    // to let go of the shortcut's keys before the chord or the typing.
    std::chrono::milliseconds unknownModifierSettle{300};
};

// The platform parts one TextInjector works with.
struct TextInjectorPlatform
{
    std::unique_ptr<platform::Clipboard> clipboard;
    std::unique_ptr<platform::KeySender> keySender;
    // Tells when the target has taken the text; none: the restore follows the fixed delay.
    std::unique_ptr<platform::ClipboardFetchWatcher> fetchWatcher;
    // For sessions that cannot paste but can type; none: such a session gets the fallback.
    std::unique_ptr<platform::TextTyper> textTyper;
};

// Puts a finished transcription at the text cursor of the focused application: the text goes on
// the clipboard, the paste chord follows, and the user's previous clipboard is put back. Where the
// session offers no clipboard without focus but can type (GNOME), the text is typed instead and
// the clipboard is left alone. Where it can do neither, the text is left on the clipboard and an
// alert tells the user to paste it.
//
// One insertion runs at a time. A second call while one is in flight waits for it to finish,
// so that its snapshot is the user's clipboard and not the previous transcript.
class TextInjector : public QObject
{
    Q_OBJECT

public:
    // One representation of one clipboard item.
    struct PasteboardItem
    {
        QString type;
        QByteArray data;
        friend bool operator==(const PasteboardItem &, const PasteboardItem &) = default;
    };
    // One entry per clipboard item, each listing its representations in the owner's order.
    using PasteboardSnapshot = QList<QList<PasteboardItem>>;

    using Timing = TextInjectorTiming;

    static constexpr int previewLength = 100;
    // Marks clipboard contents as ours; the value is unique to one insertion.
    static constexpr const char *ownerFormat = "application/x-voxendo-owner";
    // Asks clipboard managers (Klipper, KeePassXC's convention) to keep the transcript out of
    // their history: it is on the clipboard for a moment only, on its way into a text field.
    static constexpr const char *secretHintFormat = "x-kde-passwordManagerHint";

    TextInjector(TextInjectorPlatform platform, std::unique_ptr<AlertPresenter> alertPresenter,
                 Timing timing = {}, QObject *parent = nullptr);
    // The session's clipboard, no typing.
    TextInjector(std::unique_ptr<platform::KeySender> keySender,
                 std::unique_ptr<platform::ClipboardFetchWatcher> fetchWatcher,
                 std::unique_ptr<AlertPresenter> alertPresenter, Timing timing = {},
                 QObject *parent = nullptr);
    ~TextInjector() override;

    // The process-wide instance, wired to this session's platform. Needs a QApplication.
    static TextInjector &shared();

    // The way the next insertion would go, in words for the Settings tab: the route's name, and
    // for a text left on the clipboard, why. Asks the same questions an insertion asks.
    struct RouteDescription
    {
        QString name;
        QString whyClipboardOnly; // empty unless the text would only be left on the clipboard
    };
    RouteDescription describeRoute();

    // Where the user's additions to the terminal table come from (text as PasteChords reads
    // it), asked at each paste so that a change applies at once. None: the built-in table only.
    void setUserTerminals(std::function<QString()> source) { m_userTerminals = std::move(source); }
    // The primary selection, for windows that paste with Shift+Insert (xterm): it gets the text
    // for that paste and is put back like the clipboard. None: such windows get the chord only.
    void setPrimarySelection(std::unique_ptr<platform::Clipboard> primary) { m_primary = std::move(primary); }

    // Main thread only. Writes the clipboard (or queues behind an insertion in flight) and
    // returns; the chord and the restore follow on the main thread.
    Q_INVOKABLE void injectText(const QString &text);

    // Every representation the clipboard holds, in order.
    static PasteboardSnapshot snapshotOf(platform::Clipboard &clipboard);
    // At most the first 100 characters (user-perceived characters, so nothing is cut in half),
    // or "(empty)".
    static QString alertPreview(const QString &text);
    // The alert of the fallback. `why` is the typer's failure (Denied, Untypable...) or Ok when
    // the session could neither paste nor type; `copied` says whether the text is on the clipboard
    // (otherwise the alert offers to copy it, which works even where only the focused application
    // may use the clipboard: the alert has the focus then).
    static Alert fallbackAlert(const QString &text, const Status &why, bool copied);
    static Alert permissionAlert(const QString &text) { return fallbackAlert(text, Status::success(), true); }

Q_SIGNALS:
    // "Open Settings" in the alert shown when no synthetic input is possible: the settings window
    // should open at its Permissions section.
    void permissionSettingsRequested();
    // An insertion has run its course: restored, or left the clipboard as it was.
    void insertionFinished();
    // The desktop is about to ask the user whether Voxendo may type: the window should say why
    // first (platform::consentExplanation()).
    void typingConsentNeeded();

private:
    enum class Phase { Idle, WaitingToPaste, WaitingForModifiers, WaitingForFetch, Typing };
    enum class Route { Paste, Type, None };
    struct Insertion
    {
        QString text;
        Route route = Route::Paste;
        PasteboardSnapshot snapshot;
        QByteArray token;
        bool primarySet = false;
        PasteboardSnapshot primarySnapshot;
        bool expectFetch = false;
        bool fetched = false;
        QElapsedTimer sincePhase;
        QElapsedTimer sinceFetch;
    };

    Route chooseRoute(Status *why);
    bool copyToClipboardOnly(const QString &text);
    void fallBack(const QString &text, const Status &why = Status::success());
    void startNext();
    void onTimer();
    void checkModifiersAndPaste();
    void paste();
    void type();
    void checkRestore();
    void onFetchRequested(const QString &format);
    void restore();
    void restorePrimary();
    void finish();
    void presentFallbackAlert(const QString &text, const Status &why, bool copied);

    std::unique_ptr<platform::Clipboard> m_clipboard;
    std::unique_ptr<platform::KeySender> m_keySender;
    std::unique_ptr<platform::ClipboardFetchWatcher> m_fetchWatcher;
    std::unique_ptr<platform::TextTyper> m_textTyper;
    std::unique_ptr<AlertPresenter> m_alertPresenter;
    Timing m_timing;
    QTimer m_timer;
    Phase m_phase = Phase::Idle;
    std::optional<Insertion> m_current;
    std::deque<std::pair<QString, Route>> m_pending;
    std::function<QString()> m_userTerminals;
    std::unique_ptr<platform::Clipboard> m_primary;
};

} // namespace voxendo
