// The loopback push server as a program of its own, for scripts that drive a pushwell-daemon
// process: it prints where it listens and which root to trust, one line per frame the device sends,
// and sends a push for each "push APPLICATION REGISTRATION PUSH-ID DATA" line on its input. It ends
// when its input closes or on SIGTERM, removing the certificates it made.
#include "tests/PushTestPki.h"
#include "tests/PushTestServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QtCrypto>
#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

using PushTest::DeviceFrame;

namespace {

QString describe(const DeviceFrame &frame)
{
    switch (frame.kind) {
    case DeviceFrame::Kind::Connect:
        return QStringLiteral("connect device=%1").arg(frame.deviceId);
    case DeviceFrame::Kind::Registration:
        return QStringLiteral("registration application=%1 registration=%2")
            .arg(frame.applicationId, frame.registrationId);
    case DeviceFrame::Kind::Confirmation:
        return QStringLiteral("confirmation push=%1 forwarded=%2")
            .arg(frame.pushId, frame.forwarded ? QStringLiteral("yes") : QStringLiteral("no"));
    case DeviceFrame::Kind::Ping:
        return QStringLiteral("ping");
    case DeviceFrame::Kind::Activation:
        return QStringLiteral("activation registrations=%1").arg(frame.registrationIds.join(QLatin1Char(',')));
    case DeviceFrame::Kind::Undecodable:
        break;
    }
    return QStringLiteral("undecodable bytes=%1").arg(frame.bytes.size());
}

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread starts, so that the signal reaches the descriptor only.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    const int terminateFd = signalfd(-1, &terminate, SFD_CLOEXEC);
    QCoreApplication application(argc, argv);
    QSocketNotifier terminated(terminateFd, QSocketNotifier::Read);
    QObject::connect(&terminated, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    QCA::Initializer qca;
    PushTest::PushTestServer server;
    if (!server.listenLocal()) {
        std::fputs("cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    print(QStringLiteral("listening port=%1 root=%2")
              .arg(server.serverPort())
              .arg(PushTest::PushTestPki::instance().path(QStringLiteral("root.pem"))));
    QObject::connect(&server, &PushTest::PushTestServer::frameReceived,
                     [](const DeviceFrame &frame) { print(describe(frame)); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t read = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (read <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, int(read));
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QStringList words = QString::fromUtf8(pending.left(end)).split(QLatin1Char(' '));
            if (words.size() >= 4 && words.first() == QLatin1String("push")) {
                server.sendPush(words[1], words[2], words[3], words.mid(4).join(QLatin1Char(' ')));
                print(QStringLiteral("sent push=%1 application=%2").arg(words[3], words[1]));
            } else {
                print(QStringLiteral("not understood: %1").arg(QString::fromUtf8(pending.left(end))));
            }
        }
    });
    return QCoreApplication::exec();
}
