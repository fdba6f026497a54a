#include "platform/linux/qtclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace voxendo::platform {

QtClipboard::QtClipboard(QClipboard::Mode mode, QObject *parent)
    : Clipboard(parent)
    , m_mode(mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode changed) {
        if (changed != m_mode)
            return;
        if (m_owned && !(m_mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection())) {
            m_owned = false;
            Q_EMIT ownershipLost();
        }
    });
}

Status QtClipboard::status() const
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return Status::failure(1, QStringLiteral("this Wayland compositor lets only the focused application use the clipboard"));
    }
    return Status::success();
}

bool QtClipboard::isBookkeepingFormat(const QString &format)
{
    static const QStringList formats = {
        QStringLiteral("TARGETS"),         QStringLiteral("TIMESTAMP"),
        QStringLiteral("MULTIPLE"),        QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"), QStringLiteral("application/x-qt-image"),
    };
    return formats.contains(format);
}

Result<QStringList> QtClipboard::formats()
{
    QStringList out;
    if (const QMimeData *mime = QGuiApplication::clipboard()->mimeData(m_mode)) {
        for (const QString &format : mime->formats()) {
            if (!isBookkeepingFormat(format))
                out.append(format);
        }
    }
    return Result<QStringList>::success(out);
}

Result<QByteArray> QtClipboard::data(const QString &format)
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(m_mode);
    QByteArray bytes = mime ? mime->data(format) : QByteArray();
    if (bytes.isNull())
        return Result<QByteArray>::failure(Status::failure(2, QStringLiteral("the clipboard did not deliver ") + format));
    return Result<QByteArray>::success(bytes);
}

Status QtClipboard::setContents(const ClipboardContents &contents)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (contents.isEmpty()) {
        clipboard->clear(m_mode);
        m_owned = false;
        return Status::success();
    }
    auto *mime = new QMimeData;
    for (const ClipboardFormat &format : contents)
        mime->setData(format.type, format.data);
    clipboard->setMimeData(mime, m_mode);
    m_owned = m_mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    return Status::success();
}

Status QtClipboard::setText(const QString &text, const ClipboardContents &extra)
{
    // Qt's X11 clipboard derives UTF8_STRING, STRING and TEXT from text/plain itself.
    auto *mime = new QMimeData;
    mime->setText(text);
    for (const ClipboardFormat &format : extra)
        mime->setData(format.type, format.data);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime, m_mode);
    m_owned = m_mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    return Status::success();
}

} // namespace voxendo::platform
