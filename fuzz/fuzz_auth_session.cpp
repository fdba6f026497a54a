// A token response or user record from the hosted-auth service. The first 8 bytes are the
// client's clock (any value a clock may show), the rest the JSON.
#include "account/authtypes.h"
#include "fuzzsupport.h"

#include <QJsonDocument>

#include <cstring>

using namespace voxendo;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(qint64))
        return 0;
    quint64 raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    // Between 1970 and the year 33658: what a system clock can read, in seconds.
    const qint64 nowSecs = qint64(raw % 1'000'000'000'000ULL);
    const QJsonObject object = QJsonDocument::fromJson(fuzz::bytes(data + sizeof raw, size - sizeof raw)).object();

    if (const std::optional<AuthUser> user = AuthUser::fromJson(object))
        FUZZ_CHECK(!user->id().isEmpty() && (!user->email() || !user->email()->isEmpty()));
    if (const std::optional<AuthUser> user = AuthUser::fromJson(object.value(QStringLiteral("user")).toObject()))
        FUZZ_CHECK(user->raw() == object.value(QStringLiteral("user")).toObject());

    const std::optional<AuthSession> session = AuthSession::fromJson(object, nowSecs);
    if (!session)
        return 0;
    FUZZ_CHECK(!session->accessToken.isEmpty() && !session->refreshToken.isEmpty());
    // No expiry may keep a token for longer than any real one lives.
    FUZZ_CHECK(session->expiresAt <= nowSecs + AuthSession::kLongestLifetimeSecs);
    FUZZ_CHECK(session->expiresIn >= 0 && session->expiresIn <= AuthSession::kLongestLifetimeSecs);
    FUZZ_CHECK(session->expiresAtMs() >= 0);
    return 0;
}
