#pragma once

#include <QObject>
#include <QString>

/// The bridge's client of the screen-recorder service on the system bus: mirrors its state, starts
/// and stops recordings and remembers the file of the last finished one.
class QAScreenRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int Ready = 1;
    static constexpr int Recording = 2;

    explicit QAScreenRecorder(QObject *parent = nullptr);

    /// Asks the service to start recording; false unless it is ready and agrees.
    bool start();
    /// Asks the service to stop and returns once it reports that it is ready again; false unless it
    /// was recording and agreed, or when it leaves the bus before it is ready.
    bool stop();
    /// Sets the scale of the recording, in any state.
    bool setScale(double scale);
    /// The file that the service reported last; empty until it reported one.
    QString fileName() const { return m_fileName; }
    int state() const { return m_state; }

signals:
    void stateChanged(int state);
    void recordingFinished(const QString &filename);

public slots:
    void onStateChanged(int state);
    void onRecordingFinished(const QString &filename);

private:
    /// Calls `method` on the service, blocking; false (and a warning) on an error reply.
    bool call(const QString &method, const QVariantList &arguments = {});

    int m_state = 0;
    QString m_fileName;
};
