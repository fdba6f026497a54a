#pragma once

#include "platform/clipboard.h"

#include <QClipboard>

namespace voxendo::platform {

// The clipboard through QClipboard: what X11 sessions use (Qt serves and fetches the selection on
// its own connection), and the last resort on Wayland, where it works only while one of our
// windows has the keyboard focus.
class QtClipboard final : public Clipboard
{
    Q_OBJECT
public:
    // `mode` Selection: the X11 primary selection, which xterm's Shift+Insert pastes.
    explicit QtClipboard(QClipboard::Mode mode = QClipboard::Clipboard, QObject *parent = nullptr);

    Status status() const override;
    Result<QStringList> formats() override;
    Result<QByteArray> data(const QString &format) override;
    Status setContents(const ClipboardContents &contents) override;
    Status setText(const QString &text, const ClipboardContents &extra = {}) override;

    // Targets of the X11 selection protocol and formats Qt derives on its own: restoring them
    // would advertise them twice or as a dozen image conversions.
    static bool isBookkeepingFormat(const QString &format);

private:
    QClipboard::Mode m_mode;
    bool m_owned = false;
};

} // namespace voxendo::platform
