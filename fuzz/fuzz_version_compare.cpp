// Version texts (two, split at the first NUL): the comparison is an order, and the app's and
// the devserver's readings of the same texts agree.
#include "account/authmanager.h"
#include "devserver/versions.h"
#include "fuzzsupport.h"

using namespace voxendo;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto [left, right] = fuzz::splitAtNul(fuzz::bytes(data, size));
    const QString a = QString::fromUtf8(left);
    const QString b = QString::fromUtf8(right);
    const int ab = AuthManager::compareVersions(a, b);
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    FUZZ_CHECK(AuthManager::compareVersions(b, a) == -ab);
    FUZZ_CHECK(AuthManager::compareVersions(a, a) == 0);
    FUZZ_CHECK(devserver::compareVersions(a, b) == ab);
    // Only the first three pieces count: a fourth never changes the order.
    FUZZ_CHECK(AuthManager::compareVersions(a + QStringLiteral(".0.0.0.7"), a) == 0);
    return 0;
}
