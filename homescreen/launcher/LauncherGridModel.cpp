/*
 * Keeps a tree of folders and applications in step with the launcher model and with an XML menu
 * file. componentComplete() loads the file into the tree and only then listens for changes; after
 * that, change signals restart a timer whose timeout writes the whole tree. Hidden applications
 * stand outside the tree, in m_rememberedPositions, as folder key and index: load(), appAdded()
 * and recordHiddenApplications() fill it, writeFolder() merges it into the file and
 * restoreShownApplications() turns its entries back into rows. m_loading and m_keepingMenuFile
 * hold saves back.
 */
#include "LauncherGridModel.h"

#include "RegularFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <didizurodud-uz5/LauncherItem.h>
#include <map>

LauncherGridModel::LauncherGridModel(QObject *parent)
    : LauncherGridModelItem(parent)
    , m_launcherModel(new DeferredLauncherModel(this))
{
    m_saveTimer.setInterval(1000);
    connect(m_launcherModel, &LauncherModel::hiddenApplicationsChanged, this,
            &LauncherGridModel::hiddenApplicationsChanged);
    connect(m_launcherModel, &LauncherModel::hiddenApplicationsChanged, this,
            &LauncherGridModel::updateHiddenApplications);
    connect(m_launcherModel, &LauncherModel::iconDirectoriesChanged, this, &LauncherGridModel::iconDirectoriesChanged);
}

void LauncherGridModel::componentComplete()
{
    // The order matters. appAdded() is connected after the model is filled, so it hears only of
    // later additions, and load() places the applications already there. saveNeeded is connected
    // after load(), so building the tree for the first time does not schedule a write of what was
    // just read.
    m_launcherModel->initialize();
    m_saveTimer.setSingleShot(true);
    connect(m_launcherModel, &QObjectListModel::itemRemoved, this, &LauncherGridModel::appRemoved);
    connect(m_launcherModel, &QObjectListModel::itemAdded, this, &LauncherGridModel::appAdded);
    connect(m_launcherModel, &LauncherModel::notifyLaunching, this, &LauncherGridModel::notifyLaunching);
    connect(m_launcherModel, &LauncherModel::canceledNotifyLaunching, this,
            &LauncherGridModel::canceledNotifyLaunching);
    connect(&m_saveTimer, &QTimer::timeout, this, &LauncherGridModel::save);
    QDir().mkpath(configurationDirectory());
    load();
    connect(this, &LauncherGridModelItem::saveNeeded, this, &LauncherGridModel::scheduleSave);
    connect(this, &LauncherGridModelItem::arrangementEdited, this, &LauncherGridModel::arrangementEditedByUser);
}

QString LauncherGridModel::menuFilePath() const
{
    const QString scope = m_launcherModel->scope();
    return configurationDirectory() + (scope.isEmpty() ? QStringLiteral("applications") : scope) +
           QStringLiteral(".menu");
}

QString LauncherGridModel::positionKey(const QString &folderKey, int index)
{
    return folderKey.isEmpty() ? QString::number(index) : QStringLiteral("%1-%2").arg(folderKey).arg(index);
}

// Inverse of positionKey(). "3" has no dash and gives an empty folder key and 3;
// "/a/my-games.directory-12" gives "/a/my-games.directory" and 12. Splitting at the first dash
// would break on paths that contain one themselves.
std::pair<QString, int> LauncherGridModel::splitPositionKey(const QString &key)
{
    const int dash = key.lastIndexOf(QLatin1Char('-'));
    const int index = key.mid(dash + 1).toInt();
    return {dash < 0 ? QString() : key.left(dash), index};
}

void LauncherGridModel::scheduleSave()
{
    // Starting a running timer restarts it, so a burst of changes ends in a single save, one
    // second after the last of them.
    if (!m_loading)
        m_saveTimer.start(1000);
}

