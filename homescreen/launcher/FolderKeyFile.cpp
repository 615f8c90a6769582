#include "FolderKeyFile.h"

#include <QFile>
#include <glib.h>
#include <memory>

namespace FolderKeyFile {
namespace {

const char *const Group = "Desktop Entry";
const char *const IconKey = "Icon";

struct KeyFileFree {
    void operator()(GKeyFile *file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

QString takeMessage(GError *error)
{
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    return message;
}

} // namespace

QString readIcon(const QString &path, QString *error)
{
    KeyFile file(g_key_file_new());
    GError *failure = nullptr;
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_KEEP_COMMENTS,
                                   &failure)) {
        *error = takeMessage(failure);
        return {};
    }
    gchar *icon = g_key_file_get_string(file.get(), Group, IconKey, &failure);
    if (!icon) {
        *error = takeMessage(failure);
        return {};
    }
    const QString value = QString::fromLatin1(icon);
    g_free(icon);
    return value;
}

bool writeIcon(const QString &path, const QString &icon, QString *error)
{
    KeyFile file(g_key_file_new());
    const QByteArray name = QFile::encodeName(path);
    GError *failure = nullptr;
    // A new or empty file has nothing to keep.
    if (!g_key_file_load_from_file(file.get(), name.constData(), G_KEY_FILE_KEEP_COMMENTS, &failure)) {
        const bool empty = g_error_matches(failure, G_FILE_ERROR, G_FILE_ERROR_NOENT) ||
                           g_error_matches(failure, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_NOT_FOUND) ||
                           QFile(path).size() == 0;
        const QString message = takeMessage(failure);
        failure = nullptr;
        if (!empty) {
            *error = message;
            return false;
        }
    }
    g_key_file_set_string(file.get(), Group, IconKey, icon.toLatin1().constData());
    if (!g_key_file_save_to_file(file.get(), name.constData(), &failure)) {
        *error = takeMessage(failure);
        return false;
    }
    return true;
}

} // namespace FolderKeyFile
