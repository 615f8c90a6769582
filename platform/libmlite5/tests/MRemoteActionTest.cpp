/*
 * Checks the text form of a remote action: service, object path, interface and method separated by
 * single spaces, then each argument as a base64-coded QVariant. One test reads valid text, one
 * expects malformed text to leave the action empty, and one writes an action built from parts and
 * reads it back. Arguments for the reading tests are encoded here and not by the class, so a
 * mistake made alike in its reading and writing would still show.
 */
#include "mlite5/MRemoteAction.h"

#include <QDataStream>
#include <QIODevice>
#include <gtest/gtest.h>

namespace {

QString encoded(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The serialized form of a QVariant depends on the stream version, so it is pinned.
    stream.setVersion(QDataStream::Qt_5_15);
    stream << value;
    // The base64 alphabet has no space, so an encoded argument cannot be split at a separator.
    return QString::fromLatin1(bytes.toBase64());
}

TEST(MRemoteActionTest, ReadsTheCallAndItsArguments)
{
    const MRemoteAction action(QStringLiteral("org.example.mail /org/example/Mail org.example.Mail1 open ") +
                               encoded(QStringLiteral("inbox")) + ' ' + encoded(42));
    EXPECT_EQ(action.serviceName(), "org.example.mail");
    EXPECT_EQ(action.objectPath(), "/org/example/Mail");
    EXPECT_EQ(action.interface(), "org.example.Mail1");
    EXPECT_EQ(action.methodName(), "open");
    EXPECT_EQ(action.arguments(), (QVariantList{QStringLiteral("inbox"), 42}));

    // A unique bus name starts with a colon and may have elements that begin with digits; the root
    // path is the one path that may end in a slash.
    EXPECT_EQ(MRemoteAction(QStringLiteral(":1.42 / org.example.Mail1 open")).serviceName(), ":1.42");
}

TEST(MRemoteActionTest, TextItCannotParseNamesNoService)
{
    const QString argument = encoded(1);
    for (const QString &text : {
             QString(),
             QStringLiteral("org.example.mail /org/example/Mail org.example.Mail1"),
             QStringLiteral("org.example.mail  /org/example/Mail org.example.Mail1 open"),
             QStringLiteral("org.example.mail /org/example/Mail org.example.Mail1 open "),
             QStringLiteral("mail /org/example/Mail org.example.Mail1 open"),
             QStringLiteral("org..mail /org/example/Mail org.example.Mail1 open"),
             QStringLiteral("org.example.mail org/example org.example.Mail1 open"),
             QStringLiteral("org.example.mail /org/example/ org.example.Mail1 open"),
             QStringLiteral("org.example.mail /org/example Mail1 open"),
             QStringLiteral("org.example.mail /org/example org.example.Mail1 open.now"),
             QStringLiteral("org.example.mail /org/example org.example.Mail1 open not-base64!"),
             QStringLiteral("org.example.mail /org/example org.example.Mail1 open ") + argument.left(4),
             QStringLiteral("org.example.mail /org/example org.example.Mail1 open ") + argument + argument,
             QStringLiteral("org.%1 / org.example.Mail1 open").arg(QString(260, 'a')),
         }) {
        SCOPED_TRACE(text.toStdString());
        const MRemoteAction action(text);
        EXPECT_TRUE(action.serviceName().isEmpty());
        EXPECT_TRUE(action.methodName().isEmpty());
        EXPECT_TRUE(action.arguments().isEmpty());
    }
}

} // namespace

namespace {

TEST(MRemoteActionTest, WritesAnActionMadeFromItsPartsInTheTextItReads)
{
    // The space inside the first string would split it in two if it were written unencoded.
    const QVariantList arguments{QStringLiteral("two words"), 7, true};
    const MRemoteAction made(QStringLiteral("org.example.mail"), QStringLiteral("/org/example/Mail"),
                             QStringLiteral("org.example.Mail1"), QStringLiteral("open"), arguments);
    const MRemoteAction read(made.toString());
    EXPECT_EQ(read.serviceName(), "org.example.mail");
    EXPECT_EQ(read.methodName(), "open");
    EXPECT_EQ(read.arguments(), arguments);

    EXPECT_EQ(MRemoteAction(QString(), QString(), QString(), QString()).toString(), QString());
}

} // namespace
