#include "insertion/textinjector.h"

#include "common/config.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/trace.h"
#include "insertion/pastechord.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

namespace voxendo {

using namespace std::chrono_literals;

namespace {

// How often the chord checks whether the user has let go of the modifier keys.
constexpr auto kModifierPollInterval = 10ms;

// A request for one of these is the target looking at what we offer, not taking the text.
bool isProbeFormat(const QString &format)
{
    return format == QLatin1String("TARGETS") || format == QLatin1String("TIMESTAMP");
}

std::chrono::milliseconds elapsed(const QElapsedTimer &timer)
{
    return std::chrono::milliseconds(timer.elapsed());
}

int ms(std::chrono::milliseconds d)
{
    return int(std::max<std::chrono::milliseconds::rep>(0, d.count()));
}

} // namespace

TextInjector::TextInjector(std::unique_ptr<platform::KeySender> keySender,
                           std::unique_ptr<platform::ClipboardFetchWatcher> fetchWatcher,
                           std::unique_ptr<AlertPresenter> alertPresenter, Timing timing,
                           QObject *parent)
    : TextInjector(TextInjectorPlatform{platform::createClipboard(), std::move(keySender), std::move(fetchWatcher), nullptr},
                   std::move(alertPresenter), timing, parent)
{
}

TextInjector::TextInjector(TextInjectorPlatform platform, std::unique_ptr<AlertPresenter> alertPresenter,
                           Timing timing, QObject *parent)
    : QObject(parent)
    , m_clipboard(std::move(platform.clipboard))
    , m_keySender(std::move(platform.keySender))
    , m_fetchWatcher(std::move(platform.fetchWatcher))
    , m_textTyper(std::move(platform.textTyper))
    , m_alertPresenter(std::move(alertPresenter))
    , m_timing(timing)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TextInjector::onTimer);
    if (m_textTyper)
        m_textTyper->setConsentNotice([this] { Q_EMIT typingConsentNeeded(); });
    if (m_fetchWatcher) {
        connect(m_fetchWatcher.get(), &platform::ClipboardFetchWatcher::fetchRequested, this,
                &TextInjector::onFetchRequested);
    }
}

TextInjector::~TextInjector() = default;

TextInjector &TextInjector::shared()
{
    static TextInjector *instance = [] {
        auto *injector =
            new TextInjector(TextInjectorPlatform{platform::createClipboard(), platform::createKeySender(),
                                                  platform::createClipboardFetchWatcher(), platform::createTextTyper()},
                             std::make_unique<MessageBoxAlertPresenter>());
        injector->setUserTerminals([] { return Config::shared().get<QString>(Config::Key::TerminalPasteClasses); });
        injector->setPrimarySelection(platform::createPrimarySelection());
        return injector;
    }();
    return *instance;
}

TextInjector::Route TextInjector::chooseRoute(Status *why)
{
    // Pasting keeps the user's clipboard intact and is instant, so it wins wherever both the
    // clipboard and the chord work; typing is for sessions without a clipboard we may use.
    const Status keys = m_keySender ? m_keySender->canPostSyntheticInput()
                                    : Status::failure(1, QStringLiteral("no key sender"));
    const Status clipboard = m_clipboard->status();
    if (keys.ok() && clipboard.ok())
        return Route::Paste;
    const Status typing = m_textTyper ? m_textTyper->canType()
                                      : Status::failure(1, QStringLiteral("this session cannot type text"));
    if (typing.ok())
        return Route::Type;
    *why = !keys.ok() ? keys : clipboard;
    if (m_textTyper)
        why->message += QStringLiteral("; ") + typing.message;
    return Route::None;
}

TextInjector::RouteDescription TextInjector::describeRoute()
{
    Status why;
    switch (chooseRoute(&why)) {
    case Route::Paste:
        return {platform::routeName(*m_keySender), {}};
    case Route::Type:
        return {platform::routeName(*m_textTyper), {}};
    case Route::None:
        break;
    }
    return {tr("Clipboard only: paste with Ctrl+V yourself"), why.message};
}

void TextInjector::injectText(const QString &text)
{
    qCInfo(lcTextInjector, "Injecting text (length: %lld)", static_cast<long long>(Text::characterCount(text)));
    Status why;
    const Route route = chooseRoute(&why);
    qCInfo(lcTextInjector, "Accessibility permission: %s", route != Route::None ? "true" : "false");

    if (route == Route::None) {
        qCCritical(lcTextInjector, "Accessibility permission not granted - text will be copied to clipboard only");
        qCInfo(lcTextInjector, "Synthetic input unavailable: %s", qUtf8Printable(why.message));
        fallBack(text);
        return;
    }

    m_pending.emplace_back(text, route);
    if (m_phase == Phase::Idle)
        startNext();
}

