#pragma once

#include <QDBusAbstractAdaptor>

class PinAsker;

/// "com.vinta.PinQuery": privileged programs ask the agent for a PIN query and hear of skipped PINs.
class PinQueryAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vinta.PinQuery")

public:
    explicit PinQueryAdaptor(PinAsker *asker);

public slots:
    void requestSimPin();
    void requestSimPin(const QString &modemPath);

signals:
    void requestCanceled(const QString &modemPath);

private:
    PinAsker *m_asker;
};
