/*
 * Gives QML named numbers for secure-message failures, with no state or behaviour of its own.
 */
#pragma once

#include <QObject>

/// Carries the error numbers of secure-message operations for QML.
class SecureMessage : public QObject {
    Q_OBJECT
public:
    enum Error {
        ErrorPassphrase = 0,
        ErrorFormat = 1,
        ErrorSignerExpired = 2,
        ErrorSignerInvalid = 3,
        ErrorEncryptExpired = 4,
        ErrorEncryptUntrusted = 5,
        ErrorEncryptInvalid = 6,
        ErrorNeedCard = 7,
        ErrorCertKeyMismatch = 8,
        ErrorUnknown = 9,
        ErrorSignerRevoked = 10,
        ErrorSignatureExpired = 11,
        ErrorEncryptRevoked = 12,
        // Success is 255, not 0: zero is ErrorPassphrase, so a plain truth test cannot tell
        // success from failure.
        NoError = 255,
        ErrorPathNotFound = 256,
        ErrorFileNotLoaded = 257
    };
    Q_ENUM(Error)

    using QObject::QObject;
};