void TextInjector::fallBack(const QString &text, const Status &why)
{
    const bool copied = copyToClipboardOnly(text);
    QTimer::singleShot(0, this, [this, text, why, copied] { presentFallbackAlert(text, why, copied); });
}

bool TextInjector::copyToClipboardOnly(const QString &text)
{
    // Where only the focused application may set the clipboard (GNOME), a write now would be
    // ignored by the desktop while seeming to succeed: the alert offers the copy instead.
    if (const Status usable = m_clipboard->status(); !usable.ok()) {
        qCInfo(lcTextInjector, "Text not copied to clipboard: %s", qUtf8Printable(usable.message));
        return false;
    }
    // Left for the user to paste by hand, so it is ordinary clipboard text: no owner mark (nothing
    // will be restored over it) and no hint that would keep it out of a clipboard manager.
    const Status copied = m_clipboard->setText(text);
    if (!copied.ok()) {
        qCWarning(lcTextInjector, "Clipboard not written: %s", qUtf8Printable(copied.message));
        return false;
    }
    qCInfo(lcTextInjector, "Text copied to clipboard (manual paste required)");
    return true;
}

TextInjector::PasteboardSnapshot TextInjector::snapshotOf(platform::Clipboard &clipboard)
{
    // The clipboard holds one item here; its representations are its formats. A format that
    // cannot be read now cannot be restored later, so it is left out.
    PasteboardSnapshot snapshot;
    QList<PasteboardItem> item;
    for (platform::ClipboardFormat &format : platform::readAll(clipboard))
        item.append({format.type, std::move(format.data)});
    if (!item.isEmpty())
        snapshot.append(item);
    return snapshot;
}

