/*
 * Builds the widget rows by merging two sources: JSON descriptors in a watched directory and a
 * dconf list of enabled paths. Nothing is read until componentComplete, which takes the enabled
 * list first because the directory scan uses it. Later, a directory change rescans and applies the
 * differences as row removals, updates and insertions, while a dconf change only updates the
 * enabled flags. enableWidget and disableWidget write to dconf alone, and the rows follow from its
 * change signal. Translators are shared between descriptors and tracked by descriptor name.
 */
#include "EventsWidgetsModel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTranslator>
#include <mlite5/MGConfItem.h>

namespace {

const QString EngineeringEnglishSuffix = QStringLiteral("_eng_en");
const QString LocalePrefix = QStringLiteral("-");

bool isAvailable(const EventsWidgetsModel::Widget &widget)
{
    return widget.availablePath.isEmpty() || QFile::exists(widget.availablePath);
}

/// The text of a translation id, or `fallback` when the id is empty or has no translation.
QString translated(const QString &id, const QString &fallback)
{
    if (id.isEmpty())
        return fallback;
    const QByteArray key = id.toLocal8Bit();
    const QString text = qtTrId(key.constData());
    // qtTrId returns the id itself when no installed translator knows it, so an unchanged text
    // means there is no translation.
    return text == id ? fallback : text;
}

} // namespace

bool EventsWidgetsModel::Widget::operator!=(const Widget &other) const
{
    return title != other.title || translationId != other.translationId || descriptionId != other.descriptionId ||
           icon != other.icon || path != other.path || availablePath != other.availablePath || order != other.order ||
           enabled != other.enabled || enabledByDefault != other.enabledByDefault || available != other.available;
}

EventsWidgetsModel::EventsWidgetsModel(QObject *parent)
    : EventsWidgetsModel(QString::fromLatin1(DefaultDescriptorDirectory),
                         QString::fromLatin1(DefaultTranslationsDirectory), parent)
{
}

EventsWidgetsModel::EventsWidgetsModel(const QString &descriptorDirectory, const QString &translationsDirectory,
                                       QObject *parent)
    : QAbstractListModel(parent)
    , m_descriptorDirectory(descriptorDirectory)
    , m_translationsDirectory(translationsDirectory)
    , m_watcher(new QFileSystemWatcher(this))
    , m_enabledWidgets(new MGConfItem(QString::fromLatin1(EnabledWidgetsKey), this))
{
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &EventsWidgetsModel::directoryChanged);
    connect(m_enabledWidgets, &MGConfItem::valueChanged, this, &EventsWidgetsModel::enabledWidgetsChanged);
    m_watcher->addPath(m_descriptorDirectory);
}

EventsWidgetsModel::~EventsWidgetsModel()
{
    // The application must not keep pointers to translators that are about to go, so each is
    // removed before it is deleted.
    for (const auto &catalog : qAsConst(m_catalogs)) {
        QCoreApplication::removeTranslator(catalog.first);
        delete catalog.first;
    }
}

int EventsWidgetsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_widgets.size();
}

