#pragma once

#include "insertion/alertpresenter.h"
#include "platform/clipboardfetchwatcher.h"
#include "platform/keysender.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace voxendo::test {

// A key sender that posts nothing and records each paste chord. `heldModifiers()` reports
// `modifiersHeldFor` polls worth of `held`, then none.
class FakeKeySender final : public platform::KeySender
{
public:
    voxendo::Status available = voxendo::Status::success();
    Qt::KeyboardModifiers held;
    int modifiersHeldFor = 0;
    // Like a Wayland key sender, which cannot see the physical keyboard.
    bool modifiersUnknown = false;
    // Called at each chord, e.g. to note what the clipboard held at that moment.
    std::function<void()> onChord;

    // The focused window's names, as focusedWindowClasses() reports them.
    QStringList focusedClasses;
    // Like a sender that can post Control+V only.
    bool controlVOnly = false;

    int chords = 0;
    int modifierPolls = 0;
    // Every chord posted, in order.
    QList<platform::PasteChord> chordsPosted;

    voxendo::Status canPostSyntheticInput() override { return available; }
    voxendo::Result<Qt::KeyboardModifiers> heldModifiers() override
    {
        ++modifierPolls;
        if (modifiersUnknown)
            return voxendo::Result<Qt::KeyboardModifiers>::failure(voxendo::Status::failure(1, QStringLiteral("unknown")));
        if (modifiersHeldFor-- > 0)
            return voxendo::Result<Qt::KeyboardModifiers>::success(held);
        return voxendo::Result<Qt::KeyboardModifiers>::success(Qt::NoModifier);
    }
    voxendo::Status postPasteChord() override { return postChord(platform::PasteChord::ControlV); }
    voxendo::Status postChord(platform::PasteChord chord) override
    {
        if (!available.ok())
            return available;
        if (controlVOnly && chord != platform::PasteChord::ControlV)
            return voxendo::Status::failure(1, QStringLiteral("Ctrl+V only"));
        ++chords;
        chordsPosted.append(chord);
        if (onChord)
            onChord();
        return voxendo::Status::success();
    }
    QStringList focusedWindowClasses() override { return focusedClasses; }
};

// Clipboard fetches on demand: `fetch("UTF8_STRING")` is a target taking the text.
class FakeClipboardFetchWatcher final : public platform::ClipboardFetchWatcher
{
public:
    voxendo::Status available = voxendo::Status::success();
    voxendo::Status status() const override { return available; }
    void fetch(const QString &format) { Q_EMIT fetchRequested(format); }
};

// Records alerts instead of showing them; `answer(i)` chooses button i of the last one.
class FakeAlertPresenter final : public AlertPresenter
{
public:
    QList<Alert> alerts;

    void present(const Alert &alert, std::function<void(int)> done) override
    {
        alerts.append(alert);
        m_done = std::move(done);
    }
    void answer(int button)
    {
        if (auto done = std::exchange(m_done, {}))
            done(button);
    }

private:
    std::function<void(int)> m_done;
};

} // namespace voxendo::test
