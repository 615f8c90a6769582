/*
 * Builds a sorted list of settings sections from JSON descriptors on disk and serves their item
 * and page paths to views. Setting the path triggers a scan of its immediate subdirectories; each
 * descriptor is parsed by a Section, and those that stay invalid are left out. The list changes
 * only inside a model reset.
 */
#include "SectionLoader.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

// m_valid is set last, so an early return for an unreadable file, bad JSON or a missing item or
// page leaves the section invalid.
Section::Section(const QString &directory, const QString &filePath)
    : m_directory(directory)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Can't read section item file" << filePath;
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isNull()) {
        qWarning() << "Can't parse json file" << filePath;
        return;
    }
    const QJsonObject descriptor = document.object();
    const QString item = descriptor.value(QStringLiteral("item")).toString();
    if (item.isEmpty()) {
        qWarning() << "Json file contains no relativeItemPath";
        return;
    }
    // With directory /a/b, the item "x.qml" becomes /a/b/x.qml; an absolute path is kept as it is.
    m_itemPath = m_directory.filePath(item);
    const QString page = descriptor.value(QStringLiteral("page")).toString();
    if (page.isEmpty()) {
        qWarning() << "Json file contains no relativePagePath";
        return;
    }
    m_pagePath = m_directory.filePath(page);
    // A missing or non-numeric order counts as 0, which sorts ahead of positive ones.
    m_order = descriptor.value(QStringLiteral("order")).toInt(0);
    m_valid = true;
}

SectionLoader::SectionLoader(QObject *parent)
    : QAbstractListModel(parent)
{
}

void SectionLoader::setPath(const QString &path)
{
    m_path = path;
    updateSectionsList();
}

void SectionLoader::updateSectionsList()
{
    beginResetModel();
    m_sections.clear();
    const QFileInfoList directories = QDir(m_path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &directory : directories) {
        const QFileInfoList descriptors = QDir(directory.absoluteFilePath()).entryInfoList({QStringLiteral("*.json")});
        for (const QFileInfo &descriptor : descriptors) {
            Section section(descriptor.absolutePath(), descriptor.absoluteFilePath());
            if (section.isValid())
                m_sections.append(section);
        }
    }
    // The stable sort keeps sections of equal order as they were found: orders 2, 0, 0 come out as
    // the second, third and first.
    std::stable_sort(m_sections.begin(), m_sections.end(),
                     [](const Section &a, const Section &b) { return a.order() < b.order(); });
    endResetModel();
}

int SectionLoader::rowCount(const QModelIndex &) const
{
    return m_sections.size();
}

QVariant SectionLoader::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= m_sections.size())
        return QVariant();
    const Section &section = m_sections.at(index.row());
    switch (role) {
    case ItemPathRole:
        return section.itemPath();
    case PagePathRole:
        return section.pagePath();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> SectionLoader::roleNames() const
{
    return {{ItemPathRole, "itemPath"}, {PagePathRole, "pagePath"}};
}
