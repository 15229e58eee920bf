// Documents: creation over either parser version and its safety settings, loading, saving,
// the typed create operations and the document's own operations.
#include "XmlTestSupport.h"

#include <cstdio>
#include <string>

using namespace vmoXML;

namespace {

// Exercises documents from creation to saving. The creation tests check which parser is used and
// which settings it is given. The remaining tests run loading, node creation, insertion and
// settings against a real parser, and use fakes for status mapping, exact arguments and reference
// counts. Fakes keep their settings and recorded calls between steps, so the order inside a test
// matters.
class CreateDocument : public XmlTest {};
// Covers operations on a document that already exists. Having its own fixture name lets a test
// filter run these apart from the creation tests.
class DocumentOps : public XmlTest {};

// Goes past the wrapper to ask the parser itself, through IXMLDOMDocument2. A missing interface, a
// failed call or a value that is no string all give an empty result, which then shows as a
// mismatch in the caller.
vmo::VMOString selectionLanguage(const qi_ptr<xmlDocument>& doc)
{
    vmo::ComPtr<IXMLDOMNode> node(doc->innerNode());
    vmo::ComPtr<IXMLDOMDocument2> doc2;
    node.QueryInterface(detail::IID_IXMLDOMDocument2, doc2);
    vmo::VMOString result;
    if (!doc2)
        return result;
    detail::BstrArg name(L"SelectionLanguage");
    detail::VariantHolder value;
    // The variant's type is checked first because V_BSTR merely reads the union and would misread
    // any other kind of value.
    if (doc2->getProperty(name.get(), value.get()) == S_OK && V_VT(value.get()) == VT_BSTR)
        result = V_BSTR(value.get());
    return result;
}

TEST_F(CreateDocument, UsesTheNewestParserThereIs)
{
    // What is expected depends on the parser installed. Without one, creation must give an empty
    // pointer, and the test ends before the checks that need a document. The two language names
    // are the defaults of the respective parser versions, so they also show that creation leaves
    // that property alone.
    qi_ptr<xmlDocument> doc = createDocument();
    switch (expectedParser()) {
    case Parser::None:
        EXPECT_TRUE(doc.isEmpty());
        return;
    case Parser::V30:
        ASSERT_TRUE(doc);
        EXPECT_EQ(L"XSLPattern", str(selectionLanguage(doc)));
        break;
    case Parser::V40:
        ASSERT_TRUE(doc);
        EXPECT_EQ(L"XPath", str(selectionLanguage(doc)));
        break;
    }
    // Only doc may be alive here; a higher count would mean that creation left a temporary wrapper
    // behind.
    EXPECT_EQ(1, detail::liveObjectCount());
    // Starts as true so that the false must have been written by the call.
    bool validate = true;
    EXPECT_EQ(xmlOk, doc->validateOnParse(&validate));
    EXPECT_FALSE(validate);
}

TEST_F(CreateDocument, SetsTheDocumentUpForUntrustedText)
{
    FakeRef fake({&IID_IXMLDOMDocument});
    fake->on("setProperty").hr = E_FAIL;  // an older parser without the setting
    qi_ptr<xmlDocument> doc = detail::adoptPlatformDocument(fake->as<IXMLDOMDocument2>());
    ASSERT_TRUE(doc) << "a setting the parser refuses does not stop the document";
    // Zero is VARIANT_FALSE: both settings have to be switched off explicitly, since the parser
    // turns them on by default.
    EXPECT_EQ(0, fake->lastCall("put_resolveExternals")->number);
    EXPECT_EQ(0, fake->lastCall("put_validateOnParse")->number);
    ASSERT_EQ(1, fake->callCount("setProperty")) << "the selection language is left alone";
    const FakeCall* property = fake->lastCall("setProperty");
    EXPECT_EQ(L"ProhibitDTD", property->texts[0]);
    EXPECT_EQ(VT_BOOL, property->vt);
    // VARIANT_TRUE is -1, so passing a plain C++ true, which is 1, would fail here.
    EXPECT_EQ(VARIANT_TRUE, property->variantNumber);
    doc.reset();
    // With the wrapper gone only the test's own reference remains, so the wrapper released exactly
    // what it held.
    EXPECT_EQ(1, fake->refs());
}

TEST_F(CreateDocument, NeverFetchesWhatADoctypeNames)
{
    if (expectedParser() == Parser::None)
        GTEST_SKIP() << "no parser in this run";
    wchar_t dir[MAX_PATH] = {};
    // The returned directory ends in a backslash, so the file name can be appended directly.
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    std::wstring path = std::wstring(dir) + L"vmo_xml_secret.txt";
    // The file must really exist with this content; otherwise the final check would pass merely
    // because there was nothing to fetch.
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    fputs("SECRET", f);
    fclose(f);

    // The entity names the file just written. If it were expanded, the element's text would be
    // "xSECRET".
    std::wstring text = L"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///" + path + L"\">]><a>x&e;</a>";
    qi_ptr<xmlDocument> doc = createDocument();
    ASSERT_TRUE(doc);
    // The status is ignored on purpose: the parser may reject the text or load it without the
    // entity, and either way the file's content must not appear.
    doc->loadXML(text.c_str());
    EXPECT_EQ(std::wstring::npos, str(doc->text()).find(L"SECRET"));
    DeleteFileW(path.c_str());
}

TEST_F(DocumentOps, LoadXMLReportsTheOutcomeAndTheParseError)
{
    // nullText marks the row that passes a default-constructed string, and firstChild is null
    // where no document should result.
    struct Case { const wchar_t* text; bool nullText; xmlResult expected; const wchar_t* firstChild; };
    const Case cases[] = {
        {L"<list><file/></list>", false, xmlOk, L"list"},
        {L"<?pi x?><list/>", false, xmlOk, L"pi"},
        {L"<!--c--><list/>", false, xmlOk, L"#comment"},
        {L"<list><file></list>", false, xmlFalse, nullptr},
        {L"", false, xmlFalse, nullptr},
        {nullptr, true, xmlFalse, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? testing::PrintToString(std::wstring(c.text)) : "null");
        // Each row gets a new document, so no parse error or content carries over from the row
        // before.
        qi_ptr<xmlDocument> doc = createDocument();
        ASSERT_TRUE(doc);
        EXPECT_EQ(c.expected, doc->loadXML(c.nullText ? vmo::VMOString() : vmo::VMOString(c.text)));
        qi_ptr<xmlParseError> error = doc->parseError();
        ASSERT_TRUE(error);
        if (c.expected == xmlOk) {
            // The name depends on the kind of node: an element gives its tag, an instruction its
            // target, and a comment the fixed name "#comment".
            EXPECT_EQ(c.firstChild, str(doc->firstChild()->nodeName()));
            EXPECT_EQ(0, error->errorCode());
            // After a success the reason must be an empty text and not a null one, so callers can
            // print it without a check.
            ASSERT_NE(nullptr, error->reason().GetWide());
            EXPECT_EQ(L"", str(error->reason()));
            EXPECT_EQ(L"", str(error->srcText()));
        } else if (!c.nullText) {  // a null text leaves the parse error to the parser
            EXPECT_TRUE(doc->firstChild().isEmpty());
            EXPECT_NE(0, error->errorCode());
            EXPECT_TRUE(error->reason().HasText());
        }
    }
}

TEST_F(DocumentOps, LoadResultsAndSuccessFlagsMapToStatus)
{
    // A load reports twice, by HRESULT and by success flag. S_OK with a false flag becomes
    // xmlFailed, S_FALSE becomes xmlFalse, and E_FAIL stays xmlFailed even when the flag is true,
    // so the flag cannot rescue a failed call.
    struct Case { HRESULT hr; VARIANT_BOOL flag; xmlResult expected; };
    const Case cases[] = {
        {S_OK, VARIANT_TRUE, xmlOk},   {S_OK, VARIANT_FALSE, xmlFailed}, {S_FALSE, VARIANT_FALSE, xmlFalse},
        {E_INVALIDARG, VARIANT_FALSE, xmlInvalidArg}, {E_FAIL, VARIANT_TRUE, xmlFailed},
    };
    FakeRef fake({&IID_IXMLDOMDocument});
    qi_ptr<xmlDocument> doc = fakeDocument(fake.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hr);
        for (const char* m : {"loadXML", "load"}) {
            fake->on(m).hr = c.hr;
            fake->on(m).withFlag(c.flag);
        }
        EXPECT_EQ(c.expected, doc->loadXML(L"<a/>"));
        EXPECT_EQ(L"<a/>", fake->lastCall("loadXML")->texts[0]);
        EXPECT_EQ(c.expected, doc->load(L"C:\\listing.xml"));
        // The platform's load takes a variant; the path must arrive in it as a string.
        EXPECT_EQ(VT_BSTR, fake->lastCall("load")->vt);
        EXPECT_EQ(L"C:\\listing.xml", fake->lastCall("load")->variantText);
    }
    fake->on("save").hr = S_OK;
    EXPECT_EQ(xmlOk, doc->save(L"out.xml"));
    EXPECT_EQ(VT_BSTR, fake->lastCall("save")->vt);
}

