#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace Core {

class TimeoutPrivate;

/// A repeating timer that calls a function at every expiry until stopped or destroyed; one per wait.
class Timeout : public QObject {
public:
    explicit Timeout(QObject *parent);
    ~Timeout() override;

    /// Each call adds its callback: every callback added runs at every expiry.
    void start(int milliseconds, const std::function<void()> &callback);
    void stop();

private:
    std::unique_ptr<TimeoutPrivate> d;
};

} // namespace Core
