/*
 * Gets and sets one icon value in a small key file through GLib. Both entry points go through
 * load(), which reads the bytes up to a size limit, parses them and separates "nothing there yet"
 * from real failures: readIcon() fails on either, while writeIcon() carries on after the first.
 * Errors leave as text in a QString, so callers never handle a GError.
 */
#include "FolderKeyFile.h"

#include "RegularFile.h"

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

// Consumes `error`: it is freed here and must not be used afterwards. It has to be non-null, as
// GLib leaves it after a failed call.
QString takeMessage(GError *error)
{
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    return message;
}

/// Loads the key file at `path`; false with the message, where `empty` tells whether there was
/// nothing to keep (no file, or one without any group).
bool load(GKeyFile *file, const QString &path, QString *error, bool *empty)
{
    const RegularFile::Contents contents = RegularFile::read(path, MaxSize);
    *empty = contents.status == RegularFile::Contents::Missing;
    if (contents.status != RegularFile::Contents::Read) {
        *error = contents.error;
        return false;
    }
    // `empty` stays false here, so writeIcon() refuses the file too: saving a cut copy would lose
    // everything past the limit.
    if (contents.truncated) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxSize);
        return false;
    }
    GError *failure = nullptr;
    if (!g_key_file_load_from_data(file, contents.bytes.constData(), static_cast<gsize>(contents.bytes.size()),
                                   G_KEY_FILE_KEEP_COMMENTS, &failure)) {
        *empty = contents.bytes.isEmpty() || g_error_matches(failure, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_NOT_FOUND);
        *error = takeMessage(failure);
        return false;
    }
    return true;
}

} // namespace

QString readIcon(const QString &path, QString *error)
{
    KeyFile file(g_key_file_new());
    bool empty = false;
    if (!load(file.get(), path, error, &empty))
        return {};
    GError *failure = nullptr;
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
    bool empty = false;
    QString message;
    // A new or empty file has nothing to keep.
    if (!load(file.get(), path, &message, &empty) && !empty) {
        *error = message;
        return false;
    }
    // Works on the parsed groups or, for a new or empty file, on a blank key file, where this call
    // also creates the group.
    g_key_file_set_string(file.get(), Group, IconKey, icon.toLatin1().constData());
    GError *failure = nullptr;
    if (!g_key_file_save_to_file(file.get(), QFile::encodeName(path).constData(), &failure)) {
        *error = takeMessage(failure);
        return false;
    }
    return true;
}

} // namespace FolderKeyFile
