/*
 * Turns a step map into what one page area shows. The client's loader supplies the page component
 * and the info object, with built-in pages as fallback, and then state, result code and parameters
 * are taken from the same map. Signals go out through the public part, after the fields they
 * report are stored.
 */
#include "AuthUiPartPrivate.h"

#include "AuthUiClientPrivate.h"
#include "AuthUiPart.h"

#include <wicketd/options>

#include <QDebug>

namespace {
const QString FailurePage = QStringLiteral("AuthFailed");
const QString EmptyPrePage = QStringLiteral("DefaultPrePage");
const QString DefaultInfoPage = QStringLiteral("Messages");
} // namespace

AuthUiPartPrivate::AuthUiPartPrivate(AuthUiPart *part, AuthUiClientPrivate *client, bool main)
    : QObject(part)
    , client(client)
    , main(main)
    , q(part)
{
}

// Needs a client, so it must not be called on a part that QML created by itself.
void AuthUiPartPrivate::update(const QString &page, const QVariantMap &map)
{
    QQmlEngine *engine = client->getQmlEngine();
    const QString factorName = map.value(Wicketd::FactorName).toString();
    const QString infoPage = map.value(Wicketd::InfoPage).toString();

    QQmlComponent *component = client->loadFactorPageComponent(engine, factorName, page);
    if (!component)
        component = client->loadFactorPageComponent(engine, QString(), main ? FailurePage : EmptyPrePage);

    QObject *pageInfo = client->loadPageInfo(engine, factorName, infoPage);
    // Only the main part falls back to the built-in info page; the pre part goes on with none.
    if (!pageInfo) {
        if (main)
            pageInfo = client->loadPageInfo(engine, QString(), DefaultInfoPage);
        else
            qWarning() << "update"
                       << "cannot create pageInfo for" << factorName << infoPage;
    }
    // An object created just now missed the loop in setUid, so it gets the uid here, before
    // infoChanged shows it to the pages.
    if (pageInfo)
        pageInfo->setProperty("uid", client->uid);

    const bool infoChanged = pageInfo != info;
    const bool factorChanged = component != factor;
    // Both fields are stored before either signal, so a handler never sees the new info beside the
    // old component.
    factor = component;
    info = pageInfo;
    if (infoChanged)
        Q_EMIT q->infoChanged();
    if (factorChanged)
        Q_EMIT q->factorChanged();

    // A missing key gives 0, which clears what the previous step left.
    updateState(map.value(Wicketd::InputRequestType, 0).toInt());
    updateResultCode(map.value(Wicketd::ResultCode, 0).toInt());
    updateParams(map);
    Q_EMIT q->updated();
}

// Emits both page signals even if the part was already empty, and does not emit updated.
void AuthUiPartPrivate::clearAll()
{
    factor = nullptr;
    info = nullptr;
    Q_EMIT q->factorChanged();
    Q_EMIT q->infoChanged();
    updateState(0);
    updateResultCode(0);
    updateParams({});
}

void AuthUiPartPrivate::updateState(int value)
{
    if (value == state)
        return;
    state = value;
    Q_EMIT q->stateChanged();
}

void AuthUiPartPrivate::updateResultCode(int value)
{
    if (value == resultCode)
        return;
    resultCode = value;
    Q_EMIT q->resultCodeChanged();
}

// Maps are compared by content, so a repeated step emits no paramsChanged, though update still
// emits updated.
void AuthUiPartPrivate::updateParams(const QVariantMap &value)
{
    if (value == params)
        return;
    params = value;
    Q_EMIT q->paramsChanged();
}
