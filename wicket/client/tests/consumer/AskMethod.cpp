// A program of another component: built against the installed library through pkg-config, it asks
// the worker method for an option and prints the answer.
#include <auth-connection.h>
#include <auth-devlock-client_p.h>
#include <wicket-client_p.h>
#include <wicketd/options>

#include <QCoreApplication>
#include <iostream>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    WicketClient client;
    const QVariantMap message{{QStringLiteral("type"), QStringLiteral("get-option")},
                              {QStringLiteral("name"), Wicketd::ShowLastLogin}};
    std::cout << client.factorMethodWait(message, Wicketd::WorkerMethod).toString().toStdString() << std::endl;
    return 0;
}