TEST_F(DocumentOps, ParseErrorsReportThePlatformsFigures)
{
    FakeRef fake({&IID_IXMLDOMParseError});
    qi_ptr<xmlParseError> error = fakeParseError(fake.get());
    // Each accessor has two overloads under one name. The types of these member pointers select
    // them: one returns the figure, the other returns a status and writes the figure.
    struct Case { const char* method; long (xmlParseError::*value)(); xmlResult (xmlParseError::*status)(long*); };
    const Case cases[] = {
        {"get_errorCode", &xmlParseError::errorCode, &xmlParseError::errorCode},
        {"get_filepos", &xmlParseError::filepos, &xmlParseError::filepos},
        {"get_line", &xmlParseError::line, &xmlParseError::line},
        {"get_linepos", &xmlParseError::linepos, &xmlParseError::linepos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        fake->on(c.method).hr = S_OK;
        // The top bit is set, so this is negative as a 32-bit long. It is an ordinary figure to be
        // handed on unchanged, not a failure of the call.
        fake->on(c.method).withNumber(static_cast<long>(0xC00CE502));
        EXPECT_EQ(static_cast<long>(0xC00CE502), (error.get()->*c.value)());
        fake->on(c.method).hr = S_FALSE;
        fake->on(c.method).withNumber(0);
        // The 5 has to be replaced although the status is only xmlFalse.
        long out = 5;
        EXPECT_EQ(xmlFalse, (error.get()->*c.status)(&out));
        EXPECT_EQ(0, out) << "the platform writes the figure itself";
    }
    fake->on("get_reason").hr = S_OK;
    fake->on("get_reason").withText(L"unclosed tag");
    EXPECT_EQ(L"unclosed tag", str(error->reason()));
    fake->on("get_srcText").hr = S_FALSE;
    ASSERT_NE(nullptr, error->srcText().GetWide());
}

TEST_F(DocumentOps, InsertProcessingInstructionFirstPutsItBeforeTheRoot)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<list/>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(xmlOk, doc->insertProcessingInstructionFirst(L"xml", L"version=\"1.0\""));
    EXPECT_EQ(L"xml", str(doc->firstChild()->nodeName()));
    EXPECT_EQ(L"list", str(doc->lastChild()->nodeName()));

    // With no children there is nothing to insert before, and the instruction simply becomes the
    // only child.
    qi_ptr<xmlDocument> empty = createDocument();
    ASSERT_TRUE(empty);
    EXPECT_EQ(xmlOk, empty->insertProcessingInstructionFirst(L"job", L"x"));
    EXPECT_EQ(L"job", str(empty->firstChild()->nodeName()));
}

