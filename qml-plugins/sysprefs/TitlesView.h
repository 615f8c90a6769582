#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

/// One role's values of the rows of a list model whose match role holds the match value, as a
/// list and as one string joined for the user's locale ("A, B and C").
class TitlesView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    /// Role names may be paths: "section.title" reads the role "section", then the property "title"
    /// of the object it holds.
    Q_PROPERTY(QString matchRole READ matchRole WRITE setMatchRole NOTIFY matchRoleChanged)
    Q_PROPERTY(QVariant match READ match WRITE setMatch NOTIFY matchChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)
    Q_PROPERTY(QStringList values READ values NOTIFY valueChanged)

public:
    explicit TitlesView(QObject *parent = nullptr);

    QObject *model() const { return m_model; }
    /// Accepts list models only; anything else is refused with a warning and the model kept.
    void setModel(QObject *model);
    QString matchRole() const { return m_matchRole; }
    void setMatchRole(const QString &matchRole);
    QVariant match() const { return m_match; }
    void setMatch(const QVariant &match);
    QString role() const { return m_role; }
    void setRole(const QString &role);
    QString value() const;
    QStringList values() const { return m_values; }

    Q_INVOKABLE QString joined(const QStringList &values) const;

signals:
    void modelChanged();
    void matchRoleChanged();
    void matchChanged();
    void roleChanged();
    void valueChanged();

private slots:
    void update();

private:
    void setValues(const QStringList &values);
    bool matches(const QVariant &value) const;

    // A destroyed model counts as none.
    QPointer<QAbstractListModel> m_model;
    QString m_matchRole;
    QVariant m_match;
    QString m_role;
    QStringList m_values;
};
