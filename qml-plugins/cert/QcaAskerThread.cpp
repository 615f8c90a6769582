/*
 * Moves the event handler into the new thread, so that its start() and its queued events run
 * there.
 */
#include "QcaAskerThread.h"

#include <QDebug>

QcaAskerThread::QcaAskerThread(QObject *parent)
    : QThread(parent)
    , m_handler(std::make_unique<QcaHandler>())
{
    setObjectName(QStringLiteral("QcaAskerThread"));
    m_handler->moveToThread(this);
}

QcaAskerThread::~QcaAskerThread() = default;

void QcaAskerThread::run()
{
    m_handler->start();
    qDebug().noquote() << objectName() << "is running";
    exec();
}
