#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

class MGConfItemPrivate;

/// One dconf value seen from Qt: read, written and followed by its key ("/apps/...").
///
/// Values map to GVariant as platform/README.md lists; a value of a type outside that mapping reads
/// as an invalid QVariant and cannot be written.
class MGConfItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QVariant value READ value WRITE set NOTIFY valueChanged)

public:
    explicit MGConfItem(const QString &key, QObject *parent = nullptr);
    ~MGConfItem() override;

    QString key() const;
    /// The stored value, or an invalid QVariant when the key is unset.
    QVariant value() const;
    QVariant value(const QVariant &defaultValue) const;

    /// Writes the value; an invalid QVariant resets the key. valueChanged() follows, for this
    /// writer as for every other reader of the key.
    void set(const QVariant &value);
    void unset();
    /// Waits until the writes of this process have reached the dconf service.
    void sync();

signals:
    void valueChanged();

private:
    friend class MGConfItemPrivate;
    std::unique_ptr<MGConfItemPrivate> d;
};
