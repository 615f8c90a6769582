#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class LauncherItem;
class TreeItem;

/// One application of the per-application settings: its launcher item and its node in the settings
/// entry tree. Values read from the launcher item are empty once that item is gone.
class ApplicationItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant section READ section CONSTANT)
    Q_PROPERTY(QString iconId READ iconId CONSTANT)
    Q_PROPERTY(QString iconMode READ iconMode CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(QString fileId READ fileId CONSTANT)
    Q_PROPERTY(bool isValid READ isValid CONSTANT)
    Q_PROPERTY(bool sandboxed READ sandboxed NOTIFY sandboxedChanged)

public:
    /// `applicationsSection` is the entry tree's "applications" node, or null.
    ApplicationItem(LauncherItem *launcherItem, TreeItem *applicationsSection, QObject *parent);

    QVariant section() const;
    QString iconId() const;
    QString iconMode() const;
    QString name() const;
    /// The desktop file's full path.
    QString fileName() const;
    QString fileId() const;
    bool isValid() const;
    bool sandboxed() const { return m_sandboxed; }
    QString dBusServiceName() const;
    LauncherItem *launcherItem() const;

signals:
    void sandboxedChanged();

private:
    void launcherItemChanged();

    QPointer<LauncherItem> m_launcherItem;
    QObject *m_section = nullptr;
    bool m_sandboxed = false;
};
