#pragma once

#include "QcaHandler.h"

#include <QThread>
#include <memory>

/// The thread in which the crypto event handler lives, apart from the engine's thread that starts
/// the operations that ask. The handler exists from construction on, so values can be stored in it
/// before the thread runs.
class QcaAskerThread : public QThread {
    Q_OBJECT
public:
    explicit QcaAskerThread(QObject *parent = nullptr);
    ~QcaAskerThread() override;

    QcaHandler *handler() const { return m_handler.get(); }

protected:
    void run() override;

private:
    std::unique_ptr<QcaHandler> m_handler;
};
