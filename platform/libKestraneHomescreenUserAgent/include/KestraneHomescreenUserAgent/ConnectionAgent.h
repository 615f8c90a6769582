#pragma once

#include <QObject>
#include <QQmlParserStatus>

namespace Kestrane::Homescreen::UserAgent {

/// The connection selector's agent, creatable from QML; inert.
class ConnectionAgent : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit ConnectionAgent(QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override;
};

} // namespace Kestrane::Homescreen::UserAgent
