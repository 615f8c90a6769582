#pragma once

#include <QObject>

/// The program's handle on the mode-control service's display blanking.
class MceHandler : public QObject {
    Q_OBJECT
public:
    static constexpr const char *Service = "com.halvik.mce";
    static constexpr const char *RequestPath = "/com/halvik/mce/request";
    static constexpr const char *RequestInterface = "com.halvik.mce.request";
    static constexpr const char *CancelBlankingPause = "req_display_cancel_blanking_pause";

    explicit MceHandler(QObject *parent = nullptr);

    /// Lets the display blank normally again: one call to the service, not waited for.
    void stopPreventBlank();
};
