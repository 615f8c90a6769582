#pragma once

#include <QString>

namespace Core {

class ApplicationId;

/// The id of the certificate that signed the application's installed package; empty when the package
/// or its metadata file names none.
QString readCertificateId(const ApplicationId &applicationId);

} // namespace Core
