#include "common/network.h"

#include "common/logging.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>

#include <cstring>

namespace voxendo::Network {

namespace {

// The extra CA, read once per file version rather than for every request.
QList<QSslCertificate> extraCaCertificates(const QString &caFile)
{
    static QMutex mutex;
    static QString cachedPath;
    static QDateTime cachedModified;
    static QList<QSslCertificate> cached;

    const QDateTime modified = QFileInfo(caFile).lastModified();
    QMutexLocker lock(&mutex);
    if (caFile == cachedPath && modified == cachedModified && modified.isValid())
        return cached;
    QFile file(caFile);
    QList<QSslCertificate> certificates;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcNetwork) << "VOXENDO_EXTRA_CA_FILE cannot be read:" << caFile;
    } else {
        certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty())
            qCWarning(lcNetwork) << "VOXENDO_EXTRA_CA_FILE holds no PEM certificate:" << caFile;
    }
    cachedPath = caFile;
    cachedModified = modified;
    cached = certificates;
    return certificates;
}

// A request body that can be read once, front to back. Qt rewinds its upload device before it
// sends a request again; refusing the rewind once reading has begun is what stops the copy.
// Sequential and unbuffered so that Qt streams from it and never keeps a rewindable copy.
class OneShotBody : public QIODevice
{
public:
    OneShotBody(const QByteArray &data, QObject *parent)
        : QIODevice(parent)
        , m_data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read >= m_data.size(); }
    bool reset() override { return m_read == 0; }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        if (m_read >= m_data.size())
            return -1;
        const qint64 n = qMin(maxSize, m_data.size() - m_read);
        std::memcpy(out, m_data.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    qint64 m_read = 0;
};

} // namespace

QSslConfiguration sslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString caFile = qEnvironmentVariable("VOXENDO_EXTRA_CA_FILE");
    if (!caFile.isEmpty())
        config.addCaCertificates(extraCaCertificates(caFile));
    return config;
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest req(url);
    req.setSslConfiguration(sslConfiguration());
    return req;
}

QNetworkAccessManager *manager()
{
    // Never destroyed, like the managers that use it.
    static auto *nam = new QNetworkAccessManager;
    return nam;
}

QNetworkReply *postOnce(QNetworkAccessManager *manager, QNetworkRequest request, const QByteArray &body)
{
    // A sequential body needs its length up front, and must not be buffered: a buffer is what
    // Qt would send again.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *device = new OneShotBody(body, nullptr);
    QNetworkReply *reply = manager->post(request, device);
    device->setParent(reply); // Qt reads it until the reply has finished
    return reply;
}

} // namespace voxendo::Network