void LauncherGridModel::arrangementEditedByUser()
{
    if (!m_keepingMenuFile)
        return;
    qWarning().noquote()
        << QStringLiteral("Apps menu %1 is replaced by the arrangement the user changed").arg(menuFilePath());
    // Cleared before scheduling, since save() returns without writing while the flag is set. Saves
    // scheduled earlier by changes that were not the user's, such as a newly installed
    // application, had no effect for that reason.
    m_keepingMenuFile = false;
    scheduleSave();
}

void LauncherGridModel::remember(LauncherItem *item, const QString &positionKey)
{
    m_rememberedPositions.insert(item->filePath(), positionKey);
}

void LauncherGridModel::appAdded(QObject *object)
{
    auto *item = qobject_cast<LauncherItem *>(object);
    // A hidden newcomer gets no row, only a remembered place at the end of the root list, from
    // which restoreShownApplications() can bring it back.
    if (item && m_launcherModel->isHidden(item)) {
        item->setIsHidden(true);
        remember(item, QString::number(rowCount()));
        return;
    }
    addItem(object);
    scheduleSave();
}

void LauncherGridModel::appRemoved(QObject *object)
{
    if (auto *item = qobject_cast<LauncherItem *>(object))
        emit applicationRemoved(item);
    // A hidden application is in no folder, so nothing is taken out for it. Its remembered
    // position may stay behind: writeFolder() skips paths the launcher model does not know, and
    // restoreShownApplications() drops them.
    if (LauncherGridModelItem *folder = folderContaining(object)) {
        folder->removeItem(object);
        scheduleSave();
    }
}

bool LauncherGridModel::moveToFolder(QObject *item, LauncherGridModelItem *folder, int index)
{
    if (!item || !folder)
        return false;
    LauncherGridModelItem *holder = folderContaining(item);
    if (!holder)
        return false;
    // Taken out before it is put in, so that `index` counts in the list without the item. Moving A
    // to index 2 within A, B, C first leaves B, C and then gives B, C, A.
    holder->removeItem(item);
    if (index < 0)
        folder->addItem(item);
    else
        folder->insertItem(index, item);
    // destroyFolder() removes a folder from the parent recorded here, so the record has to follow
    // the move.
    if (auto *moved = qobject_cast<LauncherGridModelItem *>(item))
        moved->setParentFolder(folder);
    scheduleSave();
    emit arrangementEdited();
    return true;
}

// Searches depth first, in list order, and returns the folder that directly lists `item`, which
// may itself be a folder. A null `folder` starts the search at the root.
LauncherGridModelItem *LauncherGridModel::folderContaining(QObject *item, LauncherGridModelItem *folder)
{
    if (!folder)
        folder = this;
    for (QObject *object : folder->getList()) {
        if (object == item)
            return folder;
        if (auto *sub = qobject_cast<LauncherGridModelItem *>(object)) {
            if (LauncherGridModelItem *found = folderContaining(item, sub))
                return found;
        }
    }
    return nullptr;
}

LauncherGridModelItem *LauncherGridModel::findTopLevelFolder(const QString &path) const
{
    for (QObject *object : getList()) {
        auto *folder = qobject_cast<LauncherGridModelItem *>(object);
        if (folder && folder->directoryFile() == path)
            return folder;
    }
    return nullptr;
}

