/*
 * Filters the rows of a list model and collects one text for each row that passes. Each setter
 * given a new value stores it, emits its own signal and calls update(), and the model's row, data
 * and reset signals lead there too. update() resolves both role paths once, walks the rows from
 * scratch and hands the texts to setValues(), which tells listeners about a real change only.
 */
#include "TitlesView.h"

#include <QDebug>
#include <QLocale>

namespace {

/// A role path: the role's name and the properties to follow from its value.
struct RolePath {
    int role = 0;
    QStringList properties;
};

// Splits "section.title" into the number of the role "section" and the property list ["title"].
// Role 0 marks an empty path or a first name that the model does not have.
RolePath resolve(const QString &path, const QHash<int, QByteArray> &roleNames)
{
    QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    RolePath resolved;
    if (parts.isEmpty())
        return resolved;
    resolved.role = roleNames.key(parts.takeFirst().toLatin1(), 0);
    resolved.properties = parts;
    return resolved;
}

QVariant read(const QAbstractItemModel &model, int row, const RolePath &path)
{
    QVariant value = model.data(model.index(row, 0), path.role);
    for (const QString &property : path.properties) {
        // A property step is skipped when the value holds no object, so a plain string read under
        // "section.title" is returned as it is.
        if (!value.canConvert<QObject *>())
            continue;
        const QObject *object = value.value<QObject *>();
        // A null object has no properties: what it leads to reads as nothing.
        value = object ? object->property(property.toLatin1().constData()) : QVariant();
    }
    return value;
}

} // namespace

TitlesView::TitlesView(QObject *parent)
    : QObject(parent)
{
}

void TitlesView::setModel(QObject *model)
{
    if (model == m_model.data())
        return;
    auto *listModel = qobject_cast<QAbstractListModel *>(model);
    if (!listModel) {
        qWarning() << "Unsupported model type" << model;
        return;
    }
    // The old model is let go first, or its later changes would still trigger update() here.
    if (m_model)
        m_model->disconnect(this);
    m_model = listModel;
    connect(listModel, &QAbstractItemModel::rowsInserted, this, &TitlesView::update);
    connect(listModel, &QAbstractItemModel::rowsRemoved, this, &TitlesView::update);
    connect(listModel, &QAbstractItemModel::dataChanged, this, &TitlesView::update);
    connect(listModel, &QAbstractItemModel::modelReset, this, &TitlesView::update);
    emit modelChanged();
    update();
}

void TitlesView::setMatchRole(const QString &matchRole)
{
    if (matchRole == m_matchRole)
        return;
    m_matchRole = matchRole;
    emit matchRoleChanged();
    update();
}

void TitlesView::setMatch(const QVariant &match)
{
    if (match == m_match)
        return;
    m_match = match;
    emit matchChanged();
    update();
}

void TitlesView::setRole(const QString &role)
{
    if (role == m_role)
        return;
    m_role = role;
    emit roleChanged();
    update();
}

QString TitlesView::value() const
{
    return joined(m_values);
}

QString TitlesView::joined(const QStringList &values) const
{
    return QLocale().createSeparatedList(values);
}

void TitlesView::update()
{
    if (!m_model || m_role.isEmpty()) {
        setValues({});
        return;
    }
    const QHash<int, QByteArray> roleNames = m_model->roleNames();
    const RolePath matchPath = resolve(m_matchRole, roleNames);
    const RolePath valuePath = resolve(m_role, roleNames);
    QStringList values;
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        // Role 0 means there is no usable match role, and then every row is kept.
        if (matchPath.role != 0 && !matches(read(*m_model, row, matchPath)))
            continue;
        values.append(read(*m_model, row, valuePath).toString());
    }
    setValues(values);
}

void TitlesView::setValues(const QStringList &values)
{
    // A model change that leaves the texts alike ends here, so bindings on value and values are
    // not evaluated again.
    if (values == m_values)
        return;
    m_values = values;
    emit valueChanged();
}

// A list as match accepts any of its members: with ["a", "b"] a row holding "b" passes. A string
// list compares the row's value as text, a variant list compares it as a variant. The last line
// covers single values and rows that themselves hold an equal list.
bool TitlesView::matches(const QVariant &value) const
{
    if (m_match.userType() == QMetaType::QStringList && value.canConvert<QString>() &&
        m_match.toStringList().contains(value.toString()))
        return true;
    if (m_match.userType() == QMetaType::QVariantList && m_match.toList().contains(value))
        return true;
    return m_match == value;
}
