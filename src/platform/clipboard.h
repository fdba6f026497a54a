#pragma once

#include "common/status.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace voxendo::platform {

// One representation of the clipboard's contents: a MIME type (or a legacy X11 target name such
// as UTF8_STRING) and its bytes.
struct ClipboardFormat
{
    QString type;
    QByteArray data;
    friend bool operator==(const ClipboardFormat &, const ClipboardFormat &) = default;
};
// Every representation, in the order the owner offers them.
using ClipboardContents = QList<ClipboardFormat>;

// The clipboard that Ctrl+V pastes from, read and written without this process having the
// keyboard focus. Reads wait (a bounded time) for the owning application to answer, as a paste
// from another application does.
class Clipboard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Ok when this session lets us read and write the clipboard without focus; otherwise why not.
    virtual Status status() const = 0;

    // The formats on offer now, in the owner's order, without bookkeeping targets that are not
    // data. Empty when nothing owns the clipboard.
    virtual Result<QStringList> formats() = 0;
    // The bytes of one format; a failure when the owner does not deliver them.
    virtual Result<QByteArray> data(const QString &format) = 0;

    // Makes this process the owner of exactly these representations, served until another
    // application takes the clipboard. An empty list clears the clipboard.
    virtual Status setContents(const ClipboardContents &contents) = 0;
    // Offers the text under every name this session's applications paste text from (MIME text
    // types and the X11 legacy names), followed by `extra`.
    virtual Status setText(const QString &text, const ClipboardContents &extra = {}) = 0;

Q_SIGNALS:
    // Another application fetched contents we serve, in `format`. Delivered after the answer has
    // been handed over.
    void fetchRequested(const QString &format);
    // Another application has taken the clipboard from us.
    void ownershipLost();
};

// Every format and its bytes, in order; formats whose bytes cannot be had are left out.
inline ClipboardContents readAll(Clipboard &clipboard)
{
    ClipboardContents contents;
    const Result<QStringList> formats = clipboard.formats();
    if (!formats.ok())
        return contents;
    for (const QString &format : *formats.value) {
        Result<QByteArray> data = clipboard.data(format);
        if (data.ok() && !data.value->isNull())
            contents.append({format, std::move(*data.value)});
    }
    return contents;
}

// The implementation for the session this process runs in: Wayland's data-control protocol when
// the compositor offers it, else Qt's clipboard (X11, or a Wayland session where only the focused
// application may use the clipboard).
std::unique_ptr<Clipboard> createClipboard();
// The primary selection (what xterm's Shift+Insert pastes), where this session lets us set it
// without focus; none otherwise.
std::unique_ptr<Clipboard> createPrimarySelection();

} // namespace voxendo::platform