void LauncherGridModel::load()
{
    // Held until the tree is complete: on a reload saveNeeded is already connected, and each row
    // added would otherwise schedule a save. Clearing m_keepingMenuFile as well lets the title
    // changes made while reading pass through arrangementEditedByUser() without effect.
    m_loading = true;
    m_keepingMenuFile = false;
    clearFolder();
    const QString path = menuFilePath();
    const RegularFile::Contents menu = RegularFile::read(path, MaxMenuFileSize);
    if (menu.status != RegularFile::Contents::Read || menu.truncated) {
        if (menu.status == RegularFile::Contents::NotRegular)
            qWarning().noquote() << "Ignoring apps menu:" << menu.error;
        if (menu.truncated) {
            qWarning().noquote()
                << QStringLiteral(
                       "Apps menu %1 is larger than %2 bytes: not reading it, and keeping it until the arrangement "
                       "changes")
                       .arg(path)
                       .arg(MaxMenuFileSize);
            m_keepingMenuFile = true;
        }
        for (QObject *item : m_launcherModel->getList())
            addItem(item);
        m_loading = false;
        return;
    }
    // One flag for each row of the launcher model, set once the file has placed that application.
    // The rows left unset are dealt with after the parsing.
    QVector<bool> seen(m_launcherModel->itemCount(), false);
    int repeated = 0;
    bool tooDeep = false;
    QList<LauncherGridModelItem *> stack;
    QString text;
    QXmlStreamReader xml(menu.bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        // Every reference to an entity would expand to up to 4 kB of text: a few kilobytes of file
        // would make megabytes of folder names to hold and write. The grid never declares any.
        if (xml.isDTD() && !xml.entityDeclarations().isEmpty()) {
            qWarning().noquote() << QStringLiteral("Apps menu %1 declares XML entities: not reading it").arg(path);
            // A document type comes before the root element, so no folder has been read yet: every
            // application is still unseen and lands in the root list below.
            break;
        }
        if (xml.isStartElement()) {
            // Text is collected from the last start tag on and used at the end tag, because the
            // reader may deliver it in several pieces. Clearing it here also drops the indentation
            // between elements, so that a "Name" element holding Games gives exactly "Games".
            text.clear();
            if (xml.name() != QLatin1String("Menu"))
                continue;
            // With eight levels open, a ninth "Menu" is skipped together with its end tag, so the
            // stack is not popped for a folder that was never pushed. The applications inside stay
            // unseen and are added to the root list afterwards.
            if (stack.size() == MaxMenuDepth) {
                tooDeep = true;
                xml.skipCurrentElement();
                continue;
            }
            LauncherGridModelItem *folder = this;
            // The outermost "Menu" is the grid itself; only those inside it become new folders,
            // each listed by the folder open around it.
            if (!stack.isEmpty()) {
                folder = new LauncherGridModelItem(this);
                folder->setParentFolder(stack.last());
                stack.last()->addItem(folder);
            }
            stack.append(folder);
        } else if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("Menu")) {
                if (!stack.isEmpty())
                    stack.removeLast();
                continue;
            }
            if (stack.isEmpty())
                continue;
            LauncherGridModelItem *folder = stack.last();
            if (xml.name() == QLatin1String("Name")) {
                folder->setTitle(text);
            } else if (xml.name() == QLatin1String("Directory")) {
                folder->loadDirectoryFile(text);
            } else if (xml.name() == QLatin1String("Filename")) {
                const int row = m_launcherModel->indexInModel(text);
                if (row < 0)
                    continue;
                // One place per application: a second row of the same item would outlive its removal
                // from the launcher model, which takes it out of the first folder that lists it only.
                if (seen.at(row)) {
                    ++repeated;
                    continue;
                }
                seen[row] = true;
                auto *item = static_cast<LauncherItem *>(m_launcherModel->get(row));
                // The index is the number of entries placed so far, so the application is
                // remembered just before the next visible one. The folder key must be known by
                // now, which is why "Directory" has to precede "Filename" in the file, as
                // writeFolder() writes it; without it the place would count as one in the root
                // list.
                if (item->isHidden())
                    remember(item,
                             positionKey(folder == this ? QString() : folder->directoryFile(), folder->itemCount()));
                else
                    folder->addItem(item);
            }
        }
    }
    if (tooDeep)
        qWarning().noquote() << QStringLiteral(
                                    "Apps menu %1 nests folders deeper than %2 levels: what they hold goes to the end")
                                    .arg(path)
                                    .arg(MaxMenuDepth);
    if (repeated > 0)
        qWarning().noquote()
            << QStringLiteral(
                   "Apps menu %1 names applications more than once (%2 times over): each keeps its first place")
                   .arg(path)
                   .arg(repeated);
    // Applications the file does not name, such as those installed since the last save, go to the
    // end of the root list, or are remembered there when hidden.
    for (int row = 0; row < seen.size(); ++row) {
        if (seen.at(row))
            continue;
        auto *item = qobject_cast<LauncherItem *>(m_launcherModel->get(row));
        if (item && item->isHidden())
            remember(item, QString::number(itemCount()));
        else
            addItem(m_launcherModel->get(row));
    }
    m_loading = false;
}

