#include "validator/Seald.h"

#include "validator/BoundedJson.h"
#include "validator/messages/SealdMessages.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace Validator {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ParserPtr = std::unique_ptr<JsonParser, ObjectUnref>;

// Any other shape of document holds no list to compare: the daemon would watch nothing.
JsonArray *watchList(JsonNode *root)
{
    if (!JSON_NODE_HOLDS_OBJECT(root))
        return nullptr;
    JsonObject *object = json_node_get_object(root);
    if (!json_object_has_member(object, "watch"))
        return nullptr;
    JsonNode *watch = json_object_get_member(object, "watch");
    return JSON_NODE_HOLDS_ARRAY(watch) ? json_node_get_array(watch) : nullptr;
}

// The kind prefix tells the daemon how to measure the file; the path follows it.
std::string_view withoutKind(std::string_view entry)
{
    for (const std::string_view kind : {std::string_view("file:"), std::string_view("elf:")}) {
        if (entry.starts_with(kind))
            return entry.substr(kind.size());
    }
    return entry;
}

// Asking json-glib for the string of another kind of node is a programming error on its side,
// so the kind is checked first. An element that is no string names no file.
std::optional<std::string_view> watchedPath(JsonNode *element)
{
    if (!JSON_NODE_HOLDS_VALUE(element) || json_node_get_value_type(element) != G_TYPE_STRING)
        return std::nullopt;
    return withoutKind(json_node_get_string(element));
}

} // namespace

Seald::Seald(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

bool Seald::accepts(const std::string &packagePath, const std::string &)
{
    return packagePath == "/etc/seald/config.d/" + m_meta->name() + ".json";
}

void Seald::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    const auto text = BoundedJson::read(m_localFile);
    const ParserPtr parser(json_parser_new());
    // json-glib loads a file without any value (empty or only blanks) as a document without a
    // root; that is no JSON either.
    if (!text || !json_parser_load_from_data(parser.get(), text->data(), static_cast<gssize>(text->size()), nullptr) ||
        !json_parser_get_root(parser.get())) {
        m_logger->log<Messages::seald>(1);
        return;
    }
    JsonArray *watch = watchList(json_parser_get_root(parser.get()));
    if (!watch)
        return;
    const guint length = json_array_get_length(watch);
    for (guint index = 0; index < length; ++index) {
        const auto path = watchedPath(json_array_get_element(watch, index));
        if (!path || !isPackageFile(std::string(*path))) {
            m_logger->log<Messages::seald>(0);
            return;
        }
    }
}

void Seald::finish()
{
}

bool Seald::isPackageFile(const std::string &path) const
{
    const auto &files = m_meta->files();
    return std::any_of(files.begin(), files.end(), [&path](const FileInfo &file) { return file.path == path; });
}

} // namespace Validator
