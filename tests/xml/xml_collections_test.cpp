// Node lists and named node maps.
#include "XmlTestSupport.h"

using namespace vmoXML;

namespace {

// Exercises node lists and named node maps: indexed access, the cursor walk, counts, and changing
// attributes through a map. Loaded documents show how the collections behave on real nodes, while
// fakes supply failures and record the arguments that reach the platform. An absent item is
// reported in two ways: the overload with an output pointer returns xmlFalse and leaves the
// pointer alone, and the other returns an empty qi_ptr.
class Collections : public XmlTest {};

TEST_F(Collections, NodeListItemsAndIteration)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<list><file>a</file><file>b</file><file>c</file></list>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlNodeList> files = doc->selectNodes(L"list/file");
    ASSERT_TRUE(files);
    const long length = files->length();
    ASSERT_EQ(3, length);
    EXPECT_EQ(L"c", str(files->item(2)->text()));

    // This address is never dereferenced. It is a recognisable non-null value, so an output that
    // was cleared or filled by mistake would show.
    xmlNode* sentinel = reinterpret_cast<xmlNode*>(0x10);
    xmlNode* out = sentinel;
    EXPECT_EQ(xmlFalse, files->item(length, &out));
    EXPECT_EQ(sentinel, out);
    EXPECT_TRUE(files->item(length).isEmpty());
    EXPECT_TRUE(files->item(-1).isEmpty());

    // Both references stay alive during the comparison, so differing addresses really mean two
    // objects around one node.
    qi_ptr<xmlNode> once = files->item(0);
    qi_ptr<xmlNode> twice = files->item(0);
    EXPECT_NE(once.get(), twice.get()) << "every item is a new object";
    EXPECT_EQ(str(once->text()), str(twice->text()));

    std::wstring walked;
    // The list keeps a cursor for nextNode. Once the walk has passed "c", further calls report
    // xmlFalse until reset puts the cursor before the first node again.
    EXPECT_EQ(xmlOk, files->reset());
    for (qi_ptr<xmlNode> n = files->nextNode(); n; n = files->nextNode())
        walked += str(n->text());
    EXPECT_EQ(L"abc", walked);
    EXPECT_EQ(xmlFalse, files->nextNode(&out));
    EXPECT_EQ(xmlOk, files->reset());
    EXPECT_EQ(L"a", str(files->nextNode()->text()));
}

TEST_F(Collections, WalkingItemsAsElementsStopsAtTheFirstOtherNode)
{
    // The children are file a, file b, a text node and file c, in that order.
    qi_ptr<xmlDocument> doc = loadDocument(L"<list><file>a</file><file>b</file>text<file>c</file></list>");
    ASSERT_TRUE(doc);
    xmlNodeList* raw = nullptr;
    ASSERT_EQ(xmlOk, doc->selectSingleNode(L"list")->childNodes(&raw));
    qi_ptr<xmlNodeList> children(raw);
    std::wstring walked;
    // The loop has no bound of its own: an index past the end and a node that is no element both
    // give an empty pointer. Here index 2 is the text node, so "c" is never reached.
    for (long i = 0;; ++i) {
        qi_ptr<xmlElement> element(children->item(i));
        if (!element)
            break;
        walked += str(element->text());
    }
    EXPECT_EQ(L"ab", walked);
}

TEST_F(Collections, FailedCountsReadAsZero)
{
    FakeRef fake({&IID_IXMLDOMNodeList, &IID_IXMLDOMNamedNodeMap});
    qi_ptr<xmlNodeList> list = fakeNodeList(fake.get());
    qi_ptr<xmlNamedNodeMap> map = fakeNamedNodeMap(fake.get());
    fake->on("get_length").hr = E_FAIL;
    EXPECT_EQ(0, list->length());
    EXPECT_EQ(0, map->length());
    // Starts away from zero so that the platform's write is visible. Unlike object outputs, the
    // count is passed on even when the call fails.
    long out = 9;
    EXPECT_EQ(xmlFailed, list->length(&out));
    EXPECT_EQ(0, out) << "the platform writes the count itself";
}

TEST_F(Collections, NamedNodeMapFindsChangesAndRemovesAttributes)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<file name='a' size='1'/>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlElement> file;
    ASSERT_EQ(xmlOk, doc->documentElement(file.put()));
    qi_ptr<xmlNamedNodeMap> attributes = file->attributes();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(2, attributes->length());
    EXPECT_EQ(L"size", str(attributes->item(1)->nodeName()));
    EXPECT_TRUE(attributes->item(2).isEmpty());

    xmlNode* out = nullptr;
    ASSERT_EQ(xmlOk, attributes->getNamedItem(L"name", &out));
    qi_ptr<xmlNode> name(out);
    EXPECT_EQ(L"a", str(name->text()));
    xmlNode* sentinel = reinterpret_cast<xmlNode*>(0x10);
    // The node from the previous call already belongs to name, so the variable can be reused.
    out = sentinel;
    EXPECT_EQ(xmlFalse, attributes->getNamedItem(L"absent", &out));
    EXPECT_EQ(sentinel, out);

    qi_ptr<xmlAttribute> attrib = doc->createAttribute(L"attrib");
    ASSERT_TRUE(attrib);
    attrib->setValue(L"R");
    // The map works on the element's own attributes, so the addition is visible through
    // getAttribute at once.
    ASSERT_EQ(xmlOk, attributes->setNamedItem(attrib.get(), &out));
    qi_ptr<xmlNode> added(out);
    EXPECT_EQ(L"R", str(file->getAttribute(L"attrib")));

    ASSERT_EQ(xmlOk, attributes->removeNamedItem(L"size", &out));
    qi_ptr<xmlNode> removed(out);
    EXPECT_EQ(L"size", str(removed->nodeName()));
    // Two at the start, plus "attrib", less "size". The removed node stays readable through its
    // own reference.
    EXPECT_EQ(2, attributes->length());
    EXPECT_EQ(xmlOk, attributes->reset());
}

TEST_F(Collections, RemoveQualifiedItemPassesNameThenNamespace)
{
    FakeRef fake({&IID_IXMLDOMNamedNodeMap});
    // No interfaces are listed, which is enough where only a plain node is expected.
    FakeRef item;
    qi_ptr<xmlNamedNodeMap> map = fakeNamedNodeMap(fake.get());
    fake->on("removeQualifiedItem").hr = S_OK;
    fake->on("removeQualifiedItem").object = item.get();
    xmlNode* out = nullptr;
    ASSERT_EQ(xmlOk, map->removeQualifiedItem(L"size", L"urn:q", &out));
    qi_ptr<xmlNode> held(out);
    const FakeCall* call = fake->lastCall("removeQualifiedItem");
    // Both arguments are strings, so exchanging them would still compile; the recorded order is
    // what catches it.
    EXPECT_EQ(L"size", call->texts[0]);
    EXPECT_EQ(L"urn:q", call->texts[1]);

    fake->on("setNamedItem").hr = E_INVALIDARG;
    // The wrapper does not refuse the null itself: it passes it on and reports the platform's
    // status.
    EXPECT_EQ(xmlInvalidArg, map->setNamedItem(nullptr, &out));
    EXPECT_EQ(nullptr, fake->lastCall("setNamedItem")->objects[0]);
}

} // namespace
