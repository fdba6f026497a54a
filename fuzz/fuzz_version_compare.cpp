// Three version texts, separated by NULs: the comparison is a consistent order whatever the
// texts hold.
#include "common/versions.h"
#include "fuzzsupport.h"

#include <QString>

#include <algorithm>

using namespace voxendo;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto [first, rest] = fuzz::splitAtNul(fuzz::bytes(data, size));
    const auto [second, third] = fuzz::splitAtNul(rest);
    const QString a = QString::fromUtf8(first);
    const QString b = QString::fromUtf8(second);
    const QString c = QString::fromUtf8(third);

    const int ab = Versions::compare(a, b);
    const int bc = Versions::compare(b, c);
    const int ac = Versions::compare(a, c);
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    FUZZ_CHECK(Versions::compare(a, a) == 0);
    // Antisymmetric.
    FUZZ_CHECK(Versions::compare(b, a) == -ab);
    // Transitive, for "older", "newer" and "the same" alike.
    if (ab <= 0 && bc <= 0)
        FUZZ_CHECK(ac == std::min(ab, bc));
    if (ab >= 0 && bc >= 0)
        FUZZ_CHECK(ac == std::max(ab, bc));
    // The order is the one of the numbers read: equal texts read equal.
    FUZZ_CHECK((Versions::read(a) == Versions::read(b)) == (ab == 0));
    FUZZ_CHECK(Versions::read(a).segmentCount() == 3);
    // Only the first three pieces count: more never change the order.
    FUZZ_CHECK(Versions::compare(a + QStringLiteral(".0.0.0.7"), a) == 0);
    return 0;
}
