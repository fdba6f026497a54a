#pragma once

#include "platform/clipboard.h"
#include "platform/texttyper.h"

#include <QList>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace voxendo::test {

// An in-memory clipboard; `available` fails every call the way a session without a usable
// clipboard would. `userCopies()` is another application taking it over.
class FakeClipboard final : public platform::Clipboard
{
public:
    voxendo::Status available = voxendo::Status::success();
    platform::ClipboardContents contents;
    int writes = 0;

    voxendo::Status status() const override { return available; }
    voxendo::Result<QStringList> formats() override
    {
        if (!available.ok())
            return voxendo::Result<QStringList>::failure(available);
        QStringList out;
        for (const auto &f : contents)
            out.append(f.type);
        return voxendo::Result<QStringList>::success(out);
    }
    voxendo::Result<QByteArray> data(const QString &format) override
    {
        for (const auto &f : contents) {
            if (available.ok() && f.type == format)
                return voxendo::Result<QByteArray>::success(f.data);
        }
        return voxendo::Result<QByteArray>::failure(voxendo::Status::failure(2, QStringLiteral("not offered")));
    }
    voxendo::Status setContents(const platform::ClipboardContents &c) override
    {
        if (!available.ok())
            return available;
        ++writes;
        contents = c;
        return voxendo::Status::success();
    }
    voxendo::Status setText(const QString &text, const platform::ClipboardContents &extra = {}) override
    {
        return setContents(platform::ClipboardContents{{QStringLiteral("text/plain"), text.toUtf8()}} + extra);
    }
    QString text() const
    {
        for (const auto &f : contents) {
            if (f.type == QLatin1String("text/plain"))
                return QString::fromUtf8(f.data);
        }
        return {};
    }
    void userCopies(const platform::ClipboardContents &c)
    {
        contents = c;
        Q_EMIT ownershipLost();
    }
};

// Types nothing; records what it was asked to type and answers `result` from the event loop.
class FakeTextTyper final : public platform::TextTyper
{
public:
    voxendo::Status available = voxendo::Status::success();
    voxendo::Status result = voxendo::Status::success();
    bool consentPending = false;
    QStringList typed;
    // Called as each text is typed, e.g. to note what the clipboard held then.
    std::function<void()> onType;

    voxendo::Status canType() override { return available; }
    void typeText(const QString &text, std::function<void(voxendo::Status)> done) override
    {
        if (consentPending) {
            consentPending = false;
            notifyConsentNeeded();
        }
        QTimer::singleShot(0, [this, text, done = std::move(done)] {
            if (result.ok())
                typed.append(text);
            if (onType)
                onType();
            done(result);
        });
    }
    bool needsConsent() const override { return consentPending; }
};

} // namespace voxendo::test
