#pragma once

#include <QStringView>
#include <QVersionNumber>

#include <limits>

// Header only: the development server, which links no part of the application, orders versions
// by the same rule as the version gate it stands in for.
namespace voxendo::Versions {

// A version text as releases are ordered: major, minor and patch, always three segments.
// Pieces are split at every "." with empty pieces dropped (1..2 reads as 1.2); a missing piece
// is 0, and so is a piece that is not entirely a whole number with an optional sign (3-beta, x),
// which keeps its place. Pieces after the third do not count. A number beyond ±segmentLimit
// reads as that limit, so a huge piece never wraps into a small one.
inline constexpr int segmentLimit = std::numeric_limits<int>::max() / 2;

inline QVersionNumber read(QStringView text)
{
    const auto piece = [](QStringView p) -> int {
        const bool negative = p.startsWith(u'-');
        if (negative || p.startsWith(u'+'))
            p = p.mid(1);
        if (p.isEmpty())
            return 0;
        qint64 value = 0;
        for (const QChar c : p) {
            if (c < u'0' || c > u'9')
                return 0;
            value = qMin<qint64>(segmentLimit, value * 10 + (c.unicode() - u'0'));
        }
        return int(negative ? -value : value);
    };
    int segments[3] = {0, 0, 0};
    int count = 0;
    for (const QStringView p : text.split(u'.', Qt::SkipEmptyParts)) {
        segments[count] = piece(p);
        if (++count == 3)
            break;
    }
    return QVersionNumber(segments[0], segments[1], segments[2]);
}

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`, read as above. QVersionNumber
// compares by subtracting segments, which the limit keeps within the range of an int.
inline int compare(QStringView a, QStringView b)
{
    const int c = QVersionNumber::compare(read(a), read(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace voxendo::Versions
