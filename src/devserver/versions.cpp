#include "devserver/versions.h"

#include <QList>
#include <QStringList>

namespace voxendo::devserver {

namespace {

// A piece as its sign and its digits without leading zeros: numbers of any length compare
// exactly instead of overflowing. Anything but an optional sign and digits reads as 0.
struct Piece
{
    bool negative = false;
    QStringView digits; // empty for 0
};

Piece piece(QStringView p)
{
    qsizetype i = p.startsWith(u'+') || p.startsWith(u'-') ? 1 : 0;
    if (i == p.size())
        return {};
    for (qsizetype j = i; j < p.size(); ++j) {
        if (p[j] < u'0' || p[j] > u'9')
            return {};
    }
    const bool negative = p.startsWith(u'-');
    while (i < p.size() && p[i] == u'0')
        ++i;
    return {negative && i < p.size(), p.mid(i)};
}

QList<Piece> pieces(QStringView v)
{
    QList<Piece> out;
    for (const QStringView p : v.split(u'.', Qt::SkipEmptyParts))
        out.append(piece(p));
    return out;
}

int compare(const Piece &x, const Piece &y)
{
    if (x.negative != y.negative)
        return x.negative ? -1 : 1;
    int magnitude = 0;
    if (x.digits.size() != y.digits.size())
        magnitude = x.digits.size() < y.digits.size() ? -1 : 1;
    else if (const int c = x.digits.compare(y.digits); c != 0)
        magnitude = c < 0 ? -1 : 1;
    return x.negative ? -magnitude : magnitude;
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QList<Piece> pa = pieces(a);
    const QList<Piece> pb = pieces(b);
    for (int i = 0; i < 3; ++i) {
        if (const int c = compare(pa.value(i), pb.value(i)); c != 0)
            return c;
    }
    return 0;
}

} // namespace voxendo::devserver
