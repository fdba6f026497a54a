#include "transcription/whispererror.h"

#include <QCoreApplication>

namespace voxendo {

WhisperError WhisperError::networkError(Cause cause)
{
    WhisperError e(Kind::networkError);
    e.m_cause = std::move(cause);
    return e;
}

WhisperError WhisperError::apiError(QString message, int httpStatus)
{
    WhisperError e(Kind::apiError);
    e.m_httpStatus = httpStatus;
    e.m_message = std::move(message);
    return e;
}

WhisperError WhisperError::noProxyURL() { return WhisperError(Kind::noProxyURL); }
WhisperError WhisperError::invalidProxyURL() { return WhisperError(Kind::invalidProxyURL); }
WhisperError WhisperError::invalidLanguage() { return WhisperError(Kind::invalidLanguage); }
WhisperError WhisperError::invalidResponse() { return WhisperError(Kind::invalidResponse); }
WhisperError WhisperError::updateRequired() { return WhisperError(Kind::updateRequired); }

WhisperError::Retry WhisperError::retry() const
{
    switch (m_kind) {
    case Kind::networkError:
        // A file that cannot be read or an answer that is not JSON stays so; a transport
        // failure does not.
        return m_cause && m_cause->domain == Cause::Domain::Network ? Retry::whenOnline : Retry::never;
    case Kind::apiError:
        if (m_httpStatus == 408 || m_httpStatus == 429 || (m_httpStatus >= 500 && m_httpStatus <= 599))
            return Retry::later;
        return Retry::never;
    case Kind::noProxyURL:
    case Kind::invalidProxyURL:
    case Kind::invalidLanguage:
    case Kind::invalidResponse:
    case Kind::updateRequired:
        break;
    }
    return Retry::never;
}

QString WhisperError::errorDescription() const
{
    switch (m_kind) {
    case Kind::networkError:
        return QCoreApplication::translate("voxendo::WhisperError", "Network error: %1")
            .arg(m_cause ? m_cause->description : QString());
    case Kind::apiError:
        // Already in words (the service's own message or ours); the status and body are logged.
        return m_message;
    case Kind::noProxyURL:
        return QCoreApplication::translate("voxendo::WhisperError", "Proxy server URL not configured");
    case Kind::invalidProxyURL:
        return QCoreApplication::translate("voxendo::WhisperError", "Invalid proxy URL - must use HTTPS");
    case Kind::invalidLanguage:
        return QCoreApplication::translate("voxendo::WhisperError", "Invalid language code");
    case Kind::invalidResponse:
        return QCoreApplication::translate("voxendo::WhisperError", "Invalid response from API");
    case Kind::updateRequired:
        return QCoreApplication::translate("voxendo::WhisperError", "Please update Voxendo to continue using it.");
    }
    return {};
}

} // namespace voxendo
