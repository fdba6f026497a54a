// The one order of versions: the backend's version gate, the development server's stand-in for
// it and the update check all read version texts this way.
#include "common/versions.h"

#include <QTest>

using namespace voxendo;

class TestVersions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << 0;
        QTest::newRow("patch older") << "1.2.3" << "1.2.4" << -1;
        QTest::newRow("minor older") << "1.2.3" << "1.3.0" << -1;
        QTest::newRow("major newer") << "2.0.0" << "1.99.99" << 1;
        QTest::newRow("numeric, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("missing pieces are 0") << "2.0" << "2.0.0" << 0;
        QTest::newRow("fourth piece ignored") << "1.2.3.4" << "1.2.3.9" << 0;
        QTest::newRow("non-numeric piece is 0") << "1.2.3-beta" << "1.2.0" << 0;
        QTest::newRow("non-numeric keeps its place") << "1.x.5" << "1.0.5" << 0;
        QTest::newRow("space is not a number") << "1. 3" << "1.3" << -1;
        QTest::newRow("empty pieces dropped") << "1..2" << "1.2" << 0;
        QTest::newRow("empty text") << "" << "0.0.1" << -1;
        QTest::newRow("signed pieces") << "+1.-1" << "1.0" << -1;
        QTest::newRow("leading zeros") << "+007.010" << "7.10" << 0;
        QTest::newRow("negative zero") << "-0.1" << "0.1" << 0;
        QTest::newRow("sign alone") << "-.+.1" << "0.0.1" << 0;
        // Numbers beyond the limit stop at it: 2^64 + 4 must not pass for 4, a huge negative
        // piece stays below every other, and two huge pieces far apart still compare the right
        // way round (QVersionNumber subtracts segments).
        QTest::newRow("wrapping piece") << "18446744073709551620.0.0" << "4.0.0" << 1;
        QTest::newRow("huge piece above any real one") << "99999999999999999999.1" << "1073741822.1" << 1;
        QTest::newRow("huge pieces read as the limit") << "99999999999999999999.1" << "1073741823.1" << 0;
        QTest::newRow("huge negative") << "-99999999999999999999" << "-1" << -1;
        QTest::newRow("huge negative read as the limit") << "-99999999999999999999" << "-1073741823" << 0;
        QTest::newRow("huge pieces of both signs") << "0.-40703709550" << "0.2147483647" << -1;
        QTest::newRow("huge negative against nothing") << "01844674+07.-40703709550" << "" << -1;
    }

    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(Versions::compare(a, b), expected);
        QCOMPARE(Versions::compare(b, a), -expected);
        QCOMPARE(Versions::read(a) == Versions::read(b), expected == 0);
    }

    void readsThreeSegments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVersionNumber>("expected");
        QTest::newRow("release") << "1.4.2" << QVersionNumber(1, 4, 2);
        QTest::newRow("short") << "2" << QVersionNumber(2, 0, 0);
        QTest::newRow("long") << "1.2.3.4.5" << QVersionNumber(1, 2, 3);
        QTest::newRow("suffix") << "1.2.3-rc1" << QVersionNumber(1, 2, 0);
        QTest::newRow("nothing") << "" << QVersionNumber(0, 0, 0);
    }

    void readsThreeSegments()
    {
        QFETCH(QString, text);
        QFETCH(QVersionNumber, expected);
        QCOMPARE(Versions::read(text), expected);
    }
};

QTEST_MAIN(TestVersions)
#include "tst_versions.moc"