TEST_F(DocumentOps, InsertProcessingInstructionFirstReportsTheInsertion)
{
    FakeRef fake({&IID_IXMLDOMDocument});
    FakeRef pi({&IID_IXMLDOMProcessingInstruction});
    FakeRef comment({&IID_IXMLDOMComment});
    qi_ptr<xmlDocument> doc = fakeDocument(fake.get());
    fake->on("createProcessingInstruction").hr = S_OK;
    fake->on("createProcessingInstruction").object = pi.get();
    // The first child offered is a comment, which steers the call into the branch without a
    // reference node.
    fake->on("get_firstChild").hr = S_OK;
    fake->on("get_firstChild").object = comment.get();

    // First child no element: an empty reference, and the insertion's own status.
    fake->on("insertBefore").hr = E_FAIL;
    EXPECT_EQ(xmlFailed, doc->insertProcessingInstructionFirst(L"t", L"d"));
    const FakeCall* call = fake->lastCall("insertBefore");
    ASSERT_NE(nullptr, call);
    // insertBefore receives an IXMLDOMNode, so the pointer is converted to that base to compare
    // like with like.
    EXPECT_EQ(static_cast<IXMLDOMNode*>(pi->as<IXMLDOMProcessingInstruction>()), call->objects[0]);
    EXPECT_EQ(VT_DISPATCH, call->vt);
    // With a null reference child the platform adds the node after the last existing one.
    EXPECT_EQ(nullptr, call->variantObject);
    const FakeCall* created = fake->lastCall("createProcessingInstruction");
    EXPECT_EQ(L"t", created->texts[0]);
    EXPECT_EQ(L"d", created->texts[1]);

    fake->on("insertBefore").hr = S_OK;
    // On success the platform also hands back the inserted node, one more reference that the
    // wrapper has to release.
    fake->on("insertBefore").object = pi.get();
    EXPECT_EQ(xmlOk, doc->insertProcessingInstructionFirst(L"t", L"d"));

    // When the instruction cannot be made nothing is inserted.
    fake->clearCalls();
    fake->on("createProcessingInstruction").hr = E_INVALIDARG;
    EXPECT_EQ(xmlInvalidArg, doc->insertProcessingInstructionFirst(L"", L"d"));
    // Counts only the calls since clearCalls, so the two earlier insertions do not disturb it.
    EXPECT_EQ(0, fake->callCount("insertBefore"));
    // Only the test's reference is left after two creations and one successful insertion, so
    // nothing handed out was kept.
    EXPECT_EQ(1, pi->refs());
}