void LauncherGridModel::save()
{
    // save() can also be called directly; a pending timeout would then only write the same tree
    // again.
    m_saveTimer.stop();
    if (m_keepingMenuFile)
        return;
    rehomeRememberedPositions();
    // Built in memory first, so the size is known before the file on disk is touched. QSaveFile
    // then replaces that file only on commit, so a failed write leaves the previous menu in place.
    QByteArray menu;
    QXmlStreamWriter xml(&menu);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    writeFolder(xml, this, QString());
    xml.writeEndDocument();
    // What the next load would refuse is not written: the last file that fits stays.
    if (menu.size() > MaxMenuFileSize) {
        qWarning().noquote() << QStringLiteral(
                                    "Apps menu %1 would be larger than %2 bytes (%3): keeping the file as it is")
                                    .arg(menuFilePath())
                                    .arg(MaxMenuFileSize)
                                    .arg(menu.size());
        return;
    }
    QSaveFile file(menuFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(menu) != menu.size() || !file.commit())
        qWarning().noquote() << "Failed to save apps menu" << menuFilePath();
}

// Turns places in folders that are gone into places in the root list, keeping the index:
// "/a/F.directory-3" becomes "3" once no folder directly in the root has that key file. Has to run
// before writeFolder(), which looks up remembered places only for folders it visits and would
// otherwise leave these out.
void LauncherGridModel::rehomeRememberedPositions()
{
    for (auto position = m_rememberedPositions.begin(); position != m_rememberedPositions.end(); ++position) {
        const auto [folderKey, index] = splitPositionKey(position.value());
        if (!folderKey.isEmpty() && !findTopLevelFolder(folderKey))
            position.value() = QString::number(index);
    }
}

void LauncherGridModel::writeFolder(QXmlStreamWriter &xml, LauncherGridModelItem *folder, const QString &folderKey)
{
    xml.writeStartElement(QStringLiteral("Menu"));
    xml.writeTextElement(QStringLiteral("Name"), folder->title());
    if (!folder->directoryFile().isEmpty())
        xml.writeTextElement(QStringLiteral("Directory"), folder->directoryFile());
    QSet<QString> written;
    // Names an application at most once within a folder, even when it is both remembered at
    // several places and listed.
    auto writeFile = [&](const QString &name) {
        if (written.contains(name))
            return;
        written.insert(name);
        xml.writeTextElement(QStringLiteral("Filename"), name);
    };
    // A sub-folder without a key file shares the root's empty key: what the root remembers is not its.
    const bool gathers = folder == this || !folderKey.isEmpty();
    const QList<QObject *> entries = folder->getList();
    for (int i = 0; i < entries.size(); ++i) {
        QStringList gathered;
        if (gathers) {
            // Hidden applications remembered at index i are written right before the visible entry
            // i, where load() will find and remember them again.
            const QString key = positionKey(folderKey, i);
            for (auto position = m_rememberedPositions.cbegin(); position != m_rememberedPositions.cend(); ++position) {
                if (position.value() == key)
                    gathered.append(position.key());
            }
            // Catches places past the end of a folder that has shrunk. With two entries left and
            // an application remembered at index 5, no key matches at i = 1, but 5 >= 1, so it is
            // written before the last entry and stays in the folder. The root, when it has no key
            // file, needs no such step: load() puts applications it does not find in the file at
            // the root's end.
            if (gathered.isEmpty() && !folder->directoryFile().isEmpty() && i == entries.size() - 1) {
                for (auto position = m_rememberedPositions.cbegin(); position != m_rememberedPositions.cend();
                     ++position) {
                    const auto [otherKey, index] = splitPositionKey(position.value());
                    if (otherKey.startsWith(folderKey) && index >= i)
                        gathered.append(position.key());
                }
            }
        }
        for (const QString &path : qAsConst(gathered)) {
            if (LauncherItem *item = m_launcherModel->itemInModel(path))
                writeFile(item->filename());
        }
        if (auto *item = qobject_cast<LauncherItem *>(entries.at(i))) {
            if (!item->isTemporary())
                writeFile(item->filename());
        } else if (auto *sub = qobject_cast<LauncherGridModelItem *>(entries.at(i))) {
            writeFolder(xml, sub, sub->directoryFile());
        }
    }
    xml.writeEndElement();
}

