// The session as the keyring gives it back at start-up: whatever was stored (by this client,
// an older one, or something else) reads as a usable session or as none, and a session this
// client writes back reads again as the same session.
#include "account/authtypes.h"
#include "fuzzsupport.h"

#include <QJsonDocument>

using namespace voxendo;

namespace {

bool sameSession(const AuthSession &a, const AuthSession &b)
{
    return a.accessToken == b.accessToken && a.refreshToken == b.refreshToken && a.tokenType == b.tokenType
        && a.expiresAt == b.expiresAt && a.expiresIn == b.expiresIn && a.user == b.user;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const qint64 nowSecs = 1'700'000'000;
    const QJsonDocument stored = QJsonDocument::fromJson(fuzz::bytes(data, size));
    const std::optional<AuthSession> session = AuthSession::fromJson(stored.object(), nowSecs);
    if (!session)
        return 0;
    const QByteArray written = QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact);
    const std::optional<AuthSession> again = AuthSession::fromJson(QJsonDocument::fromJson(written).object(), nowSecs);
    FUZZ_CHECK(again && sameSession(*session, *again));
    FUZZ_CHECK(session->expiresAtMs() - nowSecs * 1000 <= AuthSession::kLongestLifetimeSecs * 1000);
    return 0;
}
