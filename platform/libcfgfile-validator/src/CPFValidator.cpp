/*
 * Judges configuration files with libxml2. isValid loads the schema anew on each call, reads the
 * whole file into memory, then parses and validates it; a non-empty reason becomes a false answer
 * and a line on standard error, while an unreadable file or unusable schema leaves as an
 * exception. The libxml2 objects are owned by smart pointers, and the library's messages are
 * collected in a local string. Classifying a path is separate and works on its text alone, without
 * touching the disk.
 */
#include "cfgfile-validator/CPFValidator.h"

#include "StandardSchema.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <mutex>
#include <stdexcept>

namespace Setguard::Validator {
namespace {

namespace fs = std::filesystem;

constexpr const char *schemasEnvironment = "CFGFILE_VALIDATOR_SCHEMAS_DIR";
constexpr const char *defaultSchemasDirectory = "/usr/share/cfgfile-validator/schemas";
constexpr const char *schemaFileName = "configuration.xsd";
constexpr const char *rootElement = "configuration";
// Package content is untrusted: no network, no DTD loading, no entity substitution.
constexpr int documentOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Takes the libxml2 free function as a template argument, so the deleter holds no state and one
// template serves all the pointer types below.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T *object) const
    {
        Free(object);
    }
};
using SchemaParserPtr = std::unique_ptr<xmlSchemaParserCtxt, Deleter<xmlSchemaFreeParserCtxt>>;
using SchemaPtr = std::unique_ptr<xmlSchema, Deleter<xmlSchemaFree>>;
using SchemaValidatorPtr = std::unique_ptr<xmlSchemaValidCtxt, Deleter<xmlSchemaFreeValidCtxt>>;
using ParserPtr = std::unique_ptr<xmlParserCtxt, Deleter<xmlFreeParserCtxt>>;
using DocumentPtr = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;

std::string describe(const xmlError *error)
{
    if (!error || !error->message)
        return {};
    std::string text = error->message;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return error->line > 0 ? "line " + std::to_string(error->line) + ": " + text : text;
}

// Keeps the first message of a libxml2 context instead of letting the library print it.
void keepFirstError(void *target, xmlErrorPtr error)
{
    // The target is the string registered together with this handler. Later messages are dropped,
    // as they often only follow from the first.
    auto *text = static_cast<std::string *>(target);
    if (text->empty())
        *text = describe(error);
}

// Reading a schema file reports through libxml2's per-thread handler rather than the parser context;
// routing that handler into the message for the duration keeps standard error clean.
class ThreadErrorCapture {
public:
    // The initialisers save the current handler before the body replaces it. The target has to
    // outlive this object, because libxml2 keeps its address.
    explicit ThreadErrorCapture(std::string &target)
        : m_previous(xmlStructuredError)
        , m_previousContext(xmlStructuredErrorContext)
    {
        xmlSetStructuredErrorFunc(&target, keepFirstError);
    }
    // A copy would restore the saved handler a second time, possibly over one set in the meantime.
    ThreadErrorCapture(const ThreadErrorCapture &) = delete;
    ThreadErrorCapture &operator=(const ThreadErrorCapture &) = delete;
    // Also runs when loading throws, so the thread gets its former handler back in either case.
    ~ThreadErrorCapture() { xmlSetStructuredErrorFunc(m_previousContext, m_previous); }

private:
    xmlStructuredErrorFunc m_previous;
    void *m_previousContext;
};

// Threads that arrive during the first call wait until the initialisation is complete.
void initialiseLibxml()
{
    static std::once_flag once;
    std::call_once(once, xmlInitParser);
}

SchemaPtr loadSchema(const fs::path &directory)
{
    const fs::path file = directory / schemaFileName;
    std::error_code ec;
    // A missing file is not an error here and selects the built-in schema. A lookup that fails,
    // for instance for lack of permission on the directory, sets ec and throws, so the directory's
    // own schema is not silently passed over.
    const bool ownSchema = fs::exists(file, ec);
    if (ec)
        throw std::runtime_error("cfgfile-validator: cannot look for " + file.string() + ": " + ec.message());
    SchemaParserPtr parser(
        ownSchema ? xmlSchemaNewParserCtxt(file.c_str())
                  : xmlSchemaNewMemParserCtxt(standardSchema.data(), static_cast<int>(standardSchema.size())));
    if (!parser)
        throw std::runtime_error("cfgfile-validator: cannot create a schema parser");
    // Declared before the capture and so destroyed after it; the thread handler never points to a
    // string that is gone.
    std::string error;
    xmlSchemaSetParserStructuredErrors(parser.get(), keepFirstError, &error);
    const ThreadErrorCapture capture(error);
    SchemaPtr schema(xmlSchemaParse(parser.get()));
    if (!schema) {
        const std::string source = ownSchema ? file.string() : std::string("the standard schema");
        throw std::runtime_error("cfgfile-validator: cannot load " + source + ": " + error);
    }
    return schema;
}

std::string readFile(const fs::path &file)
{
    // On Linux a directory can be opened as a stream and would then read as empty content, and a
    // FIFO could block. Where the file's status cannot be determined, is_regular_file throws a
    // filesystem_error, which is also a std::runtime_error.
    if (!fs::is_regular_file(file))
        throw std::runtime_error("cfgfile-validator: not a readable file: " + file.string());
    std::ifstream in(file, std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad())
        throw std::runtime_error("cfgfile-validator: cannot read " + file.string());
    return content;
}

// Why the document is refused; empty when it is valid.
std::string refusal(xmlSchema *schema, const std::string &content, const fs::path &file)
{
    // libxml2 takes the length as an int, so a larger size would not survive the cast below. This
    // is a refusal and not an exception.
    if (content.size() > INT_MAX)
        return "file too large";
    ParserPtr parser(xmlNewParserCtxt());
    if (!parser)
        throw std::bad_alloc();
    DocumentPtr document(xmlCtxtReadMemory(parser.get(), content.data(), static_cast<int>(content.size()), file.c_str(),
                                           nullptr, documentOptions));
    if (!document)
        return "not well-formed XML: " + describe(xmlCtxtGetLastError(parser.get()));
    // The name alone is not enough: in <c:configuration xmlns:c='urn:x'/> the local name matches
    // but the namespace is set. Checking before the schema runs means that a directory's own
    // schema cannot admit another root element.
    const xmlNode *root = xmlDocGetRootElement(document.get());
    if (!root || root->ns || xmlStrcmp(root->name, BAD_CAST rootElement) != 0)
        return std::string("the root element is not \"") + rootElement + "\"";
    SchemaValidatorPtr validator(xmlSchemaNewValidCtxt(schema));
    if (!validator)
        throw std::bad_alloc();
    std::string error;
    xmlSchemaSetValidStructuredErrors(validator.get(), keepFirstError, &error);
    // 0 means valid and a positive number invalid. A negative one is a failure of the validation
    // itself and says nothing about the document, so it throws.
    const int result = xmlSchemaValidateDoc(validator.get(), document.get());
    if (result < 0)
        throw std::runtime_error("cfgfile-validator: internal error while validating " + file.string());
    // The fallback text matters: isValid takes an empty reason for success, so a refusal without a
    // message would otherwise pass as valid.
    if (result > 0)
        return error.empty() ? "does not match the schema" : error;
    return {};
}

} // namespace

