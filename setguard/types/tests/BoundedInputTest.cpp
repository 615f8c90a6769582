#include "types/BoundedInput.h"
#include "ParsedXmlDepth.h"

#include <gtest/gtest.h>

using namespace Setguard::Types;

// Each construct ends where the parser ends it, so that nothing the parser nests can hide from the
// measure: quotes count only inside a tag, and a document type ends at the first '>' after its
// bracketed part.
TEST(BoundedInput, XmlNestingIsMeasuredAsTheParserReadsEachConstruct)
{
    const struct {
        std::string name;
        std::string text;
        std::size_t depth;
        bool parses;
    } cases[] = {
        {"elements", "<a><b/><c><d></d></c></a>", 3, true},
        {"quote in a document type", "<!DOCTYPE c ['>]><a><b><c/></b></a><?x '?>", 3, true},
        {"brackets in a document type", "<!DOCTYPE c [<!ENTITY e \"[\">]]><a><b/></a>", 2, true},
        {"quote in a declaration", "<!x '><a><b/></a><!y '>", 2, true},
        {"quote in a comment", "<!-- ' --><a><b/></a><!-- ' -->", 2, true},
        {"quote in an instruction", "<?xml version='1.0'?><?x '?><a><b/></a><?y '?>", 2, true},
        {"markup in text, comments and character data", "<a>it's <b> </b><!-- <c> --><![CDATA[<d><e>]]></a>", 2, true},
        {"markup in attribute values", "<a x='<b>' y=\"'\"><c/></a>", 2, true},
        {"closing tags are not matched", "<a><b></c></a>", 2, true},
        {"a byte-order mark", "\xEF\xBB\xBF<a><b/></a>", 2, true},
        {"the parser ends at a NUL", std::string("<a><b></b>\0<c><d><e>", 20), 2, false},
        {"unclosed elements still nest", "<a><b><c><d>", 4, false},
        {"nothing past an error counts", "<a>\n<b c=1><d><e><f/></e></d></b></a>", 2, false},
        {"a document type without its end", "<!DOCTYPE c [ <a><b><c>", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoundedInput::xmlDepth(c.text), c.depth);
        const auto parsed = SetguardTest::parsedXmlDepth(c.text);
        EXPECT_EQ(parsed.has_value(), c.parses);
        if (parsed) {
            EXPECT_EQ(*parsed, c.depth) << "the parser nests otherwise";
        }
    }
}
