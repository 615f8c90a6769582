// A program of another component: built against the installed library through pkg-config, it asks
// the worker method for an option and prints the answer, then changes an option of the pelto method
// through a settings object of its own and prints the change the daemon reports back.
#include <auth-connection.h>
#include <factor-settings-base.h>
#include <wicketd/options>

#include <QCoreApplication>
#include <iostream>

namespace {

class PeltoSettings : public FactorSettingsBase {
public:
    PeltoSettings()
        : FactorSettingsBase(nullptr, QStringLiteral("pelto"))
    {
    }
    void handleOptionChanged(uint uid, const QString &key, const QVariant &value) override
    {
        std::cout << "changed " << uid << ' ' << key.toStdString() << ' ' << value.toString().toStdString()
                  << std::endl;
        QCoreApplication::quit();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    WicketClient client;
    const QVariantMap message{{QStringLiteral("type"), QStringLiteral("get-option")},
                              {QStringLiteral("name"), Wicketd::ShowLastLogin}};
    std::cout << client.factorMethodWait(message, Wicketd::WorkerMethod).toString().toStdString() << std::endl;
    PeltoSettings settings;
    settings.setOption(100000, QStringLiteral("level"), 4);
    return application.exec();
}