TEST_F(DocumentOps, SetDocumentElementTakesOnlyAnElement)
{
    qi_ptr<xmlDocument> doc = createDocument();
    ASSERT_TRUE(doc);
    // createElement only makes the node; it joins the tree when it is set as the document element.
    qi_ptr<xmlElement> root = doc->createElement(L"list");
    EXPECT_EQ(xmlOk, doc->setDocumentElement(root.get()));
    qi_ptr<xmlElement> now;
    ASSERT_EQ(xmlOk, doc->documentElement(now.put()));
    EXPECT_EQ(L"list", str(now->tagName()));

    FakeRef fake({&IID_IXMLDOMDocument});
    FakeRef text({&IID_IXMLDOMText});
    qi_ptr<xmlDocument> fakeDoc = fakeDocument(fake.get());
    qi_ptr<xmlNode> notElement = fakeNode(text.get());
    // The platform would accept the call, so xmlInvalidArg can only come from the wrapper's own
    // check, and the call count confirms that nothing was forwarded.
    fake->on("putref_documentElement").hr = S_OK;
    EXPECT_EQ(xmlInvalidArg, fakeDoc->setDocumentElement(nullptr));
    EXPECT_EQ(xmlInvalidArg, fakeDoc->setDocumentElement(notElement.get()));
    EXPECT_EQ(0, fake->callCount("putref_documentElement"));
    // One reference belongs to the test and one to notElement. A third would mean that the refused
    // call kept what it obtained while checking the kind.
    EXPECT_EQ(2, text->refs());
}

TEST_F(DocumentOps, DocumentElementOfAnEmptyDocumentIsAbsent)
{
    qi_ptr<xmlDocument> doc = createDocument();
    ASSERT_TRUE(doc);
    xmlElement* sentinel = reinterpret_cast<xmlElement*>(0x10);
    xmlElement* out = sentinel;
    // An empty document is not an error: the answer is xmlFalse and the output keeps its value.
    EXPECT_EQ(xmlFalse, doc->documentElement(&out));
    EXPECT_EQ(sentinel, out);
}

