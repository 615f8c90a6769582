#pragma once

#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QQmlListProperty>
#include <QScreen>

namespace HomescreenHelpers {

/// What a helper manager's private part shares with the other programs' managers: one helper per
/// screen while the manager's global is bound, created on activation and on a new screen, deleted
/// after the disappeared signal on deactivation and when its screen goes; and the objects of the
/// QML default property.
template <typename Manager, typename Helper>
class HelperSet {
public:
    using HelperSignal = void (Manager::*)(Helper *);

    HelperSet(HelperSignal appeared, HelperSignal registered, HelperSignal disappeared)
        : m_appeared(appeared)
        , m_registered(registered)
        , m_disappeared(disappeared)
    {
    }

    /// Follows the manager's activity from now on.
    void watch(Manager *manager)
    {
        m_manager = manager;
        QObject::connect(manager, &Manager::activeChanged, manager, [this] {
            if (m_manager->isActive())
                activate();
            else
                deactivate();
        });
    }

    void activate()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (QScreen *screen : screens)
            addScreen(screen);
        m_screenAdded = QObject::connect(qGuiApp, &QGuiApplication::screenAdded, m_manager,
                                         [this](QScreen *screen) { addScreen(screen); });
        m_screenRemoved = QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, m_manager,
                                           [this](QScreen *screen) { removeScreen(screen); });
    }

    void deactivate()
    {
        QObject::disconnect(m_screenAdded);
        QObject::disconnect(m_screenRemoved);
        const QList<QScreen *> screens = m_helpers.keys();
        for (QScreen *screen : screens)
            removeScreen(screen);
    }

    Helper *addScreen(QScreen *screen)
    {
        if (Helper *existing = m_helpers.value(screen))
            return existing;
        auto *helper = new Helper(screen, m_manager);
        m_helpers.insert(screen, helper);
        emit(m_manager->*m_appeared)(helper);
        QObject::connect(helper, &Helper::registeredChanged, m_manager,
                         [this, helper] { emit(m_manager->*m_registered)(helper); });
        return helper;
    }

    void removeScreen(QScreen *screen)
    {
        Helper *helper = m_helpers.take(screen);
        if (!helper)
            return;
        emit(m_manager->*m_disappeared)(helper);
        helper->deleteLater();
    }

    QQmlListProperty<QObject> data() { return QQmlListProperty<QObject>(m_manager, &m_data); }
    void clearData() { m_data.clear(); }

private:
    Manager *m_manager = nullptr;
    HelperSignal m_appeared;
    HelperSignal m_registered;
    HelperSignal m_disappeared;
    QHash<QScreen *, Helper *> m_helpers;
    QList<QObject *> m_data;
    QMetaObject::Connection m_screenAdded;
    QMetaObject::Connection m_screenRemoved;
};

} // namespace HomescreenHelpers
