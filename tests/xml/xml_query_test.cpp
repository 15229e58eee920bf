// Conversions between interfaces: queryAs of every class, on real documents where the
// parser makes the node kind and on the fake for the kinds it cannot make.
#include "XmlTestSupport.h"

#include <functional>

using namespace vmoXML;

namespace {

class QueryAs : public XmlTest {};

// Asks obj for code; returns what it gave (empty when refused) and checks that a refusal
// leaves the out-parameter alone.
qi_ptr<ptr_base> ask(ptr_base* obj, int code)
{
    // A made-up address instead of null, so that a refusal which writes null is caught as well. It
    // is compared but never dereferenced.
    ptr_base* sentinel = reinterpret_cast<ptr_base*>(0x4321);
    ptr_base* out = sentinel;
    // Taking the code as an int and casting it here lets the tests ask for numbers that belong to
    // no class, such as 100 or -1.
    if (!obj->queryAs(static_cast<xmlInterfaceId>(code), &out)) {
        EXPECT_EQ(sentinel, out) << "refusal wrote the out-parameter";
        return qi_ptr<ptr_base>();
    }
    // A successful queryAs hands out a reference, and the returned pointer takes it over.
    return qi_ptr<ptr_base>(out);
}

const wchar_t kDocument[] =
    L"<?pi data?><!--c--><root a='1'>text<![CDATA[cd]]><child/></root>";

TEST_F(QueryAs, EveryNodeClassAnswersItsOwnCodeAndCodeZeroAndNoneOfTheRefusedCodes)
{
    qi_ptr<xmlDocument> doc = loadDocument(kDocument);
    ASSERT_TRUE(doc);
    qi_ptr<xmlElement> root;
    ASSERT_EQ(xmlOk, doc->documentElement(root.put()));

    struct Made { const char* what; int code; qi_ptr<xmlNode> node; };
    std::vector<Made> made;
    // The qi_ptr takes over the reference of the raw pointer passed in, so callers hand over one
    // they own: from an out-parameter, from detach() or from an explicit addRef.
    auto add = [&](const char* what, int code, xmlNode* n) { made.push_back({what, code, qi_ptr<xmlNode>(n)}); };
    {
        xmlText* t = nullptr; ASSERT_EQ(xmlOk, doc->createTextNode(L"t", &t)); add("text", 3, t);
        xmlCDATASection* c = nullptr; ASSERT_EQ(xmlOk, doc->createCDATASection(L"c", &c)); add("cdata", 5, c);
        xmlComment* m = nullptr; ASSERT_EQ(xmlOk, doc->createComment(L"m", &m)); add("comment", 9, m);
        xmlDocumentFragment* f = nullptr; ASSERT_EQ(xmlOk, doc->createDocumentFragment(&f)); add("fragment", 12, f);
        xmlAttribute* a = nullptr; ASSERT_EQ(xmlOk, root->getAttributeNode(L"a", &a)); add("attribute", 2, a);
        add("pi", 8, doc->createProcessingInstruction(L"p", L"d").detach());
        add("element", 1, doc->createElement(L"e").detach());
        // firstChild() gives a plain node even though the platform node behind it is a processing
        // instruction, so the object's own code is 0 and not 8.
        add("generic", 0, doc->firstChild().detach());
        // doc keeps its own reference while the entry in made takes over another. Without this
        // call the document would be released once too often.
        doc->addRef();
        add("document", 10, doc.get());
    }
    for (Made& m : made) {
        SCOPED_TRACE(m.what);
        ASSERT_TRUE(m.node);
        qi_ptr<ptr_base> self = ask(m.node.get(), m.code);
        EXPECT_EQ(static_cast<ptr_base*>(m.node.get()), self.get()) << "own code gives the object itself";

        qi_ptr<ptr_base> generic = ask(m.node.get(), 0);
        ASSERT_FALSE(generic.isEmpty());
        if (m.code != 0) {
            EXPECT_NE(static_cast<ptr_base*>(m.node.get()), generic.get()) << "code 0 gives a new object";
            EXPECT_EQ(str(m.node->nodeName()), str(static_cast<xmlNode*>(generic.get())->nodeName()));
            // The new generic node answers 0 with itself.
            EXPECT_EQ(generic.get(), ask(generic.get(), 0).get());
        }
        // These codes must be refused by every node class. Of them, 13, 14 and 15 belong to the
        // map, the list and the parse error, which are not nodes.
        for (int code : {4, 13, 14, 15, 16, 100, -1})
            EXPECT_TRUE(ask(m.node.get(), code).isEmpty()) << "code " << code;
    }
}

TEST_F(QueryAs, ConversionsAskThePlatformNodeForItsKind)
{
    qi_ptr<xmlDocument> doc = loadDocument(kDocument);
    ASSERT_TRUE(doc);
    qi_ptr<xmlNode> rootNode = doc->selectSingleNode(L"root");
    ASSERT_TRUE(rootNode);
    // Counted after rootNode exists, so that the one object more found below can only be the
    // converted element; a helper object left alive by the conversion would show here.
    const size_t before = detail::liveObjectCount();

    qi_ptr<xmlElement> element(rootNode);
    ASSERT_FALSE(element.isEmpty());
    EXPECT_EQ(before + 1, static_cast<size_t>(detail::liveObjectCount()));
    EXPECT_EQ(L"root", str(element->tagName()));
    // And again: every conversion makes a new object.
    qi_ptr<xmlElement> again(rootNode);
    EXPECT_NE(element.get(), again.get());

    // The root is an element, so the conversions to other kinds must give empty pointers. The
    // conversion back to a plain node works for the element too.
    EXPECT_TRUE(qi_ptr<xmlText>(rootNode).isEmpty());
    EXPECT_TRUE(qi_ptr<xmlDocument>(rootNode).isEmpty());
    EXPECT_TRUE(qi_ptr<xmlAttribute>(rootNode).isEmpty());
    EXPECT_FALSE(qi_ptr<xmlNode>(element).isEmpty());

    qi_ptr<xmlNode> textNode = rootNode->firstChild();
    EXPECT_TRUE(qi_ptr<xmlElement>(textNode).isEmpty());
    EXPECT_TRUE(qi_ptr<xmlCDATASection>(textNode).isEmpty());
    qi_ptr<xmlText> text(textNode);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(L"text", str(text->data()));
    EXPECT_TRUE(qi_ptr<xmlCDATASection>(text).isEmpty()) << "a plain text node is no CDATA section";

    // The document first becomes a plain node pointer, so this checks the way back from the
    // general type to the document.
    qi_ptr<xmlDocument> document{qi_ptr<xmlNode>(doc)};
    EXPECT_FALSE(document.isEmpty());
    // The document starts with the processing instruction, followed by the comment, so the first
    // child and its sibling give one node of each kind.
    qi_ptr<xmlProcessingInstruction> pi(doc->firstChild());
    ASSERT_FALSE(pi.isEmpty());
    EXPECT_EQ(L"pi", str(pi->target()));
    qi_ptr<xmlComment> comment(doc->firstChild()->nextSibling());
    EXPECT_FALSE(comment.isEmpty());
}

TEST_F(QueryAs, ACDATASectionIsTextWithoutAskingThePlatform)
{
    qi_ptr<xmlDocument> doc = loadDocument(kDocument);
    ASSERT_TRUE(doc);
    xmlCDATASection* raw = nullptr;
    ASSERT_EQ(xmlOk, doc->createCDATASection(L"cd", &raw));
    qi_ptr<xmlCDATASection> cdata(raw);

    qi_ptr<xmlText> text(cdata);
    ASSERT_FALSE(text.isEmpty());
    // Both sides are cast to xmlNode so that addresses of the same base are compared. The text is
    // a separate object, yet the next check shows that it shares the platform node.
    EXPECT_NE(static_cast<xmlNode*>(cdata.get()), static_cast<xmlNode*>(text.get()));
    EXPECT_EQ(cdata->innerNode(), text->innerNode());
    EXPECT_EQ(L"cd", str(text->data()));
    // Back to a CDATA section through the platform.
    qi_ptr<xmlCDATASection> back(text);
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(L"cd", str(back->data()));

    FakeRef fake({&IID_IXMLDOMCDATASection, &IID_IXMLDOMText});
    xmlNode* generic = detail::wrapNode(fake->node());
    qi_ptr<xmlCDATASection> fakeCdata{qi_ptr<xmlNode>(generic)};
    ASSERT_FALSE(fakeCdata.isEmpty());
    // Making the CDATA section from a plain node may query the platform. Clearing the calls here
    // leaves only those of the step from CDATA section to text, which must do without a query.
    fake->clearCalls();
    EXPECT_FALSE(qi_ptr<xmlText>(fakeCdata).isEmpty());
    EXPECT_EQ(0, fake->callCount("QueryInterface"));
}

TEST_F(QueryAs, KindsTheParserCannotMakeConvertThroughTheirInterfaces)
{
    struct Case { const IID* iid; int code; };
    const Case cases[] = {
        {&IID_IXMLDOMEntity, 7}, {&IID_IXMLDOMDocumentType, 11}, {&IID_IXMLDOMEntityReference, 6},
        {&IID_IXMLDOMDocument, 10}, {&IID_IXMLDOMDocumentFragment, 12}, {&IID_IXMLDOMComment, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The fake is given only the interface of this case, so a conversion to any other typed
        // kind has nothing to succeed with.
        FakeRef fake({c.iid});
        qi_ptr<xmlNode> node = fakeNode(fake.get());
        qi_ptr<ptr_base> typed = ask(node.get(), c.code);
        ASSERT_FALSE(typed.isEmpty());
        EXPECT_EQ(typed.get(), ask(typed.get(), c.code).get());
        // Code 0 wraps the same platform pointer, without a query.
        fake->clearCalls();
        EXPECT_EQ(static_cast<xmlNode*>(typed.get())->innerNode(),
                  static_cast<xmlNode*>(ask(typed.get(), 0).get())->innerNode());
        EXPECT_EQ(0, fake->callCount("QueryInterface"));
        // Code 7 serves as the wrong kind for each case except the entity, whose own code it is;
        // that one is asked for 11 instead.
        EXPECT_TRUE(ask(node.get(), c.code == 7 ? 11 : 7).isEmpty());
    }
}

TEST_F(QueryAs, ListsMapsAndParseErrorsAnswerOnlyTheirOwnCode)
{
    qi_ptr<xmlDocument> doc = loadDocument(kDocument);
    ASSERT_TRUE(doc);
    qi_ptr<xmlElement> root;
    ASSERT_EQ(xmlOk, doc->documentElement(root.put()));
    struct Case { const char* what; int code; qi_ptr<ptr_base> obj; };
    // detach() gives up the typed pointer's reference and the ptr_base pointer takes it over, so
    // lists, maps and parse errors fit in one table.
    Case cases[] = {
        {"list", 14, qi_ptr<ptr_base>(doc->selectNodes(L"root").detach())},
        {"map", 13, qi_ptr<ptr_base>(root->attributes().detach())},
        {"parse error", 15, qi_ptr<ptr_base>(doc->parseError().detach())},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.obj.isEmpty());
        EXPECT_EQ(c.obj.get(), ask(c.obj.get(), c.code).get());
        // The range includes 0, which every node class answers. These objects are not nodes, so
        // they must refuse it as well.
        for (int code = -1; code <= 16; ++code) {
            if (code != c.code) {
                EXPECT_TRUE(ask(c.obj.get(), code).isEmpty()) << code;
            }
        }
    }
}

} // namespace