TEST_F(DocumentOps, TypedCreatesMakeDetachedNodesOfTheirKind)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<r/>");
    ASSERT_TRUE(doc);
    // what labels a failure, code is the identity to query for, and kind is the expected node
    // type. obj holds a raw reference until the loop takes it over.
    struct Made { const char* what; xmlInterfaceId code; xmlNodeType kind; ptr_base* obj; };
    std::vector<Made> made;
    // These five use the overloads with an output pointer. The rows that call detach take the
    // object out of a temporary qi_ptr, which would otherwise release it before the loop.
    xmlCDATASection* cdata = nullptr; doc->createCDATASection(L"c", &cdata);
    xmlComment* comment = nullptr; doc->createComment(L"m", &comment);
    xmlDocumentFragment* fragment = nullptr; doc->createDocumentFragment(&fragment);
    xmlEntityReference* reference = nullptr; doc->createEntityReference(L"amp", &reference);
    xmlText* text = nullptr; doc->createTextNode(L"t", &text);
    made = {
        {"cdata", xmlIdCDATASection, xmlCDATASectionNode, cdata},
        {"comment", xmlIdComment, xmlCommentNode, comment},
        {"fragment", xmlIdDocumentFragment, xmlDocumentFragmentNode, fragment},
        {"entity reference", xmlIdEntityReference, xmlEntityReferenceNode, reference},
        {"text", xmlIdText, xmlTextNode, text},
        {"attribute", xmlIdAttribute, xmlAttributeNode, doc->createAttribute(L"a").detach()},
        {"element", xmlIdElement, xmlElementNode, doc->createElement(L"e").detach()},
        {"pi", xmlIdProcessingInstruction, xmlProcessingInstructionNode,
         doc->createProcessingInstruction(L"p", L"d").detach()},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.what);
        ASSERT_NE(nullptr, m.obj);
        qi_ptr<ptr_base> held(m.obj);
        ptr_base* self = nullptr;
        // An object asked for its own kind must answer with itself. The query adds a reference,
        // which is given back below.
        ASSERT_TRUE(m.obj->queryAs(m.code, &self));
        EXPECT_EQ(m.obj, self);
        self->release();
        // An unchecked cast, valid because each row holds a node wrapper; a row for any other kind
        // of object would break it.
        xmlNode* node = static_cast<xmlNode*>(m.obj);
        xmlNodeType kind = xmlOtherNode;
        EXPECT_EQ(xmlOk, node->nodeType(&kind));
        EXPECT_EQ(m.kind, kind);
        EXPECT_TRUE(node->parentNode().isEmpty()) << "not added to the document";
    }
    // Both are held so that the addresses can be compared. Equal names must still give separate
    // wrappers and separate platform nodes.
    qi_ptr<xmlElement> a = doc->createElement(L"e");
    qi_ptr<xmlElement> b = doc->createElement(L"e");
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->innerNode(), b->innerNode());
}

TEST_F(DocumentOps, CreateNodeAsksForThePlatformsNodeType)
{
    // The wrapper's types count from 0 and the platform's from 1, so 0 to 11 map to the value plus
    // one: 6 becomes 7. Values outside that range, here 12, -1 and 1000, fall back to 3, a text
    // node.
    struct Case { int kind; long domType; };
    const Case cases[] = {{0, 1}, {2, 3}, {6, 7}, {11, 12}, {12, 3}, {-1, 3}, {1000, 3}};
    FakeRef fake({&IID_IXMLDOMDocument});
    FakeRef made;
    qi_ptr<xmlDocument> doc = fakeDocument(fake.get());
    fake->on("createNode").hr = S_OK;
    fake->on("createNode").object = made.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        qi_ptr<xmlNode> node = doc->createNode(static_cast<xmlNodeType>(c.kind), L"n", L"urn:x");
        EXPECT_TRUE(node);
        const FakeCall* call = fake->lastCall("createNode");
        EXPECT_EQ(VT_I4, call->vt);
        EXPECT_EQ(c.domType, call->variantNumber);
        EXPECT_EQ(L"n", call->texts[0]);
        EXPECT_EQ(L"urn:x", call->texts[1]);
    }

    qi_ptr<xmlDocument> real = createDocument();
    ASSERT_TRUE(real);
    // createNode returns a general node; the conversion succeeds only if the wrapper behind it is
    // an element.
    qi_ptr<xmlElement> element(real->createNode(xmlElementNode, L"e", L""));
    ASSERT_TRUE(element);
    EXPECT_EQ(L"e", str(element->tagName()));
}

