#pragma once

#include <QDBusAbstractAdaptor>

class PinAsker;

/// "com.vinta.PinQuery": privileged programs ask the agent for a PIN query and hear of skipped PINs.
/// The method takes no argument and asks for every modem: D-Bus has no overloads, and a second
/// requestSimPin taking a modem path would be served to callers whose introspection says none.
class PinQueryAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vinta.PinQuery")

public:
    explicit PinQueryAdaptor(PinAsker *asker);

public slots:
    void requestSimPin();

signals:
    void requestCanceled(const QString &modemPath);

private:
    PinAsker *m_asker;
};
