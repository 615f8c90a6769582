#pragma once

#include "Core/Error.h"
#include "Core/FileDescriptor.h"

#include <QIODevice>
#include <QObject>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

namespace Core {

class DocumentPortalPrivate;

/// Client of the document portal, which exports files to an application under per-application paths.
class DocumentPortal : public QObject {
    Q_OBJECT
public:
    using ShareFilesCb = std::function<void(const QStringList &documents, const Error &error)>;
    using ShareFileCb = std::function<void(const QString &document, const Error &error)>;

    explicit DocumentPortal(QObject *parent = nullptr);
    ~DocumentPortal() override;

    /// The i-th path names the file behind the i-th descriptor; documents come back in that order.
    void shareFiles(const QStringList &paths, const QVector<FileDescriptor> &descriptors, const QString &application,
                    QIODevice::OpenMode mode, const ShareFilesCb &callback);
    void shareFile(const QString &path, const FileDescriptor &descriptor, const QString &application,
                   QIODevice::OpenMode mode, const ShareFileCb &callback);

private:
    std::unique_ptr<DocumentPortalPrivate> d;
};

} // namespace Core