void LauncherGridModel::updateHiddenApplications()
{
    // Three passes in a fixed order: put back what is shown again, record where the newly hidden
    // ones stand, and only then remove them. Removing an application while recording would shift
    // the indexes of those behind it.
    restoreShownApplications();
    recordHiddenApplications(this, QString());
    for (auto position = m_rememberedPositions.cbegin(); position != m_rememberedPositions.cend(); ++position) {
        LauncherItem *item = m_launcherModel->itemInModel(position.key());
        if (!item)
            continue;
        LauncherGridModelItem *folder = folderContaining(item);
        (folder ? folder : this)->removeItem(item);
    }
}

void LauncherGridModel::restoreShownApplications()
{
    struct Restore {
        LauncherItem *item;
        LauncherGridModelItem *target;
        int index;
    };
    // Sorted by index, because the map is ordered by path and each insertion shifts the rows
    // behind it. Suppose B (1) and C (2) return to A, D: B goes in at 1, then C at 2, giving A, B,
    // C, D. With C first, the result would be A, B, D, C.
    std::multimap<int, Restore> queued;
    QSet<LauncherItem *> restored;
    for (auto position = m_rememberedPositions.begin(); position != m_rememberedPositions.end();) {
        LauncherItem *item = m_launcherModel->itemInModel(position.key());
        if (item && m_launcherModel->isHidden(item)) {
            ++position;
            continue;
        }
        const QString key = position.value();
        // The entry is dropped whether or not the application still exists; erase() returns the
        // next position, so the loop must not advance again.
        position = m_rememberedPositions.erase(position);
        // A path remembered at several places comes back once.
        if (!item || restored.contains(item))
            continue;
        restored.insert(item);
        const auto [folderKey, index] = splitPositionKey(key);
        LauncherGridModelItem *target = folderKey.isEmpty() ? nullptr : findTopLevelFolder(folderKey);
        if (!target)
            target = this;
        if (item->isHidden()) {
            item->setIsHidden(false);
            m_launcherModel->update(m_launcherModel->indexOf(item));
        }
        // Clamped to the list as it is before any of the queued insertions, for folders that have
        // become shorter in the meantime.
        const int place = qMin(index, target->itemCount());
        queued.emplace(place, Restore{item, target, place});
    }
    for (const auto &[index, restore] : queued)
        restore.target->insertItem(index, restore.item);
}

void LauncherGridModel::markHidden(LauncherItem *item)
{
    if (item->isHidden())
        return;
    item->setIsHidden(true);
    m_launcherModel->update(m_launcherModel->indexOf(item));
}

// Leaves the lists unchanged and only marks and remembers, so each index is the place in the list
// as the user saw it, counting neighbours that are being hidden too. Applications that were hidden
// earlier are not in the lists and keep the place recorded then.
void LauncherGridModel::recordHiddenApplications(LauncherGridModelItem *folder, const QString &folderKey)
{
    const QList<QObject *> entries = folder->getList();
    for (int i = 0; i < entries.size(); ++i) {
        if (auto *item = qobject_cast<LauncherItem *>(entries.at(i))) {
            if (!m_launcherModel->isHidden(item))
                continue;
            markHidden(item);
            if (!m_loading)
                remember(item, positionKey(folderKey, i));
        } else if (auto *sub = qobject_cast<LauncherGridModelItem *>(entries.at(i))) {
            recordHiddenApplications(sub, sub->directoryFile());
        }
    }
}
