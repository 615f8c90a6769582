#pragma once

#include <QObject>
#include <QQmlParserStatus>

/// A boolean that, once its component is complete, holds on to `latchOn` when it reaches it; only
/// reset() or a change of `latchOn` lets it go.
class Latch : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool latchOn READ latchOn WRITE setLatchOn NOTIFY latchOnChanged)

public:
    using QObject::QObject;

    bool value() const { return m_value; }
    void setValue(bool value);
    bool latchOn() const { return m_latchOn; }
    void setLatchOn(bool latchOn);

    Q_INVOKABLE void reset();

    void classBegin() override {}
    void componentComplete() override { m_complete = true; }

signals:
    void valueChanged();
    void latchOnChanged();

private:
    bool m_value = false;
    bool m_latchOn = true;
    bool m_complete = false;
};
