#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

/// A message to the push server that the client keeps until it has been dealt with; it carries its
/// whole encoded frame and tells the client's processing pass what to do with it.
class Request : public QObject {
    Q_OBJECT

public:
    enum Type { Registration = 1, Confirmation = 2 };
    Q_ENUM(Type)
    /// What the processing pass does: send it, leave it, remove it, or give it up and reconnect.
    enum Status { Ready = 0, Waiting = 1, Done = 3, Failed = 4 };
    Q_ENUM(Status)

    Request(QObject *parent, const QByteArray &data);
    ~Request() override;

    virtual Type type() const = 0;
    /// The key the client finds the request by.
    virtual QString id() const = 0;
    virtual Status status() const = 0;
    /// The frame to write now; records that it is being sent.
    virtual QByteArray dataToSend() = 0;
    /// Ends whatever the request still has running.
    virtual bool finish();

signals:
    /// The answer is overdue.
    void timeout();

protected:
    const QByteArray m_data;
};