void TextInjector::startNext()
{
    if (m_pending.empty()) {
        m_phase = Phase::Idle;
        return;
    }
    Insertion insertion;
    std::tie(insertion.text, insertion.route) = m_pending.front();
    m_pending.pop_front();

    if (insertion.route == Route::Type) {
        // The clipboard stays the user's: nothing to save or restore.
        m_current = std::move(insertion);
        m_phase = Phase::WaitingForModifiers;
        m_current->sincePhase.start();
        checkModifiersAndPaste();
        return;
    }

    insertion.snapshot = snapshotOf(*m_clipboard);
    insertion.token = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const Status written = m_clipboard->setText(
        insertion.text, {{QString::fromLatin1(ownerFormat), insertion.token},
                         {QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret")}});
    if (!written.ok())
        qCWarning(lcTextInjector, "Clipboard not written: %s", qUtf8Printable(written.message));
    trace("clipboard-set");
    qCInfo(lcTextInjector, "Text copied to clipboard");

    m_current = std::move(insertion);
    m_phase = Phase::WaitingToPaste;
    m_timer.start(ms(m_timing.pasteDelay));
}

void TextInjector::onTimer()
{
    switch (m_phase) {
    case Phase::WaitingToPaste:
        m_phase = Phase::WaitingForModifiers;
        m_current->sincePhase.start();
        checkModifiersAndPaste();
        break;
    case Phase::WaitingForModifiers:
        checkModifiersAndPaste();
        break;
    case Phase::WaitingForFetch:
        checkRestore();
        break;
    case Phase::Typing:
    case Phase::Idle:
        break;
    }
}

void TextInjector::checkModifiersAndPaste()
{
    // The user may still hold the shortcut's modifiers; a chord sent now would arrive as, say,
    // Alt+Control+V and paste nothing. Give them a moment to let go.
    const auto held = m_keySender ? m_keySender->heldModifiers()
                                  : Result<Qt::KeyboardModifiers>::failure(Status::failure(1, QString()));
    if (!held.ok()) {
        // Nothing tells us when the keys are up: give the hand a fixed moment instead.
        const auto left = m_timing.unknownModifierSettle - elapsed(m_current->sincePhase);
        if (left > 0ms) {
            m_timer.start(ms(left));
            return;
        }
    }
    const bool anyHeld = held.ok() && *held.value != Qt::NoModifier;
    if (anyHeld && elapsed(m_current->sincePhase) < m_timing.modifierReleaseTimeout) {
        m_timer.start(ms(kModifierPollInterval));
        return;
    }
    if (m_current->route == Route::Type) {
        type();
        return;
    }
    if (anyHeld)
        qCInfo(lcTextInjector, "Modifier keys still held - pasting with them lifted");
    paste();
}

void TextInjector::type()
{
    m_phase = Phase::Typing;
    trace("typing");
    m_textTyper->typeText(m_current->text, [self = QPointer<TextInjector>(this), text = m_current->text](Status typed) {
        if (!self)
            return;
        if (typed.ok()) {
            qCInfo(lcTextInjector, "Text typed");
        } else {
            qCCritical(lcTextInjector, "Typing failed - text will be copied to clipboard only");
            qCInfo(lcTextInjector, "Typing unavailable: %s", qUtf8Printable(typed.message));
            self->fallBack(text, typed);
        }
        self->finish();
    });
}

void TextInjector::paste()
{
    // Terminals take Ctrl+V as a control character: the focused window's class decides.
    const QStringList window = m_keySender->focusedWindowClasses();
    const platform::PasteChord chord = PasteChords::forWindow(window, m_userTerminals ? m_userTerminals() : QString());
    if (chord != platform::PasteChord::ControlV) {
        qCInfo(lcTextInjector, "Pasting with %s into %s", qUtf8Printable(PasteChords::displayName(chord)),
               qUtf8Printable(window.join(QLatin1Char('/'))));
    }
    if (chord == platform::PasteChord::ShiftInsert && m_primary) {
        // Shift+Insert pastes the primary selection (xterm, urxvt): it holds the text for now.
        m_current->primarySnapshot = snapshotOf(*m_primary);
        const Status written = m_primary->setText(
            m_current->text, {{QString::fromLatin1(ownerFormat), m_current->token},
                              {QString::fromLatin1(secretHintFormat), QByteArrayLiteral("secret")}});
        m_current->primarySet = written.ok();
        if (!written.ok())
            qCWarning(lcTextInjector, "Primary selection not written: %s", qUtf8Printable(written.message));
    }
    voxendo::Status posted = m_keySender->postChord(chord);
    if (!posted.ok() && chord != platform::PasteChord::ControlV) {
        qCInfo(lcTextInjector, "%s not posted (%s) - pasting with Ctrl+V",
               qUtf8Printable(PasteChords::displayName(chord)), qUtf8Printable(posted.message));
        posted = m_keySender->postPasteChord();
    }
    trace("paste-chord");
    if (!posted.ok())
        qCWarning(lcTextInjector, "Paste keystroke not posted: %s", qUtf8Printable(posted.message));
    qCInfo(lcTextInjector, "Paste simulated");

    // The watcher sees fetches of the clipboard only; a primary-selection paste is not seen.
    m_current->expectFetch = posted.ok() && m_fetchWatcher && m_fetchWatcher->status().ok() && !m_current->primarySet;
    m_current->fetched = false;
    m_current->sincePhase.start();
    m_phase = Phase::WaitingForFetch;
    m_timer.start(ms(m_timing.restoreDelay));
}

void TextInjector::onFetchRequested(const QString &format)
{
    // Fetches before the chord come from clipboard managers reacting to the new owner.
    if (m_phase != Phase::WaitingForFetch || isProbeFormat(format))
        return;
    m_current->fetched = true;
    m_current->sinceFetch.start();
    checkRestore();
}

void TextInjector::checkRestore()
{
    Insertion &current = *m_current;
    const auto sinceChord = elapsed(current.sincePhase);
    std::chrono::milliseconds wait = m_timing.restoreDelay - sinceChord;
    if (current.expectFetch) {
        // Restoring before a slow target has fetched would make it paste the old clipboard.
        if (current.fetched)
            wait = std::max(wait, m_timing.fetchSettle - elapsed(current.sinceFetch));
        else if (sinceChord < m_timing.fetchTimeout)
            wait = std::max(wait, m_timing.fetchTimeout - sinceChord);
        else
            qCInfo(lcTextInjector, "No application fetched the text - restoring the clipboard");
    }
    if (wait > 0ms) {
        m_timer.start(ms(wait));
        return;
    }
    restore();
}

void TextInjector::restorePrimary()
{
    const Insertion &current = *m_current;
    if (!current.primarySet || current.primarySnapshot.isEmpty())
        return;
    const auto owner = m_primary->data(QString::fromLatin1(ownerFormat));
    if (!owner.ok() || *owner.value != current.token)
        return; // the user selected something since: theirs to keep
    platform::ClipboardContents contents;
    for (const QList<PasteboardItem> &item : current.primarySnapshot) {
        for (const PasteboardItem &representation : item)
            contents.append({representation.type, representation.data});
    }
    if (const Status restored = m_primary->setContents(contents); !restored.ok())
        qCWarning(lcTextInjector, "Primary selection not restored: %s", qUtf8Printable(restored.message));
}

void TextInjector::restore()
{
    m_timer.stop();
    restorePrimary();
    const Insertion &current = *m_current;
    if (current.snapshot.isEmpty()) {
        finish();
        return;
    }
    const auto owner = m_clipboard->data(QString::fromLatin1(ownerFormat));
    if (!owner.ok() || *owner.value != current.token) {
        // The user copied something after we wrote the clipboard: that is newer than the
        // snapshot, and theirs to keep.
        qCInfo(lcTextInjector, "Clipboard changed since the paste - keeping its new contents");
        finish();
        return;
    }
    platform::ClipboardContents contents;
    for (const QList<PasteboardItem> &item : current.snapshot) {
        for (const PasteboardItem &representation : item)
            contents.append({representation.type, representation.data});
    }
    const Status restored = m_clipboard->setContents(contents);
    if (!restored.ok())
        qCWarning(lcTextInjector, "Clipboard not restored: %s", qUtf8Printable(restored.message));
    finish();
}

void TextInjector::finish()
{
    m_current.reset();
    m_phase = Phase::Idle;
    Q_EMIT insertionFinished();
    // A queued insertion starts after listeners have seen this one end.
    if (!m_pending.empty() && m_phase == Phase::Idle)
        startNext();
}

QString TextInjector::alertPreview(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("(empty)");
    return Text::leftCharacters(text, previewLength);
}

Alert TextInjector::fallbackAlert(const QString &text, const Status &why, bool copied)
{
    QString title = tr("Voxendo Cannot Paste Here");
    QString reason = tr(
        "This session does not let Voxendo type into other applications, so it cannot paste automatically.");
    if (why.code == platform::TextTyper::Denied) {
        title = tr("Voxendo Was Not Allowed to Type");
        reason = tr("%1 Voxendo asks again with your next dictation.").arg(platform::consentDeniedMessage());
    } else if (why.code == platform::TextTyper::Untypable) {
        title = tr("Voxendo Cannot Type This Text");
        reason = tr("Your keyboard layout has no key for some of its characters, so Voxendo typed none of it.");
    } else if (why.code == platform::TextTyper::Interrupted) {
        title = tr("Voxendo Could Not Finish Typing");
        reason = tr("The desktop stopped accepting key presses, so the text may have been typed in part.");
    }
    const QString where = copied
        ? tr("Your transcription has been copied to clipboard. Press Ctrl+V to paste.")
        : tr("Your transcription is not on the clipboard. Choose Copy Text, then press Ctrl+V to paste.");
    // Settings can do something only about a session without synthetic input.
    const QStringList buttons = !copied ? QStringList{tr("Copy Text"), tr("OK")}
                                : why.ok() ? QStringList{tr("Open Settings"), tr("OK")}
                                           : QStringList{tr("OK")};
    return Alert{title, tr("%1\n\n%2\n\nText: %3").arg(reason, where, alertPreview(text)), buttons};
}

void TextInjector::presentFallbackAlert(const QString &text, const Status &why, bool copied)
{
    if (!m_alertPresenter)
        return;
    const Alert alert = fallbackAlert(text, why, copied);
    const QString first = alert.buttons.constFirst();
    m_alertPresenter->present(alert, [self = QPointer<TextInjector>(this), first, text](int button) {
        if (!self || button != 0)
            return;
        if (first == tr("Open Settings")) {
            Q_EMIT self->permissionSettingsRequested();
        } else {
            // The click gave Voxendo the focus, so even a focus-only clipboard takes the text now.
            const Status copied = self->m_clipboard->setText(text);
            if (!copied.ok())
                qCWarning(lcTextInjector, "Clipboard not written: %s", qUtf8Printable(copied.message));
            qCInfo(lcTextInjector, "Text copied to clipboard from the alert");
        }
    });
}

} // namespace voxendo
