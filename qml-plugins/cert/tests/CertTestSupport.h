#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtCrypto>
#include <QtGlobal>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace CertTests {

/// How long a test waits for QCA to list every key store: it reads the whole system bundle and asks
/// every provider, which takes long on a busy machine.
constexpr int StoreLoadTimeoutMs = 60000;

/// A file made by make-fixtures.py for this build tree.
QString fixture(const QString &name);
QCA::Certificate pem(const QString &name);

/// Whether this process runs without the stand-in providers (set for a child run of the test binary).
bool withoutProviders();
/// Runs one test of this binary again in a child process without the stand-in providers; true when
/// it passed.
bool runWithoutProviders(const QString &testName);
/// Whether this process is a child run of one test with the stand-in providers.
bool inFreshProcess();
/// Runs one test of this binary again in a child process of its own, where QCA has just started;
/// true when it passed.
bool runInFreshProcess(const QString &testName);

/// Collects the Qt log messages of its lifetime, from every thread.
class MessageLog {
public:
    MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;
    ~MessageLog();

    QStringList lines() const;
    int count(const QString &text) const;
    bool contains(const QString &text) const { return count(text) > 0; }

private:
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message);
    QtMessageHandler m_previous;
};

} // namespace CertTests

class Certificate;
class KeyStoreModel;

namespace CertTests {

/// What openssl printed for each certificate of the system bundle, keyed by the SHA-256 of its DER.
const QJsonObject &bundleRecords();
/// Checks the certificate's fields against openssl's record of it.
void expectMatchesOpenssl(const Certificate &certificate);

/// Removes every entry of the user token, which lives as long as the process; true once it is empty.
bool emptyUserToken(KeyStoreModel &model);

} // namespace CertTests