TEST_F(DocumentOps, NodeFromIdAndDoctypeWrapWhatThePlatformFinds)
{
    FakeRef fake({&IID_IXMLDOMDocument});
    // Serves both lookups below: first returned as a general node, then as the document type.
    FakeRef found({&IID_IXMLDOMDocumentType});
    qi_ptr<xmlDocument> doc = fakeDocument(fake.get());
    fake->on("nodeFromID").hr = S_OK;
    fake->on("nodeFromID").object = found.get();
    xmlNode* node = nullptr;
    ASSERT_EQ(xmlOk, doc->nodeFromID(L"id7", &node));
    qi_ptr<xmlNode> held(node);
    EXPECT_EQ(L"id7", fake->lastCall("nodeFromID")->texts[0]);
    // The found object is still set on the fake, so the untouched output depends on the status
    // being honoured.
    fake->on("nodeFromID").hr = S_FALSE;
    xmlNode* sentinel = reinterpret_cast<xmlNode*>(0x10);
    node = sentinel;
    EXPECT_EQ(xmlFalse, doc->nodeFromID(L"none", &node));
    EXPECT_EQ(sentinel, node);

    fake->on("get_doctype").hr = S_OK;
    fake->on("get_doctype").object = found.get();
    xmlDocumentType* doctype = nullptr;
    ASSERT_EQ(xmlOk, doc->doctype(&doctype));
    qi_ptr<xmlDocumentType> heldType(doctype);
    ptr_base* self = nullptr;
    // The declared pointer type proves little; the query shows that the object really is a
    // document type wrapper.
    ASSERT_TRUE(doctype->queryAs(xmlIdDocumentType, &self));
    self->release();
}

TEST_F(DocumentOps, SettingsAreWrittenAndReadBack)
{
    qi_ptr<xmlDocument> doc = createDocument();
    ASSERT_TRUE(doc);
    // Writing both values makes the result independent of the parser's defaults, as the second
    // pass must undo the first.
    for (bool value : {true, false}) {
        // Starts as the opposite value, so a getter that writes nothing fails the comparison.
        bool out = !value;
        EXPECT_EQ(xmlOk, doc->setPreserveWhiteSpace(value));
        EXPECT_EQ(xmlOk, doc->preserveWhiteSpace(&out));
        EXPECT_EQ(value, out);
        out = !value;
        EXPECT_EQ(xmlOk, doc->setValidateOnParse(value));
        EXPECT_EQ(xmlOk, doc->validateOnParse(&out));
        EXPECT_EQ(value, out);
    }
}

TEST_F(DocumentOps, SavedDocumentsLoadAgain)
{
    wchar_t dir[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    std::wstring path = std::wstring(dir) + L"vmo_xml_saved.xml";
    qi_ptr<xmlDocument> doc = loadDocument(L"<list><file><name>a</name></file></list>");
    ASSERT_TRUE(doc);
    ASSERT_EQ(xmlOk, doc->save(path.c_str()));

    // A second document is used so that the content can only have come from the file.
    qi_ptr<xmlDocument> again = createDocument();
    ASSERT_TRUE(again);
    ASSERT_EQ(xmlOk, again->load(path.c_str()));
    EXPECT_EQ(L"a", str(again->selectSingleNode(L"list/file/name")->text()));
    // The asterisk matches elements at any depth: list, file and name.
    EXPECT_EQ(3, again->getElementsByTagName(L"*")->length());
    DeleteFileW(path.c_str());
    // The document still holds its earlier content, but loading a file that is gone must not be
    // reported as a success.
    EXPECT_NE(xmlOk, again->load(path.c_str()));
}

} // namespace
