// An error that escapes an event handler ends the event loop with 0 and keeps its
// text for the box shown after it.
#include <QtTest/QtTest>

#include <stdexcept>

#include "ui/desktop.h"

using namespace qel;

class EscapedErrorTest : public QObject {
    Q_OBJECT

private slots:
    void anErrorInAHandlerEndsTheLoopAndIsKept();
};

void EscapedErrorTest::anErrorInAHandlerEndsTheLoopAndIsKept()
{
    auto* app = static_cast<GuardedApplication*>(QCoreApplication::instance());
    QVERIFY(!app->hasEscapedError());
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("Нет связи с окном"); });
    QTimer::singleShot(0, [] { throw 42; });  // the first error is the one shown
    QTimer::singleShot(5000, [&] {
        after = true;
        QCoreApplication::exit(3);
    });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!after);
    QVERIFY(app->hasEscapedError());
    QCOMPARE(app->escapedError(), QStringLiteral("Нет связи с окном"));
}

int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    EscapedErrorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_escaped_error.moc"