QVariant EventsWidgetsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_widgets.size())
        return QVariant();
    const Widget &widget = m_widgets.at(index.row());
    switch (role) {
    case TitleRole:
        return translated(widget.translationId, widget.title);
    case IconRole:
        return widget.icon;
    case PathRole:
        return widget.path;
    case EnabledRole:
        return widget.enabled;
    case DescriptionRole:
        // Descriptors carry no plain description text, so without a translation this is empty.
        return translated(widget.descriptionId, QString());
    case AvailableRole:
        return widget.available;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> EventsWidgetsModel::roleNames() const
{
    return {{TitleRole, "title"},
            {IconRole, "icon"},
            {PathRole, "path"},
            {EnabledRole, "enabled"},
            {DescriptionRole, "description"},
            {AvailableRole, "available"}};
}

void EventsWidgetsModel::classBegin()
{
}

void EventsWidgetsModel::componentComplete()
{
    m_complete = true;
    // The order matters: this call sets m_defaults and m_enabledPaths, which directoryChanged
    // reads to set each widget's enabled flag.
    enabledWidgetsChanged();
    directoryChanged();
}

void EventsWidgetsModel::enableWidget(const QString &path)
{
    // Writes the whole list, since the key holds every enabled path. While defaults apply,
    // m_enabledPaths holds the default-enabled widgets, so the first choice keeps them: with A and
    // B on by default, enabling C stores A, B, C.
    m_enabledWidgets->set(QStringList(m_enabledPaths) << path);
}

void EventsWidgetsModel::disableWidget(const QString &path)
{
    QStringList paths = m_enabledPaths;
    // Removes every copy, because enabling a path that is already on stores it a second time.
    paths.removeAll(path);
    m_enabledWidgets->set(paths);
}

void EventsWidgetsModel::updateAvailable()
{
    for (int row = 0; row < m_widgets.size(); ++row) {
        // The flag is a snapshot from the last scan or the last call here; no watch is set on the
        // available paths.
        const bool available = isAvailable(m_widgets.at(row));
        if (available == m_widgets.at(row).available)
            continue;
        m_widgets[row].available = available;
        emit dataChanged(index(row), index(row), {AvailableRole});
    }
}

void EventsWidgetsModel::enabledWidgetsChanged()
{
    // The dconf item can report a change before QML has finished setting up; componentComplete
    // catches up on it.
    if (!m_complete)
        return;
    const QVariant value = m_enabledWidgets->value();
    // An invalid value means the key is unset and the defaults apply. A stored empty list is
    // valid, so it turns every widget off instead.
    m_defaults = !value.isValid();
    m_enabledPaths = m_defaults ? QStringList() : value.toStringList();
    for (int row = 0; row < m_widgets.size(); ++row) {
        Widget &widget = m_widgets[row];
        bool enabled = m_enabledPaths.contains(widget.path);
        if (m_defaults) {
            // Default paths are collected again so that a later enable or disable starts from the
            // full set.
            enabled = widget.enabledByDefault;
            if (enabled)
                m_enabledPaths.append(widget.path);
        }
        if (enabled == widget.enabled)
            continue;
        widget.enabled = enabled;
        emit dataChanged(index(row), index(row));
    }
}

void EventsWidgetsModel::directoryChanged()
{
    if (!m_complete)
        return;
    // With defaults in force the list is rebuilt from the descriptors read below; without clearing
    // it, each rescan would add the same paths again.
    if (m_defaults)
        m_enabledPaths.clear();

    const QStringList descriptorNames =
        QDir(m_descriptorDirectory).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
    QVector<Widget> declared;
    QStringList declaredPaths;
    for (const QString &descriptorName : descriptorNames) {
        const QString descriptor = QDir(m_descriptorDirectory).absoluteFilePath(descriptorName);
        QFile file(descriptor);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Failed to open" << descriptor;
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // Text that fails to parse gives a null document, which is also rejected here.
        if (!document.isObject()) {
            qWarning() << "Invalid Events Widget" << descriptor;
            continue;
        }
        const QJsonObject root = document.object();
        const QString catalog = root.value(QStringLiteral("translation_catalog")).toString();
        if (!catalog.isEmpty()) {
            // Engineering English goes in first because Qt asks the translator installed last
            // first: the locale's text wins and the English one fills its gaps.
            useCatalog(catalog + EngineeringEnglishSuffix, QString(), descriptorName);
            useCatalog(catalog, LocalePrefix, descriptorName);
        }
        const QJsonArray entries = root.value(QStringLiteral("widgets")).toArray();
        for (const QJsonValue &entry : entries) {
            const QJsonObject object = entry.toObject();
            const QString path = object.value(QStringLiteral("path")).toString();
            // The path identifies a widget in all later steps, so an entry without one is
            // unusable.
            if (!entry.isObject() || path.isEmpty()) {
                qWarning() << "Invalid widget defined in" << descriptor;
                continue;
            }
            Widget widget;
            widget.descriptor = descriptor;
            widget.title = object.value(QStringLiteral("title")).toString();
            widget.translationId = object.value(QStringLiteral("translation_id")).toString();
            widget.descriptionId = object.value(QStringLiteral("description_id")).toString();
            widget.translationCatalog = catalog;
            widget.icon = object.value(QStringLiteral("icon")).toString();
            widget.path = path;
            widget.availablePath = object.value(QStringLiteral("available_path")).toString();
            // A missing or non-integer order becomes -1, which insertionIndex puts at the end.
            widget.order = object.value(QStringLiteral("order")).toInt(-1);
            widget.enabledByDefault = object.value(QStringLiteral("default_enabled")).toBool(false);
            if (m_defaults) {
                if (widget.enabledByDefault)
                    m_enabledPaths.append(path);
                widget.enabled = widget.enabledByDefault;
            } else {
                widget.enabled = m_enabledPaths.contains(path);
            }
            widget.available = isAvailable(widget);
            declared.append(widget);
            declaredPaths.append(path);
        }
    }

    // The index advances only when a row is kept, because a removal moves the next row into the
    // same place: after dropping row 1 of three, the old row 2 is examined at index 1.
    for (int row = 0; row < m_widgets.size();) {
        const Widget &widget = m_widgets.at(row);
        if (declaredPaths.contains(widget.path)) {
            ++row;
            continue;
        }
        beginRemoveRows(QModelIndex(), row, row);
        const QString descriptorName = QFileInfo(widget.descriptor).fileName();
        // The catalog is released only when the descriptor file itself is gone; a descriptor that
        // merely dropped one widget still uses it. Several rows of one vanished descriptor may
        // each get here, and the repeated drops change nothing.
        if (!descriptorNames.contains(descriptorName) && !widget.translationCatalog.isEmpty()) {
            dropCatalog(widget.translationCatalog + EngineeringEnglishSuffix, descriptorName);
            dropCatalog(widget.translationCatalog, descriptorName);
        }
        // Invalidates the widget reference, so everything needed from it is read above.
        m_widgets.remove(row);
        endRemoveRows();
    }

    // Rows are matched by path. A path declared twice yields one row holding the later
    // declaration, because the second round finds the row the first one inserted.
    for (const Widget &widget : qAsConst(declared)) {
        const auto found = std::find_if(m_widgets.begin(), m_widgets.end(),
                                        [&](const Widget &row) { return row.path == widget.path; });
        if (found == m_widgets.end()) {
            const int row = insertionIndex(widget.order);
            beginInsertRows(QModelIndex(), row, row);
            m_widgets.insert(row, widget);
            endInsertRows();
        } else if (*found != widget) {
            *found = widget;
            const int row = int(found - m_widgets.begin());
            emit dataChanged(index(row), index(row));
        }
    }
}

// Finds the place before the first larger order, so equal orders stay in order of arrival: with
// rows of order 1, 3, 5 a new 3 goes to row 2, between the old 3 and the 5. A negative order goes
// to the end.
int EventsWidgetsModel::insertionIndex(int order) const
{
    if (order < 0)
        return m_widgets.size();
    for (int row = 0; row < m_widgets.size(); ++row) {
        if (m_widgets.at(row).order > order)
            return row;
    }
    return m_widgets.size();
}

// Loads a catalog once and records each descriptor that uses it. With an empty prefix the name is
// loaded as it stands; otherwise a file for the current locale is searched, such as name-fi for
// Finnish.
void EventsWidgetsModel::useCatalog(const QString &catalog, const QString &prefix, const QString &descriptorName)
{
    auto found = m_catalogs.find(catalog);
    if (found != m_catalogs.end()) {
        // Each rescan adds the name again, so the list may hold duplicates; dropCatalog removes
        // them together.
        found->second.append(descriptorName);
        return;
    }
    auto *translator = new QTranslator(this);
    m_catalogs.insert(catalog, {translator, {descriptorName}});
    if (prefix.isEmpty())
        translator->load(catalog, m_translationsDirectory);
    else
        translator->load(QLocale(), catalog, prefix, m_translationsDirectory);
    QCoreApplication::installTranslator(translator);
}

void EventsWidgetsModel::dropCatalog(const QString &catalog, const QString &descriptorName)
{
    auto found = m_catalogs.find(catalog);
    if (found == m_catalogs.end())
        return;
    found->second.removeAll(descriptorName);
    // Another descriptor still needs this translator.
    if (!found->second.isEmpty())
        return;
    QCoreApplication::removeTranslator(found->first);
    m_catalogs.erase(found);
}