CPFValidator::CPFValidator(std::filesystem::path schemasDirectory)
    : m_schemasDirectory(std::move(schemasDirectory))
{
}

std::filesystem::path CPFValidator::standardSchemasDirectory()
{
    // A variable that is set but empty counts as unset. It is read on each call, so later changes
    // take effect.
    const char *configured = std::getenv(schemasEnvironment);
    return configured && *configured ? configured : defaultSchemasDirectory;
}

// Uses new because std::make_shared cannot reach the private constructor. Each call makes a
// separate object, and the directory is not looked at before isValid.
std::shared_ptr<CPFValidator> CPFValidator::instance(const std::filesystem::path &schemasDirectory)
{
    return std::shared_ptr<CPFValidator>(new CPFValidator(schemasDirectory));
}

bool CPFValidator::isConfigurationParameterFile(const std::string &packageName,
                                                const std::filesystem::path &packagePath) const
{
    // An empty name would make the expected directory "/usr/share/setguard", and "a/b" would reach
    // one level deeper. A name starting with "/" would even replace the "/usr/share" prefix when
    // the paths are joined.
    if (packageName.empty() || packageName == "." || packageName == ".." || packageName.find('/') != std::string::npos)
        return false;
    // Normalising first lets "P/bin/../setguard/x.xml" match and keeps "P/setguard/../other/x.xml"
    // out. Comparing the whole parent path excludes subdirectories and relative paths. The
    // extension is compared with case, and a file named just ".xml" has none.
    const fs::path normal = packagePath.lexically_normal();
    return normal.parent_path() == fs::path("/usr/share") / packageName / "setguard" && normal.extension() == ".xml";
}

bool CPFValidator::isValid(const std::filesystem::path &file)
{
    initialiseLibxml();
    // Loaded before the file is read, so a broken schema throws whatever the state of the file.
    const SchemaPtr schema = loadSchema(m_schemasDirectory);
    const std::string reason = refusal(schema.get(), readFile(file), file);
    if (reason.empty())
        return true;
    std::cerr << "cfgfile-validator: " << file.string() << ": " << reason << '\n';
    return false;
}

} // namespace Setguard::Validator
